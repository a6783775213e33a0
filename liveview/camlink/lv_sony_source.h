#pragma once
// A Sony camera as one more camera of the live-view hub: SSH login with the
// pinned host key, PTP/IP through two channels, the remote-control
// handshake, then its live-view JPEGs decoded into NV12 and encoded for the
// hub. Failures become states; attempts repeat with a growing pause except
// after a wrong password, a changed host key or another camera.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "camlink/sony_camera.h"
#include "camlink/sony_credentials.h"
#include "camlink/sony_ssh_session.h"
#include "engine/lv_engine.h"
#include "transport/lv_failure.h"
#include "transport/lv_frame.h"
#include "transport/lv_json_bodies.h"

namespace tarn::liveview {

class LvEncoder;

struct LvSonyState {
    enum class Kind { connecting, live, busy, notFound, wrongPassword, hostKeyChanged, otherCamera, failed };
    Kind kind = Kind::connecting;
    std::string text; // failed: the error's description (not shown)
    bool operator==(const LvSonyState& o) const { return kind == o.kind && (kind != Kind::failed || text == o.text); }
    // "connecting", "live", "busy", ...
    std::string name() const;
};

// Where the camera listens; only tests change it.
struct LvSonyEndpoints {
    int sshPort = 22;
    int ptpPort = 15740;
};

// A JPEG's size from its frame header; nothing when there is none or it is
// larger than a live view can be (the decoder never sees such a frame).
std::optional<std::pair<int, int>> lvSonyJpegSize(std::span<const std::uint8_t> jpeg);
inline constexpr int kLvSonyMaxSide = 4096;
inline constexpr std::int64_t kLvSonyMaxPixels = 4096LL * 3072;

// A camera is addressed by a private IPv4 address only (10/8, 172.16/12,
// 192.168/16, 169.254/16); E_LV_NETWORK otherwise. Loopback is refused.
// Gives the address rebuilt from the numbers read: the one to connect to.
Expected<std::string, LvFailure> lvRequireCameraHost(std::string_view host);

class LvSonySource : public LvAttachedSource {
public:
    static constexpr double kConnectSeconds = 8;
    static constexpr double kOpenSeconds = 15;
    static constexpr double kLiveViewWaitSeconds = 10;
    static constexpr int kMaxEmptyPolls = 150;
    static constexpr double kLivePace = 0.034;
    static constexpr double kIdlePace = 0.5;

    using StateHandler = std::function<void(const std::string& cameraKey, const LvSonyState& state)>;

    LvSonySource(std::string cameraKey, SonyCameraCredentials creds, std::string host, LvSonyHubPort hub,
                 StateHandler onState, SonyClock clock = {}, LvSonyEndpoints endpoints = {});
    ~LvSonySource() override;
    LvSonySource(const LvSonySource&) = delete;
    LvSonySource& operator=(const LvSonySource&) = delete;

    void start() override;
    // Ends the loop, closes the connection, detaches from the hub when attached.
    void stop() override;

    // The add-time check: the camera's device information, or the failure to show.
    static Expected<SonyDeviceInfo, LvFailure> verifyCamera(const std::string& host, const std::string& user,
                                                            const std::string& password, const std::string& fingerprint,
                                                            LvSonyEndpoints endpoints = {});
    // The 16 random bytes every source of the process sends as its GUID.
    static const PTPBytes& sessionGUID();

    std::optional<std::uint32_t> cameraId() const;

private:
    void run();
    LvSonyState runOnce();
    Expected<void, LvFailure> attach();
    LvSonyState streamLoop(SonyCamera& camera);
    bool cancelled() const { return cancelled_.load(); }
    // Sleeps on the clock, or until stop().
    void pause(double seconds);

    std::string cameraKey_;
    SonyCameraCredentials creds_;
    std::string host_;
    LvSonyHubPort hub_;
    StateHandler onState_;
    bool realClock_; // before clock_: decided from the clock given
    SonyClock clock_;
    LvSonyEndpoints endpoints_;

    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::thread task_;
    std::atomic<bool> cancelled_{false};
    std::optional<std::uint32_t> cameraId_;
    std::shared_ptr<SonySSHSession> ssh_;
    std::shared_ptr<LvEncoder> encoder_;
    LvLayerSet demand_{};
};

} // namespace tarn::liveview
