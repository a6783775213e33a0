#pragma once
// Finds the hubs of one document on the local network: browses both
// service types, keeps the services whose TXT record matches the document
// and whose addresses are local, merges the two transports of a hub and
// reports the sorted list whenever it changes.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/task_queue.h"
#include "net/mdns.h"
#include "transport/lv_failure.h"
#include "transport/lv_local_network.h"

namespace tarn::liveview {

inline constexpr std::string_view kLvServiceTypeQuicName = "_tarn-lv._udp";
inline constexpr std::string_view kLvServiceTypeTcpName = "_tarn-lv._tcp";
inline constexpr std::string_view kLvServiceDomainName = "local.";

struct LvServiceEndpoint {
    std::string serviceName;
    std::vector<net::SocketAddress> addresses; // local ones only, with the port

    bool operator==(const LvServiceEndpoint& o) const;
};

struct LvDiscoveredHub {
    std::string hubId;
    std::string documentKey;
    std::optional<LvServiceEndpoint> quic;
    std::optional<LvServiceEndpoint> tcp;

    bool operator==(const LvDiscoveredHub&) const = default;
};

// The service-name rule: 16 lowercase hexadecimal digits.
bool lvIsHubServiceName(std::string_view name);

class LvDiscovery {
public:
    using ChangeFn = std::function<void(const std::vector<LvDiscoveredHub>&)>;
    using ErrorFn = std::function<void(const LvFailure&)>;
    using LocalAddressesFn = std::function<std::vector<LvIPv6>()>;

    // Browsers deliver on `queue`; the callables run there (or on the caller's
    // thread for the empty lists of start and stop), never under the lock.
    LvDiscovery(net::Mdns& mdns, TaskQueue& queue, ChangeFn onChange, ErrorFn onError,
                LocalAddressesFn localIPv6 = lvLocalIPv6Addresses);
    ~LvDiscovery();
    LvDiscovery(const LvDiscovery&) = delete;
    LvDiscovery& operator=(const LvDiscovery&) = delete;

    void start(std::string_view documentId);
    void stop();
    // A hub of the list last reported.
    std::optional<LvDiscoveredHub> hub(std::string_view hubId) const;

    struct Shared;

private:
    net::Mdns& mdns_;
    TaskQueue& queue_;
    std::shared_ptr<Shared> shared_;
};

// The hub's two advertisements (a port of 0 is left out); withdrawn when
// the handles go. `onState` hears each one's state; none: failures are logged.
std::vector<std::unique_ptr<net::MdnsHandle>> lvAdvertiseHub(net::Mdns& mdns, const std::string& hubId,
                                                             const net::TxtRecord& txt, std::uint16_t quicPort,
                                                             std::uint16_t tcpPort, TaskQueue& queue,
                                                             net::Mdns::StateFn onState = nullptr);

} // namespace tarn::liveview
