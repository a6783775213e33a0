#pragma once
// Drives one Sony camera over an open PTP/IP session: device information,
// the remote-control handshake, the property table, the live-view wait and
// live-view images. One caller at a time; each operation is one transaction
// or a short run of them, each with its time-out.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "camlink/ptpip_session.h"
#include "camlink/sony_parsers.h"

namespace tarn::liveview {

namespace SonyOp {
inline constexpr std::uint16_t getDeviceInfo = 0x1001;
inline constexpr std::uint16_t openSession = 0x1002;
inline constexpr std::uint16_t closeSession = 0x1003;
inline constexpr std::uint16_t getObject = 0x1009;
inline constexpr std::uint16_t remoteConnect = 0x9201;
inline constexpr std::uint16_t extDeviceInfo = 0x9202;
inline constexpr std::uint16_t setProp = 0x9205;
inline constexpr std::uint16_t allExtProperties = 0x9209;
inline constexpr std::uint16_t vendorOpenSession = 0x9210;
inline constexpr std::uint32_t liveViewHandle = 0xFFFFC002;
inline constexpr std::uint16_t protocolVersion = 300;
} // namespace SonyOp

// What an operation can end with: the camera's own refusals, or an error of
// the layers below passed on unchanged.
struct SonyCameraError {
    enum class Kind { response, liveViewNotReady, unsupportedVersion, link, bytes, liveView };
    Kind kind = Kind::link;
    std::uint16_t op = 0;                // response
    std::uint16_t code = 0;              // response
    std::optional<std::uint64_t> status; // liveViewNotReady
    std::uint16_t version = 0;           // unsupportedVersion
    PTPIPError link{};                   // link
    PTPByteError bytes{};                // bytes
    SonyLiveViewError liveView{};        // liveView

    static SonyCameraError response(std::uint16_t op, std::uint16_t code);
    static SonyCameraError fromLink(PTPIPError e);
    bool operator==(const SonyCameraError&) const = default;
    std::string describe() const;
};

template <class T>
using SonyResult = Expected<T, SonyCameraError>;

struct SonyHandshakeInfo {
    std::uint16_t extensionVersion = 0;
    std::int64_t supportedPropCount = 0;
    std::int64_t supportedControlCount = 0;
    std::optional<std::uint32_t> vendorCodeVersion;
};

// The monotonic clock and the sleeps the waits use; tests pass their own.
struct SonyClock {
    std::function<double()> now;       // seconds
    std::function<void(double)> sleep; // seconds
    static SonyClock monotonic();
};

class SonyCamera {
public:
    static constexpr double kOperationSeconds = 10;
    static constexpr double kFrameSeconds = 5;
    static constexpr double kCloseSeconds = 2;
    static constexpr int kExtensionPolls = 20;
    // What the property table (0x9209) may bring: a camera's is some tens of kilobytes.
    static constexpr std::uint64_t kMaxPropertyTableBytes = 1024 * 1024;

    explicit SonyCamera(PTPIPSession& session, SonyClock clock = SonyClock::monotonic())
        : session_(session), clock_(std::move(clock)) {}

    SonyResult<SonyDeviceInfo> getDeviceInfo();
    // With `sonyOpenSession` the vendor's own session open (0x9210) is used.
    SonyResult<SonyHandshakeInfo> handshake(bool sonyOpenSession);
    SonyResult<void> remoteConnect(std::uint32_t phase);
    SonyResult<void> refreshProperties();
    SonyResult<void> setPropD26A(bool on);
    std::optional<std::uint64_t> liveViewStatus() const;
    SonyResult<void> waitForLiveView(double timeoutSeconds);
    // Nothing when the camera has no image yet (access denied, short or empty).
    SonyResult<std::optional<SonyLiveViewFrame>> liveViewFrame();
    // CloseSession, whatever comes of it, then both connections.
    void close();

    const std::map<std::uint16_t, SonyProp>& props() const { return props_; }
    const std::optional<SonyPropParseError>& lastPropParseError() const { return lastPropParseError_; }

private:
    SonyResult<PTPResult> run(std::uint16_t op, const std::vector<std::uint32_t>& params, bool zeroID, double seconds,
                              const std::optional<PTPBytes>& data = std::nullopt,
                              std::uint64_t maxDataLength = PTPIPSession::kMaxDataLength);

    PTPIPSession& session_;
    SonyClock clock_;
    std::map<std::uint16_t, SonyProp> props_;
    std::optional<SonyPropParseError> lastPropParseError_;
};

} // namespace tarn::liveview
