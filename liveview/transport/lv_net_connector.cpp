/*
 * Makes a link by looking the transport up in a map of makers, which the constructor fills with
 * the TCP and QUIC connectors. connect() checks its inputs first and answers null when one cannot
 * work, so a maker gets a parsed address, a nonzero port and a real EventQueue. The free functions
 * go the other way, from discovered socket addresses to the text endpoints that connect() parses
 * again.
 */
#include "transport/lv_net_connector.h"

#include <netinet/in.h>

#include "transport/lv_quic_link.h"
#include "transport/lv_tcp_link.h"

namespace tarn::liveview {

LvNetConnector::LvNetConnector(LvTLSIdentity identity) : identity_(std::move(identity)) {
    makers_[LvTransport::tcp] = [](const net::SocketAddress& endpoint, const LvTLSIdentity& identity,
                                   const std::optional<std::string>& pin, std::shared_ptr<LvByteBudget> budget,
                                   net::EventQueue& queue, LvLink::Handlers handlers) -> std::shared_ptr<LvLink> {
        return LvTcpLink::connect(endpoint, identity, pin, std::move(budget), queue, std::move(handlers));
    };
    makers_[LvTransport::quic] = [](const net::SocketAddress& endpoint, const LvTLSIdentity& identity,
                                    const std::optional<std::string>& pin, std::shared_ptr<LvByteBudget> budget,
                                    net::EventQueue& queue, LvLink::Handlers handlers) -> std::shared_ptr<LvLink> {
        return LvQuicLink::connect(endpoint, identity, pin, std::move(budget), queue, std::move(handlers));
    };
}

void LvNetConnector::setMaker(LvTransport transport, Maker maker) { makers_[transport] = std::move(maker); }

std::shared_ptr<LvLink> LvNetConnector::connect(const LvEndpoint& endpoint, LvTransport transport,
                                                const std::optional<std::string>& pinnedFingerprint,
                                                std::shared_ptr<LvByteBudget> budget, TaskQueue& queue,
                                                LvLink::Handlers handlers) {
    // The makers need an EventQueue; casting the pointer gives null for another kind of TaskQueue,
    // where a reference cast would throw.
    auto* eventQueue = dynamic_cast<net::EventQueue*>(&queue);
    auto maker = makers_.find(transport);
    auto address = net::SocketAddress::parse(endpoint.host, endpoint.port);
    // setMaker(transport, nullptr) leaves an entry with an empty function, and calling that would
    // throw, so it is refused like a missing entry.
    if (!eventQueue || maker == makers_.end() || !maker->second || !address || endpoint.port == 0) return nullptr;
    return maker->second(*address, identity_, pinnedFingerprint, std::move(budget), *eventQueue, std::move(handlers));
}

LvEndpoint lvEndpointFromAddress(const net::SocketAddress& address) {
    std::string host = address.host();
    if (address.family() == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address.storage);
        // Scope id 3 turns "fe80::1" into "fe80::1%3"; id 0 means no zone and adds nothing.
        if (v6->sin6_scope_id != 0) host += "%" + std::to_string(v6->sin6_scope_id);
    }
    return LvEndpoint{std::move(host), address.port()};
}

LvHubTarget lvHubTarget(const LvDiscoveredHub& hub) {
    LvHubTarget target;
    target.hubId = hub.hubId;
    // front() on an empty list is undefined, so a service found without addresses leaves its
    // transport unset.
    if (hub.quic && !hub.quic->addresses.empty()) target.quic = lvEndpointFromAddress(hub.quic->addresses.front());
    if (hub.tcp && !hub.tcp->addresses.empty()) target.tcp = lvEndpointFromAddress(hub.tcp->addresses.front());
    return target;
}

} // namespace tarn::liveview
