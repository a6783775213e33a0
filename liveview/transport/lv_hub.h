#pragma once
// The server side of live view: advertises and listens, greets and
// authenticates peers with passes, keeps peers and cameras, relays every
// camera's frames to its subscribers and reports its state.
//
// Everything of the hub runs on its queue: the owner creates it there and
// calls its operations there, listeners, links and timers deliver there.
// Only sendLocalFrame and sendAttachedFrame may be called from any thread,
// and the frame bus's callables, which post to the queue. The hub must be
// destroyed on its queue.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/expected.h"
#include "core/task_handle.h"
#include "core/task_queue.h"
#include "core/weak_ptr.h"
#include "transport/lv_byte_budget.h"
#include "transport/lv_clock.h"
#include "transport/lv_fan_out.h"
#include "transport/lv_frame_bus.h"
#include "transport/lv_hub_listener.h"
#include "transport/lv_json_bodies.h"
#include "transport/lv_link.h"
#include "transport/lv_pass.h"
#include "transport/lv_rate_meter.h"
#include "transport/lv_snapshot.h"
#include "transport/lv_values.h"

namespace tarn::liveview {

struct LvHubLimits {
    std::int64_t maxPeers = 64;
    std::int64_t maxViewers = 12;
    std::int64_t maxCameras = 8;
    std::int64_t maxUnauthenticated = 32;
    std::int64_t maxUnauthenticatedPerHost = 3;
    std::int64_t maxPerIdentity = 2;
    std::uint64_t openTimeoutNanos = 2'000'000'000ULL;
    std::uint64_t helloTimeoutNanos = 2'000'000'000ULL;
    std::int64_t budgetBytes = 100'663'296;
    std::uint64_t stalledInputNanos = 2'000'000'000ULL;
    std::uint64_t partialMaxAgeNanos = 6'000'000'000ULL;
    // An active peer that answers no ping for this long is gone, as a silent hub is to a client.
    std::uint64_t pongTimeoutNanos = 6'000'000'000ULL;
    int senderInboundStreams = 32;
    int viewerInboundStreams = 2;
};

// Holds passes: never logged.
struct LvHubConfig {
    std::string hubId;
    std::string projectId;
    std::string documentId;
    std::vector<std::uint8_t> salt;
    std::string hubName;
    std::string hubPass;
    LvHubPassClaims hubPassClaims;
    std::string identityPass;
    LvPassClaims hubClaims;
    std::string deviceId;
    std::string fingerprint;                               // of the device's TLS identity, which the listeners present
    LvPassVerifier verifier = *LvPassVerifier::create({}); // no keys: refuses every pass
    LvHubLimits limits;
    // ICU locale of the roster's name order; empty: the current locale.
    std::string collationLocale;
};

struct LvHubState {
    std::string hubId;
    std::string hubName;
    std::string fingerprint;
    std::vector<LvRosterCamera> cameras;
    std::vector<LvRosterPeer> peers;
    LvStatsSnapshot stats;
    bool operator==(const LvHubState&) const = default;
};

// Called on the hub's queue.
struct LvHubOutputs {
    std::function<void(const LvHubState&)> onState = [](const LvHubState&) {};
    std::function<void(LvLayerSet)> onLocalDemand = [](LvLayerSet) {};
    std::function<void(LvLayer)> onLocalKeyframe = [](LvLayer) {};
    std::function<void(const LvFailure&)> onError = [](const LvFailure&) {};
};

// What an attached source is told; called on the hub's queue.
struct LvAttachedSink {
    std::function<void(LvLayerSet)> onDemand = [](LvLayerSet) {};
    std::function<void(LvLayer)> onKeyframe = [](LvLayer) {};
};

enum class LvKickMode { kick, revoke, blockSending };
// "E_LV_PASS_REVOKED": revoke; "E_LV_NOT_ALLOWED": blockSending; anything else or none: kick.
LvKickMode lvKickModeFromText(const std::optional<std::string>& text);

// The whole layout of a frame body, checked without copying it.
LvWireResult<LvFrameHeader> lvCheckFrameBody(std::span<const std::uint8_t> body);

class LvHub {
public:
    enum class PeerPhase : std::uint8_t { awaitingOpen, awaitingHello, active };

