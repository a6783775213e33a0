/*
 * Runs a live camera session on one device, which acts as a hub that others join or as a client of
 * a hub elsewhere, and may also send its own picture. The start, stop and connect calls are posted
 * to one engine queue, which owns the hub, client and sending fields; hub and client work goes to
 * two further queues, and its results are posted back. State that other threads read sits in
 * locked boxes, from which snapshots are built and handed to the event sink. Encoded frames bypass
 * the engine queue: they go through a shared target that names the local hub or the client.
 * Generation counters tell a late answer that a newer start or stop has replaced it. A
 * configuration with pass keys must be set before a hub, client or sending can start.
 */
#include "engine/lv_engine.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <set>

#include "core/logger.h"
#include "core/task_handle.h"
#include "engine/lv_tile_render_view.h"
#include "net/event_queue.h"
#include "net/mdns.h"
#include "net/mdns_machine.h"
#include "transport/lv_identifiers.h"
#include "transport/lv_net_connector.h"
#include "transport/lv_net_listener.h"
#include "transport/lv_rate_meter.h"
#include "transport/lv_sanitize_text.h"

namespace tarn::liveview {

namespace {

const Logger& engineLog() {
    static const Logger log("cz.tarn.app", "liveview");
    return log;
}

LvFailure engineFailure(const char* code, const char* message) { return LvFailure{code, message}; }
// Shares its code with a rejected pass, so callers that look only at the code treat both alike;
// just the message differs.
LvFailure engineNotConfigured() {
    return engineFailure("E_LV_PASS_INVALID", "Live View není nastavené (chybí klíče průkazů)");
}
// Uses the network code, which tryCandidate does not count as final, so an overtaken attempt does
// not by itself end a reconnect.
LvFailure engineOvertaken() { return engineFailure("E_LV_NETWORK", "Spuštění bylo zrušeno"); }
// Expiry is the one verifier error with its own code, since the user can cure it by renewing the
// pass. The rest collapse into E_LV_PASS_INVALID.
LvFailure enginePassFailure(LvPassError error) {
    if (error == LvPassError::expired)
        return engineFailure("E_LV_PASS_EXPIRED", "Průkaz Live View vypršel, připoj se k internetu a obnov ho");
    return engineFailure("E_LV_PASS_INVALID", "Průkaz Live View neplatí");
}

std::string engineLower(std::string s) {
    // The parameter is unsigned char because tolower is undefined for negative values, which a
    // plain char may hold for bytes above 127.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Counts from an arbitrary starting point and never steps back, so it suits intervals. Pass expiry
// is checked against env.unixSeconds instead.
std::uint64_t engineSteadyNanos() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Runs fn on another queue and waits for it. The hub's and the client's
// queues never wait for the engine's, so this cannot deadlock.
template <class F>
auto engineRunOn(TaskQueue& queue, F&& fn) -> decltype(fn()) {
    // The packaged task carries the return value, or an exception thrown by fn, back to the
    // waiting caller. The caller must not already be on that queue, or it would wait for a task
    // queued behind itself.
    std::packaged_task<decltype(fn())()> task(std::forward<F>(fn));
    auto result = task.get_future();
    queue.post([&task] { task(); });
    return result.get();
}

} // namespace

// ---- Event sink ----

std::uint64_t LvEventSink::install(Handlers handlers) {
    // The token names this installation. If A gets 5 and B then installs and gets 6, a late
    // clear(5) from A leaves B's handlers in place.
    const std::uint64_t token = nextOwner_.fetch_add(1);
    // Declared outside the locked block so that the replaced handlers, and whatever their captures
    // own, are destroyed after the mutex is released.
    std::shared_ptr<const Handlers> old;
    {
        std::lock_guard lock(mutex_);
        old = std::move(handlers_);
        handlers_ = std::make_shared<const Handlers>(std::move(handlers));
        owner_ = token;
    }
    return token;
}

// Removes the handlers only for the token that installed them; an outdated token changes nothing.
// An owner_ of 0 marks the sink as empty.
void LvEventSink::clear(std::uint64_t owner) {
    // Declared before the lock, so it is destroyed after it and the handlers' destructors run
    // without the mutex.
    std::shared_ptr<const Handlers> old;
    std::lock_guard lock(mutex_);
    if (owner_ != owner) return;
    owner_ = 0;
    old = std::move(handlers_);
}

std::uint64_t LvEventSink::owner() {
    std::lock_guard lock(mutex_);
    return owner_;
}

// Hands out a shared reference, so a callback runs without the mutex and may itself call install
// or clear. It also means that a callback already under way can still be running when clear
// returns.
std::shared_ptr<const LvEventSink::Handlers> LvEventSink::current() {
    std::lock_guard lock(mutex_);
    return handlers_;
}

// Delivers on the calling thread. Both the handler set and each callback in it are optional, hence
// the two checks.
void LvEventSink::session(const LvSessionSnapshot& snapshot) {
    if (auto h = current(); h && h->onSession) h->onSession(snapshot);
}
void LvEventSink::hubs(const std::vector<LvDiscoveredHub>& hubs) {
    if (auto h = current(); h && h->onHubs) h->onHubs(hubs);
}
void LvEventSink::error(const LvFailure& failure) {
    if (auto h = current(); h && h->onError) h->onError(failure);
}

// ---- Engine ----

struct LvEngine::Impl {
    struct Config {
        // Empty until a configuration is set; the pass check then refuses with the not-configured
        // failure.
        std::optional<LvPassVerifier> verifier;
        // Unset leaves both transports of a found hub open; a value makes startClient drop the
        // other one.
        std::optional<LvTransport> forceTransport;
    };
    // Where encoded frames go: to the local hub under a camera number, to the client, or nowhere
    // when both pointers are null. routeFrame looks at the hub first, so the two are not meant to
    // be set together.
    struct Target {
        std::shared_ptr<LvHub> hub;
        std::uint32_t camera = 0;
        std::shared_ptr<LvClient> client;
    };
    // What is needed to connect again without asking the caller. It is kept after a successful
    // connection and drives the reconnect.
    struct ClientIntent {
        std::string hubId;
        std::string projectId;
        std::string pass;
        std::string userId;
        std::string deviceId;
        // Present when this device sends over the connection; finishClientStart then points the
        // frame target at the client.
        std::optional<LvSenderOffer> offer;
        // Known only after a connection has succeeded. Once set, a reconnect may also try hubs
        // that advertise a different id.
        std::optional<std::string> hubFingerprint;
    };
    // One running capture with its encoder. The source was acquired from env.captures and must be
    // given back under sourceId exactly once.
    struct Sending {
        std::string sourceId;
        std::shared_ptr<LvCaptureSource> source;
        std::shared_ptr<LvEncoder> encoder;
        std::string label;
        LvSourceKind kind = LvSourceKind::builtin;
        // True when frames go through the client to another device's hub. It decides whether
        // stopping the local hub or closing the client ends the sending.
        bool remote = false;
    };
    // The result of a passed check: claims, the device identity they are bound to, and the device
    // id derived from both the user and the device secret.
    struct PassCheck {
        LvPassClaims claims;
        LvTLSIdentity identity;
        std::string deviceId;
    };

    LvEngineEnvironment env;
    // Queues: the hub's and the client's first, so they go first.
    std::unique_ptr<net::EventQueue> hubQueue = std::make_unique<net::EventQueue>("cz.tarn.app.liveview.hub");
    std::unique_ptr<net::EventQueue> clientQueue = std::make_unique<net::EventQueue>("cz.tarn.app.liveview.client");
    std::unique_ptr<net::EventQueue> discoveryQueue =
        std::make_unique<net::EventQueue>("cz.tarn.app.liveview.discovery");
    // The plain fields below belong to this queue and carry no lock, so code on another thread
    // must post here before it touches them.
    std::unique_ptr<net::EventQueue> queue = std::make_unique<net::EventQueue>("cz.tarn.app.liveview.engine");

