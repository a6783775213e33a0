/*
 * Exercises QuicConnection and QuicListener over real loopback sockets, with both ends sharing one
 * EventQueue. The fixture opens a listener on a port the system picks and connects a client to it;
 * the handlers of each end append what they are told to plain containers in a QuicSide. A test
 * waits until those records meet a condition, then runs its next steps on the queue. Options have
 * to be set before the listener and the client are made, and connections are dropped on the queue
 * before the listener is.
 */
#include "net/quic.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/net_test_util.h"

namespace tarn::net {
namespace {

using testing::makeIdentity;
using testing::runOn;
using testing::waitFor;

// Records one end's events in the order they came, so that a test can poll for them. The handlers
// hold `this`, so a side must keep its address and outlive the callbacks of its connection.
struct QuicSide {
    std::unique_ptr<QuicConnection> connection;
    std::vector<QuicConnection::State> states;
    std::string lastError;
    std::vector<QuicConnection::StreamId> opened;
    std::map<QuicConnection::StreamId, std::vector<std::uint8_t>> received;
    std::vector<QuicConnection::StreamId> finished;
    std::vector<QuicConnection::StreamId> resets;

    QuicConnection::Handlers handlers() {
        QuicConnection::Handlers h;
        h.onState = [this](QuicConnection::State s, const std::string& e) {
            // States are appended, not replaced, so has() still finds one that a later state has
            // superseded.
            states.push_back(s);
            // An empty text leaves the last real error in place for the assertion messages.
            if (!e.empty()) lastError = e;
        };
        h.onStreamOpened = [this](QuicConnection::StreamId id) { opened.push_back(id); };
        h.onStreamData = [this](QuicConnection::StreamId id, std::span<const std::uint8_t> d, bool fin) {
            // A stream's data may come in many pieces; joining them makes comparisons independent
            // of how it was split. The entry is created even when a delivery is empty.
            auto& r = received[id];
            r.insert(r.end(), d.begin(), d.end());
            if (fin) finished.push_back(id);
        };
        h.onStreamReset = [this](QuicConnection::StreamId id) { resets.push_back(id); };
        return h;
    }
    bool has(QuicConnection::State s) const { return std::find(states.begin(), states.end(), s) != states.end(); }
};

// `queue` is declared first and therefore destroyed last, after the connections and the listener
// that were given a reference to it.
struct QuicFixture : ::testing::Test {
    EventQueue queue{"quic-test"};
    TlsIdentity hubIdentity = makeIdentity("hub");
    TlsIdentity clientIdentity = makeIdentity("client");
    std::unique_ptr<QuicListener> listener;
    QuicSide server;
    QuicSide client;

    // Read at the moment listen() and connect() run, so a test changes it before calling them.
    QuicOptions options;
    std::string bindHost = "127.0.0.1";
    std::string connectHost = "127.0.0.1";

