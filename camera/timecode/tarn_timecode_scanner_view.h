#pragma once
// TarnTimecodeScannerView: reading a timecode from the camera is not
// possible here; an active view in a window says so once per activation.
#include "host/module_definition.h"
#include "host/native_ui_view.h"

namespace tarn::timecode {

// The message key and what the string table shows for it.
inline constexpr const char* kScannerUnavailableKey = "Čtení timecodu z kamery na Macu nejde.";
std::string scannerUnavailableMessage();

class TarnTimecodeScannerView : public host::NativeUIView {
public:
    TarnTimecodeScannerView();
    static void declare(host::ViewBuilder<TarnTimecodeScannerView>& v);

    void setActive(bool active);
    bool active() const { return active_; }
    void didMoveToWindow() override;

private:
    void reportUnavailable();

    bool active_ = false;
    bool reportedError_ = false;
};

} // namespace tarn::timecode
