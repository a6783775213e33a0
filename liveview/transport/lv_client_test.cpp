/*
 * Tests LvClient from connect to close against a fake link, with virtual time and a real frame
 * bus. A ClientWorld plays the hub: its helpers feed encoded messages into the newest link, and
 * the client's callbacks append to vectors that the tests compare. The handshake must run in
 * order, connect, hub hello, welcome, before roster, frames or demands mean anything. Handshake
 * messages take effect at once, while outgoing frames and bus changes are checked after
 * runPending, and timeouts after advance. Several tests are tables that build a fresh world for
 * each case, because a client connects once.
 */
#include "transport/lv_client.h"

#include <gtest/gtest.h>

#include "core/scheduler.h"
#include "transport/lv_clock_test_support.h"
#include "transport/lv_hub_test_support.h"
#include "transport/lv_layer_test_support.h"

namespace tarn::liveview {

// Declared outside the unnamed namespace so that it names the function defined elsewhere and gtest
// finds it by argument-dependent lookup when an LvFailure comparison fails.
void PrintTo(const LvFailure& f, std::ostream* os);

namespace {

// Wall time in seconds when the virtual clock reads zero. Both now() and the client's clock start
// from it, so pass times and the client's idea of the present agree.
constexpr double kWall = 1'800'000'000.0;
const std::string kDevice = "6f9619ff-8b86-d011-b42d-00c04fc964ff";

// One client with everything it talks to. The callbacks capture `this`, so a world must stay at
// the address where it was built.
struct ClientWorld {
    explicit ClientWorld(bool sender = false, std::string project = "proj") {
        LvClient::Config config;
        config.projectId = "proj";
        // now() can be called here because vclock, like the other members with initializers, is
        // ready before the constructor body runs. The pass is dated ten seconds back, so it does
        // not start in the future.
        config.pass = issuer().userPass("me", "Já", "editor", lvTestFingerprint(0x21), now() - 10);
        config.verifier = issuer().verifier();
        // The offer is what makes the client a sender; without it the client hello carries no
        // sender and a welcome that assigns a camera is refused.
        if (sender) config.offer = LvSenderOffer{"builtin", "Telefon"};
        config.deviceId = kDevice;
        hubPassProject = std::move(project);
        LvClientOutputs outputs;
        outputs.onState = [this](const LvClientState& s) { states.push_back(s); };
        outputs.onClosed = [this](const std::optional<LvFailure>& f) { closed.push_back(f); };
        outputs.onDemand = [this](LvLayerSet d) { demands.push_back(d); };
        outputs.onKeyframe = [this](LvLayer l) { keyframes.push_back(l); };
        // The virtual clock doubles as the client's task queue, so posted work waits until a test
        // calls runPending or advance.
        client = std::make_unique<LvClient>(std::move(config), bus, std::move(outputs), vclock, connector, clock);
    }
    // The cast drops the fraction: with the virtual clock at 5.9 this gives 1'800'000'005.
    std::int64_t now() const { return static_cast<std::int64_t>(kWall + vclock.now()); }