    // Port 0 lets the system choose a free port, which connect() then asks the listener for. An
    // accepted connection replaces whatever server.connection held and is started right inside the
    // accept callback.
    void listen(std::vector<std::string> alpn = {"tarn-lv/2"}, std::size_t maxHandshakes = 32) {
        runOn(queue, [&] {
            TlsSettings s{hubIdentity, std::move(alpn), {}};
            auto l = QuicListener::listen(
                queue, *SocketAddress::parse(bindHost, 0), s,
                [this](std::unique_ptr<QuicConnection> c) {
                    server.connection = std::move(c);
                    server.connection->start(server.handlers());
                },
                options, maxHandshakes);
            // A failed assertion leaves only the lambda: `listener` then stays null and the test
            // body goes on.
            ASSERT_TRUE(l);
            listener = std::move(*l);
        });
    }
    void connect(TlsSettings settings) {
        runOn(queue, [&] {
            client.connection = QuicConnection::connect(queue, *SocketAddress::parse(connectHost, listener->port()),
                                                        std::move(settings), options);
            client.connection->start(client.handlers());
        });
    }
    // Connections belong to the queue, so they are destroyed there and not on the test thread. A
    // pointer that the test has already reset is null, and resetting it again does nothing.
    void TearDown() override {
        runOn(queue, [&] {
            client.connection.reset();
            server.connection.reset();
            listener.reset();
        });
    }
};

TEST_F(QuicFixture, MutualHandshakeShowsCertificatesAndAlpn) {
    listen();
    // Gathers the leaf of each chain shown to the client's check; a single entry at the end proves
    // that the check ran once.
    std::vector<std::vector<std::uint8_t>> seenByClient;
    TlsSettings s{clientIdentity, {"tarn-lv/2"}, [&](const std::vector<std::span<const std::uint8_t>>& chain) {
                      seenByClient.emplace_back(chain.front().begin(), chain.front().end());
                      return true;
                  }};
    connect(std::move(s));
    // Either end may report ready before the other, so both are awaited.
    ASSERT_TRUE(waitFor(
        queue, [&] { return client.has(QuicConnection::State::ready) && server.has(QuicConnection::State::ready); }))
        << client.lastError << " / " << server.lastError;
    runOn(queue, [&] {
        EXPECT_EQ(client.connection->negotiatedAlpn(), "tarn-lv/2");
        EXPECT_EQ(server.connection->negotiatedAlpn(), "tarn-lv/2");
        EXPECT_EQ(client.connection->peerCertificate(), hubIdentity.certificateDER);
        EXPECT_EQ(server.connection->peerCertificate(), clientIdentity.certificateDER);
        ASSERT_EQ(seenByClient.size(), 1U);
        EXPECT_EQ(seenByClient[0], hubIdentity.certificateDER);
        EXPECT_EQ(server.connection->remoteAddress()->host(), "127.0.0.1");
        EXPECT_EQ(server.connection->localAddress()->host(), "127.0.0.1");
        // A completed handshake has given back its slot in the listener's count.
        EXPECT_EQ(listener->handshakesInFlight(), 0U);
    });
}

// "::" takes both families: IPv4 peers arrive with mapped addresses.
TEST_F(QuicFixture, AnyIPv6AddressTakesIPv4AndIPv6Peers) {
    bindHost = "::";
    listen();
    for (const char* host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        connectHost = host;
        // Without fresh records, the `ready` states and bytes of the IPv4 round would satisfy the
        // waits of the IPv6 round. The old connections were already reset on the queue at the end
        // of that round, so nothing is destroyed on the test thread here.
        client = {};
        server = {};
        connect(TlsSettings{clientIdentity, {"tarn-lv/2"}, {}});
        ASSERT_TRUE(waitFor(
            queue,
            [&] { return client.has(QuicConnection::State::ready) && server.has(QuicConnection::State::ready); }))
            << client.lastError << " / " << server.lastError;
        runOn(queue, [&] {
            const auto stream = *client.connection->openStream();
            client.connection->send(stream, {'h', 'i'});
        });
        ASSERT_TRUE(waitFor(queue, [&] { return !server.received.empty(); }));
        runOn(queue, [&] {
            client.connection.reset();
            server.connection.reset();
        });
    }
}

TEST_F(QuicFixture, StreamsCarryDataBothWaysAndSendsCompleteOnAcknowledgement) {
    listen();
    connect(TlsSettings{clientIdentity, {"tarn-lv/2"}, {}});
    ASSERT_TRUE(waitFor(queue, [&] { return client.has(QuicConnection::State::ready); })) << client.lastError;
    // 3 MiB stays under the default maxStreamData of 4 MiB but needs a great many packets. The
    // pattern i * 7, cut to a byte, runs through all 256 values before it repeats (i = 37 gives
    // 259, stored as 3), so misplaced pieces show up in the comparison.
    std::vector<std::uint8_t> big(3 * 1024 * 1024);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
    int done = 0;
    QuicConnection::StreamId first = -1;
    runOn(queue, [&] {
        first = *client.connection->openStream();
        client.connection->send(first, {'h', 'e', 'l', 'l', 'o'}, [&](const std::optional<std::string>& e) {
            EXPECT_FALSE(e);
            ++done;
        });
        const auto second = *client.connection->openStream();
        client.connection->send(second, big, [&](const std::optional<std::string>& e) {
            EXPECT_FALSE(e);
            ++done;
        });
        client.connection->finish(second);
        // This is still the queue step that sent the bytes, so no acknowledgement can have been
        // handled yet.
        EXPECT_GE(client.connection->unacknowledged(second), big.size());
    });
    // Two completions but a single fin, because only `second` was finished. `first` stays open and
    // carries the server's reply below.
    ASSERT_TRUE(waitFor(queue, [&] { return done == 2 && server.finished.size() == 1; })) << done;
    runOn(queue, [&] {
        ASSERT_EQ(server.opened.size(), 2U);
        EXPECT_EQ(server.received[server.opened[0]], (std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'}));
        EXPECT_EQ(server.received[server.opened[1]], big);
        EXPECT_EQ(server.finished[0], server.opened[1]);
        // A stream has the same id on both ends, so the server can answer on the client's `first`.
        server.connection->send(first, {'o', 'k'});
    });
    ASSERT_TRUE(waitFor(queue, [&] { return client.received[first].size() == 2; }));
}

// Forwards datagrams between one client and a listener, noting the largest each way.
struct DatagramRelay {
    int facing = -1; // the client's side
    int toListener = -1;
    std::atomic<bool> stop{false};
    // Written by the relay thread and read by the test thread, hence atomic. There is one writer,
    // so its separate load and store cannot lose a maximum.
    std::atomic<std::size_t> largestUp{0}, largestDown{0};
    std::thread thread;
    std::uint16_t port = 0;

    // `facing` gets a free port for the client to aim at. `toListener` is connected, so it needs
    // no address to send and receives from the listener alone. The thread starts last because it
    // uses both sockets straight away.
    DatagramRelay(const std::string& host, std::uint16_t listenerPort) {
        const auto bind = *SocketAddress::parse(host, 0);
        const auto listenerAddress = *SocketAddress::parse(host, listenerPort);
        facing = ::socket(bind.family(), SOCK_DGRAM | SOCK_CLOEXEC, 0);
        toListener = ::socket(bind.family(), SOCK_DGRAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::bind(facing, bind.sa(), bind.length), 0);
        EXPECT_EQ(::connect(toListener, listenerAddress.sa(), listenerAddress.length), 0);
        port = SocketAddress::localOf(facing)->port();
        thread = std::thread([this] {
            // Larger than any UDP payload, so no datagram is cut short and the noted sizes are
            // real.
            std::vector<std::uint8_t> buffer(65536);
            sockaddr_storage client{};
            // Zero until the client has sent something; before that there is no address to return
            // datagrams to.
            socklen_t clientLength = 0;
            while (!stop) {
                pollfd fds[2] = {{facing, POLLIN, 0}, {toListener, POLLIN, 0}};
                // The 20 ms limit lets the loop notice `stop` even when there is no traffic.
                if (::poll(fds, 2, 20) <= 0) continue;
                if (fds[0].revents & POLLIN) {
                    // recvfrom() overwrites the length with the size of the address it stored, so
                    // the full capacity is set again each time.
                    clientLength = sizeof client;
                    const auto n = ::recvfrom(facing, buffer.data(), buffer.size(), 0,
                                              reinterpret_cast<sockaddr*>(&client), &clientLength);
                    if (n > 0) {
                        largestUp = std::max(largestUp.load(), static_cast<std::size_t>(n));
                        (void)::send(toListener, buffer.data(), static_cast<std::size_t>(n), 0);
                    }
                }
                if ((fds[1].revents & POLLIN) && clientLength != 0) {
                    const auto n = ::recv(toListener, buffer.data(), buffer.size(), 0);
                    if (n > 0) {
                        largestDown = std::max(largestDown.load(), static_cast<std::size_t>(n));
                        (void)::sendto(facing, buffer.data(), static_cast<std::size_t>(n), 0,
                                       reinterpret_cast<sockaddr*>(&client), clientLength);
                    }
                }
            }
        });
    }
    // The thread uses both descriptors until it leaves its loop, so it is joined before they are
    // closed.
    ~DatagramRelay() {
        stop = true;
        thread.join();
        ::close(facing);
        ::close(toListener);
    }
};

// On loopback nothing lies beyond the interface: both sides send packets
// beyond any Ethernet frame, and the bytes still arrive whole.
TEST_F(QuicFixture, OnLoopbackPacketsOutgrowEthernetFrames) {
    for (const std::string host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        bindHost = host;
        listen();
        DatagramRelay relay(host, listener->port());
        client = QuicSide{};
        server = QuicSide{};
        runOn(queue, [&] {
            client.connection = QuicConnection::connect(queue, *SocketAddress::parse(host, relay.port),
                                                        TlsSettings{clientIdentity, {"tarn-lv/2"}, {}}, options);
            client.connection->start(client.handlers());
        });
        // The client can be ready before the listener hands over its connection, which the reply
        // below needs.
        ASSERT_TRUE(waitFor(queue, [&] { return server.connection && client.has(QuicConnection::State::ready); }))
            << client.lastError;
        std::vector<std::uint8_t> big(1024 * 1024);
        for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 13);
        QuicConnection::StreamId stream = -1;
        runOn(queue, [&] {
            stream = *client.connection->openStream();
            client.connection->send(stream, big);
        });
        ASSERT_TRUE(waitFor(queue, [&] { return server.received[stream].size() == big.size(); }));
        runOn(queue, [&] { server.connection->send(stream, big); });
        ASSERT_TRUE(waitFor(queue, [&] { return client.received[stream].size() == big.size(); }));
        runOn(queue, [&] {
            EXPECT_EQ(server.received[stream], big);
            EXPECT_EQ(client.received[stream], big);
            client.connection.reset();
            server.connection.reset();
            listener.reset();
        });
        // A standard Ethernet frame carries 1500 bytes, so a larger datagram could not have fitted
        // into one. The relay saw 1 MiB pass each way, which gave both senders ample traffic to
        // raise their packet size.
        EXPECT_GT(relay.largestUp.load(), 1500U);
        EXPECT_GT(relay.largestDown.load(), 1500U);
    }
}

TEST_F(QuicFixture, AResetStreamReachesThePeer) {
    listen();
    connect(TlsSettings{clientIdentity, {"tarn-lv/2"}, {}});
    ASSERT_TRUE(waitFor(queue, [&] { return client.has(QuicConnection::State::ready); })) << client.lastError;
    QuicConnection::StreamId id = -1;
    runOn(queue, [&] {
        id = *client.connection->openStream();
        client.connection->send(id, std::vector<std::uint8_t>(1000, 1));
    });
    // The data has to arrive first, so that the server already knows the stream when the reset
    // comes.
    ASSERT_TRUE(waitFor(queue, [&] { return server.received[id].size() == 1000; }));
    runOn(queue, [&] { client.connection->reset(id); });
    ASSERT_TRUE(waitFor(queue, [&] { return !server.resets.empty(); }));
    EXPECT_EQ(runOn(queue, [&] { return server.resets[0]; }), id);
}

TEST_F(QuicFixture, RefusedCertificatesAndMissingClientCertificatesFailTheHandshake) {
    listen();
    // This check turns down whatever chain it is shown. The client fails on the hub's certificate,
    // and as the handshake never completes, the listener hands over nothing.
    connect(TlsSettings{clientIdentity, {"tarn-lv/2"}, [](const auto&) { return false; }});
    ASSERT_TRUE(waitFor(queue, [&] { return client.has(QuicConnection::State::failed); }));
    EXPECT_FALSE(runOn(queue, [&] { return client.has(QuicConnection::State::ready); }));
    EXPECT_FALSE(runOn(queue, [&] { return server.connection != nullptr; }));

    // Its handlers point at this local variable, so its connection is reset on the queue before
    // the function returns.
    QuicSide anonymous;
    runOn(queue, [&] {
        anonymous.connection = QuicConnection::connect(queue, *SocketAddress::parse("127.0.0.1", listener->port()),
                                                       TlsSettings{{}, {"tarn-lv/2"}, {}});
        anonymous.connection->start(anonymous.handlers());
    });
    ASSERT_TRUE(waitFor(queue, [&] { return anonymous.has(QuicConnection::State::failed); }));
    runOn(queue, [&] {
        // TLS 1.3: the client may finish before the listener refuses it, and then fails.
        EXPECT_EQ(server.connection, nullptr);
        anonymous.connection.reset();
    });
}

TEST_F(QuicFixture, ClosingWithoutErrorIsACancelOnTheOtherSide) {
    listen();
    connect(TlsSettings{clientIdentity, {"tarn-lv/2"}, {}});
    ASSERT_TRUE(waitFor(queue, [&] { return server.has(QuicConnection::State::ready); }));
    runOn(queue, [&] { client.connection->cancel(); });
    ASSERT_TRUE(waitFor(queue, [&] { return server.has(QuicConnection::State::cancelled); }));
    // cancel() reports nothing to the side that called it.
    EXPECT_FALSE(runOn(queue, [&] { return client.has(QuicConnection::State::cancelled); }));
}

// Pacing spaces packets by the round trip, so a slow round trip holds data
// back for milliseconds; a cancel must still send what was queued before it.
TEST_F(QuicFixture, CancelRightAfterSendingStillSendsWhatWasQueued) {
    listen();
    connect(TlsSettings{clientIdentity, {"tarn-lv/2"}, {}});
    ASSERT_TRUE(waitFor(queue, [&] { return server.has(QuicConnection::State::ready); })) << client.lastError;
    const auto id = runOn(queue, [&] { return *client.connection->openStream(); });
    std::size_t sent = 0;
    // Stalling the queue while a packet is out stretches every round trip.
    for (int round = 0; round < 5; ++round) {
        runOn(queue, [&] { client.connection->send(id, std::vector<std::uint8_t>(1000, 1)); });
        runOn(queue, [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); });
        sent += 1000;
        ASSERT_TRUE(waitFor(queue, [&] { return server.received[id].size() == sent; }));
    }
    // These 1200 bytes get a queue step of their own and may still be held by pacing when the next
    // step runs. There the last 52 bytes and the cancel follow each other with no queue turn
    // between them.
    runOn(queue, [&] { client.connection->send(id, std::vector<std::uint8_t>(1200, 2)); });
    runOn(queue, [&] {
        client.connection->send(id, std::vector<std::uint8_t>(52, 3));
        client.connection->cancel();
    });
    sent += 1252;
    ASSERT_TRUE(waitFor(queue, [&] { return server.has(QuicConnection::State::cancelled); }));
    runOn(queue, [&] {
        // Five rounds of 1000 bytes, then 1200 and 52, make 6252. The size is asserted before
        // back(), which needs a non-empty vector; the final 3 shows that the tail arrived too.
        ASSERT_EQ(server.received[id].size(), sent);
        EXPECT_EQ(server.received[id].back(), 3);
    });
}

TEST_F(QuicFixture, NothingListeningLeavesTheClientWaiting) {
    listen();
    // Opening and dropping a listener yields a port that was free a moment ago and now has nobody
    // behind it.
    const auto port = runOn(queue, [&] { return listener->port(); });
    runOn(queue, [&] { listener.reset(); });
    runOn(queue, [&] {
        client.connection = QuicConnection::connect(queue, *SocketAddress::parse("127.0.0.1", port),
                                                    TlsSettings{clientIdentity, {"tarn-lv/2"}, {}});
        client.connection->start(client.handlers());
    });
    ASSERT_TRUE(waitFor(queue, [&] { return client.has(QuicConnection::State::waiting); }));
    // An unreachable peer is not a failure yet: the client keeps trying within the default
    // handshakeTimeout of 10 s.
    EXPECT_FALSE(runOn(queue, [&] { return client.has(QuicConnection::State::failed); }));
}

TEST_F(QuicFixture, KeepAlivesHoldAnIdleConnection) {
    // Pings every 0.2 s fall well inside the 0.6 s idle limit. The 1.5 s of silence below spans
    // that limit two and a half times, so without pings the connection would have ended.
    options.idleTimeout = 0.6;
    options.keepAlive = 0.2;
    listen();
    connect(TlsSettings{clientIdentity, {"tarn-lv/2"}, {}});
    ASSERT_TRUE(waitFor(queue, [&] { return server.has(QuicConnection::State::ready); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    runOn(queue, [&] {
        EXPECT_FALSE(client.has(QuicConnection::State::failed)) << client.lastError;
        EXPECT_FALSE(server.has(QuicConnection::State::failed)) << server.lastError;
    });
}

TEST_F(QuicFixture, WithoutKeepAlivesSilenceEndsTheConnection) {
    options.idleTimeout = 0.6;
    // Zero turns the pings off, so nothing renews the 0.6 s idle limit and each end fails by
    // itself, well before the 5 s the waits allow.
    options.keepAlive = 0;
    listen();
    connect(TlsSettings{clientIdentity, {"tarn-lv/2"}, {}});
    ASSERT_TRUE(waitFor(queue, [&] { return server.has(QuicConnection::State::ready); }));
    ASSERT_TRUE(waitFor(
        queue, [&] { return client.has(QuicConnection::State::failed); }, 5.0));
    ASSERT_TRUE(waitFor(
        queue, [&] { return server.has(QuicConnection::State::failed); }, 5.0));
}

TEST_F(QuicFixture, HandshakesBeyondTheCapAreIgnored) {
    // A cap of zero leaves no slot, so even the first peer is ignored.
    listen({"tarn-lv/2"}, 0);
    connect(TlsSettings{clientIdentity, {"tarn-lv/2"}, {}});
    // There is no event to wait for when nothing is supposed to happen; the pause just gives a
    // handshake time to get through if it could.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    runOn(queue, [&] {
        EXPECT_FALSE(client.has(QuicConnection::State::ready));
        EXPECT_EQ(listener->handshakesInFlight(), 0U);
        EXPECT_EQ(server.connection, nullptr);
    });
}

} // namespace
} // namespace tarn::net
