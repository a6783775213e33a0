#pragma once
// Converts an audio file (or a media file's first audio stream) into the
// house format, AAC in M4A at 48 kHz (music stereo 128 kbit/s, voice mono
// 64 kbit/s), measuring one waveform peak per 20 ms on the way.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/audio_failure.h"
#include "audio/local_files.h"

namespace tarn::audio {

inline constexpr std::int64_t kMaxTranscodeSourceBytes = 209'715'200; // 200 MiB
inline constexpr std::int64_t kMaxTranscodeOutputBytes = 26'214'400;  // 25 MiB

struct TranscodeOutput {
    fs::path path;
    double durationSec = 0;
    std::int64_t bytes = 0;
    std::vector<double> peaks; // 0…1, three decimals
};

// One peak per 960 frames (20 ms at 48 kHz) of interleaved audio.
class PeakMeter {
public:
    explicit PeakMeter(int channels, int window = 960) : channels_(channels), window_(window) {}
    void consume(const float* interleaved, std::size_t frames);
    // Closes a part window and rounds every peak to three decimals.
    std::vector<double> finishPeaks();

private:
    int channels_;
    int window_;
    float winMax_ = 0;
    int winCount_ = 0;
    std::vector<double> peaks_;
};

class TranscodeJob {
public:
    struct Options {
        AudioKindNative kind = AudioKindNative::music;
        double maxSec = 1200;
        double skipSec = 0;
        // Longer sources are cut at maxSec instead of failing tooLong.
        bool cutAtMaxSec = false;
    };
    TranscodeJob(LocalFile src, Options options, std::function<void(double)> onProgress);

    // Runs to the end on the calling thread.
    AudioResult<TranscodeOutput> run();
    void cancel() { cancelled_ = true; }
    bool cancelled() const { return cancelled_; }
    // After run(): whether it failed for want of audio (none, or 10 ms at most, after the skip).
    bool sourceTooShort() const { return tooShort_; }

private:
    LocalFile src_;
    Options options_;
    std::function<void(double)> onProgress_;
    std::atomic<bool> cancelled_{false};
    bool tooShort_ = false;
};

// The running jobs by the id JavaScript chose.
class AudioTranscoder {
public:
    // Replaces an older job of the same id in the table (it keeps running).
    void put(const std::string& id, std::shared_ptr<TranscodeJob> job);
    // Removes the entry only while it is still this job.
    void removeJob(const std::string& id, const std::shared_ptr<TranscodeJob>& job);
    void cancel(const std::string& id);
    void cancelAll();
    std::shared_ptr<TranscodeJob> job(const std::string& id) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<TranscodeJob>> jobs_;
};

} // namespace tarn::audio
