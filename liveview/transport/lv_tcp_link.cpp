/*
 * Runs a link over a single TLS connection that carries control messages and media alike, so both
 * draw on one count of unsent bytes. connect() and accept() build the link, give it its connection
 * and call start(), whose callbacks feed received bytes to the parser and turn an ended or failed
 * connection into close(). When the backlog is full, a control message closes the link, while
 * media is dropped until a keyframe fits. Each finished send gives its bytes back and, on a link
 * still open, calls onSendable.
 */
#include "transport/lv_tcp_link.h"

#include "transport/lv_local_network.h"

namespace tarn::liveview {

net::TlsIdentity lvNetIdentity(const LvTLSIdentity& identity) {
    return net::TlsIdentity{identity.certificateDER, identity.key};
}

// The check keeps its own copy of the pin and shares the box with the caller. connect() passes the
// link's peerCert_, the same object peerFingerprint() reads later.
net::TlsSettings lvClientTlsSettings(const LvTLSIdentity& identity, std::optional<std::string> pinnedFingerprint,
                                     std::shared_ptr<LvPeerCertBox> box) {
    net::TlsSettings settings{lvNetIdentity(identity), {std::string(kLvAlpn)}, {}};
    settings.checkPeer = [box = std::move(box),
                          pin = std::move(pinnedFingerprint)](const std::vector<std::span<const std::uint8_t>>& chain) {
        return lvCheckPinnedChain(chain, pin, *box);
    };
    return settings;
}

net::TlsSettings lvListenerTlsSettings(const LvTLSIdentity& identity) {
    return net::TlsSettings{lvNetIdentity(identity), {std::string(kLvAlpn)}, {}};
}

LvTcpLink::LvTcpLink(bool isClient, net::EventQueue& queue, std::shared_ptr<LvByteBudget> budget, Handlers handlers)
    : LvLinkCore(LvTransport::tcp, isClient, lvNewLinkId(), queue, std::move(budget), std::move(handlers)),
      eventQueue_(queue) {}

LvTcpLink::~LvTcpLink() = default;

std::shared_ptr<LvTcpLink> LvTcpLink::connect(const net::SocketAddress& endpoint, const LvTLSIdentity& identity,
                                              std::optional<std::string> pinnedFingerprint,
                                              std::shared_ptr<LvByteBudget> budget, net::EventQueue& queue,
                                              Handlers handlers) {
    // The link comes first because the TLS settings need its peerCert_; control_ must then be set
    // before start(), which uses it unchecked.
    std::shared_ptr<LvTcpLink> link(new LvTcpLink(true, queue, std::move(budget), std::move(handlers)));
    net::TlsSettings settings = lvClientTlsSettings(identity, std::move(pinnedFingerprint), link->peerCert_);
    link->control_ = net::TlsConnection::connect(queue, endpoint, std::move(settings));
    link->start();
    return link;
}

std::shared_ptr<LvTcpLink> LvTcpLink::accept(std::unique_ptr<net::TlsConnection> connection,
                                             std::shared_ptr<LvByteBudget> budget, net::EventQueue& queue,
                                             Handlers handlers) {
    std::shared_ptr<LvTcpLink> link(new LvTcpLink(false, queue, std::move(budget), std::move(handlers)));
    link->control_ = std::move(connection);
    link->start();
    return link;
}

// Needs a shared_ptr to own the link already, since weak_from_this() would otherwise be empty and
// the callbacks would do nothing. They hold the link weakly because it owns the connection that
// holds them: a strong pointer would close a cycle.
void LvTcpLink::start() {
    // The parser must exist before the connection starts and can deliver data.
    addParser(kControlStream);
    std::weak_ptr<LvTcpLink> weak = weak_from_this();
    net::TlsConnection::Handlers h;
    h.onState = [weak](net::TlsConnection::State state, const std::string& error) {
        if (auto self = weak.lock()) self->onState(state, error);
    };
    h.onData = [weak](std::span<const std::uint8_t> data) {
        auto self = weak.lock();
        if (!self || self->closed_) return;
        self->bytesIn_ += static_cast<std::int64_t>(data.size());
        if (!self->handleInput(kControlStream, data)) return;
    };
    h.onEnd = [weak] {
        if (auto self = weak.lock()) {
            // Set before close(), so that closing already sees the stream as gone. A plain end
            // closes without a failure, a read error with one.
            self->controlGone_ = true;
            self->close(std::nullopt);
        }
    };
    h.onReadError = [weak](const std::string& error) {
        if (auto self = weak.lock()) {
            self->controlGone_ = true;
            self->close(lvNetworkFailure("Spojení s hubem se přerušilo: " + error));
        }
    };
    control_->start(std::move(h));
}

void LvTcpLink::onState(net::TlsConnection::State state, const std::string& error) {
    using State = net::TlsConnection::State;
    switch (state) {
    // Waiting counts as a failure here: the link closes instead of staying for a later attempt.
    case State::waiting: close(lvNetworkFailure("Hub není dostupný: " + error)); break;
    case State::failed: close(lvNetworkFailure("Spojení s hubem selhalo: " + error)); break;
    case State::ready:
        if (isClient_) {
            // Only the connecting side sends open. Its empty body suits the peer's parser, which
            // accepts this type before authentication but refuses it with even one body byte.
            sendControl(LvEnvelope::encode(LvMessageType::open, {}));
            runControlReadyCheck();
        }
        break;
    case State::cancelled: close(std::nullopt); break;
    case State::setup:
    case State::preparing: break;
    }
}

void LvTcpLink::sendControl(std::span<const std::uint8_t> message) {
    if (closed_ || closing_ || !hasControl()) return;
    const auto length = static_cast<std::int64_t>(message.size());
    // Control messages are not dropped, so a backlog past the limit ends the link. One that lands
    // exactly on the limit still goes out.
    if (controlPending_ + length > kLvControlBacklogLimit) {
        close(lvNetworkFailure("Spojení s protistranou je zahlcené"));
        return;
    }
    // Counted before the send, so a completion cannot take off bytes not yet added. Control bytes
    // enter both counts: 100 pending here also leave media 100 bytes less room.
    controlPending_ += length;
    tcpPending_ += length;
    bytesOut_ += length;
    std::weak_ptr<LvTcpLink> weak = weak_from_this();
    control_->send(message, [weak, length](const std::optional<std::string>& error) {
        auto self = weak.lock();
        if (!self) return;
        self->controlPending_ -= length;
        self->tcpPending_ -= length;
        // The bytes were given back above even on an error. closed_ is read again afterwards
        // because close() may have changed it.
        if (error && !self->closed_) self->close(lvNetworkFailure("Odeslání selhalo: " + *error));
        if (!self->closed_) self->handlers_.onSendable();
    });
}

bool LvTcpLink::sendMedia(std::span<const std::uint8_t> message, std::uint32_t camera, LvLayer layer, bool isKeyframe) {
    // Capturing by reference holds because sendMediaWith() calls the function before it returns,
    // or not at all.
    return sendMediaWith(static_cast<std::int64_t>(message.size()), camera, layer, isKeyframe,
                         [&](net::TlsConnection::SendDone done) { control_->send(message, std::move(done)); });
}

bool LvTcpLink::sendSharedMedia(const LvSharedBytes& message, std::uint32_t camera, LvLayer layer, bool isKeyframe) {
    // Without a shared buffer the bytes go the plain way. Otherwise the buffer goes along with the
    // offset and size of the part to send, since a message may be only a slice of it.
    if (!message.buffer()) return sendMedia(std::span<const std::uint8_t>(message), camera, layer, isKeyframe);
    return sendMediaWith(static_cast<std::int64_t>(message.size()), camera, layer, isKeyframe,
                         [&](net::TlsConnection::SendDone done) {
                             control_->send(message.buffer(), message.offset(), message.size(), std::move(done));
                         });
}

// Returns true when the frame was dropped, false when it was handed over. Say a delta frame does
// not fit: its camera and layer are marked and it is dropped. The next delta frame is dropped even
// if there is room by then, as it builds on the lost one. A keyframe that fits clears the mark,
// and delta frames flow again; one that does not fit leaves it set.
bool LvTcpLink::sendMediaWith(std::int64_t length, std::uint32_t camera, LvLayer layer, bool isKeyframe,
                              const std::function<void(net::TlsConnection::SendDone)>& hand) {
    const LvMediaKey key{camera, layer};
    if (dropping_.count(key) != 0 && !isKeyframe) {
        ++droppedFrames_;
        return true;
    }
    const std::int64_t limit = isKeyframe ? kLvTcpKeyframeBacklog : kLvTcpFrameBacklog;
    // tcpPending_ covers the whole connection, so control messages and other cameras use up the
    // same room. A missing control stream counts as a drop, not as an error.
    if (tcpPending_ + length <= limit && hasControl()) {
        dropping_.erase(key);
        tcpPending_ += length;
        bytesOut_ += length;
        std::weak_ptr<LvTcpLink> weak = weak_from_this();
        hand([weak, length](const std::optional<std::string>& error) {
            auto self = weak.lock();
            if (!self) return;
            self->tcpPending_ -= length;
            if (error && !self->closed_) self->close(lvNetworkFailure("Odeslání selhalo: " + *error));
            if (!self->closed_) self->handlers_.onSendable();
        });
        return false;
    }
    dropping_.insert(key);
    ++droppedFrames_;
    return true;
}

// Layers have no stream of their own here, so only the drop mark is forgotten. Bytes already
// handed over stay counted until their sends finish.
void LvTcpLink::closeMediaStream(std::uint32_t camera, LvLayer layer) { dropping_.erase(LvMediaKey{camera, layer}); }

// Skips the closing_ check and backlog limit of sendControl(), so it can still send while the link
// is closing. control_ must be set. The bytes are copied, and the caller's span need not outlive
// the call.
void LvTcpLink::sendLastMessage(std::span<const std::uint8_t> message) {
    control_->send(std::vector<std::uint8_t>(message.begin(), message.end()));
}

void LvTcpLink::cancelNetwork() {
    // The connection is cancelled but not released, so the accessors below can still ask it.
    if (control_) control_->cancel();
    controlGone_ = true;
    dropParsers();
}

bool LvTcpLink::controlIsLocal() const {
    return control_ && lvConnectionIsLocal(control_->localAddress(), control_->remoteAddress());
}

std::optional<std::string> LvTcpLink::negotiatedAlpn() const {
    return control_ ? control_->negotiatedAlpn() : std::nullopt;
}

std::optional<LvLink::StreamId> LvTcpLink::controlStream() const {
    if (!control_) return std::nullopt;
    return kControlStream;
}

std::optional<std::string> LvTcpLink::peerFingerprint() const {
    // A client prefers the value in the box it shared with the TLS check; a listener, or a client
    // whose box is empty, takes the fingerprint from the connection's certificate.
    if (isClient_)
        if (auto recorded = peerCert_->value()) return recorded;
    if (!control_) return std::nullopt;
    auto leaf = control_->peerCertificate();
    if (!leaf) return std::nullopt;
    return lvCertificateFingerprint(*leaf);
}

std::optional<std::string> LvTcpLink::remoteHost() const {
    if (!control_) return std::nullopt;
    auto remote = control_->remoteAddress();
    if (!remote) return std::nullopt;
    return remote->host();
}

} // namespace tarn::liveview
