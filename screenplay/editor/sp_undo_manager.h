#pragma once
// The undo history of the editor. Steps are closures registered for a target;
// a step registered outside an explicit group is a group (one undo) of its
// own. While a group is undone, the steps it registers become its redo group,
// and the other way round; a new step outside undo and redo clears the redo
// stack. A group that registers nothing when undone leaves no redo group.
// Targets are identities only; the history never keeps them alive.
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarn {

class UndoManager {
public:
    using Handler = std::function<void()>;

    UndoManager() = default;
    virtual ~UndoManager() = default;
    UndoManager(const UndoManager&) = delete;
    UndoManager& operator=(const UndoManager&) = delete;

    // 0: unlimited. Older groups beyond the limit are dropped.
    void setLevelsOfUndo(std::size_t levels);
    std::size_t levelsOfUndo() const { return levels_; }

    void registerUndo(const void* target, Handler handler);
    // Names the group being built, else the group on top of the undo stack.
    void setActionName(std::string name);
    void beginUndoGrouping();
    void endUndoGrouping();
    std::size_t groupingLevel() const { return depth_; }

    bool canUndo() const { return !undoStack_.empty(); }
    bool canRedo() const { return !redoStack_.empty(); }
    void undo();
    void redo();
    bool isUndoing() const { return undoing_; }
    bool isRedoing() const { return redoing_; }
    std::string undoActionName() const;
    std::string redoActionName() const;
    std::size_t undoCount() const { return undoStack_.size(); }
    std::size_t redoCount() const { return redoStack_.size(); }

    void removeAllActions();
    // Every step registered for the target, in both stacks.
    void removeAllActions(const void* target);

private:
    struct Step {
        const void* target;
        Handler handler;
    };
    struct Group {
        std::vector<Step> steps;
        std::string name;
    };

    void push(std::deque<Group>& stack, Group group);
    void perform(std::deque<Group>& from, bool undoing);

    std::size_t levels_ = 0;
    std::deque<Group> undoStack_; // back: the next undo
    std::deque<Group> redoStack_;
    std::size_t depth_ = 0;
    Group open_;                        // the explicit group being built
    std::unique_ptr<Group> collecting_; // the inverse group while undoing or redoing
    bool undoing_ = false;
    bool redoing_ = false;
};

// The editor's history: 300 levels, and the typing runs it must keep alive
// because the history holds its targets only as identities.
class SPUndoManager : public UndoManager {
public:
    SPUndoManager() { setLevelsOfUndo(300); }

    // Keeps the object; beyond twice the levels the oldest go, down to the levels.
    void retainTarget(std::shared_ptr<const void> object);
    const std::vector<std::shared_ptr<const void>>& retained() const { return retained_; }
    void clearRetained() { retained_.clear(); }

private:
    std::vector<std::shared_ptr<const void>> retained_;
};

} // namespace tarn
