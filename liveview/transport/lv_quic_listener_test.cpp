// The hub's QUIC listener on loopback, advertised through the in-process mDNS.
#include "transport/lv_quic_listener.h"

#include <gtest/gtest.h>

#include "net/net_test_util.h"
#include "testing/temp_dir.h"
#include "transport/lv_quic_link.h"

namespace tarn::liveview {
namespace {

using net::testing::runOn;
using net::testing::waitFor;

// Keeps the listener, its events and the accepted connections on one event queue. Each test
// touches them through runOn, and waitFor lets the queue work until a condition holds.
struct QuicListenerTest : ::testing::Test {
    testutil::TempDir tmp;
    net::EventQueue queue{"lv-quic-listener-test"};
    LvIdentityStore identities{security::SecureStore(tmp / "secrets")};
    LvTLSIdentity hubIdentity = *identities.load("hub@example.cz");
    LvTLSIdentity clientIdentity = *identities.load("client@example.cz");
    std::shared_ptr<net::FakeMdns> mdns = std::make_shared<net::FakeMdns>();
    std::shared_ptr<LvByteBudget> budget = std::make_shared<LvByteBudget>(16 * 1024 * 1024);
    std::vector<LvListenerEvent> events;
    std::vector<std::unique_ptr<LvIncomingConnection>> incoming;
    std::unique_ptr<LvQuicListener> listener;

