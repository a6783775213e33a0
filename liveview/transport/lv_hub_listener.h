#pragma once
// What the hub needs of the network to take connections: a listener per
// transport that advertises the hub's service and hands over incoming
// connections, and the incoming connection before it becomes a link. The
// real TCP and QUIC listeners implement these; tests use fakes.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/expected.h"
#include "core/task_queue.h"
#include "transport/lv_byte_budget.h"
#include "transport/lv_failure.h"
#include "transport/lv_link.h"
#include "transport/lv_local_network.h"

namespace tarn::liveview {

inline constexpr std::string_view kLvServiceTypeQuic = "_tarn-lv._udp";
inline constexpr std::string_view kLvServiceTypeTcp = "_tarn-lv._tcp";
inline constexpr std::string_view kLvServiceDomain = "local.";

// A connection the listener accepted; the hub either makes a link of it or cancels it.
class LvIncomingConnection {
public:
    virtual ~LvIncomingConnection() = default;
    // The remote host as text (a name or an address), when the remote is a host and port.
    virtual std::optional<std::string> remoteHost() const = 0;
    virtual void cancel() = 0;
    // The server side link over this connection, charging `budget` and running on `queue`.
    virtual std::shared_ptr<LvLink> makeLink(std::shared_ptr<LvByteBudget> budget, TaskQueue& queue) = 0;
};

enum class LvListenerState { setup, waiting, ready, failed, cancelled };

struct LvListenerEvent {
    LvListenerState state = LvListenerState::setup;
    std::string error; // waiting and failed: the system's description
};

struct LvListenerSpec {
    LvTransport transport = LvTransport::quic;
    std::string serviceName; // the hub id
    std::string serviceType; // kLvServiceTypeQuic or kLvServiceTypeTcp
    std::string domain;      // kLvServiceDomain
    std::map<std::string, std::string> txt;
};

// Listens, and advertises the service while it does. A missing mDNS daemon
// does not fail the listener: it is logged and the service appears once the
// daemon does.
class LvListener {
public:
    struct Handlers {
        std::function<void(const LvListenerEvent&)> onState;
        std::function<void(std::unique_ptr<LvIncomingConnection>)> onConnection;
    };
    virtual ~LvListener() = default;
    virtual void start() = 0;
    virtual void cancel() = 0;
};

class LvListenerFactory {
public:
    virtual ~LvListenerFactory() = default;
    // The listener runs its handlers on `queue`. Error: the system's description.
    virtual Expected<std::unique_ptr<LvListener>, std::string> create(const LvListenerSpec& spec, TaskQueue& queue,
                                                                      LvListener::Handlers handlers) = 0;
    // Addresses of the device's own interfaces, for the local-network test of TCP peers.
    virtual std::vector<LvIPv6> localIPv6Addresses() = 0;
};

// A bind or mDNS error of a listener. (No permission refusal exists here.)
inline LvFailure lvListenerFailure(const std::string& description) {
    return {"E_LV_NETWORK", "Hub nemůže přijímat spojení: " + description};
}

} // namespace tarn::liveview
