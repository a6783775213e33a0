/*
 * Declares the TarnTimecode module to its host: two constants, the haptic function and two views.
 * Scanner support lives in one flag shared by the whole process and guarded by a mutex. The
 * module's constructor, the launch hook and a main-thread query all store false in it.
 */
#include "timecode/tarn_timecode_module.h"

#include "core/scheduler.h"
#include "timecode/tarn_timecode_scanner_view.h"
#include "timecode/tarn_timecode_view.h"
#include "timecode/timecode_haptics.h"

namespace tarn::timecode {

ScannerSupportFlag& ScannerSupportFlag::shared() {
    static ScannerSupportFlag flag;
    return flag;
}

void ScannerSupportFlag::store(bool supported) {
    std::lock_guard lock(mutex_);
    value_ = supported;
}

std::optional<bool> ScannerSupportFlag::load() const {
    std::lock_guard lock(mutex_);
    return value_;
}

bool scannerSupported() {
    if (mainQueue().isMainThread()) {
        ScannerSupportFlag::shared().store(false);
        return false;
    }
    // Other threads only read; a flag not yet written counts as unsupported.
    return ScannerSupportFlag::shared().load().value_or(false);
}

TarnTimecodeModule::TarnTimecodeModule(WallClock clock) : clock_(std::move(clock)) {
    // The task captures nothing, so it does not matter whether the module still exists when it
    // runs.
    onMain([] { ScannerSupportFlag::shared().store(false); });
}

host::ModuleDefinition TarnTimecodeModule::definition() {
    host::ModuleDefinition d("TarnTimecode");
    // The answer is taken once, while the definition is built, on whichever thread asks for it.
    d.constant("scannerSupported", scannerSupported());
    d.constant("fontDesignSupported", true);
    d.asyncFunction("haptic", {host::arg(host::ArgType::String)}, [](const host::Args& a, host::Promise p) {
        TimecodeHaptics::shared().play(a.string(0), connectedWindows());
        p.resolve();
    });
    // The factory keeps its own copy of the clock, so views can be made without reaching back into
    // the module.
    d.view<TarnTimecodeView>(
        "TarnTimecodeView", [clock = clock_] { return std::make_unique<TarnTimecodeView>(clock); },
        [](host::ViewBuilder<TarnTimecodeView>& v) { TarnTimecodeView::declare(v); });
    d.view<TarnTimecodeScannerView>("TarnTimecodeScannerView", [](host::ViewBuilder<TarnTimecodeScannerView>& v) {
        TarnTimecodeScannerView::declare(v);
    });
    return d;
}

bool TarnTimecodeAppDelegateSubscriber::didFinishLaunching(const Json&) {
    ScannerSupportFlag::shared().store(false);
    return true;
}

} // namespace tarn::timecode
