/*
 * Checks the clip rules that need no device or thread: gain, decoding, filtering, frame placement,
 * audible position, argument limits and volume. Host time is passed in as plain numbers, so
 * results do not depend on a real clock. One helper builds a spec, and the tests change single
 * fields of it or of the session, then compare with values worked out by hand. Several tests reuse
 * and edit the same spec or session from step to step, so the order of their statements matters.
 */
#include "audio/play_clip.h"

#include "audio/mix_plan.h"
#include "core/json_fields.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace tarn::audio {
namespace {

// The single point makes the gain 1 from start to end, so only the times vary between callers.
// Nothing is validated here: a negative start is built as asked.
PlayClipSpec clip(double start, double trim, double end) {
    PlayClipSpec s;
    s.id = "a";
    s.kind = "music";
    s.uri = "file:///x";
    s.startSec = start;
    s.trimInSec = trim;
    s.endSec = end;
    s.points = {{0, 1}};
    return s;
}

TEST(PlayClipSpec, Gain) {
    // The start of -5 puts second -1 inside the clip but before its first point, so that point's 1
    // is held, while -6 is outside and silent. At 5 the gain is halfway from 1 to 0.5, which is
    // 0.75.
    PlayClipSpec s = clip(-5, 0, 30);
    s.points = {{0, 1}, {10, 0.5}};
    const std::pair<double, double> cases[] = {{5, 0.75}, {-1, 1}, {20, 0.5}, {31, 0}, {-6, 0}};
    for (const auto& [x, want] : cases) EXPECT_DOUBLE_EQ(s.gain(x), want) << x;

    s.points = {};
    EXPECT_EQ(s.gain(1), 0);
    s.points = {{1}};
    EXPECT_EQ(s.gain(1), 0); // first entry too short
    // With {5} skipped, the line runs straight from 1 at 0 to 0 at 10, giving 0.5 in the middle.
    s.points = {{0, 1}, {5}, {10, 0, 99}};
    EXPECT_DOUBLE_EQ(s.gain(5), 0.5); // short entries skipped, extra numbers ignored
    s.points = {{0, -2}};
    EXPECT_EQ(s.gain(1), 0);
    // For two points at the same second, the later entry holds from there on; its 3 also shows
    // that gain is not capped at 1.
    s.points = {{0, 1}, {0, 3}};
    EXPECT_DOUBLE_EQ(s.gain(1), 3);
}

TEST(PlayClipSpec, DecodeKeepsTheFirst128AndFailsAnObject) {
    Json arr = Json::array();
    for (int i = 0; i < 200; ++i)
        arr.push_back(Json{{"id", "c" + std::to_string(i)},
                           {"kind", "vo"},
                           {"uri", "file:///x"},
                           {"startSec", 0},
                           {"trimInSec", 0},
                           {"endSec", 1},
                           {"points", Json::array({Json::array({0, 1, 7})})}});
    auto specs = decodePlayClips(json::dumpJson(arr));
    ASSERT_TRUE(specs);
    ASSERT_EQ(specs->size(), 128u);
    EXPECT_EQ(specs->back().id, "c127");
    EXPECT_EQ(decodePlayClips("{}").error(), AudioFailure::failed);
    // Element 3 lies among the first 128, and losing one field there fails the whole text instead
    // of dropping that clip.
    arr[3].erase("points");
    EXPECT_FALSE(decodePlayClips(json::dumpJson(arr)));
}

TEST(PlayClipSpec, PlaybackFilter) {
    struct Case {
        const char* what;
        std::function<void(PlayClipSpec&)> edit;
        bool ok;
    };
    const Case cases[] = {
        {"as built", [](PlayClipSpec&) {}, true},
        {"id 64", [](PlayClipSpec& s) { s.id = std::string(64, 'x'); }, true},
        {"id 65", [](PlayClipSpec& s) { s.id = std::string(65, 'x'); }, false},
        {"id empty", [](PlayClipSpec& s) { s.id.clear(); }, false},
        {"kind Music", [](PlayClipSpec& s) { s.kind = "Music"; }, false},
        {"end == start", [](PlayClipSpec& s) { s.endSec = s.startSec; }, false},
        {"negative trim", [](PlayClipSpec& s) { s.trimInSec = -0.1; }, false},
        {"negative start", [](PlayClipSpec& s) { s.startSec = -1; }, false},
        {"4096 points",
         [](PlayClipSpec& s) {
             s.points.assign(4096, {0, 1});
         },
         true},
        {"4097 points",
         [](PlayClipSpec& s) {
             s.points.assign(4097, {0, 1});
         },
         false},
        {"nan end", [](PlayClipSpec& s) { s.endSec = std::nan(""); }, false},
    };
    for (const auto& c : cases) {
        // A fresh passing clip for each case, so a refusal can come only from the one edit.
        PlayClipSpec s = clip(10, 2, 15);
        c.edit(s);
        EXPECT_EQ(passesPlaybackFilter(s), c.ok) << c.what;
    }
}

TEST(ScheduleClip, FrameArithmetic) {
    const double rate = 48000;
    const PlayClipSpec c = clip(10, 2, 15);
    const double now = 100;
    // Played from 12: file 4 s to 7 s, starting 0.05 s after now.
    PlaySession s{12, now + 0.05, 0};
    // Second 12 is 2 s into the clip, plus 2 s of trim: file second 4. The clip ends at 15, so 3 s
    // remain.
    auto a = scheduleClip(c, s, now, rate, 48000 * 60);
    ASSERT_TRUE(a);
    EXPECT_DOUBLE_EQ(a->startHostSec, now + 0.05);
    EXPECT_EQ(a->firstFrame, 4 * 48000);
    EXPECT_EQ(a->frameCount, 3 * 48000);
    EXPECT_EQ(a->delayFrames, 0);
    // Played from 0: file 2 s to 7 s, after 10 s of delay.
    s.from = 0;
    auto b = scheduleClip(c, s, now, rate, 48000 * 60);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->firstFrame, 2 * 48000);
    EXPECT_EQ(b->frameCount, 5 * 48000);
    EXPECT_EQ(b->delayFrames, 10 * 48000);
    // A file shorter than the clip stops at its end; past the clip nothing.
    auto shortFile = scheduleClip(c, s, now, rate, 3 * 48000);
    ASSERT_TRUE(shortFile);
    // A 3 s file less 2 s of trim leaves 1 s, or 48000 frames.
    EXPECT_EQ(shortFile->frameCount, 48000);
    EXPECT_FALSE(scheduleClip(c, s, now, rate, 2 * 48000)); // trim beyond the file
    // The end is exclusive: starting exactly on it leaves nothing to play.
    s.from = 15;
    EXPECT_FALSE(scheduleClip(c, s, now, rate, 48000 * 60));
    s.from = 0;
    EXPECT_FALSE(scheduleClip(c, s, now, 0, 48000 * 60));
    // Scheduled after the start has passed: the later host time and its own timeline second.
    s = PlaySession{12, now - 1, 0};
    // Second 12 was due at host 99. The new start, 100.05, is 1.05 s later, hence timeline second
    // 13.05 and file second 5.05, about frame 242400.
    auto late = scheduleClip(c, s, now, rate, 48000 * 60);
    ASSERT_TRUE(late);
    EXPECT_DOUBLE_EQ(late->startHostSec, now + 0.05);
    EXPECT_EQ(late->firstFrame, roundFrames((13.05 - 10 + 2) * rate));
}

