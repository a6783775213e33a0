/*
 * Installs one libav log callback for the process; it formats a message on the thread that logged
 * it, trims it and asks a shared limiter before writing. The logger and the limiter are
 * function-local statics, built on first use. The limiter reads no clock itself: callers pass
 * steady-clock nanoseconds, and its mutex guards the counters because libav may log from several
 * threads.
 */
#include "engine/lv_ffmpeg_log.h"

#include <chrono>
#include <cstdarg>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "core/logger.h"

namespace tarn::liveview {

namespace {

const Logger& ffmpegLog() {
    static const Logger log("cz.tarn.app", "ffmpeg");
    return log;
}

LvLogRateLimit& ffmpegLimit() {
    static LvLogRateLimit limit(kLvFFmpegLogLines, kLvFFmpegLogWindowNanos);
    return limit;
}

std::uint64_t ffmpegNowNanos() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void ffmpegLogCallback(void* object, int level, const char* format, va_list args) {
    if (level > av_log_get_level()) return;
    // A message may come in pieces; the prefix goes before the first piece of a line only.
    thread_local int printPrefix = 1;
    // A message longer than 1023 characters is cut to fit with its terminator.
    char buffer[1024];
    va_list copy;
    va_copy(copy, args);
    av_log_format_line2(object, level, format, copy, buffer, sizeof buffer, &printPrefix);
    va_end(copy);
    std::string line(buffer);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
    // Returning before the limiter keeps bare line ends from spending the budget.
    if (line.empty()) return;
    std::size_t leftOut = 0;
    if (!ffmpegLimit().admit(ffmpegNowNanos(), leftOut)) return;
    if (leftOut > 0) ffmpegLog().debug("FFmpeg: ", leftOut, " dalších hlášení vynecháno");
    ffmpegLog().debug("FFmpeg: ", line);
}

} // namespace

void lvRouteFFmpegLog() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(&ffmpegLogCallback); });
}

void lvRestartFFmpegLogWindow() { ffmpegLimit().restart(ffmpegNowNanos()); }

void LvLogRateLimit::restart(std::uint64_t now) {
    std::lock_guard lock(mutex_);
    started_ = true;
    windowStart_ = now;
    used_ = 0;
}

bool LvLogRateLimit::admit(std::uint64_t now, std::size_t& leftOut) {
    std::lock_guard lock(mutex_);
    // A window opens with the first line after the old one ran out, not on a fixed grid.
    if (!started_ || now - windowStart_ >= window_) {
        started_ = true;
        windowStart_ = now;
        used_ = 0;
    }
    if (used_ >= lines_) {
        ++refused_;
        return false;
    }
    ++used_;
    // Handing over the count and clearing it reports a refused line once.
    leftOut = refused_;
    refused_ = 0;
    return true;
}

} // namespace tarn::liveview
