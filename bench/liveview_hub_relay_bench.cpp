// The live-view hub relaying one sender's frames to 12 viewers over TLS on
// loopback TCP, beside a plain GnuTLS TLS 1.3 relay that copies the same
// framed messages from one socket to 12 in the same run: the relaying
// thread's CPU per relayed byte, throughput with a window of frames in
// flight, and sender-to-viewer latency of a 5 Mbit/s, 30 fps stream.
#include <benchmark/benchmark.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "net/net_test_util.h"
#include "security/secure_store.h"
#include "transport/lv_hub.h"
#include "transport/lv_hub_test_support.h"
#include "transport/lv_link_core.h"
#include "transport/lv_net_connector.h"
#include "transport/lv_net_listener.h"
#include "transport/lv_synthetic_frames_test_support.h"
#include "transport/lv_tcp_link.h"

namespace {

using namespace tarn;
using namespace tarn::liveview;
using net::testing::runOn;
using Clock = std::chrono::steady_clock;

constexpr int kViewers = 12;
constexpr std::size_t kFrameBytes = 20'833; // 5 Mbit/s at 30 fps
constexpr int kWindow = 4;                  // frames in flight in the throughput runs
constexpr int kThroughputFrames = 600;
constexpr int kLatencyFrames = 150;

std::uint64_t nowMicros() { return net::monotonicNanos() / 1000; }

double threadCpuSeconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

struct Identities {
    Identities() : store(security::SecureStore(dir())) {
        hub = *store.load("bench-hub");
        sender = *store.load("bench-sender");
        for (int i = 0; i < kViewers; ++i) viewers.push_back(*store.load("bench-viewer-" + std::to_string(i)));
    }
    static std::filesystem::path dir() {
        return std::filesystem::temp_directory_path() / ("tarn-bench-relay-" + std::to_string(::getpid()));
    }
    ~Identities() {
        std::error_code ec;
        std::filesystem::remove_all(dir(), ec);
    }
    LvIdentityStore store;
    LvTLSIdentity hub, sender;
    std::vector<LvTLSIdentity> viewers;
};

Identities& identities() {
    static Identities ids;
    return ids;
}

const LvTestPassIssuer& issuer() {
    static const LvTestPassIssuer passes;
    return passes;
}

// What the viewers received, from any thread.
struct Arrivals {
    std::atomic<std::int64_t> frames{0};
    std::atomic<std::uint64_t> lastArrival{0};
    std::vector<std::atomic<std::int64_t>> perViewer = std::vector<std::atomic<std::int64_t>>(kViewers);
    std::mutex mutex;
    std::vector<double> latencyUs;
    bool recordLatency = false;

    void arrived(int viewer, std::uint64_t sentMicros) {
        if (recordLatency) {
            const double us = static_cast<double>(nowMicros() - sentMicros);
            std::lock_guard lock(mutex);
            latencyUs.push_back(us);
        }
        ++perViewer[static_cast<std::size_t>(viewer)];
        ++frames;
        lastArrival = net::monotonicNanos();
    }
    void reset(bool latency) {
        std::lock_guard lock(mutex);
        latencyUs.clear();
        recordLatency = latency;
        frames = 0;
        for (auto& n : perViewer) n = 0;
    }
    // Until every viewer has n frames, or `healing` (a dropped frame never comes: its keyframe is wanted).
    void waitForEach(std::int64_t n, const std::atomic<bool>& healing, double seconds = 5) const {
        const auto until = Clock::now() + std::chrono::duration<double>(seconds);
        auto slowest = [&] {
            std::int64_t m = n;
            for (const auto& v : perViewer) m = std::min(m, v.load());
            return m;
        };
        while (slowest() < n && !healing.load() && Clock::now() < until) std::this_thread::yield();
    }
};

// ---- The hub, a sender and 12 viewers, as devices would be ----

struct HubRig {
    net::EventQueue hubQueue{"bench-hub"};
    net::EventQueue senderQueue{"bench-sender"};
    std::vector<std::unique_ptr<net::EventQueue>> viewerQueues;
    LvFrameBus hubBus, senderBus;
    std::vector<std::unique_ptr<LvFrameBus>> viewerBuses;
    std::unique_ptr<LvHub> hub;
    std::unique_ptr<LvClient> sender;
    std::vector<std::unique_ptr<LvClient>> viewers;
    std::atomic<bool> keyframeWanted{true};
    std::atomic<int> welcomed{0};
    std::atomic<bool> demanded{false};
    std::uint16_t port = 0;
    clockid_t hubCpu{};
    Arrivals arrivals;

