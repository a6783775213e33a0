// The live-view hub relaying 8 senders' two layers (5 and 0.5 Mbit/s at
// 30 fps) to 12 viewers, half watching every camera's full layer and half
// every preview, over TLS on TCP and over QUIC on loopback; beside a plain
// GnuTLS TLS 1.3 relay that copies the same framed messages from one socket
// to the same viewers, in alternating rounds of the same run. Every round
// ends with a keyframe of every flow and waits until each viewer has it:
// the relaying thread's CPU per relayed Mbit and the sender-to-viewer
// latency of every copy, p50 and p99.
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
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "bench_ratio.h"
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

// Viewers and senders also size the Arrivals slots: 12 viewers times 8 cameras gives 96 pairs that
// must finish a round. With 45 frames per flow and one layer per viewer, a full round is 12 * 8 *
// 45 = 4,320 copies.
constexpr int kViewers = 12;
constexpr int kSenders = 8;
constexpr std::size_t kFullBytes = 20'833;   // 5 Mbit/s at 30 fps
constexpr std::size_t kPreviewBytes = 2'083; // 0.5 Mbit/s
constexpr int kRoundFrames = 45;             // 1.5 s of each flow per round

std::size_t frameBytes(LvLayer layer) { return layer == LvLayer::full ? kFullBytes : kPreviewBytes; }
// Even viewers watch every camera's full layer, odd ones every preview.
LvLayer viewerLayer(int viewer) { return viewer % 2 == 0 ? LvLayer::full : LvLayer::preview; }

// Sender stamps and arrival times both come from this one monotonic clock in one process, so their
// difference is a real delay and does not move with the wall clock.
std::uint64_t nowMicros() { return net::monotonicNanos() / 1000; }

// CPU time, user and kernel, of the one thread the clock belongs to. The thread must still be
// running when this is read; time it spends blocked adds nothing.
double threadCpuSeconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Takes a copy because it sorts. The index is p times the size, rounded down and capped at the
// last element: 4,320 values at 0.99 read index 4,276, and 5 values at 0.5 read index 2, the
// middle one.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Keys and certificates for the hub and all clients, kept in a directory that is removed at exit.
// Each load result is dereferenced at once, so loading has to succeed.
struct Identities {
    Identities() : store(security::SecureStore(dir())) {
        hub = *store.load("bench-hub");
        for (int i = 0; i < kSenders; ++i) senders.push_back(*store.load("bench-sender-" + std::to_string(i)));
        for (int i = 0; i < kViewers; ++i) viewers.push_back(*store.load("bench-viewer-" + std::to_string(i)));
    }
    // Static, because the constructor calls it before any member exists. The process id keeps two
    // runs at the same time out of each other's directory, and gives the destructor the same path
    // again.
    static std::filesystem::path dir() {
        return std::filesystem::temp_directory_path() / ("tarn-bench-relay-" + std::to_string(::getpid()));
    }
    ~Identities() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir(), ec);
    }
    LvIdentityStore store;
    LvTLSIdentity hub;
    std::vector<LvTLSIdentity> senders, viewers;
};

// Built on the first call and kept until exit, so both rigs and both transports share the same
// identities and loading them is not part of a round.
Identities& identities() {
    static Identities ids;
    return ids;
}

// Passes and the verifier that checks them have to come from the same issuer, hence one shared
// instance.
const LvTestPassIssuer& issuer() {
    static const LvTestPassIssuer passes;
    return passes;
}

// What the viewers received, from any thread; waited for on a condition, not polled.
struct Arrivals {
    // Guards all the fields below. The benchmark also takes it when it reads the totals directly.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<double> latencyUs;
    double bytes = 0;
    // The all-ones start value is above any real stamp, so until closing() is called no keyframe
    // can count as a closing one, such as one a viewer asked for in mid-round.
    std::uint64_t finalStamp = ~std::uint64_t{0}; // the round's closing keyframes carry stamps from here on
    int finished = 0;                             // viewer and camera pairs that got their closing keyframe
    // One flag per viewer and camera. The bits of a vector<bool> share storage, so even writes to
    // different slots need the mutex.
    std::vector<bool> done = std::vector<bool>(static_cast<std::size_t>(kViewers * kSenders));