    LvFrameBus bus;
    LvEventSink events;
    std::unique_ptr<LvDiscovery> discovery;
    // Written by the discovery callback and read by reconnectAttempt on the engine queue, hence
    // the lock.
    LvLocked<std::vector<LvDiscoveredHub>> lastHubs{{}};
    LvLocked<Config> config{{}};
    // The state behind each snapshot. Hub, client and source callbacks write it as well as the
    // engine queue, so access goes through withLock.
    LvLocked<LvLive> live{{}};
    // Held by shared_ptr so that the encoder's frame callback can own the box itself rather than
    // point back at the engine. Replacing the contents redirects frames without touching the
    // encoder.
    std::shared_ptr<LvLocked<Target>> frameTarget = std::make_shared<LvLocked<Target>>(Target{});
    // Lets hub and client callbacks reach whichever encoder is current. It is empty while nothing
    // is sent, and demand or keyframe requests are then ignored.
    std::shared_ptr<LvLocked<std::shared_ptr<LvEncoder>>> encoderBox =
        std::make_shared<LvLocked<std::shared_ptr<LvEncoder>>>(nullptr);
    LvLocked<LvEmitState> emitted{{}};

    // The engine queue's own.
    std::shared_ptr<LvHub> hub;
    // Stored in lower case, so anything compared with it must be lowered first.
    std::string hubProjectId;
    std::shared_ptr<LvClient> client;
    std::optional<ClientIntent> intent;
    std::optional<Sending> sending;
    TaskHandle monitor;
    int monitorTicks = 0;
    TaskHandle reconnect;
    // Separate from the timer handle because it must stay true while an attempt is running, after
    // the delayed task has already fired.
    bool reconnecting = false;
    LvCpuSampler cpuSampler;
    std::int64_t diagTicks = 0;
    // The last info handed on, so unchanged values are not sent again. Resetting it forces the
    // next slow tick to publish.
    std::optional<LvSenderInfo> lastSenderInfo;
    // Counts starts and stops so that late answers can be recognised. With hubGen at 4, startHub's
    // stop makes it 5, the start keeps gen = 5 and leaves 6; finishHubStart expects gen + 1 = 6. A
    // stop in between makes it 7 and the start counts as overtaken. sendGen and clientGen work the
    // same way.
    std::uint64_t hubGen = 0;
    LvPassRole hubRole = LvPassRole::viewer; // of the hub's own user pass
    std::map<std::string, std::unique_ptr<LvAttachedSource>> sonySources;
    std::uint64_t sendGen = 0;
    std::uint64_t clientGen = 0;
    // Set once at tear-down. Tasks that arrive on the engine queue later return early, and their
    // done callbacks are then not called.
    bool shutting = false;

    // Fills just the entries the caller left empty, so each dependency can be replaced on its own.
    explicit Impl(LvEngineEnvironment e) : env(std::move(e)) {
        if (!env.loadIdentity) env.loadIdentity = [](const std::string& a) { return LvTLSIdentity::load(a); };
        if (!env.forgetIdentity) env.forgetIdentity = [](const std::string& a) { LvTLSIdentity::forget(a); };
        if (!env.deviceSecret) env.deviceSecret = [] { return LvTLSIdentity::deviceSecret(); };
        if (!env.captures) env.captures = &LvCaptureRegistry::shared();
        if (!env.thermal) env.thermal = [] { return lvReadThermal(); };
        if (!env.battery) env.battery = [] { return lvReadBattery(); };
        if (!env.monotonicNanos) env.monotonicNanos = &engineSteadyNanos;
        if (!env.unixSeconds) env.unixSeconds = [] { return LvClock::system().unixSeconds(); };
        // A raw pointer is enough for the factory below, because env holds the shared owner for as
        // long as it holds the factory.
        net::Mdns* mdns = env.mdns.get();
        const std::string bind = env.bindHost;
        if (!env.listeners)
            env.listeners = [mdns, bind](const LvTLSIdentity& identity) -> std::shared_ptr<LvListenerFactory> {
                LvNetListenerSettings settings;
                settings.bindHost = bind;
                return std::make_shared<LvNetListenerFactory>(identity, mdns, settings);
            };
        if (!env.connector)
            env.connector = [](const LvTLSIdentity& identity) -> std::shared_ptr<LvLinkConnector> {
                return std::make_shared<LvNetConnector>(identity);
            };
        // Without mDNS there is no discovery, and startClient, which resolves hub ids through it,
        // then fails with a network error.
        if (mdns)
            discovery = std::make_unique<LvDiscovery>(
                *mdns, *discoveryQueue,
                [this](const std::vector<LvDiscoveredHub>& hubs) {
                    // The list is stored before the event goes out, so a handler that reacts at
                    // once already finds the engine up to date.
                    lastHubs.withLock([&](auto& l) { l = hubs; });
                    events.hubs(hubs);
                },
                [this](const LvFailure& f) { events.error(f); });
    }

    // Makes sure the hub is deleted on its own queue, whichever thread drops the last reference.
    // The deleter keeps a raw queue pointer, so all references must be gone before hubQueue is
    // reset; shutdown empties the frame target for that reason.
    std::shared_ptr<LvHub> adoptHub(LvHub* raw) {
        return std::shared_ptr<LvHub>(raw, [q = hubQueue.get()](LvHub* h) {
            if (q->runsTasksInCurrentSequence()) {
                delete h;
            } else {
                q->post([h] { delete h; });
            }
        });
    }
    // The same rule for the client and clientQueue.
    std::shared_ptr<LvClient> adoptClient(LvClient* raw) {
        return std::shared_ptr<LvClient>(raw, [q = clientQueue.get()](LvClient* c) {
            if (q->runsTasksInCurrentSequence()) {
                delete c;
            } else {
                q->post([c] { delete c; });
            }
        });
    }

    void log(const std::string& line) {
        engineLog().notice(line);
        if (env.logTap) env.logTap(line);
    }

    // ---- Snapshots ----

    LvSessionSnapshot makeSnapshot() {
        // Copies the state and releases the lock before the snapshot is built, so the bus is not
        // read while the live lock is held. It touches no engine-queue fields, which lets
        // snapshot() call it from the caller's thread.
        const LvLive copy = live.withLock([](const LvLive& l) { return l; });
        return lvMakeSnapshot(copy, bus, env.monotonicNanos());
    }

    void emitSnapshot(bool force) {
        const LvSessionSnapshot s = makeSnapshot();
        const std::uint64_t now = env.monotonicNanos();
        // The emit state weighs the snapshot, the time and the force flag and decides whether to
        // deliver. The event is sent after its lock is released, so a handler may ask for another
        // snapshot.
        if (emitted.withLock([&](LvEmitState& e) { return e.offer(s, now, force); })) events.session(s);
    }

    // ---- Monitor ----

    void startMonitor() {
        // Called at each start of a hub, a client or a sending. A pending timer is left alone, so
        // the tick count does not begin again.
        if (monitor.pending()) return;
        monitorTicks = 0;
        scheduleMonitor();
    }

