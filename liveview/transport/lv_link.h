#pragma once
// One connection between a live-view client and a hub, over TLS-over-TCP or
// QUIC. The link cuts every received stream into envelopes, charges what its
// parsers buffer to the owner's byte budget, applies backpressure to what it
// sends and reports its end exactly once. Transports derive from it; tests
// of owners derive fakes from it.
//
// Everything runs on the owner's serial queue: the owner creates the link
// there, calls every operation there, and every callback arrives there.
//
// Byte budget: the bytes each stream's parser holds are charged to `budget`
// under `id()` as they are buffered and released as whole messages are taken
// out (`setBuffered`); a stream that is forgotten and `close` return the
// rest, so `budget->held(id())` is 0 once `onClosed` has run. Besides the
// budget, one link buffers at most kLvLinkMaxBuffered bytes.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/task_handle.h"
#include "core/task_queue.h"
#include "transport/lv_byte_budget.h"
#include "transport/lv_envelope.h"
#include "transport/lv_failure.h"
#include "transport/lv_layer.h"

namespace tarn::liveview {

enum class LvTransport : std::uint8_t { quic, tcp };

inline std::string_view lvTransportText(LvTransport t) { return t == LvTransport::quic ? "quic" : "tcp"; }
inline std::optional<LvTransport> lvTransportFromText(std::string_view text) {
    if (text == "quic") return LvTransport::quic;
    if (text == "tcp") return LvTransport::tcp;
    return std::nullopt;
}

inline constexpr std::string_view kLvAlpn = "tarn-lv/2";
inline constexpr int kLvInboundStreamsBeforeAuth = 3;
inline constexpr int kLvDefaultMaxInboundStreams = 128;
inline constexpr std::int64_t kLvLinkMaxBuffered = 12 * 1024 * 1024;
inline constexpr std::int64_t kLvControlBacklogLimit = 512 * 1024;
inline constexpr std::int64_t kLvTcpKeyframeBacklog = 2 * 1024 * 1024;
inline constexpr std::int64_t kLvTcpFrameBacklog = 1024 * 1024;
inline constexpr std::int64_t kLvQuicPreviewBacklog = 192 * 1024;
inline constexpr std::int64_t kLvQuicFullBacklog = 768 * 1024;
inline constexpr double kLvCloseAfterSendingDelay = 1.0;
inline constexpr std::size_t kLvMaxReadSize = 512 * 1024;

// One outbound video flow.
struct LvMediaKey {
    std::uint32_t camera = 0;
    LvLayer layer = LvLayer::preview;
    auto operator<=>(const LvMediaKey&) const = default;
};

class LvLink {
public:
    struct Handlers {
        // The control stream is up, the peer negotiated kLvAlpn and is on the local network.
        std::function<void()> onControlReady = [] {};
        // One message, in arrival order per stream.
        std::function<void(const LvEnvelope&)> onMessage = [](const LvEnvelope&) {};
        // Once. No failure: the peer ended the control stream or the link was cancelled.
        // May run inside the owner's own call to close().
        std::function<void(const std::optional<LvFailure>&)> onClosed = [](const std::optional<LvFailure>&) {};
        // Bytes of the backlog went out (TCP: the kernel took them; QUIC: the peer acknowledged
        // them): a producer waiting for room to send can try again, without polling.
        std::function<void()> onSendable = [] {};
    };

    // Identifies one stream of the link (the control stream and each inbound one).
    using StreamId = std::uint64_t;

    virtual ~LvLink() = default;
    LvLink(const LvLink&) = delete;
    LvLink& operator=(const LvLink&) = delete;

    // Upper-case UUID text; the link's holder key in the budget.
    const std::string& id() const { return id_; }
    LvTransport transport() const { return transport_; }
    bool isClient() const { return isClient_; }
    bool closed() const { return closed_; }
    bool closing() const { return closing_; }
    bool authenticated() const { return authenticated_; }
    bool acceptsFrames() const { return acceptsFrames_; }
    int maxInboundStreams() const { return maxInboundStreams_; }
    std::int64_t bytesIn() const { return bytesIn_; }
    std::int64_t bytesOut() const { return bytesOut_; }
    std::int64_t droppedFrames() const { return droppedFrames_; }
    std::int64_t bufferedTotal() const { return bufferedTotal_; }

    // The owner installs its handlers right after creating the link.
    void setHandlers(Handlers handlers) { handlers_ = std::move(handlers); }

    // The peer has proved itself: every parser lets every type through and
    // inbound streams are limited by maxInboundStreams(). There is no way back.
    void markAuthenticated() {
        authenticated_ = true;
        parserGatesChanged();
    }
    void setAcceptsFrames(bool accepts) {
        acceptsFrames_ = accepts;
        parserGatesChanged();
    }
    void setMaxInboundStreams(int limit) { maxInboundStreams_ = limit; }

    // One framed control message. Past kLvControlBacklogLimit unsent bytes the
    // link closes ("Spojení s protistranou je zahlcené") and nothing is sent.
    virtual void sendControl(std::span<const std::uint8_t> message) = 0;

    // One framed frame message on the flow of camera and layer. True when it
    // was not sent: the receiver now needs a keyframe of that flow. Callers
    // send only on open, authenticated links.
    virtual bool sendMedia(std::span<const std::uint8_t> message, std::uint32_t camera, LvLayer layer,
                           bool isKeyframe) = 0;
    // The same for a message the caller shares: a transport that must hold on
    // to it keeps a reference rather than a copy.
    virtual bool sendSharedMedia(const LvSharedBytes& message, std::uint32_t camera, LvLayer layer, bool isKeyframe) {
        return sendMedia(std::span<const std::uint8_t>(message), camera, layer, isKeyframe);
    }
    // Ends one outbound flow (QUIC: finishes its stream).
    virtual void closeMediaStream(std::uint32_t camera, LvLayer layer) = 0;

