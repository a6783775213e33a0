// Two engines in one process, each a device of its own (identity, frame
// bus, queues), on loopback with the in-process mDNS: one runs a hub and
// sends the test pattern into it, the other finds the hub, connects as a
// viewer and decodes the pattern in a tile.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "engine/lv_engine.h"
#include "engine/lv_test_pattern.h"
#include "engine/lv_tile_decoder.h"
#include "net/mdns.h"
#include "security/secure_store.h"
#include "testing/temp_dir.h"
#include "transport/lv_hub_test_support.h"

namespace tarn::liveview {
namespace {

using namespace std::chrono_literals;

// Waits, polling, for a condition that other threads make true.
bool engineEventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = 20s) {
    // The steady clock keeps a change of the system time from stretching or cutting the wait.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (pred()) return true;
        std::this_thread::sleep_for(5ms);
    }
    // One last look after the deadline, for a condition that came true during the final sleep.
    return pred();
}

// An operation's outcome, waited for.
struct EngineResult {
    std::mutex mutex;
    std::condition_variable cv;
    // Two levels: the outer one is empty until the operation has answered, the inner one is empty
    // when it succeeded.
    std::optional<std::optional<LvFailure>> value;
    // The callback keeps a bare pointer to this object, so the result must live until the
    // operation has answered. Notifying under the lock keeps a woken waiter from returning, and
    // destroying the condition variable, before notify_all is done.
    LvEngine::Done done() {
        return [this](std::optional<LvFailure> f) {
            std::lock_guard lock(mutex);
            value = std::move(f);
            cv.notify_all();
        };
    }
    std::optional<LvFailure> wait() {
        std::unique_lock lock(mutex);
        // A missing answer becomes a failure of its own, so the test ends with a message and does
        // not hang.
        if (!cv.wait_for(lock, 30s, [&] { return value.has_value(); })) return LvFailure{"TIMEOUT", "no answer"};
        return *value;
    }
};

// A complete device around one engine. The member order matters, as members are built from top to
// bottom: the store needs the directory, the identity needs the store and the account, and the
// engine's callbacks reach the rest through this.
struct EngineDevice {
    testutil::TempDir home;
    LvIdentityStore identities;
    std::string account;
    LvTLSIdentity identity;
    LvCaptureRegistry captures;
    // Atomic because the test changes it while the engine may be reading it through its
    // environment.
    std::atomic<LvThermal> thermal{LvThermal::nominal};
    std::mutex logMutex;
    std::vector<std::string> logLines;
    std::unique_ptr<LvEngine> engine;

    // The capture factory accepts ids that begin with "builtin:pattern", so "builtin:pattern-2" is
    // a second source to switch to. Other ids get the E_LV_SOURCE failure that the role test
    // expects to see unchanged.
    EngineDevice(std::shared_ptr<net::Mdns> mdns, std::string who)
        : identities(security::SecureStore(home / "secrets")),
          account(std::move(who)),
          identity(*identities.load(account)),
          captures([](const std::string& id) -> Expected<std::shared_ptr<LvCaptureSource>, LvFailure> {
              if (id.rfind("builtin:pattern", 0) != 0)
                  return unexpected(LvFailure{"E_LV_SOURCE", "Zdroj obrazu není připojený"});
              return std::make_shared<LvCaptureSource>(id, lvMakePatternDevice(640, 360));
          }) {
        LvEngineEnvironment env;
        env.mdns = std::move(mdns);
        env.bindHost = "127.0.0.1";
        env.loadIdentity = [this](const std::string& a) { return identities.load(a); };
        env.forgetIdentity = [this](const std::string& a) { identities.forget(a); };
        env.deviceSecret = [this] { return identities.deviceSecret(); };
        // A plain pointer: the registry stays owned by this device and has to outlive the engine.
        env.captures = &captures;
        env.thermal = [this] { return thermal.load(); };
        // No battery, which is why the diagnostics line is expected to say battery=-1%.
        env.battery = [] { return std::optional<double>(); };
        env.logTap = [this](const std::string& line) {
            std::lock_guard lock(logMutex);
            logLines.push_back(line);
        };
        engine = std::make_unique<LvEngine>(std::move(env));
        // Passes are checked against the test issuer's public keys, and no transport is fixed; the
        // loopback test sets one on the viewer.
        engine->setConfiguration(issuer().verifier(), std::nullopt);
    }
    // The engine goes first, while the log, the identities and the captures that its callbacks use
    // still exist.
    ~EngineDevice() { engine.reset(); }

