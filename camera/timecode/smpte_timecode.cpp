/*
 * Turns an instant into timecode text. timecodeAt adds the offset to the instant,
 * millisecondsOfDay splits the sum in the local zone, frameNumber counts frames at the rate, and
 * timecodeText gives the count its label. The steps that take a rate pass it through effectiveRate
 * again, which leaves a cleaned rate as it is, so they can also be called alone.
 */
#include "timecode/smpte_timecode.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace tarn::timecode {

namespace {

constexpr double kDayMs = 86'400'000;
// Beyond this many seconds from 1970 the local split has no answer.
constexpr double kMaxSplitSeconds = 1e15;

void appendTwoDigits(std::string& out, std::int64_t v) {
    if (v <= 9) out += '0';
    out += std::to_string(v);
}

} // namespace

double effectiveRate(double fps) {
    if (!std::isfinite(fps) || fps <= 0) return 25;
    return std::min(fps, kMaxRate);
}

double millisecondsOfDay(double t) {
    if (!std::isfinite(t)) return NAN;
    const double t1 = std::floor(t);
    const double s = std::floor(t1 / 1000);
    // Flooring keeps the fraction from going negative before 1970: t = -1 gives s = -1 and a
    // fraction of 999.
    const double fraction = t1 - s * 1000;
    long hour = 0;
    long minute = 0;
    long second = 0;
    if (std::fabs(s) <= kMaxSplitSeconds) {
        // glibc reads TZ and the zone files again only in tzset().
        tzset();
        const auto instant = static_cast<std::time_t>(s);
        std::tm local{};
        if (localtime_r(&instant, &local)) {
            hour = local.tm_hour;
            minute = local.tm_min;
            second = local.tm_sec;
        }
    }
    return fraction + static_cast<double>(((hour * 60 + minute) * 60 + second) * 1000);
}

std::int64_t frameNumber(double msOfDay, double rate) {
    rate = effectiveRate(rate);
    // The inner fmod keeps the sign of its input, so a day is added and the remainder taken again:
    // -500 becomes 86,399,500.
    const double w = std::fmod(std::fmod(msOfDay, kDayMs) + kDayMs, kDayMs);
    // The epsilon lets a product a rounding error short of a whole frame count as it.
    const double n = std::floor(w / 1000 * rate + 0.000001);
    if (!std::isfinite(n)) return 0;
    return static_cast<std::int64_t>(n);
}

std::string timecodeText(std::int64_t frames, bool dropFrame, double rate) {
    rate = effectiveRate(rate);
    const auto nominal = static_cast<std::int64_t>(std::floor(rate + 0.5));
    const std::int64_t divisor = nominal >= 2 ? nominal : 1;
    frames = std::max<std::int64_t>(frames, 0);
    char separator = ':';
    if (dropFrame && std::fabs(rate - static_cast<double>(nominal)) > 0.001 && (divisor == 30 || divisor == 60)) {
        const std::int64_t d = divisor == 30 ? 2 : 4;
        // Drop-frame skips d labels in nine minutes of every ten. At a nominal 30 that leaves
        // 18000 - 18 = 17982 frames per block and 1800 - 2 = 1798 in a shortened minute.
        const std::int64_t perTen = divisor * 600 - 9 * d;
        const std::int64_t perMinute = divisor * 60 - d;
        // A day is 144 blocks of ten minutes: whole days change nothing shown.
        frames %= 144 * perTen;
        const std::int64_t tens = frames / perTen;
        const std::int64_t rest = frames % perTen;
        // The first minute of a block keeps its d labels, so d comes off before dividing. Frame
        // 1800 gives (1800 - 2) / 1798 = 1, becomes 1802 and shows as 00:01:00;02.
        frames += 9 * d * tens + (rest > d ? ((rest - d) / perMinute) * d : 0);
        separator = ';';
    }
    const std::int64_t ff = frames % divisor;
    const std::int64_t s = frames / divisor;
    std::string out;
    out.reserve(12);
    appendTwoDigits(out, (s / 3600) % 24);
    out += ':';
    appendTwoDigits(out, (s / 60) % 60);
    out += ':';
    appendTwoDigits(out, s % 60);
    out += separator;
    appendTwoDigits(out, ff);
    return out;
}

std::string timecodeAt(double nowSeconds, double offsetMs, double fps, bool dropFrame) {
    const double rate = effectiveRate(fps);
    const double ms = millisecondsOfDay(nowSeconds * 1000 + offsetMs);
    return timecodeText(frameNumber(ms, rate), dropFrame, rate);
}

} // namespace tarn::timecode
