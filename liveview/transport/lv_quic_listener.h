#pragma once
// The hub's QUIC listener: a UDP bind address taking QUIC connections with
// the hub's identity (a client certificate required, a cap on handshakes in
// flight), advertising the hub's QUIC service while it listens,
// and handing each connection over once its handshake is complete.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/event_queue.h"
#include "net/mdns.h"
#include "net/quic.h"
#include "transport/lv_hub_listener.h"
#include "transport/lv_net_listener.h"
#include "transport/lv_tls_identity.h"

namespace tarn::liveview {

inline constexpr std::size_t kLvQuicMaxHandshakes = 32;

// A QUIC connection the listener accepted, before it becomes a link.
class LvQuicIncomingConnection final : public LvIncomingConnection {
public:
    LvQuicIncomingConnection(std::unique_ptr<net::QuicConnection> connection, net::EventQueue& queue);
    ~LvQuicIncomingConnection() override;
    std::optional<std::string> remoteHost() const override;
    void cancel() override;
    // `queue` must be the listener's queue: the connection's socket is watched there.
    std::shared_ptr<LvLink> makeLink(std::shared_ptr<LvByteBudget> budget, TaskQueue& queue) override;

private:
    std::unique_ptr<net::QuicConnection> connection_;
    net::EventQueue& queue_;
};

class LvQuicListener final : public LvListener {
public:
    // Nothing happens before start(). `mdns` may be null: no advertising;
    // else it outlives the listener. `onListening` hears the bound port.
    LvQuicListener(LvListenerSpec spec, net::SocketAddress bind, const LvTLSIdentity& identity, net::Mdns* mdns,
                   net::EventQueue& queue, Handlers handlers, std::function<void(std::uint16_t port)> onListening = {});
    ~LvQuicListener() override;

    // Binds and reports ready, or failed with the system's description.
    void start() override;
    // Stops listening and advertising, and reports cancelled.
    void cancel() override;
    std::optional<std::uint16_t> port() const;

private:
    LvListenerSpec spec_;
    net::SocketAddress bind_;
    net::TlsSettings settings_;
    net::Mdns* mdns_;
    net::EventQueue& queue_;
    Handlers handlers_;
    std::function<void(std::uint16_t port)> onListening_;
    std::unique_ptr<net::QuicListener> listener_;
    void fail(const std::string& error);

    std::unique_ptr<LvServiceAdvertiser> advertiser_; // an mDNS failure fails the listener, as on TCP
    bool cancelled_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace tarn::liveview
