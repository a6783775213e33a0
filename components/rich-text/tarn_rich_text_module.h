#pragma once
// TarnRichText: the module whose only content is the rich-text editor view
// TarnRichTextView; props go to the editor, its reports become view events.
#include <memory>

#include <QPointer>

#include "host/native_module.h"
#include "host/native_ui_view.h"
#include "rich-text/rich_text_editor.h"

namespace tarn::richtext {

class TarnRichTextView : public host::NativeUIView {
public:
    TarnRichTextView();
    ~TarnRichTextView() override;

    RichTextEditor* editor() const { return editor_; }
    void didMoveToWindow() override;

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
