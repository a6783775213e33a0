// Feeds a hub's peer and a client arbitrary sequences of messages, raw
// bytes, clock moves and closes, starting in every phase of the greeting.
// Nothing may crash, and once everything is closed no byte may stay
// charged to a byte budget.
#include <gnutls/abstract.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "core/scheduler.h"
#include "transport/lv_base64url.h"
#include "transport/lv_client.h"
#include "transport/lv_hub.h"
#include "transport/lv_stream_parser.h"

namespace {

using namespace tarn;
using namespace tarn::liveview;

// Wall-clock seconds at virtual time zero. The passes below are issued 10 s before it and expire
// 3590 s after it.
constexpr double kWall = 1'800'000'000.0;

// ---- Passes signed with a key made once per run ----

std::vector<std::uint8_t> fixed32(const gnutls_datum_t& d) {
    // ES256 coordinates and signature halves are exactly 32 bytes, but GnuTLS may return a number
    // with a leading zero byte or with its leading zeros missing. A 33-byte value loses its zero;
    // a 31-byte one gains one.
    std::vector<std::uint8_t> v(d.data, d.data + d.size);
    while (v.size() > 32 && v.front() == 0) v.erase(v.begin());
    v.insert(v.begin(), 32 - v.size(), 0);
    return v;
}

std::string b64(const std::string& text) {
    return lvBase64URLEncode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Makes a P-256 key, a verifier that knows its public half as "k1", and three passes signed with
// it. The private key is released at the end of the constructor, so every pass has to be signed
// there.
struct Passes {
    Passes() {
        gnutls_privkey_t key = nullptr;
        gnutls_privkey_init(&key);
        gnutls_privkey_generate(key, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0);
        gnutls_ecc_curve_t curve{};
        gnutls_datum_t x{}, y{};
        gnutls_privkey_export_ecc_raw(key, &curve, &x, &y, nullptr);
        LvPassKeyCoordinates c{lvBase64URLEncode(fixed32(x)), lvBase64URLEncode(fixed32(y))};
        gnutls_free(x.data);
        gnutls_free(y.data);
        verifier = std::make_unique<LvPassVerifier>(*LvPassVerifier::create({{"k1", c}}));
        const auto iat = static_cast<std::int64_t>(kWall) - 10;
        // Builds a compact JWT: header, payload and signature, each base64url and joined by dots.
        // The kid must equal the name given to the verifier. The captured key is only a handle,
        // usable until the deinit below.
        const auto sign = [key](const Json& payload) {
            const std::string input =
                b64(R"({"alg":"ES256","kid":"k1","typ":"JWT"})") + "." + b64(json::dumpJson(payload));
            gnutls_datum_t data{reinterpret_cast<unsigned char*>(const_cast<char*>(input.data())),
                                static_cast<unsigned>(input.size())};
            gnutls_datum_t der{}, r{}, s{};
            gnutls_privkey_sign_data(key, GNUTLS_DIG_SHA256, 0, &data, &der);
            // GnuTLS signs into DER, while a JWT carries r and s as 64 plain bytes, so the
            // signature is taken apart and put together again. The three buffers are allocated by
            // GnuTLS and freed here.
            gnutls_decode_rs_value(&der, &r, &s);
            auto sig = fixed32(r);
            auto sPart = fixed32(s);
            sig.insert(sig.end(), sPart.begin(), sPart.end());
            gnutls_free(der.data);
            gnutls_free(r.data);
            gnutls_free(s.data);
            return input + "." + lvBase64URLEncode(sig);
        };
        const auto user = [&](const char* sub, const std::string& fp) {
            return sign(Json{{"aud", "tarn-liveview"},
                             {"iss", "tarn"},
                             {"iat", iat},
                             {"exp", iat + 3600},
                             {"pid", "proj"},
                             {"sub", sub},
                             {"role", "editor"},
                             {"name", sub},
                             {"cnf", Json{{"x5t#S256", fp}}}});
        };
        hubPass = sign(Json{{"aud", "tarn-liveview-hub"},
                            {"iss", "tarn"},
                            {"iat", iat},
                            {"exp", iat + 3600},
                            {"pid", "proj"},
                            {"sub", "hub"},
                            {"role", "editor"},
                            {"cnf", Json{{"x5t#S256", hubFp}}}});
        // The operator's pass names the hub's fingerprint and the peer's pass its own. The links
        // report the same values from peerFingerprint(), so pass and connection agree.
        operatorPass = user("op", hubFp);
        peerPass = user("peer", peerFp);
        gnutls_privkey_deinit(key);
    }
    // Member initialisers run before the constructor body, which already needs both fingerprints
    // for the passes.
    const std::string hubFp = lvBase64URLEncode(std::vector<std::uint8_t>(32, 1));
    const std::string peerFp = lvBase64URLEncode(std::vector<std::uint8_t>(32, 2));
    std::unique_ptr<LvPassVerifier> verifier;
    std::string hubPass;
    std::string operatorPass;
    std::string peerPass;
};

const Passes& passes() {
    // Built on first use and kept for the whole run, so key generation is not repeated for each
    // input.
    static const Passes p;
    return p;
}

// ---- A link whose network is the input ----

class FuzzLink final : public LvLink {
public:
    FuzzLink(bool isClient, TaskQueue& queue, std::shared_ptr<LvByteBudget> budget, std::string fingerprint,
             VirtualClock& clock, Handlers handlers = {})
        : LvLink(LvTransport::tcp, isClient, isClient ? "client-link" : "hub-link", queue, std::move(budget),
                 std::move(handlers)),
          fingerprint_(std::move(fingerprint)),
          clock_(clock) {
        // Gives the parser its starting gates. The base class is complete at this point and the
        // class is final, so the virtual call lands in the override below.
        parserGatesChanged();
    }
    void controlReady() {
        if (!closed_) handlers_.onControlReady();
    }
    // Plays the network's read side: charge the bytes to the budget, parse, hand over messages. It
    // goes on until the parser needs more bytes or the link closes.
    void receive(std::span<const std::uint8_t> bytes) {
        if (closed_ || closing_) return;
        bytesIn_ += static_cast<std::int64_t>(bytes.size());
        parser_.append(bytes);
        for (;;) {
            // Charged before parsing, so that a refused budget closes the link without handling
            // anything more from the buffer.
            if (!setBuffered(0, static_cast<std::int64_t>(parser_.buffered()))) {
                close(LvFailure{"E_LV_NETWORK", "Spojení je zahlcené"});
                return;
            }
            notePartial(0, parser_.buffered() > 0, static_cast<std::uint64_t>(clock_.now() * 1e9));
            auto next = parser_.next();
            // There are three outcomes: an error is a broken stream and closes the link, an empty
            // value means more bytes are needed, and anything else is a whole message.
            if (!next) {
                close(LvFailure{"E_LV_NETWORK", "Protistrana porušila protokol"});
                return;
            }
            if (!*next) return;
            // Lowers the charge before the handler runs, so the message being handled no longer
            // counts as buffered.
            setBuffered(0, static_cast<std::int64_t>(parser_.buffered()));
            handlers_.onMessage(**next);
            // The handler may have closed the link, in which case the messages still in the buffer
            // must not be delivered.
            if (closed_ || closing_) return;
        }
    }
    void sendControl(std::span<const std::uint8_t> message) override {
        if (!closed_ && !closing_) bytesOut_ += static_cast<std::int64_t>(message.size());
    }
    bool sendMedia(std::span<const std::uint8_t> message, std::uint32_t, LvLayer, bool) override {
        bytesOut_ += static_cast<std::int64_t>(message.size());
        // The lowest bit of the size decides: 101 bytes give true, 100 give false. An input
        // therefore takes the same path each time it is replayed.
        return (message.size() & 1U) != 0; // every other frame is dropped
    }
    void closeMediaStream(std::uint32_t, LvLayer) override {}
    std::optional<std::string> peerFingerprint() const override { return fingerprint_; }
    std::optional<std::string> remoteHost() const override { return std::string("192.168.1.9"); }

protected:
    bool hasControl() const override { return true; }
    void sendLastMessage(std::span<const std::uint8_t>) override {}
    void cancelNetwork() override {}
    // Copies the link's two flags into the parser, so that what it lets through follows the state
    // of the greeting.
    void parserGatesChanged() override {
        parser_.authenticated = authenticated_;
        parser_.framesAllowed = acceptsFrames_;
    }

private:
    std::string fingerprint_;
    VirtualClock& clock_;
    LvStreamParser parser_;
};

// The hub makes its link itself by calling makeLink; the out pointer gives fuzzHub a share in that
// link so it can feed it. The pointer's target must outlive this object.
class FuzzIncoming final : public LvIncomingConnection {
public:
    FuzzIncoming(VirtualClock& clock, std::shared_ptr<FuzzLink>* out) : clock_(clock), out_(out) {}
    std::optional<std::string> remoteHost() const override { return std::string("192.168.1.9"); }
    void cancel() override {}
    std::shared_ptr<LvLink> makeLink(std::shared_ptr<LvByteBudget> budget, TaskQueue& queue) override {
        *out_ = std::make_shared<FuzzLink>(false, queue, std::move(budget), passes().peerFp, clock_);
        return *out_;
    }

private:
    VirtualClock& clock_;
    std::shared_ptr<FuzzLink>* out_;
};

// Opens no sockets. It keeps the handlers it is given, through which fuzzHub then announces
// readiness and hands in a connection.
class FuzzListeners final : public LvListenerFactory {
public:
    class Listener final : public LvListener {
    public:
        void start() override {}
        void cancel() override {}
    };
    Expected<std::unique_ptr<LvListener>, std::string> create(const LvListenerSpec&, TaskQueue&,
                                                              LvListener::Handlers h) override {
        handlers.push_back(std::move(h));
        return std::unique_ptr<LvListener>(std::make_unique<Listener>());
    }
    std::vector<LvIPv6> localIPv6Addresses() override { return {}; }
    std::vector<LvListener::Handlers> handlers;
};

// Keeps a share of the link the client asked for, so fuzzClient can feed it and still query it
// after the client has closed.
class FuzzConnector final : public LvLinkConnector {
public:
    explicit FuzzConnector(VirtualClock& clock) : clock_(clock) {}
    std::shared_ptr<LvLink> connect(const LvEndpoint&, LvTransport, const std::optional<std::string>&,
                                    std::shared_ptr<LvByteBudget> budget, TaskQueue& queue,
                                    LvLink::Handlers handlers) override {
        link = std::make_shared<FuzzLink>(true, queue, std::move(budget), passes().hubFp, clock_, std::move(handlers));
        return link;
    }
    std::shared_ptr<FuzzLink> link;

private:
    VirtualClock& clock_;
};

LvClock clockOf(VirtualClock& v) {
    LvClock c;
    // Starts at one second, so the first reading is not zero. Both functions hold a reference to
    // the virtual clock, which has to outlive whatever uses them.
    c.monotonicNanos = [&v] { return static_cast<std::uint64_t>((v.now() + 1.0) * 1e9); };
    c.wallSeconds = [&v] { return kWall + v.now(); };
    return c;
}

// ---- The input: a sequence of steps ----

class Input {
public:
    explicit Input(std::span<const std::uint8_t> data) : data_(data) {}
    bool done() const { return at_ >= data_.size(); }
    // Past the end it yields 0 without advancing, so a step cut short by the end of the input
    // still has defined choices.
    std::uint8_t byte() { return done() ? 0 : data_[at_++]; }
    // Returns a view into the input, shorter than asked for when little is left: a request for 200
    // with 30 remaining gives 30.
    std::span<const std::uint8_t> take(std::size_t n) {
        n = std::min(n, data_.size() - at_);
        auto s = data_.subspan(at_, n);
        at_ += n;
        return s;
    }

private:
    std::span<const std::uint8_t> data_;
    std::size_t at_ = 0;
};

// One step on a link: a framed message of a chosen type, raw bytes, or time.
void step(Input& in, FuzzLink& link, VirtualClock& clock, LvFrameBus& bus) {
    // Two of the six values lead to framed messages, making them twice as likely as any other
    // step.
    switch (in.byte() % 6) {
    case 0:
    case 1: {
        const auto type = kLvAllMessageTypes[in.byte() % kLvAllMessageTypes.size()];
        // The envelope is well formed but its body is arbitrary, up to 255 bytes, so the input
        // gets past the framing and into the body decoders.
        link.receive(LvEnvelope::encode(type, in.take(in.byte())));
        break;
    }
    case 2: { // a well-formed frame of a chosen camera
        LvFrame f;
        f.camera = in.byte() % 4;
        f.layer = (in.byte() & 1U) != 0 ? LvLayer::full : LvLayer::preview;
        f.isKeyframe = (in.byte() & 1U) != 0;
        f.sample = {0, 0, 0, 1, in.byte()};
        if (auto m = LvEnvelope::frame(f)) link.receive(*m);
        break;
    }
    case 3: link.receive(in.take(in.byte())); break;
    // Up to 255 * 0.05 = 12.75 s in one step, with any timers due on the way.
    case 4: clock.advance(in.byte() * 0.05); break;
    case 5: { // the device's tiles change
        const auto camera = static_cast<std::uint32_t>(in.byte() % 4);
        bus.setManualSubscription(camera, (in.byte() & 1U) != 0 ? std::optional(LvLayer::full) : std::nullopt);
        clock.runPending();
        break;
    }
    }
}

void fuzzHub(Input& in) {
    // Declared first and so destroyed last, since the bus, the links and the hub all refer to it.
    VirtualClock clock;
    ScopedMainQueue scoped(clock);
    LvFrameBus bus(clockOf(clock));
    auto listeners = std::make_shared<FuzzListeners>();
    LvHubConfig config;
    config.hubId = "0123456789abcdef";
    config.projectId = "proj";
    config.hubName = "Hub";
    config.hubPass = passes().hubPass;
    config.identityPass = passes().operatorPass;
    config.fingerprint = passes().hubFp;
    config.verifier = *passes().verifier;
    config.hubClaims.expiresAt = static_cast<std::int64_t>(kWall) + 3600;
    config.hubPassClaims.expiresAt = config.hubClaims.expiresAt;
    config.collationLocale = "cs";
    auto hub = std::make_unique<LvHub>(config, bus, LvHubOutputs{}, clock, listeners, clockOf(clock));
    hub->start([](std::optional<LvFailure>) {});
    // Start must already have asked the factory for a listener; at(0) throws if it has not.
    listeners->handlers.at(0).onState({LvListenerState::ready, {}});
    (void)hub->registerLocalCamera(LvSourceKind::builtin, "Telefon");
    std::shared_ptr<FuzzLink> link;
    listeners->handlers.at(0).onConnection(std::make_unique<FuzzIncoming>(clock, &link));
    // 0 leaves the connection untouched, 1 opens the control channel, 2 also sends a valid hello,
    // and 3 adds a camera offer to that hello. The steps then start from there.
    const auto phase = in.byte() % 4;
    if (phase >= 1) link->controlReady();
    if (phase >= 2) {
        LvClientHello hello{2, passes().peerPass, "6f9619ff-8b86-d011-b42d-00c04fc964ff", std::nullopt};
        if (phase == 3) hello.sender = LvSenderOffer{"external", "Kamera"};
        link->receive(*lvEncodeJSON(LvMessageType::clientHello, hello));
        // The set-up must reach the active phase, or the active handlers go unfuzzed.
        if (hub->peers().size() != 1 || hub->peers().begin()->second.phase != LvHub::PeerPhase::active) std::abort();
    }
    while (!in.done()) {
        // A byte divisible by 16 removes the first peer in one of three modes; other bytes lead to
        // a step on the link. With no peer left, no mode byte is consumed.
        if (in.byte() % 16 == 0) {
            if (auto peer = hub->peers().begin(); peer != hub->peers().end())
                (void)hub->kickPeer(peer->first, static_cast<LvKickMode>(in.byte() % 3));
            continue;
        }
        step(in, *link, clock, bus);
    }
    // Fetched before the hub stops, as the check below needs it afterwards.
    auto budget = hub->budget();
    hub->stop();
    // Gives closing work that waits on a timer the time to finish before the link and the budget
    // are checked.
    clock.advance(2.0);
    if (!link->closed() || budget->used() != 0) std::abort();
    // Tasks still queued run after the hub is gone and must cope with that.
    hub.reset();
    clock.runPending();
}

void fuzzClient(Input& in) {
    VirtualClock clock;
    ScopedMainQueue scoped(clock);
    LvFrameBus bus(clockOf(clock));
    auto connector = std::make_shared<FuzzConnector>(clock);
    LvClient::Config config;
    config.projectId = "proj";
    config.pass = passes().peerPass;
    config.verifier = *passes().verifier;
    config.deviceId = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
    const auto phase = in.byte() % 4;
    // The offer goes in before the client is built from the config; the welcome below then assigns
    // camera 1 in answer to it.
    if (phase == 3) config.offer = LvSenderOffer{"builtin", "Telefon"};
    auto client = std::make_unique<LvClient>(config, bus, LvClientOutputs{}, clock, connector, clockOf(clock));
    client->connect(LvHubTarget{"hub", LvEndpoint{"192.168.1.5", 1}, std::nullopt}, [](std::optional<LvFailure>) {});
    // The connector must have been called within connect(), because the link is used straight
    // away.
    auto link = connector->link;
    // Phase 0 skips this, leaving a client that has heard nothing from the hub. Phase 1 stops
    // after the hub's hello, and later phases go on to the welcome.
    if (phase >= 1) link->receive(*lvEncodeJSON(LvMessageType::hubHello, LvHubHello{2, passes().hubPass}));
    if (phase >= 2) {
        LvWelcome w{"abcdef0123", "Hub", phase == 3 ? std::optional<std::uint32_t>(1) : std::nullopt,
                    passes().operatorPass};
        link->receive(*lvEncodeJSON(LvMessageType::welcome, w));
        if (client->phase() != LvClient::Phase::active) std::abort();
    }
    while (!in.done()) {
        if (in.byte() % 16 == 0) {
            LvFrame f;
            f.sample = {0, 0, 0, 1, 5};
            // Sends a frame in whatever phase the client is in, including those where it offered
            // no camera.
            client->sendFrame(f);
            clock.runPending();
            continue;
        }
        step(in, *link, clock, bus);
    }
    auto budget = client->budget();
    client->close();
    // A longer wait than on the hub side, with the same demand: link closed and nothing left
    // charged.
    clock.advance(7.0);
    if (!link->closed() || budget->used() != 0) std::abort();
    client.reset();
    clock.runPending();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(std::span(data, size));
    // The first byte picks the side and the second, read inside, the phase; the rest are steps.
    // Empty input reads as 0 and so runs the client in phase 0.
    if ((in.byte() & 1U) != 0)
        fuzzHub(in);
    else
        fuzzClient(in);
    return 0;
}