    struct Peer {
        std::string peerId;
        std::shared_ptr<LvLink> link;
        std::uint64_t connectedAt = 0;
        std::uint64_t phaseSince = 0;
        PeerPhase phase = PeerPhase::awaitingOpen;
        bool leaving = false;
        std::optional<LvPassClaims> claims;
        std::string deviceId;
        std::optional<std::uint32_t> cameraId;
        std::optional<double> rttMs;
        std::optional<std::uint64_t> pingSentAt;
        std::optional<std::uint64_t> unansweredSince; // the first ping not answered yet
        std::set<LvMediaKey> dropping; // flows whose frames this peer's link drops: one keyframe asked each
        std::uint64_t admission = 0;   // order of admission: ties of the roster's name order keep it
    };

    struct Camera {
        std::uint32_t cameraId = 0;
        std::string peerId; // a peer, "self" or "attached"
        LvPassClaims claims;
        std::string deviceId;
        std::string sourceKind;
        std::string label;
        std::optional<std::string> sourceKey;
        std::int64_t width = 0;
        std::int64_t height = 0;
        double fps = 0;
        bool sourceOk = true;
        LvLayerSet demand;
        std::uint64_t demandSince = 0;
        std::optional<std::uint64_t> lastFrame;
    };

    LvHub(LvHubConfig config, LvFrameBus& bus, LvHubOutputs outputs, TaskQueue& queue,
          std::shared_ptr<LvListenerFactory> listeners, LvClock clock = LvClock::system());
    ~LvHub();
    LvHub(const LvHub&) = delete;
    LvHub& operator=(const LvHub&) = delete;

    // Listens and advertises; `done` gets nothing once a listener is ready, or the failure.
    void start(std::function<void(std::optional<LvFailure>)> done);
    // Only the first call acts.
    void stop();

    void handleListenerState(const LvListenerEvent& event, LvTransport transport);
    bool admitConnection();
    void evictForBudget(const std::string& linkId);
    void acceptConnection(std::unique_ptr<LvIncomingConnection> connection, LvTransport transport);
    // The new peer's id.
    std::string adopt(std::shared_ptr<LvLink> link);
    void sendHubHello(const std::string& peerId);
    void handleMessage(const LvEnvelope& envelope, const std::string& peerId);

    Expected<void, LvFailure> kickPeer(const std::string& peerId, LvKickMode mode);

    Expected<std::uint32_t, LvFailure> registerLocalCamera(LvSourceKind kind, const std::string& label);
    void unregisterLocalCamera();
    Expected<std::uint32_t, LvFailure> attachCamera(LvSourceKind kind, const std::string& label,
                                                    const std::string& sourceKey, LvAttachedSink sink);
    void detachCamera(std::uint32_t camera);
    // Size, rate and source state of the hub's own or an attached camera, with a sender's clamps.
    void updateCameraInfo(std::uint32_t camera, const LvSenderInfo& info);
    // Any thread: post a copy to the hub's queue.
    void sendLocalFrame(const LvFrame& frame);
    void sendAttachedFrame(const LvFrame& frame);

    void onTick();
    std::size_t countedCameras() const;

