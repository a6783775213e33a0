/*
 * Builds framed messages and reads the bodies of received ones. The encoders put an eight-byte
 * header before the body and write multi-byte integers through putUInt, most significant byte
 * first. subscribe and keyframeRequest share one five-byte layout, which decodeCameraLayer reads
 * back; ping has its counterpart in decodeTimestamp. The decoders return an error for bodies that
 * are too short, too long or hold unknown values, so a caller gets either a complete value or
 * none.
 */
#include "transport/lv_envelope.h"

#include <string>

namespace tarn::liveview {
namespace {

// Writes the low bytes of v, highest first: 258 in 2 bytes gives 1, 2. Higher bits are dropped, so
// the caller must make sure that v fits.
void putUInt(LvBytes& out, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void putHeader(LvBytes& out, LvMessageType type, std::size_t length) {
    out.push_back('L');
    out.push_back('V');
    out.push_back(kLvProtocolVersion);
    out.push_back(lvWireValue(type));
    // Counts the body alone, without these eight header bytes.
    putUInt(out, length, 4);
}

LvBytes cameraLayerBody(std::uint32_t camera, std::uint8_t layer) {
    LvBytes body;
    body.reserve(5);
    putUInt(body, camera, 4);
    body.push_back(layer);
    return body;
}

} // namespace

LvBytes LvEnvelope::encode(LvMessageType type, std::span<const std::uint8_t> body) {
    LvBytes out;
    out.reserve(kLvEnvelopeHeaderSize + body.size());
    putHeader(out, type, body.size());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// All checks and the size sum come before the first write, because the length precedes the body
// and the buffer is reserved once. Parameter sets of 20 and 4 bytes add 1 + 22 + 6 = 29 bytes to
// the fixed fields and the sample.
LvWireResult<LvBytes> LvEnvelope::frame(const LvFrame& frame) {
    if (frame.parameterSets.size() > kLvMaxParameterSets)
        return unexpected(LvWireError::malformed("Příliš mnoho parametrických sad"));
    if (!frame.parameterSets.empty() && !frame.isKeyframe)
        return unexpected(LvWireError::malformed("Parametrické sady jen u keyframu"));
    std::size_t bodySize = kLvFrameHeaderSize + frame.sample.size();
    if (!frame.parameterSets.empty()) bodySize += 1;
    for (const auto& set : frame.parameterSets) {
        // 65535 is the most that the two-byte length before each set can hold.
        if (set.empty() || set.size() > 65535)
            return unexpected(LvWireError::malformed("Neplatná délka parametrické sady"));
        bodySize += 2 + set.size();
    }
    // Refused before anything is copied: a frame body may be 8 MiB.
    if (bodySize > kLvFrameBodyLimit)
        return unexpected(
            LvWireError::bodyTooLarge(lvWireValue(LvMessageType::frame), static_cast<std::int64_t>(bodySize)));
    LvBytes out;
    out.reserve(kLvEnvelopeHeaderSize + bodySize);
    putHeader(out, LvMessageType::frame, bodySize);
    // The fixed fields take 4 + 1 + 1 + 8 = 14 bytes; kLvFrameHeaderSize must agree, or the length
    // already written would be wrong.
    putUInt(out, frame.camera, 4);
    out.push_back(static_cast<std::uint8_t>(frame.layer));
    // Bit 0 marks a keyframe, bit 1 says that a count and parameter sets follow. The values are 0,
    // 1 or 3; 2 cannot occur, since sets without a keyframe were refused above.
    std::uint8_t flags = (frame.isKeyframe ? 1U : 0U) | (frame.parameterSets.empty() ? 0U : 2U);
    out.push_back(flags);
    putUInt(out, frame.ptsMicros, 8);
    if (!frame.parameterSets.empty()) {
        // The count fits one byte only while kLvMaxParameterSets is at most 255.
        out.push_back(static_cast<std::uint8_t>(frame.parameterSets.size()));
        for (const auto& set : frame.parameterSets) {
            putUInt(out, set.size(), 2);
            out.insert(out.end(), set.begin(), set.end());
        }
    }
    out.insert(out.end(), frame.sample.begin(), frame.sample.end());
    return out;
}

LvBytes LvEnvelope::subscribe(std::uint32_t camera, std::optional<LvLayer> layer) {
    auto body = cameraLayerBody(camera, layer ? static_cast<std::uint8_t>(*layer) : 255);
    return encode(LvMessageType::subscribe, body);
}

LvBytes LvEnvelope::keyframeRequest(std::uint32_t camera, LvLayer layer) {
    auto body = cameraLayerBody(camera, static_cast<std::uint8_t>(layer));
    return encode(LvMessageType::keyframeRequest, body);
}

LvBytes LvEnvelope::ping(std::uint64_t value) {
    LvBytes body;
    body.reserve(8);
    putUInt(body, value, 8);
    return encode(LvMessageType::ping, body);
}

// Bytes 0, 0, 0, 7, 1 give camera 7 and the layer with value 1. A layer byte of 255 is accepted in
// a subscribe only, where it comes back as no layer.
LvWireResult<std::pair<std::uint32_t, std::optional<LvLayer>>> LvEnvelope::decodeCameraLayer() const {
    LvWireReader r(body);
    auto camera = r.readUInt(4);
    if (!camera) return unexpected(camera.error());
    auto layer = r.readUInt(1);
    if (!layer) return unexpected(layer.error());
    if (r.remaining() > 0)
        return unexpected(LvWireError::malformed("Přebytečná data ve zprávě " + std::string(lvCaseName(type))));
    auto id = static_cast<std::uint32_t>(*camera);
    // Tested before the cast, so no other number becomes an LvLayer.
    if (*layer <= 1) return std::pair{id, std::optional<LvLayer>(static_cast<LvLayer>(*layer))};
    if (*layer == 255) {
        if (type == LvMessageType::subscribe) return std::pair{id, std::optional<LvLayer>()};
        return unexpected(LvWireError::malformed("Chybí vrstva"));
    }
    return unexpected(LvWireError::malformed("Neznámá vrstva " + std::to_string(*layer)));
}

LvWireResult<LvLayerSet> LvEnvelope::decodeLayerDemand() const {
    if (body.size() != 1) return unexpected(LvWireError::malformed("Poptávka vrstev má 1 B"));
    // Two bits are known, so 0 to 3 pass; 0 is a valid demand for no layer.
    if (body[0] >= 4) return unexpected(LvWireError::malformed("Neznámé bity poptávky vrstev"));
    return LvLayerSet::fromRaw(body[0]);
}

LvWireResult<std::uint64_t> LvEnvelope::decodeTimestamp() const {
    LvWireReader r(body);
    auto value = r.readUInt(8);
    if (!value) return unexpected(value.error());
    if (r.remaining() > 0) return unexpected(LvWireError::malformed("Ping má 8 B"));
    return *value;
}

} // namespace tarn::liveview
