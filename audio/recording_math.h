#pragma once
// The recorder's arithmetic, apart from any device: how much it may record,
// the mono mix with its level meter, and where the finished clip begins.
#include <cstdint>
#include <optional>

#include "audio/play_clip.h"

namespace tarn::audio {

// Frames after which input is dropped: the rate × (maxSec limited to 1…1200,
// plus 3 s); not a number counts as 1.
std::int64_t recordingMaxFrames(double rate, double maxSec);

struct LevelReport {
    double rms = 0;
    double peak = 0;
};

// Mixes interleaved input to mono (the channels' mean) and meters it; a
// report is due at most every 50 ms, both values at most 1.
class MonoMixMeter {
public:
    // Fills `mono` (n frames) from `in` (n × channels) and meters it.
    void mix(const float* in, std::size_t frames, int channels, float* mono);
    // A report when 50 ms have passed since the last one and samples are waiting.
    std::optional<LevelReport> due(double nowSec);

private:
    double sum_ = 0;
    std::int64_t count_ = 0;
    float peak_ = 0;
    double lastSent_ = 0;
};

// The host second the clip starts at: the playback's audible start when a
// mark lies within [anchor − 0.05, anchor + 3], else the confirmed start.
double recordingReferenceSec(double anchorHost, const std::optional<PlayStartMark>& mark);
// Seconds of raw audio cut at the start; never negative.
double recordingSkipSec(double referenceSec, double fileStartHost);

} // namespace tarn::audio