    // Inspection.
    const std::map<std::string, Peer>& peers() const { return peers_; }
    const std::map<std::uint32_t, Camera>& cameras() const { return cameras_; }
    const LvFanOut& fanOut() const { return fanOut_; }
    const std::shared_ptr<LvByteBudget>& budget() const { return budget_; }
    std::optional<std::uint32_t> localCameraId() const { return localCameraId_; }
    bool stopped() const { return stopped_; }
    bool timerRunning() const { return timer_.pending(); }
    std::uint64_t ticks() const { return tick_; }

private:
    void finishStart(std::optional<LvFailure> result);
    void startTimer();
    void peerClosed(const std::string& peerId, const std::string& linkId, const std::optional<LvFailure>& failure);
    void handleClientHello(const LvEnvelope& envelope, const std::string& peerId);
    void handleActiveMessage(const LvEnvelope& envelope, const std::string& peerId);
    void handleSenderFrame(const LvEnvelope& envelope, const std::string& peerId);
    void routeFrame(std::uint32_t camera, LvLayer layer, bool isKeyframe, const LvSharedBytes& message,
                    const LvFrame* frame);
    void routeOwnFrame(const LvFrame& frame, bool attached);
    void applyEffects(const LvFanOutEffects& effects);
    void requestSourceKeyframe(std::uint32_t camera, LvLayer layer);
    void subscribeLocal(std::uint32_t camera);
    std::uint32_t addCamera(Camera camera);
    void removeCamera(std::uint32_t camera);
    void localSubscriptionChanged(std::uint32_t camera, std::optional<LvLayer> layer);
    void localKeyframeNeeded(std::uint32_t camera, LvLayer layer);
    void checkPassExpiry();
    LvRoster buildRoster();
    void broadcastRoster(bool force);
    void publishState();

    // Ways of ending a peer; the peer may be gone when they return.
    void refuse(const std::string& peerId, const LvFailure& failure);
    void closeQuietly(const std::string& peerId);
    void closeWith(const std::string& peerId, const LvFailure& failure);
    void protocolViolation(const std::string& peerId);
    void badMessage(const std::string& peerId);
    void sendControl(const std::string& peerId, std::span<const std::uint8_t> message);
    Peer* findPeer(const std::string& peerId);

    const LvHubConfig config_;
    LvFrameBus& bus_;
    const LvHubOutputs outputs_;
    TaskQueue& queue_;
    const std::shared_ptr<LvListenerFactory> listenerFactory_;
    const LvClock clock_;
    std::shared_ptr<LvByteBudget> budget_;
    std::map<std::string, std::string> linkToPeer_;
    std::vector<std::unique_ptr<LvListener>> listeners_;
    bool listenerReady_ = false;
    std::function<void(std::optional<LvFailure>)> startDone_;
    TaskHandle startTimeout_;
    std::size_t startFailures_ = 0;
    std::map<std::string, Peer> peers_;
    // Links of removed peers still sending their last message, until they report closing.
    std::map<std::string, std::shared_ptr<LvLink>> draining_;
    std::map<std::uint32_t, Camera> cameras_;
    std::uint32_t nextCameraId_ = 1;
    LvFanOut fanOut_;
    LvKeyframeThrottle throttle_{400'000'000ULL};
    // Requests the throttle held back, sent when its interval ends unless a keyframe came first.
    std::map<LvMediaKey, TaskHandle> deferredKeyframes_;
    std::set<std::string> kickedUsers_;
    std::set<std::string> revokedUsers_;
    std::set<std::string> sendBlockedUsers_;
    TaskHandle timer_;
    std::uint64_t tick_ = 0;
    bool stopped_ = false;
    bool rosterDirty_ = true;
    std::optional<LvRoster> lastRoster_;
    std::optional<std::uint32_t> localCameraId_;
    std::map<std::uint32_t, LvAttachedSink> attached_;
    LvRateMeter localUp_{2'000'000'000ULL};
    LvRateMeter localDown_{2'000'000'000ULL};
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> lastBytes_; // peer: (in, out)
    std::int64_t droppedBase_ = 0;
    bool ownPassExpiredReported_ = false;
    std::uint64_t nextAdmission_ = 0;
    class NameOrder;
    std::unique_ptr<NameOrder> nameOrder_;
    WeakPtrFactory<LvHub> weakFactory_{this}; // last member: invalidated first
};

} // namespace tarn::liveview
