/*
 * Turns a frame body into a checked frame: a fixed header, optional parameter sets, then the
 * sample. decode begins with decodeHeader, which also serves callers that only route, and ends
 * with validateSample. The first failed read or broken rule returns its error, so the caller gets
 * a complete frame or none.
 */
#include "transport/lv_frame.h"

namespace tarn::liveview {

// The reads take 4 + 1 + 1 + 8 bytes, the 14 of kLvFrameHeaderSize. decode skips by that constant,
// so the two must change together.
LvWireResult<LvFrameHeader> LvFrame::decodeHeader(std::span<const std::uint8_t> body) {
    LvWireReader r(body);
    auto camera = r.readUInt(4);
    if (!camera) return unexpected(camera.error());
    auto layer = r.readUInt(1);
    if (!layer) return unexpected(layer.error());
    if (*layer > 1) return unexpected(LvWireError::malformed("Neznámá vrstva rámce"));
    auto flags = r.readUInt(1);
    if (!flags) return unexpected(flags.error());
    // Only bits 0 and 1 have a meaning, so 4 and above is refused instead of ignored.
    if (*flags >= 4) return unexpected(LvWireError::malformed("Neznámé příznaky rámce"));
    auto pts = r.readUInt(8);
    if (!pts) return unexpected(pts.error());
    LvFrameHeader h;
    h.camera = static_cast<std::uint32_t>(*camera);
    h.layer = static_cast<LvLayer>(*layer);
    h.isKeyframe = (*flags & 1U) != 0;
    h.hasParameterSets = (*flags & 2U) != 0;
    h.ptsMicros = *pts;
    return h;
}

LvWireResult<LvFrame> LvFrame::decode(std::span<const std::uint8_t> body) {
    auto header = decodeHeader(body);
    if (!header) return unexpected(header.error());
    // subspan requires a body of at least 14 bytes; the header check above has proved that, so it
    // must come first.
    LvWireReader r(body.subspan(kLvFrameHeaderSize));
    LvFrame f;
    f.camera = header->camera;
    f.layer = header->layer;
    f.isKeyframe = header->isKeyframe;
    f.ptsMicros = header->ptsMicros;
    if (header->hasParameterSets) {
        if (!header->isKeyframe) return unexpected(LvWireError::malformed("Parametrické sady jen u keyframu"));
        auto count = r.readUInt(1);
        if (!count) return unexpected(count.error());
        if (*count == 0 || *count > kLvMaxParameterSets)
            return unexpected(LvWireError::malformed("Neplatný počet parametrických sad"));
        for (std::uint64_t i = 0; i < *count; ++i) {
            auto length = r.readUInt(2);
            if (!length) return unexpected(length.error());
            if (*length == 0) return unexpected(LvWireError::malformed("Prázdná parametrická sada"));
            auto set = r.readBytes(*length);
            if (!set) return unexpected(set.error());
            f.parameterSets.push_back(std::move(set).value());
        }
    }
    if (r.remaining() == 0) return unexpected(LvWireError::malformed("Rámec bez dat"));
    f.sample = r.readRest();
    if (auto valid = validateSample(f.sample); !valid) return unexpected(valid.error());
    return f;
}

// Walks a chain of 4-byte big-endian lengths, each followed by that many bytes, without looking
// inside a unit. For {0, 0, 0, 1, 9}, at goes 0, 4, 5 and one unit is counted.
LvWireResult<void> LvFrame::validateSample(std::span<const std::uint8_t> sample) {
    std::size_t at = 0;
    std::size_t units = 0;
    while (at < sample.size()) {
        if (sample.size() - at < 4) return unexpected(lvTruncated());
        std::uint64_t length = 0;
        for (std::size_t i = 0; i < 4; ++i) length = (length << 8) | sample[at + i];
        at += 4;
        if (length == 0) return unexpected(LvWireError::malformed("Prázdná NAL jednotka"));
        // at never passes size(), so the subtraction cannot wrap, while at + length could overflow
        // a 32-bit size_t.
        if (sample.size() - at < length) return unexpected(lvTruncated());
        at += static_cast<std::size_t>(length);
        ++units;
    }
    if (units == 0) return unexpected(LvWireError::malformed("Vzorek bez NAL jednotek"));
    return {};
}

} // namespace tarn::liveview
