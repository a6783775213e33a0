// The hub on its real listener and the client on its real connector, over
// TLS on loopback TCP: found through mDNS, welcomed, frames relayed.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/logger.h"
#include "net/mdns_avahi.h"
#include "net/net_test_util.h"
#include "testing/temp_dir.h"
#include "transport/lv_hub.h"
#include "transport/lv_hub_test_support.h"
#include "transport/lv_net_connector.h"
#include "transport/lv_net_listener.h"
#include "transport/lv_synthetic_frames_test_support.h"

namespace tarn::liveview {
namespace {

using net::testing::runOn;
using net::testing::waitFor;

std::int64_t nowSeconds() { return LvClock::system().unixSeconds(); }

// The hub and the viewer each have their own identity, frame bus and event queue, so frames can
// pass between them only over the network. Both objects are made and destroyed on their own queue.
struct NetHubTest : ::testing::Test {
    testutil::TempDir tmp;
    LvIdentityStore identities{security::SecureStore(tmp / "secrets")};
    LvTLSIdentity hubIdentity = *identities.load("hub@example.cz");
    LvTLSIdentity viewerIdentity = *identities.load("viewer@example.cz");
    net::EventQueue hubQueue{"lv-net-hub"};
    net::EventQueue clientQueue{"lv-net-client"};
    net::FakeMdns mdns;
    LvFrameBus hubBus;
    LvFrameBus clientBus;
    std::unique_ptr<LvHub> hub;
    std::unique_ptr<LvClient> client;
    // Two levels: the outer optional says whether the callback has come, the inner one holds its
    // failure. So started.has_value() with an empty *started is success, and the tests read
    // ASSERT_FALSE(*started) that way. `connected` works alike.
    std::optional<std::optional<LvFailure>> started;
    std::optional<std::optional<LvFailure>> connected;
    // Both ports stay 0 until a listener reports the one it bound.
    std::uint16_t tcpPort = 0;
    std::uint16_t quicPort = 0;
    std::vector<LvFailure> hubErrors;  // hub queue
    std::vector<LvHubState> hubStates; // hub queue
    std::string hubPassDevice;         // the device the hub's pass names; empty: the hub's own
    std::vector<std::string> passes;   // every pass the hubs and viewers were given
    std::mutex framesMutex;
    std::vector<LvFrame> frames; // what the viewer's tile received

    // The callbacks of the hub and the client write to members declared after them, which would be
    // destroyed earlier by default. Resetting both here, each on its queue, ends them while those
    // members still exist.
    ~NetHubTest() override {
        runOn(clientQueue, [&] { client.reset(); });
        runOn(hubQueue, [&] { hub.reset(); });
    }

    // Both passes come from the test issuer, dated 10 seconds back, and are verified against the
    // same `now`. The verified claims are dereferenced unchecked, so a pass the verifier refuses
    // must not be set up here.
    LvHubConfig hubConfig() const {
        const auto now = nowSeconds();
        LvHubConfig c;
        c.verifier = issuer().verifier();
        c.hubId = "0123456789abcdef";
        c.projectId = "proj";
        c.documentId = "doc-1";
        c.salt = {1, 2, 3, 4, 5, 6, 7, 8};
        c.hubName = "Stage A";
        // Only this pass follows hubPassDevice. The identity pass and the fingerprint below stay
        // the hub's own, so a test that sets the field creates exactly one mismatch.
        c.hubPass = issuer().hubPass(hubPassDevice.empty() ? hubIdentity.fingerprint : hubPassDevice, now - 10);
        c.hubPassClaims = *c.verifier.verifyHubPass(c.hubPass, "proj", now);
        c.identityPass = issuer().userPass("operator", "Operátor", "editor", hubIdentity.fingerprint, now - 10);
        c.hubClaims = *c.verifier.verifyClientPass(c.identityPass, "proj", now);
        c.deviceId = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
        c.fingerprint = hubIdentity.fingerprint;
        return c;
    }

