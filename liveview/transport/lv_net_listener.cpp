/*
 * Gives the hub its listeners: a factory picks a maker by transport, and the TCP listener here
 * accepts TLS connections, has its port advertised over mDNS and reports its states to the
 * handlers. It binds before it advertises, because the port may be known only then. An accepted
 * connection is passed on in a wrapper that later turns it into a link. A failed advertisement
 * closes the listener through the same path as a failed bind. Callbacks into the listener and the
 * advertiser check that their object still exists, as they can arrive after its end.
 */
#include "transport/lv_net_listener.h"

#include "core/logger.h"
#include "core/weak_ptr.h"
#include "transport/lv_discovery.h"
#include "transport/lv_quic_listener.h"
#include "transport/lv_tcp_link.h"

namespace tarn::liveview {
namespace {

const Logger& listenerLog() {
    static const Logger log("cz.tarn.app", "liveview");
    return log;
}

class LvTcpIncoming final : public LvIncomingConnection {
public:
    LvTcpIncoming(std::unique_ptr<net::TlsConnection> connection, net::EventQueue& queue)
        : connection_(std::move(connection)), queue_(queue) {}
    // A connection the hub neither cancelled nor made into a link is closed here rather than left
    // open.
    ~LvTcpIncoming() override {
        if (connection_) connection_->cancel();
    }

    std::optional<std::string> remoteHost() const override {
        if (!connection_) return std::nullopt;
        auto remote = connection_->remoteAddress();
        if (!remote) return std::nullopt;
        return remote->host();
    }
    void cancel() override {
        if (connection_) connection_->cancel();
        connection_.reset();
    }
    // The queue argument is ignored: the link stays on the EventQueue the connection was accepted
    // on. Ownership of the connection moves to the link; after cancel() there is none and the
    // result is null.
    std::shared_ptr<LvLink> makeLink(std::shared_ptr<LvByteBudget> budget, TaskQueue&) override {
        if (!connection_) return nullptr;
        return LvTcpLink::accept(std::move(connection_), std::move(budget), queue_);
    }

private:
    std::unique_ptr<net::TlsConnection> connection_;
    net::EventQueue& queue_;
};

class LvTcpListener final : public LvListener {
public:
    LvTcpListener(const LvListenerSpec& spec, net::EventQueue& queue, Handlers handlers,
                  const LvNetListenerFactory::Context& context)
        : spec_(spec),
          queue_(queue),
          handlers_(std::move(handlers)),
          identity_(context.identity),
          mdns_(context.mdns),
          settings_(context.settings) {}

    void start() override {
        // One use only: a listener cancelled before its start never binds, and started_ stays set
        // after a failure, so a second start() does not retry.
        if (started_ || cancelled_) return;
        started_ = true;
        auto bind = net::SocketAddress::parse(settings_.bindHost, settings_.tcpPort);
        if (!bind) {
            fail("neplatná adresa " + settings_.bindHost);
            return;
        }
        auto weak = weakFactory_.getWeakPtr();
        net::EventQueue* queue = &queue_;
        auto listening = net::TlsListener::listen(
            queue_, *bind, lvListenerTlsSettings(identity_),
            [weak, queue](std::unique_ptr<net::TlsConnection> connection) {
                // The socket's callback may outlive the listener, hence the weak pointer. A
                // connection that comes too late is closed, since no handler would take it.
                auto* self = weak.get();
                if (!self || self->cancelled_) {
                    connection->cancel();
                    return;
                }
                self->handlers_.onConnection(std::make_unique<LvTcpIncoming>(std::move(connection), *queue));
            });
        if (!listening) {
            fail(listening.error().message);
            return;
        }
        tls_ = std::move(listening).value();
        // With tcpPort 0 the system chooses, so the bound port is what gets advertised and
        // reported, not the setting.
        const std::uint16_t port = tls_->port();
        advertiser_ =
            std::make_unique<LvServiceAdvertiser>(mdns_, spec_, port, queue_, [weak](const std::string& error) {
                if (auto* self = weak.get()) self->fail(error);
            });
        // Called directly, whereas the ready state below is only posted, so the port is known
        // before anyone hears of ready.
        if (settings_.onListening) settings_.onListening(LvTransport::tcp, port);
        report({LvListenerState::ready, {}});
    }

    void cancel() override {
        // A failed listener can still be cancelled, and its handler then gets `cancelled` after
        // `failed`.
        if (cancelled_) return;
        cancelled_ = true;
        // The advertiser goes before the socket, so the hub is no longer offered once its port
        // closes.
        advertiser_.reset();
        tls_.reset();
        report({LvListenerState::cancelled, {}});
    }

private:
    void fail(const std::string& error) {
        // The first failure wins, and none is reported after cancel().
        if (cancelled_ || failed_) return;
        failed_ = true;
        advertiser_.reset();
        tls_.reset();
        report({LvListenerState::failed, error});
    }

    // States arrive later on the queue, as a system listener's would.
    void report(LvListenerEvent event) {
        // The event is dropped when the listener is destroyed before the task runs, so a cancel()
        // followed at once by destruction may report nothing.
        queue_.post([weak = weakFactory_.getWeakPtr(), event = std::move(event)] {
            auto* self = weak.get();
            if (self && self->handlers_.onState) self->handlers_.onState(event);
        });
    }