    void scheduleMonitor() {
        monitor = queue->postDelayed(env.monitorInterval, [this] {
            if (shutting) return;
            ++monitorTicks;
            // The next tick is scheduled before this one's work, so the time the work takes is not
            // added to the interval.
            scheduleMonitor();
            // Ticks 4, 8, 12 and so on are slow ones; those between only offer a snapshot.
            monitorTick(monitorTicks % 4 == 0);
        });
    }

    void stopMonitorIfIdle() {
        // Each of these still needs the monitor, so callers clear their own field before calling.
        // A reconnect counts too, even though no client exists while it waits.
        if (hub || client || sending || reconnecting) return;
        monitor.cancel();
        monitor = TaskHandle();
    }

    // The slow variant also reads temperature, battery and CPU and publishes the sender info, work
    // that would be wasteful on each fast tick.
    void monitorTick(bool slow) {
        if (!slow) {
            emitSnapshot(false);
            return;
        }
        const LvThermal thermal = env.thermal();
        const LvThermal was = live.withLock([](const LvLive& l) { return l.thermal; });
        // The encoder is told only of changes; startSending gives a new encoder the starting
        // value.
        if (thermal != was) {
            log("Live View: teplota zařízení " + std::string(rawValue(thermal)));
            if (sending) sending->encoder->setThermal(thermal);
        }
        const auto battery = env.battery();
        const auto cpu = cpuSampler.sample(env.monotonicNanos());
        // Adds frames dropped at the source and in the encoder, so the snapshot shows one total
        // for the local camera. It is zero when nothing is sent.
        const std::int64_t drops = sending ? sending->source->droppedCount() + sending->encoder->dropped() : 0;
        live.withLock([&](LvLive& l) {
            l.thermal = thermal;
            l.battery = battery;
            l.cpu = cpu;
            l.localDropped = drops;
        });
        publishSenderInfo();
        // Every fifth slow tick writes a line. As a slow tick is every fourth, that is one line in
        // 20 monitor ticks.
        if (++diagTicks % 5 == 0) log(diagnosticsLine());
        emitSnapshot(false);
    }

    // Reads sending, so it must run on the engine queue; the public method of the same name takes
    // care of that.
    std::string diagnosticsLine() {
        const LvSessionSnapshot s = makeSnapshot();
        LvEncoderInfoText enc;
        if (sending) {
            const auto info = sending->encoder->info();
            enc = {info.width, info.height, info.fps};
        }
        const auto transport = live.withLock([](const LvLive& l) -> std::optional<LvTransport> {
            if (!l.clientState) return std::nullopt;
            return l.clientState->transport;
        });
        return lvDiagLine(s, transport, enc);
    }

    // ---- Configuration and passes ----

    Expected<PassCheck, LvFailure> checkClientPass(const std::string& pass, const std::string& projectId) {
        // Copied out of the lock, so verification does not hold up a configuration change.
        auto verifier = config.withLock([](const Config& c) { return c.verifier; });
        if (!verifier) return unexpected(engineNotConfigured());
        auto claims = verifier->verifyClientPass(pass, projectId, env.unixSeconds());
        if (!claims) return unexpected(enginePassFailure(claims.error()));
        auto identity = env.loadIdentity(claims->userId);
        if (!identity) return unexpected(identity.error());
        // Ties the pass to this device: a valid pass issued for another device's identity is
        // refused here. The comparison runs in constant time.
        if (!lvConstantTimeEqual(claims->deviceFingerprint, identity->fingerprint))
            return unexpected(engineFailure("E_LV_PASS_INVALID", "Průkaz patří jinému zařízení, stáhni ho znovu"));
        const auto secret = env.deviceSecret();
        // The user id is lowered first, so the same user gets the same device id however the pass
        // spells it.
        std::string deviceId = lvDeviceId(secret, engineLower(claims->userId));
        live.withLock([&](LvLive& l) { l.deviceId = deviceId; });
        return PassCheck{std::move(*claims), std::move(*identity), std::move(deviceId)};
    }

    // ---- Hub ----

    void startHub(std::string documentId, std::string projectId, std::string hubName, std::string hubPass,
                  std::string identityPass, Done done) {
        // All checks come before stopHubNow, so a refused call leaves a running hub, client or
        // sending as it was.
        auto check = checkClientPass(identityPass, projectId);
        if (!check) return done(check.error());
        auto verifier = config.withLock([](const Config& c) { return c.verifier; });
        if (!verifier) return done(engineNotConfigured());
        auto hubClaims = verifier->verifyHubPass(hubPass, projectId, env.unixSeconds());
        if (!hubClaims) return done(enginePassFailure(hubClaims.error()));
        // The hub pass and the identity pass must name the same device identity; one valid pass of
        // each kind is not enough.
        if (!lvConstantTimeEqual(hubClaims->hubFingerprint, check->identity.fingerprint))
            return done(engineFailure("E_LV_PASS_INVALID", "Průkaz hubu patří jinému zařízení, stáhni ho znovu"));
        const std::string name = lvSanitizeText(hubName, 80);
        // Checked after cleaning, so a name made only of characters that are stripped is refused
        // as well.
        if (name.empty()) return done(engineFailure("E_LV_NETWORK", "Hub potřebuje název"));
        stopHubNow();
        // A device is either a hub or a client. This also ends a sending to a remote hub and
        // forgets the wish to reconnect.
        closeClientNow(true, false);
        const std::uint64_t gen = hubGen++;
        LvHubConfig c;
        // A new id for each start, so a restarted hub appears under a different one. That is why
        // reconnectAttempt also looks at hubs with other ids.
        c.hubId = lvRandomHexId();
        c.projectId = engineLower(projectId);
        c.documentId = engineLower(documentId);
        c.salt = lvRandomSalt();
        c.hubName = name;
        c.hubPass = std::move(hubPass);
        c.hubPassClaims = *hubClaims;
        c.identityPass = std::move(identityPass);
        c.hubClaims = check->claims;
        c.deviceId = check->deviceId;
        c.fingerprint = check->identity.fingerprint;
        c.verifier = *verifier;
        LvHubOutputs outputs;
        outputs.onState = [this](const LvHubState& state) {
            live.withLock([&](LvLive& l) { l.hubState = state; });
            emitSnapshot(false);
        };
        // Captures the box and not the engine. The encoder pointer is copied out first, so
        // setDemand runs without the box's lock.
        outputs.onLocalDemand = [box = encoderBox](LvLayerSet demand) {
            if (auto e = box->withLock([](auto& v) { return v; })) e->setDemand(demand);
        };
        outputs.onLocalKeyframe = [box = encoderBox](LvLayer layer) {
            if (auto e = box->withLock([](auto& v) { return v; })) e->requestKeyframe(layer);
        };
        // Recorded in the live state as well as sent as an event, so a listener that arrives later
        // still sees it in the snapshot.
        outputs.onError = [this](const LvFailure& f) {
            live.withLock([&](LvLive& l) { l.error = f; });
            events.error(f);
            emitSnapshot(true);
        };
        auto factory = env.listeners(check->identity);
        // Taken now because c is moved into the hub just below.
        const std::string hubProject = c.projectId;
        std::shared_ptr<LvHub> made = adoptHub(engineRunOn(
            *hubQueue, [&] { return new LvHub(std::move(c), bus, std::move(outputs), *hubQueue, factory); }));
        // Set before the start has finished, so that a stop arriving meanwhile finds this hub and
        // can shut it down.
        hub = made;
        hubProjectId = hubProject;
        hubRole = check->claims.role;
        hubQueue->post([this, made, gen, done = std::move(done)]() mutable {
            made->start([this, made, gen, done = std::move(done)](std::optional<LvFailure> failure) mutable {
                // The hub answers from its own side; the result hops back because finishHubStart
                // changes engine-queue fields.
                queue->post([this, made, gen, failure, done = std::move(done)] {
                    if (shutting) return;
                    finishHubStart(made, gen, failure, done);
                });
            });
        });
    }

