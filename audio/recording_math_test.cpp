/*
 * Checks the recording arithmetic with fixed numbers, no device or clock: the frame limit, the
 * mono mix with its meter, and the choice of clip start. The meter test passes its own times to
 * due, so the 50 ms spacing is exact and needs no sleeping.
 */
#include "audio/recording_math.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace tarn::audio {
namespace {

TEST(RecordingMath, MaxFrames) {
    // Pairs of maxSec and expected seconds, the extra 3 included: 5000 is cut to 1200 and gives
    // 1203, while 0.5, -3 and NaN count as 1 and give 4.
    const std::pair<double, double> cases[] = {{0.5, 4}, {10, 13}, {5000, 1203}, {std::nan(""), 4}, {-3, 4}};
    for (const auto& [maxSec, seconds] : cases)
        EXPECT_EQ(recordingMaxFrames(48000, maxSec), static_cast<std::int64_t>(48000 * seconds)) << maxSec;
}

TEST(RecordingMath, MonoMeanAndLevels) {
    const float stereo[] = {1.0f, 0.0f, 0.5f, -0.5f, -1.0f, -1.0f};
    float mono[3];
    MonoMixMeter m;
    m.mix(stereo, 3, 2, mono);
    EXPECT_EQ(mono[0], 0.5f);
    EXPECT_EQ(mono[1], 0.0f);
    EXPECT_EQ(mono[2], -1.0f);

    // A full-scale sine on both channels: rms ≈ 0.707, peak ≈ 1.
    MonoMixMeter sine;
    // At 1000 Hz a period is 48 samples, so the buffer holds whole periods and the rms comes out
    // at the square root of one half.
    std::vector<float> in(48000 * 2), out(48000);
    for (std::size_t i = 0; i < 48000; ++i)
        in[2 * i] = in[2 * i + 1] = static_cast<float>(std::sin(2 * M_PI * 1000 * i / 48000.0));
    sine.mix(in.data(), 48000, 2, out.data());
    auto r = sine.due(10);
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->rms, std::sqrt(0.5), 1e-3);
    EXPECT_NEAR(r->peak, 1.0, 1e-3);
    // At most every 50 ms, and never above 1.
    sine.mix(in.data(), 1024, 2, out.data());
    EXPECT_FALSE(sine.due(10.049));
    EXPECT_TRUE(sine.due(10.05));
    // The report at 10.05 emptied the totals, so elapsed time alone yields none.
    EXPECT_FALSE(sine.due(10.2)); // nothing waiting
    std::vector<float> loud(2048, 3.0f);
    sine.mix(loud.data(), 1024, 2, out.data());
    auto l = sine.due(11);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->rms, 1.0);
    EXPECT_EQ(l->peak, 1.0);
}

TEST(RecordingMath, MarkWindowAndSkip) {
    const double anchor = 500;
    struct Case {
        std::optional<PlayStartMark> mark;
        double reference;
    };
    // Both window edges, 499.95 and 503, are inside; 499.9 and 504 fall outside and give the
    // anchor.
    const Case cases[] = {
        {std::nullopt, 500},          {PlayStartMark{501, 0.02}, 501.02}, {PlayStartMark{499.95, 0}, 499.95},
        {PlayStartMark{503, 0}, 503}, {PlayStartMark{499.9, 0}, 500},     {PlayStartMark{504, 0}, 500},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(recordingReferenceSec(anchor, c.mark), c.reference);
    EXPECT_NEAR(recordingSkipSec(500, 499.2), 0.8, 1e-9);
    // A reference before the file's start has nothing to cut, so the skip is 0.
    EXPECT_EQ(recordingSkipSec(499, 499.2), 0);
}

} // namespace
} // namespace tarn::audio