    void arrived(int viewer, std::uint32_t camera, const LvFrame& f) {
        // Taken before the lock, so that waiting for other viewers' threads is not counted as
        // relay latency.
        const double us = static_cast<double>(nowMicros() - f.ptsMicros);
        std::lock_guard lock(mutex);
        latencyUs.push_back(us);
        bytes += static_cast<double>(f.sample.size());
        // Cameras count from 1: viewer 2 and camera 3 give 2 * 8 + 2 = slot 18.
        const auto slot = static_cast<std::size_t>(viewer * kSenders) + (camera - 1) % kSenders;
        // The stamp test rejects a late closing keyframe of an earlier round, and the done flag
        // keeps a second keyframe of the same pair from being counted twice.
        if (f.isKeyframe && f.ptsMicros >= finalStamp && !done[slot]) {
            done[slot] = true;
            if (++finished == kViewers * kSenders) changed.notify_all();
        }
    }
    // Must run before the round's first frame is sent. It also puts finalStamp back out of reach,
    // so the new round cannot finish early.
    void reset() {
        std::lock_guard lock(mutex);
        latencyUs.clear();
        bytes = 0;
        finalStamp = ~std::uint64_t{0};
        finished = 0;
        std::fill(done.begin(), done.end(), false);
    }
    // Call this with a time taken before the closing frames are stamped; a keyframe stamped
    // earlier than that would not count and the round would run into its time limit.
    void closing(std::uint64_t stamp) {
        std::lock_guard lock(mutex);
        finalStamp = stamp;
    }
    // Every viewer has every camera's closing keyframe, or the time is up.
    bool waitForRound(double seconds) {
        std::unique_lock lock(mutex);
        // The condition is checked before sleeping, so a round that finished before this call
        // returns true at once. False means that the time ran out.
        return changed.wait_for(lock, std::chrono::duration<double>(seconds),
                                [&] { return finished == kViewers * kSenders; });
    }
};

// ---- The hub, 8 senders and 12 viewers, as devices would be ----

struct HubRig {
    // Declared before the hub and so destroyed after it; the client queues likewise outlive the
    // clients that run on them.
    net::EventQueue hubQueue{"bench-hub"};
    std::vector<std::unique_ptr<net::EventQueue>> senderQueues, viewerQueues;
    LvFrameBus hubBus;
    std::vector<std::unique_ptr<LvFrameBus>> senderBuses, viewerBuses;
    std::unique_ptr<LvHub> hub;
    std::vector<std::unique_ptr<LvClient>> senders, viewers;
    // Per sender and layer: its source was asked for a keyframe.
    std::vector<std::atomic<bool>> keyframeWanted = std::vector<std::atomic<bool>>(kSenders * 2);
    // Atomic because the connect callbacks raise it while the constructing thread polls it.
    std::atomic<int> welcomed{0};
    // Zero means that the transport is not listening yet; the constructor waits for both to
    // change.
    std::uint16_t tcpPort = 0, quicPort = 0;
    // CPU clock of the hub queue's thread. Work done on other threads is not in the hub's figure.
    clockid_t hubCpu{};
    Arrivals arrivals;

    // A sender gets the editor role and offers a camera, a viewer gets neither. The pass is made
    // for the fingerprint of the identity that the client's connector is later given, so both must
    // come from the same id.
    LvClient::Config clientConfig(const LvTLSIdentity& id, const std::string& user, bool send) const {
        const auto now = LvClock::system().unixSeconds();
        LvClient::Config c;
        c.projectId = "proj";
        c.pass = issuer().userPass(user, user, send ? "editor" : "viewer", id.fingerprint, now - 10);
        c.verifier = issuer().verifier();
        c.deviceId = lvNewLinkId();
        if (send) c.offer = LvSenderOffer{"external", "Bench " + user};
        return c;
    }

