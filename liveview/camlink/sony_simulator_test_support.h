#pragma once
// A Sony camera on the PTP/IP simulator: device information, the
// remote-control handshake, the property table with the live-view status,
// and a live-view object serving JPEG frames of a moving pattern.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "camlink/ptpip_simulator_test_support.h"

namespace tarn::liveview::testing {

// `count` JPEG frames of a pattern that moves from one frame to the next.
std::vector<PTPBytes> sonySimJpegFrames(int count, int width, int height);
// The live-view object around one JPEG (header, image, no focus block).
PTPBytes sonySimLiveViewObject(const PTPBytes& jpeg);
// A property table holding the live-view status with the given value.
PTPBytes sonySimPropTable(std::uint8_t liveViewStatus);

struct SonySimCamera {
    std::string model = "ILCE-7M4";
    std::string serial = "5012345";
    std::uint16_t openSessionCode = 0x2001;
    std::uint16_t deviceInfoCode = 0x2001;
    std::uint16_t extensionVersion = 300;
    int emptyExtensionPolls = 0;  // 0x9202 answers without data this many times first
    int refreshesUntilLive = 0;   // 0x9209 reports status 2 this many times first
    bool liveViewMissing = false; // the table has no live-view status at all
    std::uint16_t frameCode = 0x2001;
    int emptyFrames = 0;                // the first frames have no image (size 0)
    std::vector<PTPBytes> frames;       // served in turn; none: a fixed 4-byte JPEG
    bool endlessEmptyFrameData = false; // a live-view image answered with empty Data packets without end
    std::atomic<int> framesServed{0};
    std::atomic<int> extensionPolls{0};

    // Installs this camera as the simulator's answers.
    void attach(PTPIPCameraSimulator& sim);

private:
    std::mutex lock_;
    int refreshes_ = 0;
};

} // namespace tarn::liveview::testing
