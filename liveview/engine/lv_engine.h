#pragma once
// The device's live-view role, one engine per process (shared()): the hub it
// runs, its connection to another device's hub (reconnecting every 2 s to at
// most 4 candidates, pinned to the hub's certificate), the camera it sends
// (capture → two-layer encoder → own hub or client), the monitor (250 ms
// ticks, a slow tick each second, an "LV-DIAG" line every 5 s), and the
// session snapshots it hands to the module through its event sink.
//
// Role operations run one at a time on the engine's queue and report
// through `done` there; a start that a later start or stop overtook undoes
// itself and fails with "Spuštění bylo zrušeno" (generation counters). The
// hub and the client run on queues of their own; the synchronous functions
// (configure, snapshot, setSubscription, emitSnapshot) touch only state
// behind its own lock, one lock at a time.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/expected.h"
#include "engine/lv_capture_source.h"
#include "engine/lv_encoder.h"
#include "engine/lv_engine_state.h"
#include "transport/lv_discovery.h"
#include "transport/lv_frame.h"
#include "transport/lv_json_bodies.h"
#include "transport/lv_locked.h"
#include "transport/lv_pass.h"
#include "transport/lv_tls_identity.h"

namespace tarn::net {
class Mdns;
} // namespace tarn::net

namespace tarn::liveview {

class LvListenerFactory;
class LvLinkConnector;

// The hub as a camera run outside the engine (a Sony camera) reaches it;
// the engine binds it to its hub's queue.
struct LvSonyHubPort {
    std::function<Expected<std::uint32_t, LvFailure>(const std::string& label, const std::string& sourceKey,
                                                     std::function<void(LvLayerSet)> onDemand,
                                                     std::function<void(LvLayer)> onKeyframe)>
        attach;
    std::function<void(std::uint32_t camera)> detach;
    // Size, rate and whether images flow; the hub marks its roster when they change.
    std::function<void(std::uint32_t camera, const LvSenderInfo& info)> update;
    std::function<void(const LvFrame& frame)> sendFrame; // any thread
};

// A camera the hub relays whose connection another library keeps.
class LvAttachedSource {
public:
    virtual ~LvAttachedSource() = default;
    virtual void start() = 0;
    // Returns once the source has let go of the hub and reports nothing more.
    virtual void stop() = 0;
};

// Makes a source on the hub's port; the state texts it reports go to the
// session's "sonyStates" under its camera key.
using LvSonySourceFactory = std::function<std::unique_ptr<LvAttachedSource>(
    LvSonyHubPort hub, std::function<void(const std::string& state)> onState)>;

// The one slot of the module's event handlers, with owner tokens.
class LvEventSink {
public:
    struct Handlers {
        std::function<void(const LvSessionSnapshot&)> onSession;
        std::function<void(const std::vector<LvDiscoveredHub>&)> onHubs;
        std::function<void(const LvFailure&)> onError;
    };
    // The new owner's token (1, 2, ...); the old handlers are released.
    std::uint64_t install(Handlers handlers);
    // Clears the slot only while `owner` still holds it.
    void clear(std::uint64_t owner);
    std::uint64_t owner();
    void session(const LvSessionSnapshot& snapshot);
    void hubs(const std::vector<LvDiscoveredHub>& hubs);
    void error(const LvFailure& failure);

private:
    std::shared_ptr<const Handlers> current();
    std::mutex mutex_;
    std::uint64_t owner_ = 0;
    std::shared_ptr<const Handlers> handlers_;
    std::atomic<std::uint64_t> nextOwner_{1};
};

struct LvEngineEnvironment {
    // Advertising and browsing; null: neither (hubs are then found by nobody).
    std::shared_ptr<net::Mdns> mdns;
    std::string bindHost = "::";
    // How the hub listens and the client connects; the network's by default.
    std::function<std::shared_ptr<LvListenerFactory>(const LvTLSIdentity&)> listeners;
    std::function<std::shared_ptr<LvLinkConnector>(const LvTLSIdentity&)> connector;
    std::function<Expected<LvTLSIdentity, LvFailure>(const std::string& account)> loadIdentity;
    std::function<void(const std::string& account)> forgetIdentity;
    std::function<std::vector<std::uint8_t>()> deviceSecret;
    LvCaptureRegistry* captures = nullptr; // the shared registry by default
    std::function<LvThermal()> thermal;
    std::function<std::optional<double>()> battery;
    std::function<std::uint64_t()> monotonicNanos;
    std::function<std::int64_t()> unixSeconds;
    double monitorInterval = 0.25;
    double reconnectInterval = 2.0;
    // Hears the diagnostics and thermal lines besides the log (tests).
    std::function<void(const std::string&)> logTap;
};

class LvEngine {
public:
    using Done = std::function<void(std::optional<LvFailure>)>;
    using Keys = std::vector<std::pair<std::string, LvPassKeyCoordinates>>;

    explicit LvEngine(LvEngineEnvironment environment = {});
    ~LvEngine();
    LvEngine(const LvEngine&) = delete;
    LvEngine& operator=(const LvEngine&) = delete;

    // The process's engine, made on first use, never destroyed.
    static LvEngine& shared();

    LvFrameBus& bus();
    LvEventSink& events();

    // Synchronous, any thread.
    Expected<void, LvFailure> configure(const Keys& keys, std::optional<LvTransport> forceTransport);
    void setConfiguration(LvPassVerifier verifier, std::optional<LvTransport> forceTransport);
    void setSubscription(const std::string& cameraId, const std::string& layer);
    LvSessionSnapshot snapshot();
    void emitSnapshot(bool force);
    void startDiscovery(const std::string& documentId);
    void stopDiscovery();
    bool hasHub();
    // The certificate fingerprint of the account's device identity (made on first use).
    Expected<std::string, LvFailure> deviceFingerprint(const std::string& account);

    // Asynchronous: `done` runs on the engine's queue.
    void startHub(std::string documentId, std::string projectId, std::string hubName, std::string hubPass,
                  std::string identityPass, Done done);
    void stopHub(Done done);
    void startSending(std::string hubId, std::string projectId, std::string pass, std::string sourceId,
                      std::string label, Done done);
    void stopSending(Done done);
    void switchSource(std::string sourceId, Done done);
    void connect(std::string hubId, std::string projectId, std::string pass, Done done);
    void kickPeer(std::string peerId, std::optional<std::string> code, Done done);
    // The module's sequences.
    void stopSendingAndLeave(Done done);
    void disconnect(Done done);
    void forgetAccount(std::string account, Done done);
    // Sony cameras of the hub, one source per camera key: a second start
    // replaces the first; a stop of an unknown key does nothing.
    void startSonySource(std::string cameraKey, LvSonySourceFactory make, Done done);
    void stopSonySource(std::string cameraKey, Done done);
    // Nothing when this device runs a hub whose own pass is an editor's;
    // E_LV_NOT_ALLOWED otherwise.
    void requireSendingHub(Done done);

    // The monitor's work and the diagnostics line, for tests.
    void monitorTickForTesting(bool slow, std::function<void()> done);
    std::string diagnosticsLine();
    // A hub id the device's discovery would not know: for the reconnect path in tests.
    std::optional<std::uint32_t> localCameraId();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

} // namespace tarn::liveview
