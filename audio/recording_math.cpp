/*
 * Limits a take's length, folds interleaved capture samples to mono while gathering loudness, and
 * works out where the clip starts. The meter's mix adds to running totals that due turns into one
 * report and clears, so a report covers every buffer mixed since the last. Those totals have no
 * lock, so both calls need the same thread or outside ordering.
 */
#include "audio/recording_math.h"

#include <algorithm>
#include <cmath>

namespace tarn::audio {

std::int64_t recordingMaxFrames(double rate, double maxSec) {
    // clamp would hand NaN back unchanged, and casting that to an integer is undefined.
    double s = std::isnan(maxSec) ? 1.0 : std::clamp(maxSec, 1.0, 1200.0);
    return static_cast<std::int64_t>(rate * (s + 3));
}

void MonoMixMeter::mix(const float* in, std::size_t frames, int channels, float* mono) {
    const float scale = channels > 0 ? 1.0f / static_cast<float>(channels) : 1.0f;
    float peak = 0;
    double sum = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        float s = 0;
        for (int c = 0; c < channels; ++c)
            s += in[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)];
        float v = s * scale;
        mono[i] = v;
        peak = std::max(peak, std::fabs(v));
        sum += static_cast<double>(v * v);
    }
    sum_ += sum;
    count_ += static_cast<std::int64_t>(frames);
    peak_ = std::max(peak_, peak);
}

std::optional<LevelReport> MonoMixMeter::due(double now) {
    // The count test also keeps the division below from dividing by zero.
    if (now - lastSent_ < 0.05 || count_ <= 0) return std::nullopt;
    LevelReport r{std::min(std::sqrt(sum_ / static_cast<double>(count_)), 1.0),
                  std::min(static_cast<double>(peak_), 1.0)};
    sum_ = 0;
    count_ = 0;
    peak_ = 0;
    lastSent_ = now;
    return r;
}

double recordingReferenceSec(double anchorHost, const std::optional<PlayStartMark>& mark) {
    // The window tests the mark before latency is added: with anchor 500, a mark at 501 and
    // latency 0.02 gives 501.02.
    if (mark && mark->hostSec >= anchorHost - 0.05 && mark->hostSec <= anchorHost + 3)
        return mark->hostSec + mark->outputLatency;
    return anchorHost;
}

double recordingSkipSec(double referenceSec, double fileStartHost) {
    return std::max(referenceSec - fileStartHost, 0.0);
}

} // namespace tarn::audio
