/*
 * Turns PTP/IP operations into the steps of a live view: handshake, reading the property table,
 * waiting until the live view is ready, fetching frames, closing. Apart from close, the methods
 * that talk to the camera send through run, which reports link failures and leaves the response
 * code to its caller. refreshProperties stores the table in props_, and liveViewStatus reads it
 * there without asking the camera. handshake opens the PTP session, so it belongs ahead of the
 * property and frame calls.
 */
#include "camlink/sony_camera.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace tarn::liveview {

SonyCameraError SonyCameraError::response(std::uint16_t op, std::uint16_t code) {
    SonyCameraError e;
    e.kind = Kind::response;
    e.op = op;
    e.code = code;
    return e;
}

SonyCameraError SonyCameraError::fromLink(PTPIPError link) {
    SonyCameraError e;
    e.kind = Kind::link;
    e.link = std::move(link);
    return e;
}

std::string SonyCameraError::describe() const {
    char text[160];
    switch (kind) {
    case Kind::response:
        std::snprintf(text, sizeof text, "Operace 0x%04X: kamera odpověděla ", op);
        return text + PTPResponse::name(code);
    case Kind::liveViewNotReady:
        return "Živý obraz není k dispozici (Live View Status = " + (status ? std::to_string(*status) : "chybí") +
               "). Je kamera v režimu natáčení a zapnutá?";
    case Kind::unsupportedVersion:
        std::snprintf(text, sizeof text, "Kamera hlásí verzi protokolu 0x%04X (čekali jsme 0x012C)", version);
        return text;
    case Kind::link: return link.describe();
    case Kind::bytes: return "Poškozená data: " + bytes.describe();
    case Kind::liveView: return "Poškozený živý obraz: " + liveView.describe();
    }
    return {};
}

SonyClock SonyClock::monotonic() {
    // steady_clock does not jump when the system time is changed, so deadlines computed from now
    // stay valid. The value is good only for differences.
    return {[] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); },
            [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }};
}

SonyResult<PTPResult> SonyCamera::run(std::uint16_t op, const std::vector<std::uint32_t>& params, bool zeroID,
                                      double seconds, const std::optional<PTPBytes>& data,
                                      std::uint64_t maxDataLength) {
    auto r = session_.execute(op, params, data, zeroID, seconds, maxDataLength);
    if (!r) return unexpected(SonyCameraError::fromLink(r.error()));
    return std::move(*r);
}

SonyResult<SonyDeviceInfo> SonyCamera::getDeviceInfo() {
    // The true asks for transaction id 0, as handshake does for opening the session; the other
    // operations here take the next number of the sequence.
    auto r = run(SonyOp::getDeviceInfo, {}, true, kOperationSeconds);
    if (!r) return unexpected(r.error());
    if (!r->isOK()) return unexpected(SonyCameraError::response(SonyOp::getDeviceInfo, r->code));
    auto info = SonyDeviceInfo::parse(r->data);
    if (!info) {
        SonyCameraError e;
        e.kind = SonyCameraError::Kind::bytes;
        e.bytes = info.error();
        return unexpected(e);
    }
    return std::move(*info);
}

SonyResult<void> SonyCamera::remoteConnect(std::uint32_t phase) {
    auto r = run(SonyOp::remoteConnect, {phase, 0, 0}, false, kOperationSeconds);
    if (!r) return unexpected(r.error());
    if (!r->isOK()) return unexpected(SonyCameraError::response(SonyOp::remoteConnect, r->code));
    return {};
}

SonyResult<SonyHandshakeInfo> SonyCamera::handshake(bool sonyOpenSession) {
    std::uint16_t openOp = sonyOpenSession ? SonyOp::vendorOpenSession : SonyOp::openSession;
    auto opened = run(openOp, sonyOpenSession ? std::vector<std::uint32_t>{1, 0} : std::vector<std::uint32_t>{1}, true,
                      kOperationSeconds);
    if (!opened) return unexpected(opened.error());
    // A session that is already open serves as well as a new one, so that code does not stop the
    // handshake.
    if (opened->code != PTPResponse::ok && opened->code != PTPResponse::sessionAlreadyOpen)
        return unexpected(SonyCameraError::response(openOp, opened->code));
    // Phases 1 and 2 come before the extension info is asked for; phase 3 follows only once the
    // version has been accepted.
    for (std::uint32_t phase : {1u, 2u})
        if (auto r = remoteConnect(phase); !r) return unexpected(r.error());

    SonyHandshakeInfo info;
    for (int attempt = 0;; ++attempt) {
        auto r = run(SonyOp::extDeviceInfo, {SonyOp::protocolVersion}, false, kOperationSeconds);
        if (!r) return unexpected(r.error());
        if (!r->isOK()) return unexpected(SonyCameraError::response(SonyOp::extDeviceInfo, r->code));
        // Too short to hold the version, so the camera is asked again after 0.1 s. The last of the
        // kExtensionPolls tries returns the error without another sleep.
        if (r->data.size() < 2) {
            if (attempt == kExtensionPolls - 1) {
                SonyCameraError e;
                e.kind = SonyCameraError::Kind::unsupportedVersion;
                return unexpected(e);
            }
            clock_.sleep(0.1);
            continue;
        }
        // Each read that fails leaves its value at 0; reading goes on from there.
        PTPByteReader reader(r->data);
        info.extensionVersion = reader.readUInt16().value_or(0);
        // The count gives the number of two-byte entries to step over before the control count.
        // With 3 entries the reader skips 6 bytes and reads the control count at offset 2 + 4 + 6
        // = 12.
        std::uint32_t props = reader.readUInt32().value_or(0);
        info.supportedPropCount = props;
        (void)reader.skip(static_cast<std::int64_t>(props) * 2);
        info.supportedControlCount = reader.readUInt32().value_or(0);
        if (!r->params.empty()) info.vendorCodeVersion = r->params[0];
        break;
    }
    // A newer version passes; only a lower one is refused.
    if (info.extensionVersion < SonyOp::protocolVersion) {
        SonyCameraError e;
        e.kind = SonyCameraError::Kind::unsupportedVersion;
        e.version = info.extensionVersion;
        return unexpected(e);
    }
    if (auto r = remoteConnect(3); !r) return unexpected(r.error());
    return info;
}