TEST(ScheduleClip, HalfFramesRoundAwayFromZero) {
    // A trim of 2.5 frames tells the rounding rules apart: half to even would give 2.
    PlayClipSpec c = clip(0, 2.5 / 48000, 1);
    PlaySession s{0, 10, 0};
    auto r = scheduleClip(c, s, 9, 48000, 48000 * 10);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->firstFrame, 3);
}

TEST(AudiblePosition, NeverBeforeFrom) {
    // Second 10 becomes audible at 100.05 + 0.02 = 100.07. At host 100 the plain sum would be
    // 9.93, so it is held at 10.
    PlaySession s{10, 100.05, 0.02};
    EXPECT_EQ(audiblePosition(s, 100), 10);
    EXPECT_EQ(audiblePosition(s, 100.07), 10);
    EXPECT_DOUBLE_EQ(audiblePosition(s, 101.07), 11);
    EXPECT_EQ(audiblePosition(s, std::nan("")), 10);
    EXPECT_EQ(outputLatencyRule(0.3), 0.3);
    // The upper bound is exclusive, and a refused latency becomes 0 instead of the nearest limit.
    for (double bad : {-0.1, 1.0, std::numeric_limits<double>::infinity(), std::nan("")})
        EXPECT_EQ(outputLatencyRule(bad), 0) << bad;
}

TEST(ModuleArguments, Table) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::optional<double> none;
    EXPECT_EQ(transcodeMaxSec(none), 1200);
    EXPECT_EQ(transcodeMaxSec(std::nan("")), 1200);
    EXPECT_EQ(transcodeMaxSec(inf), 1200);
    // Finiteness is tested before the range: -∞ takes the default 1200, while the finite -5 below
    // is clamped to 0.
    EXPECT_EQ(transcodeMaxSec(-inf), 1200);
    EXPECT_EQ(transcodeMaxSec(-5), 0);
    EXPECT_EQ(transcodeMaxSec(5000), 1200);
    EXPECT_EQ(transcodeMaxSec(2), 2);
    EXPECT_EQ(recordingMaxSec(none), 1200);
    EXPECT_EQ(recordingMaxSec(-5), -5);
    EXPECT_EQ(playFrom(none), 0);
    EXPECT_EQ(playFrom(-3), 0);
    EXPECT_EQ(playFrom(7.5), 7.5);
    EXPECT_EQ(masterGainFrom(5), 2);
    EXPECT_EQ(masterGainFrom(-1), 0);
    EXPECT_EQ(masterGainFrom(none), 1);
    EXPECT_EQ(masterGainFrom(std::nan("")), 1);
}

TEST(PlaybackVolume, Table) {
    struct Case {
        double gain, master;
        bool muted;
        float want;
    };
    // Gain 4 at master 1 gives 4 × 0.25 = 1, the ceiling; gain 8 would give 2 and is limited. A
    // NaN gain must come out silent.
    const Case cases[] = {
        {4, 1, false, 1},     {8, 1, false, 1}, {2, 2, false, 1},
        {1, 1, false, 0.25f}, {1, 1, true, 0},  {std::nan(""), 1, false, 0},
        {0, 2, false, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(playbackVolume(c.gain, c.master, c.muted), c.want) << c.gain << " " << c.master;
}

} // namespace
} // namespace tarn::audio