    // The pass is tied to this device's certificate fingerprint, so another device cannot present
    // it. The account serves as both id and name.
    std::string pass(const std::string& role) const {
        return issuer().userPass(account, account, role, identity.fingerprint, LvClock::system().unixSeconds() - 10);
    }
    std::string hubPass() const { return issuer().hubPass(identity.fingerprint, LvClock::system().unixSeconds() - 10); }
    // Counts whole lines equal to the text, not lines that contain it.
    int logged(const std::string& text) {
        std::lock_guard lock(logMutex);
        return static_cast<int>(std::count(logLines.begin(), logLines.end(), text));
    }
};

// The viewer's tile: the decoder on the bus, and what it read from the
// pictures (shared, as queued decoding may outlive the tile).
struct EngineTileSeen {
    // Guards both lists. They can differ in length: keyframes gets an entry for each delivered
    // frame, counters only for a decoded picture whose code could be read.
    std::mutex mutex;
    std::vector<std::uint32_t> counters;
    std::vector<bool> keyframes;
};

struct EngineTile {
    std::shared_ptr<EngineTileSeen> seen = std::make_shared<EngineTileSeen>();
    std::shared_ptr<LvTileDecoder> decoder;
    std::uint64_t token = 0;
    LvFrameBus* bus = nullptr;

    // Connects the bus to the decoder and the decoder to the shared record. The callbacks hold
    // their own references to that record, but the bus is kept as a plain reference, so it must
    // outlive the tile and its decoder.
    void attach(LvFrameBus& b, std::uint32_t camera) {
        bus = &b;
        decoder = std::make_shared<LvTileDecoder>(
            [seen = seen](const LvDecodedPictureRef& p) {
                // The pattern is read before the lock is taken, so the test's polling is not held
                // up by it. A picture without a readable code is left out.
                auto code = lvReadTestPattern(p->pixels.data() + 1, p->stride, p->width, p->height, 4);
                std::lock_guard lock(seen->mutex);
                if (code) seen->counters.push_back(code->counter);
            },
            [&b, camera](LvLayer layer) { b.requestKeyframe(camera, layer); });
        token = b.registerTile(camera, LvLayer::preview, [seen = seen, decoder = decoder](const LvFrame& f) {
            {
                // The lock must end with this block: the picture callback takes the same mutex and
                // would deadlock if decode called it directly.
                std::lock_guard lock(seen->mutex);
                seen->keyframes.push_back(f.isKeyframe);
            }
            decoder->decode(f);
        });
    }
    ~EngineTile() {
        // A tile that was never attached has no bus and no token to give back.
        if (bus) bus->unregister(token);
    }
    std::size_t count() {
        std::lock_guard lock(seen->mutex);
        return seen->counters.size();
    }
    // Wants movement, not just pictures: counters 5, 5, 5 fail and 5, 6, 7 pass.
    bool advancing() {
        std::lock_guard lock(seen->mutex);
        return seen->counters.size() >= 3 && seen->counters.back() > seen->counters.front();
    }
    std::size_t framesSeen() {
        std::lock_guard lock(seen->mutex);
        return seen->keyframes.size();
    }
    // Takes an earlier framesSeen() as the index, so only frames delivered after that count are
    // looked at.
    bool keyframeSince(std::size_t index) {
        std::lock_guard lock(seen->mutex);
        for (std::size_t i = index; i < seen->keyframes.size(); ++i)
            if (seen->keyframes[i]) return true;
        return false;
    }
};

