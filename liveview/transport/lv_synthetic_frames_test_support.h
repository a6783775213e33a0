#pragma once
// Tests and developer tools only: frames whose every byte follows from their
// layer and position in the stream, so a receiver can check what arrived.
#include <cstddef>
#include <cstdint>

#include "transport/lv_frame.h"

namespace tarn::liveview {

inline constexpr std::uint64_t kLvSyntheticFrameMicros = 33'333; // 30 fps

// Frame `index` of a stream: one NAL unit of `size` bytes (at least 1); a
// keyframe carries one parameter set.
inline LvFrame lvSyntheticFrame(std::uint32_t camera, LvLayer layer, std::uint64_t index, std::size_t size,
                                bool isKeyframe) {
    LvFrame f;
    f.camera = camera;
    f.layer = layer;
    f.isKeyframe = isKeyframe;
    f.ptsMicros = index * kLvSyntheticFrameMicros;
    if (size == 0) size = 1;
    if (isKeyframe)
        f.parameterSets.push_back(
            {0x67, 0x42, 0x00, 0x1f, static_cast<std::uint8_t>(index & 0xffU), static_cast<std::uint8_t>(layer)});
    f.sample.resize(4 + size);
    f.sample[0] = static_cast<std::uint8_t>(size >> 24U);
    f.sample[1] = static_cast<std::uint8_t>(size >> 16U);
    f.sample[2] = static_cast<std::uint8_t>(size >> 8U);
    f.sample[3] = static_cast<std::uint8_t>(size);
    f.sample[4] = isKeyframe ? 0x65 : 0x41;
    const auto seed = static_cast<std::uint8_t>(index * 131U + static_cast<unsigned>(layer) * 17U);
    for (std::size_t i = 5; i < f.sample.size(); ++i) f.sample[i] = static_cast<std::uint8_t>(seed + i * 7U);
    return f;
}

// Whether a received frame is byte for byte the synthetic frame it claims to be (any camera id).
inline bool lvIsSyntheticFrame(const LvFrame& f) {
    if (f.sample.size() < 5 || f.ptsMicros % kLvSyntheticFrameMicros != 0) return false;
    return f == lvSyntheticFrame(f.camera, f.layer, f.ptsMicros / kLvSyntheticFrameMicros, f.sample.size() - 4,
                                 f.isKeyframe);
}

} // namespace tarn::liveview