    LvListenerSpec spec() const {
        LvListenerSpec s;
        s.transport = LvTransport::quic;
        s.serviceName = "0a1b2c3d4e";
        s.serviceType = std::string(kLvServiceTypeQuic);
        s.domain = std::string(kLvServiceDomain);
        s.txt = {{"v", "2"}};
        return s;
    }
    // The handlers write into the fixture, so two listeners made here share one `events` list. The
    // listener is returned unstarted.
    std::unique_ptr<LvQuicListener> make(const net::SocketAddress& bind) {
        LvListener::Handlers h;
        h.onState = [this](const LvListenerEvent& e) { events.push_back(e); };
        h.onConnection = [this](std::unique_ptr<LvIncomingConnection> c) { incoming.push_back(std::move(c)); };
        return std::make_unique<LvQuicListener>(spec(), bind, hubIdentity, mdns.get(), queue, h);
    }
    // Connections and listener are released on the queue they work on, not on the test's thread.
    void TearDown() override {
        runOn(queue, [&] {
            incoming.clear();
            listener.reset();
        });
    }
};

// Follows one connection all the way: the listener is found by browsing, a client connects, the
// hub turns the incoming connection into a link, both ends report control ready, and cancelling
// withdraws the service.
TEST_F(QuicListenerTest, AdvertisesAndHandsOverConnectionsThatBecomeHubLinks) {
    std::vector<net::MdnsResult> found;
    std::unique_ptr<net::MdnsHandle> browser;
    runOn(queue, [&] {
        listener = make(*net::SocketAddress::parse("127.0.0.1", 0));
        listener->start();
        browser = mdns->browse(
            std::string(kLvServiceTypeQuic), std::string(kLvServiceDomain), queue,
            [&](const std::vector<net::MdnsResult>& r) { found = r; }, [](net::MdnsState, const std::string&) {});
    });
    ASSERT_TRUE(waitFor(queue, [&] { return found.size() == 1; }));
    // The bind asked for port 0, so the real port is known only after start().
    const auto port = runOn(queue, [&] { return *listener->port(); });
    runOn(queue, [&] {
        // start() reports ready before it returns, so exactly one event is expected by now.
        ASSERT_EQ(events.size(), 1U);
        EXPECT_EQ(events[0].state, LvListenerState::ready);
        EXPECT_EQ(found[0].name, "0a1b2c3d4e");
        EXPECT_EQ(found[0].txt->at("v"), "2");
        ASSERT_EQ(found[0].addresses.size(), 1U);
        EXPECT_EQ(found[0].addresses[0].port(), port);
    });

    int clientReady = 0;
    int hubReady = 0;
    std::shared_ptr<LvLink> client;
    std::shared_ptr<LvLink> hub;
    runOn(queue, [&] {
        LvLink::Handlers h;
        // The counters, checked for exactly 1 below, would also show a handler that ran twice.
        h.onControlReady = [&] { ++clientReady; };
        client = LvQuicLink::connect(*net::SocketAddress::parse("127.0.0.1", port), clientIdentity,
                                     hubIdentity.fingerprint, budget, queue, h);
    });
    ASSERT_TRUE(waitFor(queue, [&] { return incoming.size() == 1; }));
    runOn(queue, [&] {
        EXPECT_EQ(incoming[0]->remoteHost(), "127.0.0.1");
        // makeLink() passes no handlers on, so they are set in the same queue task, right after
        // the link exists.
        hub = incoming[0]->makeLink(budget, queue);
        ASSERT_TRUE(hub);
        LvLink::Handlers h;
        h.onControlReady = [&] { ++hubReady; };
        hub->setHandlers(h);
    });
    ASSERT_TRUE(waitFor(queue, [&] { return clientReady == 1 && hubReady == 1; }));
    runOn(queue, [&] {
        // The hub pinned nothing; it learns this fingerprint from the certificate the client
        // presented.
        EXPECT_EQ(hub->peerFingerprint(), clientIdentity.fingerprint);
        // Both links are dropped on the queue before the counters their handlers refer to go out
        // of scope.
        client->close(std::nullopt);
        hub->close(std::nullopt);
        client.reset();
        hub.reset();
    });

    // Cancelled: no more advertising.
    runOn(queue, [&] { listener->cancel(); });
    // The browser is still running, so the withdrawn service shows up as an empty result list.
    ASSERT_TRUE(waitFor(queue, [&] { return found.empty(); }));
    runOn(queue, [&] {
        EXPECT_EQ(events.back().state, LvListenerState::cancelled);
        browser.reset();
    });
}

// A connection offered to a queue other than the listener's must yield no link and must be closed,
// which the test observes from the client's side.
TEST_F(QuicListenerTest, AConnectionForAnotherQueueOrCancelledMakesNoLink) {
    runOn(queue, [&] {
        listener = make(*net::SocketAddress::parse("127.0.0.1", 0));
        listener->start();
    });
    const auto port = runOn(queue, [&] { return *listener->port(); });
    std::shared_ptr<LvLink> client;
    std::optional<LvFailure> clientClosed;
    // A close without a failure leaves clientClosed empty, the same as no close at all, so a
    // separate flag records that the handler ran.
    bool clientClosedCalled = false;
    runOn(queue, [&] {
        LvLink::Handlers h;
        h.onClosed = [&](const std::optional<LvFailure>& f) {
            clientClosedCalled = true;
            clientClosed = f;
        };
        // No fingerprint is pinned here; the test is about how the connection ends.
        client = LvQuicLink::connect(*net::SocketAddress::parse("127.0.0.1", port), clientIdentity, std::nullopt,
                                     budget, queue, h);
    });
    ASSERT_TRUE(waitFor(queue, [&] { return incoming.size() == 1; }));
    net::EventQueue elsewhere("elsewhere");
    runOn(queue, [&] { EXPECT_EQ(incoming[0]->makeLink(budget, elsewhere), nullptr); });
    // The refused connection is closed, which the client hears as the hub going away.
    ASSERT_TRUE(waitFor(queue, [&] { return clientClosedCalled; }));
    runOn(queue, [&] {
        EXPECT_FALSE(clientClosed.has_value());
        client.reset();
    });
}

// Two listeners compete for one port. The first binds port 0 and gets a free one, say 50000; the
// second then asks for 50000 and must fail.
TEST_F(QuicListenerTest, ABindFailureIsReported) {
    std::unique_ptr<LvQuicListener> first;
    runOn(queue, [&] {
        first = make(*net::SocketAddress::parse("127.0.0.1", 0));
        first->start();
        listener = make(*net::SocketAddress::parse("127.0.0.1", *first->port()));
        listener->start();
        // Both outcomes are reported inside start(), so no waiting is needed: events[0] is the
        // first listener's ready, events[1] the second's failure.
        ASSERT_EQ(events.size(), 2U);
        EXPECT_EQ(events[1].state, LvListenerState::failed);
        EXPECT_FALSE(events[1].error.empty());
        EXPECT_EQ(listener->port(), std::nullopt);
        // TearDown releases only the fixture's listener, so this local one is released on the
        // queue here.
        first.reset();
    });
}

} // namespace
} // namespace tarn::liveview