class LvEngineLoopbackTest : public ::testing::TestWithParam<LvTransport> {
protected:
    // Guards hubs and viewerErrors, which the viewer's event callbacks fill while the test reads.
    std::mutex hubsMutex;
    std::vector<LvDiscoveredHub> hubs;
    std::vector<LvFailure> viewerErrors;
    // Declared before the two devices because both take it in their constructors; sharing it is
    // what lets the viewer discover the hub.
    std::shared_ptr<net::FakeMdns> mdns = std::make_shared<net::FakeMdns>();
    EngineDevice hub{mdns, "hub-operator"};
    EngineDevice viewer{mdns, "viewer"};

    std::string startHub() {
        EngineResult r;
        // The blanks around the name are deliberate: the snapshot must show "Stage A". The test
        // calls this a second time to get a hub with a new id.
        hub.engine->startHub("doc-1", "proj", "  Stage A ", hub.hubPass(), hub.pass("editor"), r.done());
        const auto failure = r.wait();
        // The message is evaluated only when the check fails, and then there is a failure to read
        // it from.
        EXPECT_FALSE(failure) << failure->message;
        return hub.engine->snapshot().hub->hubId;
    }

    // Returns a copy, so the caller can look through the list without holding the lock.
    std::vector<LvDiscoveredHub> hubsSeen() {
        std::lock_guard lock(hubsMutex);
        return hubs;
    }
};

