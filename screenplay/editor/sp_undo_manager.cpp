/*
 * Keeps undo and redo as two stacks of groups, where a group is a list of closures run last to
 * first. A registered step goes to one of three places: the inverse group while an undo or redo
 * runs, the open group while grouping is on, or a new group of its own. Undo and redo share one
 * routine, which pops a group, runs it and pushes whatever its steps registered onto the opposite
 * stack.
 */
#include "editor/sp_undo_manager.h"

#include <algorithm>

namespace tarn {

void UndoManager::setLevelsOfUndo(std::size_t levels) {
    levels_ = levels;
    if (levels_ > 0) {
        while (undoStack_.size() > levels_) undoStack_.pop_front();
        while (redoStack_.size() > levels_) redoStack_.pop_front();
    }
}

void UndoManager::push(std::deque<Group>& stack, Group group) {
    stack.push_back(std::move(group));
    if (levels_ > 0)
        while (stack.size() > levels_) stack.pop_front();
}

void UndoManager::registerUndo(const void* target, Handler handler) {
    // This test must come before the redo stack is cleared: steps registered by a running undo or
    // redo form its inverse, and clearing here would lose the remaining redo groups.
    if (collecting_) {
        collecting_->steps.push_back(Step{target, std::move(handler)});
        return;
    }
    redoStack_.clear();
    if (depth_ > 0) {
        open_.steps.push_back(Step{target, std::move(handler)});
        return;
    }
    Group g;
    g.steps.push_back(Step{target, std::move(handler)});
    push(undoStack_, std::move(g));
}

void UndoManager::setActionName(std::string name) {
    if (collecting_)
        collecting_->name = std::move(name);
    else if (depth_ > 0)
        open_.name = std::move(name);
    else if (!undoStack_.empty())
        undoStack_.back().name = std::move(name);
}

void UndoManager::beginUndoGrouping() {
    if (depth_++ == 0) open_ = Group{};
}

void UndoManager::endUndoGrouping() {
    if (depth_ == 0) return;
    // Inner ends only lower the depth; the outermost one pushes everything collected as a single
    // undo.
    if (--depth_ > 0) return;
    Group g = std::move(open_);
    open_ = Group{};
    if (!g.steps.empty()) push(undoStack_, std::move(g));
}

void UndoManager::perform(std::deque<Group>& from, bool undoing) {
    if (from.empty() || collecting_) return;
    while (depth_ > 0) endUndoGrouping();
    Group g = std::move(from.back());
    from.pop_back();
    collecting_ = std::make_unique<Group>();
    collecting_->name = g.name;
    (undoing ? undoing_ : redoing_) = true;
    // Later steps were made on the state the earlier ones left, so they have to be taken back
    // first.
    for (auto it = g.steps.rbegin(); it != g.steps.rend(); ++it) it->handler();
    (undoing ? undoing_ : redoing_) = false;
    Group inverse = std::move(*collecting_);
    collecting_.reset();
    if (!inverse.steps.empty()) push(undoing ? redoStack_ : undoStack_, std::move(inverse));
}

void UndoManager::undo() { perform(undoStack_, true); }
void UndoManager::redo() { perform(redoStack_, false); }

std::string UndoManager::undoActionName() const { return undoStack_.empty() ? std::string() : undoStack_.back().name; }
std::string UndoManager::redoActionName() const { return redoStack_.empty() ? std::string() : redoStack_.back().name; }

void UndoManager::removeAllActions() {
    undoStack_.clear();
    redoStack_.clear();
}

void UndoManager::removeAllActions(const void* target) {
    auto strip = [target](std::deque<Group>& stack) {
        for (Group& g : stack) std::erase_if(g.steps, [target](const Step& s) { return s.target == target; });
        // A group left without steps would use up an undo and change nothing.
        std::erase_if(stack, [](const Group& g) { return g.steps.empty(); });
    };
    strip(undoStack_);
    strip(redoStack_);
    std::erase_if(open_.steps, [target](const Step& s) { return s.target == target; });
}

void SPUndoManager::retainTarget(std::shared_ptr<const void> object) {
    retained_.push_back(std::move(object));
    const std::size_t levels = levelsOfUndo();
    if (levels > 0 && retained_.size() > 2 * levels)
        retained_.erase(retained_.begin(), retained_.end() - static_cast<std::ptrdiff_t>(levels));
}

} // namespace tarn
