#pragma once
// TarnRichText: the module whose only content is the rich-text editor view
// TarnRichTextView; props go to the editor, its reports become view events.
#include <memory>

#include <QPointer>

#include "host/native_module.h"
#include "host/native_ui_view.h"
#include "rich-text/rich_text_editor.h"

namespace tarn::richtext {

// A text input of the window: while it has the focus its editing keys reach
// it ahead of the window's key commands.
class TarnRichTextView : public host::NativeUIView, public ui::TextInput {
public:
    TarnRichTextView();
    ~TarnRichTextView() override;

    RichTextEditor* editor() const { return editor_; }
    void didMoveToWindow() override;
    // The document change waiting out its pause goes now.
    void flushPending() override;

    bool canBecomeFirstResponder() const override { return true; }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    bool hasMarkedText() const override { return editor_ && editor_->composing(); }

protected:
    QWidget* createWidget() override;

private:
    std::unique_ptr<RichTextEditor> unshown_; // until the tree shows the view and takes the widget
    QPointer<RichTextEditor> editor_;
};

class TarnRichTextModule : public host::NativeModule {
public:
    host::ModuleDefinition definition() override;
};

} // namespace tarn::richtext