    LvClient::Config clientConfig(const LvTLSIdentity& id, const std::string& user, bool send) const {
        const auto now = LvClock::system().unixSeconds();
        LvClient::Config c;
        c.projectId = "proj";
        c.pass = issuer().userPass(user, user, send ? "editor" : "viewer", id.fingerprint, now - 10);
        c.verifier = issuer().verifier();
        c.deviceId = lvNewLinkId();
        if (send) c.offer = LvSenderOffer{"external", "Bench"};
        return c;
    }

    HubRig() {
        auto& ids = identities();
        const auto now = LvClock::system().unixSeconds();
        LvHubConfig config;
        config.verifier = issuer().verifier();
        config.hubId = "0123456789abcdef";
        config.projectId = "proj";
        config.documentId = "doc";
        config.salt = {1, 2, 3, 4, 5, 6, 7, 8};
        config.hubName = "Bench";
        config.hubPass = issuer().hubPass(ids.hub.fingerprint, now - 10);
        config.hubPassClaims = *config.verifier.verifyHubPass(config.hubPass, "proj", now);
        config.identityPass = issuer().userPass("operator", "Operátor", "editor", ids.hub.fingerprint, now - 10);
        config.hubClaims = *config.verifier.verifyClientPass(config.identityPass, "proj", now);
        config.deviceId = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
        config.fingerprint = ids.hub.fingerprint;
        LvNetListenerSettings settings;
        settings.bindHost = "127.0.0.1";
        settings.onListening = [this](LvTransport, std::uint16_t p) { port = p; };
        auto factory = std::make_shared<LvNetListenerFactory>(ids.hub, nullptr, settings);
        std::promise<void> started;
        runOn(hubQueue, [&] {
            pthread_getcpuclockid(pthread_self(), &hubCpu);
            hub = std::make_unique<LvHub>(config, hubBus, LvHubOutputs{}, hubQueue, factory);
            hub->start([&](std::optional<LvFailure>) { started.set_value(); });
        });
        started.get_future().wait();
        const LvHubTarget target{"hub", std::nullopt, LvEndpoint{"127.0.0.1", port}};

        LvClientOutputs senderOutputs;
        senderOutputs.onDemand = [this](LvLayerSet d) { demanded = d.contains(LvLayer::full); };
        senderOutputs.onKeyframe = [this](LvLayer) { keyframeWanted = true; };
        runOn(senderQueue, [&] {
            sender = std::make_unique<LvClient>(clientConfig(ids.sender, "sender", true), senderBus, senderOutputs,
                                                senderQueue, std::make_shared<LvNetConnector>(ids.sender));
            sender->connect(target, [this](std::optional<LvFailure> f) {
                if (!f) ++welcomed;
            });
        });
        while (welcomed.load() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));

