/*
 * Binds a rich-text editor widget to a host view and declares the module that exposes it. Prop
 * values go from the lambdas in the module definition straight to the editor, and the editor's
 * callbacks come back through dispatch as named events with a JSON payload. The view owns the
 * widget until createWidget hands it over; after that it holds just a guarded pointer, which turns
 * null when the widget is destroyed. Keyboard focus and first-responder state are kept in step in
 * both directions, with checks on both sides so that they do not chase each other.
 */
#include "rich-text/tarn_rich_text_module.h"

#include <cmath>

#include "core/json_fields.h"

namespace tarn::richtext {

// unshown_ is declared ahead of editor_, so it is already set when editor_ reads it. The editor
// exists from here on, so props can reach it before any widget is asked for.
TarnRichTextView::TarnRichTextView() : unshown_(std::make_unique<RichTextEditor>()), editor_(unshown_.get()) {
    setBackgroundColor(ui::Color::clear());
    setOpaque(false);
    editor_->onDocChange = [this](const std::string& doc) { dispatch("onDocChange", Json{{"doc", doc}}); };
    editor_->onDone = [this](const std::string& doc) { dispatch("onDone", Json{{"doc", doc}}); };
    editor_->onHeight = [this](double h) { dispatch("onHeight", Json{{"height", h}}); };
    editor_->onMention = [this](bool active, const std::string& query) {
        dispatch("onMention", Json{{"active", active}, {"query", query}});
    };
    // Focus that moves inside Qt is carried over to the first-responder state; the
    // isFirstResponder checks end the round trip when the change began on the view's side.
    editor_->onFocusChange = [this](bool focused) {
        if (focused && !isFirstResponder()) becomeFirstResponder();
        if (!focused && isFirstResponder()) resignFirstResponder();
    };
}

// If the widget was never handed over, unshown_ deletes it after this body has run, with the
// callbacks already cleared.
TarnRichTextView::~TarnRichTextView() {
    // The widget may outlive this object by a moment; it must not report into it.
    if (editor_) {
        editor_->onDocChange = nullptr;
        editor_->onDone = nullptr;
        editor_->onHeight = nullptr;
        editor_->onMention = nullptr;
        editor_->onFocusChange = nullptr;
    }
}

void TarnRichTextView::flushPending() {
    if (editor_) editor_->flushDocChange();
}

// The first call gives up ownership; a later call returns the same widget, or null once it is
// gone.
QWidget* TarnRichTextView::createWidget() {
    if (unshown_) return unshown_.release(); // owned by ui::View from now on
    return editor_;
}

void TarnRichTextView::didMoveToWindow() {
    NativeUIView::didMoveToWindow();
    if (editor_) editor_->movedToWindow(window() != nullptr);
}

// An editor still held in unshown_ gets no focus, yet the call succeeds.
bool TarnRichTextView::becomeFirstResponder() {
    if (!NativeUIView::becomeFirstResponder()) return false;
    if (editor_ && !unshown_ && !editor_->hasFocus()) editor_->setFocus(Qt::OtherFocusReason);
    return true;
}

bool TarnRichTextView::resignFirstResponder() {
    // Read before the base call, which may change the answer.
    const bool wasFirst = isFirstResponder();
    if (!NativeUIView::resignFirstResponder()) return false;
    if (wasFirst && editor_ && editor_->hasFocus()) editor_->clearFocus();
    return true;
}

host::ModuleDefinition TarnRichTextModule::definition() {
    using host::ArgType;
    // A value that is not a string, null included, becomes the empty string.
    auto text = [](const Json& j) { return j.is_string() ? j.get<std::string>() : std::string(); };
    return host::ModuleDefinition("TarnRichText")
        .view<TarnRichTextView>(
            "TarnRichTextView", [] { return std::make_unique<TarnRichTextView>(); },
            [text](host::ViewBuilder<TarnRichTextView>& v) {
                // These names must match the ones the constructor passes to dispatch.
                v.events({"onDocChange", "onHeight", "onMention", "onDone"})
                    .prop("initial", ArgType::String,
                          [text](TarnRichTextView& view, const Json& j) {
                              if (view.editor()) view.editor()->setInitial(text(j));
                          })
                    .prop("fontSize", ArgType::Number,
                          [](TarnRichTextView& view, const Json& j) {
                              if (view.editor()) view.editor()->setFontSize(j.get<double>());
                          })
                    .prop("textColor", ArgType::String,
                          [text](TarnRichTextView& view, const Json& j) {
                              if (view.editor()) view.editor()->setTextColor(text(j));
                          })
                    .prop("scheme", ArgType::String,
                          [text](TarnRichTextView& view, const Json& j) {
                              if (view.editor()) view.editor()->setScheme(text(j));
                          })
                    .prop("autoFocus", ArgType::Bool,
                          [](TarnRichTextView& view, const Json& j) {
                              // Only a real boolean true switches this on; null counts as false.
                              if (view.editor()) view.editor()->setAutoFocus(j.is_boolean() && j.get<bool>());
                          })
                    .prop("allowMentions", ArgType::Bool,
                          [](TarnRichTextView& view, const Json& j) {
                              if (view.editor()) view.editor()->setAllowMentions(j.is_boolean() && j.get<bool>());
                          })
                    .prop("command", ArgType::String, [text](TarnRichTextView& view, const Json& j) {
                        if (view.editor()) view.editor()->applyCommand(text(j));
                    });
            });
}

} // namespace tarn::richtext
