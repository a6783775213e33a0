// The live view's TCP and QUIC links beside a plain TLS 1.3 socket of the
// same GnuTLS, on loopback in the same run: throughput with saturating
// 256 KiB frames, one-way latency of a 5 Mbit/s, 30 fps stream over TCP;
// and the stream parser on 8 MiB frames beside memcpy of the same bytes.
// Both sides of a throughput row carry the same 256 messages in 16 KiB
// records; the link's receiver gets each message whole in a buffer it may
// keep, the reference's reads into one scratch buffer.
#include <benchmark/benchmark.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "bench_ratio.h"
#include "net/net_test_util.h"
#include "security/secure_store.h"
#include "transport/lv_quic_link.h"
#include "transport/lv_stream_parser.h"
#include "transport/lv_tcp_link.h"

namespace {

using namespace tarn;
using namespace tarn::liveview;
using Clock = std::chrono::steady_clock;

// Compares each live view path with a simpler reference that moves the same amount of data, and
// reports both rates or latencies with their ratio. The link rows take the shared identities,
// build a LinkPair and a PlainTls, and in each iteration run the link first and the reference
// after it, with separate time sums or samples. Frames start on the client queue and end in the
// hub's message handler, which raises a byte count that can wake the benchmark thread. Once a pair
// is up, calls on a link go through its own queue. The parser row needs no sockets.
std::uint64_t nowNs() { return net::monotonicNanos(); }

// Plain GnuTLS TLS 1.3 over a loopback TCP connection, blocking, both ends in this process.
struct PlainTls {
    // One credentials object serves both sessions, so the client can answer the server's
    // certificate request with the same identity.
    gnutls_certificate_credentials_t creds = nullptr;
    gnutls_session_t server = nullptr, client = nullptr;
    int serverFd = -1, clientFd = -1;

