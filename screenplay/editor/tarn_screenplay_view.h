#pragma once
// The screenplay editor as a native view of the host: the headless editor
// (editor/sp_editor.h) shown in the window system, with the text view's key
// commands and actions in the responder chain and its events sent to
// JavaScript. The widget is the layout host's when it has one.
#include <memory>
#include <string>
#include <vector>

#include "editor/sp_editor.h"
#include "host/native_ui_view.h"

namespace tarn {

class TarnScreenplayView final : public host::NativeUIView, public SPEditor, public ui::TextInput {
public:
    explicit TarnScreenplayView(SPEditorPlatform platform);
    ~TarnScreenplayView() override;
    // The pending patch goes now.
    void flushPending() override;
    TarnScreenplayView(const TarnScreenplayView&) = delete;
    TarnScreenplayView& operator=(const TarnScreenplayView&) = delete;

    // The editor's events leave through the native view's sink.
    using host::NativeView::dispatch;
    using host::NativeView::setEventSink;

    // --- The text view as a responder: its key commands and actions.
    bool canBecomeFirstResponder() const override { return true; }
    std::vector<std::shared_ptr<ui::KeyCommand>> keyCommands() const override;
    bool canPerformAction(const ui::Action& action, const ui::Command* sender) const override;
    // The platform's own text undo never acts on this view.
    ui::UndoManager* undoManager() const override { return nullptr; }
    // Its editing keys are its own, ahead of window-wide key commands.
    bool hasMarkedText() const override { return layoutHost().hasMarkedText(); }

protected:
    QWidget* createWidget() override;

private:
    // The key commands as last built, and the state they were built for:
    // the window asks for them on every key.
    mutable std::vector<std::shared_ptr<ui::KeyCommand>> keyCommands_;
    mutable unsigned keyState_ = ~0u;
};

} // namespace tarn
