#pragma once
// One device's connection to a live-view hub, as a viewer or as the sender
// of one camera: QUIC first, TLS over TCP when QUIC fails on the network;
// checks the hub's pass against its certificate before showing its own
// pass, then keeps the session: subscriptions follow the frame bus,
// received frames go to the bus, the device's frames go to the hub.
//
// Everything runs on the client's queue; sendFrame may be called from any
// thread. The client must be destroyed on its queue. It never reconnects.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/task_handle.h"
#include "core/task_queue.h"
#include "core/weak_ptr.h"
#include "transport/lv_byte_budget.h"
#include "transport/lv_clock.h"
#include "transport/lv_frame_bus.h"
#include "transport/lv_json_bodies.h"
#include "transport/lv_link.h"
#include "transport/lv_pass.h"
#include "transport/lv_rate_meter.h"
#include "transport/lv_snapshot.h"

namespace tarn::liveview {

struct LvEndpoint {
    std::string host;
    std::uint16_t port = 0;
    bool operator==(const LvEndpoint&) const = default;
};

struct LvHubTarget {
    std::string hubId;
    std::optional<LvEndpoint> quic;
    std::optional<LvEndpoint> tcp;
};

// Opens the connecting side of a link, presenting the device's identity and
// accepting only the pinned certificate when one is given.
class LvLinkConnector {
public:
    virtual ~LvLinkConnector() = default;
    virtual std::shared_ptr<LvLink> connect(const LvEndpoint& endpoint, LvTransport transport,
                                            const std::optional<std::string>& pinnedFingerprint,
                                            std::shared_ptr<LvByteBudget> budget, TaskQueue& queue,
                                            LvLink::Handlers handlers) = 0;
};

struct LvClientState {
    std::string hubId;
    std::string hubName;
    std::string fingerprint;
    std::string peerId;
    std::optional<std::uint32_t> cameraId;
    LvTransport transport = LvTransport::quic;
    LvRoster roster;
    LvStatsSnapshot stats;
    bool operator==(const LvClientState&) const = default;
};

// Called on the client's queue.
struct LvClientOutputs {
    std::function<void(const LvClientState&)> onState = [](const LvClientState&) {};
    // Once, when an active session ends: none when the user closed it.
    std::function<void(const std::optional<LvFailure>&)> onClosed = [](const std::optional<LvFailure>&) {};
    std::function<void(LvLayerSet)> onDemand = [](LvLayerSet) {};
    std::function<void(LvLayer)> onKeyframe = [](LvLayer) {};
};

inline constexpr std::int64_t kLvClientBudgetBytes = 50'331'648; // 48 MiB

class LvClient {
public:
    enum class Phase : std::uint8_t { idle, awaitingHubHello, awaitingWelcome, active, closed };

    struct Config {
        std::string projectId;
        std::string pass; // the user's pass: never logged, sent only to a hub that proved itself
        LvPassVerifier verifier = *LvPassVerifier::create({});
        std::optional<LvSenderOffer> offer;
        std::optional<std::string> pinnedFingerprint;
        std::string deviceId;
    };

    LvClient(Config config, LvFrameBus& bus, LvClientOutputs outputs, TaskQueue& queue,
             std::shared_ptr<LvLinkConnector> connector, LvClock clock = LvClock::system());
    ~LvClient();
    LvClient(const LvClient&) = delete;
    LvClient& operator=(const LvClient&) = delete;

    // Once per client; `done` gets nothing when the hub welcomed the client, else the failure.
    void connect(LvHubTarget target, std::function<void(std::optional<LvFailure>)> done);
    void close();
    // Any thread.
    void sendFrame(const LvFrame& frame);
    void sendSenderInfo(const LvSenderInfo& info);

    Phase phase() const { return phase_; }
    LvTransport transport() const { return transport_; }
    const LvRoster& roster() const { return roster_; }
    std::optional<double> rttMs() const { return rttMs_; }
    const std::shared_ptr<LvByteBudget>& budget() const { return budget_; }

private:
    void tryCandidate();
    void attemptFinished(std::optional<LvFailure> failure);
    void handle(const LvEnvelope& envelope);
    void handleHubHello(const LvEnvelope& envelope);
    void handleWelcome(const LvEnvelope& envelope);
    void handleActive(const LvEnvelope& envelope);
    void handleByeOrKick(const LvEnvelope& envelope);
    void linkClosed(const std::optional<LvFailure>& failure);
    void closeLink(const LvFailure& failure);
    void transmitFrame(LvFrame frame);
    void startTimer();
    void tick();
    void publishState();
    void sendControl(std::span<const std::uint8_t> message);

    const Config config_;
    LvFrameBus& bus_;
    const LvClientOutputs outputs_;
    TaskQueue& queue_;
    const std::shared_ptr<LvLinkConnector> connector_;
    const LvClock clock_;
    const std::shared_ptr<LvByteBudget> budget_ = std::make_shared<LvByteBudget>(kLvClientBudgetBytes);
    std::shared_ptr<LvLink> link_;
    Phase phase_ = Phase::idle;
    std::optional<LvHubTarget> target_;
    std::vector<std::pair<LvTransport, LvEndpoint>> candidates_;
    std::size_t nextCandidate_ = 0;
    std::function<void(std::optional<LvFailure>)> done_;
    bool attemptWaiting_ = false;
    TaskHandle attemptTimeout_;
    LvTransport transport_ = LvTransport::quic;
    std::set<LvLayer> droppingLayers_; // layers whose frames the link drops: one keyframe asked each
    std::string hubName_;
    std::string hubFingerprint_;
    std::optional<LvPassClaims> hubOperator_;
    std::string peerId_;
    std::optional<std::uint32_t> cameraId_;
    LvRoster roster_;
    TaskHandle timer_;
    std::uint64_t tick_ = 0;
    std::optional<std::uint64_t> pingSentAt_;
    std::optional<double> rttMs_;
    std::uint64_t lastInbound_ = 0;
    LvRateMeter upMeter_{2'000'000'000ULL};
    LvRateMeter downMeter_{2'000'000'000ULL};
    std::pair<std::int64_t, std::int64_t> lastBytes_{0, 0}; // (in, out)
    std::int64_t droppedBase_ = 0;
    bool userClosed_ = false;
    WeakPtrFactory<LvClient> weakFactory_{this}; // last member: invalidated first
};

// The roster as a hub sent it, with every shown text cleaned and only https avatars kept.
LvRoster lvCleanRoster(LvRoster roster);

} // namespace tarn::liveview