    void finishHubStart(const std::shared_ptr<LvHub>& made, std::uint64_t gen, const std::optional<LvFailure>& failure,
                        const Done& done) {
        if (failure) {
            // A later start may already have put another hub here, and that one must stay.
            if (hub == made) hub.reset();
            hubQueue->post([made] { made->stop(); });
            return done(failure);
        }
        // The start succeeded but a newer start or stop came first. The hub is shut down again and
        // the caller gets a failure, so done with no failure means that this hub is the current
        // one.
        if (hubGen != gen + 1 || hub != made) {
            hubQueue->post([made] { made->stop(); });
            return done(engineOvertaken());
        }
        live.withLock([](LvLive& l) {
            l.hubRunning = true;
            l.error.reset();
        });
        startMonitor();
        emitSnapshot(true);
        done(std::nullopt);
    }

    void stopHubNow() {
        // Goes up even when no hub runs, so an answer still on its way is recognised as old.
        ++hubGen;
        // Has to come before the hub is let go, because stopSendingNow unregisters the local
        // camera from it. A remote sending is left alone here.
        if (sending && !sending->remote) stopSendingNow();
        stopAllSonySources();
        if (!hub) return;
        auto old = std::move(hub);
        hub.reset();
        // The posted task holds a reference, so the hub lives until its stop has run even though
        // the engine has already forgotten it.
        hubQueue->post([old] { old->stop(); });
        bus.resetFrameTimes(env.monotonicNanos());
        live.withLock([](LvLive& l) {
            l.hubRunning = false;
            l.hubState.reset();
        });
        stopMonitorIfIdle();
    }

    // ---- Sending ----

    void wireSource(const std::shared_ptr<LvCaptureSource>& source, const std::shared_ptr<LvEncoder>& encoder) {
        // The source stores this handler. A strong reference in it would make the source own
        // itself and never be freed.
        std::weak_ptr<LvCaptureSource> weak = source;
        source->setPixelHandler([encoder, weak](const LvPictureRef& picture, double pts) {
            auto s = weak.lock();
            // Falls back to 30 frames per second if the source has just gone while a picture is
            // still being delivered.
            encoder->encode(picture, pts, s ? s->frameRate() : 30);
        });
        source->setStatusHandler([this](bool ok, const std::string& message) {
            std::optional<LvFailure> failure;
            if (!ok) failure = LvFailure{"E_LV_SOURCE", message.empty() ? "Zdroj obrazu nedává obraz" : message};
            live.withLock([&](LvLive& l) {
                l.sourceOk = ok;
                // Only a failure touches the error. When the picture returns, sourceOk becomes
                // true and the last error stays readable.
                if (failure) l.error = failure;
            });
            if (failure) events.error(*failure);
            emitSnapshot(true);
        });
    }

    // Static, because it runs from the encoder's callback and needs the target box alone. The
    // target is copied and the lock released before sending, and with no target the frame is
    // dropped.
    static void routeFrame(const LvFrame& frame, LvLocked<Target>& target) {
        const Target t = target.withLock([](const Target& v) { return v; });
        if (t.hub) {
            // The encoder does not know the camera number the hub assigned, so it is set on a copy
            // of the frame.
            LvFrame local = frame;
            local.camera = t.camera;
            t.hub->sendLocalFrame(local);
        } else if (t.client) {
            t.client->sendFrame(frame);
        }
    }

    void startSending(std::string hubId, std::string projectId, std::string pass, std::string sourceId,
                      std::string label, Done done) {
        auto check = checkClientPass(pass, projectId);
        if (!check) return done(check.error());
        if (check->claims.role != LvPassRole::editor)
            return done(engineFailure("E_LV_NOT_ALLOWED", "Vysílat mohou jen správci a editoři Live View."));
        // The id "self" means the hub on this device; any other value goes through a client
        // connection. A device running a hub may only send to itself.
        const bool remote = hubId != "self";
        if (!remote) {
            if (!hub) return done(engineFailure("E_LV_NETWORK", "Na tomto zařízení neběží hub"));
            if (engineLower(projectId) != hubProjectId)
                return done(engineFailure("E_LV_PASS_INVALID", "Hub patří jinému projektu"));
        } else if (hub) {
            return done(engineFailure("E_LV_NETWORK", "Na tomto zařízení běží hub, vysílej do něj (hubId 'self')"));
        }
        const std::string cleaned = lvSanitizeText(label, 80);
        // A new sending replaces the old one, but only after the checks above have passed.
        if (sending) stopSendingNow();
        const std::uint64_t g = sendGen++;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test: "external:a" is external, "my-external:a" is builtin.
        const LvSourceKind kind = sourceId.rfind("external:", 0) == 0 ? LvSourceKind::external : LvSourceKind::builtin;
        auto source = env.captures->acquire(sourceId);
        if (!source) return done(source.error());
        // From here each successful acquire must be matched by giveBack. This path returns the
        // source itself because sending does not yet hold it.
        if (sendGen != g + 1) {
            env.captures->giveBack(sourceId);
            return done(engineOvertaken());
        }
        // The encoder gets the box, not a destination. Frames made before the camera is registered
        // or the client connected find it empty and are dropped.
        auto encoder =
            std::make_shared<LvEncoder>([target = frameTarget](const LvFrame& frame) { routeFrame(frame, *target); });
        encoder->setThermal(env.thermal());
        encoderBox->withLock([&](auto& v) { v = encoder; });
        wireSource(*source, encoder);
        // Stored before the connection or registration, so the failure paths can undo everything
        // with stopSendingNow.
        sending = Sending{sourceId, *source, encoder, cleaned, kind, remote};
        live.withLock([&](LvLive& l) {
            l.isSending = true;
            l.sendingSourceId = sourceId;
            l.sourceOk = true;
        });
        startMonitor();
        if (remote) {
            ClientIntent intent{hubId,
                                projectId,
                                pass,
                                check->claims.userId,
                                check->deviceId,
                                LvSenderOffer{std::string(rawValue(kind)), cleaned},
                                std::nullopt};
            startClient(intent, [this, g, done](std::optional<LvFailure> failure) {
                // The connection may succeed after the user has stopped or restarted sending; that
                // counts as overtaken and the client is closed below.
                if (!failure && sendGen != g + 1) failure = engineOvertaken();
                if (!failure) {
                    emitSnapshot(true);
                    return done(std::nullopt);
                }
                // Stops only the sending this call started. If the counter has moved on, sending
                // is already empty or belongs to a later call.
                if (sendGen == g + 1) stopSendingNow();
                closeClientNow(false, false);
                emitSnapshot(true);
                done(failure);
            });
            return;
        }
        std::shared_ptr<LvHub> h = hub;
        // Waits for the hub's queue, since the camera number it returns is needed for the target.
        auto registered = engineRunOn(*hubQueue, [&] { return h->registerLocalCamera(kind, cleaned); });
        if (!registered) {
            if (sendGen == g + 1) stopSendingNow();
            emitSnapshot(true);
            return done(registered.error());
        }
        // Set only after registration, so no frame reaches the hub without a valid camera number.
        frameTarget->withLock([&](Target& t) { t = Target{h, *registered, nullptr}; });
        emitSnapshot(true);
        done(std::nullopt);
    }

