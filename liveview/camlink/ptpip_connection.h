#pragma once
// One PTP/IP connection: a byte stream (TCP, or an SSH channel to the
// camera) and a framer. Every call blocks its caller; a stream's close() may
// come from any thread and ends whatever read or write is pending, which is
// how a time-out (ptpWithTimeout) ends a wait.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "camlink/ptpip_packet.h"

namespace tarn::liveview {

struct PTPIPError {
    enum class Kind { timeout, network, protocolViolation, initFailed, framer, closed, stream };
    Kind kind = Kind::closed;
    std::string text;          // timeout: the label; network, protocolViolation, stream: the text
    std::uint32_t reason = 0;  // initFailed
    PTPIPFramerError framer{}; // framer
    int streamCode = 0;        // stream: the stream's own error case, for its owner to tell apart

    static PTPIPError timeout(std::string label) { return {Kind::timeout, std::move(label), 0, {}, 0}; }
    static PTPIPError network(std::string text) { return {Kind::network, std::move(text), 0, {}, 0}; }
    static PTPIPError protocolViolation(std::string text) {
        return {Kind::protocolViolation, std::move(text), 0, {}, 0};
    }
    static PTPIPError initFailed(std::uint32_t reason) { return {Kind::initFailed, {}, reason, {}, 0}; }
    static PTPIPError framerError(PTPIPFramerError e) { return {Kind::framer, {}, 0, e, 0}; }
    static PTPIPError closed() { return {Kind::closed, {}, 0, {}, 0}; }
    // An error of the stream itself (the SSH channel's), passed on unchanged:
    // its description and its case.
    static PTPIPError stream(std::string description, int code) {
        return {Kind::stream, std::move(description), 0, {}, code};
    }
    bool operator==(const PTPIPError&) const = default;
    // The user-facing text.
    std::string describe() const;
};

template <class T>
using PTPIPResult = Expected<T, PTPIPError>;
using PTPIPVoid = Expected<void, PTPIPError>;

// The text of an Init Fail reason.
std::string ptpipInitFailReason(std::uint32_t reason);

class PTPIPStream {
public:
    virtual ~PTPIPStream() = default;
    virtual PTPIPVoid open(double timeoutSeconds) = 0;
    // Every byte handed over in order.
    virtual PTPIPVoid write(std::span<const std::uint8_t> bytes) = 0;
    // At least one byte; `closed` once the peer ended the stream.
    virtual PTPIPResult<PTPBytes> read() = 0;
    // From any thread; a pending or later read or write then fails.
    virtual void close() = 0;
};

// Lets exactly one of several parties act.
class PTPOnceFlag {
public:
    bool claim() {
        std::lock_guard lock(mutex_);
        if (used_) return false;
        used_ = true;
        return true;
    }

private:
    std::mutex mutex_;
    bool used_ = false;
};

// Runs `operation`; when `seconds` pass first, `onTimeout` runs (it must close
// what the operation waits on, so the operation ends) and the result is
// `timeout` with the label. Measured on the monotonic clock.
PTPIPVoid ptpWithTimeout(double seconds, const std::string& label, const std::function<void()>& onTimeout,
                         const std::function<PTPIPVoid()>& operation);
template <class T>
PTPIPResult<T> ptpWithTimeout(double seconds, const std::string& label, const std::function<void()>& onTimeout,
                              const std::function<PTPIPResult<T>()>& operation) {
    std::optional<PTPIPResult<T>> out;
    auto r = ptpWithTimeout(seconds, label, onTimeout, [&]() -> PTPIPVoid {
        out.emplace(operation());
        if (!*out) return unexpected(out->error());
        return {};
    });
    if (!r) return unexpected(r.error());
    return std::move(*out);
}

// PTP/IP straight over TCP: a 5 s connection time-out, reads of up to 1 MiB.
class PTPIPNetworkStream final : public PTPIPStream {
public:
    static constexpr std::uint16_t kDefaultPort = 15740;
    static constexpr double kConnectSeconds = 5;
    static constexpr std::size_t kReadLimit = 1024 * 1024;

    // Port 0 means the PTP/IP port; the description keeps the port given.
    PTPIPNetworkStream(std::string host, std::uint16_t port);
    ~PTPIPNetworkStream() override;

    PTPIPVoid open(double timeoutSeconds) override;
    PTPIPVoid write(std::span<const std::uint8_t> bytes) override;
    PTPIPResult<PTPBytes> read() override;
    void close() override;

    const std::string& endpointDescription() const { return endpointDescription_; }

private:
    // Waits for `events` on the socket or the close; false when closed.
    bool waitFor(short events, int timeoutMs);

    std::string host_;
    std::uint16_t port_;
    std::string endpointDescription_;
    std::mutex lock_;
    int fd_ = -1;
    int closeFd_ = -1; // an eventfd: readable once close() ran
    bool finished_ = false;
    bool cancelled_ = false;
    PTPBytes readBuffer_; // one reader at a time reuses it
};

class PTPIPConnection {
public:
    explicit PTPIPConnection(std::unique_ptr<PTPIPStream> stream) : stream_(std::move(stream)) {}
    PTPIPConnection(const std::string& host, std::uint16_t port);

    PTPIPVoid open(double timeoutSeconds) { return stream_->open(timeoutSeconds); }
    PTPIPVoid send(const PTPIPPacket& packet);
    // The next packet; bytes beyond it wait in the framer for the next call.
    // A longer packet than `maxLength` is refused from its header. Once
    // closed, `closed` at once, whatever the framer still holds.
    PTPIPResult<PTPIPPacket> receive(std::uint32_t maxLength = PTPIPFramer::maxPacketLength);
    // From any thread (a time-out's): a receive in progress ends at its next packet.
    void close() {
        closed_ = true;
        stream_->close();
    }

    PTPIPFramer& framer() { return framer_; }
    PTPIPStream& stream() { return *stream_; }

private:
    std::unique_ptr<PTPIPStream> stream_;
    PTPIPFramer framer_;
    std::atomic<bool> closed_{false};
};

} // namespace tarn::liveview