    // The peer's leaf certificate fingerprint (43 characters), if known.
    virtual std::optional<std::string> peerFingerprint() const = 0;
    // The remote address as text, if there is a connected control.
    virtual std::optional<std::string> remoteHost() const = 0;

    // Sends a last message (bye, kick) without backpressure and closes
    // kLvCloseAfterSendingDelay later; received messages are no longer
    // delivered meanwhile. Closed, closing or no control: closes at once.
    void closeAfterSending(std::span<const std::uint8_t> message, std::optional<LvFailure> failure) {
        if (closed_ || closing_ || !hasControl()) {
            close(std::move(failure));
            return;
        }
        closing_ = true;
        bytesOut_ += static_cast<std::int64_t>(message.size());
        sendLastMessage(message);
        closeTimer_ = queue_.postDelayed(kLvCloseAfterSendingDelay,
                                         [this, f = std::move(failure)]() mutable { close(std::move(f)); });
    }

    // The end of the link; a second call does nothing.
    void close(std::optional<LvFailure> failure) {
        if (closed_) return;
        closed_ = true;
        closeTimer_.cancel();
        cancelNetwork();
        if (bufferedTotal_ != 0) budget_->adjust(id_, -bufferedTotal_);
        bufferedTotal_ = 0;
        buffered_.clear();
        partialSince_.clear();
        lastProgress_.clear();
        Handlers taken = std::move(handlers_);
        handlers_ = Handlers{};
        taken.onClosed(failure);
    }

    // Some stream has held an incomplete message longer than partialMaxAgeNanos,
    // or has had no progress for longer than stalledNanos (uptime nanoseconds).
    bool hasStalledInput(std::uint64_t now, std::uint64_t stalledNanos, std::uint64_t partialMaxAgeNanos) const {
        for (const auto& [stream, since] : partialSince_) {
            if (now > since && now - since > partialMaxAgeNanos) return true;
            auto progress = lastProgress_.find(stream);
            if (progress != lastProgress_.end() && now > progress->second && now - progress->second > stalledNanos)
                return true;
        }
        return false;
    }

protected:
    LvLink(LvTransport transport, bool isClient, std::string id, TaskQueue& queue, std::shared_ptr<LvByteBudget> budget,
           Handlers handlers)
        : id_(std::move(id)),
          transport_(transport),
          isClient_(isClient),
          queue_(queue),
          budget_(std::move(budget)),
          handlers_(std::move(handlers)) {}

    // Transport hooks.
    virtual bool hasControl() const = 0;
    // The message of closeAfterSending on the control, no completion handling.
    virtual void sendLastMessage(std::span<const std::uint8_t> message) = 0;
    // Cancels every stream and the connection; called once, from close().
    virtual void cancelNetwork() = 0;
    // authenticated() or acceptsFrames() changed: copy them into every parser.
    virtual void parserGatesChanged() = 0;

    // Sets the bytes a stream's parser holds; false (nothing recorded) when
    // an increase passes kLvLinkMaxBuffered or the budget refuses it.
    bool setBuffered(StreamId stream, std::int64_t n) {
        auto it = buffered_.find(stream);
        const std::int64_t current = it == buffered_.end() ? 0 : it->second;
        const std::int64_t change = n - current;
        if (change == 0) return true;
        if (change < 0) {
            budget_->adjust(id_, change);
        } else if (bufferedTotal_ + change > kLvLinkMaxBuffered || !budget_->adjust(id_, change)) {
            return false;
        }
        bufferedTotal_ += change;
        if (n == 0)
            buffered_.erase(stream);
        else
            buffered_[stream] = n;
        return true;
    }

    // After a receive: a stream still holding bytes keeps its first partial
    // time and moves its progress time; an empty one has neither.
    void notePartial(StreamId stream, bool holdsBytes, std::uint64_t now) {
        if (holdsBytes) {
            partialSince_.try_emplace(stream, now);
            lastProgress_[stream] = now;
        } else {
            partialSince_.erase(stream);
            lastProgress_.erase(stream);
        }
    }

    void forgetStreamAccounting(StreamId stream) {
        partialSince_.erase(stream);
        lastProgress_.erase(stream);
        setBuffered(stream, 0);
    }

    const std::string id_;
    const LvTransport transport_;
    const bool isClient_;
    TaskQueue& queue_;
    const std::shared_ptr<LvByteBudget> budget_;
    Handlers handlers_;

    int maxInboundStreams_ = kLvDefaultMaxInboundStreams;
    bool acceptsFrames_ = true;
    bool authenticated_ = false;
    bool closed_ = false;
    bool closing_ = false;
    bool controlReadySignalled_ = false;
    std::int64_t bytesIn_ = 0;
    std::int64_t bytesOut_ = 0;
    std::int64_t droppedFrames_ = 0;
    std::int64_t bufferedTotal_ = 0;
    std::map<StreamId, std::int64_t> buffered_;
    std::map<StreamId, std::uint64_t> partialSince_;
    std::map<StreamId, std::uint64_t> lastProgress_;
    TaskHandle closeTimer_;
};

} // namespace tarn::liveview