    void stopSendingNow() {
        // Goes up even when nothing is being sent, so that a start still waiting for its
        // connection sees it was cancelled.
        ++sendGen;
        if (!sending) return;
        Sending old = std::move(*sending);
        sending.reset();
        // Handlers come off first, then the encoder is invalidated, and only then is the source
        // given back. In another order a late picture or status could reach a sending that has
        // ended.
        old.source->setPixelHandler(nullptr);
        old.source->setStatusHandler(nullptr);
        old.encoder->invalidate();
        encoderBox->withLock([](auto& v) { v.reset(); });
        // Reads and clears the target in one locked step; the copy still tells which hub has to
        // forget the camera.
        const Target target = frameTarget->withLock([](Target& t) { return std::exchange(t, Target{}); });
        env.captures->giveBack(old.sourceId);
        if (target.hub) engineRunOn(*hubQueue, [&] { target.hub->unregisterLocalCamera(); });
        live.withLock([](LvLive& l) {
            l.isSending = false;
            l.sendingSourceId.reset();
            l.sourceOk = true;
            l.localDropped = 0;
        });
        // The next sending must publish its info even if size and rate are the same.
        lastSenderInfo.reset();
        stopMonitorIfIdle();
    }

    void switchSource(const std::string& sourceId, const Done& done) {
        if (!sending) return done(engineFailure("E_LV_SOURCE", "Zařízení teď nevysílá"));
        if (sourceId == sending->sourceId) return done(std::nullopt);
        // Only compared, not raised: a switch keeps the same sending, encoder and target, so the
        // hub and viewers keep the same camera.
        const std::uint64_t g = sendGen;
        // The new source is acquired before the old one is released, so a failure leaves the
        // current picture running.
        auto source = env.captures->acquire(sourceId);
        if (!source) return done(source.error());
        if (sendGen != g || !sending) {
            env.captures->giveBack(sourceId);
            return done(engineOvertaken());
        }
        sending->source->setPixelHandler(nullptr);
        sending->source->setStatusHandler(nullptr);
        env.captures->giveBack(sending->sourceId);
        sending->sourceId = sourceId;
        sending->source = *source;
        sending->encoder->resetPacing();
        wireSource(*source, sending->encoder);
        // The new picture has nothing in common with the previous one, so both layers need a frame
        // that can be decoded on its own.
        sending->encoder->requestKeyframe(LvLayer::preview);
        sending->encoder->requestKeyframe(LvLayer::full);
        live.withLock([&](LvLive& l) {
            l.sourceOk = true;
            l.sendingSourceId = sourceId;
        });
        emitSnapshot(true);
        done(std::nullopt);
    }

    void publishSenderInfo() {
        if (!sending) return;
        const auto info = sending->encoder->info();
        const bool ok = live.withLock([](const LvLive& l) { return l.sourceOk; });
        const LvSenderInfo now{info.width, info.height, info.fps, ok};
        if (lastSenderInfo == now) return;
        lastSenderInfo = now;
        const Target t = frameTarget->withLock([](const Target& v) { return v; });
        if (t.hub) {
            hubQueue->post([h = t.hub, camera = t.camera, now] {
                // Checked again on the hub's queue, because the local camera may have been
                // unregistered or replaced since this was posted.
                if (h->localCameraId() == camera) h->updateCameraInfo(camera, now);
            });
        } else if (t.client) {
            clientQueue->post([c = t.client, now] { c->sendSenderInfo(now); });
        } else {
            // Nobody has received the info yet, so it is forgotten and the next slow tick tries
            // again.
            lastSenderInfo.reset();
        }
    }

    // ---- Client role ----

    void connect(std::string hubId, std::string projectId, std::string pass, const Done& done) {
        auto check = checkClientPass(pass, projectId);
        if (!check) return done(check.error());
        // The hub's own device sees the cameras directly, and a client beside it would break the
        // rule of one role per device.
        if (hub)
            return done(engineFailure("E_LV_NETWORK", "Na tomto zařízení běží hub, kamery jsou vidět přímo na něm"));
        if (sending && sending->remote)
            return done(
                engineFailure("E_LV_NETWORK", "Toto zařízení už vysílá do hubu a mřížku vidí přes stejné spojení"));
        // No offer makes this a watching connection, and no fingerprint yet means a reconnect is
        // first limited to this hub id.
        startClient(ClientIntent{std::move(hubId), std::move(projectId), std::move(pass), check->claims.userId,
                                 check->deviceId, std::nullopt, std::nullopt},
                    done);
    }

    // Shared by connect, startSending and the reconnect. It returns at once, and done is called
    // later on the engine queue, or immediately if a check fails.
    void startClient(ClientIntent want, Done done) {
        auto [verifier, force] =
            config.withLock([](const Config& c) { return std::pair(c.verifier, c.forceTransport); });
        if (!verifier) return done(engineNotConfigured());
        auto identity = env.loadIdentity(want.userId);
        if (!identity) return done(identity.error());
        std::optional<LvDiscoveredHub> found;
        if (discovery) found = discovery->hub(want.hubId);
        if (!found)
            return done(engineFailure("E_LV_NETWORK", "Hub v této síti nevidím. Jste na stejné Wi-Fi nebo hotspotu?"));
        LvHubTarget target = lvHubTarget(*found);
        // A forced transport works by removing the other address. With no forced value both stay,
        // as an empty optional equals neither.
        if (force == LvTransport::quic) target.tcp.reset();
        if (force == LvTransport::tcp) target.quic.reset();
        // Closes the old connection but keeps the intent and any remote sending: startSending has
        // already set sending, and a reconnect needs both to carry on.
        closeClientNow(false, true);
        const std::uint64_t gen = clientGen++;
        LvClient::Config c;
        c.projectId = want.projectId;
        c.pass = want.pass;
        c.verifier = *verifier;
        c.offer = want.offer;
        c.pinnedFingerprint = want.hubFingerprint;
        c.deviceId = want.deviceId;
        LvClientOutputs outputs;
        outputs.onState = [this, gen](const LvClientState& state) {
            live.withLock([&](LvLive& l) { l.clientState = state; });
            emitSnapshot(false);
            // The hub's verified fingerprint, when it came after the connection's success.
            if (!state.fingerprint.empty())
                queue->post([this, gen, fingerprint = state.fingerprint] {
                    // Only the first fingerprint is kept, and only for the connection that is
                    // still current, so a late message from an older client cannot alter the new
                    // intent.
                    if (!shutting && clientGen == gen + 1 && intent && !intent->hubFingerprint)
                        intent->hubFingerprint = fingerprint;
                });
        };
        outputs.onClosed = [this, gen](const std::optional<LvFailure>& failure) {
            queue->post([this, gen, failure] {
                // Passes gen + 1, the counter's value while this client is current; clientClosed
                // ignores the message if it has changed.
                if (!shutting) clientClosed(failure, gen + 1);
            });
        };
        outputs.onDemand = [box = encoderBox](LvLayerSet demand) {
            if (auto e = box->withLock([](auto& v) { return v; })) e->setDemand(demand);
        };
        outputs.onKeyframe = [box = encoderBox](LvLayer layer) {
            if (auto e = box->withLock([](auto& v) { return v; })) e->requestKeyframe(layer);
        };
        auto connector = env.connector(*identity);
        std::shared_ptr<LvClient> made = adoptClient(engineRunOn(*clientQueue, [&] {
            return new LvClient(std::move(c), bus, std::move(outputs), *clientQueue, connector);
        }));
        // Set before the connection is made, so that closeClientNow can also end an attempt in
        // progress.
        client = made;
        live.withLock([](LvLive& l) { l.clientWanted = true; });
        startMonitor();
        // Connecting runs on the client's queue and its answer returns to the engine queue, where
        // finishClientStart decides whether it still counts.
        clientQueue->post([this, made, target, gen, want = std::move(want), done = std::move(done)]() mutable {
            made->connect(target, [this, made, gen, want = std::move(want),
                                   done = std::move(done)](std::optional<LvFailure> failure) mutable {
                queue->post([this, made, gen, failure, want = std::move(want), done = std::move(done)]() mutable {
                    if (!shutting) finishClientStart(made, gen, failure, std::move(want), done);
                });
            });
        });
    }

