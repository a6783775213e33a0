/*
 * A black view that answers an attempt to scan with an onError event. Both setActive and
 * didMoveToWindow can trigger the report, since activation and the window may come in either
 * order. Each checks that the view is active and in a window, and reportedError_ lets one report
 * through per activation.
 */
#include "timecode/tarn_timecode_scanner_view.h"

#include "core/json_fields.h"
#include "core/logger.h"

namespace tarn::timecode {

namespace {

const Logger& log() {
    static const Logger l("cz.tarn.app", "TarnTimecodeScanner");
    return l;
}

} // namespace

std::string scannerUnavailableMessage() { return "Čtení timecodu z kamery tady nejde."; }

TarnTimecodeScannerView::TarnTimecodeScannerView() { setBackgroundColor(ui::Color{0, 0, 0, 1}); }

void TarnTimecodeScannerView::declare(host::ViewBuilder<TarnTimecodeScannerView>& v) {
    v.events({"onReading", "onError"})
        .prop("active", host::ArgType::Bool,
              [](TarnTimecodeScannerView& view, const Json& j) { view.setActive(j.is_boolean() && j.get<bool>()); });
}

void TarnTimecodeScannerView::setActive(bool active) {
    if (active == active_) return;
    active_ = active;
    if (!active) return;
    // Cleared only when the view goes from inactive to active, so a move between windows does not
    // bring the message back.
    reportedError_ = false;
    if (window()) reportUnavailable();
}

void TarnTimecodeScannerView::didMoveToWindow() {
    NativeUIView::didMoveToWindow();
    if (active_ && window()) reportUnavailable();
}

void TarnTimecodeScannerView::reportUnavailable() {
    if (reportedError_) return;
    // Set before the dispatch, so a handler that leads back here finds the report already made.
    reportedError_ = true;
    const std::string message = scannerUnavailableMessage();
    log().error("Skener timecodu: ", message);
    dispatch("onError", Json{{"message", message}});
}

} // namespace tarn::timecode
