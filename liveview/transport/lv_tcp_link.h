#pragma once
// A link over one TLS 1.3 connection on TCP: every message, video
// included, in order. Its backlog is the bytes the kernel has not yet taken.
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "net/event_queue.h"
#include "net/socket_address.h"
#include "net/tls.h"
#include "transport/lv_link_core.h"
#include "transport/lv_tls_identity.h"

namespace tarn::liveview {

// TLS settings of a hub listener: the device's identity, kLvAlpn, and a
// client certificate required (its fingerprint is the owner's question).
net::TlsSettings lvListenerTlsSettings(const LvTLSIdentity& identity);
net::TlsIdentity lvNetIdentity(const LvTLSIdentity& identity);
// TLS settings of a client link, on either transport: the identity, kLvAlpn,
// and the hub's chain checked against the pin, the accepted fingerprint
// recorded in `box` (shared, so it outlives a link whose handshake still runs).
net::TlsSettings lvClientTlsSettings(const LvTLSIdentity& identity, std::optional<std::string> pinnedFingerprint,
                                     std::shared_ptr<LvPeerCertBox> box);

class LvTcpLink final : public LvLinkCore, public std::enable_shared_from_this<LvTcpLink> {
public:
    // A client link to a hub; started at once, problems arrive through onClosed.
    static std::shared_ptr<LvTcpLink> connect(const net::SocketAddress& endpoint, const LvTLSIdentity& identity,
                                              std::optional<std::string> pinnedFingerprint,
                                              std::shared_ptr<LvByteBudget> budget, net::EventQueue& queue,
                                              Handlers handlers = {});
    // A hub link over a connection the listener accepted; started at once.
    static std::shared_ptr<LvTcpLink> accept(std::unique_ptr<net::TlsConnection> connection,
                                             std::shared_ptr<LvByteBudget> budget, net::EventQueue& queue,
                                             Handlers handlers = {});
    ~LvTcpLink() override;

    void sendControl(std::span<const std::uint8_t> message) override;
    bool sendMedia(std::span<const std::uint8_t> message, std::uint32_t camera, LvLayer layer,
                   bool isKeyframe) override;
    bool sendSharedMedia(const LvSharedBytes& message, std::uint32_t camera, LvLayer layer, bool isKeyframe) override;
    void closeMediaStream(std::uint32_t camera, LvLayer layer) override;
    std::optional<std::string> peerFingerprint() const override;
    std::optional<std::string> remoteHost() const override;

    std::int64_t controlPending() const { return controlPending_; }
    std::int64_t tcpPending() const { return tcpPending_; }

private:
    LvTcpLink(bool isClient, net::EventQueue& queue, std::shared_ptr<LvByteBudget> budget, Handlers handlers);
    void start();
    void onState(net::TlsConnection::State state, const std::string& error);
    // sendMedia's rule; `hand` gives the connection the message with its completion.
    bool sendMediaWith(std::int64_t length, std::uint32_t camera, LvLayer layer, bool isKeyframe,
                       const std::function<void(net::TlsConnection::SendDone)>& hand);

    bool hasControl() const override { return control_ != nullptr && !controlGone_; }
    void sendLastMessage(std::span<const std::uint8_t> message) override;
    void cancelNetwork() override;
    bool controlIsLocal() const override;
    std::optional<std::string> negotiatedAlpn() const override;
    std::uint64_t uptimeNanos() const override { return eventQueue_.nowNanos(); }
    std::optional<StreamId> controlStream() const override;
    void adoptControl(StreamId) override {}

    net::EventQueue& eventQueue_;
    std::unique_ptr<net::TlsConnection> control_;
    bool controlGone_ = false;
    std::shared_ptr<LvPeerCertBox> peerCert_ = std::make_shared<LvPeerCertBox>();
    std::int64_t controlPending_ = 0;
    std::int64_t tcpPending_ = 0;
    std::set<LvMediaKey> dropping_;
};

} // namespace tarn::liveview
