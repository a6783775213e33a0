// One table of link behaviour, run over each transport on loopback.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_paths.h"
#include "core/logger.h"
#include "net/net_test_util.h"
#include "testing/temp_dir.h"
#include "transport/lv_quic_link.h"
#include "transport/lv_tcp_link.h"

namespace tarn::liveview {
namespace {

using net::testing::runOn;
using net::testing::waitFor;

// The encoded message is 8 bytes longer than its body, so tests that need an exact size on the
// wire subtract 8 from the body size.
std::vector<std::uint8_t> message(LvMessageType type, std::size_t bodySize, std::uint8_t fill = 0x5a) {
    return LvEnvelope::encode(type, std::vector<std::uint8_t>(bodySize, fill));
}

// What one side's handlers saw (queue only).
struct Recorder {
    // Plain fields without a lock: the handlers write them on the event queue, so tests read them
    // through runOn or waitFor.
    int ready = 0;
    std::vector<LvEnvelope> messages;
    std::vector<std::optional<LvFailure>> closes;

    // The callbacks capture this, so the recorder must outlive the link they are given to or be
    // replaced there first.
    LvLink::Handlers handlers() {
        LvLink::Handlers h;
        h.onControlReady = [this] { ++ready; };
        h.onMessage = [this](const LvEnvelope& e) { messages.push_back(e); };
        h.onClosed = [this](const std::optional<LvFailure>& f) { closes.push_back(f); };
        return h;
    }
    // Text of the first close only, to compare in one expectation: "(open)" while nothing was
    // reported, "(no failure)" for a close that carried no failure.
    std::string closedWith() const {
        if (closes.empty()) return "(open)";
        return closes.front() ? closes.front()->message : "(no failure)";
    }
};

// A hub listener and a client over one transport.
class LinkHarness {
public:
    virtual ~LinkHarness() = default;
    virtual void listen(const LvTLSIdentity& identity, std::function<void(std::shared_ptr<LvLink>)> onLink) = 0;
    virtual std::shared_ptr<LvLink> connect(const LvTLSIdentity& identity, std::optional<std::string> pin,
                                            std::shared_ptr<LvByteBudget> budget, LvLink::Handlers handlers) = 0;
    virtual void stop() = 0;
    virtual std::uint16_t port() const = 0;
};

// The TLS over TCP side of the harness. Links it accepts charge hubBudget_, while the client's
// budget comes in with each connect, so the two sides can be checked apart.
class TcpHarness final : public LinkHarness {
public:
    explicit TcpHarness(net::EventQueue& queue, std::shared_ptr<LvByteBudget> hubBudget)
        : queue_(queue), hubBudget_(std::move(hubBudget)) {}
    void listen(const LvTLSIdentity& identity, std::function<void(std::shared_ptr<LvLink>)> onLink) override {
        // Port 0 lets the system pick a free port, so test runs side by side do not collide; the
        // port picked is read back below.
        auto l = net::TlsListener::listen(queue_, *net::SocketAddress::parse("127.0.0.1", 0),
                                          lvListenerTlsSettings(identity),
                                          [this, onLink](std::unique_ptr<net::TlsConnection> c) {
                                              onLink(LvTcpLink::accept(std::move(c), hubBudget_, queue_));
                                          });
        // On failure this leaves only listen(), with port_ still 0.
        ASSERT_TRUE(l);
        listener_ = std::move(*l);
        port_ = listener_->port();
    }
    std::shared_ptr<LvLink> connect(const LvTLSIdentity& identity, std::optional<std::string> pin,
                                    std::shared_ptr<LvByteBudget> budget, LvLink::Handlers handlers) override {
        // Dials the remembered port whether or not the listener still exists, which is how a test
        // reaches a port with nobody behind it.
        return LvTcpLink::connect(*net::SocketAddress::parse("127.0.0.1", port_), identity, std::move(pin),
                                  std::move(budget), queue_, std::move(handlers));
    }
    // Drops the listener but leaves port_ as it was. Links already handed out belong to their
    // holders.
    void stop() override { listener_.reset(); }
    std::uint16_t port() const override { return port_; }

private:
    net::EventQueue& queue_;
    std::shared_ptr<LvByteBudget> hubBudget_;
    std::unique_ptr<net::TlsListener> listener_;
    std::uint16_t port_ = 0;
};

// The QUIC twin of TcpHarness, with the same split of budgets. The listener is also given
// lvQuicOptions(), which the TLS one has no counterpart for.
class QuicHarness final : public LinkHarness {
public:
    explicit QuicHarness(net::EventQueue& queue, std::shared_ptr<LvByteBudget> hubBudget)
        : queue_(queue), hubBudget_(std::move(hubBudget)) {}
    void listen(const LvTLSIdentity& identity, std::function<void(std::shared_ptr<LvLink>)> onLink) override {
        auto l = net::QuicListener::listen(
            queue_, *net::SocketAddress::parse("127.0.0.1", 0), lvListenerTlsSettings(identity),
            [this, onLink](std::unique_ptr<net::QuicConnection> c) {
                onLink(LvQuicLink::accept(std::move(c), hubBudget_, queue_));
            },
            lvQuicOptions());
        ASSERT_TRUE(l);
        // The listener must be kept: it is owned here, and stop() ends it by letting it go.
        listener_ = std::move(*l);
        port_ = listener_->port();
    }
    std::shared_ptr<LvLink> connect(const LvTLSIdentity& identity, std::optional<std::string> pin,
                                    std::shared_ptr<LvByteBudget> budget, LvLink::Handlers handlers) override {
        // As with TCP, port_ outlives stop(), so a connect after it aims at a closed port.
        return LvQuicLink::connect(*net::SocketAddress::parse("127.0.0.1", port_), identity, std::move(pin),
                                   std::move(budget), queue_, std::move(handlers));
    }
    void stop() override { listener_.reset(); }
    std::uint16_t port() const override { return port_; }

private:
    net::EventQueue& queue_;
    std::shared_ptr<LvByteBudget> hubBudget_;
    std::unique_ptr<net::QuicListener> listener_;
    std::uint16_t port_ = 0;
};

// Anything that is not QUIC gets the TCP harness. The budget passed here is the one that links
// accepted by the hub will charge.
std::unique_ptr<LinkHarness> makeHarness(LvTransport transport, net::EventQueue& queue,
                                         std::shared_ptr<LvByteBudget> hubBudget) {
    if (transport == LvTransport::quic) return std::make_unique<QuicHarness>(queue, std::move(hubBudget));
    return std::make_unique<TcpHarness>(queue, std::move(hubBudget));
}

// controlPending() is called on the concrete link classes, so the cast relies on transport()
// naming the class the link really has.
std::int64_t controlPending(const LvLink& link) {
    if (link.transport() == LvTransport::quic) return static_cast<const LvQuicLink&>(link).controlPending();
    return static_cast<const LvTcpLink&>(link).controlPending();
}

// A hub listener and at most one client link, run once per transport. Everything that touches a
// link, a listener or a recorder goes through the queue with runOn or waitFor. The order of the
// members matters: the queue is built with the clock's address and must go before it, and the
// links, declared later, are destroyed before the queue.
struct LinkTest : ::testing::TestWithParam<LvTransport> {
    testutil::TempDir tmp;
    // Tests move this clock with advance(), so delays of seconds are checked without waiting for
    // them.
    net::ManualClock clock;
    net::EventQueue queue{"lv-link-test", &clock};
    LvIdentityStore identities{security::SecureStore(tmp / "secrets")};
    // The dereference expects load() to deliver an identity; the store starts in an empty
    // temporary folder, so the identities are new for each test.
    LvTLSIdentity hubIdentity = *identities.load("hub@example.cz");
    LvTLSIdentity clientIdentity = *identities.load("client@example.cz");
    // One budget per side, so bytes that are not given back show which side kept them. 64 MiB is
    // far above what the tests leave unfinished.
    std::shared_ptr<LvByteBudget> hubBudget = std::make_shared<LvByteBudget>(64 * 1024 * 1024);
    std::shared_ptr<LvByteBudget> clientBudget = std::make_shared<LvByteBudget>(64 * 1024 * 1024);
    std::unique_ptr<LinkHarness> harness;
    Recorder hub;
    Recorder client;
    std::shared_ptr<LvLink> hubLink;
    std::shared_ptr<LvLink> clientLink;
    // For a test that needs its own listener in place of the harness's; it has to let it go
    // itself, on the queue.
    std::unique_ptr<net::QuicListener> quicListener;

