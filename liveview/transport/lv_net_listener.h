#pragma once
// The hub's real listeners: one per transport on a bind address, each
// advertising the hub's service over mDNS once it listens. TLS over TCP and
// QUIC are built in; setMaker() replaces one (tests).
//
// A bind error fails the listener with the system's text; an mDNS error
// (a name collision, a refused registration) fails it the same way; an mDNS
// daemon that is not running fails nothing: the listener listens, logs and
// the service appears when the daemon does.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/event_queue.h"
#include "net/mdns.h"
#include "net/tls.h"
#include "transport/lv_hub_listener.h"
#include "transport/lv_tls_identity.h"

namespace tarn::liveview {

struct LvNetListenerSettings {
    // An address literal; "::" takes IPv4 and IPv6.
    std::string bindHost = "::";
    std::uint16_t tcpPort = 0; // 0: any free port
    std::uint16_t quicPort = 0;
    // Each listener's port once it listens, on the hub's queue.
    std::function<void(LvTransport, std::uint16_t port)> onListening;
};

// Publishes one listener's service and turns an mDNS failure into the
// listener's failure; withdraws the service when destroyed.
class LvServiceAdvertiser {
public:
    using FailFn = std::function<void(const std::string& error)>;
    // No mdns: nothing is advertised (the hub is reached by its address).
    LvServiceAdvertiser(net::Mdns* mdns, const LvListenerSpec& spec, std::uint16_t port, TaskQueue& queue,
                        FailFn onFailed);
    ~LvServiceAdvertiser();
    LvServiceAdvertiser(const LvServiceAdvertiser&) = delete;
    LvServiceAdvertiser& operator=(const LvServiceAdvertiser&) = delete;

private:
    std::vector<std::unique_ptr<net::MdnsHandle>> handles_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class LvNetListenerFactory final : public LvListenerFactory {
public:
    struct Context {
        const LvTLSIdentity& identity;
        net::Mdns* mdns;
        const LvNetListenerSettings& settings;
    };
    using Maker = std::function<Expected<std::unique_ptr<LvListener>, std::string>(
        const LvListenerSpec& spec, net::EventQueue& queue, LvListener::Handlers handlers, const Context& context)>;

    // `mdns` may be null; it must outlive the listeners.
    LvNetListenerFactory(LvTLSIdentity identity, net::Mdns* mdns, LvNetListenerSettings settings = {});

    // The listener of one transport; TCP and QUIC have one from the start.
    void setMaker(LvTransport transport, Maker maker);

    // `queue` must be an EventQueue: the hub's queue.
    Expected<std::unique_ptr<LvListener>, std::string> create(const LvListenerSpec& spec, TaskQueue& queue,
                                                              LvListener::Handlers handlers) override;
    std::vector<LvIPv6> localIPv6Addresses() override;

private:
    LvTLSIdentity identity_;
    net::Mdns* mdns_;
    LvNetListenerSettings settings_;
    std::map<LvTransport, Maker> makers_;
};

// TLS over TCP: links come from LvTcpLink::accept.
Expected<std::unique_ptr<LvListener>, std::string> lvMakeTcpListener(const LvListenerSpec& spec, net::EventQueue& queue,
                                                                     LvListener::Handlers handlers,
                                                                     const LvNetListenerFactory::Context& context);
// QUIC on the settings' QUIC port: links come from LvQuicLink::accept.
Expected<std::unique_ptr<LvListener>, std::string> lvMakeQuicListener(const LvListenerSpec& spec,
                                                                      net::EventQueue& queue,
                                                                      LvListener::Handlers handlers,
                                                                      const LvNetListenerFactory::Context& context);

} // namespace tarn::liveview