SonyResult<void> SonyCamera::refreshProperties() {
    auto r = run(SonyOp::allExtProperties, {0, 0}, false, kOperationSeconds, std::nullopt, kMaxPropertyTableBytes);
    if (!r) return unexpected(r.error());
    if (!r->isOK()) return unexpected(SonyCameraError::response(SonyOp::allExtProperties, r->code));
    auto [table, error] = SonyPropParser::parse(r->data);
    // The table is replaced even when the parser reports an error, which is kept aside in
    // lastPropParseError_ while the call still succeeds. If the operation itself fails, the
    // earlier table stays.
    props_ = std::move(table);
    lastPropParseError_ = error;
    return {};
}

SonyResult<void> SonyCamera::setPropD26A(bool on) {
    auto r = run(SonyOp::setProp, {SonyPropCode::propD26A, 0}, false, kOperationSeconds,
                 PTPBytes{static_cast<std::uint8_t>(on ? 2 : 1)});
    if (!r) return unexpected(r.error());
    if (!r->isOK()) return unexpected(SonyCameraError::response(SonyOp::setProp, r->code));
    return {};
}

std::optional<std::uint64_t> SonyCamera::liveViewStatus() const {
    auto it = props_.find(SonyPropCode::liveViewStatus);
    if (it == props_.end()) return std::nullopt;
    return it->second.current.asUnsigned();
}

SonyResult<void> SonyCamera::waitForLiveView(double timeoutSeconds) {
    double deadline = clock_.now() + timeoutSeconds;
    for (;;) {
        // Checked before the camera is asked, so a time-out of 0 fails at once, with the status
        // from the table last read. With 1 s and quick answers there are about five tries, 0.2 s
        // apart; a slow refresh can run past the deadline.
        if (clock_.now() >= deadline) {
            SonyCameraError e;
            e.kind = SonyCameraError::Kind::liveViewNotReady;
            e.status = liveViewStatus();
            return unexpected(e);
        }
        if (auto r = refreshProperties(); !r) return unexpected(r.error());
        if (liveViewStatus() == 1u) return {};
        clock_.sleep(0.2);
    }
}

SonyResult<std::optional<SonyLiveViewFrame>> SonyCamera::liveViewFrame() {
    auto r = run(SonyOp::getObject, {SonyOp::liveViewHandle}, false, kFrameSeconds);
    if (!r) return unexpected(r.error());
    // No picture for now, which is an empty optional and not an error. The size is tested before
    // isOK, so an answer with fewer than 16 bytes of data ends here whatever its code.
    if (r->code == PTPResponse::accessDenied || r->data.size() < 16) return std::optional<SonyLiveViewFrame>{};
    if (!r->isOK()) return unexpected(SonyCameraError::response(SonyOp::getObject, r->code));
    auto frame = SonyLiveViewParser::parse(r->data);
    if (!frame) {
        if (frame.error().kind == SonyLiveViewError::Kind::emptyImage) return std::optional<SonyLiveViewFrame>{};
        SonyCameraError e;
        e.kind = SonyCameraError::Kind::liveView;
        e.liveView = frame.error();
        return unexpected(e);
    }
    return std::optional<SonyLiveViewFrame>(std::move(*frame));
}

// The camera's answer is ignored: the connection is closed even if the operation fails, and
// kCloseSeconds limits how long it may hold things up.
void SonyCamera::close() {
    (void)session_.execute(SonyOp::closeSession, {}, std::nullopt, false, kCloseSeconds);
    session_.close();
}

} // namespace tarn::liveview
