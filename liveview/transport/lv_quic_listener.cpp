/*
 * Accepts QUIC connections for a hub and reports its state through the handlers. start() binds,
 * advertises the bound port and reports ready; each accepted connection goes to onConnection in a
 * wrapper that owns it until makeLink() turns it into a link or cancel() closes it. The callbacks
 * share a liveness token and the cancelled flag, so late ones do nothing.
 */
#include "transport/lv_quic_listener.h"

#include "transport/lv_discovery.h"
#include "transport/lv_quic_link.h"
#include "transport/lv_tcp_link.h"

namespace tarn::liveview {

LvQuicIncomingConnection::LvQuicIncomingConnection(std::unique_ptr<net::QuicConnection> connection,
                                                   net::EventQueue& queue)
    : connection_(std::move(connection)), queue_(queue) {}

LvQuicIncomingConnection::~LvQuicIncomingConnection() = default;

std::optional<std::string> LvQuicIncomingConnection::remoteHost() const {
    if (!connection_) return std::nullopt;
    auto remote = connection_->remoteAddress();
    if (!remote) return std::nullopt;
    return remote->host();
}

// Once makeLink() has moved the connection out, this does nothing and leaves the link alone.
void LvQuicIncomingConnection::cancel() {
    if (connection_) connection_->cancel();
    connection_.reset();
}

std::shared_ptr<LvLink> LvQuicIncomingConnection::makeLink(std::shared_ptr<LvByteBudget> budget, TaskQueue& queue) {
    // Queues are compared by address. A mismatch closes the connection rather than leaving it open
    // for another try, and a second makeLink() finds it gone and also returns null.
    if (!connection_ || &queue != static_cast<TaskQueue*>(&queue_)) {
        cancel();
        return nullptr;
    }
    return LvQuicLink::accept(std::move(connection_), std::move(budget), queue_);
}

LvQuicListener::LvQuicListener(LvListenerSpec spec, net::SocketAddress bind, const LvTLSIdentity& identity,
                               net::Mdns* mdns, net::EventQueue& queue, Handlers handlers,
                               std::function<void(std::uint16_t port)> onListening)
    : spec_(std::move(spec)),
      bind_(bind),
      settings_(lvListenerTlsSettings(identity)),
      mdns_(mdns),
      queue_(queue),
      handlers_(std::move(handlers)),
      onListening_(std::move(onListening)) {}

// alive_ is declared last and so destroyed first: callbacks already see it expired while the
// advertiser and the listener are torn down.
LvQuicListener::~LvQuicListener() = default;

void LvQuicListener::start() {
    if (listener_ || cancelled_) return;
    auto alive = std::weak_ptr<int>(alive_);
    auto listening = net::QuicListener::listen(
        queue_, bind_, settings_,
        [this, alive](std::unique_ptr<net::QuicConnection> connection) {
            // The token is tested first, because cancelled_ may be read only while `this` still
            // exists.
            if (alive.expired() || cancelled_) return;
            if (handlers_.onConnection)
                handlers_.onConnection(std::make_unique<LvQuicIncomingConnection>(std::move(connection), queue_));
        },
        lvQuicOptions(), kLvQuicMaxHandshakes);
    if (!listening) {
        if (handlers_.onState) handlers_.onState({LvListenerState::failed, listening.error().message});
        return;
    }
    listener_ = std::move(*listening);
    // The port comes from the listener, not from bind_, which may ask for port 0.
    advertiser_ = std::make_unique<LvServiceAdvertiser>(mdns_, spec_, listener_->port(), queue_,
                                                        [this, alive](const std::string& e) {
                                                            if (!alive.expired()) fail(e);
                                                        });
    if (onListening_) onListening_(listener_->port());
    if (handlers_.onState) handlers_.onState({LvListenerState::ready, {}});
}

void LvQuicListener::fail(const std::string& error) {
    if (cancelled_ || !listener_) return;
    advertiser_.reset();
    listener_.reset();
    if (handlers_.onState) handlers_.onState({LvListenerState::failed, error});
}

// The flag is set before the handler runs, so a nested cancel() returns at once and a later
// start() does nothing.
void LvQuicListener::cancel() {
    if (cancelled_) return;
    cancelled_ = true;
    advertiser_.reset();
    listener_.reset();
    if (handlers_.onState) handlers_.onState({LvListenerState::cancelled, {}});
}

std::optional<std::uint16_t> LvQuicListener::port() const {
    if (!listener_) return std::nullopt;
    return listener_->port();
}

} // namespace tarn::liveview
