// Feeds arbitrary bytes to the live view's wire decoders: the stream parser
// (cut into chunks the input chooses, with both gate states), every fixed
// body decoder, every JSON body and the pass verifier. Also checks that chunking never changes
// what the parser returns. Nothing may crash or read outside the input.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "transport/lv_envelope.h"
#include "transport/lv_json_bodies.h"
#include "transport/lv_pass.h"
#include "transport/lv_stream_parser.h"

namespace {

using namespace tarn::liveview;

struct Outcome {
    std::vector<LvEnvelope> messages;
    bool failed = false;
    bool operator==(const Outcome&) const = default;
};

Outcome parse(std::span<const std::uint8_t> stream, bool authenticated, bool framesAllowed,
              std::span<const std::uint8_t> cuts) {
    LvStreamParser p;
    p.authenticated = authenticated;
    p.framesAllowed = framesAllowed;
    Outcome out;
    std::size_t at = 0;
    std::size_t cut = 0;
    while (at < stream.size() && !out.failed) {
        std::size_t n = cuts.empty() ? stream.size() : 1 + cuts[cut++ % cuts.size()] % 64;
        n = std::min(n, stream.size() - at);
        p.append(stream.subspan(at, n));
        at += n;
        for (;;) {
            auto r = p.next();
            if (!r) {
                out.failed = true;
                break;
            }
            if (!r->has_value()) break;
            out.messages.push_back(std::move(**r));
        }
    }
    return out;
}

void decodeBodies(const LvEnvelope& e) {
    switch (e.type) {
    case LvMessageType::frame:
        if (auto f = LvFrame::decode(e.body)) {
            // What decodes must encode back to the same bytes.
            auto again = LvEnvelope::frame(*f);
            if (e.body.size() <= kLvFrameBodyLimit && (!again || *again != e.raw)) std::abort();
        }
        (void)LvFrame::decodeHeader(e.body);
        break;
    case LvMessageType::subscribe:
    case LvMessageType::keyframeRequest: (void)e.decodeCameraLayer(); break;
    case LvMessageType::layerDemand: (void)e.decodeLayerDemand(); break;
    case LvMessageType::ping:
    case LvMessageType::pong: (void)e.decodeTimestamp(); break;
    case LvMessageType::hubHello: (void)lvDecodeJSON<LvHubHello>(e); break;
    case LvMessageType::clientHello: (void)lvDecodeJSON<LvClientHello>(e); break;
    case LvMessageType::welcome: (void)lvDecodeJSON<LvWelcome>(e); break;
    case LvMessageType::roster:
        if (auto r = lvDecodeJSON<LvRoster>(e)) (void)lvEncodeJSON(LvMessageType::roster, *r);
        break;
    case LvMessageType::senderInfo: (void)lvDecodeJSON<LvSenderInfo>(e); break;
    case LvMessageType::kick:
    case LvMessageType::bye: (void)lvDecodeJSON<LvBye>(e); break;
    case LvMessageType::open: break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // First byte: gate flags; second: how many following bytes choose the chunk sizes.
    const bool authenticated = (data[0] & 1) != 0;
    const bool framesAllowed = (data[0] & 2) != 0;
    const std::size_t cutBytes = std::min<std::size_t>(data[1] % 16, size - 2);
    std::span<const std::uint8_t> cuts(data + 2, cutBytes);
    std::span<const std::uint8_t> stream(data + 2 + cutBytes, size - 2 - cutBytes);

    Outcome whole = parse(stream, authenticated, framesAllowed, {});
    Outcome chunked = parse(stream, authenticated, framesAllowed, cuts);
    // Chunking may only stop earlier when whole parsing stopped too, and messages agree.
    if (whole.failed != chunked.failed || whole.messages != chunked.messages) std::abort();
    for (const auto& e : whole.messages) decodeBodies(e);

    // The same bytes as bodies of every type, whether or not a stream carried them.
    LvBytes body(stream.begin(), stream.end());
    for (LvMessageType type : kLvAllMessageTypes) decodeBodies(LvEnvelope{type, body, LvEnvelope::encode(type, body)});
    // The same bytes as a pass, against a key table holding P-256's base point.
    static const LvPassVerifier verifier = [] {
        auto v = LvPassVerifier::create(
            {{"k1", {"axfR8uEsQkf4vOblY6RA8ncDfYEt6zOg9KE5RdiYwpY", "T-NC4v4af5uO5-tKfA-eFivOM1drMV7Oy7ZAaDe_UfU"}}});
        if (!v) std::abort();
        return *v;
    }();
    std::string_view token(reinterpret_cast<const char*>(stream.data()), stream.size());
    (void)verifier.verifyClientPass(token, "p", 1700000000);
    (void)verifier.verifyHubPass(token, "p", 1700000000);
    return 0;
}