    // Returns once every flow has its route: the hub listens, the senders join, then the viewers,
    // then the hub confirms the subscriptions. Senders join in order so that sender i becomes
    // camera i + 1, the number the viewers' tiles use.
    explicit HubRig(LvTransport transport) {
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
        // The claims are read back from the pass just issued, so that pass and claims agree. The
        // result is dereferenced, so the check has to succeed.
        config.hubPassClaims = *config.verifier.verifyHubPass(config.hubPass, "proj", now);
        config.identityPass = issuer().userPass("operator", "Operátor", "editor", ids.hub.fingerprint, now - 10);
        config.hubClaims = *config.verifier.verifyClientPass(config.identityPass, "proj", now);
        config.deviceId = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
        config.fingerprint = ids.hub.fingerprint;
        LvNetListenerSettings settings;
        settings.bindHost = "127.0.0.1";
        settings.onListening = [this](LvTransport t, std::uint16_t p) {
            (t == LvTransport::tcp ? tcpPort : quicPort) = p;
        };
        auto factory = std::make_shared<LvNetListenerFactory>(ids.hub, nullptr, settings);
        std::promise<void> started;
        runOn(hubQueue, [&] {
            // Asked for on the queue itself, because pthread_self() must name the thread that does
            // the relaying and not the one building the rig.
            pthread_getcpuclockid(pthread_self(), &hubCpu);
            hub = std::make_unique<LvHub>(config, hubBus, LvHubOutputs{}, hubQueue, factory);
            hub->start([&](std::optional<LvFailure>) { started.set_value(); });
        });
        started.get_future().wait();
        // The ports arrive through onListening, apart from the start callback, so both are waited
        // for. They are read on the hub's queue.
        while (runOn(hubQueue, [&] { return tcpPort == 0 || quicPort == 0; }))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Just one endpoint is filled in, which leaves the client no other transport to fall back
        // on.
        const LvHubTarget target = transport == LvTransport::tcp
                                       ? LvHubTarget{"hub", std::nullopt, LvEndpoint{"127.0.0.1", tcpPort}}
                                       : LvHubTarget{"hub", LvEndpoint{"127.0.0.1", quicPort}, std::nullopt};
        // One at a time: the hub lets only 3 unauthenticated connections in from one address.
        const auto join = [&](net::EventQueue& queue, LvFrameBus& bus, LvClientOutputs outputs, LvClient::Config c,
                              const LvTLSIdentity& id, std::vector<std::unique_ptr<LvClient>>& into) {
            // The count before this join; the loop below waits until it has grown, and it grows
            // only when a connect succeeds.
            const int before = welcomed.load();
            runOn(queue, [&] {
                // Built on the client's own queue. The captures by reference hold because runOn
                // returns after the lambda has run, and that also keeps growth of the shared
                // vector to one thread at a time.
                into.push_back(std::make_unique<LvClient>(std::move(c), bus, std::move(outputs), queue,
                                                          std::make_shared<LvNetConnector>(id)));
                into.back()->connect(target, [this](std::optional<LvFailure> f) {
                    if (!f) ++welcomed;
                });
            });
            while (welcomed.load() <= before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        for (int i = 0; i < kSenders; ++i) {
            senderQueues.push_back(std::make_unique<net::EventQueue>("bench-sender"));
            senderBuses.push_back(std::make_unique<LvFrameBus>());
            LvClientOutputs outputs;
            // Sets a flag instead of sending at once; the next send() of that flow takes the flag
            // and makes its frame a keyframe.
            outputs.onKeyframe = [this, i](LvLayer l) { keyframeWanted[flow(i, l)] = true; };
            join(*senderQueues.back(), *senderBuses.back(), outputs,
                 clientConfig(ids.senders[static_cast<std::size_t>(i)], "sender" + std::to_string(i), true),
                 ids.senders[static_cast<std::size_t>(i)], senders);
        }
        for (int i = 0; i < kViewers; ++i) {
            // A device of its own, as each of the plain relay's viewers reads on its own thread.
            viewerQueues.push_back(std::make_unique<net::EventQueue>("bench-viewer"));
            viewerBuses.push_back(std::make_unique<LvFrameBus>());
            // The tiles are registered before the client connects, one layer per camera. Each tile
            // carries its own viewer and camera numbers, so arrivals are filed without reading the
            // frame's camera field.
            for (std::uint32_t camera = 1; camera <= kSenders; ++camera)
                viewerBuses.back()->registerTile(
                    camera, viewerLayer(i), [this, i, camera](const LvFrame& f) { arrivals.arrived(i, camera, f); });
            join(*viewerQueues.back(), *viewerBuses.back(), LvClientOutputs{},
                 clientConfig(ids.viewers[static_cast<std::size_t>(i)], "viewer" + std::to_string(i), false),
                 ids.viewers[static_cast<std::size_t>(i)], viewers);
        }
        // Being welcomed does not mean that the subscriptions have reached the hub. Each camera
        // needs 12 subscribers, and both layers in demand since even and odd viewers want
        // different ones; frames sent earlier could miss viewers.
        while (!runOn(hubQueue, [&] {
            for (std::uint32_t camera = 1; camera <= kSenders; ++camera)
                if (hub->fanOut().subscriberCount(camera) != kViewers ||
                    hub->fanOut().demand(camera) != LvLayerSet::both())
                    return false;
            return true;
        }))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // Each client is destroyed on its own queue, where it also ran, and the hub goes last on its
    // queue, after all its clients.
    ~HubRig() {
        for (int i = 0; i < kViewers; ++i)
            runOn(*viewerQueues[static_cast<std::size_t>(i)], [&] { viewers[static_cast<std::size_t>(i)].reset(); });
        for (int i = 0; i < kSenders; ++i)
            runOn(*senderQueues[static_cast<std::size_t>(i)], [&] { senders[static_cast<std::size_t>(i)].reset(); });
        runOn(hubQueue, [&] { hub.reset(); });
    }

    // Index into keyframeWanted: sender 3 has its preview at 6 and its full layer at 7, so 8
    // senders fill slots 0 to 15.
    static std::size_t flow(int sender, LvLayer layer) {
        return static_cast<std::size_t>(sender * 2 + (layer == LvLayer::full ? 1 : 0));
    }
    // Frames the hub's viewer links dropped.
    double dropped() {
        // A running total over the peers connected now, so the benchmark subtracts the value it
        // read before the first round.
        return static_cast<double>(runOn(hubQueue, [&] {
            std::int64_t n = 0;
            for (const auto& [id, peer] : hub->peers()) n += peer.link->droppedFrames();
            return n;
        }));
    }
    // One frame of each of the 16 flows; the sender's camera id is given by the hub in joining order.
    void send(std::uint64_t index, bool closing) {
        for (int s = 0; s < kSenders; ++s)
            for (auto layer : {LvLayer::preview, LvLayer::full}) {
                // The exchange stands first so that it runs on closing frames too: the closing
                // keyframe then answers a pending request, which would otherwise force another
                // keyframe in the next round.
                const bool key = keyframeWanted[flow(s, layer)].exchange(false) || closing;
                // Stamped on the sender's own queue, as the plain relay's sender stamps right before it writes.
                senderQueues[static_cast<std::size_t>(s)]->post(
                    [this, s, frame = lvSyntheticFrame(0, layer, index, frameBytes(layer), key)]() mutable {
                        // The frame was built in the capture, on the calling thread, so building
                        // it is outside the measured latency while queueing inside the client is
                        // included.
                        frame.ptsMicros = nowMicros();
                        senders[static_cast<std::size_t>(s)]->sendFrame(frame);
                    });
            }
    }
};

// ---- The plain relay: one TLS connection in, 12 out, the same framed bytes ----

struct TlsPair {
    // Both ends of one loopback connection, with the handshake done when the constructor returns.
    gnutls_session_t server = nullptr, client = nullptr;
    int serverFd = -1, clientFd = -1;

    TlsPair(gnutls_certificate_credentials_t creds) {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays zero, so the system picks a free one, and getsockname reads it back for
        // the connect.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener, 1);
        socklen_t len = sizeof addr;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
        clientFd = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(clientFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        // Connecting before accepting works on one thread because the kernel completes the
        // connection into the listen backlog.
        serverFd = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        // Without TCP_NODELAY, the short tail of a message could be held back until earlier data
        // is acknowledged, which would show up as relay latency.
        int on = 1;
        ::setsockopt(clientFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ::setsockopt(serverFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        for (auto [s, fd, flags] :
             {std::tuple{&server, serverFd, GNUTLS_SERVER}, std::tuple{&client, clientFd, GNUTLS_CLIENT}}) {
            gnutls_init(s, static_cast<unsigned>(flags));
            gnutls_priority_set_direct(*s, "NORMAL:-VERS-ALL:+VERS-TLS1.3", nullptr);
            // Both ends use the same credentials, so the client too has a certificate to present
            // when the server demands one below.
            gnutls_credentials_set(*s, GNUTLS_CRD_CERTIFICATE, creds);
            gnutls_transport_set_int(*s, fd);
        }
        gnutls_certificate_server_set_request(server, GNUTLS_CERT_REQUIRE);
        // Each side of a handshake blocks until the other answers, so the server side needs a
        // thread of its own.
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

// A TLS record holds at most 16,384 bytes, so a full-layer frame of 20,833 takes at least two
// calls. A result of zero or less ends the send with false.
bool sendAll(gnutls_session_t s, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        auto r = gnutls_record_send(s, p, n);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}
// Zero from gnutls_record_recv is the peer's orderly close; the false it leads to is what ends the
// relay's and the viewers' reading loops.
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
    // Bytes 4 to 7 hold the body length, highest byte first: 00 00 51 61 is 0x5161 = 20,833. The
    // casts widen each byte before the shift, so the top one cannot run into an int's sign bit.
    const std::size_t length = (std::size_t{message[4]} << 24U) | (std::size_t{message[5]} << 16U) |
                               (std::size_t{message[6]} << 8U) | message[7];
    // Growing the vector keeps the header in front, so the relay can pass the whole message on
    // unchanged. The reused buffer also saves an allocation for most messages.
    message.resize(8 + length);
    return recvAll(s, message.data() + 8, length);
}

// send() writes all 16 flows into in->client; the relay thread reads them from in->server and
// writes to each out[i]->server; viewer thread i reads out[i]->client and reports to arrivals.
struct PlainRelay {
    gnutls_certificate_credentials_t creds = nullptr;
    std::unique_ptr<TlsPair> in;
    std::vector<std::unique_ptr<TlsPair>> out;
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
        // GnuTLS keeps its own copy of certificate and key, which is why the certificate can be
        // released on the next line.
        gnutls_certificate_set_x509_key(creds, &crt, 1, static_cast<gnutls_x509_privkey_t>(id.key->gnutlsX509Key()));
        gnutls_x509_crt_deinit(crt);
        in = std::make_unique<TlsPair>(creds);
        // All connections exist before the relay thread starts, so the vector does not grow while
        // that thread uses it.
        for (int i = 0; i < kViewers; ++i) out.push_back(std::make_unique<TlsPair>(creds));
        relay = std::thread([this] {
            std::vector<std::uint8_t> message;
            while (recvMessage(in->server, message)) {
                // Just the header is decoded, to learn the layer; the body goes out as the bytes
                // that came in, encrypted anew for each viewer.
                auto header = LvFrame::decodeHeader(std::span(message).subspan(8));
                if (!header) continue;
                // The writes are blocking and in order, so a later viewer's latency includes the
                // writes to those before it.
                for (int i = 0; i < kViewers; ++i)
                    if (viewerLayer(i) == header->layer)
                        sendAll(out[static_cast<std::size_t>(i)]->server, message.data(), message.size());
            }
            // Passes the close on, so that each viewer thread's read returns and the thread can be
            // joined.
            for (auto& o : out) gnutls_bye(o->server, GNUTLS_SHUT_WR);
        });
        // Fetched while the relay thread is certain to exist: it ends only after the input closes,
        // which happens in the destructor.
        pthread_getcpuclockid(relay.native_handle(), &relayCpu);
        for (int i = 0; i < kViewers; ++i)
            viewers.emplace_back([this, i, session = out[static_cast<std::size_t>(i)]->client] {
                std::vector<std::uint8_t> message;
                while (recvMessage(session, message)) {
                    auto frame = LvFrame::decode(std::span(message).subspan(8));
                    if (frame) arrivals.arrived(i, frame->camera, *frame);
                }
            });
    }
    ~PlainRelay() {
        // The close travels down the chain: the relay's loop ends, it closes the viewers'
        // sessions, and their loops end. Joining comes before freeing the sessions, and the
        // credentials go last because the sessions refer to them.
        gnutls_bye(in->client, GNUTLS_SHUT_WR);
        relay.join();
        for (auto& v : viewers) v.join();
        out.clear();
        in.reset();
        gnutls_certificate_free_credentials(creds);
    }
    void send(std::uint64_t index, bool closing) {
        for (std::uint32_t camera = 1; camera <= kSenders; ++camera)
            for (auto layer : {LvLayer::preview, LvLayer::full}) {
                // Here the first frame of each flow is made a keyframe by its index, as no viewer
                // of this relay can ask for one.
                auto frame = lvSyntheticFrame(camera, layer, index, frameBytes(layer), index == 0 || closing);
                frame.ptsMicros = nowMicros();
                // Encoded after stamping, since the time travels inside the message. The sends
                // block, so a relay that falls behind also holds up this loop.
                const auto message = LvEnvelope::frame(frame);
                sendAll(in->client, message->data(), message->size());
            }
    }
};

// A round that is not complete still adds its CPU time, bytes and latencies to the totals;
// rounds_complete shows how many did finish.
struct Round {
    double cpuSeconds = 0;
    bool complete = false;
};

// A 30 fps round of every flow, closed by a keyframe of each; the relaying thread's CPU over it.
template <class Rig>
Round streamRound(Rig& rig, clockid_t cpu, std::uint64_t& index) {
    // Works for both rigs, which share the names arrivals and send. Clearing comes before the
    // first frame so that no copy of this round is lost.
    rig.arrivals.reset();
    const double cpu0 = threadCpuSeconds(cpu);
    auto next = Clock::now();
    for (int i = 0; i < kRoundFrames; ++i) {
        // Sleeps until a planned time instead of for a fixed span, so delays do not add up: after
        // a late frame the next ones go out sooner until the schedule is met.
        std::this_thread::sleep_until(next);
        const bool closing = i == kRoundFrames - 1;
        // Set before the send, so every closing frame's stamp is at or after this time.
        if (closing) rig.arrivals.closing(nowMicros());
        rig.send(index++, closing);
        next += std::chrono::microseconds(33'333);
    }
    Round r;
    r.complete = rig.arrivals.waitForRound(10.0);
    // Read after the wait, so the CPU spent on copies still queued when the last frame was sent is
    // included.
    r.cpuSeconds = threadCpuSeconds(cpu) - cpu0;
    return r;
}

void BM_HubRelay(benchmark::State& state) {
    const auto transport = state.range(0) == 0 ? LvTransport::tcp : LvTransport::quic;
    HubRig hub(transport);
    PlainRelay plain;
    double hubCpu = 0, plainCpu = 0, hubBytes = 0, plainBytes = 0;
    int rounds = 0, complete = 0;
    std::vector<double> hubLatency, plainLatency;
    std::vector<double> roundAddedP99; // per round, hub p99 minus the plain relay's p99 of the round beside it
    // Each rig counts its own frames across all rounds, so index 0 occurs once per rig.
    std::uint64_t hubIndex = 0, plainIndex = 0;
    const double droppedBefore = hub.dropped();
    for (auto _ : state) {
        // Alternated, so both see the same machine.
        auto h = streamRound(hub, hub.hubCpu, hubIndex);
        auto p = streamRound(plain, plain.relayCpu, plainIndex);
        ++rounds;
        complete += h.complete && p.complete ? 1 : 0;
        hubCpu += h.cpuSeconds;
        plainCpu += p.cpuSeconds;
        {
            std::lock_guard lock(hub.arrivals.mutex);
            hubBytes += hub.arrivals.bytes;
            hubLatency.insert(hubLatency.end(), hub.arrivals.latencyUs.begin(), hub.arrivals.latencyUs.end());
        }
        // Locks both without risk of deadlock, and the hub's own lock was released at the end of
        // the block above, as its mutex cannot be taken twice.
        std::scoped_lock lock(hub.arrivals.mutex, plain.arrivals.mutex);
        roundAddedP99.push_back(percentile(hub.arrivals.latencyUs, 0.99) - percentile(plain.arrivals.latencyUs, 0.99));
        plainBytes += plain.arrivals.bytes;
        plainLatency.insert(plainLatency.end(), plain.arrivals.latencyUs.begin(), plain.arrivals.latencyUs.end());
    }
    // Counts delivered sample bytes, not what the senders put in: a frame that reaches 6 viewers
    // counts six times, and a dropped copy not at all.
    const double hubMbit = hubBytes * 8 / 1e6, plainMbit = plainBytes * 8 / 1e6;
    state.counters["rounds"] = rounds;
    state.counters["rounds_complete"] = complete;
    state.counters["hub_Mbit"] = hubMbit;
    state.counters["hub_cpu_us_per_Mbit"] = hubCpu / hubMbit * 1e6;
    state.counters["tls_cpu_us_per_Mbit"] = plainCpu / plainMbit * 1e6;
    // Hub CPU per relayed Mbit over the plain relay's.
    state.counters["ratio"] = (hubCpu / hubMbit) / (plainCpu / plainMbit);
    state.SetLabel("hub / plain TLS relay, CPU per relayed Mbit, " +
                   tarn::bench::verdict(hubCpu / hubMbit, plainCpu / plainMbit, tarn::bench::Better::Lower));
    state.counters["hub_p50_us"] = percentile(hubLatency, 0.5);
    state.counters["hub_p99_us"] = percentile(hubLatency, 0.99);
    state.counters["tls_p50_us"] = percentile(plainLatency, 0.5);
    state.counters["tls_p99_us"] = percentile(plainLatency, 0.99);
    // What the hub adds over the plain relay of the same bytes.
    state.counters["added_p50_us"] = percentile(hubLatency, 0.5) - percentile(plainLatency, 0.5);
    // The difference between two pooled percentiles, not a percentile of differences between
    // matching copies; it is negative when the hub is the faster one.
    state.counters["added_p99_us"] = percentile(hubLatency, 0.99) - percentile(plainLatency, 0.99);
    // The same paired round by round: one round hit by the machine's other load weighs less.
    state.counters["added_p99_median_round_us"] = percentile(roundAddedP99, 0.5);
    // Five complete rounds without drops give 5 * 4,320 = 21,600.
    state.counters["copies"] = static_cast<double>(hubLatency.size());
    state.counters["hub_dropped"] = hub.dropped() - droppedBefore;
}
// 0: TLS over TCP, 1: QUIC.
BENCHMARK(BM_HubRelay)->ArgName("quic")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
