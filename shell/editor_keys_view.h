#pragma once
// TarnEditorKeysView: the key view behind the editor screens. While it has
// the focus it reports the keys the editor cares about as key-down and
// key-up events, answers the edit commands and Undo/Redo with the same
// events, and claims the focus back when the editor is touched, the
// application returns or a text field inside the screen stops editing.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/notification_center.h"
#include "host/module_definition.h"
#include "host/native_ui_view.h"
#include "ui/undo_manager.h"

namespace tarn::shell {

class TarnEditorKeysView;

// The key names of the editor ("a", "Enter", "ArrowUp", "Shift"...); empty for none.
std::string editorKeyName(int keyCode);

// The undo manager the platform sees while the editor has the focus; its
// state is the editor's own undo history as JavaScript describes it.
class PrevisUndoProxy : public ui::UndoManager {
public:
    WeakPtr<TarnEditorKeysView> owner;
    bool undoable = false;
    bool redoable = false;
    std::string undoName;
    std::string redoName;

    bool canUndo() const override { return undoable; }
    bool canRedo() const override { return redoable; }
    std::string undoActionName() const override { return undoName; }
    std::string redoActionName() const override { return redoName; }
    void undo() override;
    void redo() override;
};

// Sees the first touch of every touch in the window; never recognizes.
class EditorTouchObserver : public ui::GestureRecognizer {
public:
    EditorTouchObserver();
    std::function<void(const ui::Touch&)> onTouch;
    void touchesBegan(const std::vector<ui::Touch>& touches) override;
    bool shouldRecognizeSimultaneouslyWith(const GestureRecognizer&) const override { return true; }
};

class TarnEditorKeysView : public host::NativeUIView {
public:
    TarnEditorKeysView();
    ~TarnEditorKeysView() override;
    static void declare(host::ViewBuilder<TarnEditorKeysView>& v);

    // Props.
    void setFocused(bool focused);
    void setFocusToken();
    bool modalKeys = false;
    std::set<std::string> consumeCombos;
    PrevisUndoProxy& history() { return history_; }

    bool wantFocus() const { return wantFocus_; }
    const std::map<int, std::string>& held() const { return held_; }

    // Responder.
    bool canBecomeFirstResponder() const override { return wantFocus_; }
    bool resignFirstResponder() override;
    ui::UndoManager* undoManager() const override;
    bool canPerformAction(const ui::Action& action, const ui::Command* sender) const override;
    void pressesBegan(const ui::PressSet& presses) override;
    void pressesEnded(const ui::PressSet& presses) override;
    void pressesCancelled(const ui::PressSet& presses) override;
    void willMoveToWindow(ui::Window* newWindow) override;
    void didMoveToWindow() override;

    // Routines.
    void releaseHeldKeys();
    bool isOnTopmostScreen() const;
    void menuUndo(bool redo);
    void claimFocus(bool force);
    void claimFocusSoon(bool force);
    void handleTouch(const ui::Touch& touch);
    ui::View* hostView() const;
    static ui::Responder* keyWindowFirstResponder();
    static bool isDefaultCommandCombo(const std::string& name, ui::KeyModifierFlags flags);

    static constexpr double kClaimDelay = 0.06;

private:
    std::string nameWithSecondChance(const ui::Key& key) const;
    bool takeNormal(const ui::Press& press);
    bool takeModal(const ui::Press& press);
    void endPresses(const ui::PressSet& presses, bool cancelled);
    void sendKey(const std::string& name, bool down, const ui::Key& key);
    void sendMenuKey(const std::string& name, bool cmd, bool shift);

    bool wantFocus_ = false;
    std::map<int, std::string> held_;
    std::vector<ObserverToken> observers_;
    PrevisUndoProxy history_;
    std::shared_ptr<EditorTouchObserver> touchObserver_;
    WeakPtr<ui::Window> observedWindow_;
};

} // namespace tarn::shell