    const LvListenerSpec spec_;
    net::EventQueue& queue_;
    const Handlers handlers_;
    const LvTLSIdentity identity_;
    // Not owned, and null when there is no mDNS to advertise with.
    net::Mdns* const mdns_;
    const LvNetListenerSettings settings_;
    std::unique_ptr<net::TlsListener> tls_;
    std::unique_ptr<LvServiceAdvertiser> advertiser_;
    bool started_ = false;
    bool cancelled_ = false;
    bool failed_ = false;
    WeakPtrFactory<LvTcpListener> weakFactory_{this}; // last member: invalidated first
};

} // namespace

LvServiceAdvertiser::LvServiceAdvertiser(net::Mdns* mdns, const LvListenerSpec& spec, std::uint16_t port,
                                         TaskQueue& queue, FailFn onFailed) {
    const std::string transport(lvTransportText(spec.transport));
    // No mDNS is no failure: onFailed is not called, and the listener goes on serving clients that
    // know its address.
    if (!mdns) {
        listenerLog().notice("Live View: hub (", transport, ") se neohlašuje, mDNS tu není: nikdo ho nenajde");
        return;
    }
    // A state callback can still be due when the advertiser is destroyed; the expired token then
    // stops it before onFailed is reached.
    std::weak_ptr<bool> alive = alive_;
    auto onState = [alive, transport, onFailed = std::move(onFailed)](net::MdnsState state, const std::string& error) {
        if (alive.expired()) return;
        switch (state) {
        // Waiting for the daemon is only logged and the listener stays up; `failed` alone reaches
        // onFailed, which closes it.
        case net::MdnsState::waiting:
            listenerLog().notice("Live View: mDNS neběží, hub (", transport, ") ohlásím, až naběhne: ", error);
            break;
        case net::MdnsState::failed:
            listenerLog().error("Live View: hub (", transport, ") nejde ohlásit: ", error);
            if (onFailed) onFailed("mDNS: " + error);
            break;
        default: break;
        }
    };
    const bool quic = spec.transport == LvTransport::quic;
    // The transport this listener does not serve gets port 0: TCP on 5000 passes 0 for QUIC and
    // 5000 for TCP.
    handles_ = lvAdvertiseHub(*mdns, spec.serviceName, spec.txt, quic ? port : 0, quic ? 0 : port, queue, onState);
}

LvServiceAdvertiser::~LvServiceAdvertiser() {
    // The token goes first, so a state reported while the handles are being released is ignored.
    alive_.reset();
    handles_.clear();
}

LvNetListenerFactory::LvNetListenerFactory(LvTLSIdentity identity, net::Mdns* mdns, LvNetListenerSettings settings)
    : identity_(std::move(identity)), mdns_(mdns), settings_(std::move(settings)) {
    makers_[LvTransport::tcp] = lvMakeTcpListener;
    makers_[LvTransport::quic] = lvMakeQuicListener;
}

void LvNetListenerFactory::setMaker(LvTransport transport, Maker maker) { makers_[transport] = std::move(maker); }

Expected<std::unique_ptr<LvListener>, std::string>
LvNetListenerFactory::create(const LvListenerSpec& spec, TaskQueue& queue, LvListener::Handlers handlers) {
    auto* eventQueue = dynamic_cast<net::EventQueue*>(&queue);
    if (!eventQueue) return unexpected(std::string("fronta hubu není síťová"));
    auto maker = makers_.find(spec.transport);
    // An entry emptied by setMaker(transport, nullptr) counts as missing; calling it would throw.
    if (maker == makers_.end() || !maker->second)
        return unexpected("přenos " + std::string(lvTransportText(spec.transport)) + " tu není");
    // Lives only for this call, so a listener has to copy what it needs later, as LvTcpListener
    // does.
    const Context context{identity_, mdns_, settings_};
    return maker->second(spec, *eventQueue, std::move(handlers), context);
}

std::vector<LvIPv6> LvNetListenerFactory::localIPv6Addresses() { return lvLocalIPv6Addresses(); }

Expected<std::unique_ptr<LvListener>, std::string> lvMakeTcpListener(const LvListenerSpec& spec, net::EventQueue& queue,
                                                                     LvListener::Handlers handlers,
                                                                     const LvNetListenerFactory::Context& context) {
    return std::unique_ptr<LvListener>(std::make_unique<LvTcpListener>(spec, queue, std::move(handlers), context));
}

Expected<std::unique_ptr<LvListener>, std::string> lvMakeQuicListener(const LvListenerSpec& spec,
                                                                      net::EventQueue& queue,
                                                                      LvListener::Handlers handlers,
                                                                      const LvNetListenerFactory::Context& context) {
    auto bind = net::SocketAddress::parse(context.settings.bindHost, context.settings.quicPort);
    // A bad address is refused at creation here, while the TCP listener reports it as a failed
    // state after start().
    if (!bind) return unexpected("neplatná adresa " + context.settings.bindHost);
    // The QUIC listener reports a bare port; this adds the transport. The settings' callback is
    // captured by value because the context ends with create().
    auto onListening = [report = context.settings.onListening](std::uint16_t port) {
        if (report) report(LvTransport::quic, port);
    };
    return std::unique_ptr<LvListener>(std::make_unique<LvQuicListener>(spec, *bind, context.identity, context.mdns,
                                                                        queue, std::move(handlers), onListening));
}

} // namespace tarn::liveview
