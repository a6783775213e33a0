#pragma once
// TarnTimecode: the running timecode view, the camera timecode scanner view
// (unavailable here), haptic feedback and what the platform supports.
#include <mutex>
#include <optional>

#include "host/app_lifecycle.h"
#include "host/native_module.h"
#include "timecode/tarn_timecode_label.h"

namespace tarn::timecode {

// Whether reading a timecode from the camera works; written on the main
// thread, read from the JavaScript thread too.
class ScannerSupportFlag {
public:
    static ScannerSupportFlag& shared();
    void store(bool supported);
    std::optional<bool> load() const;

private:
    mutable std::mutex mutex_;
    std::optional<bool> value_;
};

// The scannerSupported constant: stored and answered on the main thread,
// read under the lock elsewhere.
bool scannerSupported();

class TarnTimecodeModule : public host::NativeModule {
public:
    explicit TarnTimecodeModule(WallClock clock = systemWallClock());
    host::ModuleDefinition definition() override;

private:
    WallClock clock_;
};

class TarnTimecodeAppDelegateSubscriber : public host::AppLifecycleSubscriber {
public:
    bool didFinishLaunching(const Json& launchOptions) override;
};

} // namespace tarn::timecode
