#pragma once
// What the Edit menu's Undo and Redo ask of the first responder.
#include <string>

namespace tarn::ui {

class UndoManager {
public:
    virtual ~UndoManager() = default;
    virtual bool canUndo() const = 0;
    virtual bool canRedo() const = 0;
    virtual std::string undoActionName() const { return {}; }
    virtual std::string redoActionName() const { return {}; }
    virtual void undo() = 0;
    virtual void redo() = 0;
};

} // namespace tarn::ui
