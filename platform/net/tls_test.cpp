/*
 * Runs a real client and server over loopback sockets on one event queue and checks the handshake,
 * certificate exchange, protocol choice, bulk data and shutdown. The fixture owns the queue, the
 * listener and one recorder per end; handlers write into the recorders, and tests wait for a
 * condition on them before asserting. Calls on connections go through runOn, since the connection
 * API belongs to the queue. A test that connects must call listen() first, because the client
 * takes its port from the listener. The last test checks address parsing alone.
 */
#include "net/tls.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "net/net_test_util.h"

namespace tarn::net {
namespace {

using testing::makeIdentity;
using testing::runOn;
using testing::waitFor;

// Records what one end reports. The handlers capture `this`, so a Side must stay at its address
// while its connection can still call them.
struct Side {
    std::unique_ptr<TlsConnection> connection;
    std::vector<TlsConnection::State> states;
    std::string lastError;
    std::vector<std::uint8_t> received;
    bool ended = false;

    TlsConnection::Handlers handlers() {
        TlsConnection::Handlers h;
        h.onState = [this](TlsConnection::State s, const std::string& e) {
            states.push_back(s);
            // An empty text does not overwrite the field, so the reason for a failure survives
            // later state changes that carry none.
            if (!e.empty()) lastError = e;
        };
        h.onData = [this](std::span<const std::uint8_t> d) { received.insert(received.end(), d.begin(), d.end()); };
        h.onEnd = [this] { ended = true; };
        return h;
    }
    // Searches the whole history, so a state still counts after the connection has moved on from
    // it.
    bool has(TlsConnection::State s) const { return std::find(states.begin(), states.end(), s) != states.end(); }
};

struct TlsFixture : ::testing::Test {
    // Declared first and so destroyed last: the listener and connections hold a reference to this
    // queue.
    EventQueue queue{"tls-test"};
    TlsIdentity hubIdentity = makeIdentity("hub");
    TlsIdentity clientIdentity = makeIdentity("client");
    std::unique_ptr<TlsListener> listener;
    Side server;
    Side client;
    std::string bindHost = "127.0.0.1";
    std::string connectHost = "127.0.0.1";