    void finishClientStart(const std::shared_ptr<LvClient>& made, std::uint64_t gen,
                           const std::optional<LvFailure>& failure, ClientIntent want, const Done& done) {
        if (failure) {
            if (client == made) client.reset();
            // During a reconnect the connection is still wanted after one failed attempt, so the
            // flag stays set.
            if (!reconnecting) live.withLock([](LvLive& l) { l.clientWanted = false; });
            stopMonitorIfIdle();
            return done(failure);
        }
        if (clientGen != gen + 1 || client != made) {
            clientQueue->post([made] { made->close(); });
            return done(engineOvertaken());
        }
        // The fingerprint may arrive before or after this point. Here the early case is picked up;
        // the onState callback handles the late one.
        const auto fingerprint = live.withLock([](const LvLive& l) -> std::optional<std::string> {
            if (!l.clientState || l.clientState->fingerprint.empty()) return std::nullopt;
            return l.clientState->fingerprint;
        });
        if (fingerprint) want.hubFingerprint = fingerprint;
        const bool sender = want.offer.has_value();
        // Stored only on success, so a first connection that fails does not turn into a series of
        // automatic retries. After a reconnect it holds the id of the hub that answered.
        intent = std::move(want);
        // Only now do encoded frames start to flow to the remote hub; a watching client leaves the
        // target alone.
        if (sender) frameTarget->withLock([&](Target& t) { t = Target{nullptr, 0, made}; });
        lastSenderInfo.reset();
        live.withLock([](LvLive& l) {
            l.error.reset();
            l.reconnecting = false;
        });
        emitSnapshot(true);
        done(std::nullopt);
    }

    void dropClientTarget() {
        frameTarget->withLock([](Target& t) {
            // Leaves a target that names the local hub, since a closing client has no say over it.
            if (!t.hub) t = Target{};
        });
    }

    // With keepIntent the reconnect and its stored wish survive, as startClient needs. Without it
    // the user's wish to be connected ends here as well.
    void closeClientNow(bool stopRemoteSending, bool keepIntent) {
        // Makes the old client's later close message outdated, so a deliberate close does not
        // trigger a reconnect.
        ++clientGen;
        if (!keepIntent) {
            reconnect.cancel();
            reconnect = TaskHandle();
            reconnecting = false;
            intent.reset();
            live.withLock([](LvLive& l) { l.reconnecting = false; });
        }
        // stopSendingNow calls no client close, so ending the sending first and then the client
        // does not lead back here.
        if (stopRemoteSending && sending && sending->remote) stopSendingNow();
        if (client) {
            auto old = std::move(client);
            client.reset();
            dropClientTarget();
            clientQueue->post([old] { old->close(); });
        }
        bus.resetFrameTimes(env.monotonicNanos());
        live.withLock([&](LvLive& l) {
            l.clientState.reset();
            if (!keepIntent) l.clientWanted = false;
        });
        stopMonitorIfIdle();
    }

    // Handles a close that the engine did not ask for: it either starts a reconnect or ends the
    // session.
    void clientClosed(const std::optional<LvFailure>& failure, std::uint64_t generation) {
        if (generation != clientGen) return;
        client.reset();
        dropClientTarget();
        live.withLock([](LvLive& l) { l.clientState.reset(); });
        bus.resetFrameTimes(env.monotonicNanos());
        if (failure) {
            live.withLock([&](LvLive& l) { l.error = failure; });
            events.error(*failure);
        }
        // Only a lost network is worth retrying. A remote sending stays alive meanwhile: capture
        // continues, frames find no target and are dropped, and they flow again once a client is
        // back.
        if (intent && failure && failure->code == "E_LV_NETWORK") {
            live.withLock([](LvLive& l) { l.reconnecting = true; });
            startReconnect();
            emitSnapshot(true);
            return;
        }
        // Any other end is treated as definite, so the wish is dropped and a sending that depended
        // on the connection stops too.
        intent.reset();
        if (sending && sending->remote) stopSendingNow();
        live.withLock([](LvLive& l) {
            l.clientWanted = false;
            l.reconnecting = false;
        });
        stopMonitorIfIdle();
        emitSnapshot(true);
    }

    void startReconnect() {
        reconnecting = true;
        // One delayed round per interval. The next is planned only after this one has reported
        // back, so rounds do not overlap.
        reconnect = queue->postDelayed(env.reconnectInterval, [this] {
            if (shutting || !reconnecting) return;
            reconnectAttempt([this](bool over) {
                if (!over && reconnecting) startReconnect();
            });
        });
    }

    // Calls finished with true when there is nothing more to try, and with false when another
    // round should follow after the interval.
    void reconnectAttempt(const std::function<void(bool)>& finished) {
        if (!reconnecting || client || !intent) return finished(true);
        const auto hubs = lastHubs.withLock([](const auto& l) { return l; });
        std::vector<std::string> candidates;
        for (const auto& h : hubs)
            if (h.hubId == intent->hubId) candidates.push_back(h.hubId);
        // Other hub ids are tried only when a fingerprint is known, since startClient passes it on
        // as the pinned one. For a wanted A and found hubs B, A, C, D, E the list is A, B, C, D;
        // without a fingerprint it is just A.
        if (intent->hubFingerprint)
            for (const auto& h : hubs)
                if (h.hubId != intent->hubId) candidates.push_back(h.hubId);
        // Keeps a round short where many hubs are about. The wanted id was added first, so the cut
        // falls on the others.
        if (candidates.size() > 4) candidates.resize(4);
        if (candidates.empty()) return finished(false);
        tryCandidate(std::make_shared<std::vector<std::string>>(std::move(candidates)), 0, finished);
    }

    void tryCandidate(const std::shared_ptr<std::vector<std::string>>& candidates, std::size_t index,
                      const std::function<void(bool)>& finished) {
        // The intent is checked again for each candidate, because a disconnect may have cleared it
        // while the last attempt ran.
        if (index >= candidates->size() || !intent) return finished(false);
        // Works on a copy, so a failed attempt does not change the stored hub id.
        ClientIntent attempt = *intent;
        attempt.hubId = (*candidates)[index];
        startClient(attempt, [this, candidates, index, finished](std::optional<LvFailure> failure) {
            if (!failure) {
                log("Live View: znovu připojeno k hubu");
                reconnecting = false;
                reconnect = TaskHandle();
                live.withLock([](LvLive& l) { l.reconnecting = false; });
                emitSnapshot(true);
                return finished(true);
            }
            if (!reconnecting) return finished(true);
            // Refusals that end the reconnect at once; other codes, such as a network error, move
            // on to the next candidate.
            static const std::set<std::string> final = {"E_LV_PASS_EXPIRED", "E_LV_PASS_INVALID", "E_LV_PASS_REVOKED",
                                                        "E_LV_KICKED",       "E_LV_HUB_FULL",     "E_LV_NOT_ALLOWED"};
            if (final.count(failure->code)) {
                reconnecting = false;
                reconnect = TaskHandle();
                intent.reset();
                live.withLock([&](LvLive& l) {
                    l.error = failure;
                    l.clientWanted = false;
                    l.reconnecting = false;
                });
                events.error(*failure);
                if (sending && sending->remote) stopSendingNow();
                stopMonitorIfIdle();
                emitSnapshot(true);
                return finished(true);
            }
            // Candidates are tried one after another, each from the previous one's failure;
            // running past the end reports false and leads to a new round later.
            tryCandidate(candidates, index + 1, finished);
        });
    }

