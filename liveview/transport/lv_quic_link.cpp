/*
 * Carries one live view link over a QUIC connection: a control stream for messages and a separate
 * stream per camera and layer for video. The connecting side opens the control stream once the
 * connection is ready; the accepting side has it assigned through adoptControl from among the
 * peer's streams. Received bytes go to the link core's parsers by stream, and closing,
 * authentication state and the handlers are shared with that core. Video that cannot keep up is
 * dropped until the next keyframe, whereas a control backlog closes the link.
 */
#include "transport/lv_quic_link.h"

#include "transport/lv_local_network.h"
#include "transport/lv_tcp_link.h"

namespace tarn::liveview {

// Used for connecting links. Each keyframe opens a new stream, so a connection goes through many
// of them. Eight streams holding their full 4 MiB reach the connection's 32 MiB.
net::QuicOptions lvQuicOptions() {
    net::QuicOptions o;
    o.idleTimeout = 10.0;
    o.maxBidiStreams = 512;
    o.maxStreamData = 4 * 1024 * 1024;
    o.maxData = 32 * 1024 * 1024;
    return o;
}

LvQuicLink::LvQuicLink(bool isClient, net::EventQueue& queue, std::shared_ptr<LvByteBudget> budget, Handlers handlers)
    : LvLinkCore(LvTransport::quic, isClient, lvNewLinkId(), queue, std::move(budget), std::move(handlers)),
      eventQueue_(queue) {}

LvQuicLink::~LvQuicLink() = default;

std::shared_ptr<LvQuicLink> LvQuicLink::connect(const net::SocketAddress& endpoint, const LvTLSIdentity& identity,
                                                std::optional<std::string> pinnedFingerprint,
                                                std::shared_ptr<LvByteBudget> budget, net::EventQueue& queue,
                                                Handlers handlers) {
    // start() has to wait until a shared_ptr owns the link: it takes weak_from_this, which is
    // still empty inside the constructor.
    std::shared_ptr<LvQuicLink> link(new LvQuicLink(true, queue, std::move(budget), std::move(handlers)));
    // The link's peerCert_ is handed to the TLS settings; peerFingerprint looks there first on the
    // client side.
    net::TlsSettings settings = lvClientTlsSettings(identity, std::move(pinnedFingerprint), link->peerCert_);
    link->group_ = net::QuicConnection::connect(queue, endpoint, std::move(settings), lvQuicOptions());
    link->start();
    return link;
}

// Takes ownership of a connection that must not be null, since start() uses it at once. No control
// stream exists yet: until adoptControl names one, sendControl does nothing.
std::shared_ptr<LvQuicLink> LvQuicLink::accept(std::unique_ptr<net::QuicConnection> group,
                                               std::shared_ptr<LvByteBudget> budget, net::EventQueue& queue,
                                               Handlers handlers) {
    std::shared_ptr<LvQuicLink> link(new LvQuicLink(false, queue, std::move(budget), std::move(handlers)));
    link->group_ = std::move(group);
    link->start();
    return link;
}

void LvQuicLink::start() {
    // The link owns the connection and the connection holds these handlers, so a strong pointer in
    // them would keep both alive for good.
    std::weak_ptr<LvQuicLink> weak = weak_from_this();
    net::QuicConnection::Handlers h;
    h.onState = [weak](net::QuicConnection::State state, const std::string& error) {
        if (auto self = weak.lock()) self->onGroupState(state, error);
    };
    h.onStreamOpened = [weak](net::QuicConnection::StreamId stream) {
        if (auto self = weak.lock()) self->onStreamOpened(stream);
    };
    h.onStreamData = [weak](net::QuicConnection::StreamId stream, std::span<const std::uint8_t> data, bool fin) {
        if (auto self = weak.lock()) self->onStreamData(stream, data, fin);
    };
    h.onStreamReset = [weak](net::QuicConnection::StreamId stream) {
        if (auto self = weak.lock()) self->onStreamReset(stream);
    };
    group_->start(std::move(h));
}

void LvQuicLink::onGroupState(net::QuicConnection::State state, const std::string& error) {
    using State = net::QuicConnection::State;
    if (closed_) return;
    switch (state) {
    // Waiting is only logged; the link stays open and may still become ready.
    case State::waiting: lvLinkLog().notice("Live View: QUIC čeká (", error, ")"); break;
    case State::failed: close(lvNetworkFailure("Spojení s hubem selhalo: " + error)); break;
    case State::ready: {
        // Only the connecting side opens the control stream, and a repeated ready must not open a
        // second one.
        if (!isClient_ || control_) break;
        auto stream = group_->openStream();
        if (!stream) {
            close(lvNetworkFailure("Řídicí proud k hubu nejde otevřít"));
            break;
        }
        // Set before the open message goes out, because sendControl drops messages while there is
        // no control stream.
        control_ = *stream;
        addParser(static_cast<StreamId>(*stream));
        // A QUIC peer learns of a stream from its first frame, so this message is also what makes
        // the control stream visible to the other side.
        sendControl(LvEnvelope::encode(LvMessageType::open, {}));
        runControlReadyCheck();
        break;
    }
    // A cancelled connection closes the link without an error, unlike a failed one.
    case State::cancelled: close(std::nullopt); break;
    case State::setup:
    case State::preparing: break;
    }
}

void LvQuicLink::onStreamOpened(net::QuicConnection::StreamId stream) {
    if (closed_) {
        group_->reset(stream);
        return;
    }
    // Until the peer has proved who it is, a smaller fixed limit applies. With a limit of 4 and
    // four streams held, the fifth is reset.
    const int limit = authenticated_ ? maxInboundStreams_ : kLvInboundStreamsBeforeAuth;
    if (static_cast<int>(inbound_.size()) < limit) {
        inbound_.insert(stream);
        addParser(static_cast<StreamId>(stream));
        return;
    }
    lvLinkLog().error("Live View: příliš mnoho proudů od protistrany, zavírám spojení");
    group_->reset(stream);
    // Before authentication one stream too many ends the link; afterwards it costs the peer only
    // that stream.
    if (!authenticated_) close(lvNetworkFailure("Protistrana porušila protokol"));
}

void LvQuicLink::onStreamData(net::QuicConnection::StreamId stream, std::span<const std::uint8_t> data, bool fin) {
    if (closed_) return;
    const bool isControl = control_ == stream;
    if (!isControl && inbound_.count(stream) == 0) return; // a refused stream, or one of this side's own
    if (!data.empty()) {
        bytesIn_ += static_cast<std::int64_t>(data.size());
        // False means the input must not be followed up, so even a fin that came with it is left
        // alone.
        if (!handleInput(static_cast<StreamId>(stream), data)) return;
    }
    if (!fin) return;
    // Compared again instead of reusing isControl: if adoptControl ran while the input was
    // handled, this stream has become the control stream, and its end must end the link.
    if (control_ == stream) {
        close(std::nullopt);
        return;
    }
    // The peer's fin ends only its own direction; the reset gives up this side's. Forgetting the
    // stream then makes room under the inbound limit.
    group_->reset(stream);
    forgetInbound(stream);
}

void LvQuicLink::onStreamReset(net::QuicConnection::StreamId stream) {
    if (closed_) return;
    if (control_ == stream) {
        // A reset of the control stream is an error, while its orderly end closes the link without
        // one.
        close(lvNetworkFailure("Spojení s hubem se přerušilo: the peer reset the control stream"));
        return;
    }
    if (inbound_.count(stream) != 0) {
        forgetInbound(stream);
        return;
    }
    // The peer stopped one of this side's video streams: that flow waits for its next keyframe.
    for (auto it = outStreams_.begin(); it != outStreams_.end(); ++it) {
        if (it->second.stream != stream) continue;
        // The key is copied into dropping_ before the erase destroys the entry that holds it.
        // Later frames of this flow are dropped until a keyframe opens a new stream.
        dropping_.insert(it->first);
        outStreams_.erase(it);
        return;
    }
}

void LvQuicLink::forgetInbound(net::QuicConnection::StreamId stream) {
    inbound_.erase(stream);
    forgetStream(static_cast<StreamId>(stream));
}

// Moves a stream from the inbound set to the control role: it no longer counts towards the peer's
// limit, and its end or reset now closes the link.
void LvQuicLink::adoptControl(StreamId stream) {
    control_ = static_cast<net::QuicConnection::StreamId>(stream);
    inbound_.erase(static_cast<net::QuicConnection::StreamId>(stream));
}

std::optional<LvLink::StreamId> LvQuicLink::controlStream() const {
    if (!control_) return std::nullopt;
    return static_cast<StreamId>(*control_);
}

void LvQuicLink::sendControl(std::span<const std::uint8_t> message) {
    if (closed_ || closing_ || !control_) return;
    const auto length = static_cast<std::int64_t>(message.size());
    // A message that brings the backlog exactly to the limit still goes. Control messages cannot
    // be skipped as video can, so going over it closes the link.
    if (controlPending_ + length > kLvControlBacklogLimit) {
        close(lvNetworkFailure("Spojení s protistranou je zahlcené"));
        return;
    }
    // Counted before the send, since the completion below subtracts the same length.
    controlPending_ += length;
    bytesOut_ += length;
    std::weak_ptr<LvQuicLink> weak = weak_from_this();
    group_->send(*control_, std::vector<std::uint8_t>(message.begin(), message.end()),
                 [weak, length](const std::optional<std::string>& error) {
                     auto self = weak.lock();
                     if (!self) return;
                     self->controlPending_ -= length;
                     if (error && !self->closed_) self->close(lvNetworkFailure("Odeslání selhalo: " + *error));
                     // closed_ is read again because the close just above may have set it.
                     if (!self->closed_) self->handlers_.onSendable();
                 });
}

// Returns true when the frame was dropped and false when it was handed over. The bytes are copied
// inside the callback, so a dropped frame costs no copy.
bool LvQuicLink::sendMedia(std::span<const std::uint8_t> message, std::uint32_t camera, LvLayer layer,
                           bool isKeyframe) {
    return sendMediaWith(static_cast<std::int64_t>(message.size()), camera, layer, isKeyframe,
                         [&](net::QuicConnection::StreamId stream, net::QuicConnection::SendDone done) {
                             group_->send(stream, std::vector<std::uint8_t>(message.begin(), message.end()),
                                          std::move(done));
                         });
}

bool LvQuicLink::sendSharedMedia(const LvSharedBytes& message, std::uint32_t camera, LvLayer layer, bool isKeyframe) {
    // With no shared buffer behind the bytes there is nothing to pass on by reference, so they
    // take the copying path.
    if (!message.buffer()) return sendMedia(std::span<const std::uint8_t>(message), camera, layer, isKeyframe);
    return sendMediaWith(static_cast<std::int64_t>(message.size()), camera, layer, isKeyframe,
                         [&](net::QuicConnection::StreamId stream, net::QuicConnection::SendDone done) {
                             group_->send(stream, message.buffer(), message.offset(), message.size(), std::move(done));
                         });
}

// Decides the fate of one frame and calls `hand` at most once, before returning, so the callers'
// lambdas may capture by reference. True means dropped. Each camera and layer is its own flow: one
// that falls behind loses frames without holding up the others.
bool LvQuicLink::sendMediaWith(
    std::int64_t length, std::uint32_t camera, LvLayer layer, bool isKeyframe,
    const std::function<void(net::QuicConnection::StreamId, net::QuicConnection::SendDone)>& hand) {
    if (!group_) return true;
    const LvMediaKey key{camera, layer};
    if (isKeyframe) {
        // Every keyframe starts a fresh stream; the old one ends after what it carries.
        if (auto old = outStreams_.find(key); old != outStreams_.end()) {
            group_->finish(old->second.stream);
            outStreams_.erase(old);
        }
        auto stream = group_->openStream();
        // The old stream is already gone, so the frames that follow find no entry and are dropped
        // too, until a later keyframe gets a stream.
        if (!stream) {
            ++droppedFrames_;
            return true;
        }
        // The new entry has its own pending count, so bytes still queued on the old stream do not
        // weigh on this one.
        outStreams_[key] = OutStream{*stream};
        dropping_.erase(key);
    }
    if (!isKeyframe && dropping_.count(key) != 0) {
        ++droppedFrames_;
        return true;
    }
    auto it = outStreams_.find(key);
    // A frame that depends on earlier ones is of no use before its flow's first keyframe.
    if (it == outStreams_.end()) {
        ++droppedFrames_;
        return true;
    }
    const std::int64_t limit = layer == LvLayer::full ? kLvQuicFullBacklog : kLvQuicPreviewBacklog;
    // A keyframe goes out whatever its size: it starts an empty stream, and the frames after it
    // cannot be decoded without it.
    if (*it->second.pending + length <= limit || isKeyframe) {
        *it->second.pending += length;
        bytesOut_ += length;
        std::weak_ptr<LvQuicLink> weak = weak_from_this();
        // The completion holds the counter of the stream it was sent on, so a late one never
        // lowers the count of a newer stream. The error is ignored here: a failed video send does
        // not close the link.
        hand(it->second.stream, [weak, pending = it->second.pending, length](const std::optional<std::string>&) {
            *pending -= length;
            if (auto self = weak.lock(); self && !self->closed_) self->handlers_.onSendable();
        });
        return false;
    }
    // Reset and not finish: the backlog is already late, so it is thrown away. The flow then drops
    // frames, each one counted, until its next keyframe.
    group_->reset(it->second.stream);
    outStreams_.erase(it);
    dropping_.insert(key);
    ++droppedFrames_;
    return true;
}

// Finishes the stream, so frames already queued still go out. Clearing the dropping mark lets
// nothing through early: with no entry, only a keyframe can start the flow again.
void LvQuicLink::closeMediaStream(std::uint32_t camera, LvLayer layer) {
    const LvMediaKey key{camera, layer};
    dropping_.erase(key);
    auto it = outStreams_.find(key);
    if (it == outStreams_.end()) return;
    if (group_) group_->finish(it->second.stream);
    outStreams_.erase(it);
}

// No value means the flow has no open stream; zero means it has one with nothing waiting.
std::optional<std::int64_t> LvQuicLink::mediaPending(std::uint32_t camera, LvLayer layer) const {
    auto it = outStreams_.find(LvMediaKey{camera, layer});
    if (it == outStreams_.end()) return std::nullopt;
    return *it->second.pending;
}

// Needs an open control stream. It goes past sendControl because that refuses messages once
// closing_ is set, and it leaves the backlog count alone.
void LvQuicLink::sendLastMessage(std::span<const std::uint8_t> message) {
    group_->send(*control_, std::vector<std::uint8_t>(message.begin(), message.end()));
}

void LvQuicLink::cancelNetwork() {
    if (group_) {
        // The streams are reset while the connection still exists; cancelling it comes last.
        for (auto& [key, out] : outStreams_) group_->reset(out.stream);
        for (auto stream : inbound_) group_->reset(stream);
        group_->cancel();
    }
    outStreams_.clear();
    inbound_.clear();
    dropParsers();
}

bool LvQuicLink::controlIsLocal() const {
    return group_ && lvConnectionIsLocal(group_->localAddress(), group_->remoteAddress());
}

std::optional<std::string> LvQuicLink::negotiatedAlpn() const {
    return group_ ? group_->negotiatedAlpn() : std::nullopt;
}

std::optional<std::string> LvQuicLink::peerFingerprint() const {
    // The client prefers the certificate recorded through its TLS settings and asks the connection
    // only if there is none; the accepting side goes straight to the connection.
    if (isClient_)
        if (auto recorded = peerCert_->value()) return recorded;
    if (!group_) return std::nullopt;
    auto leaf = group_->peerCertificate();
    if (!leaf) return std::nullopt;
    return lvCertificateFingerprint(*leaf);
}

std::optional<std::string> LvQuicLink::remoteHost() const {
    // Gives no host until there is a control stream, even if the connection already knows the
    // address.
    if (!group_ || !control_) return std::nullopt;
    auto remote = group_->remoteAddress();
    if (!remote) return std::nullopt;
    return remote->host();
}

} // namespace tarn::liveview