    // Each flag adds one endpoint, so (true, false) rules out the TCP fallback and (false, false)
    // leaves nothing to try. Call it once per world.
    void connect(bool quic = true, bool tcp = true) {
        LvHubTarget target{"hub-1", std::nullopt, std::nullopt};
        if (quic) target.quic = LvEndpoint{"192.168.1.5", 5000};
        if (tcp) target.tcp = LvEndpoint{"192.168.1.5", 5001};
        client->connect(target, [this](std::optional<LvFailure> f) { result.push_back(std::move(f)); });
    }
    // The newest attempt's link. Once TCP has started this is no longer the QUIC link, which is
    // then reached through attempts[0]. At least one attempt must exist, since back() on an empty
    // container is undefined.
    LvFakeLink& link() { return *connector->attempts.back().link; }
    // The defaults make a hello the client accepts: the pass names fingerprint 1, the one the fake
    // connector gives its links, and the client's own project. Changing the project or the
    // protocol number makes it fail.
    void hubHello(const std::string& project = "proj", std::int64_t proto = 2) {
        link().receiveBytes(
            *lvEncodeJSON(LvMessageType::hubHello,
                          LvHubHello{proto, issuer().hubPass(lvTestFingerprint(1), now() - 10, 3600, project)}));
    }
    // operatorDevice picks the fingerprint in the operator's pass. 1 matches the link's
    // certificate; another number, such as 7, makes the client refuse the welcome.
    void welcome(std::optional<std::uint32_t> camera, std::uint8_t operatorDevice = 1,
                 std::string peerId = "abcdef0123", std::string hubName = "Stage A") {
        LvWelcome w{std::move(peerId), std::move(hubName), camera,
                    issuer().userPass("op", "Operátor", "editor", lvTestFingerprint(operatorDevice), now() - 10)};
        link().receiveBytes(*lvEncodeJSON(LvMessageType::welcome, w));
    }
    // Connected and welcomed; a sender gets camera 4.
    void activate(bool senderCamera = false) {
        // The order is the protocol's: a message that arrives ahead of its turn ends the attempt.
        // senderCamera must equal the `sender` flag of the constructor, because a viewer given a
        // camera and a sender without one both fail.
        connect();
        hubHello();
        welcome(senderCamera ? std::optional<std::uint32_t>(4) : std::nullopt);
    }
    // Sends the full list of cameras, not a change to it: a later call replaces the earlier
    // roster.
    void roster(std::vector<std::uint32_t> cameras) {
        LvRoster r;
        for (auto id : cameras) {
            LvRosterCamera c;
            c.cameraId = id;
            c.state = "live";
            r.cameras.push_back(c);
        }
        link().receiveBytes(*lvEncodeJSON(LvMessageType::roster, r));
    }
    // closedWith is an optional within an optional. Both an open link and one closed without a
    // failure come out as none here, so none does not prove that the link is open.
    std::optional<LvFailure> linkFailure() {
        auto& l = link();
        return l.closedWith ? *l.closedWith : std::nullopt;
    }