    // Builds the credentials, joins two sockets through a short-lived listener, then sets up both
    // sessions and runs the handshake to its end, so that sendAll and recvAll can be used as soon
    // as the object exists.
    explicit PlainTls(const net::TlsIdentity& id) {
        gnutls_certificate_allocate_credentials(&creds);
        gnutls_x509_crt_t crt = nullptr;
        gnutls_x509_crt_init(&crt);
        gnutls_datum_t der{const_cast<unsigned char*>(id.certificateDER.data()),
                           static_cast<unsigned>(id.certificateDER.size())};
        gnutls_x509_crt_import(crt, &der, GNUTLS_X509_FMT_DER);
        gnutls_certificate_set_x509_key(creds, &crt, 1, static_cast<gnutls_x509_privkey_t>(id.key->gnutlsX509Key()));
        // The credentials hold their own copy by now, so the certificate handle can go before the
        // sessions are made.
        gnutls_x509_crt_deinit(crt);

        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener, 1);
        // The zeroed address asked for port 0, which lets the kernel choose one; getsockname
        // writes the chosen port into addr for the connect below.
        socklen_t len = sizeof addr;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
        // A blocking connect finishes once the kernel has queued the connection in the listener's
        // backlog, so a single thread can call connect first and accept second.
        clientFd = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(clientFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        serverFd = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        // Without TCP_NODELAY the kernel may hold back a small last segment until earlier data is
        // acknowledged, and that wait would count as latency.
        int on = 1;
        ::setsockopt(clientFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ::setsockopt(serverFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

        for (auto [s, fd, flags] :
             {std::tuple{&server, serverFd, GNUTLS_SERVER}, std::tuple{&client, clientFd, GNUTLS_CLIENT}}) {
            gnutls_init(s, static_cast<unsigned>(flags));
            // Removes every protocol version from the default set and adds back TLS 1.3 alone, so
            // neither end can settle on an older one.
            gnutls_priority_set_direct(*s, "NORMAL:-VERS-ALL:+VERS-TLS1.3", nullptr);
            gnutls_credentials_set(*s, GNUTLS_CRD_CERTIFICATE, creds);
            gnutls_transport_set_int(*s, fd);
        }
        gnutls_certificate_server_set_request(server, GNUTLS_CERT_REQUIRE);
        // Each end waits for the other's handshake messages on a blocking socket, so the server's
        // half needs a second thread. Run one after the other on one thread, the first call would
        // never return.
        auto hs = std::async(std::launch::async, [this] { return gnutls_handshake(server); });
        gnutls_handshake(client);
        hs.get();
    }
    ~PlainTls() {
        gnutls_deinit(server);
        gnutls_deinit(client);
        ::close(serverFd);
        ::close(clientFd);
        gnutls_certificate_free_credentials(creds);
    }
    // Loops because one gnutls_record_send call takes at most one record: a message of 262,144
    // bytes goes out as 16 calls of 16,384. A result of zero or less ends the loop with the rest
    // unsent.
    static void sendAll(gnutls_session_t s, const std::uint8_t* p, std::size_t n) {
        while (n > 0) {
            auto r = gnutls_record_send(s, p, n);
            if (r <= 0) return;
            p += r;
            n -= static_cast<std::size_t>(r);
        }
    }
    // One call returns at most what a single record holds, so the reads add up until exactly n
    // bytes have arrived. False means that the connection ended or a read failed, with the buffer
    // possibly filled in part.
    static bool recvAll(gnutls_session_t s, std::uint8_t* p, std::size_t n) {
        while (n > 0) {
            auto r = gnutls_record_recv(s, p, n);
            if (r <= 0) return false;
            p += r;
            n -= static_cast<std::size_t>(r);
        }
        return true;
    }
};

// A hub link and a client link, each on its own queue, like two devices.
struct LinkPair {
    // The queues are declared first because members are destroyed in reverse order: they outlive
    // the listeners, links and callbacks below.
    tarn::net::EventQueue hubQueue{"bench-hub"};
    tarn::net::EventQueue clientQueue{"bench-client"};
    // Both links get this one budget. Its 256 MiB is four times the 64 MiB that a throughput
    // iteration sends.
    std::shared_ptr<LvByteBudget> budget = std::make_shared<LvByteBudget>(256 * 1024 * 1024);
    std::unique_ptr<net::TlsListener> listener;
    std::unique_ptr<net::QuicListener> quicListener;
    std::shared_ptr<LvLink> hub, client;
    // Counts whole envelopes, header included, so a sender compares it with multiples of
    // message.size(). The throughput rows set it back to zero between iterations, when all bytes
    // of the last one have arrived.
    std::atomic<std::int64_t> received{0};
    std::atomic<int> ready{0};
    // Called after received has been raised, so a thread woken by waitReceived may run before
    // onFrame has finished for the last message.
    std::function<void(const LvEnvelope&)> onFrame;
    std::function<void()> onSendable; // client queue

    // Blocks until the hub side has received `bytes`, as the reference's reader blocks.
    void waitReceived(std::int64_t bytes) {
        // wait(seen) sleeps only while the count still equals seen, so a message that lands
        // between the load and the wait is not missed. Each wake-up loads again, since one message
        // seldom completes the total.
        for (auto seen = received.load(); seen < bytes; seen = received.load()) received.wait(seen);
    }

    // Brings up the listener on the hub queue, connects from the client queue with the hub's
    // fingerprint, and returns once both ends have reported their control channel ready and been
    // marked authenticated.
    LinkPair(const LvTLSIdentity& hubId, const LvTLSIdentity& clientId, LvTransport transport = LvTransport::tcp) {
        LvLink::Handlers hubHandlers;
        hubHandlers.onControlReady = [this] { ++ready; };
        hubHandlers.onMessage = [this](const LvEnvelope& e) {
            received += static_cast<std::int64_t>(e.raw.size());
            received.notify_all();
            if (onFrame) onFrame(e);
        };
        std::uint16_t port = 0;
        net::testing::runOn(hubQueue, [&] {
            // Port 0 asks for a free port. The real one is read from the listener afterwards and
            // handed to the client, so the listener must be up before the connect.
            const auto bind = *net::SocketAddress::parse("127.0.0.1", 0);
            if (transport == LvTransport::quic) {
                auto l = net::QuicListener::listen(
                    hubQueue, bind, lvListenerTlsSettings(hubId),
                    [this, hubHandlers](std::unique_ptr<net::QuicConnection> c) {
                        // The handlers are captured by value because the listener keeps this
                        // callback, while hubHandlers is a local of the constructor.
                        hub = LvQuicLink::accept(std::move(c), budget, hubQueue, hubHandlers);
                    },
                    lvQuicOptions());
                quicListener = std::move(*l);
                port = quicListener->port();
                return;
            }
            auto l = net::TlsListener::listen(hubQueue, bind, lvListenerTlsSettings(hubId),
                                              [this, hubHandlers](std::unique_ptr<net::TlsConnection> c) {
                                                  hub = LvTcpLink::accept(std::move(c), budget, hubQueue, hubHandlers);
                                              });
            listener = std::move(*l);
            port = listener->port();
        });
        net::testing::runOn(clientQueue, [&] {
            LvLink::Handlers h;
            h.onControlReady = [this] { ++ready; };
            // Looks up onSendable at each call, so a benchmark can install or remove its pump
            // after the link exists. Such changes must run on the client queue, where this handler
            // reads it.
            h.onSendable = [this] {
                if (onSendable) onSendable();
            };
            const auto to = *net::SocketAddress::parse("127.0.0.1", port);
            if (transport == LvTransport::quic)
                client = LvQuicLink::connect(to, clientId, hubId.fingerprint, budget, clientQueue, h);
            else
                client = LvTcpLink::connect(to, clientId, hubId.fingerprint, budget, clientQueue, h);
        });
        while (ready.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Done before the constructor returns, so the first frame a benchmark sends meets two
        // authenticated ends and a hub that accepts frames.
        net::testing::runOn(hubQueue, [&] {
            hub->markAuthenticated();
            hub->setAcceptsFrames(true);
        });
        net::testing::runOn(clientQueue, [&] { client->markAuthenticated(); });
    }
    // Closes and releases each link on its own queue, the client first. The handlers hold this, so
    // the links have to be gone before the members they use are destroyed.
    ~LinkPair() {
        net::testing::runOn(clientQueue, [&] {
            client->close(std::nullopt);
            client.reset();
        });
        net::testing::runOn(hubQueue, [&] {
            hub->close(std::nullopt);
            hub.reset();
            listener.reset();
            quicListener.reset();
        });
    }
};

// Holds the hub's and the client's identity, loaded from a store in a temporary directory that is
// deleted with the object. PlainTls uses the hub's identity for both of its ends.
struct Identities {
    Identities() : store(security::SecureStore(dir())) {
        hub = *store.load("bench-hub");
        client = *store.load("bench-client");
    }
    // The process id in the name keeps two runs at the same time out of each other's directory.
    // The destructor computes the same path again to delete it.
    static std::filesystem::path dir() {
        auto d = std::filesystem::temp_directory_path() / ("tarn-bench-" + std::to_string(::getpid()));
        return d;
    }
    ~Identities() {
        // With an error code remove_all reports a failed deletion there instead of throwing out of
        // a destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir(), ec);
    }
    LvIdentityStore store;
    LvTLSIdentity hub, client;
};

// Built on first use and kept until exit, so the rows share one pair of identities and loading
// them stays outside the timed parts.
Identities& identities() {
    static Identities ids;
    return ids;
}

constexpr std::size_t kFrame = 256 * 1024;
constexpr int kFrames = 256; // 64 MiB per side and iteration

void BM_TcpLinkThroughput(benchmark::State& state) {
    auto& ids = identities();
    LinkPair pair(ids.hub, ids.client);
    PlainTls plain(net::TlsIdentity{ids.hub.certificateDER, ids.hub.key});
    // The body is 8 bytes short of kFrame to leave room for the envelope header, so the whole
    // message is 262,144 bytes and fits sink.
    const auto message = LvEnvelope::encode(LvMessageType::frame, std::vector<std::uint8_t>(kFrame - 8, 0x42));
    const LvSharedBytes shared(message);
    std::vector<std::uint8_t> sink(kFrame);
    double linkSeconds = 0, plainSeconds = 0;
    for (auto _ : state) {
        // The link: a sender that keeps its backlog full without dropping, woken
        // when bytes went out, as the reference's writer is when the socket takes more.
        pair.received = 0;
        const auto start = Clock::now();
        int sent = 0;
        // Sends until one more message would pass the backlog limit, then returns; the next
        // onSendable call continues from sent. After the first assignment sent is touched only on
        // the client queue, so it needs no lock.
        std::function<void()> pump = [&] {
            auto& link = static_cast<LvTcpLink&>(*pair.client);
            while (sent < kFrames &&
                   link.tcpPending() + static_cast<std::int64_t>(message.size()) <= kLvTcpFrameBacklog) {
                // Handed over as an encoder hands its frame: the link keeps what the socket has not taken.
                link.sendSharedMedia(shared, 1, LvLayer::full, false);
                ++sent;
            }
        };
        net::testing::runOn(pair.clientQueue, [&] { pair.onSendable = pump; });
        // Starts the flow by hand, since nothing has been sent yet that could lead to an
        // onSendable call.
        pair.clientQueue.post(pump);
        pair.waitReceived(static_cast<std::int64_t>(kFrames * message.size()));
        linkSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        // The pump refers to locals of this iteration, so it is taken off the client queue before
        // they go out of scope.
        net::testing::runOn(pair.clientQueue, [&] { pair.onSendable = nullptr; });

        // The reference: the same bytes through blocking GnuTLS.
        const auto plainStart = Clock::now();
        // Reads on a second thread while this one sends: with both on one thread, the sender would
        // block as soon as the socket buffers were full.
        auto reader = std::async(std::launch::async, [&] {
            for (int i = 0; i < kFrames; ++i) PlainTls::recvAll(plain.server, sink.data(), message.size());
        });
        for (int i = 0; i < kFrames; ++i) PlainTls::sendAll(plain.client, message.data(), message.size());
        reader.get();
        plainSeconds += std::chrono::duration<double>(Clock::now() - plainStart).count();
    }
    const double bytes = static_cast<double>(state.iterations()) * kFrames * static_cast<double>(message.size());
    state.counters["link_MBps"] = bytes / linkSeconds / 1e6;
    state.counters["tls_MBps"] = bytes / plainSeconds / 1e6;
    // Both sides carry the same bytes, so the byte count cancels out and the inverted ratio of
    // times is the ratio of rates: 2 s plain against 4 s on the link gives 0.5.
    state.counters["ratio"] = plainSeconds / linkSeconds; // link throughput over plain TLS throughput
    state.SetLabel("TCP link / plain TLS, MB a second, " +
                   tarn::bench::verdict(1 / linkSeconds, 1 / plainSeconds, tarn::bench::Better::Higher));
    std::int64_t dropped = 0;
    net::testing::runOn(pair.clientQueue, [&] { dropped = pair.client->droppedFrames(); });
    state.counters["dropped"] = static_cast<double>(dropped);
}
// Real time is used because much of the work runs on other threads, whose CPU time the default
// clock leaves out. The row's own time covers link and reference together; the counters tell them
// apart.
BENCHMARK(BM_TcpLinkThroughput)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

// The QUIC link's video flow: one stream, acknowledged bytes as its backlog.
void BM_QuicLinkThroughput(benchmark::State& state) {
    auto& ids = identities();
    LinkPair pair(ids.hub, ids.client, LvTransport::quic);
    PlainTls plain(net::TlsIdentity{ids.hub.certificateDER, ids.hub.key});
    const auto message = LvEnvelope::encode(LvMessageType::frame, std::vector<std::uint8_t>(kFrame - 8, 0x42));
    const LvSharedBytes shared(message);
    std::vector<std::uint8_t> sink(kFrame);
    double linkSeconds = 0, plainSeconds = 0;
    for (auto _ : state) {
        pair.received = 0;
        const auto start = Clock::now();
        int sent = 0;
        // Has an extra first step compared with the TCP pump: message 0 goes out before the
        // backlog is looked at, because the flow has no stream until a keyframe opens one.
        std::function<void()> pump = [&] {
            auto& link = static_cast<LvQuicLink&>(*pair.client);
            // Handed over as an encoder hands its frame, as in the TCP row.
            if (sent == 0) {
                link.sendSharedMedia(shared, 1, LvLayer::full, true); // a keyframe opens the flow's stream
                ++sent;
            }
            // While the flow has no pending figure, value_or counts it as 0 bytes, so the limit is
            // then tested against the new message alone.
            while (sent < kFrames &&
                   link.mediaPending(1, LvLayer::full).value_or(0) + static_cast<std::int64_t>(message.size()) <=
                       kLvQuicFullBacklog) {
                link.sendSharedMedia(shared, 1, LvLayer::full, false);
                ++sent;
            }
        };
        net::testing::runOn(pair.clientQueue, [&] { pair.onSendable = pump; });
        pair.clientQueue.post(pump);
        pair.waitReceived(static_cast<std::int64_t>(kFrames * message.size()));
        linkSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        // Closing the stream here, after the link's time has been taken, lets the next iteration
        // begin with a keyframe on a new stream as this one did.
        net::testing::runOn(pair.clientQueue, [&] {
            pair.onSendable = nullptr;
            pair.client->closeMediaStream(1, LvLayer::full);
        });

        const auto plainStart = Clock::now();
        auto reader = std::async(std::launch::async, [&] {
            for (int i = 0; i < kFrames; ++i) PlainTls::recvAll(plain.server, sink.data(), message.size());
        });
        for (int i = 0; i < kFrames; ++i) PlainTls::sendAll(plain.client, message.data(), message.size());
        reader.get();
        plainSeconds += std::chrono::duration<double>(Clock::now() - plainStart).count();
    }
    const double bytes = static_cast<double>(state.iterations()) * kFrames * static_cast<double>(message.size());
    state.counters["quic_MBps"] = bytes / linkSeconds / 1e6;
    state.counters["tls_MBps"] = bytes / plainSeconds / 1e6;
    state.counters["ratio"] = plainSeconds / linkSeconds; // QUIC link throughput over plain TLS throughput
    state.SetLabel("QUIC link / plain TLS, MB a second, " +
                   tarn::bench::verdict(1 / linkSeconds, 1 / plainSeconds, tarn::bench::Better::Higher));
    std::int64_t dropped = 0;
    net::testing::runOn(pair.clientQueue, [&] { dropped = pair.client->droppedFrames(); });
    state.counters["dropped"] = static_cast<double>(dropped);
}
BENCHMARK(BM_QuicLinkThroughput)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

// Sorts its own copy and takes the element at 0.99 of the count, capped at the last index. With 60
// samples the index is 59, so the result is the largest one; an empty list gives 0.
double p99(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(static_cast<double>(v.size()) * 0.99))];
}

void BM_TcpLinkFrameLatency(benchmark::State& state) {
    auto& ids = identities();
    LinkPair pair(ids.hub, ids.client);
    PlainTls plain(net::TlsIdentity{ids.hub.certificateDER, ids.hub.key});
    // Integer division gives 20,833 bytes a frame. With 60 frames, 33,333 µs apart, each side runs
    // for about two seconds.
    constexpr std::size_t kSize = 5'000'000 / 8 / 30; // 5 Mbit/s at 30 fps
    constexpr int kCount = 60;
    std::vector<double> linkLatency, plainLatency;
    std::mutex mutex;
    // Runs for each frame the hub receives, while the benchmark thread may be looking at the list,
    // hence the mutex. plainLatency needs none: it is read only after its reader task has been
    // joined.
    pair.onFrame = [&](const LvEnvelope& e) {
        std::uint64_t sentAt = 0;
        std::memcpy(&sentAt, e.body.data(), sizeof sentAt);
        std::lock_guard lock(mutex);
        // Sender and receiver share one process and one clock, so the difference is the one-way
        // time, turned from nanoseconds into microseconds.
        linkLatency.push_back(static_cast<double>(nowNs() - sentAt) / 1e3);
    };
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i) {
            auto message = LvEnvelope::encode(LvMessageType::frame, std::vector<std::uint8_t>(kSize - 8, 0x11));
            // Stamped on the sending queue, as the reference stamps on its sending thread.
            pair.clientQueue.post([&pair, message = std::move(message), i]() mutable {
                const std::uint64_t t = nowNs();
                // The stamp overwrites the first 8 bytes of the body, just behind the header,
                // which is where onFrame reads it back.
                std::memcpy(message.data() + kLvEnvelopeHeaderSize, &t, sizeof t);
                // Frames 0 and 30 are flagged as keyframes, one for each second of video.
                pair.client->sendMedia(message, 1, LvLayer::full, i % 30 == 0);
            });
            std::this_thread::sleep_for(std::chrono::microseconds(33'333));
        }
        std::vector<std::uint8_t> buffer(kSize);
        auto reader = std::async(std::launch::async, [&] {
            for (int i = 0; i < kCount; ++i) {
                if (!PlainTls::recvAll(plain.server, buffer.data(), kSize)) return;
                std::uint64_t sentAt = 0;
                // Offset 8 matches where the sender below writes the stamp, past a gap the size of
                // the envelope header.
                std::memcpy(&sentAt, buffer.data() + 8, sizeof sentAt);
                plainLatency.push_back(static_cast<double>(nowNs() - sentAt) / 1e3);
            }
        });
        for (int i = 0; i < kCount; ++i) {
            std::vector<std::uint8_t> message(kSize, 0x11);
            const std::uint64_t t = nowNs();
            std::memcpy(message.data() + 8, &t, sizeof t);
            PlainTls::sendAll(plain.client, message.data(), message.size());
            std::this_thread::sleep_for(std::chrono::microseconds(33'333));
        }
        reader.get();
    }
    while (true) {
        // The lock is taken anew on each turn and released at its end, so the hub queue can add
        // the samples still on their way.
        std::lock_guard lock(mutex);
        if (linkLatency.size() >= static_cast<std::size_t>(kCount) * state.iterations()) break;
    }
    std::lock_guard lock(mutex);
    state.counters["link_p99_us"] = p99(linkLatency);
    state.counters["tls_p99_us"] = p99(plainLatency);
    // The floor of 1 µs keeps the division defined when the reference has no samples.
    state.counters["ratio"] = p99(linkLatency) / std::max(1.0, p99(plainLatency)); // link p99 over plain p99
    state.SetLabel("TCP link / plain TLS, p99 latency, " + tarn::bench::verdict(p99(linkLatency),
                                                                                std::max(1.0, p99(plainLatency)),
                                                                                tarn::bench::Better::Lower));
}
BENCHMARK(BM_TcpLinkFrameLatency)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Feeds four messages to a new parser in chunks of at most kLvMaxReadSize, as a socket would
// deliver them, and takes out each message as soon as it is whole.
void BM_StreamParserLargeFrames(benchmark::State& state) {
    constexpr std::size_t kBody = 8 * 1024 * 1024;
    constexpr int kMessages = 4;
    std::vector<std::uint8_t> stream;
    for (int i = 0; i < kMessages; ++i) {
        auto m =
            LvEnvelope::encode(LvMessageType::frame, std::vector<std::uint8_t>(kBody, static_cast<std::uint8_t>(i)));
        stream.insert(stream.end(), m.begin(), m.end());
    }
    std::vector<std::uint8_t> copy(stream.size());
    double parserSeconds = 0, copySeconds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        LvStreamParser parser;
        parser.authenticated = true;
        std::size_t got = 0;
        for (std::size_t at = 0; at < stream.size(); at += kLvMaxReadSize) {
            parser.append(std::span(stream).subspan(at, std::min(kLvMaxReadSize, stream.size() - at)));
            while (auto next = parser.next()) {
                // The result has two levels: the while tests the outer one, this line the inner
                // one. Either being empty leads back to the next append.
                if (!*next) break;
                got += (*next)->body.size();
            }
        }
        benchmark::DoNotOptimize(got);
        parserSeconds += std::chrono::duration<double>(Clock::now() - start).count();

        start = Clock::now();
        // The reference: every received chunk copied once into a buffer, and each body once out of it.
        for (std::size_t at = 0; at < stream.size(); at += kLvMaxReadSize)
            std::memcpy(copy.data() + at, stream.data() + at, std::min(kLvMaxReadSize, stream.size() - at));
        std::vector<std::uint8_t> body(kBody);
        // Skips one header per message: body 0 starts at offset 8, body 1 at 8 + 8,388,616 =
        // 8,388,624, and body 3 ends exactly at the end of the stream.
        for (int i = 0; i < kMessages; ++i) std::memcpy(body.data(), copy.data() + 8 + i * (kBody + 8), kBody);
        benchmark::DoNotOptimize(body.data());
        benchmark::ClobberMemory();
        copySeconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    state.counters["parser_GBps"] =
        static_cast<double>(state.iterations()) * static_cast<double>(stream.size()) / parserSeconds / 1e9;
    // Counts the stream's bytes once although the reference moves nearly all of them twice, so
    // this is the rate of the double copy and not of a single memcpy.
    state.counters["memcpy_GBps"] =
        static_cast<double>(state.iterations()) * static_cast<double>(stream.size()) / copySeconds / 1e9;
    state.counters["ratio"] = copySeconds / parserSeconds; // parser speed over memcpy speed
    state.SetLabel("parser / memcpy, GB a second, " +
                   tarn::bench::verdict(1 / parserSeconds, 1 / copySeconds, tarn::bench::Better::Higher));
}
BENCHMARK(BM_StreamParserLargeFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