// One long scenario, run once per transport. Each stage builds on the one before: hub, sending,
// discovery, viewing, source switch, thermal change, hub restart and kick.
TEST_P(LvEngineLoopbackTest, HubSendsThePatternAndAViewerDecodesIt) {
    // Only the viewer is tied to the transport under test, and this has to happen before it
    // connects. The hub offers both.
    viewer.engine->setConfiguration(issuer().verifier(), GetParam());
    // Installed before discovery starts, so that the first list of hubs is not missed.
    viewer.engine->events().install({nullptr,
                                     [this](const std::vector<LvDiscoveredHub>& h) {
                                         std::lock_guard lock(hubsMutex);
                                         hubs = h;
                                     },
                                     [this](const LvFailure& f) {
                                         std::lock_guard lock(hubsMutex);
                                         viewerErrors.push_back(f);
                                     }});
    const std::string hubId = startHub();
    EXPECT_EQ(hub.engine->snapshot().hub->name, "Stage A");
    EXPECT_EQ(hub.engine->snapshot().role, LvRole::hub);

    EngineResult sent;
    // "self" means the hub on this same device. Ids are matched without regard to case: "PROJ"
    // fits the hub started for "proj", as "DOC-1" finds "doc-1" below.
    hub.engine->startSending("self", "PROJ", hub.pass("editor"), "builtin:pattern", "Kamera 1", sent.done());
    ASSERT_FALSE(sent.wait());
    const auto camera = hub.engine->localCameraId();
    ASSERT_TRUE(camera);
    EXPECT_TRUE(hub.engine->snapshot().isSending);

    viewer.engine->startDiscovery("DOC-1");
    // Waits until both transports are announced, as the run may need either one.
    ASSERT_TRUE(engineEventually([&] {
        auto seen = hubsSeen();
        return !seen.empty() && seen[0].quic && seen[0].tcp;
    }));
    EngineResult connected;
    viewer.engine->connect(hubId, "proj", viewer.pass("viewer"), connected.done());
    const auto failure = connected.wait();
    ASSERT_FALSE(failure) << failure.value().code << " " << failure.value().message;
    EXPECT_EQ(viewer.engine->snapshot().role, LvRole::viewer);

    // A local of the test body, so it leaves the bus before the fixture destroys the viewer's
    // engine.
    EngineTile tile;
    // The camera number the hub gave its own sender is the same number the viewer subscribes to.
    tile.attach(viewer.engine->bus(), *camera);
    ASSERT_TRUE(engineEventually([&] { return tile.advancing(); })) << tile.count();

    // The sender's size and rate reach the viewer's roster within a second or so.
    ASSERT_TRUE(engineEventually(
        [&] {
            auto s = viewer.engine->snapshot();
            // The size check comes first, as the roster may still be empty while polling.
            return s.cameras.size() == 1 && s.cameras[0].width == 640 && s.cameras[0].fps == 30;
        },
        3s));
    EXPECT_EQ(viewer.engine->snapshot().cameras[0].label, "Kamera 1");
    ASSERT_TRUE(engineEventually([&] { return viewer.engine->snapshot().cameras[0].state == LvTileState::live; }));

    // A source switch restarts the layers with a keyframe.
    std::this_thread::sleep_for(300ms);
    // Taken before the switch, so that a keyframe from the start of the stream cannot pass for the
    // one the switch must bring.
    const std::size_t before = tile.framesSeen();
    EngineResult switched;
    hub.engine->switchSource("builtin:pattern-2", switched.done());
    ASSERT_FALSE(switched.wait());
    ASSERT_TRUE(engineEventually([&] { return tile.keyframeSince(before); }, 1500ms));
    EXPECT_EQ(hub.engine->snapshot().sendingSourceId, "builtin:pattern-2");

    // A thermal change is logged once.
    hub.thermal = LvThermal::serious;
    // Both ticks see the same level. The first logs the change and the second must stay quiet, so
    // the count below is exactly 1.
    for (int i = 0; i < 2; ++i) {
        EngineResult tick;
        // The tick reports with a callback that takes no argument; this turns it into a success
        // result that can be waited for.
        hub.engine->monitorTickForTesting(true, [&] { tick.done()(std::nullopt); });
        tick.wait();
    }
    EXPECT_EQ(hub.logged("Live View: teplota zařízení serious"), 1);

    // The hub's diagnostics line, once the encoder has taken the new level.
    ASSERT_TRUE(engineEventually([&] { return hub.engine->diagnosticsLine().find("@15 cams") != std::string::npos; }));
    const auto diag = hub.engine->diagnosticsLine();
    EXPECT_EQ(diag.rfind("LV-DIAG role=hub net=hub reconnecting=false peers=1 rtt=", 0), 0U) << diag;
    // At the serious level the encoder runs at 15 frames a second, where the roster showed 30
    // before, and the size stays 640x360.
    EXPECT_NE(diag.find("thermal=serious battery=-1% enc=640x360@15 cams=[" + std::to_string(*camera) + ":"),
              std::string::npos)
        << diag;
    const auto viewerDiag = viewer.engine->diagnosticsLine();
    EXPECT_NE(viewerDiag.find(std::string("role=viewer net=") + (GetParam() == LvTransport::tcp ? "tcp" : "quic")),
              std::string::npos)
        << viewerDiag;

    // The hub comes back under a new id: the pinned viewer finds it again.
    EngineResult stopped;
    hub.engine->stopHub(stopped.done());
    ASSERT_FALSE(stopped.wait());
    // Losing the hub does not end the viewer's role; it keeps looking.
    ASSERT_TRUE(engineEventually([&] { return viewer.engine->snapshot().reconnecting; }));
    const std::string newId = startHub();
    // Without a different id, the wait below could not tell the new hub from the old one.
    ASSERT_NE(newId, hubId);
    ASSERT_TRUE(engineEventually(
        [&] {
            auto s = viewer.engine->snapshot();
            // The three conditions are read from one snapshot, so they hold at the same moment.
            return !s.reconnecting && s.hub && s.hub->hubId == newId;
        },
        30s));

    // A kick ends the connection for good.
    std::string peerId;
    // The hub may list the returning viewer a little later, so this polls. The peer id is read
    // only now, after the reconnect.
    ASSERT_TRUE(engineEventually([&] {
        auto s = hub.engine->snapshot();
        if (s.peers.empty()) return false;
        peerId = s.peers[0].peerId;
        return true;
    }));
    EngineResult kicked;
    hub.engine->kickPeer(peerId, std::nullopt, kicked.done());
    ASSERT_FALSE(kicked.wait());
    ASSERT_TRUE(engineEventually([&] {
        // The error code tells the kick apart from a lost hub, after which the viewer would go on
        // reconnecting.
        auto s = viewer.engine->snapshot();
        return s.role == LvRole::idle && s.error && s.error->code == "E_LV_KICKED";
    }));
    std::this_thread::sleep_for(2500ms); // longer than the reconnect interval
    EXPECT_EQ(viewer.engine->snapshot().role, LvRole::idle);
    EXPECT_FALSE(viewer.engine->snapshot().reconnecting);
}