    // ---- Sony cameras ----

    std::optional<LvFailure> sendingHubFailure() const {
        // Needs both a hub on this device and an editor role in the pass it was started with. An
        // empty result means sending is allowed.
        if (!hub || hubRole != LvPassRole::editor)
            return engineFailure("E_LV_NOT_ALLOWED", "Vysílat mohou jen správci a editoři Live View.");
        return std::nullopt;
    }

    // The port of one source: every hub call on the hub's queue.
    LvSonyHubPort sonyHubPort(const std::shared_ptr<LvHub>& h) {
        // The port's functions keep the hub and its queue but not the engine, so a source can
        // still detach after the engine has let its hub go.
        net::EventQueue* q = hubQueue.get();
        LvSonyHubPort port;
        port.attach = [h, q](const std::string& label, const std::string& key, std::function<void(LvLayerSet)> onDemand,
                             std::function<void(LvLayer)> onKeyframe) {
            LvAttachedSink sink;
            sink.onDemand = std::move(onDemand);
            sink.onKeyframe = std::move(onKeyframe);
            // Waits, because the source needs the result of attaching; detach waits too, so the
            // camera is gone when it returns.
            return engineRunOn(*q, [&] { return h->attachCamera(LvSourceKind::sony, label, key, std::move(sink)); });
        };
        port.detach = [h, q](std::uint32_t camera) { engineRunOn(*q, [&] { h->detachCamera(camera); }); };
        port.update = [h, q](std::uint32_t camera, const LvSenderInfo& info) {
            q->post([h, camera, info] { h->updateCameraInfo(camera, info); });
        };
        // Frames skip the queue and enter the hub on the caller's thread, as routeFrame does for
        // the local camera.
        port.sendFrame = [h](const LvFrame& frame) { h->sendAttachedFrame(frame); };
        return port;
    }

    void startSonySource(const std::string& cameraKey, const LvSonySourceFactory& make, const Done& done) {
        if (!hub) return done(engineFailure("E_LV_NETWORK", "Na tomto zařízení neběží hub"));
        if (auto refused = sendingHubFailure()) return done(refused);
        // A second start with the same key replaces the first. The old source leaves the map and
        // is stopped before the new one is made.
        if (auto old = sonySources.find(cameraKey); old != sonySources.end()) {
            auto previous = std::move(old->second);
            sonySources.erase(old);
            previous->stop();
        }
        auto source = make(sonyHubPort(hub), [this, cameraKey](const std::string& state) {
            live.withLock([&](LvLive& l) { l.sonyStates[cameraKey] = state; });
            emitSnapshot(true);
        });
        LvAttachedSource* started = source.get();
        // Stored before it starts, so the map already owns the source when its first state report
        // arrives.
        sonySources[cameraKey] = std::move(source);
        started->start();
        done(std::nullopt);
    }

    void stopSonySource(const std::string& cameraKey) {
        auto found = sonySources.find(cameraKey);
        if (found == sonySources.end()) return;
        auto source = std::move(found->second);
        sonySources.erase(found);
        source->stop();
        // Erased after the stop, so a state reported while stopping does not linger in the
        // snapshot.
        live.withLock([&](LvLive& l) { l.sonyStates.erase(cameraKey); });
        emitSnapshot(true);
    }

    void stopAllSonySources() {
        // The map is emptied before the sources stop, so none of them is still listed while it
        // shuts down.
        auto taken = std::exchange(sonySources, {});
        for (auto& [key, source] : taken) source->stop();
        live.withLock([](LvLive& l) { l.sonyStates.clear(); });
    }

    // ---- Tear-down (tests; the shared engine lives as long as the process) ----

