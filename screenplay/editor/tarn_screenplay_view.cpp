/*
 * Ties the screenplay editor to the native view: editor events go out through the view's dispatch,
 * while text actions and key commands from the window come back in. The editor's own widget is
 * preferred for display, with the plain view widget as the fallback.
 */
#include "editor/tarn_screenplay_view.h"

#include "editor/sp_qt_text_actions.h"

namespace tarn {

TarnScreenplayView::TarnScreenplayView(SPEditorPlatform platform) : SPEditor(std::move(platform), this) {
    // Both bases have a setEventSink, so the call names the editor's; the native view's stays free
    // for the host.
    SPEditor::setEventSink(
        [this](const std::string& event, const Json& payload) { host::NativeView::dispatch(event, payload); });
    for (const ui::Action& a : spTextViewActions())
        addAction(a, [this, a](const ui::Command* sender) { spPerformTextViewAction(this, a, sender); });
}

// The editor's parts go after this, with the native view still there to send their last events.
TarnScreenplayView::~TarnScreenplayView() = default;

void TarnScreenplayView::flushPending() {
    TARN_DCHECK_ON_MAIN_THREAD();
    if (patches().patchPending()) patches().flushPatch();
}

std::vector<std::shared_ptr<ui::KeyCommand>> TarnScreenplayView::keyCommands() const {
    TARN_DCHECK_ON_MAIN_THREAD();
    // Rebuilds the list only when the state differs from the one it was built for. The initial ~0u
    // makes the first call build it.
    if (const unsigned state = spTextViewKeyState(this); state != keyState_) {
        keyCommands_ = spTextViewKeyCommands(this);
        keyState_ = state;
    }
    return keyCommands_;
}

bool TarnScreenplayView::canPerformAction(const ui::Action& action, const ui::Command* sender) const {
    TARN_DCHECK_ON_MAIN_THREAD();
    (void)sender;
    return spCanPerformTextViewAction(this, action);
}

QWidget* TarnScreenplayView::createWidget() {
    if (QWidget* w = layoutHost().widget()) return w;
    return ui::QtViewWidget::createWidget();
}

} // namespace tarn
