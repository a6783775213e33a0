#pragma once
// One encoded H.264 picture of one layer of one camera, and its body layout.
#include <cstdint>
#include <span>
#include <vector>

#include "transport/lv_layer.h"
#include "transport/lv_wire_reader.h"

namespace tarn::liveview {

struct LvFrameHeader {
    std::uint32_t camera = 0;
    LvLayer layer = LvLayer::preview;
    bool isKeyframe = false;
    std::uint64_t ptsMicros = 0;
    bool hasParameterSets = false;
    bool operator==(const LvFrameHeader&) const = default;
};

struct LvFrame {
    std::uint32_t camera = 0;
    LvLayer layer = LvLayer::preview;
    bool isKeyframe = false;
    std::uint64_t ptsMicros = 0;
    std::vector<LvBytes> parameterSets; // at most 4, each 1..65535 bytes, keyframes only
    LvBytes sample;                     // length-prefixed NAL units

    bool operator==(const LvFrame&) const = default;

    static LvWireResult<LvFrame> decode(std::span<const std::uint8_t> body);
    // The first 14 bytes only: what a hub needs to route a frame it relays unread.
    static LvWireResult<LvFrameHeader> decodeHeader(std::span<const std::uint8_t> body);
    static LvWireResult<void> validateSample(std::span<const std::uint8_t> sample);
};

inline constexpr std::size_t kLvFrameHeaderSize = 14;
inline constexpr std::size_t kLvMaxParameterSets = 4;

} // namespace tarn::liveview