// The transport's text becomes part of the test name, which GoogleTest requires to be unique and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Transports, LvEngineLoopbackTest, ::testing::Values(LvTransport::quic, LvTransport::tcp),
                         [](const auto& info) { return std::string(lvTransportText(info.param)); });

// Goes through the refusals in an order that matters: first with no role running, then with a hub
// running, then after the account is forgotten. The exact texts are compared, so changing a
// message means changing it here too.
TEST(LvEngineTest, RoleChecksBeforeAnythingRuns) {
    auto mdns = std::make_shared<net::FakeMdns>();
    EngineDevice device(mdns, "editor");
    LvEngine& e = *device.engine;
    // Runs one operation to its end with a fresh result, which stays alive until the answer or the
    // timeout; an empty return means success.
    const auto run = [&](auto&& op) {
        EngineResult r;
        op(r.done());
        return r.wait();
    };
    // No hub runs here either, yet the viewer's role is what gets reported, so the role is checked
    // first. The same call with an editor pass then reaches the missing hub.
    EXPECT_EQ(run([&](auto d) { e.startSending("self", "proj", device.pass("viewer"), kLvPatternSourceId, "x", d); }),
              (LvFailure{"E_LV_NOT_ALLOWED", "Vysílat mohou jen správci a editoři Live View."}));
    EXPECT_EQ(run([&](auto d) { e.startSending("self", "proj", device.pass("editor"), kLvPatternSourceId, "x", d); }),
              (LvFailure{"E_LV_NETWORK", "Na tomto zařízení neběží hub"}));
    EXPECT_EQ(run([&](auto d) { e.switchSource("builtin:pattern", d); }),
              (LvFailure{"E_LV_SOURCE", "Zařízení teď nevysílá"}));
    EXPECT_EQ(run([&](auto d) { e.connect("0123456789abcdef", "proj", device.pass("viewer"), d); }),
              (LvFailure{"E_LV_NETWORK", "Hub v této síti nevidím. Jste na stejné Wi-Fi nebo hotspotu?"}));
    // The hub is just as absent as in the call before, but an unreadable pass is reported ahead of
    // it.
    EXPECT_EQ(run([&](auto d) { e.connect("0123456789abcdef", "proj", "not a pass", d); }),
              (LvFailure{"E_LV_PASS_INVALID", "Průkaz Live View neplatí"}));
    EXPECT_EQ(run([&](auto d) { e.kickPeer("x", std::nullopt, d); }), (LvFailure{"E_LV_NETWORK", "Hub neběží"}));
    // A name made only of blanks is empty once trimmed.
    EXPECT_EQ(run([&](auto d) { e.startHub("doc", "proj", " \n\t", device.hubPass(), device.pass("editor"), d); }),
              (LvFailure{"E_LV_NETWORK", "Hub potřebuje název"}));
    // A hub pass for another device's certificate.
    const auto otherHubPass = issuer().hubPass(lvTestFingerprint(7), LvClock::system().unixSeconds() - 10);
    // The pass itself comes from the right issuer; it is refused because its fingerprint is not
    // that of this device's certificate.
    EXPECT_EQ(run([&](auto d) { e.startHub("doc", "proj", "A", otherHubPass, device.pass("editor"), d); }),
              (LvFailure{"E_LV_PASS_INVALID", "Průkaz hubu patří jinému zařízení, stáhni ho znovu"}));
    // A user pass bound to another device.
    const auto foreign =
        issuer().userPass("editor", "E", "editor", lvTestFingerprint(9), LvClock::system().unixSeconds() - 10);
    EXPECT_EQ(run([&](auto d) { e.connect("0123456789abcdef", "proj", foreign, d); }),
              (LvFailure{"E_LV_PASS_INVALID", "Průkaz patří jinému zařízení, stáhni ho znovu"}));
    // Two quick hub starts leave one hub.
    EngineResult first;
    EngineResult second;
    // The second start is issued without waiting for the first. Both results are waited for below,
    // so neither callback outlives its object.
    e.startHub("doc", "proj", "A", device.hubPass(), device.pass("editor"), first.done());
    e.startHub("doc", "proj", "B", device.hubPass(), device.pass("editor"), second.done());
    // The first is overtaken, unless it had already finished when the second came.
    if (const auto firstFailure = first.wait()) {
        EXPECT_EQ(*firstFailure, (LvFailure{"E_LV_NETWORK", "Spuštění bylo zrušeno"}));
    }
    EXPECT_FALSE(second.wait());
    EXPECT_EQ(e.snapshot().hub->name, "B");
    // From here on a hub is running, which rules out connecting as a viewer or sending to another
    // hub id.
    EXPECT_EQ(run([&](auto d) { e.connect("0123456789abcdef", "proj", device.pass("viewer"), d); }),
              (LvFailure{"E_LV_NETWORK", "Na tomto zařízení běží hub, kamery jsou vidět přímo na něm"}));
    EXPECT_EQ(run([&](auto d) { e.startSending("0123456789abcdef", "proj", device.pass("editor"), "x", "x", d); }),
              (LvFailure{"E_LV_NETWORK", "Na tomto zařízení běží hub, vysílej do něj (hubId 'self')"}));
    // The pass belongs to a different project than the one asked for; only the code is compared
    // here.
    EXPECT_EQ(run([&](auto d) { e.startSending("self", "other", device.pass("editor"), "x", "x", d); }).value().code,
              "E_LV_PASS_INVALID");
    // Role, hub and pass are all in order this time, so the capture factory's own failure comes
    // through.
    EXPECT_EQ(run([&](auto d) { e.startSending("self", "proj", device.pass("editor"), "external:none", "x", d); }),
              (LvFailure{"E_LV_SOURCE", "Zdroj obrazu není připojený"}));
    // Forgetting the account ends the role and clears the device id.
    EXPECT_FALSE(e.snapshot().deviceId.empty());
    // The account is "editor", so the match ignores case; the running hub ends with it.
    EXPECT_FALSE(run([&](auto d) { e.forgetAccount("EDITOR", d); }));
    EXPECT_EQ(e.snapshot().role, LvRole::idle);
    EXPECT_EQ(e.snapshot().deviceId, "");
    // Subscriptions read the camera id as the platform does.
    e.setSubscription("+7", "full");
    EXPECT_EQ(e.bus().aggregateLayer(7), LvLayer::full);
    // "abc" is no camera number, so the call changes nothing and camera 7 keeps its full layer.
    e.setSubscription("abc", "preview");
    EXPECT_EQ(e.bus().aggregateLayer(7), LvLayer::full);
    // An unknown layer name removes the subscription and does not leave the old layer in place.
    e.setSubscription("7", "hd");
    EXPECT_FALSE(e.bus().aggregateLayer(7));
    // Unconfigured.
    LvEngine bare{LvEngineEnvironment{}};
    EngineResult r;
    bare.connect("0123456789abcdef", "proj", "x", r.done());
    EXPECT_EQ(r.wait(), (LvFailure{"E_LV_PASS_INVALID", "Live View není nastavené (chybí klíče průkazů)"}));
    // An empty set of keys is refused as invalid and not taken as a configuration without keys.
    EXPECT_EQ(bare.configure({}, std::nullopt).error(),
              (LvFailure{"E_LV_PASS_INVALID", "Veřejné klíče průkazů jsou neplatné"}));
}

} // namespace
} // namespace tarn::liveview
