#pragma once
// A link over one QUIC connection: the client's first stream is the control
// stream (every message but video, and the handshake); video runs on a
// stream of its own per camera and layer, a new one at every keyframe, so a
// slow flow never holds up the control or another camera. Its backlog is
// what the peer has not yet acknowledged.
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "net/event_queue.h"
#include "net/quic.h"
#include "net/socket_address.h"
#include "transport/lv_link_core.h"
#include "transport/lv_tls_identity.h"

namespace tarn::liveview {

// The QUIC settings of links and listeners (idle timeout, streams, windows).
net::QuicOptions lvQuicOptions();

class LvQuicLink final : public LvLinkCore, public std::enable_shared_from_this<LvQuicLink> {
public:
    // A client link to a hub; started at once, problems arrive through onClosed.
    static std::shared_ptr<LvQuicLink> connect(const net::SocketAddress& endpoint, const LvTLSIdentity& identity,
                                               std::optional<std::string> pinnedFingerprint,
                                               std::shared_ptr<LvByteBudget> budget, net::EventQueue& queue,
                                               Handlers handlers = {});
    // A hub link over a connection the QUIC listener accepted; started at once.
    static std::shared_ptr<LvQuicLink> accept(std::unique_ptr<net::QuicConnection> group,
                                              std::shared_ptr<LvByteBudget> budget, net::EventQueue& queue,
                                              Handlers handlers = {});
    ~LvQuicLink() override;

    void sendControl(std::span<const std::uint8_t> message) override;
    bool sendMedia(std::span<const std::uint8_t> message, std::uint32_t camera, LvLayer layer,
                   bool isKeyframe) override;
    bool sendSharedMedia(const LvSharedBytes& message, std::uint32_t camera, LvLayer layer, bool isKeyframe) override;
    void closeMediaStream(std::uint32_t camera, LvLayer layer) override;
    std::optional<std::string> peerFingerprint() const override;
    std::optional<std::string> remoteHost() const override;

    std::int64_t controlPending() const { return controlPending_; }
    // Unacknowledged bytes of a flow's current stream; none without one.
    std::optional<std::int64_t> mediaPending(std::uint32_t camera, LvLayer layer) const;
    std::size_t inboundStreams() const { return inbound_.size(); }

private:
    struct OutStream {
        net::QuicConnection::StreamId stream = -1;
        std::shared_ptr<std::int64_t> pending = std::make_shared<std::int64_t>(0);
    };

    LvQuicLink(bool isClient, net::EventQueue& queue, std::shared_ptr<LvByteBudget> budget, Handlers handlers);
    void start();
    void onGroupState(net::QuicConnection::State state, const std::string& error);
    void onStreamOpened(net::QuicConnection::StreamId stream);
    void onStreamData(net::QuicConnection::StreamId stream, std::span<const std::uint8_t> data, bool fin);
    void onStreamReset(net::QuicConnection::StreamId stream);
    void forgetInbound(net::QuicConnection::StreamId stream);
    // sendMedia's rule; `hand` gives the stream the message with its completion.
    bool sendMediaWith(std::int64_t length, std::uint32_t camera, LvLayer layer, bool isKeyframe,
                       const std::function<void(net::QuicConnection::StreamId, net::QuicConnection::SendDone)>& hand);

    bool hasControl() const override { return control_.has_value(); }
    void sendLastMessage(std::span<const std::uint8_t> message) override;
    void cancelNetwork() override;
    bool controlIsLocal() const override;
    std::optional<std::string> negotiatedAlpn() const override;
    std::uint64_t uptimeNanos() const override { return eventQueue_.nowNanos(); }
    std::optional<StreamId> controlStream() const override;
    void adoptControl(StreamId stream) override;

    net::EventQueue& eventQueue_;
    std::unique_ptr<net::QuicConnection> group_;
    std::optional<net::QuicConnection::StreamId> control_;
    std::set<net::QuicConnection::StreamId> inbound_;
    std::map<LvMediaKey, OutStream> outStreams_;
    std::set<LvMediaKey> dropping_;
    std::shared_ptr<LvPeerCertBox> peerCert_ = std::make_shared<LvPeerCertBox>();
    std::int64_t controlPending_ = 0;
};

} // namespace tarn::liveview