        for (int q = 0; q < 3; ++q) viewerQueues.push_back(std::make_unique<net::EventQueue>("bench-viewers"));
        for (int i = 0; i < kViewers; ++i) {
            viewerBuses.push_back(std::make_unique<LvFrameBus>());
            viewerBuses.back()->registerTile(1, LvLayer::full,
                                             [this, i](const LvFrame& f) { arrivals.arrived(i, f.ptsMicros); });
            auto& queue = *viewerQueues[static_cast<std::size_t>(i % 3)];
            runOn(queue, [&] {
                viewers.push_back(std::make_unique<LvClient>(
                    clientConfig(ids.viewers[static_cast<std::size_t>(i)], "viewer" + std::to_string(i), false),
                    *viewerBuses.back(), LvClientOutputs{}, queue,
                    std::make_shared<LvNetConnector>(ids.viewers[static_cast<std::size_t>(i)])));
                viewers.back()->connect(target, [this](std::optional<LvFailure> f) {
                    if (!f) ++welcomed;
                });
            });
            // One at a time: the hub lets only 3 unauthenticated connections in from one address.
            while (welcomed.load() < 2 + i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        while (welcomed.load() < 1 + kViewers || !demanded.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        while (!runOn(hubQueue, [&] { return hub->fanOut().subscriberCount(1) == kViewers; }))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    ~HubRig() {
        for (int i = 0; i < kViewers; ++i)
            runOn(*viewerQueues[static_cast<std::size_t>(i % 3)],
                  [&] { viewers[static_cast<std::size_t>(i)].reset(); });
        runOn(senderQueue, [&] { sender.reset(); });
        runOn(hubQueue, [&] { hub.reset(); });
    }

    // Frames the hub's links to the viewers dropped.
    double dropped() {
        return static_cast<double>(runOn(hubQueue, [&] {
            std::int64_t n = 0;
            for (const auto& [id, peer] : hub->peers()) n += peer.link->droppedFrames();
            return n;
        }));
    }
    std::atomic<int> keyframes{0};
    // The most bytes a viewer's link still counts as unsent, with nothing in flight.
    double idlePending() {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return static_cast<double>(runOn(hubQueue, [&] {
            std::int64_t most = 0;
            for (const auto& [id, peer] : hub->peers())
                if (auto* tcp = dynamic_cast<LvTcpLink*>(peer.link.get())) most = std::max(most, tcp->tcpPending());
            return most;
        }));
    }

    void send(std::uint64_t index, std::uint64_t stamp) {
        if (keyframeWanted.load()) ++keyframes;
        auto frame = lvSyntheticFrame(0, LvLayer::full, index, kFrameBytes, keyframeWanted.exchange(false));
        frame.ptsMicros = stamp;
        sender->sendFrame(frame);
    }
};

// ---- The plain relay: one TLS connection in, 12 out, the same framed bytes ----

struct TlsPair {
    gnutls_session_t server = nullptr, client = nullptr;
    int serverFd = -1, clientFd = -1;

    TlsPair(gnutls_certificate_credentials_t creds) {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener, 1);
        socklen_t len = sizeof addr;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
        clientFd = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(clientFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        serverFd = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        int on = 1;
        ::setsockopt(clientFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ::setsockopt(serverFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        for (auto [s, fd, flags] :
             {std::tuple{&server, serverFd, GNUTLS_SERVER}, std::tuple{&client, clientFd, GNUTLS_CLIENT}}) {
            gnutls_init(s, static_cast<unsigned>(flags));
            gnutls_priority_set_direct(*s, "NORMAL:-VERS-ALL:+VERS-TLS1.3", nullptr);
            gnutls_credentials_set(*s, GNUTLS_CRD_CERTIFICATE, creds);
            gnutls_transport_set_int(*s, fd);
        }
        gnutls_certificate_server_set_request(server, GNUTLS_CERT_REQUIRE);
        auto hs = std::async(std::launch::async, [this] { return gnutls_handshake(server); });
        gnutls_handshake(client);
        hs.get();
    }
    ~TlsPair() {
        gnutls_deinit(server);
        gnutls_deinit(client);
        ::close(serverFd);
        ::close(clientFd);
    }
};

bool sendAll(gnutls_session_t s, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        auto r = gnutls_record_send(s, p, n);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}
bool recvAll(gnutls_session_t s, std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        auto r = gnutls_record_recv(s, p, n);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}
// One framed message: the 8-byte envelope header, then its body.
bool recvMessage(gnutls_session_t s, std::vector<std::uint8_t>& message) {
    message.resize(8);
    if (!recvAll(s, message.data(), 8)) return false;
    const std::size_t length = (std::size_t{message[4]} << 24U) | (std::size_t{message[5]} << 16U) |
                               (std::size_t{message[6]} << 8U) | message[7];
    message.resize(8 + length);
    return recvAll(s, message.data() + 8, length);
}

struct PlainRelay {
    gnutls_certificate_credentials_t creds = nullptr;
    std::unique_ptr<TlsPair> in;
    std::vector<std::unique_ptr<TlsPair>> out;
    std::atomic<bool> keyframeWanted{false}; // a blocking relay drops nothing
    std::thread relay;
    std::vector<std::thread> viewers;
    clockid_t relayCpu{};
    Arrivals arrivals;

    PlainRelay() {
        const auto& id = identities().hub;
        gnutls_certificate_allocate_credentials(&creds);
        gnutls_x509_crt_t crt = nullptr;
        gnutls_x509_crt_init(&crt);
        gnutls_datum_t der{const_cast<unsigned char*>(id.certificateDER.data()),
                           static_cast<unsigned>(id.certificateDER.size())};
        gnutls_x509_crt_import(crt, &der, GNUTLS_X509_FMT_DER);
        gnutls_certificate_set_x509_key(creds, &crt, 1, static_cast<gnutls_x509_privkey_t>(id.key->gnutlsX509Key()));
        gnutls_x509_crt_deinit(crt);
        in = std::make_unique<TlsPair>(creds);
        for (int i = 0; i < kViewers; ++i) out.push_back(std::make_unique<TlsPair>(creds));
        relay = std::thread([this] {
            std::vector<std::uint8_t> message;
            while (recvMessage(in->server, message))
                for (auto& o : out) sendAll(o->server, message.data(), message.size());
            for (auto& o : out) gnutls_bye(o->server, GNUTLS_SHUT_WR);
        });
        pthread_getcpuclockid(relay.native_handle(), &relayCpu);
        for (int i = 0; i < kViewers; ++i)
            viewers.emplace_back([this, i, session = out[static_cast<std::size_t>(i)]->client] {
                std::vector<std::uint8_t> message;
                while (recvMessage(session, message)) {
                    auto header = LvFrame::decodeHeader(std::span(message).subspan(8));
                    if (header) arrivals.arrived(i, header->ptsMicros);
                }
            });
    }
    ~PlainRelay() {
        gnutls_bye(in->client, GNUTLS_SHUT_WR);
        relay.join();
        for (auto& v : viewers) v.join();
        out.clear();
        in.reset();
        gnutls_certificate_free_credentials(creds);
    }
    void send(std::uint64_t index, std::uint64_t stamp) {
        auto frame = lvSyntheticFrame(1, LvLayer::full, index, kFrameBytes, index == 0);
        frame.ptsMicros = stamp;
        const auto message = LvEnvelope::frame(frame);
        sendAll(in->client, message->data(), message->size());
    }
};

// Frames as fast as the window allows; the relaying thread's CPU and the wall time.
template <class Rig>
std::pair<double, double> pushFrames(Rig& rig, clockid_t cpu) {
    rig.arrivals.reset(false);
    const double cpu0 = threadCpuSeconds(cpu);
    const auto startNs = net::monotonicNanos();
    for (int i = 0; i < kThroughputFrames; ++i) {
        rig.arrivals.waitForEach(std::max(0, i - kWindow), rig.keyframeWanted);
        rig.send(static_cast<std::uint64_t>(i), nowMicros());
    }
    rig.arrivals.waitForEach(kThroughputFrames, rig.keyframeWanted, 1.0);
    // Up to the last arrival: a frame dropped at the end is not waited for.
    return {threadCpuSeconds(cpu) - cpu0, static_cast<double>(rig.arrivals.lastArrival.load() - startNs) / 1e9};
}

// A 30 fps stream; latencies of every delivered copy.
template <class Rig>
std::vector<double> streamFrames(Rig& rig, int first) {
    rig.arrivals.reset(true);
    auto next = Clock::now();
    for (int i = 0; i < kLatencyFrames; ++i) {
        std::this_thread::sleep_until(next);
        rig.send(static_cast<std::uint64_t>(first + i), nowMicros());
        next += std::chrono::microseconds(33'333);
    }
    rig.arrivals.waitForEach(kLatencyFrames, rig.keyframeWanted, 1.0);
    std::lock_guard lock(rig.arrivals.mutex);
    return rig.arrivals.latencyUs;
}

void BM_HubRelayCpuPerByte(benchmark::State& state) {
    HubRig hub;
    PlainRelay plain;
    double hubCpu = 0, hubWall = 0, plainCpu = 0, plainWall = 0;
    std::int64_t hubFrames = 0, plainFrames = 0;
    const double droppedBefore = hub.dropped();
    for (auto _ : state) {
        auto [hc, hw] = pushFrames(hub, hub.hubCpu);
        hubFrames += hub.arrivals.frames.load();
        auto [pc, pw] = pushFrames(plain, plain.relayCpu);
        plainFrames += plain.arrivals.frames.load();
        hubCpu += hc;
        hubWall += hw;
        plainCpu += pc;
        plainWall += pw;
    }
    const double hubBytes = static_cast<double>(hubFrames) * kFrameBytes;
    const double plainBytes = static_cast<double>(plainFrames) * kFrameBytes;
    state.counters["hub_Mbps"] = hubBytes * 8 / hubWall / 1e6;
    state.counters["tls_Mbps"] = plainBytes * 8 / plainWall / 1e6;
    state.counters["hub_cpu_ns_per_KB"] = hubCpu / hubBytes * 1e12;
    state.counters["tls_cpu_ns_per_KB"] = plainCpu / plainBytes * 1e12;
    // Hub CPU per relayed byte over the plain relay's.
    state.counters["ratio"] = (hubCpu / hubBytes) / (plainCpu / plainBytes);
    state.counters["hub_dropped"] = hub.dropped() - droppedBefore;
    state.counters["keyframes"] = hub.keyframes.load();
    state.counters["hub_idle_pending_B"] = hub.idlePending();
}
BENCHMARK(BM_HubRelayCpuPerByte)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_HubRelayLatency(benchmark::State& state) {
    HubRig hub;
    PlainRelay plain;
    std::vector<double> hubLatency, plainLatency;
    int first = 1;
    for (auto _ : state) {
        auto h = streamFrames(hub, first);
        auto p = streamFrames(plain, first);
        first += kLatencyFrames;
        hubLatency.insert(hubLatency.end(), h.begin(), h.end());
        plainLatency.insert(plainLatency.end(), p.begin(), p.end());
    }
    state.counters["hub_p50_us"] = percentile(hubLatency, 0.5);
    state.counters["hub_p99_us"] = percentile(hubLatency, 0.99);
    state.counters["tls_p50_us"] = percentile(plainLatency, 0.5);
    state.counters["tls_p99_us"] = percentile(plainLatency, 0.99);
    state.counters["copies"] = static_cast<double>(hubLatency.size());
    // Hub p99 over the plain relay's p99.
    state.counters["ratio"] = percentile(hubLatency, 0.99) / std::max(1.0, percentile(plainLatency, 0.99));
}
BENCHMARK(BM_HubRelayLatency)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