    void shutdown() {
        engineRunOn(*queue, [this] {
            // Set before anything is stopped, so answers posted to this queue during tear-down
            // find the flag and do nothing.
            shutting = true;
            monitor.cancel();
            reconnect.cancel();
            reconnecting = false;
            if (sending) stopSendingNow();
            closeClientNow(false, false);
            stopHubNow();
        });
        // Stopped before the queues go, as its callback writes to the engine's state.
        if (discovery) discovery->stop();
        // Let the stopped hub and client finish their last work before their queues go.
        for (int i = 0; i < 2; ++i) {
            // An empty task returns only after the work queued before it has run. The second round
            // waits for follow-up tasks that the first one left behind.
            engineRunOn(*hubQueue, [] {});
            engineRunOn(*clientQueue, [] {});
        }
        // The last references to a hub or client must go while their queues still exist, because
        // their deleters use them.
        frameTarget->withLock([](Target& t) { t = Target{}; });
        hubQueue.reset();
        clientQueue.reset();
        discovery.reset();
        discoveryQueue.reset();
        // The engine queue goes last, since hub and client callbacks post to it.
        queue.reset();
    }
};

LvEngine::LvEngine(LvEngineEnvironment environment) : impl_(std::make_shared<Impl>(std::move(environment))) {}

// Waits for the engine queue, so the engine must not be destroyed from a task running on it. That
// wait is also what lets posted tasks hold a plain pointer to the implementation.
LvEngine::~LvEngine() { impl_->shutdown(); }

LvEngine& LvEngine::shared() {
    // Never destroyed: it outlives every module instance and view.
    static LvEngine* engine = [] {
        LvEngineEnvironment env;
        // Avahi, and this machine's own folder for when no daemon answers.
        env.mdns = std::shared_ptr<net::Mdns>(net::makeSystemMdns());
        return new LvEngine(std::move(env));
    }();
    return *engine;
}

LvFrameBus& LvEngine::bus() { return impl_->bus; }
LvEventSink& LvEngine::events() { return impl_->events; }

Expected<void, LvFailure> LvEngine::configure(const Keys& keys, std::optional<LvTransport> forceTransport) {
    auto verifier = LvPassVerifier::create(keys);
    // Keys that parse but leave the verifier with none are refused too, and the previous
    // configuration stays in force.
    if (!verifier || !verifier->hasKeys())
        return unexpected(engineFailure("E_LV_PASS_INVALID", "Veřejné klíče průkazů jsou neplatné"));
    setConfiguration(std::move(*verifier), forceTransport);
    return {};
}

// Affects later checks and starts; a hub or client that is already running was given its verifier
// when it was made.
void LvEngine::setConfiguration(LvPassVerifier verifier, std::optional<LvTransport> forceTransport) {
    impl_->config.withLock([&](Impl::Config& c) {
        c.verifier = std::move(verifier);
        c.forceTransport = forceTransport;
    });
}

void LvEngine::setSubscription(const std::string& cameraId, const std::string& layer) {
    const auto camera = lvReadCameraId(cameraId);
    if (!camera) return;
    // Any text other than the two layer names leaves this empty, so "off", for example, reaches
    // the bus as no layer. An unreadable camera id is ignored altogether.
    std::optional<LvLayer> l;
    if (layer == "preview") l = LvLayer::preview;
    if (layer == "full") l = LvLayer::full;
    impl_->bus.setManualSubscription(*camera, l);
}

LvSessionSnapshot LvEngine::snapshot() { return impl_->makeSnapshot(); }
void LvEngine::emitSnapshot(bool force) { impl_->emitSnapshot(force); }

void LvEngine::startDiscovery(const std::string& documentId) {
    if (impl_->discovery) impl_->discovery->start(documentId);
}
void LvEngine::stopDiscovery() {
    if (impl_->discovery) impl_->discovery->stop();
    // With the list cleared a reconnect finds no candidates, and keeps waiting until discovery
    // runs and fills it again.
    impl_->lastHubs.withLock([](auto& l) { l.clear(); });
}

// Loads the identity on the caller's thread, without going through the engine queue.
Expected<std::string, LvFailure> LvEngine::deviceFingerprint(const std::string& account) {
    auto identity = impl_->env.loadIdentity(account);
    if (!identity) return unexpected(identity.error());
    return identity->fingerprint;
}

// Reads the locked flag rather than the hub pointer, which belongs to the engine queue. It turns
// true only once a start has finished, not while one is in progress.
bool LvEngine::hasHub() {
    return impl_->live.withLock([](const LvLive& l) { return l.hubRunning; });
}

// Expects a parameter named done in the calling method and captures nothing else, so methods with
// more arguments post by hand. The body is a single macro argument: a comma outside round brackets
// would split it.
#define TARN_LV_ON_ENGINE(body)                                                                                        \
    Impl* self = impl_.get();                                                                                          \
    self->queue->post([self, done = std::move(done)]() mutable {                                                       \
        if (self->shutting) return;                                                                                    \
        body;                                                                                                          \
    })

void LvEngine::startHub(std::string documentId, std::string projectId, std::string hubName, std::string hubPass,
                        std::string identityPass, Done done) {
    Impl* self = impl_.get();
    self->queue->post([self, documentId = std::move(documentId), projectId = std::move(projectId),
                       hubName = std::move(hubName), hubPass = std::move(hubPass),
                       identityPass = std::move(identityPass), done = std::move(done)]() mutable {
        if (self->shutting) return;
        self->startHub(std::move(documentId), std::move(projectId), std::move(hubName), std::move(hubPass),
                       std::move(identityPass), std::move(done));
    });
}

void LvEngine::stopHub(Done done) {
    TARN_LV_ON_ENGINE({
        self->stopHubNow();
        self->emitSnapshot(true);
        done(std::nullopt);
    });
}

void LvEngine::startSending(std::string hubId, std::string projectId, std::string pass, std::string sourceId,
                            std::string label, Done done) {
    Impl* self = impl_.get();
    self->queue->post([self, hubId = std::move(hubId), projectId = std::move(projectId), pass = std::move(pass),
                       sourceId = std::move(sourceId), label = std::move(label), done = std::move(done)]() mutable {
        if (self->shutting) return;
        self->startSending(std::move(hubId), std::move(projectId), std::move(pass), std::move(sourceId),
                           std::move(label), std::move(done));
    });
}

void LvEngine::stopSending(Done done) {
    TARN_LV_ON_ENGINE({
        self->stopSendingNow();
        done(std::nullopt);
    });
}

void LvEngine::switchSource(std::string sourceId, Done done) {
    Impl* self = impl_.get();
    self->queue->post([self, sourceId = std::move(sourceId), done = std::move(done)] {
        if (!self->shutting) self->switchSource(sourceId, done);
    });
}

void LvEngine::connect(std::string hubId, std::string projectId, std::string pass, Done done) {
    Impl* self = impl_.get();
    self->queue->post([self, hubId = std::move(hubId), projectId = std::move(projectId), pass = std::move(pass),
                       done = std::move(done)]() mutable {
        if (!self->shutting) self->connect(std::move(hubId), std::move(projectId), std::move(pass), done);
    });
}

void LvEngine::kickPeer(std::string peerId, std::optional<std::string> code, Done done) {
    Impl* self = impl_.get();
    self->queue->post([self, peerId = std::move(peerId), code = std::move(code), done = std::move(done)] {
        if (self->shutting) return;
        if (!self->hub) return done(engineFailure("E_LV_NETWORK", "Hub neběží"));
        auto h = self->hub;
        // Waits for the hub's queue so that done can report the result.
        auto result = engineRunOn(*self->hubQueue, [&] { return h->kickPeer(peerId, lvKickModeFromText(code)); });
        done(result ? std::nullopt : std::optional<LvFailure>(result.error()));
    });
}

// Ends a remote sending together with its connection, while a local sending ends and the hub goes
// on. The remote flag is read first because stopSendingNow clears it.
void LvEngine::stopSendingAndLeave(Done done) {
    TARN_LV_ON_ENGINE({
        const bool remote = self->sending && self->sending->remote;
        self->stopSendingNow();
        if (remote) self->closeClientNow(false, false);
        self->emitSnapshot(true);
        done(std::nullopt);
    });
}

// Leaves a sending to the hub on this device untouched, since it does not use the client.
void LvEngine::disconnect(Done done) {
    TARN_LV_ON_ENGINE({
        if (self->sending && self->sending->remote) self->stopSendingNow();
        self->closeClientNow(false, false);
        self->emitSnapshot(true);
        done(std::nullopt);
    });
}

// Everything that may still use the account's identity is stopped before the identity is removed.
void LvEngine::forgetAccount(std::string account, Done done) {
    Impl* self = impl_.get();
    self->queue->post([self, account = std::move(account), done = std::move(done)] {
        if (self->shutting) return;
        self->stopSendingNow();
        self->stopHubNow();
        self->closeClientNow(true, false);
        self->env.forgetIdentity(engineLower(account));
        self->live.withLock([](LvLive& l) { l.deviceId.clear(); });
        self->emitSnapshot(true);
        done(std::nullopt);
    });
}

void LvEngine::startSonySource(std::string cameraKey, LvSonySourceFactory make, Done done) {
    Impl* self = impl_.get();
    self->queue->post([self, cameraKey = std::move(cameraKey), make = std::move(make), done = std::move(done)] {
        if (!self->shutting) self->startSonySource(cameraKey, make, done);
    });
}

void LvEngine::stopSonySource(std::string cameraKey, Done done) {
    Impl* self = impl_.get();
    self->queue->post([self, cameraKey = std::move(cameraKey), done = std::move(done)] {
        if (self->shutting) return;
        self->stopSonySource(cameraKey);
        done(std::nullopt);
    });
}

// Answers whether this device may send through its own hub: done gets no failure when it may.
void LvEngine::requireSendingHub(Done done) {
    TARN_LV_ON_ENGINE({ done(self->sendingHubFailure()); });
}

void LvEngine::monitorTickForTesting(bool slow, std::function<void()> done) {
    Impl* self = impl_.get();
    self->queue->post([self, slow, done = std::move(done)] {
        self->monitorTick(slow);
        done();
    });
}

// Waits for the engine queue, so it must not be called from a task that is running there.
std::string LvEngine::diagnosticsLine() {
    Impl* self = impl_.get();
    return engineRunOn(*self->queue, [self] { return self->diagnosticsLine(); });
}

// Has a value only while this device sends to its own hub; with a remote hub, or before
// registration, it is empty.
std::optional<std::uint32_t> LvEngine::localCameraId() {
    Impl* self = impl_.get();
    return engineRunOn(*self->queue, [self]() -> std::optional<std::uint32_t> {
        const auto t = self->frameTarget->withLock([](const Impl::Target& v) { return v; });
        if (!t.hub) return std::nullopt;
        return t.camera;
    });
}

} // namespace tarn::liveview
