/*
 * Pins down the limits a mix plan must keep and the arithmetic that turns its seconds into frames
 * and gains. The first test edits one part of a small valid plan per case and sends it through
 * text, decode() and validate(). The others build specs by hand and go from ranges to frame spans,
 * to pieces with their cut ramps, and to envelope values at a given time. Frames run at 48000 per
 * second, and end frames are exclusive.
 */
#include "audio/mix_plan.h"
#include "core/json_fields.h"

#include <gtest/gtest.h>

namespace tarn::audio {
namespace {

Json clipJson(std::string id = "c1") {
    return Json{{"id", id},
                {"kind", "music"},
                {"uri", "file:///x.wav"},
                {"fileStartSec", 0},
                {"sceneStart", 0},
                {"sceneEnd", 10},
                {"envelope", Json::array({Json{{"t", 0}, {"g", 1}}})}};
}

Json planJson() {
    return Json{{"totalSamples", 48000},
                {"ranges", Json::array({Json{{"srcStart", 0}, {"srcEnd", 1}, {"dstStart", 0}}})},
                {"clips", Json::array({clipJson()})}};
}

// False covers a refusal by decode() as well as one by validate(), so a case does not show which
// of the two turned the plan down.
bool valid(const Json& j) {
    auto p = MixPlanSpec::decode(json::dumpJson(j));
    return p && p->validate().has_value();
}

TEST(MixPlanSpec, Limits) {
    struct Case {
        const char* what;
        std::function<void(Json&)> edit;
        bool ok;
    };
    // Each repeat is two code points and eight bytes but one visible character, so 64 of them make
    // 512 bytes and still fit the id limit of 64. Counting bytes or code points would refuse this
    // id.
    std::string emoji64;
    for (int i = 0; i < 64; ++i) emoji64 += "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"; // thumbs up, skin tone
    const Case cases[] = {
        {"as built", [](Json&) {}, true},
        {"total max", [](Json& j) { j["totalSamples"] = 172800000; }, true},
        {"total 0", [](Json& j) { j["totalSamples"] = 0; }, false},
        {"total max+1", [](Json& j) { j["totalSamples"] = 172800001; }, false},
        {"4096 ranges",
         [](Json& j) {
             j["ranges"] = Json::array();
             for (int i = 0; i < 4096; ++i)
                 j["ranges"].push_back(Json{{"srcStart", 0}, {"srcEnd", 1}, {"dstStart", 0}});
         },
         true},
        {"4097 ranges",
         [](Json& j) {
             j["ranges"] = Json::array();
             for (int i = 0; i < 4097; ++i)
                 j["ranges"].push_back(Json{{"srcStart", 0}, {"srcEnd", 1}, {"dstStart", 0}});
         },
         false},
        {"256 clips",
         [](Json& j) {
             j["clips"] = Json::array();
             // The copies share one id, so this case also shows that duplicate ids are accepted.
             for (int i = 0; i < 256; ++i) j["clips"].push_back(clipJson());
         },
         true},
        {"257 clips",
         [](Json& j) {
             j["clips"] = Json::array();
             for (int i = 0; i < 257; ++i) j["clips"].push_back(clipJson());
         },
         false},
        {"4096 points",
         [](Json& j) {
             auto& e = j["clips"][0]["envelope"];
             // Starts at 1 because the fixture already holds the point at t = 0; 1 + 4095 gives
             // exactly 4096.
             for (int i = 1; i < 4096; ++i) e.push_back(Json{{"t", i}, {"g", 1}});
         },
         true},
        {"4097 points",
         [](Json& j) {
             auto& e = j["clips"][0]["envelope"];
             for (int i = 1; i < 4097; ++i) e.push_back(Json{{"t", i}, {"g", 1}});
         },
         false},
        {"id 64", [](Json& j) { j["clips"][0]["id"] = std::string(64, 'a'); }, true},
        {"id 65", [](Json& j) { j["clips"][0]["id"] = std::string(65, 'a'); }, false},
        {"id 64 emoji", [&](Json& j) { j["clips"][0]["id"] = emoji64; }, true},
        {"id empty", [](Json& j) { j["clips"][0]["id"] = ""; }, false},
        {"g 4", [](Json& j) { j["clips"][0]["envelope"][0]["g"] = 4; }, true},
        {"g 4.0000001", [](Json& j) { j["clips"][0]["envelope"][0]["g"] = 4.0000001; }, false},
        {"g -0.5", [](Json& j) { j["clips"][0]["envelope"][0]["g"] = -0.5; }, false},
        {"kind Music", [](Json& j) { j["clips"][0]["kind"] = "Music"; }, false},
        {"sceneStart == sceneEnd", [](Json& j) { j["clips"][0]["sceneEnd"] = 0; }, false},
        {"sceneEnd 86400.1", [](Json& j) { j["clips"][0]["sceneEnd"] = 86400.1; }, false},
        {"negative fileStartSec", [](Json& j) { j["clips"][0]["fileStartSec"] = -1; }, false},
        {"srcStart > srcEnd", [](Json& j) { j["ranges"][0]["srcStart"] = 2; }, false},
        {"srcStart == srcEnd", [](Json& j) { j["ranges"][0]["srcEnd"] = 0; }, true},
        {"negative dstStart", [](Json& j) { j["ranges"][0]["dstStart"] = -1; }, false},
        {"missing key", [](Json& j) { j["clips"][0].erase("uri"); }, false},
        {"wrong type", [](Json& j) { j["totalSamples"] = "48000"; }, false},
        {"fractional total", [](Json& j) { j["totalSamples"] = 1.5; }, false},
        {"no clips", [](Json& j) { j["clips"] = Json::array(); }, true},
    };
    for (const auto& c : cases) {
        Json j = planJson();
        c.edit(j);
        EXPECT_EQ(valid(j), c.ok) << c.what;
    }
    EXPECT_FALSE(MixPlanSpec::decode("[]"));
    EXPECT_FALSE(MixPlanSpec::decode("{"));
    EXPECT_FALSE(MixPlanSpec::decode(std::string(kMaxPlanTextBytes + 1, ' ')));
}

TEST(MixMath, SampleRanges) {
    struct Case {
        MixRangeSpec r;
        std::int64_t total;
        std::optional<MixMath::SampleRange> want;
    };
    const Case cases[] = {
        {{0, 1, 2.5 / 48000}, 96000, MixMath::SampleRange{0, 3, 48003}},
        {{1, 1, 0}, 96000, std::nullopt},                          // empty range
        {{0, 3, 1}, 96000, MixMath::SampleRange{0, 48000, 96000}}, // cut at the end
        {{0, 1, 2}, 96000, std::nullopt},                          // starts at the end
        {{0, 1, 1e300}, 96000, std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = MixMath::sampleRanges(c.total, {c.r});
        if (c.want) {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0], *c.want);
        } else {
            EXPECT_TRUE(got.empty());
        }
    }
}

// Output second 0 plays scene 2 to 3, output second 1 plays scene 5 to 6. A ramp belongs where a
// range cuts a clip that goes on beyond it, not where the clip itself begins or ends. The clip
// from 0 to 10 s is thus ramped on both sides, while the one from 2 to 2.5 s has no ramp and ends
// at 0.5 * 48000 = 24000.
TEST(MixMath, PiecesAndRamps) {
    MixPlanSpec plan;
    plan.totalSamples = 480000;
    plan.ranges = {{2, 3, 0}, {5, 6, 1}};
    MixClipSpec c;
    c.id = "a";
    c.kind = "vo";
    c.sceneStart = 0;
    c.sceneEnd = 10;
    c.envelope = {{0, 2}, {100, 2}};
    MixClipSpec early = c;
    early.sceneStart = 2; // begins exactly at the first range
    early.sceneEnd = 2.5;
    plan.clips = {c, early};
    auto ps = MixMath::pieces(plan);
    ASSERT_EQ(ps.size(), 3u);
    // Ordered by range, then clip; clip 0 spans both ranges.
    EXPECT_EQ(ps[0].clip, 0);
    EXPECT_TRUE(ps[0].fadeIn && ps[0].fadeOut);
    EXPECT_EQ(ps[1].clip, 1);
    EXPECT_FALSE(ps[1].fadeIn);
    EXPECT_FALSE(ps[1].fadeOut);
    EXPECT_EQ(ps[1].end, 24000);
    EXPECT_EQ(ps[2].clip, 0);
    EXPECT_EQ(ps[2].start, 48000);

    const auto& p = ps[0];
    const std::int64_t s = p.range.start, e = p.range.end;
    // The ramp is linear over 480 frames and the envelope is a constant 2, so halfway in the gain
    // is 240 / 480 * 2 = 1. The fade-out counts the frames left to the exclusive end, so the last
    // frame still has 1 / 480 of the gain and not 0.
    const std::pair<std::int64_t, float> ramps[] = {
        {s, 0.0f}, {s + 240, 1.0f}, {s + 480, 2.0f}, {e - 480, 2.0f}, {e - 1, static_cast<float>(2.0 / 480)},
    };
    for (const auto& [frame, want] : ramps) EXPECT_FLOAT_EQ(MixMath::gain(p, c, frame), want) << frame;

    // A clip one frame before the range start fades in from 0.
    MixClipSpec before = c;
    before.sceneStart = 2 - 1.0 / 48000;
    before.sceneEnd = 2.5;
    plan.clips = {before};
    auto pb = MixMath::pieces(plan);
    ASSERT_FALSE(pb.empty());
    EXPECT_TRUE(pb[0].fadeIn);
    EXPECT_EQ(MixMath::gain(pb[0], before, pb[0].start), 0.0f);
}

TEST(MixMath, ShortPieceTakesTheSmallerRamp) {
    // 300 frames are shorter than one ramp of 480, so the two fades overlap throughout. The lower
    // one counts, not their product: the peak at frame 150 is 150 / 480 = 0.3125.
    MixMath::Piece p{0, {0, 0, 300}, 0, 300, true, true};
    MixClipSpec c;
    c.envelope = {{0, 1}, {10, 1}};
    for (std::int64_t n = 0; n < 300; ++n) {
        double want = std::min(n / 480.0, (300 - n) / 480.0);
        EXPECT_FLOAT_EQ(MixMath::gain(p, c, n), static_cast<float>(want)) << n;
    }
}

TEST(MixMath, EnvelopeValues) {
    // Two points at t = 5 make a step. The earlier one still holds at 5 and for about 1e-9 s after
    // it, so 5 + 0.9e-9 gives 1 and 5 + 2e-9 gives 0. A lone point is matched with a similar
    // tolerance, and an empty envelope is silent.
    const std::vector<MixPointSpec> step{{0, 1}, {5, 1}, {5, 0}, {10, 0}};
    struct Case {
        std::vector<MixPointSpec> env;
        double tau;
        double want;
    };
    const Case cases[] = {
        {{}, 1, 0},
        {{{3, 0.5}}, 3, 0.5},
        {{{3, 0.5}}, 3 + 0.5e-9, 0.5},
        {{{3, 0.5}}, 3.001, 0},
        {{{2, 1}, {4, 1}}, 1.5, 0}, // silent before the first point
        {{{0, 0}, {10, 1}}, 5, 0.5},
        {step, 5, 1},
        {step, 5 + 0.9e-9, 1},
        {step, 5 + 2e-9, 0},
        {step, 10.5, 0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(MixMath::envelopeValue(c.env, c.tau), c.want) << c.tau;
}

TEST(MixMath, CursorMatchesEnvelopeFrameForFrame) {
    // Unsorted points, steps and a single far point: the cursor must agree.
    const std::vector<MixPointSpec> env{{0, 0}, {1, 1}, {0.5, 3}, {2, 2}, {2, 0.5}, {1.5, 1}, {4, 0}};
    MixMath::EnvelopeCursor cursor(env);
    // Runs from 0.1 s before the first point to nearly 1 s past the last. Times rise throughout,
    // as they do in the mixer, and ASSERT_EQ demands identical doubles, so a cursor that merely
    // comes close fails.
    for (int n = -4800; n < 48000 * 5; n += 7) {
        double tau = n / 48000.0;
        ASSERT_EQ(cursor.value(tau), MixMath::envelopeValue(env, tau)) << n;
    }
}

} // namespace
} // namespace tarn::audio