    void listen(std::vector<std::string> alpn = {"tarn-lv/2"}) {
        runOn(queue, [&] {
            TlsSettings s{hubIdentity, std::move(alpn), {}};
            // Port 0 lets the kernel pick a free port, which connect() then reads from
            // listener->port().
            auto l = TlsListener::listen(queue, *SocketAddress::parse(bindHost, 0), s,
                                         [this](std::unique_ptr<TlsConnection> c) {
                                             // The connection is stored before start(), so the
                                             // recorder owns it by the time handlers run. There is
                                             // one slot: a second accept would replace the first
                                             // connection.
                                             server.connection = std::move(c);
                                             server.connection->start(server.handlers());
                                         });
            ASSERT_TRUE(l);
            listener = std::move(*l);
        });
    }
    void connect(TlsSettings settings) {
        runOn(queue, [&] {
            client.connection =
                TlsConnection::connect(queue, *SocketAddress::parse(connectHost, listener->port()), settings);
            client.connection->start(client.handlers());
        });
    }
    // Member destructors would run on the test's thread, so the connections and the listener are
    // released on the queue beforehand.
    ~TlsFixture() override {
        runOn(queue, [&] {
            client.connection.reset();
            server.connection.reset();
            listener.reset();
        });
    }
};

TEST_F(TlsFixture, MutualTlsCarriesDataBothWaysAndShowsBothCertificates) {
    listen();
    connect(TlsSettings{clientIdentity, {"tarn-lv/2"}, {}});
    // Both ends must be awaited: in TLS 1.3 the client can finish before the server has checked
    // the client's certificate.
    ASSERT_TRUE(waitFor(
        queue, [&] { return client.has(TlsConnection::State::ready) && server.has(TlsConnection::State::ready); }));
    runOn(queue, [&] {
        EXPECT_EQ(client.connection->peerCertificate(), hubIdentity.certificateDER);
        EXPECT_EQ(server.connection->peerCertificate(), clientIdentity.certificateDER);
        EXPECT_EQ(client.connection->negotiatedAlpn(), "tarn-lv/2");
        EXPECT_EQ(server.connection->negotiatedAlpn(), "tarn-lv/2");
        // 3 MiB is 24 times the default notSentLowWater of 128 KiB, so the transfer exercises
        // queued sending rather than a single write.
        std::vector<std::uint8_t> big(3 * 1024 * 1024);
        for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
        client.connection->send(big);
        server.connection->send({'h', 'i'});
    });
    // Data arrives in pieces of arbitrary size, so the test waits for byte totals, not for a
    // number of callbacks.
    ASSERT_TRUE(
        waitFor(queue, [&] { return server.received.size() == 3U * 1024 * 1024 && client.received.size() == 2; }));
    runOn(queue, [&] {
        // The pattern repeats every 256 bytes. Since 4099 = 16 * 256 + 3, each sample moves 3
        // places within it: index 4099 expects 21, that is 28693 mod 256. A fixed step of 4096
        // would keep comparing the same value.
        for (std::size_t i = 0; i < server.received.size(); i += 4099)
            ASSERT_EQ(server.received[i], static_cast<std::uint8_t>(i * 7));
        client.connection->cancel();
    });
    EXPECT_TRUE(waitFor(queue, [&] { return server.ended; }));
}

TEST_F(TlsFixture, APeerCheckThatRefusesFailsTheHandshake) {
    listen();
    std::vector<std::uint8_t> seenLeaf;
    connect(TlsSettings{clientIdentity, {"tarn-lv/2"}, [&](const std::vector<std::span<const std::uint8_t>>& chain) {
                            // Copies the leaf's bytes out of the span, so they can be compared
                            // after the handshake is over.
                            seenLeaf.assign(chain.at(0).begin(), chain.at(0).end());
                            return false;
                        }});
    ASSERT_TRUE(waitFor(queue, [&] { return client.has(TlsConnection::State::failed); }));
    runOn(queue, [&] {
        EXPECT_EQ(seenLeaf, hubIdentity.certificateDER);
        EXPECT_FALSE(client.has(TlsConnection::State::ready));
        EXPECT_FALSE(client.lastError.empty());
    });
    EXPECT_TRUE(waitFor(queue, [&] { return !server.has(TlsConnection::State::ready); }));
}

TEST_F(TlsFixture, AClientWithoutCertificateIsRefusedWithAnAlert) {
    listen();
    std::optional<std::string> readError;
    runOn(queue, [&] {
        client.connection = TlsConnection::connect(queue, *SocketAddress::parse("127.0.0.1", listener->port()),
                                                   TlsSettings{TlsIdentity{}, {"tarn-lv/2"}, {}});
        auto handlers = client.handlers();
        // The client may already be ready when the server refuses it, in which case the alert
        // arrives as a read error instead of a failed state. Either one may carry the reason.
        handlers.onReadError = [&](const std::string& e) { readError = e; };
        client.connection->start(std::move(handlers));
    });
    ASSERT_TRUE(waitFor(queue, [&] { return server.has(TlsConnection::State::failed); }));
    EXPECT_FALSE(runOn(queue, [&] { return server.has(TlsConnection::State::ready); }));
    // The client hears why, in the handshake or right after it, and no reset.
    ASSERT_TRUE(waitFor(queue, [&] { return readError || client.has(TlsConnection::State::failed); }));
    const auto error = runOn(queue, [&] { return readError ? *readError : client.lastError; });
    // Matches GnuTLS's own text for the certificate_required alert, so a plain connection reset
    // would not pass.
    EXPECT_NE(error.find("Certificate is required"), std::string::npos) << error;
}

// "::" takes both families, whatever the system's default for IPv6 sockets.
TEST_F(TlsFixture, AnyIPv6AddressTakesIPv4AndIPv6Peers) {
    bindHost = "::";
    listen();
    for (const char* host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        connectHost = host;
        // Clears the previous round's states, or has(ready) would be true at once. The old
        // connections are already null here, so this assignment on the test's thread destroys
        // none.
        client = {};
        server = {};
        connect(TlsSettings{clientIdentity, {"tarn-lv/2"}, {}});
        ASSERT_TRUE(waitFor(queue, [&] {
            return client.has(TlsConnection::State::ready) && server.has(TlsConnection::State::ready);
        })) << client.lastError;
        runOn(queue, [&] {
            client.connection.reset();
            server.connection.reset();
        });
    }
}

TEST_F(TlsFixture, DifferentProtocolsNegotiateNone) {
    listen();
    // With no protocol in common the handshake still completes, so a caller that needs one must
    // look at negotiatedAlpn() itself.
    connect(TlsSettings{clientIdentity, {"tarn-lv/1"}, {}});
    ASSERT_TRUE(waitFor(queue, [&] { return client.has(TlsConnection::State::ready); }));
    EXPECT_EQ(runOn(queue, [&] { return client.connection->negotiatedAlpn(); }), std::nullopt);
}

TEST_F(TlsFixture, NothingListeningLeavesTheClientWaiting) {
    listen();
    // Opening and closing a listener yields a port number that was free a moment ago, so the
    // connect is refused.
    const std::uint16_t port = listener->port();
    runOn(queue, [&] { listener.reset(); });
    runOn(queue, [&] {
        client.connection = TlsConnection::connect(queue, *SocketAddress::parse("127.0.0.1", port),
                                                   TlsSettings{clientIdentity, {"tarn-lv/2"}, {}});
        client.connection->start(client.handlers());
    });
    ASSERT_TRUE(waitFor(queue, [&] { return client.has(TlsConnection::State::waiting); }));
    EXPECT_FALSE(runOn(queue, [&] { return client.lastError; }).empty());
}

TEST(SocketAddress, ParsesLiteralsOnly) {
    EXPECT_EQ(SocketAddress::parse("127.0.0.1", 80)->host(), "127.0.0.1");
    EXPECT_EQ(SocketAddress::parse("[::1]", 80)->host(), "::1");
    EXPECT_EQ(SocketAddress::parse("fe80::1%1", 5)->port(), 5);
    // Rejected are an empty string, a name that would need a lookup, an IPv4 address with three
    // parts, a bad hex digit and a scope naming an absent interface.
    for (const char* bad : {"", "hub.local", "1.2.3", "::g", "fe80::1%nosuchif0"})
        EXPECT_FALSE(SocketAddress::parse(bad, 1)) << bad;
}

} // namespace
} // namespace tarn::net