    // `tcpOnly`: the QUIC listener left out, for what only the TCP one shows.
    void startHub(net::Mdns* advertiser, LvNetListenerSettings settings = {"127.0.0.1", 0, 0, {}},
                  bool tcpOnly = false) {
        // Replaces any onListening the caller put in the settings. With port 0 the system picks a
        // free port, and this callback is how the tests learn it.
        settings.onListening = [this](LvTransport transport, std::uint16_t port) {
            (transport == LvTransport::tcp ? tcpPort : quicPort) = port;
        };
        auto factory = std::make_shared<LvNetListenerFactory>(hubIdentity, advertiser, settings);
        // An empty maker makes the factory's create() return an error for QUIC, which leaves the
        // hub its TCP listener.
        if (tcpOnly) factory->setMaker(LvTransport::quic, nullptr);
        runOn(hubQueue, [&] {
            LvHubOutputs outputs;
            outputs.onError = [this](const LvFailure& f) { hubErrors.push_back(f); };
            outputs.onState = [this](const LvHubState& state) { hubStates.push_back(state); };
            auto config = hubConfig();
            passes.push_back(config.hubPass);
            passes.push_back(config.identityPass);
            hub = std::make_unique<LvHub>(std::move(config), hubBus, std::move(outputs), hubQueue, factory);
            // Even an empty f fills the outer optional, which is what ends the wait below on
            // success.
            hub->start([this](std::optional<LvFailure> f) { started = std::move(f); });
        });
        ASSERT_TRUE(waitFor(hubQueue, [&] { return started.has_value(); }));
    }