    // Declaration order matters from here on: the queue comes before the clock, bus and connector
    // that are built from it or from each other.
    VirtualClock vclock;
    ScopedMainQueue scoped{vclock};
    LvClock clock = lvVirtualClock(vclock, kWall);
    LvFrameBus bus{clock};
    std::shared_ptr<LvFakeConnector> connector = std::make_shared<LvFakeConnector>(clock, lvTestFingerprint(1));
    std::string hubPassProject;
    // One entry per call of `done`. An entry holding none means welcomed, while an empty vector
    // means no answer yet, so tests check the size as well as the value.
    std::vector<std::optional<LvFailure>> result;
    std::vector<LvClientState> states;
    // Read like `result`: an entry holding none is a close by the user, an empty vector means
    // onClosed has not run.
    std::vector<std::optional<LvFailure>> closed;
    std::vector<LvLayerSet> demands;
    std::vector<LvLayer> keyframes;
    // Last, so it is destroyed first, while the bus, the queue and the vectors its callbacks write
    // to still exist.
    std::unique_ptr<LvClient> client;
};

// The same arguments give equal frames, so a test can compare a delivered frame with a newly built
// one. Outgoing frames use camera 0, which the client replaces with its assigned number.
LvFrame frameOf(std::uint32_t camera, LvLayer layer = P, bool key = false) {
    LvFrame f;
    f.camera = camera;
    f.layer = layer;
    f.isKeyframe = key;
    f.sample = {0, 0, 0, 2, 0x41, 0x9a};
    return f;
}

// In the order the client tried them, so a comparison checks both the choice and the sequence.
std::vector<LvTransport> transportsTried(const ClientWorld& w) {
    std::vector<LvTransport> t;
    for (const auto& a : w.connector->attempts) t.push_back(a.transport);
    return t;
}

// Sorts first-attempt failures into two kinds. Network trouble and protocol errors move on to TCP;
// an unproven hub or a kick ends the whole connect, even though a TCP endpoint is at hand.
TEST(LvClient, TransportsAndHandshakeOutcomes) {
    const LvFailure untrusted{"E_LV_HUB_UNTRUSTED", "Hub se neprokázal platným průkazem tohoto projektu"};
    const LvFailure protocol{"E_LV_NETWORK", "Hub porušil protokol"};
    struct Case {
        const char* name;
        bool quic;
        std::function<void(ClientWorld&)> firstAttempt;
        std::vector<LvTransport> tried;
        std::optional<LvFailure> result; // after the TCP attempt, if any, also fails on the network
    };
    // Closes whichever link is newest, so the same lambda ends the QUIC attempt as a case's first
    // step and the TCP attempt later in the loop.
    const auto networkDown = [](ClientWorld& w) {
        w.link().peerCloses(LvFailure{"E_LV_NETWORK", "Hub není dostupný: x"});
    };
    // Where TCP was tried too, the expected result is the TCP failure: with protocol 1 the caller
    // sees the later network error, not the complaint about the first hello.
    const Case cases[] = {
        {"only TCP", false, networkDown, {LvTransport::tcp}, LvFailure{"E_LV_NETWORK", "Hub není dostupný: x"}},
        {"QUIC fails on the network",
         true,
         networkDown,
         {LvTransport::quic, LvTransport::tcp},
         LvFailure{"E_LV_NETWORK", "Hub není dostupný: x"}},
        {"hub of another project", true, [](ClientWorld& w) { w.hubHello("other"); }, {LvTransport::quic}, untrusted},
        {"hub certificate not the pass's",
         true,
         [](ClientWorld& w) {
             // Set before the hello arrives: the pass still names fingerprint 1 while the link now
             // reports 9, so the two no longer match.
             w.link().fingerprint = lvTestFingerprint(9);
             w.hubHello();
         },
         {LvTransport::quic},
         untrusted},
        {"hub hello not JSON",
         true,
         [](ClientWorld& w) { w.link().receive(LvMessageType::hubHello, LvBytes{'x'}); },
         {LvTransport::quic},
         untrusted},
        {"protocol 1",
         true,
         [](ClientWorld& w) { w.hubHello("proj", 1); },
         {LvTransport::quic, LvTransport::tcp},
         LvFailure{"E_LV_NETWORK", "Hub není dostupný: x"}},
        {"open before hello",
         true,
         [](ClientWorld& w) { w.link().receive(LvMessageType::open, {}); },
         {LvTransport::quic, LvTransport::tcp},
         LvFailure{"E_LV_NETWORK", "Hub není dostupný: x"}},
        {"kicked while greeting",
         true,
         [](ClientWorld& w) {
             // A kick is the hub's decision, not a network fault, so its code and text reach the
             // caller and TCP stays untried.
             w.link().receiveBytes(*lvEncodeJSON(LvMessageType::kick, LvBye{"E_LV_KICKED", "Ven"}));
         },
         {LvTransport::quic},
         LvFailure{"E_LV_KICKED", "Ven"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClientWorld w;
        w.connect(c.quic, true);
        c.firstAttempt(w);
        // Two attempts exist only if the client fell back. Cases that stop at the first link skip
        // this and must already have their result.
        if (w.connector->attempts.size() == 2) networkDown(w);
        EXPECT_EQ(transportsTried(w), c.tried);
        ASSERT_EQ(w.result.size(), 1U);
        EXPECT_EQ(w.result[0], c.result);
        // A failed connect returns to idle; closed is the phase after an active session ends.
        EXPECT_EQ(w.client->phase(), LvClient::Phase::idle);
    }
}

// Guards the order of proof: the user's pass travels in the client hello, so nothing may be sent
// before the hub's own pass has been checked.
TEST(LvClient, PassGoesOutOnlyToAProvenHub) {
    ClientWorld w;
    w.connect();
    EXPECT_TRUE(w.link().control.empty());
    w.hubHello("other");
    // Looks at the first attempt by index, so the check stays on the link that got the wrong hello
    // whatever the client does next.
    EXPECT_TRUE(w.connector->attempts[0].link->control.empty());
    ClientWorld ok;
    ok.connect();
    ok.hubHello();
    ASSERT_EQ(ok.link().control.size(), 1U);
    auto hello = lvDecodeJSON<LvClientHello>(ok.link().control[0]);
    EXPECT_EQ(hello->deviceId, kDevice);
    EXPECT_FALSE(hello->sender);
    EXPECT_TRUE(ok.link().authenticated());
}

// Each attempt has its own 6 s. QUIC is still waiting at 5.9 and closed at 6.0, when TCP starts;
// TCP is still waiting at 11.9 and gives up at 12.0, which is when the caller hears.
TEST(LvClient, SilentHubTimesOutWithAFreshWaitOnTcp) {
    ClientWorld w;
    w.connect();
    w.vclock.advance(5.9);
    EXPECT_EQ(w.connector->attempts.size(), 1U);
    w.vclock.advance(0.1);
    EXPECT_EQ(*w.connector->attempts[0].link->closedWith, (LvFailure{"E_LV_NETWORK", "Hub neodpověděl včas"}));
    ASSERT_EQ(w.connector->attempts.size(), 2U);
    w.vclock.advance(5.9);
    EXPECT_TRUE(w.result.empty());
    w.vclock.advance(0.1);
    EXPECT_EQ(w.result, (std::vector<std::optional<LvFailure>>{LvFailure{"E_LV_NETWORK", "Hub neodpověděl včas"}}));
    ClientWorld none;
    // With no endpoint at all the failure comes from connect itself, without running the queue.
    none.connect(false, false);
    EXPECT_EQ(none.result,
              (std::vector<std::optional<LvFailure>>{LvFailure{"E_LV_NETWORK", "Hub není v síti dostupný"}}));
}

// A camera must be assigned exactly when the client offered to send, and the operator's pass must
// belong to the device whose certificate the link shows.
TEST(LvClient, WelcomeChecks) {
    const LvFailure noCamera{"E_LV_NETWORK", "Hub nepřidělil kameru"};
    struct Case {
        const char* name;
        bool sender;
        std::function<void(ClientWorld&)> welcome;
        std::optional<LvFailure> failure;
    };
    const Case cases[] = {
        {"viewer", false, [](ClientWorld& w) { w.welcome(std::nullopt); }, std::nullopt},
        {"sender", true, [](ClientWorld& w) { w.welcome(4); }, std::nullopt},
        {"viewer given a camera", false, [](ClientWorld& w) { w.welcome(4); }, noCamera},
        {"sender without a camera", true, [](ClientWorld& w) { w.welcome(std::nullopt); }, noCamera},
        {"operator pass of another device", false, [](ClientWorld& w) { w.welcome(std::nullopt, 7); },
         LvFailure{"E_LV_HUB_UNTRUSTED", "Hub se neprokázal platným průkazem tohoto projektu"}},
        {"welcome not JSON", false, [](ClientWorld& w) { w.link().receive(LvMessageType::welcome, LvBytes{'['}); },
         LvFailure{"E_LV_NETWORK", "Hub poslal neplatné uvítání"}},
        {"roster before welcome", false, [](ClientWorld& w) { w.roster({1}); },
         LvFailure{"E_LV_NETWORK", "Hub porušil protokol"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClientWorld w(c.sender);
        // QUIC only: with a TCP endpoint, a network-coded failure would start a second attempt and
        // `result` would still be empty at the check.
        w.connect(true, false);
        w.hubHello();
        c.welcome(w);
        ASSERT_EQ(w.result.size(), 1U);
        EXPECT_EQ(w.result[0], c.failure);
        EXPECT_EQ(w.client->phase(), c.failure ? LvClient::Phase::idle : LvClient::Phase::active);
    }
}

// Limits on text from the hub: 80 for names and labels, 64 for the peer id.
TEST(LvClient, WelcomeTextsAreCleanedAndCut) {
    ClientWorld w;
    w.connect();
    w.hubHello();
    std::string name = "\x01Hub ";
    // Grows the name to 305 characters, well over the limit. In the expected start the leading
    // control character is gone and the line break has become a space: 4 + 9 + 1 makes the 14
    // compared below.
    for (int i = 0; i < 30; ++i) name += "abcdefghi\n";
    w.welcome(std::nullopt, 1, std::string(100, 'p'), name);
    ASSERT_FALSE(w.states.empty());
    EXPECT_EQ(w.states.back().hubName.size(), 80U);
    EXPECT_EQ(w.states.back().hubName.substr(0, 14), "Hub abcdefghi ");
    EXPECT_EQ(w.states.back().peerId, std::string(64, 'p'));
    EXPECT_EQ(w.states.back().fingerprint, lvTestFingerprint(1));
    // Roster texts are cleaned too; only https avatars stay.
    LvRoster r;
    const auto peer = [](std::string name, std::string avatar) {
        LvRosterPeer p;
        p.peerId = "p";
        p.name = std::move(name);
        p.avatar = std::move(avatar);
        p.role = p.kind = "viewer";
        return p;
    };
    // A line separator followed by a tab must leave one space, not two. The two avatars differ
    // only in scheme, so only the scheme can decide which is kept.
    r.peers = {peer("Eva\u2028\tNová", "http://x.cz/a.png"), peer("Jan", "https://x.cz/a.png")};
    r.cameras.resize(1);
    r.cameras[0].cameraId = 1;
    r.cameras[0].label = std::string(90, 'L');
    r.cameras[0].state = "live";
    w.link().receiveBytes(*lvEncodeJSON(LvMessageType::roster, r));
    const auto& got = w.client->roster();
    EXPECT_EQ(got.peers[0].name, "Eva Nová");
    EXPECT_FALSE(got.peers[0].avatar);
    EXPECT_EQ(got.peers[1].avatar, "https://x.cz/a.png");
    EXPECT_EQ(got.cameras[0].label.size(), 80U);
}

// How the hub's parting message becomes the failure given to onClosed: some codes pass through,
// the others fall back to a general code for kick or bye.
TEST(LvClient, ByeAndKickTable) {
    const std::string longText(300, 'x');
    struct Case {
        const char* name;
        LvMessageType type;
        LvBytes body;
        LvFailure failure;
    };
    // receive() takes the type and the body separately, so the first 8 bytes of the framed
    // message, which come before the body, are left off.
    const auto json = [](LvMessageType t, const std::string& code, const std::string& message) {
        auto framed = *lvEncodeJSON(t, LvBye{code, message});
        return LvBytes(framed.begin() + 8, framed.end());
    };
    // For the revoked and not-allowed kicks the client shows its own text instead of the hub's
    // "x". Other texts come from the hub, cleaned and cut: 300 characters become 200. An empty or
    // unreadable body gets a default text.
    const Case cases[] = {
        {"kick without body", LvMessageType::kick, {}, {"E_LV_KICKED", "Správce hubu tě odpojil"}},
        {"kick revoked",
         LvMessageType::kick,
         json(LvMessageType::kick, "E_LV_PASS_REVOKED", "x"),
         {"E_LV_PASS_REVOKED", "Přístup k Live View v tomhle projektu ti byl odebrán"}},
        {"kick blocks sending",
         LvMessageType::kick,
         json(LvMessageType::kick, "E_LV_NOT_ALLOWED", "x"),
         {"E_LV_NOT_ALLOWED", "Vysílat do tohoto hubu už nesmíš, dívat se můžeš dál"}},
        {"kick other code, long text",
         LvMessageType::kick,
         json(LvMessageType::kick, "E_X", longText),
         {"E_LV_KICKED", std::string(200, 'x')}},
        {"bye hub full kept",
         LvMessageType::bye,
         json(LvMessageType::bye, "E_LV_HUB_FULL", "Plno"),
         {"E_LV_HUB_FULL", "Plno"}},
        {"bye unknown code",
         LvMessageType::bye,
         json(LvMessageType::bye, "E_LV_SONY_AUTH", "Sony\u0007 hlásí"),
         {"E_LV_NETWORK", "Sony hlásí"}},
        {"bye not JSON", LvMessageType::bye, {'n', 'o'}, {"E_LV_NETWORK", "Hub ukončil spojení"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClientWorld w;
        w.activate();
        w.link().receive(c.type, c.body);
        EXPECT_EQ(w.closed, (std::vector<std::optional<LvFailure>>{c.failure}));
        EXPECT_EQ(w.client->phase(), LvClient::Phase::closed);
    }
}

// Answers to pings, round-trip time and the silence limit, on one running timeline, so changing
// one advance shifts the checks after it.
TEST(LvClient, PingPongAndSilence) {
    ClientWorld w;
    w.activate();
    w.link().receive(LvMessageType::ping, LvBytes{0, 0, 0, 0, 0, 0, 0, 0x2A});
    EXPECT_EQ(w.link().control.back().type, LvMessageType::pong);
    EXPECT_EQ(w.link().control.back().body, (LvBytes{0, 0, 0, 0, 0, 0, 0, 0x2A}));
    w.vclock.advance(1.0);
    // Kept by value: back() will mean another message once the client sends again, and the body is
    // needed for the matching pong.
    const auto ping = w.link().control.back();
    ASSERT_EQ(ping.type, LvMessageType::ping);
    // A pong whose body is not that of the outstanding ping must not produce a round-trip time.
    w.link().receive(LvMessageType::pong, LvBytes{0, 0, 0, 0, 0, 0, 0, 9}); // stray
    EXPECT_FALSE(w.client->rttMs());
    w.vclock.advance(0.02);
    w.link().receive(LvMessageType::pong, ping.body);
    // Ping sent at 1.0 s and answered at 1.02 s, so 20 ms; the tolerance absorbs rounding of the
    // clock.
    EXPECT_NEAR(*w.client->rttMs(), 20.0, 1e-6);
    // Any message keeps the session alive; 6 s of nothing ends it.
    w.vclock.advance(5.5);
    w.link().receive(LvMessageType::ping, LvBytes{0, 0, 0, 0, 0, 0, 0, 1});
    // The last message came at 6.52 s. At 12.42 s the silence is 5.9 s and the session lives; half
    // a second later it is 6.4 s and has ended.
    w.vclock.advance(5.9);
    EXPECT_TRUE(w.closed.empty());
    w.vclock.advance(0.5);
    EXPECT_EQ(w.closed, (std::vector<std::optional<LvFailure>>{LvFailure{"E_LV_NETWORK", "Hub přestal odpovídat"}}));
}

// Separates what an active client acts on, what it ignores and what makes it close the link.
TEST(LvClient, ActiveMessageTable) {
    struct Case {
        const char* name;
        bool sender;
        LvMessageType type;
        LvBytes body;
        std::optional<LvFailure> failure;
        std::vector<LvLayerSet> demands;
        std::vector<LvLayer> keyframes;
    };
    const LvFailure bad{"E_LV_NETWORK", "Hub poslal neplatná data"};
    const LvFailure protocol{"E_LV_NETWORK", "Hub porušil protokol"};
    // Role decides before content: demand 7 closes a sender's link but is ignored by a viewer.
    // Keyframe requests count only for camera 4, the number activate gives a sender. A damaged
    // frame costs just that frame, while a damaged roster costs the link.
    const Case cases[] = {
        {"demand to a sender", true, LvMessageType::layerDemand, {3}, std::nullopt, {LvLayerSet::both()}, {}},
        {"bad demand to a sender", true, LvMessageType::layerDemand, {7}, bad, {}, {}},
        {"bad demand to a viewer", false, LvMessageType::layerDemand, {7}, std::nullopt, {}, {}},
        {"keyframe for my camera", true, LvMessageType::keyframeRequest, {0, 0, 0, 4, 1}, std::nullopt, {}, {F}},
        {"keyframe for another camera", true, LvMessageType::keyframeRequest, {0, 0, 0, 5, 1}, std::nullopt, {}, {}},
        {"subscribe from the hub", false, LvMessageType::subscribe, {0, 0, 0, 1, 1}, protocol, {}, {}},
        {"sender info from the hub", false, LvMessageType::senderInfo, {'{', '}'}, protocol, {}, {}},
        {"roster not JSON", false, LvMessageType::roster, {'x'}, bad, {}, {}},
        {"frame cut short: dropped, the link stays",
         false,
         LvMessageType::frame,
         {0, 0, 0, 1, 0, 0},
         std::nullopt,
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClientWorld w(c.sender);
        w.activate(c.sender);
        w.link().receive(c.type, c.body);
        EXPECT_EQ(w.linkFailure(), c.failure);
        EXPECT_EQ(w.demands, c.demands);
        EXPECT_EQ(w.keyframes, c.keyframes);
    }
}

// The client is both sender of camera 4 and viewer, so the test can check that its own picture is
// not played back to it.
TEST(LvClient, FramesInFollowTheRosterAndSubscriptionsFollowTheBus) {
    ClientWorld w(true);
    // Registered before connecting, so the bus has no client to tell; the subscription must be
    // picked up at the welcome.
    w.bus.registerTile(2, P, [](const LvFrame&) {});
    std::vector<LvFrame> tile;
    w.activate(true);
    // The aggregate at the welcome is subscribed.
    EXPECT_EQ(w.link().control.back().raw, LvEnvelope::subscribe(2, P));
    w.bus.registerTile(5, F, [&](const LvFrame& f) { tile.push_back(f); });
    w.bus.registerTile(4, F, [&](const LvFrame& f) { tile.push_back(f); });
    // Lets the bus changes reach the link. Camera 4 was registered last, so its subscription is
    // the last message.
    w.vclock.runPending();
    EXPECT_EQ(w.link().control.back().raw, LvEnvelope::subscribe(4, F));
    // Camera 5 has a tile but is not in this roster, so its frame is dropped. Camera 4 is listed
    // and has a tile, so only the own-camera rule can stop that one.
    w.roster({1, 2, 4});
    w.link().receiveBytes(*LvEnvelope::frame(frameOf(5)));
    EXPECT_TRUE(tile.empty());
    w.link().receiveBytes(*LvEnvelope::frame(frameOf(4))); // my own camera comes back: dropped
    EXPECT_TRUE(tile.empty());
    // Now camera 5 is listed. The cut frame before the good one shows that decoding goes on after
    // a loss.
    w.roster({5});
    w.link().receive(LvMessageType::frame, LvBytes{0, 0, 0, 5, 0, 0}); // undecodable: only it is lost
    w.link().receiveBytes(*LvEnvelope::frame(frameOf(5)));
    EXPECT_EQ(tile, std::vector<LvFrame>{frameOf(5)});
    EXPECT_FALSE(w.linkFailure());
    w.bus.requestKeyframe(5, F);
    w.vclock.runPending();
    EXPECT_EQ(w.link().control.back().raw, LvEnvelope::keyframeRequest(5, F));
}

// Follows frames from sendFrame to the link. sendFrame may be called from any thread and hands
// over to the queue, hence runPending before each check.
TEST(LvClient, FramesOutCarryTheAssignedCamera) {
    ClientWorld w(true);
    w.connect();
    w.client->sendFrame(frameOf(0));
    w.vclock.runPending();
    EXPECT_TRUE(w.link().media.empty()); // before the welcome: dropped, no keyframe asked
    EXPECT_TRUE(w.keyframes.empty());
    w.hubHello();
    w.welcome(4);
    w.client->sendFrame(frameOf(0, F, true));
    w.vclock.runPending();
    ASSERT_EQ(w.link().media.size(), 1U);
    EXPECT_EQ(w.link().media[0].camera, 4U);
    EXPECT_EQ(w.link().media[0].message, *LvEnvelope::frame(frameOf(4, F, true)));
    // Frames the link drops ask for one keyframe per layer until a frame gets through again.
    w.link().dropMedia = true;
    // Three dropped P frames ask for one keyframe, not three, so a congested link does not cause a
    // burst of requests.
    for (int i = 0; i < 3; ++i) w.client->sendFrame(frameOf(0, P));
    w.vclock.runPending();
    EXPECT_EQ(w.keyframes, std::vector<LvLayer>{P});
    // Layers are tracked apart: P has already asked, yet the first dropped F frame still asks for
    // its own.
    w.client->sendFrame(frameOf(0, F));
    w.vclock.runPending();
    w.link().dropMedia = false;
    // Getting through ends the dropping state of P, so the next dropped P frame asks again and the
    // list becomes P, F, P.
    w.client->sendFrame(frameOf(0, P, true));
    w.vclock.runPending();
    w.link().dropMedia = true;
    w.client->sendFrame(frameOf(0, P));
    w.vclock.runPending();
    EXPECT_EQ(w.keyframes, (std::vector<LvLayer>{P, F, P}));
    w.client->sendSenderInfo(LvSenderInfo{1280, 720, 30, true});
    EXPECT_EQ(w.link().control.back().type, LvMessageType::senderInfo);
}

// A close by the user says goodbye first and ends later, so the callbacks come only after time has
// moved on.
TEST(LvClient, CloseByTheUser) {
    ClientWorld w;
    w.activate();
    w.client->close();
    ASSERT_TRUE(w.link().lastMessage);
    EXPECT_EQ(*lvDecodeJSON<LvBye>(*w.link().lastMessage), (LvBye{"E_LV_NETWORK", "Odpojeno"}));
    EXPECT_TRUE(w.closed.empty());
    w.vclock.advance(1.0);
    EXPECT_EQ(w.closed, (std::vector<std::optional<LvFailure>>{std::nullopt}));
    // The bus outlives the client's session, so the client must take its callback off the bus, and
    // it must return the whole byte budget.
    EXPECT_FALSE(w.bus.withState([](LvFrameBus::State& s) { return static_cast<bool>(s.onSubscriptionChanged); }));
    EXPECT_EQ(w.client->budget()->used(), 0);

    // During the handshake: the attempt ends and TCP is not started.
    ClientWorld greeting;
    greeting.connect();
    greeting.client->close();
    EXPECT_TRUE(greeting.result.empty()); // the bye goes out first
    greeting.vclock.advance(1.0);
    EXPECT_EQ(greeting.result, (std::vector<std::optional<LvFailure>>{LvFailure{"E_LV_NETWORK", "Připojení zrušeno"}}));
    // Cancelling carries the network code, which would otherwise lead to TCP; still there is one
    // attempt. onClosed stays silent because the session was never active, and `done` reports
    // instead.
    EXPECT_EQ(greeting.connector->attempts.size(), 1U);
    EXPECT_TRUE(greeting.closed.empty());
}

} // namespace
} // namespace tarn::liveview
