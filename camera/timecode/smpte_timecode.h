#pragma once
// The running SMPTE-style timecode of the time of day: an instant split into
// local time, counted in frames at a rate, written as HH:MM:SS:FF (";" before
// the frames when drop-frame numbering applies). Pure apart from the local
// time zone, which is read again on every call.
#include <cstdint>
#include <string>

namespace tarn::timecode {

// Rates above this are clamped so a day's frame count fits 64 bits.
inline constexpr double kMaxRate = 1e12;

// fps when it is finite and greater than 0 (at most kMaxRate), else 25.
double effectiveRate(double fps);

// Milliseconds since local midnight of `t` milliseconds since 1970, in the
// zone and daylight-saving rule in force now. A non-finite `t` gives NaN.
double millisecondsOfDay(double t);

// Frames since midnight at `rate`; a time outside one day wraps into it, a
// non-finite one gives 0.
std::int64_t frameNumber(double msOfDay, double rate);

// HH:MM:SS:FF; drop-frame numbering only at fractional rates near 30 or 60.
std::string timecodeText(std::int64_t frames, bool dropFrame, double rate);

// The three in order, for an instant in seconds since 1970 shifted by offsetMs.
std::string timecodeAt(double nowSeconds, double offsetMs, double fps, bool dropFrame);

} // namespace tarn::timecode