    // Returns once connect() has answered, with success or failure; the caller checks `connected`.
    // That field must be reset before a second call, or the wait ends at once on the old answer.
    // The pass names the fingerprint of the same identity the connector presents in TLS.
    void connectViewer(const LvHubTarget& target) {
        LvClient::Config config;
        config.projectId = "proj";
        config.pass = issuer().userPass("viewer", "Divák", "viewer", viewerIdentity.fingerprint, nowSeconds() - 10);
        passes.push_back(config.pass);
        config.verifier = issuer().verifier();
        config.deviceId = "bbbbbbbb-bbbb-4ccc-8ddd-eeeeeeeeeeee";
        auto connector = std::make_shared<LvNetConnector>(viewerIdentity);
        runOn(clientQueue, [&] {
            client = std::make_unique<LvClient>(config, clientBus, LvClientOutputs{}, clientQueue, connector);
            client->connect(target, [this](std::optional<LvFailure> f) { connected = std::move(f); });
        });
        ASSERT_TRUE(waitFor(
            clientQueue, [&] { return connected.has_value(); }, 15.0));
    }
};

TEST_F(NetHubTest, ViewerFindsTheHubOverMdnsAndReceivesItsCameraFrames) {
    startHub(&mdns);
    ASSERT_FALSE(*started) << (*started)->message;
    ASSERT_NE(tcpPort, 0);

    std::vector<LvDiscoveredHub> found;
    std::mutex foundMutex;
    net::EventQueue discoveryQueue{"lv-net-discovery"};
    LvDiscovery discovery(
        mdns, discoveryQueue,
        [&](const std::vector<LvDiscoveredHub>& hubs) {
            std::lock_guard lock(foundMutex);
            found = hubs;
        },
        [](const LvFailure&) {});
    // The hub was configured with "doc-1"; asking in capitals shows that the case of a document id
    // does not matter to discovery.
    discovery.start("DOC-1");
    ASSERT_TRUE(waitFor(discoveryQueue, [&] {
        std::lock_guard lock(foundMutex);
        return !found.empty();
    }));
    // The target is a value of its own, so it stays usable after discovery stops.
    auto target = lvHubTarget(*discovery.hub("0123456789abcdef"));
    discovery.stop();
    // Both services are found; the client takes QUIC first.
    ASSERT_TRUE(target.quic);
    EXPECT_EQ(target.quic->host, "127.0.0.1");
    ASSERT_TRUE(target.tcp);
    EXPECT_EQ(target.tcp->host, "127.0.0.1");
    EXPECT_EQ(target.tcp->port, tcpPort);

    std::uint32_t camera = 0;
    // The hub assigns the camera number, so the tile can be registered only after this.
    runOn(hubQueue, [&] { camera = *hub->registerLocalCamera(LvSourceKind::builtin, "Hlavní"); });

    clientBus.registerTile(camera, LvLayer::preview, [&](const LvFrame& f) {
        std::lock_guard lock(framesMutex);
        frames.push_back(f);
    });
    connectViewer(target);
    ASSERT_FALSE(*connected) << (*connected)->message;
    EXPECT_EQ(runOn(clientQueue, [&] { return client->phase(); }), LvClient::Phase::active);

    // The viewer's subscription reaches the hub; then the hub's own frames reach the tile.
    ASSERT_TRUE(waitFor(hubQueue, [&] {
        // Waits for the subscription as well as the active phase: a frame sent with no subscriber
        // would not reach the viewer.
        for (const auto& [id, peer] : hub->peers())
            if (peer.phase == LvHub::PeerPhase::active && hub->fanOut().subscriberCount(camera) > 0) return true;
        return false;
    }));
    // Each poll sends one more frame and then counts the arrivals, so the wait itself drives the
    // stream. Only frame 0 is a keyframe; the last check, that the first frame received is one,
    // therefore depends on the subscription being in place before this loop.
    std::uint64_t index = 0;
    ASSERT_TRUE(waitFor(clientQueue, [&] {
        hub->sendLocalFrame(lvSyntheticFrame(camera, LvLayer::preview, index, 3000, index == 0));
        ++index;
        std::lock_guard lock(framesMutex);
        return frames.size() >= 3;
    }));
    // More frames than the three needed may have been sent, and the late ones can still arrive
    // while the list is read.
    std::lock_guard lock(framesMutex);
    for (const auto& f : frames) {
        EXPECT_EQ(f.camera, camera);
        EXPECT_TRUE(lvIsSyntheticFrame(f));
    }
    EXPECT_TRUE(frames.front().isKeyframe);
}

TEST_F(NetHubTest, TheDefaultBindTakesIPv4AndIPv6OverBothTransports) {
    startHub(nullptr, LvNetListenerSettings{});
    ASSERT_FALSE(*started) << (*started)->message;
    ASSERT_NE(tcpPort, 0);
    ASSERT_NE(quicPort, 0);
    for (const char* host : {"127.0.0.1", "::1"}) {
        for (const auto transport : {LvTransport::quic, LvTransport::tcp}) {
            SCOPED_TRACE(std::string(host) + " " + std::string(lvTransportText(transport)));
            // With a single endpoint set, the client has no other transport to turn to, so a
            // success proves the one under test.
            LvHubTarget target{"0123456789abcdef", std::nullopt, std::nullopt};
            (transport == LvTransport::quic ? target.quic : target.tcp) =
                LvEndpoint{host, transport == LvTransport::quic ? quicPort : tcpPort};
            connected.reset();
            connectViewer(target);
            ASSERT_FALSE(*connected) << (*connected)->message;
            EXPECT_EQ(runOn(clientQueue, [&] { return client->transport(); }), transport);
            runOn(clientQueue, [&] { client.reset(); });
            // The hub lets the viewer go before the next one comes with the same pass.
            ASSERT_TRUE(waitFor(
                hubQueue, [&] { return hub->peers().empty(); }, 15.0));
        }
    }
}

TEST_F(NetHubTest, ThePassGoesOnlyToAProvenHubAndNoPassIsLogged) {
    // Capture starts before the first hub, so the search at the end covers the whole run.
    ScopedLogCapture logs;
    // A hub whose pass names another device than the certificate it shows.
    hubPassDevice = viewerIdentity.fingerprint;
    startHub(nullptr);
    ASSERT_FALSE(*started) << (*started)->message;
    for (const auto transport : {LvTransport::quic, LvTransport::tcp}) {
        SCOPED_TRACE(std::string(lvTransportText(transport)));
        LvHubTarget target{"0123456789abcdef", std::nullopt, std::nullopt};
        (transport == LvTransport::quic ? target.quic : target.tcp) =
            LvEndpoint{"127.0.0.1", transport == LvTransport::quic ? quicPort : tcpPort};
        connected.reset();
        connectViewer(target);
        ASSERT_TRUE(*connected);
        // The refusal is the viewer's own verdict on the hub, and it must be the same over either
        // transport.
        EXPECT_EQ((*connected)->code, "E_LV_HUB_UNTRUSTED");
        runOn(clientQueue, [&] { client.reset(); });
        ASSERT_TRUE(waitFor(
            hubQueue, [&] { return hub->peers().empty(); }, 15.0));
    }
    // Had the viewer's valid pass reached the hub, the hub would have admitted it.
    runOn(hubQueue, [&] {
        // Going through each recorded state, not just the present one, also catches a viewer that
        // was admitted and had left again.
        for (const auto& state : hubStates) EXPECT_TRUE(state.peers.empty());
        hub.reset();
    });

    // The same viewer with a proven hub is admitted.
    hubPassDevice.clear();
    // It still holds the first hub's result, which would end the wait in startHub() before the
    // second hub is up.
    started.reset();
    startHub(nullptr);
    ASSERT_FALSE(*started) << (*started)->message;
    connected.reset();
    connectViewer(LvHubTarget{"0123456789abcdef", LvEndpoint{"127.0.0.1", quicPort}, std::nullopt});
    ASSERT_FALSE(*connected) << (*connected)->message;
    // Both are ended before the log is searched, so what they log while being destroyed is covered
    // too.
    runOn(clientQueue, [&] { client.reset(); });
    runOn(hubQueue, [&] { hub.reset(); });

    // Every pass of the run, whole or its signature, stays out of the log.
    ASSERT_FALSE(logs.records().empty());
    // Two hubs with two passes each make 4, and three viewer connections with one each make 3, so
    // 7. A different count would mean that some pass escapes the search below.
    ASSERT_EQ(passes.size(), 7U);
    for (const auto& pass : passes) {
        EXPECT_FALSE(logs.contains(pass));
        // The signature is what follows the last dot: "a.b.c" gives "c". Without a dot, rfind()
        // gives npos, adding 1 wraps to 0, and the whole pass is searched for again.
        EXPECT_FALSE(logs.contains(pass.substr(pass.rfind('.') + 1)));
    }
}

TEST_F(NetHubTest, ABindErrorFailsTheHubWithTheNetworkMessage) {
    // Something else holds the port.
    auto identity = net::testing::makeIdentity();
    std::unique_ptr<net::TlsListener> taken;
    // Made on the hub's queue, which it listens with, and reset there at the end of the test.
    runOn(hubQueue, [&] {
        auto listening =
            net::TlsListener::listen(hubQueue, *net::SocketAddress::parse("127.0.0.1", 0),
                                     net::TlsSettings{identity, {}, {}}, [](std::unique_ptr<net::TlsConnection>) {});
        if (listening) taken = std::move(listening).value();
    });
    ASSERT_TRUE(taken);
    // The hub is given the port already taken. With QUIC left out, the TCP bind error alone
    // decides how the start ends.
    startHub(&mdns, {"127.0.0.1", taken->port(), 0, {}}, /*tcpOnly=*/true);
    ASSERT_TRUE(*started);
    EXPECT_EQ((*started)->code, "E_LV_NETWORK");
    // rfind() from position 0 can match only at the start, so this checks the prefix; the rest is
    // the system's error text and may vary.
    EXPECT_EQ((*started)->message.rfind("Hub nemůže přijímat spojení: ", 0), 0U) << (*started)->message;
    runOn(hubQueue, [&] { taken.reset(); });
}

// Publishing fails the way a name collision does.
class CollidingMdns final : public net::Mdns {
public:
    std::unique_ptr<net::MdnsHandle> browse(const std::string&, const std::string&, TaskQueue&, ResultsFn,
                                            StateFn) override {
        return nullptr;
    }
    std::unique_ptr<net::MdnsHandle> publish(const std::string&, const std::string&, const std::string&, std::uint16_t,
                                             const net::TxtRecord&, TaskQueue& queue, StateFn onState) override {
        // Posted rather than called, because publish() runs while the listener is still
        // constructing its advertiser. The failure so arrives after start() is through, as a later
        // event on the queue.
        queue.post([onState] { onState(net::MdnsState::failed, "service name collision"); });
        return nullptr;
    }
};

TEST_F(NetHubTest, AnMdnsFailureEndsTheListenerWithTheNetworkMessage) {
    CollidingMdns colliding;
    startHub(&colliding, {"127.0.0.1", 0, 0, {}}, /*tcpOnly=*/true);
    // The text gathers a prefix at each step: "service name collision" becomes "mDNS: service name
    // collision" in the advertiser, and the hub puts its own sentence in front.
    ASSERT_TRUE(waitFor(hubQueue, [&] { return !hubErrors.empty(); }));
    EXPECT_EQ(runOn(hubQueue, [&] { return hubErrors.front(); }),
              (LvFailure{"E_LV_NETWORK", "Hub nemůže přijímat spojení: mDNS: service name collision"}));
    // The failed listener takes no more connections.
    connectViewer(LvHubTarget{"0123456789abcdef", std::nullopt, LvEndpoint{"127.0.0.1", tcpPort}});
    // tcpPort was reported before the failure, and fail() has closed that socket since, so the
    // address is right but nothing accepts there.
    ASSERT_TRUE(*connected);
    EXPECT_EQ((*connected)->code, "E_LV_NETWORK");
}

// A message bus of our own in place of the system bus, with no mDNS daemon on it.
class PrivateSystemBus {
public:
    // The daemon forks, so the command ends and pclose() returns while the bus lives on. It prints
    // its address on the first line and its pid on the second. The variable has to be set before
    // libdbus first connects to the system bus, so the object is created ahead of the Avahi
    // client.
    PrivateSystemBus() {
        FILE* out = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
        if (!out) return;
        char line[512] = {};
        if (std::fgets(line, sizeof line, out)) address_ = line;
        if (std::fgets(line, sizeof line, out)) pid_ = std::atoi(line);
        ::pclose(out);
        while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) address_.pop_back();
        // Copied into a string before setenv(), since the pointer from getenv() need not survive a
        // change of the variable.
        if (const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) previous_ = old;
        if (!address_.empty()) ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    }
    ~PrivateSystemBus() {
        // atoi() gives 0 for text that is no number, and kill() with pid 0 would signal the test's
        // whole process group.
        if (pid_ > 0) ::kill(pid_, SIGTERM);
        if (previous_)
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", previous_->c_str(), 1);
        else
            ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    bool up() const { return !address_.empty() && pid_ > 0; }

private:
    std::string address_;
    int pid_ = 0;
    std::optional<std::string> previous_;
};

TEST_F(NetHubTest, WithoutAnMdnsDaemonTheHubStillListens) {
    // Declared before avahi and so destroyed after it: the client goes while its bus still runs.
    PrivateSystemBus bus;
    if (!bus.up()) GTEST_SKIP() << "dbus-daemon cannot start here";
    auto avahi = net::AvahiMdns::create();
    // libdbus keeps its first system bus for the process: a repeated run cannot reach a new one.
    if (!avahi) GTEST_SKIP() << "Avahi's client cannot reach the private bus";
    // The client object exists, but no daemon answers it. This is the state the hub has to start
    // in.
    EXPECT_FALSE(avahi->running());
    startHub(avahi.get());
    ASSERT_FALSE(*started) << (*started)->message;
    // Nothing is announced without a daemon, so the viewer is given the address directly.
    connectViewer(LvHubTarget{"0123456789abcdef", std::nullopt, LvEndpoint{"127.0.0.1", tcpPort}});
    EXPECT_FALSE(*connected) << (*connected)->message;
    EXPECT_TRUE(runOn(hubQueue, [&] { return hubErrors.empty(); }));
    // avahi is a local and is gone before the fixture's destructor runs, so the hub that uses it
    // cannot be left for that destructor to reset.
    runOn(clientQueue, [&] { client.reset(); });
    runOn(hubQueue, [&] { hub.reset(); }); // withdraws its service before Avahi goes
}

TEST(LvHubTargetTest, TakesTheFirstAddressOfEachServiceAndKeepsAnIPv6Zone) {
    LvDiscoveredHub hub;
    hub.hubId = "00000000000000aa";
    // The IPv6 address stands first and must win over the IPv4 one, with its zone 3 still in the
    // text.
    hub.quic = LvServiceEndpoint{
        "00000000000000aa",
        {*net::SocketAddress::parse("fe80::1%3", 5000), *net::SocketAddress::parse("192.168.1.4", 5000)}};
    auto target = lvHubTarget(hub);
    EXPECT_EQ(target.hubId, "00000000000000aa");
    ASSERT_TRUE(target.quic);
    EXPECT_EQ(*target.quic, (LvEndpoint{"fe80::1%3", 5000}));
    EXPECT_FALSE(target.tcp);
    hub.tcp = LvServiceEndpoint{"00000000000000aa", {}};
    EXPECT_FALSE(lvHubTarget(hub).tcp); // a service without an address cannot be reached
}

TEST(LvNetConnectorTest, RefusesWhatItCannotReach) {
    testutil::TempDir tmp;
    LvIdentityStore identities{security::SecureStore(tmp / "secrets")};
    net::EventQueue queue{"lv-net-connector"};
    LvNetConnector connector(*identities.load("client@example.cz"));
    auto budget = std::make_shared<LvByteBudget>(1024);
    // connect() refuses each case before a maker runs, so no connection is begun and empty
    // handlers are enough.
    runOn(queue, [&] {
        // A name (never looked up here), no port, a transport without a maker.
        EXPECT_FALSE(connector.connect({"hub.local", 5000}, LvTransport::tcp, std::nullopt, budget, queue, {}));
        EXPECT_FALSE(connector.connect({"127.0.0.1", 0}, LvTransport::tcp, std::nullopt, budget, queue, {}));
        // Address and port of the next call are good, so only the emptied maker can be the cause
        // of its refusal.
        connector.setMaker(LvTransport::quic, nullptr);
        EXPECT_FALSE(connector.connect({"127.0.0.1", 5000}, LvTransport::quic, std::nullopt, budget, queue, {}));
    });
}

} // namespace
} // namespace tarn::liveview
