#pragma once
// The synthetic camera's picture: moving colour bars under a code strip that
// carries the frame counter, its complement (so a damaged strip reads as
// nothing) and a millisecond time stamp, 32 cells each. The strip survives
// encoding and scaling down to 64 pixels wide, so a receiver can read back
// which frame it shows and when it was taken.
#include <cstdint>
#include <optional>

#include "engine/lv_picture.h"

namespace tarn::liveview {

struct LvPatternCode {
    std::uint32_t counter = 0;
    std::uint32_t stampMillis = 0;
    bool operator==(const LvPatternCode&) const = default;
};

void lvDrawTestPattern(LvPicture& picture, LvPatternCode code);

// Reads the strip from a luma plane of any size, or from one channel of
// packed pixels (`step` bytes apart); none when it does not check.
std::optional<LvPatternCode> lvReadTestPattern(const std::uint8_t* luma, int stride, int width, int height,
                                               int step = 1);

} // namespace tarn::liveview