    // Only the listening side is set up. hubLink stays null until a client has connected, so a
    // test first waits for something the hub recorder saw.
    void SetUp() override {
        harness = makeHarness(GetParam(), queue, hubBudget);
        runOn(queue, [&] {
            harness->listen(hubIdentity, [this](std::shared_ptr<LvLink> link) {
                // As a hub does: its handlers first, then no frames until a sender is admitted.
                link->setHandlers(hub.handlers());
                link->setAcceptsFrames(false);
                // A later connection would replace this link; the tests make one connection to the
                // harness's hub.
                hubLink = std::move(link);
            });
        });
    }
    // Both links are closed before the listener stops. The budgets are compared while the link
    // objects still exist, so it is close() that must give the bytes back, not the destructor. The
    // links are then released on the queue they work on.
    void TearDown() override {
        runOn(queue, [&] {
            if (clientLink) clientLink->close(std::nullopt);
            if (hubLink) hubLink->close(std::nullopt);
            harness->stop();
        });
        // Every close gives back what the link held.
        EXPECT_EQ(hubBudget->used(), 0);
        EXPECT_EQ(clientBudget->used(), 0);
        runOn(queue, [&] {
            clientLink.reset();
            hubLink.reset();
        });
    }
    // For tests that dial the harness's hub with a raw connection.
    std::uint16_t harnessPort() {
        return runOn(queue, [&] { return harness->port(); });
    }
    // Only starts the connection. The caller waits for client.ready, hub.ready or a close,
    // whichever its case expects.
    void connect(std::optional<std::string> pin) {
        runOn(queue, [&] { clientLink = harness->connect(clientIdentity, pin, clientBudget, client.handlers()); });
    }
    // Both sides ready and, as after the passes, authenticated.
    void connectAuthenticated() {
        // Pinning the hub's real fingerprint makes the certificate check compare, not merely
        // record.
        connect(hubIdentity.fingerprint);
        ASSERT_TRUE(waitFor(queue, [&] { return client.ready == 1 && hub.ready == 1; }))
            << client.closedWith() << " / " << hub.closedWith();
        // No passes are exchanged here: both ends are marked by hand. The hub also needs its frame
        // gate opened, because SetUp shut it; the client's was never shut.
        runOn(queue, [&] {
            hubLink->markAuthenticated();
            hubLink->setAcceptsFrames(true);
            clientLink->markAuthenticated();
        });
    }
};

// The plain good case, and the base for the others: the handshake, what each side knows about its
// peer, and one message each way on the control.
TEST_P(LinkTest, MutualTlsShowsBothFingerprintsAndCarriesMessages) {
    connect(hubIdentity.fingerprint);
    ASSERT_TRUE(waitFor(queue, [&] { return client.ready == 1 && hub.ready == 1; }))
        << client.closedWith() << " / " << hub.closedWith();
    runOn(queue, [&] {
        // The fingerprints are crossed: each side must report the other's certificate, not its
        // own.
        EXPECT_EQ(clientLink->peerFingerprint(), hubIdentity.fingerprint);
        EXPECT_EQ(hubLink->peerFingerprint(), clientIdentity.fingerprint);
        EXPECT_EQ(hubLink->remoteHost(), "127.0.0.1");
        EXPECT_EQ(clientLink->transport(), GetParam());
        EXPECT_TRUE(clientLink->isClient());
        EXPECT_FALSE(hubLink->isClient());
        // 32 hex digits and 4 hyphens make 36, the length lvNewLinkId builds. Each end has its own
        // id, so the two differ even though they share a connection.
        EXPECT_EQ(clientLink->id().size(), 36U);
        EXPECT_NE(clientLink->id(), hubLink->id());
        clientLink->sendControl(message(LvMessageType::clientHello, 100));
        hubLink->sendControl(message(LvMessageType::hubHello, 50));
    });
    ASSERT_TRUE(waitFor(queue, [&] { return hub.messages.size() == 1 && client.messages.size() == 1; }));
    runOn(queue, [&] {
        EXPECT_EQ(hub.messages[0].type, LvMessageType::clientHello);
        EXPECT_EQ(hub.messages[0].body.size(), 100U);
        EXPECT_EQ(client.messages[0].type, LvMessageType::hubHello);
        // An envelope without a body takes 8 bytes, so the open counts 8 and the hello 8 + 100 =
        // 108. Both ends must reach the same sum.
        EXPECT_EQ(hubLink->bytesIn(), 8 + 108); // open and the hello
        EXPECT_EQ(clientLink->bytesOut(), 8 + 108);
    });
}

TEST_P(LinkTest, WithoutAPinAnyHubIsAcceptedAndRecorded) {
    connect(std::nullopt);
    ASSERT_TRUE(waitFor(queue, [&] { return client.ready == 1; })) << client.closedWith();
    // With no pin lvCheckPinnedChain accepts whatever leaf it is shown, but still puts its
    // fingerprint in the box, so the caller can learn it from the first connection.
    EXPECT_EQ(runOn(queue, [&] { return clientLink->peerFingerprint(); }), hubIdentity.fingerprint);
}

// The pin is a well-formed fingerprint, only of the wrong identity, so the refusal comes from the
// comparison and not from a malformed value.
TEST_P(LinkTest, AnotherHubThanThePinnedOneIsRefused) {
    // Capturing starts before the connection, or the line logged during the handshake could be
    // missed.
    ScopedLogCapture logs;
    connect(clientIdentity.fingerprint);
    ASSERT_TRUE(waitFor(queue, [&] { return client.closes.size() == 1; }));
    runOn(queue, [&] {
        ASSERT_TRUE(client.closes[0]);
        EXPECT_EQ(client.closes[0]->code, "E_LV_NETWORK");
        // rfind with position 0 asks whether the text starts with this prefix. What follows is the
        // transport's own reason and differs between the two.
        EXPECT_EQ(client.closes[0]->message.rfind("Spojení s hubem selhalo: ", 0), 0U) << client.closes[0]->message;
        EXPECT_EQ(client.ready, 0);
        // The hub signals ready only once an open arrives, and a client that refused the
        // certificate has not got that far.
        EXPECT_EQ(hub.ready, 0);
    });
    EXPECT_TRUE(logs.contains("Live View: certifikát hubu nesouhlasí s připnutým otiskem"));
}

TEST_P(LinkTest, NothingListeningMeansTheHubIsUnreachable) {
    ScopedLogCapture logs;
    // The listener goes first, so the client dials a port that was just free for use and now has
    // no one behind it.
    runOn(queue, [&] { harness->stop(); });
    connect(std::nullopt);
    if (GetParam() == LvTransport::quic) {
        // QUIC keeps trying until its handshake times out; the link waits meanwhile.
        ASSERT_TRUE(waitFor(queue, [&] { return logs.contains("Live View: QUIC čeká ("); }));
        EXPECT_TRUE(runOn(queue, [&] { return client.closes.empty(); }));
        // The link is still trying at this point; TearDown closes it.
        return;
    }
    // On TCP the refusal comes back at once, so the link closes without the clock being moved.
    ASSERT_TRUE(waitFor(queue, [&] { return client.closes.size() == 1; }));
    EXPECT_EQ(runOn(queue, [&] { return client.closedWith(); }).rfind("Hub není dostupný: ", 0), 0U);
}

TEST_P(LinkTest, OpenRulesAndTheGateBeforeAuthentication) {
    // A hub sending open to a client breaks the protocol.
    connect(std::nullopt);
    // hub.ready means that the client's open has been handled, so the hub link has a control to
    // send on.
    ASSERT_TRUE(waitFor(queue, [&] { return hub.ready == 1; }));
    // The envelope itself is valid. It is refused because handleInput lets no open through on a
    // client link, whatever the stream.
    runOn(queue, [&] { hubLink->sendControl(LvEnvelope::encode(LvMessageType::open, {})); });
    ASSERT_TRUE(waitFor(queue, [&] { return client.closes.size() == 1; }));
    EXPECT_EQ(runOn(queue, [&] { return client.closedWith(); }), "Protistrana porušila protokol");
    ASSERT_TRUE(waitFor(queue, [&] { return hub.closes.size() == 1; }));
    // The reason stays with the side that closed: the hub only sees the connection end, with no
    // failure.
    EXPECT_EQ(runOn(queue, [&] { return hub.closedWith(); }), "(no failure)");
}

// A raw TLS connection and a raw listener stand in for peers of another version, since the link
// classes themselves would offer the right protocol name.
TEST_P(LinkTest, AnotherProtocolVersionIsRefusedOnBothSides) {
    if (GetParam() != LvTransport::tcp) GTEST_SKIP() << "the raw peer speaks TLS on TCP";
    ScopedLogCapture logs;
    // A client offering another protocol reaches the hub link, which refuses it at its open.
    std::unique_ptr<net::TlsConnection> raw;
    bool rawReady = false;
    runOn(queue, [&] {
        // The list with "tarn-lv/1" is the protocol offered in the handshake; the hub link wants
        // "tarn-lv/2".
        raw = net::TlsConnection::connect(
            queue, *net::SocketAddress::parse("127.0.0.1", static_cast<TcpHarness&>(*harness).port()),
            net::TlsSettings{lvNetIdentity(clientIdentity), {"tarn-lv/1"}, {}});
        net::TlsConnection::Handlers h;
        h.onState = [&](net::TlsConnection::State st, const std::string&) {
            if (st == net::TlsConnection::State::ready) {
                rawReady = true;
                // The hub link compares the protocol in runControlReadyCheck, which handleInput
                // calls on an open. Without this message the hub would not report the mismatch
                // here.
                raw->send(LvEnvelope::encode(LvMessageType::open, {}));
            }
        };
        raw->start(std::move(h));
    });
    ASSERT_TRUE(waitFor(queue, [&] { return hub.closes.size() == 1; }));
    EXPECT_EQ(runOn(queue, [&] { return hub.closedWith(); }), "Jiná verze Live View, aktualizuj aplikaci");
    EXPECT_TRUE(logs.contains("Live View: protistrana nevyjednala ALPN tarn-lv/2, odmítám"));
    // The check closes the link before it would call onControlReady, so the recorder must not have
    // counted a ready.
    EXPECT_EQ(runOn(queue, [&] { return hub.ready; }), 0);

    // A hub offering another protocol: the client link refuses it once ready.
    std::unique_ptr<net::TlsListener> other;
    // Holds the accepted connections. If the callback let one go, it would be destroyed at once
    // and the client could see a lost connection instead of another version.
    std::vector<std::unique_ptr<net::TlsConnection>> accepted;
    runOn(queue, [&] {
        // Start from the hub's ordinary settings and change only the protocol name, so nothing
        // else can cause the refusal.
        auto settings = lvListenerTlsSettings(hubIdentity);
        settings.alpn = {"tarn-lv/3"};
        auto l = net::TlsListener::listen(queue, *net::SocketAddress::parse("127.0.0.1", 0), settings,
                                          [&](std::unique_ptr<net::TlsConnection> c) {
                                              c->start({});
                                              accepted.push_back(std::move(c));
                                          });
        ASSERT_TRUE(l);
        other = std::move(*l);
        // Bypasses the harness, which would dial its own hub, but stores the link in the fixture
        // so that TearDown closes it and checks the client's budget.
        clientLink = LvTcpLink::connect(*net::SocketAddress::parse("127.0.0.1", other->port()), clientIdentity,
                                        std::nullopt, clientBudget, queue, client.handlers());
    });
    ASSERT_TRUE(waitFor(queue, [&] { return client.closes.size() == 1; }));
    EXPECT_EQ(runOn(queue, [&] { return client.closedWith(); }), "Jiná verze Live View, aktualizuj aplikaci");
    // The callbacks capture locals of this test by reference, so the connections and the listener
    // go, on the queue, before those locals do.
    runOn(queue, [&] {
        raw.reset();
        accepted.clear();
        other.reset();
    });
}

// The same two cases as for TCP, with raw QUIC peers.
TEST_P(LinkTest, QuicAnotherProtocolVersionIsRefusedOnBothSides) {
    if (GetParam() != LvTransport::quic) GTEST_SKIP() << "the raw peer speaks QUIC";
    ScopedLogCapture logs;
    // A client offering another protocol reaches the hub link, which refuses it at its open.
    std::unique_ptr<net::QuicConnection> raw;
    // Read before the block below, because harnessPort() itself runs on the queue.
    const auto port = harnessPort();
    runOn(queue, [&] {
        raw = net::QuicConnection::connect(queue, *net::SocketAddress::parse("127.0.0.1", port),
                                           net::TlsSettings{lvNetIdentity(clientIdentity), {"tarn-lv/1"}, {}});
        net::QuicConnection::Handlers h;
        h.onState = [&](net::QuicConnection::State st, const std::string&) {
            if (st != net::QuicConnection::State::ready) return;
            // A raw peer has to open its stream itself. The hub link takes the stream on which the
            // open arrives as its control.
            auto stream = raw->openStream();
            raw->send(*stream, LvEnvelope::encode(LvMessageType::open, {}));
        };
        raw->start(std::move(h));
    });
    ASSERT_TRUE(waitFor(queue, [&] { return hub.closes.size() == 1; }));
    EXPECT_EQ(runOn(queue, [&] { return hub.closedWith(); }), "Jiná verze Live View, aktualizuj aplikaci");
    EXPECT_TRUE(logs.contains("Live View: protistrana nevyjednala ALPN tarn-lv/2, odmítám"));

    // A hub offering another protocol: the client link is refused.
    std::unique_ptr<net::QuicListener> other;
    std::vector<std::unique_ptr<net::QuicConnection>> accepted;
    // The second half turns the roles round: a real client link against a hub that answers with
    // "tarn-lv/3".
    runOn(queue, [&] {
        auto settings = lvListenerTlsSettings(hubIdentity);
        settings.alpn = {"tarn-lv/3"};
        auto l = net::QuicListener::listen(queue, *net::SocketAddress::parse("127.0.0.1", 0), settings,
                                           [&](std::unique_ptr<net::QuicConnection> c) {
                                               c->start({});
                                               // Keeps the connection alive while the client link
                                               // makes up its mind.
                                               accepted.push_back(std::move(c));
                                           });
        ASSERT_TRUE(l);
        other = std::move(*l);
        clientLink = LvQuicLink::connect(*net::SocketAddress::parse("127.0.0.1", other->port()), clientIdentity,
                                         std::nullopt, clientBudget, queue, client.handlers());
    });
    ASSERT_TRUE(waitFor(queue, [&] { return client.closes.size() == 1; }));
    EXPECT_EQ(runOn(queue, [&] { return client.closedWith(); }), "Jiná verze Live View, aktualizuj aplikaci");
    // A refused version must never look usable, not even for a moment: the client's recorder saw
    // no ready before the close.
    EXPECT_EQ(runOn(queue, [&] { return client.ready; }), 0);
    runOn(queue, [&] {
        raw.reset();
        accepted.clear();
        other.reset();
    });
}

// The ping is refused by the parser, whose authenticated flag is still off, so the hub reports
// invalid data and not a broken protocol, which is the answer handleInput gives for a misplaced
// open.
TEST_P(LinkTest, APingBeforeAuthenticationIsInvalidData) {
    connect(std::nullopt);
    ASSERT_TRUE(waitFor(queue, [&] { return hub.ready == 1; }));
    runOn(queue, [&] { clientLink->sendControl(LvEnvelope::ping(7)); });
    ASSERT_TRUE(waitFor(queue, [&] { return hub.closes.size() == 1; }));
    EXPECT_EQ(runOn(queue, [&] { return hub.closedWith(); }), "Protistrana poslala neplatná data");
}

TEST_P(LinkTest, ControlBacklogUpToTheLimitIsSentOneByteMoreCloses) {
    connectAuthenticated();
    // All of it happens in one block on the queue, so no acknowledgement or write event handled
    // there can shrink the backlog between the calls.
    runOn(queue, [&] {
        const auto first = message(LvMessageType::roster, 262'144);
        // Sized to fill the limit exactly: the first message is 262,144 + 8 = 262,152 bytes, so
        // the second gets a body of 262,128 and takes 262,136, together 524,288.
        const auto second = message(LvMessageType::roster, 524'288 - first.size() - 8);
        clientLink->sendControl(first);
        clientLink->sendControl(second);
        EXPECT_FALSE(clientLink->closed());
        EXPECT_EQ(controlPending(*clientLink), 524'288);
        const auto sent = clientLink->bytesOut();
        // A pong without a body is 8 bytes, which would make 524,296. Control messages are not
        // dropped like video: the link closes instead.
        clientLink->sendControl(LvEnvelope::encode(LvMessageType::pong, {}));
        EXPECT_TRUE(clientLink->closed());
        // The message that did not fit must not be counted as sent.
        EXPECT_EQ(clientLink->bytesOut(), sent);
        EXPECT_EQ(client.closedWith(), "Spojení s protistranou je zahlcené");
    });
}

// On TCP the flows share one backlog, but each remembers on its own whether it is dropping.
// sendMedia returns true when the frame was dropped, so the expectations below read as "dropped or
// not".
TEST_P(LinkTest, VideoOverTheBacklogDropsUntilAKeyframeFits) {
    if (GetParam() != LvTransport::tcp) GTEST_SKIP() << "TCP shares one backlog; QUIC has its own test";
    connectAuthenticated();
    // With its 8 extra bytes the message is exactly 1,572,864 bytes, between the limit for
    // ordinary frames and the one for keyframes.
    const auto big = message(LvMessageType::frame, 1536 * 1024 - 8);
    const auto small = message(LvMessageType::frame, 100);
    runOn(queue, [&] {
        EXPECT_FALSE(clientLink->sendMedia(big, 1, LvLayer::full, true));   // keyframe of 1.5 MiB fits 2 MiB
        EXPECT_TRUE(clientLink->sendMedia(big, 1, LvLayer::full, false));   // over 1 MiB
        EXPECT_TRUE(clientLink->sendMedia(small, 1, LvLayer::full, false)); // the flow drops now
        EXPECT_TRUE(clientLink->sendMedia(small, 2, LvLayer::full, false)); // another flow, same backlog
    });
    // Wait until the backlog is empty, so that whatever is still dropped afterwards is dropped for
    // the flow's state and not for lack of room.
    ASSERT_TRUE(waitFor(queue, [&] { return static_cast<LvTcpLink&>(*clientLink).tcpPending() == 0; }));
    runOn(queue, [&] {
        EXPECT_TRUE(clientLink->sendMedia(small, 1, LvLayer::full, false)); // still dropping
        // The preview layer of the same camera is a flow of its own. It was not used during the
        // jam, so it needs no keyframe now.
        EXPECT_FALSE(clientLink->sendMedia(small, 1, LvLayer::preview, false));
        EXPECT_FALSE(clientLink->sendMedia(small, 1, LvLayer::full, true)); // a keyframe that fits
        EXPECT_FALSE(clientLink->sendMedia(small, 1, LvLayer::full, false));
        // The dropped ones are the second big frame, the small ones of flows 1 and 2 during the
        // jam, and the small one sent before the keyframe.
        EXPECT_EQ(clientLink->droppedFrames(), 4);
    });
    // Four got through: the big keyframe, the preview frame, the small keyframe and the frame
    // after it.
    ASSERT_TRUE(waitFor(queue, [&] { return hub.messages.size() == 4; })) << hub.closedWith();
    runOn(queue, [&] {
        EXPECT_EQ(hub.messages[0].raw, big);
        EXPECT_EQ(hubBudget->used(), 0); // nothing left half-received
    });
}

// A producer that sends while the backlog has room and comes back only when
// the link says bytes went out: every frame arrives, none dropped, no timer.
TEST_P(LinkTest, SendableWakesAProducerThatFillsTheBacklog) {
    connectAuthenticated();
    constexpr int kFrames = 40;
    // Exactly 262,144 bytes each. Against a limit of 1 MiB, for example, four would fit and the
    // fifth would have to wait for room.
    const auto frame = message(LvMessageType::frame, 256 * 1024 - 8);
    const bool quic = GetParam() == LvTransport::quic;
    // The two transports measure different things: QUIC the backlog of one flow, TCP that of the
    // whole connection. The limit and pending() below must be chosen alike.
    const std::int64_t limit = quic ? kLvQuicFullBacklog : kLvTcpFrameBacklog;
    int sent = 0;
    int wakes = 0;
    std::function<void()> pump = [&] {
        auto pending = [&]() -> std::int64_t {
            // A flow without a stream has no pending count, which is taken as nothing waiting.
            if (quic) return static_cast<LvQuicLink&>(*clientLink).mediaPending(1, LvLayer::full).value_or(0);
            return static_cast<LvTcpLink&>(*clientLink).tcpPending();
        };
        // The producer asks for room before each frame, so sendMedia must never drop one. The
        // first goes out without asking and is the only keyframe; one drop would therefore make
        // the following frames fail too.
        while (sent < kFrames && (sent == 0 || pending() + static_cast<std::int64_t>(frame.size()) <= limit)) {
            EXPECT_FALSE(clientLink->sendMedia(frame, 1, LvLayer::full, sent == 0));
            ++sent;
        }
    };
    runOn(queue, [&] {
        // setHandlers is given a whole set, so the recorder's callbacks are taken along and only
        // onSendable is added.
        auto h = client.handlers();
        h.onSendable = [&] {
            ++wakes;
            pump();
        };
        clientLink->setHandlers(std::move(h));
        pump();
        // Without this the test would prove nothing: if all 40 frames fitted at once, no wake
        // would be needed.
        EXPECT_LT(sent, kFrames); // the backlog holds only a few
    });
    // 40 frames of 256 KiB are 10 MiB, which can only arrive if the wakes keep coming until the
    // last one is sent.
    ASSERT_TRUE(waitFor(queue, [&] { return hub.messages.size() == kFrames; })) << hub.closedWith();
    runOn(queue, [&] {
        EXPECT_EQ(clientLink->droppedFrames(), 0);
        EXPECT_GT(wakes, 0);
        EXPECT_EQ(hub.messages.back().raw, frame);
        // Acknowledgements still coming must not wake the producer of this gone frame.
        clientLink->setHandlers(client.handlers());
    });
}

// A shared message goes out from its own buffer, from where it starts in it,
// and the link lets the buffer go once the bytes are sent.
TEST_P(LinkTest, SharedMediaIsSentFromItsBufferAndReleased) {
    connectAuthenticated();
    // The fill differs from the 0xee in front of it, so a message sent from the wrong offset would
    // not compare equal.
    const auto frame = message(LvMessageType::frame, 1536 * 1024 - 8, 0x6b);
    auto buffer = std::make_shared<LvBytes>(100, 0xee); // bytes before the message are not sent
    buffer->insert(buffer->end(), frame.begin(), frame.end());
    const std::shared_ptr<const LvBytes> shared = buffer;
    // Leaves shared as the only owner, so a use count above 1 later means that the link holds the
    // buffer.
    buffer.reset();
    runOn(queue, [&] {
        // The view begins at byte 100 and covers the frame alone, while the ownership is of the
        // whole buffer.
        EXPECT_FALSE(clientLink->sendSharedMedia(LvSharedBytes(shared, 100, frame.size()), 1, LvLayer::full, true));
        // QUIC holds what it sends until the peer acknowledges it: by reference, not as a copy.
        if (GetParam() == LvTransport::quic) {
            EXPECT_GT(shared.use_count(), 1);
        }
    });
    ASSERT_TRUE(waitFor(queue, [&] { return hub.messages.size() == 1; })) << hub.closedWith();
    runOn(queue, [&] { EXPECT_EQ(hub.messages[0].raw, frame); });
    // Arrival at the hub is not enough: the sender may still hold the buffer then, so the release
    // is waited for separately.
    EXPECT_TRUE(waitFor(queue, [&] { return shared.use_count() == 1; }));
}

TEST_P(LinkTest, CloseIsReportedOnceWithTheFirstFailure) {
    connectAuthenticated();
    runOn(queue, [&] {
        clientLink->close(LvFailure{"E_LV_KICKED", "first"});
        clientLink->close(LvFailure{"E_LV_NETWORK", "second"});
        // The close is reported inside close() itself, so it can be checked in the same block. The
        // second call finds the link closed and reports nothing.
        ASSERT_EQ(client.closes.size(), 1U);
        EXPECT_EQ(client.closedWith(), "first");
    });
    ASSERT_TRUE(waitFor(queue, [&] { return hub.closes.size() == 1; }));
    // The failure code is not sent to the peer, which just sees the link end.
    EXPECT_EQ(runOn(queue, [&] { return hub.closedWith(); }), "(no failure)");
}

TEST_P(LinkTest, CloseAfterSendingDeliversTheLastMessageThenCloses) {
    connectAuthenticated();
    const auto bye = message(LvMessageType::bye, 44);
    runOn(queue, [&] {
        // The link stays open for a while so that the message can leave: closing() is true
        // already, closed() is not, and no close has been reported yet.
        hubLink->closeAfterSending(bye, LvFailure{"E_LV_KICKED", "kick"});
        EXPECT_TRUE(hubLink->closing());
        EXPECT_FALSE(hubLink->closed());
        // A second last message is not sent: the link closes at once with it.
        hubLink->closeAfterSending(bye, LvFailure{"E_LV_NETWORK", "second"});
        EXPECT_TRUE(hubLink->closed());
        // The failure reported is that of the call that really closed the link; "kick" was only
        // waiting and is lost.
        EXPECT_EQ(hub.closedWith(), "second");
    });
    // The first bye was handed over before the sudden close and still has to reach the client.
    ASSERT_TRUE(waitFor(queue, [&] { return !client.messages.empty(); }));
    EXPECT_EQ(runOn(queue, [&] { return client.messages[0].raw; }), bye);
}

TEST_P(LinkTest, TheDelayedCloseComesOneSecondLater) {
    connectAuthenticated();
    runOn(queue, [&] { clientLink->closeAfterSending(message(LvMessageType::bye, 10), std::nullopt); });
    // 0.99 s is just short of the delay; the 0.02 s below bring it to 1.01 s, just past it.
    clock.advance(0.99);
    EXPECT_TRUE(runOn(queue, [&] { return client.closes.empty(); }));
    clock.advance(0.02);
    ASSERT_TRUE(waitFor(queue, [&] { return client.closes.size() == 1; }));
    // The delay is there for the message: the hub must have received it by the end.
    ASSERT_TRUE(waitFor(queue, [&] { return hub.messages.size() == 1; }));
}

TEST_P(LinkTest, HalfAMessageCountsAsPartialAndStalls) {
    connectAuthenticated();
    const auto ping = LvEnvelope::ping(42);
    const std::uint64_t start = runOn(queue, [&] { return queue.nowNanos(); });
    // Five bytes are fewer than the 8 that even an empty message takes, so the hub's parser must
    // hold them and wait for the rest.
    runOn(queue, [&] { clientLink->sendControl(std::span(ping).first(5)); });
    // The held bytes are charged one for one, so the budget shows that exactly this part has
    // arrived before the clock is moved.
    ASSERT_TRUE(waitFor(queue, [&] { return hubBudget->used() == 5; }));
    clock.advance(2.0);
    runOn(queue, [&] {
        const std::uint64_t now = queue.nowNanos();
        // About 2 s have passed since the part came. Limits of 5 s both hold; lowering either one
        // to 1 s is enough to call the input stalled, as the next two lines show.
        EXPECT_FALSE(hubLink->hasStalledInput(now, 5'000'000'000ULL, 5'000'000'000ULL));
        EXPECT_TRUE(hubLink->hasStalledInput(now, 1'000'000'000ULL, 5'000'000'000ULL));
        EXPECT_TRUE(hubLink->hasStalledInput(now, 5'000'000'000ULL, 1'000'000'000ULL));
        EXPECT_GE(now - start, 2'000'000'000ULL);
        // The remaining bytes complete the same ping, so a slow message is still accepted as long
        // as nobody closes the link.
        clientLink->sendControl(std::span(ping).subspan(5));
    });
    ASSERT_TRUE(waitFor(queue, [&] { return hub.messages.size() == 1; }));
    runOn(queue, [&] {
        // With nothing half-received there is nothing to stall, even 100 s later with limits of
        // one nanosecond.
        EXPECT_FALSE(hubLink->hasStalledInput(queue.nowNanos() + 100'000'000'000ULL, 1, 1));
        EXPECT_EQ(hub.messages[0].decodeTimestamp().value(), 42U);
    });
}

TEST_P(LinkTest, BufferingPastTheBudgetClosesTheLink) {
    auto small = std::make_shared<LvByteBudget>(1000);
    // The harness made in SetUp has the large budget, so it is stopped and replaced by one whose
    // hub links share 1000 bytes. This must happen before the client connects.
    runOn(queue, [&] {
        harness->stop();
        harness = makeHarness(GetParam(), queue, small);
        harness->listen(hubIdentity, [this](std::shared_ptr<LvLink> link) {
            link->setHandlers(hub.handlers());
            hubLink = std::move(link);
        });
    });
    connectAuthenticated();
    const auto roster = message(LvMessageType::roster, 5000);
    // Bytes count while a message is incomplete.
    runOn(queue, [&] { clientLink->sendControl(std::span(roster).first(2000)); });
    ASSERT_TRUE(waitFor(queue, [&] { return hub.closes.size() == 1; }));
    EXPECT_EQ(runOn(queue, [&] { return hub.closedWith(); }), "Spojení je zahlcené");
    // TearDown looks at the fixture's budget, which this link does not use, so the small one is
    // checked here.
    EXPECT_EQ(small->used(), 0);
}

TEST_P(LinkTest, QuicFlowOverItsBacklogIsResetAndResumesOnANewStreamAtTheNextKeyframe) {
    if (GetParam() != LvTransport::quic) GTEST_SKIP() << "streams per flow are QUIC's";
    connectAuthenticated();
    const auto key = message(LvMessageType::frame, 1000, 0x11);
    // Two of these alone are 800,016 bytes, more than the 786,432 the flow may have waiting.
    const auto delta = message(LvMessageType::frame, 400'000, 0x22);
    const auto bigKey = message(LvMessageType::frame, 1024 * 1024, 0x33);
    runOn(queue, [&] {
        auto& link = static_cast<LvQuicLink&>(*clientLink);
        EXPECT_FALSE(link.sendMedia(key, 1, LvLayer::full, true));
        EXPECT_FALSE(link.sendMedia(delta, 1, LvLayer::full, false)); // 401,008 of 786,432
        EXPECT_TRUE(link.sendMedia(delta, 1, LvLayer::full, false));  // over: the stream is reset
        // No value means that the flow has no stream any more, which is different from a stream
        // with nothing waiting.
        EXPECT_EQ(link.mediaPending(1, LvLayer::full), std::nullopt);
        EXPECT_TRUE(link.sendMedia(key, 1, LvLayer::full, false));    // dropping until a keyframe
        EXPECT_FALSE(link.sendMedia(key, 1, LvLayer::preview, true)); // another flow is untouched
        EXPECT_FALSE(link.sendMedia(bigKey, 1, LvLayer::full, true)); // over the limit, still sent
        // Only the new stream counts: the bytes left on the old one went with its reset.
        EXPECT_EQ(link.mediaPending(1, LvLayer::full), static_cast<std::int64_t>(bigKey.size()));
        // The delta that caused the reset and the small frame sent while waiting for a keyframe.
        EXPECT_EQ(link.droppedFrames(), 2);
    });
    ASSERT_TRUE(waitFor(queue, [&] { return !hub.messages.empty() && hub.messages.back().raw == bigKey; }))
        << hub.closedWith();
    // Acknowledged: the new stream's backlog empties.
    ASSERT_TRUE(
        waitFor(queue, [&] { return static_cast<LvQuicLink&>(*clientLink).mediaPending(1, LvLayer::full) == 0; }));
    runOn(queue, [&] {
        EXPECT_FALSE(hubLink->closed());
        // Both deltas have the same bytes, so this also demands that the first one, queued on the
        // stream before its reset, did not arrive.
        for (const auto& m : hub.messages) EXPECT_NE(m.raw, delta) << "the reset flow's second delta went out";
    });
    // A finished flow ends its stream; the receiver forgets it.
    runOn(queue, [&] {
        clientLink->closeMediaStream(1, LvLayer::full);
        clientLink->closeMediaStream(1, LvLayer::preview);
    });
    // The control is not among the streams counted here, so zero is reached while the link is
    // still open.
    ASSERT_TRUE(waitFor(queue, [&] { return static_cast<LvQuicLink&>(*hubLink).inboundStreams() == 0; }));
    EXPECT_EQ(hubBudget->used(), 0);
}

TEST_P(LinkTest, QuicInboundStreamsPastTheLimit) {
    if (GetParam() != LvTransport::quic) GTEST_SKIP() << "inbound streams are QUIC's";
    // Before authentication a fourth stream breaks the protocol. Each stream
    // carries only the start of a message, which no gate judges yet.
    connect(std::nullopt);
    // Both sides are ready but nobody marks them authenticated, which is the state this limit is
    // for.
    ASSERT_TRUE(waitFor(queue, [&] { return client.ready == 1 && hub.ready == 1; }));
    const LvBytes start{'L', 'V', 2};
    runOn(queue, [&] {
        // Each camera number is a flow of its own and so gets its own stream to the client.
        for (std::uint32_t camera = 1; camera <= 3; ++camera) hubLink->sendMedia(start, camera, LvLayer::full, true);
    });
    ASSERT_TRUE(waitFor(queue, [&] { return static_cast<LvQuicLink&>(*clientLink).inboundStreams() == 3; }));
    ScopedLogCapture logs;
    runOn(queue, [&] { hubLink->sendMedia(start, 4, LvLayer::full, true); });
    ASSERT_TRUE(waitFor(queue, [&] { return client.closes.size() == 1; }));
    EXPECT_EQ(runOn(queue, [&] { return client.closedWith(); }), "Protistrana porušila protokol");
    EXPECT_TRUE(logs.contains("Live View: příliš mnoho proudů od protistrany, zavírám spojení"));
}

// After authentication the same excess is treated mildly: the link and the streams already there
// go on, and only the stream too many is refused.
TEST_P(LinkTest, QuicAuthenticatedPeerPastItsStreamLimitLosesOnlyTheNewStream) {
    if (GetParam() != LvTransport::quic) GTEST_SKIP() << "inbound streams are QUIC's";
    connectAuthenticated();
    runOn(queue, [&] { clientLink->setMaxInboundStreams(2); });
    const auto frame = message(LvMessageType::frame, 500);
    runOn(queue, [&] {
        hubLink->sendMedia(frame, 1, LvLayer::full, true);
        hubLink->sendMedia(frame, 2, LvLayer::full, true);
    });
    // The first two streams must be in place before the third is tried, or it would be unclear
    // which of them is the one too many.
    ASSERT_TRUE(waitFor(queue, [&] { return client.messages.size() == 2; })) << client.closedWith();
    runOn(queue, [&] { hubLink->sendMedia(frame, 3, LvLayer::full, true); });
    // The third stream is refused; the peer sees it stopped and its flow waits for a keyframe.
    ASSERT_TRUE(waitFor(
        queue, [&] { return static_cast<LvQuicLink&>(*hubLink).mediaPending(3, LvLayer::full) == std::nullopt; }));
    runOn(queue, [&] {
        EXPECT_FALSE(clientLink->closed());
        EXPECT_EQ(client.messages.size(), 2U);
        EXPECT_EQ(static_cast<LvQuicLink&>(*clientLink).inboundStreams(), 2U);
        // True means dropped: flow 3 is waiting for a keyframe and this frame is not one.
        EXPECT_TRUE(hubLink->sendMedia(frame, 3, LvLayer::full, false));
    });
}

TEST_P(LinkTest, QuicHubLinkRefusesMessagesBeforeOpen) {
    if (GetParam() != LvTransport::quic) GTEST_SKIP() << "the control stream is QUIC's";
    // A raw QUIC client whose first stream starts with a hello instead of open.
    std::unique_ptr<net::QuicConnection> raw;
    std::uint16_t port = 0;
    runOn(queue, [&] {
        // The harness's hub is replaced by a listener of the test's own, whose port the raw client
        // dials.
        harness->stop();
        auto l = net::QuicListener::listen(queue, *net::SocketAddress::parse("127.0.0.1", 0),
                                           lvListenerTlsSettings(hubIdentity),
                                           [this](std::unique_ptr<net::QuicConnection> c) {
                                               hubLink = LvQuicLink::accept(std::move(c), hubBudget, queue);
                                               hubLink->setHandlers(hub.handlers());
                                           });
        ASSERT_TRUE(l);
        port = (*l)->port();
        quicListener = std::move(*l);
        // Offers the right protocol, "tarn-lv/2", so that the refusal can only come from the
        // missing open.
        raw = net::QuicConnection::connect(queue, *net::SocketAddress::parse("127.0.0.1", port),
                                           net::TlsSettings{lvNetIdentity(clientIdentity), {"tarn-lv/2"}, {}});
        net::QuicConnection::Handlers h;
        h.onState = [&](net::QuicConnection::State st, const std::string&) {
            if (st != net::QuicConnection::State::ready) return;
            auto stream = raw->openStream();
            // The hub link has no control yet, and handleInput then counts any message but open as
            // a violation.
            raw->send(*stream, message(LvMessageType::clientHello, 10));
        };
        raw->start(std::move(h));
    });
    ASSERT_TRUE(waitFor(queue, [&] { return hub.closes.size() == 1; }));
    EXPECT_EQ(runOn(queue, [&] { return hub.closedWith(); }), "Protistrana porušila protokol");
    runOn(queue, [&] {
        raw.reset();
        quicListener.reset();
    });
}

// Runs every LinkTest case once per transport and puts the transport's name in the test's name.
// Cases meant for one transport skip themselves on the other.
INSTANTIATE_TEST_SUITE_P(Transports, LinkTest, ::testing::Values(LvTransport::tcp, LvTransport::quic),
                         [](const auto& info) { return std::string(lvTransportText(info.param)); });

} // namespace
} // namespace tarn::liveview

// POSIX leaves it to the program to declare environ. It is declared outside the namespaces because
// it is the C library's variable; the parent test copies it for the child.
extern "C" char** environ;

// Two processes, each with its own secure store, hold a link: the parent
// starts this test program again as the hub.
namespace tarn::liveview {
namespace {

// The environment carries the folder and the transport to the child, since its command line is
// read by the test framework.
constexpr const char* kPeerDirVariable = "TARN_LV_PEER_DIR";
constexpr const char* kPeerTransportVariable = "TARN_LV_PEER_TRANSPORT";

// The hub's half of the test below. It publishes its port and fingerprint in a file, answers the
// client's hello and ends when the link closes; a failed expectation here shows in the exit status
// the parent reads.
TEST(LvLinkPeerProcess, Hub) {
    const char* dir = std::getenv(kPeerDirVariable);
    // In an ordinary run of the test program the variable is not set, so this case steps aside.
    if (!dir) GTEST_SKIP() << "runs only as the hub process of TwoProcessesHoldALink";
    const std::filesystem::path folder(dir);
    LvIdentityStore store{security::SecureStore(folder / "hub-secrets")};
    auto identity = store.load("hub@example.cz");
    ASSERT_TRUE(identity);
    // No manual clock here: two processes could not share one.
    net::EventQueue queue("peer-hub");
    auto budget = std::make_shared<LvByteBudget>(16 * 1024 * 1024);
    const char* transportText = std::getenv(kPeerTransportVariable);
    const auto transport = lvTransportFromText(transportText ? transportText : "tcp");
    ASSERT_TRUE(transport);
    std::unique_ptr<net::TlsListener> listener;
    std::unique_ptr<net::QuicListener> quicListener;
    std::uint16_t port = 0;
    std::shared_ptr<LvLink> link;
    std::atomic<bool> done{false};
    LvLink::Handlers h;
    h.onMessage = [&](const LvEnvelope& e) {
        if (e.type == LvMessageType::clientHello)
            link->sendControl(LvEnvelope::encode(LvMessageType::hubHello, e.body));
    };
    h.onClosed = [&](const std::optional<LvFailure>&) { done = true; };
    runOn(queue, [&] {
        const auto bind = *net::SocketAddress::parse("127.0.0.1", 0);
        if (*transport == LvTransport::quic) {
            auto l = net::QuicListener::listen(
                queue, bind, lvListenerTlsSettings(*identity),
                [&](std::unique_ptr<net::QuicConnection> c) {
                    link = LvQuicLink::accept(std::move(c), budget, queue, h);
                },
                lvQuicOptions());
            ASSERT_TRUE(l);
            quicListener = std::move(*l);
            port = quicListener->port();
            // Leaves only the lambda; the test goes on below with the port set.
            return;
        }
        auto l = net::TlsListener::listen(
            queue, bind, lvListenerTlsSettings(*identity),
            [&](std::unique_ptr<net::TlsConnection> c) { link = LvTcpLink::accept(std::move(c), budget, queue, h); });
        ASSERT_TRUE(l);
        listener = std::move(*l);
        port = listener->port();
    });
    const std::string line = std::to_string(port) + " " + identity->fingerprint;
    // Written only once the listener has its port, and atomically, because the parent polls for
    // the file and must not read half a line.
    ASSERT_TRUE(writeFileAtomically(folder / "hub.txt", line));
    // Allows 30 s for the client to connect, talk and close, so a lost parent cannot keep this
    // process running forever.
    EXPECT_TRUE(waitFor(
        queue, [&] { return done.load(); }, 30.0));
    runOn(queue, [&] {
        link.reset();
        listener.reset();
        quicListener.reset();
    });
}

class LvLinkProcesses : public ::testing::TestWithParam<LvTransport> {};

// The fingerprint read from the hub's file becomes the client's pin, so the two processes meet
// only through that file and the link.
TEST_P(LvLinkProcesses, TwoProcessesWithTheirOwnStoresHoldALink) {
    testutil::TempDir tmp;
    const std::string variable = std::string(kPeerDirVariable) + "=" + tmp.path().string();
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back(variable);
    env.push_back(std::string(kPeerTransportVariable) + "=" + std::string(lvTransportText(GetParam())));
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    // envp points into the strings of env, so it is filled only after the last push_back; a later
    // one could move the strings.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // On Linux this link names the running executable, so the child is the same test program
    // wherever it was started from.
    std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=LvLinkPeerProcess.Hub";
    std::string brief = "--gtest_brief=1";
    // The list of arguments must end in a null pointer, as envp does above.
    char* argv[] = {program.data(), filter.data(), brief.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);

    std::string hubLine;
    // Polls 3000 times with pauses of 10 ms, so about 30 s at most, and stops at the first
    // non-empty content.
    for (int i = 0; i < 3000 && hubLine.empty(); ++i) {
        if (auto text = readFile(tmp / "hub.txt"))
            hubLine = *text;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(hubLine.empty()) << "the hub process did not start";
    const auto space = hubLine.find(' ');
    // The line is the port, a space and the fingerprint: "50123 abc" gives port 50123 and the
    // fingerprint "abc".
    const auto port = static_cast<std::uint16_t>(std::stoi(hubLine.substr(0, space)));
    const std::string hubFingerprint = hubLine.substr(space + 1);

    LvIdentityStore store{security::SecureStore(tmp / "client-secrets")};
    auto identity = store.load("client@example.cz");
    ASSERT_TRUE(identity);
    // Two stores in separate folders must not end up with the same identity.
    EXPECT_NE(identity->fingerprint, hubFingerprint);
    net::EventQueue queue("peer-client");
    auto budget = std::make_shared<LvByteBudget>(16 * 1024 * 1024);
    Recorder client;
    std::shared_ptr<LvLink> link;
    runOn(queue, [&] {
        const auto to = *net::SocketAddress::parse("127.0.0.1", port);
        if (GetParam() == LvTransport::quic)
            link = LvQuicLink::connect(to, *identity, hubFingerprint, budget, queue, client.handlers());
        else
            link = LvTcpLink::connect(to, *identity, hubFingerprint, budget, queue, client.handlers());
    });
    ASSERT_TRUE(waitFor(queue, [&] { return client.ready == 1; })) << client.closedWith();
    // The hub answers only a clientHello, and with the same body, so 'h', 'i' must come back in a
    // hubHello.
    runOn(queue, [&] { link->sendControl(LvEnvelope::encode(LvMessageType::clientHello, LvBytes{'h', 'i'})); });
    ASSERT_TRUE(waitFor(queue, [&] { return client.messages.size() == 1; })) << client.closedWith();
    runOn(queue, [&] {
        EXPECT_EQ(client.messages[0].type, LvMessageType::hubHello);
        EXPECT_EQ(client.messages[0].body, (LvBytes{'h', 'i'}));
        EXPECT_EQ(link->peerFingerprint(), hubFingerprint);
        // This close is what sets done in the child. Without it the child would wait out its 30 s
        // and fail.
        link->close(std::nullopt);
        link.reset();
    });
    int status = 0;
    // Waits for the child to end, which also leaves no zombie behind.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Status 0 means that the child's own expectations held as well; an end by a signal counts as
    // a failure.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Repeats the two-process test for each transport; the child learns which one from its
// environment.
INSTANTIATE_TEST_SUITE_P(Transports, LvLinkProcesses, ::testing::Values(LvTransport::tcp, LvTransport::quic),
                         [](const auto& info) { return std::string(lvTransportText(info.param)); });

} // namespace
} // namespace tarn::liveview
