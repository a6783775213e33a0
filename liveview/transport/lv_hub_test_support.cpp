/*
 * Replaces the network under the hub and client with objects a test drives, and signs passes that
 * their verifier accepts. Bytes given to a link run through a real stream parser and on to its
 * owner's handlers, while whatever the owner sends is decoded and stored for the test to read.
 * Incoming connections, listeners and connectors keep shared records, so a test can reach the
 * links and handlers after handing the fakes over. Passes are signed with a key generated at
 * construction, and their fingerprint claim must match the fingerprint set on the link.
 */
#include "transport/lv_hub_test_support.h"

#include <gnutls/abstract.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <stdexcept>

#include "transport/lv_base64url.h"
#include "transport/lv_identifiers.h"

namespace tarn::liveview {

// The link id joins two 16-digit random ids into 32 hex digits.
LvFakeLink::LvFakeLink(LvTransport transport, bool isClient, TaskQueue& queue, std::shared_ptr<LvByteBudget> budget,
                       LvClock clock, Handlers handlers)
    : LvLink(transport, isClient, lvRandomHexId() + lvRandomHexId(), queue, std::move(budget), std::move(handlers)),
      clock_(std::move(clock)) {
    // A virtual call made while the base is being constructed cannot reach this class's
    // parserGatesChanged, so the starting gates are copied here.
    parser_.authenticated = authenticated_;
    parser_.framesAllowed = acceptsFrames_;
}

void LvFakeLink::controlReady() {
    if (!closed_) handlers_.onControlReady();
}

void LvFakeLink::receive(const LvEnvelope& envelope) { receiveBytes(envelope.raw); }

void LvFakeLink::receive(LvMessageType type, std::span<const std::uint8_t> body) {
    receiveBytes(LvEnvelope::encode(type, body));
}

void LvFakeLink::receiveBytes(std::span<const std::uint8_t> bytes) {
    // Bytes that arrive during or after closing are discarded without being counted.
    if (closed_ || closing_) return;
    bytesIn_ += static_cast<std::int64_t>(bytes.size());
    parser_.append(bytes);
    // Each pass charges what is buffered, then takes at most one message. Given one and a half
    // messages, the first pass delivers one, and the second leaves the half charged and marked
    // partial, then returns.
    for (;;) {
        // The charge comes before parsing, so bytes that exceed the budget close the link before
        // any message in them is delivered.
        if (!setBuffered(0, static_cast<std::int64_t>(parser_.buffered()))) {
            close(LvFailure{"E_LV_NETWORK", "Spojení je zahlcené"});
            return;
        }
        // The mark is set even when a whole message is waiting. The next pass sets it again from
        // what is left, so an emptied buffer clears it.
        notePartial(0, parser_.buffered() > 0, clock_.nanos());
        auto next = parser_.next();
        // The result has two layers: an outer failure means the stream is invalid, while an empty
        // inner value means more bytes are needed.
        if (!next) {
            close(LvFailure{"E_LV_NETWORK", "Protistrana porušila protokol"});
            return;
        }
        if (!*next) return;
        // The consumed message is taken off the charge before the handler runs, so the handler
        // sees just the remainder accounted for.
        setBuffered(0, static_cast<std::int64_t>(parser_.buffered()));
        handlers_.onMessage(**next);
        // The handler may have closed the link, and later messages from the same bytes must then
        // stay undelivered.
        if (closed_ || closing_) return;
    }
}

// Runs inside close(), before the handlers are taken: the failure is recorded on its way to the owner.
void LvFakeLink::cancelNetwork() {
    // The owner's callback is moved into a wrapper that replaces it, so close() calls the wrapper
    // and the owner still gets the failure.
    auto owner = std::move(handlers_.onClosed);
    handlers_.onClosed = [this, owner = std::move(owner)](const std::optional<LvFailure>& failure) {
        // The outer optional says that the link closed, the inner one why. A close without a
        // failure sets the outer and leaves the inner empty.
        closedWith = failure;
        if (owner) owner(failure);
    };
}

// The parser holds its own copies of the gates and would keep applying the old ones without this.
void LvFakeLink::parserGatesChanged() {
    parser_.authenticated = authenticated_;
    parser_.framesAllowed = acceptsFrames_;
}

namespace {
// Reads the first message with a throwaway parser, so the receiving parser's buffer is untouched.
// Incomplete or rejected bytes give nullopt.
std::optional<LvEnvelope> decodeOne(std::span<const std::uint8_t> message) {
    LvStreamParser parser;
    parser.authenticated = true;
    parser.append(message);
    auto next = parser.next();
    if (!next || !*next) return std::nullopt;
    return std::move(**next);
}
} // namespace

void LvFakeLink::sendControl(std::span<const std::uint8_t> message) {
    // Clearing controlUp makes sends vanish without an error, and they are not counted.
    if (closed_ || closing_ || !controlUp) return;
    bytesOut_ += static_cast<std::int64_t>(message.size());
    if (auto envelope = decodeOne(message)) control.push_back(std::move(*envelope));
}

bool LvFakeLink::sendMedia(std::span<const std::uint8_t> message, std::uint32_t camera, LvLayer layer,
                           bool isKeyframe) {
    // True tells the caller that the frame was dropped. It then adds to the drop count but not to
    // the bytes sent.
    if (dropMedia) {
        ++droppedFrames_;
        return true;
    }
    bytesOut_ += static_cast<std::int64_t>(message.size());
    // The bytes are copied, but the sender's address is kept for comparison. It owns nothing, so
    // it must not be read through later.
    media.push_back({LvBytes(message.begin(), message.end()), message.data(), camera, layer, isKeyframe});
    return false;
}

void LvFakeLink::closeMediaStream(std::uint32_t camera, LvLayer layer) { closedMedia.emplace_back(camera, layer); }

// A message that does not decode leaves lastMessage empty, even if an earlier one was stored.
void LvFakeLink::sendLastMessage(std::span<const std::uint8_t> message) { lastMessage = decodeOne(message); }

std::vector<LvMessageType> LvFakeLink::controlTypes() const {
    std::vector<LvMessageType> types;
    for (const auto& e : control) types.push_back(e.type);
    return types;
}

// The link is also put in the shared slot `made`, which outlives this connection object. A slot
// still null tells the test that no link was requested.
std::shared_ptr<LvLink> LvFakeIncoming::makeLink(std::shared_ptr<LvByteBudget> budget, TaskQueue& queue) {
    auto link = std::make_shared<LvFakeLink>(transport_, false, queue, std::move(budget), clock_);
    link->fingerprint = fingerprint_;
    link->host = host_;
    *made = link;
    return link;
}

// The pin is recorded without being compared. The link reports the connector's fingerprint, so a
// test can present a matching or a different one.
std::shared_ptr<LvLink> LvFakeConnector::connect(const LvEndpoint& endpoint, LvTransport transport,
                                                 const std::optional<std::string>& pinnedFingerprint,
                                                 std::shared_ptr<LvByteBudget> budget, TaskQueue& queue,
                                                 LvLink::Handlers handlers) {
    auto link = std::make_shared<LvFakeLink>(transport, true, queue, std::move(budget), clock_, std::move(handlers));
    link->fingerprint = fingerprint;
    attempts.push_back({endpoint, transport, pinnedFingerprint, link});
    return link;
}

namespace {
// Shares its record with the factory's list, so start and cancel remain visible after the listener
// is destroyed.
class FakeListener final : public LvListener {
public:
    explicit FakeListener(std::shared_ptr<LvFakeListenerFactory::Made> made) : made_(std::move(made)) {}
    void start() override { made_->started = true; }
    void cancel() override { made_->cancelled = true; }

private:
    std::shared_ptr<LvFakeListenerFactory::Made> made_;
};
} // namespace

Expected<std::unique_ptr<LvListener>, std::string> LvFakeListenerFactory::create(const LvListenerSpec& spec, TaskQueue&,
                                                                                 LvListener::Handlers handlers) {
    // A failing transport adds no record. If the first of two creations fails, the second one's
    // record is at index 0.
    for (auto t : failing)
        if (t == spec.transport) return unexpected(std::string("Address already in use"));
    auto m = std::make_shared<Made>();
    m->spec = spec;
    m->handlers = std::move(handlers);
    made.push_back(m);
    return std::unique_ptr<LvListener>(std::make_unique<FakeListener>(m));
}

// ---- Passes ----

namespace {
// Gives a big-endian number exactly 32 bytes: 33 bytes with a leading zero lose it, and 31 bytes
// gain one in front. The value must fit in 32 bytes, because the padding count is unsigned.
std::vector<std::uint8_t> fixed32(const gnutls_datum_t& d) {
    std::vector<std::uint8_t> v(d.data, d.data + d.size);
    while (v.size() > 32 && v.front() == 0) v.erase(v.begin());
    v.insert(v.begin(), 32 - v.size(), 0);
    return v;
}
std::string b64(std::string_view text) {
    return lvBase64URLEncode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}
} // namespace

// Defined here to keep GnuTLS out of the header, so the constructor and destructor must also be in
// this file, where the type is complete.
struct LvTestPassIssuer::Key {
    gnutls_privkey_t key = nullptr;
};

LvTestPassIssuer::LvTestPassIssuer() : key_(std::make_unique<Key>()) {
    gnutls_privkey_init(&key_->key);
    // The macro makes the size argument name a curve instead of a bit count.
    if (gnutls_privkey_generate(key_->key, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0) != 0)
        throw std::runtime_error("P-256 key");
    gnutls_ecc_curve_t curve{};
    gnutls_datum_t x{}, y{};
    // The null last argument leaves the private number unexported. The x and y buffers are
    // allocated by GnuTLS and freed below.
    gnutls_privkey_export_ecc_raw(key_->key, &curve, &x, &y, nullptr);
    coordinates_.x = lvBase64URLEncode(fixed32(x));
    coordinates_.y = lvBase64URLEncode(fixed32(y));
    gnutls_free(x.data);
    gnutls_free(y.data);
}

LvTestPassIssuer::~LvTestPassIssuer() { gnutls_privkey_deinit(key_->key); }

// The key id must equal the "kid" that sign() writes.
LvPassVerifier LvTestPassIssuer::verifier() const { return *LvPassVerifier::create({{"k1", coordinates_}}); }

std::string LvTestPassIssuer::sign(const Json& payload) const {
    const Json header{{"alg", "ES256"}, {"kid", "k1"}, {"typ", "JWT"}};
    // The signature covers this encoded text, not the JSON, so the same string must open the
    // returned token.
    const std::string input = b64(json::dumpJson(header)) + "." + b64(json::dumpJson(payload));
    gnutls_datum_t data{reinterpret_cast<unsigned char*>(const_cast<char*>(input.data())),
                        static_cast<unsigned>(input.size())};
    gnutls_datum_t der{}, r{}, s{};
    gnutls_privkey_sign_data(key_->key, GNUTLS_DIG_SHA256, 0, &data, &der);
    // GnuTLS returns a DER signature, but ES256 tokens carry r and s side by side, 32 bytes each,
    // 64 in total.
    gnutls_decode_rs_value(&der, &r, &s);
    auto sig = fixed32(r);
    auto sPart = fixed32(s);
    sig.insert(sig.end(), sPart.begin(), sPart.end());
    gnutls_free(der.data);
    gnutls_free(r.data);
    gnutls_free(s.data);
    return input + "." + lvBase64URLEncode(sig);
}

std::string LvTestPassIssuer::userPass(const std::string& userId, const std::string& name, const std::string& role,
                                       const std::string& fingerprint, std::int64_t issuedAt, std::int64_t lifetime,
                                       const std::string& project) const {
    // Expiry counts from the issue time: issued at now - 10 with the default lifetime, a pass ends
    // at now + 3590. "cnf" ties it to one certificate fingerprint.
    return sign(Json{{"aud", "tarn-liveview"},
                     {"iss", "tarn"},
                     {"iat", issuedAt},
                     {"exp", issuedAt + lifetime},
                     {"pid", project},
                     {"sub", userId},
                     {"role", role},
                     {"name", name},
                     {"cnf", Json{{"x5t#S256", fingerprint}}}});
}

std::string LvTestPassIssuer::hubPass(const std::string& fingerprint, std::int64_t issuedAt, std::int64_t lifetime,
                                      const std::string& project) const {
    // Differs from a user pass in its audience, its fixed subject and role, and in having no name.
    return sign(Json{{"aud", "tarn-liveview-hub"},
                     {"iss", "tarn"},
                     {"iat", issuedAt},
                     {"exp", issuedAt + lifetime},
                     {"pid", project},
                     {"sub", "hub"},
                     {"role", "editor"},
                     {"cnf", Json{{"x5t#S256", fingerprint}}}});
}

// Equal bytes give equal fingerprints, so a pass and a link built from the same byte match.
std::string lvTestFingerprint(std::uint8_t byte) { return lvBase64URLEncode(std::vector<std::uint8_t>(32, byte)); }

const LvTestPassIssuer& issuer() {
    static const LvTestPassIssuer passes;
    return passes;
}

} // namespace tarn::liveview
