#pragma once
// One framed message: "L" "V" 2, type, 32-bit big-endian body length, body.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "transport/lv_frame.h"
#include "transport/lv_layer.h"
#include "transport/lv_message_type.h"
#include "transport/lv_wire_reader.h"

namespace tarn::liveview {

inline constexpr std::size_t kLvEnvelopeHeaderSize = 8;
inline constexpr std::uint8_t kLvProtocolVersion = 2;

struct LvEnvelope {
    LvMessageType type = LvMessageType::open;
    LvBytes body; // independent copy of the body
    LvBytes raw;  // the whole message exactly as received; a hub relays it unchanged

    bool operator==(const LvEnvelope&) const = default;

    // Frames a body; does not test the type's limit (callers do).
    static LvBytes encode(LvMessageType type, std::span<const std::uint8_t> body);
    static LvWireResult<LvBytes> frame(const LvFrame& frame);
    // No layer ends the subscription (layer byte 255).
    static LvBytes subscribe(std::uint32_t camera, std::optional<LvLayer> layer);
    static LvBytes keyframeRequest(std::uint32_t camera, LvLayer layer);
    static LvBytes ping(std::uint64_t value);

    LvWireResult<std::pair<std::uint32_t, std::optional<LvLayer>>> decodeCameraLayer() const;
    LvWireResult<LvLayerSet> decodeLayerDemand() const;
    LvWireResult<std::uint64_t> decodeTimestamp() const;
};

} // namespace tarn::liveview
