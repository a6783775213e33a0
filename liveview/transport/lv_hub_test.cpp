/*
 * Tests a live-view hub against fake listeners, fake links and a virtual clock, so timeouts, ticks
 * and throttles run without real waiting. A typical test starts the hub, connects or joins
 * clients, feeds envelopes into a client's link, and then reads what the hub wrote to that link or
 * to its published states, errors, peers and cameras. Time moves when a test advances the clock,
 * so the order of messages and advances is part of what is tested. Expected failures are compared
 * by code and by Czech message text, so changing either in the hub breaks these tests.
 */
#include "transport/lv_hub.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "transport/lv_hub_world_test_support.h"
#include "transport/lv_identifiers.h"
#include "transport/lv_json_bodies.h"
#include "transport/lv_layer_test_support.h"

namespace tarn::liveview {
// GoogleTest finds PrintTo through argument-dependent lookup, so both overloads must stay in the
// namespace of their types. Inside the anonymous namespace below they would not be found and a
// failed comparison would print raw bytes.
void PrintTo(const LvFailure& f, std::ostream* os) { *os << f.code << " " << f.message; }
void PrintTo(const LvBye& b, std::ostream* os) { *os << b.code << " " << b.message; }

namespace {

using Phase = LvHub::PeerPhase;

// The outer optional says whether the link was closed, the inner one whether a failure came with
// the close. Both empty cases collapse into a default LvFailure here, so a test that must tell a
// clean close from an open link checks closed() or closedWith itself.
LvFailure failureOf(const std::optional<std::optional<LvFailure>>& closedWith) {
    if (!closedWith || !*closedWith) return {};
    return **closedWith;
}

// The bye or kick a link was given as its last message.
LvBye lastBye(const LvFakeLink& link) {
    // A link that got no last message yields an empty bye, so comparing with an expected code
    // fails cleanly instead of dereferencing nothing. The envelope type is not checked, which is
    // why the same helper reads a kick.
    if (!link.lastMessage) return {};
    auto bye = lvDecodeJSON<LvBye>(*link.lastMessage);
    return bye ? *bye : LvBye{};
}

// Equal arguments give equal frames, because the timestamp and sample are fixed. Tests rely on
// this to build the expected frame a second time instead of keeping the one they sent.
LvFrame hubFrame(std::uint32_t camera, LvLayer layer, bool key) {
    LvFrame f;
    f.camera = camera;
    f.layer = layer;
    f.isKeyframe = key;
    f.ptsMicros = 33'000;
    if (key) f.parameterSets = {{0x67, 0x42}, {0x68, 0xce}};
    // A four-byte big-endian length of 3 followed by exactly three bytes, so the sample is well
    // formed. The cut-frame test below breaks this length.
    f.sample = {0, 0, 0, 3, 0x65, 0x88, 0x84};
    return f;
}

// Copies the matching control messages in the order they were sent, so at(0) is the first and
// back() the latest of that type.
std::vector<LvEnvelope> ofType(const LvFakeLink& link, LvMessageType type) {
    std::vector<LvEnvelope> out;
    for (const auto& e : link.control)
        if (e.type == type) out.push_back(e);
    return out;
}

// ---- Start and stop ----

TEST(LvHub, StartAdvertisesBothTransportsAndReportsReady) {
    LvHubWorld w;
    w.start();
    // The order matters to other tests: index 0 is the UDP listener used for QUIC and index 1 the
    // TCP one.
    ASSERT_EQ(w.listeners->made.size(), 2U);
    EXPECT_EQ(w.listeners->made[0]->spec.serviceType, "_tarn-lv._udp");
    EXPECT_EQ(w.listeners->made[1]->spec.serviceType, "_tarn-lv._tcp");
    EXPECT_EQ(w.listeners->made[1]->spec.serviceName, "0123456789abcdef");
    EXPECT_EQ(w.listeners->made[1]->spec.txt,
              lvHubTXTRecord("doc-1", std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_TRUE(w.listeners->made[1]->started);
    // The start callback reports success as an empty optional, so one nullopt entry means it was
    // called once and without a failure.
    EXPECT_EQ(w.started, (std::vector<std::optional<LvFailure>>{std::nullopt}));
    EXPECT_EQ(w.states.size(), 1U); // published once at start
    EXPECT_TRUE(w.hub->timerRunning());
}

TEST(LvHub, StartFailures) {
    const LvFailure notStarted{"E_LV_NETWORK", "Hub se nepodařilo spustit"};
    { // No listener can be made: no timer, no bus handlers.
        LvHubWorld w;
        w.listeners->failing = {LvTransport::quic, LvTransport::tcp};
        w.make();
        w.hub->start([&](std::optional<LvFailure> f) { w.started.push_back(f); });
        // The clock has not moved since start(), so with no listener to wait for the failure is
        // reported at once instead of after the start timeout.
        EXPECT_EQ(w.started, (std::vector<std::optional<LvFailure>>{notStarted}));
        EXPECT_FALSE(w.hub->timerRunning());
        EXPECT_FALSE(w.bus.withState([](LvFrameBus::State& s) { return static_cast<bool>(s.onSubscriptionChanged); }));
    }
    { // One fails to be made, the other is ready.
        LvHubWorld w;
        w.listeners->failing = {LvTransport::quic};
        w.make();
        w.hub->start([&](std::optional<LvFailure> f) { w.started.push_back(f); });
        // One ready listener is enough for a successful start, even though the other transport is
        // missing.
        w.listeners->made.at(0)->handlers.onState({LvListenerState::ready, {}});
        EXPECT_EQ(w.started, (std::vector<std::optional<LvFailure>>{std::nullopt}));
    }
    { // Nothing ready in 5 s; a later ready changes nothing for the caller.
        LvHubWorld w;
        w.make();
        w.hub->start([&](std::optional<LvFailure> f) { w.started.push_back(f); });
        w.vclock.advance(4.9);
        EXPECT_TRUE(w.started.empty());
        // 4.9 + 0.2 = 5.1 s, just past the 5 s limit. Comparing the whole vector below also proves
        // that the late ready does not call the callback a second time.
        w.vclock.advance(0.2);
        w.listeners->made[0]->handlers.onState({LvListenerState::ready, {}});
        EXPECT_EQ(w.started,
                  (std::vector<std::optional<LvFailure>>{LvFailure{"E_LV_NETWORK", "Hub se nepodařilo spustit včas"}}));
    }
    { // Every listener fails: the caller and onError get the bind error.
        LvHubWorld w;
        w.make();
        w.hub->start([&](std::optional<LvFailure> f) { w.started.push_back(f); });
        // Waiting does not count as failed, and its text "No route" must not end up in the
        // reported error.
        w.listeners->made[0]->handlers.onState({LvListenerState::waiting, "No route"});
        w.listeners->made[0]->handlers.onState({LvListenerState::failed, "Address in use"});
        // One failed listener decides nothing while the other may still become ready, so the
        // caller hears nothing yet.
        EXPECT_TRUE(w.started.empty());
        w.listeners->made[1]->handlers.onState({LvListenerState::failed, "Address in use"});
        const LvFailure bind{"E_LV_NETWORK", "Hub nemůže přijímat spojení: Address in use"};
        EXPECT_EQ(w.started, (std::vector<std::optional<LvFailure>>{bind}));
        EXPECT_EQ(w.errors, std::vector<LvFailure>{bind});
    }
    { // Stopped while waiting.
        LvHubWorld w;
        w.make();
        w.hub->start([&](std::optional<LvFailure> f) { w.started.push_back(f); });
        // A stop during start must still complete the pending callback, or the caller would wait
        // for an answer that no longer comes.
        w.hub->stop();
        EXPECT_EQ(w.started, (std::vector<std::optional<LvFailure>>{LvFailure{"E_LV_NETWORK", "Hub byl zastaven"}}));
        EXPECT_TRUE(w.listeners->made[0]->cancelled);
    }
}

TEST(LvHub, StopTwiceSaysByeOnceAndClosesASecondLater) {
    LvHubWorld w;
    w.start();
    auto a = w.join("u1");
    // This client has not even been greeted, yet it must get the same bye as the active peer.
    auto b = w.connect();
    w.hub->stop();
    w.hub->stop();
    EXPECT_EQ(lastBye(*a.link), (LvBye{"E_LV_NETWORK", "Hub skončil"}));
    EXPECT_EQ(lastBye(*b.link), (LvBye{"E_LV_NETWORK", "Hub skončil"}));
    // The peer table is emptied at once although the links stay open for another second, which
    // gives the bye time to go out.
    EXPECT_TRUE(w.hub->peers().empty());
    // Counted after the stop, so that the comparison below shows no roster is sent during the
    // closing second.
    const auto rosters = ofType(*a.link, LvMessageType::roster).size();
    EXPECT_FALSE(a.link->closed());
    w.vclock.advance(1.0);
    EXPECT_TRUE(a.link->closed());
    EXPECT_TRUE(b.link->closed());
    EXPECT_EQ(ofType(*a.link, LvMessageType::roster).size(), rosters);
    EXPECT_FALSE(w.hub->timerRunning());
    // A stopped hub must refuse connections that a listener may still hand over.
    EXPECT_FALSE(w.hub->admitConnection());
}

// ---- Admission and greeting ----

TEST(LvHub, ThirtyThirdUnauthenticatedConnectionEvictsTheOldest) {
    LvHubWorld w;
    w.start();
    std::vector<LvHubWorld::Client> waiting;
    for (int i = 0; i < 32; ++i) {
        // Different addresses keep the per-host limit on greetings out of the way, so the total of
        // 32 is what this test reaches.
        waiting.push_back(w.connect("10.0.0." + std::to_string(i)));
        // Gives the connections distinct ages, so that "oldest" is unambiguous. All 32 steps add
        // up to 0.32 s, well inside the greeting timeout.
        w.vclock.advance(0.01);
    }
    auto late = w.connect("10.0.1.1");
    ASSERT_TRUE(late.link);
    EXPECT_EQ(failureOf(waiting[0].link->closedWith), (LvFailure{"E_LV_NETWORK", "Uvolněno pro další spojení"}));
    EXPECT_FALSE(waiting[1].link->closed());
    // One evicted and one admitted: 32 - 1 + 1 = 32.
    EXPECT_EQ(w.hub->peers().size(), 32U);
    EXPECT_FALSE(waiting[0].link->lastMessage); // no message to the victim
}

TEST(LvHub, AFullHubOfActivePeersCancelsNewConnections) {
    LvHubWorld w;
    auto config = w.config();
    // The usual limit of 12 viewers would refuse most of these joins. Raising both limits leaves
    // the total number of peers as the one that bites.
    config.limits.maxViewers = 64;
    config.limits.maxPerIdentity = 64;
    w.make(config);
    w.start();
    for (int i = 0; i < 64; ++i)
        w.join("u" + std::to_string(i), "N", "viewer", false, 0x21, "10.0.0." + std::to_string(i));
    ASSERT_EQ(w.hub->peers().size(), 64U);
    auto refused = w.connect();
    // Active peers are not evicted for a newcomer. With nobody still greeting, the connection is
    // cancelled before a link is made for it.
    EXPECT_FALSE(refused.link);
    EXPECT_TRUE(*refused.cancelled);
}

TEST(LvHub, AtMostThreeGreetingsPerHost) {
    LvHubWorld w;
    w.start();
    auto active = w.join("u1"); // an active peer of that host does not count
    std::vector<LvHubWorld::Client> greeting;
    for (int i = 0; i < 4; ++i) {
        greeting.push_back(w.connect("192.168.1.20"));
        greeting.back().link->controlReady();
    }
    // The fourth greeting from the address is the one refused; the earlier three are kept, unlike
    // the limit on all greetings, where the oldest has to go.
    EXPECT_EQ(failureOf(greeting[3].link->closedWith),
              (LvFailure{"E_LV_NETWORK", "Příliš mnoho spojení z jedné adresy"}));
    EXPECT_FALSE(greeting[2].link->closed());
    auto other = w.connect("192.168.1.21");
    other.link->controlReady();
    EXPECT_EQ(other.link->controlTypes(), std::vector<LvMessageType>{LvMessageType::hubHello});
}

TEST(LvHub, PeersOfEitherTransportMustBeLocal) {
    LvHubWorld w;
    w.start();
    // The last argument picks the listener, 1 for TCP and 0 for QUIC. A public address has to be
    // turned away on both before any link exists.
    auto tcp = w.connect("8.8.8.8", 0x21, 1);
    EXPECT_FALSE(tcp.link);
    EXPECT_TRUE(*tcp.cancelled);
    auto quic = w.connect("8.8.8.8", 0x21, 0);
    EXPECT_FALSE(quic.link);
    EXPECT_TRUE(*quic.cancelled);
    auto local = w.connect("192.168.1.40", 0x21, 0);
    EXPECT_TRUE(local.link);
}

TEST(LvHub, GreetingTimesOut) {
    LvHubWorld w;
    w.start();
    // Two ways to get stuck: silent never opens its control channel, while mute is greeted by the
    // hub but never answers. Both must run into the same timeout.
    auto silent = w.connect();
    auto mute = w.connect();
    mute.link->controlReady();
    ASSERT_EQ(mute.link->control.size(), 1U);
    auto hello = lvDecodeJSON<LvHubHello>(mute.link->control[0]);
    EXPECT_EQ(hello->proto, 2);
    EXPECT_TRUE(LvHubWorld::issuer().verifier().verifyHubPass(hello->pass, "proj", w.nowSeconds()));
    w.vclock.advance(2.0);
    EXPECT_FALSE(silent.link->closed());
    // The timer ticks every 0.25 s, so the peers that were still there at 2.0 s are gone at the
    // next tick, 2.25 s.
    w.vclock.advance(0.25);
    const LvFailure late{"E_LV_NETWORK", "Ověření nedoběhlo včas"};
    EXPECT_EQ(failureOf(silent.link->closedWith), late);
    EXPECT_EQ(failureOf(mute.link->closedWith), late);
    EXPECT_TRUE(w.hub->peers().empty());
}

// ---- Hello ----

struct HelloCase {
    const char* name;
    std::function<void(LvHubWorld&, LvFakeLink&)> send;
    std::optional<LvFailure> refused; // none: accepted
    std::function<void(LvHubWorld&)> before = [](LvHubWorld&) {};
};

TEST(LvHub, HelloTable) {
    // An issue time of 0 stands for ten seconds ago. The default fingerprint 0x21 is the one
    // connect() presents, so passing 0x33 gives a pass bound to a different device.
    const auto pass = [](LvHubWorld& w, const std::string& user, const std::string& role, std::uint8_t fp = 0x21,
                         std::int64_t issued = 0, const std::string& project = "proj") {
        return LvHubWorld::issuer().userPass(user, "Jana", role, lvTestFingerprint(fp),
                                             issued != 0 ? issued : w.nowSeconds() - 10, 3600, project);
    };
    const LvFailure badHello{"E_LV_NETWORK", "Neplatná zpráva klienta"};
    const LvFailure invalid{"E_LV_PASS_INVALID", "Průkaz Live View neplatí"};
    const LvFailure notAllowed{"E_LV_NOT_ALLOWED", "Vysílat mohou jen správci a editoři Live View."};
    const LvFailure kicked{"E_LV_KICKED", "Správce hubu tě z tohoto vysílání odpojil"};
    const LvFailure revoked{"E_LV_PASS_REVOKED", "Přístup k Live View v tomhle projektu ti byl odebrán"};
    // The kicked peer is u1 on device 0x22, while the hello under test comes from u1 on 0x21. The
    // cases using this therefore show that a block follows the user and not the device.
    const auto kickFirst = [](LvKickMode mode) {
        return [mode](LvHubWorld& w) {
            auto earlier = w.join("u1", "Jana", "editor", false, 0x22);
            ASSERT_TRUE(w.hub->kickPeer(earlier.peerId, mode));
            w.vclock.advance(1.0);
        };
    };
    // The expired row issues a pass 3600 + 301 s ago. With a lifetime of 3600 s it ran out 301 s
    // ago, one second beyond the 300 s of grace. The two rows for a blocked sender differ only in
    // the wish to send: the same person is refused as a camera and accepted as a viewer.
    const HelloCase cases[] = {
        {"viewer", [&](auto& w, auto& l) { w.sendHello(l, pass(w, "u1", "viewer"), false); }, std::nullopt},
        {"editor sends", [&](auto& w, auto& l) { w.sendHello(l, pass(w, "u1", "editor"), true); }, std::nullopt},
        {"not JSON",
         [](auto&, auto& l) {
             // The envelope itself is valid and only its body is broken JSON, so the refusal comes
             // from decoding the hello and not from the framing.
             l.receive(LvMessageType::clientHello, LvBytes{'{', 'x'});
         },
         badHello},
        {"protocol 1",
         [&](auto& w, auto& l) {
             // The hub's own hello carries protocol 2. The pass and device id here are good, which
             // leaves the version as the sole reason for refusal.
             LvClientHello h{1, pass(w, "u1", "viewer"), LvHubWorld::kDeviceId, std::nullopt};
             l.receiveBytes(*lvEncodeJSON(LvMessageType::clientHello, h));
         },
         LvFailure{"E_LV_NETWORK", "Nepodporovaná verze Live View, aktualizuj aplikaci"}},
        {"device id not a UUID", [&](auto& w, auto& l) { w.sendHello(l, pass(w, "u1", "viewer"), false, "dev-1"); },
         badHello},
        {"expired",
         [&](auto& w, auto& l) { w.sendHello(l, pass(w, "u1", "viewer", 0x21, w.nowSeconds() - 3600 - 301), false); },
         LvFailure{"E_LV_PASS_EXPIRED", "Průkaz Live View vypršel, připoj se k internetu a obnov ho"}},
        {"another project", [&](auto& w, auto& l) { w.sendHello(l, pass(w, "u1", "viewer", 0x21, 0, "other"), false); },
         invalid},
        {"another device's pass", [&](auto& w, auto& l) { w.sendHello(l, pass(w, "u1", "viewer", 0x33), false); },
         invalid},
        {"garbage pass", [](auto& w, auto& l) { w.sendHello(l, "a.b.c", false); }, invalid},
        {"viewer role sends", [&](auto& w, auto& l) { w.sendHello(l, pass(w, "u1", "viewer"), true); }, notAllowed},
        {"kicked", [&](auto& w, auto& l) { w.sendHello(l, pass(w, "u1", "editor"), false); }, kicked,
         kickFirst(LvKickMode::kick)},
        {"revoked beats kicked", [&](auto& w, auto& l) { w.sendHello(l, pass(w, "u1", "editor"), false); }, revoked,
         kickFirst(LvKickMode::revoke)},
        {"blocked from sending", [&](auto& w, auto& l) { w.sendHello(l, pass(w, "u1", "editor"), true); }, notAllowed,
         kickFirst(LvKickMode::blockSending)},
        {"blocked may watch", [&](auto& w, auto& l) { w.sendHello(l, pass(w, "u1", "editor"), false); }, std::nullopt,
         kickFirst(LvKickMode::blockSending)},
        {"open while greeting", [](auto&, auto& l) { l.receive(LvMessageType::open, {}); },
         LvFailure{"E_LV_NETWORK", "Protistrana porušila protokol"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh hub for each row, because a kick or block from one row would otherwise decide
        // the next.
        LvHubWorld w;
        w.start();
        c.before(w);
        auto client = w.connect();
        client.link->controlReady();
        c.send(w, *client.link);
        if (c.refused) {
            EXPECT_EQ(lastBye(*client.link), (LvBye{c.refused->code, c.refused->message}));
            // A refused peer stays in the table, marked as leaving, until its link closes a second
            // later. Code that walks the peers has to expect such entries.
            EXPECT_TRUE(w.hub->peers().at(client.peerId).leaving);
            w.vclock.advance(1.0);
            EXPECT_EQ(failureOf(client.link->closedWith), *c.refused);
            EXPECT_EQ(w.hub->peers().count(client.peerId), 0U);
        } else {
            ASSERT_EQ(w.hub->peers().count(client.peerId), 1U);
            EXPECT_EQ(w.hub->peers().at(client.peerId).phase, Phase::active);
            EXPECT_TRUE(client.link->authenticated());
            auto welcome = ofType(*client.link, LvMessageType::welcome);
            ASSERT_EQ(welcome.size(), 1U);
            EXPECT_EQ(lvDecodeJSON<LvWelcome>(welcome[0])->peerId, client.peerId);
        }
    }
}

TEST(LvHub, HelloBeforeHubHelloAndByeWhileGreeting) {
    LvHubWorld w;
    w.start();
    auto early = w.connect();
    // The pass "x" is worthless too, but the expected bye names the protocol breach: sending a
    // hello before the hub has greeted is refused without judging the pass.
    w.sendHello(*early.link, "x", false);
    EXPECT_EQ(lastBye(*early.link), (LvBye{"E_LV_NETWORK", "Protistrana porušila protokol"}));
    auto leaving = w.connect();
    leaving.link->controlReady();
    leaving.link->receive(LvMessageType::bye, {});
    EXPECT_TRUE(leaving.link->closed());
    // The outer optional is set and the inner one is empty, meaning a clean close. A client that
    // says bye is closed at once, with no grace second and no reply.
    ASSERT_TRUE(leaving.link->closedWith);
    EXPECT_FALSE(*leaving.link->closedWith);
    EXPECT_FALSE(leaving.link->lastMessage);
}

TEST(LvHub, SenderGetsACameraAndTheRightStreams) {
    LvHubWorld w;
    w.start();
    auto sender = w.join("u1", "Jana", "editor", true);
    auto viewer = w.join("u2", "Petr", "viewer", false, 0x22);
    // The limits depend on the role asked for in the hello: a sender may open many streams for its
    // frames, while a viewer gets two and its frames are not accepted.
    EXPECT_EQ(sender.link->maxInboundStreams(), 32);
    EXPECT_TRUE(sender.link->acceptsFrames());
    EXPECT_EQ(viewer.link->maxInboundStreams(), 2);
    EXPECT_FALSE(viewer.link->acceptsFrames());
    auto welcome = lvDecodeJSON<LvWelcome>(ofType(*sender.link, LvMessageType::welcome).at(0));
    EXPECT_EQ(welcome->cameraId, 1U);
    EXPECT_EQ(welcome->hubName, "Stage A");
    const auto& camera = w.hub->cameras().at(1);
    EXPECT_EQ(camera.label, "Kamera 1");
    EXPECT_EQ(camera.sourceKind, "external");
    EXPECT_EQ(camera.deviceId, "6f9619ff-8b86-d011-b42d-00c04fc964ff");
    EXPECT_EQ(w.hub->peers().at(sender.peerId).deviceId, camera.deviceId);
}

// An identity is a user together with a device fingerprint and may hold two connections. A third
// one replaces the oldest instead of being refused.
TEST(LvHub, IdentityLimitEvictsTheOldestEvenWhenFull) {
    LvHubWorld w;
    w.start();
    auto first = w.join("same", "Jana", "viewer", false, 0x40, "10.1.0.1");
    // Makes the first connection strictly older than the second, so the choice of victim does not
    // hang on a tie.
    w.vclock.advance(0.01);
    auto second = w.join("same", "Jana", "viewer", false, 0x40, "10.1.0.2");
    // Two connections of "same" and these ten make 12 viewers, which is a full hub. The third
    // connection still gets in because the one it evicts gives up its place.
    for (int i = 0; i < 10; ++i)
        w.join("u" + std::to_string(i), "N", "viewer", false, 0x21, "10.2.0." + std::to_string(i));
    auto third = w.join("same", "Jana", "viewer", false, 0x40, "10.1.0.3");
    EXPECT_EQ(lastBye(*first.link), (LvBye{"E_LV_NETWORK", "Toto zařízení se připojilo znovu, staré spojení končí"}));
    EXPECT_FALSE(second.link->lastMessage);
    EXPECT_EQ(w.hub->peers().at(third.peerId).phase, Phase::active);
    // The same user on another device is another identity.
    auto elsewhere = w.join("same", "Jana", "viewer", false, 0x41, "10.1.0.4");
    // Second, third and the ten others still hold all 12 places. Device 0x41 has no older
    // connection of its own to give up, so it is refused.
    EXPECT_EQ(lastBye(*elsewhere.link), (LvBye{LvFailure::hubFull().code, LvFailure::hubFull().message}));
}

TEST(LvHub, TwelveViewersFillTheHubSendersDoNot) {
    LvHubWorld w;
    w.start();
    // Viewers and cameras are counted separately. These two senders must not use up any of the 12
    // viewer places.
    for (int i = 0; i < 2; ++i)
        w.join("s" + std::to_string(i), "S", "editor", true, 0x21, "10.3.0." + std::to_string(i));
    for (int i = 0; i < 12; ++i)
        w.join("v" + std::to_string(i), "V", "viewer", false, 0x21, "10.4.0." + std::to_string(i));
    auto extra = w.join("v12", "V", "viewer", false, 0x21, "10.5.0.1");
    EXPECT_EQ(lastBye(*extra.link), (LvBye{"E_LV_HUB_FULL", "Hub je plný (12 diváků / 8 kamer)."}));
    // Viewer places are gone, but only two of the eight camera places are taken, so another sender
    // is let in.
    auto sender = w.join("s9", "S", "editor", true, 0x21, "10.5.0.2");
    EXPECT_EQ(w.hub->peers().at(sender.peerId).phase, Phase::active);
}

// ---- Active peers ----

TEST(LvHub, SenderInfoIsClamped) {
    LvHubWorld w;
    w.start();
    auto sender = w.join("u1", "Jana", "editor", true);
    // Values out of range are pulled to the nearest bound and the peer is kept: 10000 becomes
    // 8192, -5 becomes 0 and 500 becomes 240.
    sender.link->receiveBytes(*lvEncodeJSON(LvMessageType::senderInfo, LvSenderInfo{10000, -5, 500, false}));
    const auto& camera = w.hub->cameras().at(1);
    EXPECT_EQ(camera.width, 8192);
    EXPECT_EQ(camera.height, 0);
    EXPECT_EQ(camera.fps, 240);
    EXPECT_FALSE(camera.sourceOk);
    auto local = *w.hub->registerLocalCamera(LvSourceKind::builtin, "Telefon");
    // NaN compares false with both bounds, so a plain clamp would let it through. It has to be
    // turned into 0 explicitly.
    w.hub->updateCameraInfo(local, LvSenderInfo{1920, 1080, std::nan(""), true});
    EXPECT_EQ(w.hub->cameras().at(local).fps, 0);
    EXPECT_EQ(w.hub->cameras().at(local).width, 1920);
    // A viewer's senderInfo is ignored without being read.
    auto viewer = w.join("u2", "Petr", "viewer", false, 0x22);
    // The body is not JSON. From a sender that would end the connection, as the next test shows,
    // so silence here proves the body was not parsed.
    viewer.link->receive(LvMessageType::senderInfo, LvBytes{'x'});
    EXPECT_FALSE(viewer.link->lastMessage);
}

TEST(LvHub, ActiveMessageFaults) {
    struct Case {
        const char* name;
        LvMessageType type;
        LvBytes body;
        std::optional<LvFailure> refused;
    };
    // Two kinds of fault: bad is an allowed message with an unreadable body, violation is a type
    // that an active client may not send, whatever its body holds.
    const LvFailure bad{"E_LV_NETWORK", "Neplatná zpráva od protistrany"};
    const LvFailure violation{"E_LV_NETWORK", "Protistrana porušila protokol"};
    // A subscribe body is a four-byte camera id and one layer byte, where 255 ends the
    // subscription. The same 255 is invalid in a keyframe request, which needs a real layer.
    // Unknown cameras are tolerated, since a camera can go away while a viewer's message is on its
    // way.
    const Case cases[] = {
        {"short subscribe", LvMessageType::subscribe, {0, 0, 0}, bad},
        {"keyframe request without layer", LvMessageType::keyframeRequest, {0, 0, 0, 1, 255}, bad},
        {"short ping", LvMessageType::ping, {1}, bad},
        {"short pong", LvMessageType::pong, {1, 2}, bad},
        {"bad sender info", LvMessageType::senderInfo, {'[', ']'}, bad},
        {"hello again", LvMessageType::clientHello, {'{', '}'}, violation},
        {"welcome", LvMessageType::welcome, {'{', '}'}, violation},
        {"layer demand", LvMessageType::layerDemand, {1}, violation},
        {"frame head", LvMessageType::frame, {0, 0, 0, 1, 7}, bad},
        {"subscribe unknown camera", LvMessageType::subscribe, {0, 0, 0, 9, 1}, std::nullopt},
        {"end unknown subscription", LvMessageType::subscribe, {0, 0, 0, 9, 255}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LvHubWorld w;
        w.start();
        // The peer is a sender because a viewer's senderInfo is ignored, and the bad sender info
        // row would then not be refused.
        auto sender = w.join("u1", "Jana", "editor", true);
        sender.link->receive(c.type, c.body);
        if (c.refused)
            EXPECT_EQ(lastBye(*sender.link), (LvBye{c.refused->code, c.refused->message}));
        else
            EXPECT_FALSE(sender.link->lastMessage);
    }
}

TEST(LvHub, PingsPongsAndRoundTrip) {
    LvHubWorld w;
    w.start();
    auto a = w.join("u1", "A", "viewer", false, 0x21);
    auto b = w.join("u2", "B", "viewer", false, 0x22);
    // A ping from the peer is echoed.
    a.link->receive(LvMessageType::ping, LvBytes{0, 0, 0, 0, 0, 0, 0, 0x2A});
    EXPECT_EQ(ofType(*a.link, LvMessageType::pong).at(0).body, (LvBytes{0, 0, 0, 0, 0, 0, 0, 0x2A}));
    w.vclock.advance(1.0); // fourth tick: pings out
    auto pingA = ofType(*a.link, LvMessageType::ping);
    auto pingB = ofType(*b.link, LvMessageType::ping);
    ASSERT_EQ(pingA.size(), 1U);
    ASSERT_EQ(pingB.size(), 1U);
    // The value matches no ping the hub sent, so it must not produce a round trip time.
    a.link->receive(LvMessageType::pong, LvBytes{0, 0, 0, 0, 0, 0, 0, 1}); // stray: ignored
    EXPECT_FALSE(w.hub->peers().at(a.peerId).rttMs);
    w.vclock.advance(0.01234);
    a.link->receive(LvMessageType::pong, pingA[0].body);
    // The clock already moved 12.34 ms after the pings, so adding the difference puts b's answer
    // at exactly 40.06 ms.
    w.vclock.advance(0.04006 - 0.01234);
    b.link->receive(LvMessageType::pong, pingB[0].body);
    EXPECT_NEAR(*w.hub->peers().at(a.peerId).rttMs, 12.34, 1e-6);
    w.states.clear();
    w.vclock.advance(1.0);
    ASSERT_FALSE(w.states.empty());
    // The published figure is the larger of the two peers' times, 12.34 and 40.06, rounded to one
    // decimal: 40.1.
    EXPECT_EQ(w.states.back().stats.rttMs, 40.1);
}

TEST(LvHub, StateEverySecondEvenWhenEmpty) {
    LvHubWorld w;
    w.start();
    w.vclock.advance(0.25); // the first tick publishes with the first roster
    w.states.clear();
    w.vclock.advance(3.0);
    ASSERT_EQ(w.states.size(), 3U);
    for (const auto& s : w.states) {
        EXPECT_EQ(s.stats.upKbps, 0);
        EXPECT_EQ(s.stats.downKbps, 0);
        // Without peers the round trip is absent and not 0, which would read as a perfect
        // connection.
        EXPECT_FALSE(s.stats.rttMs);
        EXPECT_EQ(s.hubId, "0123456789abcdef");
        EXPECT_EQ(s.fingerprint, lvTestFingerprint(1));
    }
}

TEST(LvHub, StalledInputEndsAPeerButNotOneAlreadyLeaving) {
    LvHubWorld w;
    w.start();
    auto a = w.join("u1", "A", "viewer", false, 0x21);
    auto b = w.join("u2", "B", "viewer", false, 0x22);
    const auto half = LvEnvelope::ping(1);
    // Five bytes do not even complete the eight-byte envelope header, so both links now hold
    // unfinished input that can stall.
    a.link->receiveBytes(std::span(half).first(5));
    b.link->receiveBytes(std::span(half).first(5));
    ASSERT_TRUE(w.hub->kickPeer(b.peerId, LvKickMode::kick));
    w.vclock.advance(0.75); // b's bye grace must not be cut by a second bye
    EXPECT_FALSE(b.link->closed());
    w.vclock.advance(1.5);
    EXPECT_EQ(lastBye(*a.link), (LvBye{"E_LV_NETWORK", "Nedokončená data se zasekla"}));
    // Had the stall check also hit the leaving peer, its last message would be the stall text
    // instead of the kick.
    EXPECT_EQ(lastBye(*b.link).code, "E_LV_KICKED");
    EXPECT_EQ(failureOf(b.link->closedWith), LvFailure{});
}

TEST(LvHub, PassExpiryWithGrace) {
    LvHubWorld w;
    auto config = w.config();
    // 3600 s in nanoseconds. With the default timeout this peer would be closed for silence after
    // a few seconds, long before its pass runs out.
    config.limits.pongTimeoutNanos = 3600'000'000'000ULL; // this peer answers no ping
    w.make(config);
    w.start();
    // Expires 290 s from now: honoured until 300 s after that.
    auto client = w.connect();
    client.link->controlReady();
    // Issued 3310 s ago with a lifetime of 3600 s: 3600 - 3310 = 290 s are left.
    w.sendHello(
        *client.link,
        LvHubWorld::issuer().userPass("u1", "A", "viewer", lvTestFingerprint(0x21), w.nowSeconds() - 3310, 3600),
        false);
    ASSERT_EQ(w.hub->peers().at(client.peerId).phase, Phase::active);
    // 589 s is one second short of the limit at 290 + 300 = 590 s. The next advance reaches 595 s,
    // past it.
    w.vclock.advance(290 + 299);
    EXPECT_FALSE(client.link->lastMessage);
    w.vclock.advance(6.0);
    EXPECT_EQ(lastBye(*client.link),
              (LvBye{"E_LV_PASS_EXPIRED", "Průkaz Live View vypršel, připoj se k internetu a obnov ho"}));
}

TEST(LvHub, OwnPassExpiryReportedOnce) {
    LvHubWorld w;
    auto config = w.config();
    // Just beyond the 300 s of grace, so the hub's own pass counts as expired from the start.
    config.hubClaims.expiresAt = w.nowSeconds() - 301;
    w.make(config);
    w.start();
    w.vclock.advance(12.0);
    // Comparing the whole list proves that twelve seconds of ticks brought one report and no
    // repeats.
    EXPECT_EQ(w.errors,
              (std::vector<LvFailure>{
                  {"E_LV_PASS_EXPIRED",
                   "Průkaz hubu vypršel, noví lidé se nepřipojí. Připoj hub k internetu a spusť ho znovu."}}));
}

TEST(LvHub, KickModes) {
    LvHubWorld w;
    w.start();
    EXPECT_EQ(w.hub->kickPeer("nobody", LvKickMode::kick).error(),
              (LvFailure{"E_LV_NETWORK", "Tento člověk už není připojený"}));
    // A peer still greeting gets the kick and blocks nobody.
    auto greeting = w.connect();
    greeting.link->controlReady();
    // Before a hello is accepted there is no verified user to block. Even a revoke just ends this
    // connection, and u1 can join right after.
    ASSERT_TRUE(w.hub->kickPeer(greeting.peerId, LvKickMode::revoke));
    EXPECT_EQ(greeting.link->lastMessage->type, LvMessageType::kick);
    auto again = w.join("u1");
    EXPECT_EQ(w.hub->peers().at(again.peerId).phase, Phase::active);
    ASSERT_TRUE(w.hub->kickPeer(again.peerId, LvKickMode::kick));
    EXPECT_EQ(lastBye(*again.link), (LvBye{"E_LV_KICKED", "Správce hubu tě odpojil"}));
    EXPECT_EQ(lvKickModeFromText("E_LV_PASS_REVOKED"), LvKickMode::revoke);
    EXPECT_EQ(lvKickModeFromText("E_LV_NOT_ALLOWED"), LvKickMode::blockSending);
    // A missing reason falls back to the mildest mode, which disconnects.
    EXPECT_EQ(lvKickModeFromText(std::nullopt), LvKickMode::kick);
}

// ---- Roster ----

TEST(LvHub, RosterOrderFollowsTheLocale) {
    // In Czech "ch" is a letter of its own that follows "h", so Chata comes after Hrad; in English
    // it sorts under "c". A plain byte comparison would fail the Czech row.
    for (const auto& [locale, expected] :
         {std::pair<std::string, std::vector<std::string>>{"cs", {"Hrad", "Chata", "Ideál"}},
          {"en", {"Chata", "Hrad", "Ideál"}}}) {
        LvHubWorld w(locale);
        w.start();
        std::uint8_t fp = 0x50;
        // The joining order matches neither expected list, so a roster left unsorted cannot pass.
        for (const char* name : {"Ideál", "Chata", "Hrad"}) {
            w.join(name, name, "viewer", false, fp++);
        }
        std::vector<std::string> names;
        for (const auto& p : w.states.back().peers) names.push_back(p.name);
        EXPECT_EQ(names, expected) << locale;
    }
}

// Equal names need a fixed second criterion. Without one, people called the same could swap places
// from one roster to the next.
TEST(LvHub, EqualNamesKeepAdmissionOrder) {
    LvHubWorld w;
    w.start();
    std::vector<std::string> admitted;
    for (std::uint8_t i = 0; i < 6; ++i)
        admitted.push_back(w.join("u" + std::to_string(i), "Eva", "viewer", false, 0x60 + i).peerId);
    std::vector<std::string> listed;
    for (const auto& p : w.states.back().peers) listed.push_back(p.peerId);
    EXPECT_EQ(listed, admitted);
}

TEST(LvHub, RosterResentOnlyWhenItChanges) {
    LvHubWorld w;
    w.start();
    auto viewer = w.join("u2", "Petr", "viewer", false, 0x22);
    auto sender = w.join("u1", "Jana", "editor", true);
    viewer.link->receive(LvMessageType::subscribe, LvBytes{0, 0, 0, 1, 0});
    const auto rosters = [&] { return ofType(*viewer.link, LvMessageType::roster).size(); };
    // Lets the tick send whatever the joins and the subscription changed, so the count below
    // starts from a settled roster.
    w.vclock.advance(0.25);
    const auto before = rosters();
    w.vclock.advance(3.0); // connecting, nothing changes
    EXPECT_EQ(rosters(), before);
    w.vclock.advance(1.0); // 4 s without a frame: stalled, sent once
    EXPECT_EQ(rosters(), before + 1);
    auto last = lvDecodeJSON<LvRoster>(ofType(*viewer.link, LvMessageType::roster).back());
    EXPECT_EQ(last->cameras.at(0).state, "stalled");
    EXPECT_EQ(last->cameras.at(0).viewers, 1);
    // A peer that leaves sends the roster at once.
    sender.link->peerCloses(std::nullopt);
    EXPECT_EQ(rosters(), before + 2);
    EXPECT_TRUE(lvDecodeJSON<LvRoster>(ofType(*viewer.link, LvMessageType::roster).back())->cameras.empty());
}

// ---- Cameras and routing ----

TEST(LvHub, LocalAndAttachedCameras) {
    LvHubWorld w;
    w.start();
    auto first = w.hub->registerLocalCamera(LvSourceKind::builtin, "Telefon");
    // Registering again while the local camera exists returns the same id. It adds no camera and,
    // as the demand list shows, does not report the demand again.
    EXPECT_EQ(*w.hub->registerLocalCamera(LvSourceKind::builtin, "Telefon"), *first);
    EXPECT_EQ(w.hub->cameras().size(), 1U);
    EXPECT_EQ(w.localDemands, std::vector<LvLayerSet>{LvLayerSet{}});
    w.hub->unregisterLocalCamera();
    auto second = w.hub->registerLocalCamera(LvSourceKind::builtin, "Telefon");
    // An id is not reused after unregistering, so a viewer still holding the old one cannot end up
    // watching a different camera.
    EXPECT_NE(*second, *first);
    std::vector<LvLayerSet> demands;
    // Seven attached sources and the local camera fill the eight camera places. They share one
    // key, so source keys need not be unique.
    for (int i = 0; i < 7; ++i) {
        LvAttachedSink sink;
        sink.onDemand = [&](LvLayerSet d) { demands.push_back(d); };
        ASSERT_TRUE(w.hub->attachCamera(LvSourceKind::sony, "FX6", std::string(100, 'k'), sink));
    }
    // The 100-character key was cut to 64.
    EXPECT_EQ(w.hub->cameras().rbegin()->second.sourceKey->size(), 64U);
    // Every attach reports the current demand to its sink right away, even when nobody is watching
    // yet.
    EXPECT_EQ(demands.size(), 7U);
    EXPECT_EQ(w.hub->attachCamera(LvSourceKind::sony, "FX3", "k", {}).error(), LvFailure::hubFull());
    // Works on a full hub because it returns the existing camera and needs no free place.
    EXPECT_EQ(*w.hub->registerLocalCamera(LvSourceKind::builtin, "x"), *second);
    w.hub->stop();
    EXPECT_FALSE(w.hub->localCameraId());
    // After a stop the reason is that the hub is not running; the check for free places must not
    // answer first.
    EXPECT_EQ(w.hub->attachCamera(LvSourceKind::sony, "FX3", "k", {}).error(),
              (LvFailure{"E_LV_NETWORK", "Hub neběží"}));
}

TEST(LvHub, LeavingSendersNoLongerCount) {
    LvHubWorld w;
    w.start();
    // Seven attached cameras and the sender below make eight, the limit.
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(w.hub->attachCamera(LvSourceKind::sony, "FX", "k", {}));
    auto sender = w.join("u1", "Jana", "editor", true);
    EXPECT_EQ(w.hub->attachCamera(LvSourceKind::sony, "FX", "k", {}).error(), LvFailure::hubFull());
    ASSERT_TRUE(w.hub->kickPeer(sender.peerId, LvKickMode::kick));
    // The kicked sender's link is still in its closing second, but its camera place is free at
    // once.
    EXPECT_TRUE(w.hub->attachCamera(LvSourceKind::sony, "FX", "k", {}));
}

TEST(LvHub, SenderFramesReachViewersInOneBufferAndLocalTiles) {
    LvHubWorld w;
    w.start();
    auto sender = w.join("u1", "Jana", "editor", true);
    auto v1 = w.join("u2", "A", "viewer", false, 0x22);
    auto v2 = w.join("u3", "B", "viewer", false, 0x23);
    std::vector<LvFrame> tile;
    w.bus.registerTile(1, F, [&](const LvFrame& f) { tile.push_back(f); });
    // Registering a tile on the bus reaches the hub through queued work. Without running it, the
    // hub would not know of the tile's demand yet.
    w.vclock.runPending();
    for (auto* v : {&v1, &v2}) v->link->receive(LvMessageType::subscribe, LvBytes{0, 0, 0, 1, 1});
    // The sender is told the demand once and asked for a keyframe once within 400 ms.
    auto demand = ofType(*sender.link, LvMessageType::layerDemand);
    // The tile and both viewers want the same layer, so after the first of them the combined
    // demand does not change and is not sent again.
    ASSERT_EQ(demand.size(), 1U);
    // Demand is sent as a set: layer F is byte 1 in a subscribe, and alone in the set it is bit 1,
    // giving 2.
    EXPECT_EQ(demand[0].body, LvBytes{2});
    EXPECT_EQ(ofType(*sender.link, LvMessageType::keyframeRequest).size(), 1U);

    const auto message = *LvEnvelope::frame(hubFrame(1, F, true));
    sender.link->receiveBytes(message);
    ASSERT_EQ(v1.link->media.size(), 1U);
    ASSERT_EQ(v2.link->media.size(), 1U);
    EXPECT_EQ(v1.link->media[0].message, message);
    // Compares addresses, not contents: both viewers share one buffer, and the frame is not copied
    // per viewer.
    EXPECT_EQ(v1.link->media[0].data, v2.link->media[0].data);
    EXPECT_EQ(tile, std::vector<LvFrame>{hubFrame(1, F, true)});
    EXPECT_TRUE(w.bus.timing(1).lastFrameNanos);

    // A congested viewer: the frame is dropped and the source asked for a keyframe, throttled.
    v2.link->dropMedia = true;
    // Moves past the 400 ms since the first keyframe request, so the next drop can ask at once.
    w.vclock.advance(0.5);
    sender.link->receiveBytes(*LvEnvelope::frame(hubFrame(1, F, false)));
    sender.link->receiveBytes(*LvEnvelope::frame(hubFrame(1, F, false)));
    // One request from the start and one for two dropped frames.
    EXPECT_EQ(ofType(*sender.link, LvMessageType::keyframeRequest).size(), 2U);
    EXPECT_EQ(v1.link->media.size(), 3U);
    EXPECT_EQ(v2.link->droppedFrames(), 2);
}

TEST(LvHub, AStalledViewerCostsOneKeyframePerDropAndGoesWhenItStopsAnswering) {
    LvHubWorld w;
    w.start();
    auto sender = w.join("u1", "Jana", "editor", true);
    auto healthy = w.join("u2", "A", "viewer", false, 0x22);
    auto stalled = w.join("u3", "B", "viewer", false, 0x23);
    for (auto* v : {&healthy, &stalled}) v->link->receive(LvMessageType::subscribe, LvBytes{0, 0, 0, 1, 1});
    const auto requests = [&] { return ofType(*sender.link, LvMessageType::keyframeRequest).size(); };
    // Answers the latest ping on each call, even if it was answered before. The repeats are
    // harmless because a pong that matches no open ping is ignored.
    const auto answerPing = [](LvFakeLink& link) {
        auto pings = ofType(link, LvMessageType::ping);
        if (!pings.empty()) link.receive(LvMessageType::pong, pings.back().body);
    };
    const auto key = *LvEnvelope::frame(hubFrame(1, F, true));
    const auto delta = *LvEnvelope::frame(hubFrame(1, F, false));
    sender.link->receiveBytes(key);
    // Lets the throttle from the subscriptions run out, so that the requests counted from here on
    // come from drops.
    w.vclock.advance(0.5);
    const auto before = requests();

    // Five seconds at 30 fps that the stalled viewer's link drops: one keyframe asked, not one per 400 ms.
    stalled.link->dropMedia = true;
    // 150 frames at 1/30 s are 5 s. Throttling alone would let through about twelve requests in
    // that time (5 / 0.4), so the single one expected shows that a lasting drop is remembered.
    for (int i = 0; i < 150; ++i) {
        sender.link->receiveBytes(delta);
        w.vclock.advance(1.0 / 30);
        answerPing(*healthy.link);
        // The stalled viewer still answers here, which keeps the ping timeout out of this phase.
        answerPing(*stalled.link);
    }
    EXPECT_EQ(requests(), before + 1);
    EXPECT_EQ(stalled.link->droppedFrames(), 150);
    // The first keyframe and 150 deltas: the healthy viewer loses nothing because of the other
    // one.
    EXPECT_EQ(healthy.link->media.size(), 151U);
    // A frame that gets through ends the drop; the next one asks again.
    stalled.link->dropMedia = false;
    // Getting this frame through resets the drop. The last request is about 5 s old, so the next
    // drop asks immediately and the second delta of that drop adds nothing.
    sender.link->receiveBytes(key);
    stalled.link->dropMedia = true;
    sender.link->receiveBytes(delta);
    sender.link->receiveBytes(delta);
    EXPECT_EQ(requests(), before + 2);

    // It stops answering pings too: about six seconds later it is closed; the viewer that answers stays.
    for (int i = 0; i < 24; ++i) {
        w.vclock.advance(0.25);
        answerPing(*healthy.link);
    }
    EXPECT_FALSE(stalled.link->closed());
    for (int i = 0; i < 6; ++i) {
        w.vclock.advance(0.25);
        answerPing(*healthy.link);
    }
    EXPECT_EQ(failureOf(stalled.link->closedWith), (LvFailure{"E_LV_NETWORK", "Protistrana přestala odpovídat"}));
    EXPECT_EQ(w.hub->peers().count(stalled.peerId), 0U);
    EXPECT_FALSE(healthy.link->closed());
    EXPECT_EQ(w.hub->peers().count(healthy.peerId), 1U);
}

// Holding back a request must not mean forgetting it: a viewer whose drop fell inside the interval
// would otherwise wait for a keyframe nobody asked for.
TEST(LvHub, AKeyframeRequestTheThrottleHoldsBackIsSentLaterNotLost) {
    LvHubWorld w;
    w.start();
    auto sender = w.join("u1", "Jana", "editor", true);
    auto a = w.join("u2", "A", "viewer", false, 0x22);
    auto b = w.join("u3", "B", "viewer", false, 0x23);
    for (auto* v : {&a, &b}) v->link->receive(LvMessageType::subscribe, LvBytes{0, 0, 0, 1, 1});
    const auto requests = [&] { return ofType(*sender.link, LvMessageType::keyframeRequest).size(); };
    const auto key = *LvEnvelope::frame(hubFrame(1, F, true));
    const auto delta = *LvEnvelope::frame(hubFrame(1, F, false));
    sender.link->receiveBytes(key);
    w.vclock.advance(0.5);
    const auto before = requests();

    // A drops a frame: its keyframe is asked and arrives.
    a.link->dropMedia = true;
    sender.link->receiveBytes(delta);
    EXPECT_EQ(requests(), before + 1);
    a.link->dropMedia = false;
    sender.link->receiveBytes(key);
    // 100 ms later B drops one, inside the throttle's 400 ms: its request waits for the interval's end.
    w.vclock.advance(0.1);
    b.link->dropMedia = true;
    sender.link->receiveBytes(delta);
    EXPECT_EQ(requests(), before + 1);
    // 100 + 200 = 300 ms after the last request, still inside the 400 ms. The next step reaches
    // 450 ms and the held request has gone out.
    w.vclock.advance(0.2);
    EXPECT_EQ(requests(), before + 1);
    w.vclock.advance(0.15);
    EXPECT_EQ(requests(), before + 2);
    b.link->dropMedia = false;
    const auto bBefore = b.link->media.size();
    sender.link->receiveBytes(key);
    sender.link->receiveBytes(delta);
    // Both the keyframe and the delta after it arrive, so B's stream has recovered.
    EXPECT_EQ(b.link->media.size(), bBefore + 2);

    // A keyframe that comes while a request is held back answers it: nothing more is asked.
    w.vclock.advance(0.1);
    a.link->dropMedia = true;
    sender.link->receiveBytes(delta);
    a.link->dropMedia = false;
    sender.link->receiveBytes(key);
    // Long enough for a request still pending to be sent. The unchanged count shows that the
    // keyframe cancelled it.
    w.vclock.advance(1.0);
    EXPECT_EQ(requests(), before + 2);
}

TEST(LvHub, BadFramesStopAtTheirSender) {
    LvHubWorld w;
    w.start();
    auto sender = w.join("u1", "Jana", "editor", true);
    auto other = w.join("u4", "Eva", "editor", true, 0x24);
    auto viewer = w.join("u2", "A", "viewer", false, 0x22);
    viewer.link->receive(LvMessageType::subscribe, LvBytes{0, 0, 0, 1, 1});
    // Camera 2 belongs to the other sender.
    sender.link->receiveBytes(*LvEnvelope::frame(hubFrame(2, F, true)));
    EXPECT_EQ(lastBye(*sender.link), (LvBye{"E_LV_NETWORK", "Vysílač poslal rámec cizí kamery"}));
    // A frame whose sample is cut short is refused before any viewer sees it.
    auto cut = *LvEnvelope::frame(hubFrame(2, F, true));
    cut[cut.size() - 1] = 0;
    // The sample ends the message, so the fourth byte from the end is the low byte of its length.
    // It now says 9 while three bytes follow.
    cut[cut.size() - 4] = 9; // NAL length past the end
    other.link->receiveBytes(cut);
    EXPECT_EQ(lastBye(*other.link), (LvBye{"E_LV_NETWORK", "Neplatná zpráva od protistrany"}));
    EXPECT_TRUE(viewer.link->media.empty());
    // A sender's fault ends that sender's connection and must not touch its viewers.
    EXPECT_FALSE(viewer.link->lastMessage);
}

TEST(LvHub, LocalFramesAndDemand) {
    LvHubWorld w;
    w.start();
    auto id = *w.hub->registerLocalCamera(LvSourceKind::builtin, "Telefon");
    auto viewer = w.join("u2", "A", "viewer", false, 0x22);
    viewer.link->receive(LvMessageType::subscribe, LvBytes{0, 0, 0, static_cast<std::uint8_t>(id), 0});
    EXPECT_EQ(w.localDemands.back(), LvLayerSet::of(P));
    // A new subscription asks the source for a keyframe by itself, since a viewer can start
    // decoding only from one. The viewer's own request right after falls under the throttle.
    EXPECT_EQ(w.localKeyframes, std::vector<LvLayer>{P});
    viewer.link->receive(LvMessageType::keyframeRequest, LvBytes{0, 0, 0, static_cast<std::uint8_t>(id), 0});
    EXPECT_EQ(w.localKeyframes.size(), 1U); // within 400 ms
    w.hub->sendLocalFrame(hubFrame(id, P, true));
    w.hub->sendLocalFrame(hubFrame(id + 5, P, true)); // not the local camera
    // Frames from the local camera are handed over through queued work, unlike a sender's frames,
    // which arrive within receiveBytes.
    w.vclock.runPending();
    ASSERT_EQ(viewer.link->media.size(), 1U);
    EXPECT_EQ(viewer.link->media[0].message, *LvEnvelope::frame(hubFrame(id, P, true)));
    EXPECT_TRUE(w.hub->cameras().at(id).lastFrame);
    // Ending the subscription closes the viewer's stream of that layer.
    viewer.link->receive(LvMessageType::subscribe, LvBytes{0, 0, 0, static_cast<std::uint8_t>(id), 255});
    EXPECT_EQ(viewer.link->closedMedia, (std::vector<std::pair<std::uint32_t, LvLayer>>{{id, P}}));
    // The last viewer is gone, so the demand is empty and the source can stop encoding.
    EXPECT_EQ(w.localDemands.back(), LvLayerSet{});
}

TEST(LvHub, AttachedSourcesAndLocalTilesFollowTheirCameras) {
    LvHubWorld w;
    w.start();
    std::vector<LvLayerSet> demands;
    std::vector<LvLayer> keyframes;
    LvAttachedSink sink;
    sink.onDemand = [&](LvLayerSet d) { demands.push_back(d); };
    sink.onKeyframe = [&](LvLayer l) { keyframes.push_back(l); };
    const auto id = *w.hub->attachCamera(LvSourceKind::sony, "FX6", "sony-1", sink);
    std::vector<LvFrame> tile;
    auto token = w.bus.registerTile(id, F, [&](const LvFrame& f) { tile.push_back(f); });
    w.vclock.runPending();
    // The empty set comes from attaching, the second entry from the tile. A tile on this device
    // creates demand just like a remote viewer.
    EXPECT_EQ(demands, (std::vector<LvLayerSet>{LvLayerSet{}, LvLayerSet::of(F)}));
    EXPECT_EQ(keyframes, std::vector<LvLayer>{F});
    w.hub->sendAttachedFrame(hubFrame(id, F, true));
    w.hub->sendAttachedFrame(hubFrame(id + 1, F, true)); // no such attached source
    w.vclock.runPending();
    EXPECT_EQ(tile, std::vector<LvFrame>{hubFrame(id, F, true)});
    // Detached first: the local subscription still ends when the tile goes.
    w.hub->detachCamera(id);
    w.bus.unregister(token);
    w.vclock.runPending();
    EXPECT_EQ(w.hub->fanOut().subscription(id, "local"), std::nullopt);
    EXPECT_TRUE(w.hub->cameras().empty());
}

TEST(LvHub, BudgetEvictionAndCleanClose) {
    LvHubWorld w;
    auto config = w.config();
    // The budget is shared by the unprocessed input of all connections, and 4096 bytes is small
    // enough for two clients to exceed it.
    config.limits.budgetBytes = 4096;
    w.make(config);
    w.start();
    auto big = w.join("u1", "A", "editor", true);
    auto small = w.join("u2", "B", "editor", true, 0x22);
    auto frame = *LvEnvelope::frame(hubFrame(1, F, true));
    // Bytes 4 to 7 of the header hold the body length, big-endian: 0x00002000 is 8192. Neither
    // client sends that much, so their partial bodies stay buffered and count against the budget.
    LvBytes header(frame.begin(), frame.begin() + 8);
    header[4] = 0;
    header[5] = 0;
    header[6] = 0x20;
    header[7] = 0; // 8 KiB body announced
    big.link->receiveBytes(header);
    big.link->receiveBytes(LvBytes(3000, 0));
    small.link->receiveBytes(header);
    small.link->receiveBytes(LvBytes(1500, 0));
    // 3000 + 1500 = 4500 bytes exceed 4096. The small client's bytes went over the limit, but the
    // connection holding the most is the one closed.
    EXPECT_EQ(failureOf(big.link->closedWith),
              (LvFailure{"E_LV_NETWORK", "Spojení drželo příliš mnoho nezpracovaných dat"}));
    w.hub->stop();
    w.vclock.advance(1.0);
    // After the closing second every link is gone. Anything above 0 would mean that a closed
    // connection did not give back the bytes it had reserved.
    EXPECT_EQ(w.hub->budget()->used(), 0);
}

} // namespace
} // namespace tarn::liveview
