/*
 * Checks the timecode functions against fixed examples and against libavutil. The table tests
 * start from a millisecond of the day and so need no zone; the tests of the local split set TZ
 * through ScopedZone and use known instants. The day-long walks compare frame labels with
 * libavutil's strings and frame counts with its integer rescaling. The last tests bound the drift
 * of drop-frame labels and try very large rates and counts.
 */
#include "timecode/smpte_timecode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/timecode.h>
}

namespace tarn::timecode {
namespace {

// Sets TZ for one test and puts the old value back.
class ScopedZone {
public:
    explicit ScopedZone(const char* zone) {
        // The old value is copied into a string because a later setenv may invalidate the pointer
        // getenv returned. hadOld_ tells an unset TZ from an empty one, which are restored
        // differently.
        if (const char* old = std::getenv("TZ")) old_ = old, hadOld_ = true;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedZone() {
        if (hadOld_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // A copy would put the old TZ back a second time, possibly in the middle of another test.
    ScopedZone(const ScopedZone&) = delete;
    ScopedZone& operator=(const ScopedZone&) = delete;

private:
    std::string old_;
    bool hadOld_ = false;
};

// The 60.0 moves the sum into double early; whole milliseconds of a day are exact there, so
// results can be compared with EXPECT_EQ.
double localMs(int h, int m, int s, int ms) { return ((h * 60.0 + m) * 60 + s) * 1000 + ms; }

// Goes from a millisecond of the day straight to the label, leaving out the clock and the zone.
std::string text(double msOfDay, double fps, bool drop) {
    const double rate = effectiveRate(fps);
    return timecodeText(frameNumber(msOfDay, rate), drop, rate);
}

TEST(SmpteTimecode, ExamplesOfTheTimeOfDay) {
    struct Case {
        double ms;
        double fps;
        bool drop;
        const char* want;
    };
    // At 29.97 a minute of real time is 1798.2 frames, so 00:01:00.000 still shows frame 1798 as
    // 00:00:59;28. At 60,070 ms the count reaches 1800, and the label jumps over ;00 and ;01 to
    // 00:01:00;02. 23.976 stays with ":" though drop is asked for, because its nominal rate is 24:
    // noon is frame 1,035,763, or 43,156 s and 19 frames. At 0.5 the divisor is 1, so 21,600
    // frames read as six hours.
    const Case cases[] = {
        {localMs(13, 45, 30, 480), 25, false, "13:45:30:12"},
        {localMs(12, 34, 56, 789), 60, false, "12:34:56:47"},
        {localMs(0, 0, 59, 999), 29.97, true, "00:00:59;28"},
        {localMs(0, 1, 0, 0), 29.97, true, "00:00:59;28"},
        {localMs(0, 1, 0, 40), 29.97, true, "00:00:59;29"},
        {localMs(0, 1, 0, 70), 29.97, true, "00:01:00;02"},
        {localMs(0, 1, 0, 100), 29.97, true, "00:01:00;03"},
        {localMs(0, 10, 0, 0), 29.97, true, "00:10:00;00"},
        {localMs(0, 0, 0, 0), 29.97, true, "00:00:00;00"},
        {localMs(23, 59, 59, 999), 29.97, true, "23:59:59;29"},
        {localMs(0, 1, 0, 0), 59.94, true, "00:00:59;56"},
        {localMs(0, 1, 0, 100), 59.94, true, "00:01:00;06"},
        {localMs(12, 0, 0, 0), 23.976, true, "11:59:16:19"},
        {localMs(12, 0, 0, 0), 30, true, "12:00:00:00"},
        {localMs(12, 0, 0, 0), 0.5, false, "06:00:00:00"},
        {86'400'500, 25, false, "00:00:00:12"},
        {-500, 25, false, "23:59:59:12"},
        {localMs(13, 45, 30, 480), 0, false, "13:45:30:12"},
        {localMs(13, 45, 30, 480), -25, false, "13:45:30:12"},
        {localMs(13, 45, 30, 480), NAN, false, "13:45:30:12"},
        {localMs(13, 45, 30, 480), INFINITY, false, "13:45:30:12"},
        {NAN, 25, false, "00:00:00:00"},
        {NAN, 29.97, true, "00:00:00;00"},
        {localMs(0, 0, 1, 0), 120, false, "00:00:01:00"},
        {localMs(0, 0, 0, 999), 120, false, "00:00:00:119"},
    };
    for (const Case& c : cases) EXPECT_EQ(text(c.ms, c.fps, c.drop), c.want) << c.ms << " at " << c.fps;
    // 600 s at 29.97 is 17,982 frames, one whole ten-minute drop-frame block.
    EXPECT_EQ(frameNumber(600'000, 29.97), 17'982);
    EXPECT_EQ(frameNumber(86'400'500, 25), 12);
    EXPECT_EQ(timecodeText(-5, false, 25), "00:00:00:00");
}

TEST(SmpteTimecode, LocalSplitFollowsTheZone) {
    ScopedZone zone("UTC0");
    // 2026-01-01T00:00:00.500Z with -1000 ms: the other side of midnight.
    const double newYear = 1'767'225'600'000;
    // The sum is 500 ms before midnight, so the split must fall in the last second of the old
    // year.
    EXPECT_EQ(millisecondsOfDay(newYear + 500 - 1000), localMs(23, 59, 59, 500));
    EXPECT_EQ(timecodeAt(newYear / 1000 + 0.5, -1000, 25, false), "23:59:59:12");
    EXPECT_EQ(timecodeAt(newYear / 1000, -3'600'000, 25, false), "23:00:00:00");
    // Before 1970 the fraction stays 0..999.
    EXPECT_EQ(millisecondsOfDay(-1), localMs(23, 59, 59, 999));
    EXPECT_TRUE(std::isnan(millisecondsOfDay(NAN)));
    EXPECT_EQ(millisecondsOfDay(1e300), 0);
}

TEST(SmpteTimecode, ZoneChangeShowsAtTheNextTick) {
    ScopedZone zone("UTC0");
    const double noonUtc = 1'767'268'800'000; // 2026-01-01T12:00:00Z
    EXPECT_EQ(millisecondsOfDay(noonUtc), localMs(12, 0, 0, 0));
    // No tzset() follows here: millisecondsOfDay must pick up the new zone by itself. CET is one
    // hour ahead of UTC in January, so noon becomes 13:00.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    EXPECT_EQ(millisecondsOfDay(noonUtc + 40), localMs(13, 0, 0, 40));
}

TEST(SmpteTimecode, OffsetAcrossDaylightSavingChange) {
    ScopedZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    // 2026-03-29T00:30:00Z is 01:30 CET; two hours later it is 04:30 CEST.
    const double beforeChange = 1'774'744'200'000;
    EXPECT_EQ(millisecondsOfDay(beforeChange), localMs(1, 30, 0, 0));
    EXPECT_EQ(millisecondsOfDay(beforeChange + 7'200'000), localMs(4, 30, 0, 0));
    // The offset is added to the instant before the local split, so two hours of offset across the
    // change move the shown time by three, from 01:30 to 04:30.
    EXPECT_EQ(timecodeAt(beforeChange / 1000, 7'200'000, 25, false), "04:30:00:00");
}

// A day's walk: every step under `make check-full` (TARN_CHECK_FULL=1, the
// optimised build). Under the sanitizers the whole walk takes most of a
// minute, so there it steps densely through `dense` steps at each end of the
// day and by a prime stride between; the stride is prime to the drop-frame
// cycles, so it still lands on every phase of them.
template <class Visit>
void walkDay(std::int64_t last, std::int64_t dense, std::int64_t stride, Visit&& visit) {
    // Only the presence of the variable counts, not its value, and it is looked up once for each
    // visitor type.
    static const bool full = std::getenv("TARN_CHECK_FULL") != nullptr;
    for (std::int64_t i = 0; i <= last;) {
        visit(i);
        // Keep stride no larger than dense: a jump made before last - dense then cannot pass last,
        // and single steps lead on to the final value.
        i += full || i < dense || i >= last - dense ? 1 : stride;
    }
}

// A rate as the timecode functions take it, beside the exact fraction and the drop-frame choice
// that libavutil is given for it.
struct LibavRate {
    double fps;
    int num;
    int den;
    bool drop;
};

TEST(SmpteTimecode, EveryFrameOfADayMatchesLibavutil) {
    const LibavRate rates[] = {
        {23.976, 24000, 1001, false}, {24, 24, 1, false}, {25, 25, 1, false},         {29.97, 30000, 1001, true},
        {30, 30, 1, false},           {50, 50, 1, false}, {59.94, 60000, 1001, true},
    };
    for (const LibavRate& r : rates) {
        AVTimecode tc{};
        // The 24-hour flag makes libavutil wrap its hours at 24, as timecodeText does.
        const int flags = AV_TIMECODE_FLAG_24HOURSMAX | (r.drop ? AV_TIMECODE_FLAG_DROPFRAME : 0);
        ASSERT_EQ(av_timecode_init(&tc, AVRational{r.num, r.den}, flags, 0, nullptr), 0) << r.fps;
        // The last millisecond of the day gives the last frame: at 29.97 it is 2,589,407, one less
        // than 144 blocks of 17,982.
        const std::int64_t last = frameNumber(86'399'999, r.fps);
        char buf[AV_TIMECODE_STR_SIZE];
        std::int64_t mismatches = 0;
        // Eleven minutes take in a whole ten-minute drop-frame cycle.
        const auto elevenMinutes = static_cast<std::int64_t>(660 * std::ceil(r.fps));
        walkDay(last, elevenMinutes, 101, [&](std::int64_t f) {
            // Drop-frame is asked for at all the rates here, while libavutil gets it only at 29.97
            // and 59.94. The comparison so also proves that the other rates ignore the request.
            const std::string ours = timecodeText(f, true, r.fps);
            av_timecode_make_string(&tc, buf, static_cast<int>(f));
            // The order of the conditions matters: the counter moves only on a mismatch, and the
            // total stays complete while just the first five are printed.
            if (ours != buf && mismatches++ < 5)
                ADD_FAILURE() << r.fps << " frame " << f << ": " << ours << " vs " << buf;
        });
        EXPECT_EQ(mismatches, 0) << r.fps;
    }
}

TEST(SmpteTimecode, FrameNumberIsTheExactQuotientEveryMillisecond) {
    struct Rational {
        double fps;
        std::int64_t num;
        std::int64_t den;
    };
    // These fractions spell out the decimal rates, 2997/100 rather than 30000/1001, because
    // frameNumber multiplies by the decimal it is given.
    const Rational rates[] = {{23.976, 23976, 1000}, {25, 25, 1}, {29.97, 2997, 100}, {59.94, 5994, 100}};
    for (const Rational& r : rates) {
        std::int64_t mismatches = 0;
        walkDay(86'399'999, 60'000, 499, [&](std::int64_t w) {
            // The expected count is worked out in integers and rounded down, so it carries no
            // floating-point error: 40 ms at 25 is 40 * 25 / 1000 = 1.
            const std::int64_t want = av_rescale_rnd(w, r.num, 1000 * r.den, AV_ROUND_DOWN);
            if (frameNumber(static_cast<double>(w), r.fps) != want && mismatches++ < 5)
                ADD_FAILURE() << r.fps << " at " << w << " ms";
        });
        EXPECT_EQ(mismatches, 0) << r.fps;
    }
}

TEST(SmpteTimecode, DropFrameStaysWithinATenthOfASecondAllDay) {
    // Without skipped labels, 29.97 would count 2,589,408 frames a day at 30 to the second,
    // 86,313.6 s in all, and end 86.4 s behind.
    for (double fps : {29.97, 59.94}) {
        const auto nominal = static_cast<std::int64_t>(std::floor(fps + 0.5));
        double worst = 0;
        // 1009 shares no factor with 1000, so the samples move through the different milliseconds
        // of a second.
        for (std::int64_t w = 0; w < 86'400'000; w += 1009) {
            const std::string t = timecodeText(frameNumber(static_cast<double>(w), fps), true, fps);
            const double shown =
                ((std::stoi(t.substr(0, 2)) * 60.0 + std::stoi(t.substr(3, 2))) * 60 + std::stoi(t.substr(6, 2))) *
                    1000 +
                std::stoi(t.substr(9)) * 1000.0 / static_cast<double>(nominal);
            worst = std::max(worst, std::fabs(shown - static_cast<double>(w)));
        }
        EXPECT_LT(worst, 100) << fps;
    }
}

TEST(SmpteTimecode, HugeRatesStayDefined) {
    EXPECT_EQ(effectiveRate(1e15), kMaxRate);
    // With the rate clamped to 1e12 the product is about 8.64e16, well inside 64 bits.
    const std::int64_t n = frameNumber(86'399'999, 1e15);
    EXPECT_GT(n, 0);
    EXPECT_FALSE(timecodeText(n, true, 1e15).empty());
    // Whole days come off before the skipped labels are added; adding them to the largest count
    // directly would overflow.
    EXPECT_EQ(timecodeText(std::numeric_limits<std::int64_t>::max(), true, 29.97),
              timecodeText(std::numeric_limits<std::int64_t>::max() % (144 * 17'982), true, 29.97));
}

} // namespace
} // namespace tarn::timecode
