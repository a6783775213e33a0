#pragma once
// The client's real links, TLS over TCP and QUIC (setMaker() replaces one);
// and the target a discovered hub is reached at.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "net/event_queue.h"
#include "net/socket_address.h"
#include "transport/lv_client.h"
#include "transport/lv_discovery.h"
#include "transport/lv_tls_identity.h"

namespace tarn::liveview {

class LvNetConnector final : public LvLinkConnector {
public:
    // Null when the link cannot be made (the client then tries its next transport).
    using Maker = std::function<std::shared_ptr<LvLink>(
        const net::SocketAddress& endpoint, const LvTLSIdentity& identity,
        const std::optional<std::string>& pinnedFingerprint, std::shared_ptr<LvByteBudget> budget,
        net::EventQueue& queue, LvLink::Handlers handlers)>;

    explicit LvNetConnector(LvTLSIdentity identity);
    void setMaker(LvTransport transport, Maker maker);

    // `queue` must be an EventQueue: the client's queue. Hosts are address literals.
    std::shared_ptr<LvLink> connect(const LvEndpoint& endpoint, LvTransport transport,
                                    const std::optional<std::string>& pinnedFingerprint,
                                    std::shared_ptr<LvByteBudget> budget, TaskQueue& queue,
                                    LvLink::Handlers handlers) override;

private:
    LvTLSIdentity identity_;
    std::map<LvTransport, Maker> makers_;
};

// The address as an endpoint, an IPv6 zone kept ("fe80::1%3").
LvEndpoint lvEndpointFromAddress(const net::SocketAddress& address);

// Where a discovered hub is reached: the first address of each service found.
LvHubTarget lvHubTarget(const LvDiscoveredHub& hub);

} // namespace tarn::liveview
