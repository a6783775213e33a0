/*
 * Decodes a source block by block to 48 kHz floats, hands each block to the peak meter and the AAC
 * writer, and commits the pending file under its final name only after the checks on it pass.
 * TranscodeJob::run does all this on the calling thread. AudioTranscoder is a mutex-guarded table
 * through which other threads find a job by id and set its atomic cancel flag, which run polls
 * between steps. A job serves one run, since run moves the source out of it.
 */
#include "audio/transcoder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>

#include "audio/aac_writer.h"
#include "audio/audio_reader.h"
#include "audio/mix_plan.h"

namespace tarn::audio {

// The running maximum and count are members, so a window can span calls: a block of 4096 frames
// fills four windows of 960 and leaves 256 frames for the next call to go on with. A frame counts
// as its loudest channel, whatever the sign.
void PeakMeter::consume(const float* in, std::size_t frames) {
    const std::size_t ch = static_cast<std::size_t>(channels_);
    for (std::size_t f = 0; f < frames; ++f) {
        float m = 0;
        for (std::size_t c = 0; c < ch; ++c) m = std::max(m, std::fabs(in[f * ch + c]));
        if (m > winMax_) winMax_ = m;
        if (++winCount_ == window_) {
            peaks_.push_back(std::min(winMax_, 1.0f));
            winMax_ = 0;
            winCount_ = 0;
        }
    }
}

std::vector<double> PeakMeter::finishPeaks() {
    if (winCount_ > 0) {
        peaks_.push_back(std::min(winMax_, 1.0f));
        winCount_ = 0;
        winMax_ = 0;
    }
    std::vector<double> out;
    out.reserve(peaks_.size());
    for (double p : peaks_) out.push_back(std::round(p * 1000) / 1000);
    return out;
}

TranscodeJob::TranscodeJob(LocalFile src, Options options, std::function<void(double)> onProgress)
    : src_(std::move(src)), options_(options), onProgress_(std::move(onProgress)) {}

AudioResult<TranscodeOutput> TranscodeJob::run() {
    auto size = fileSize(src_.fd);
    if (!size || *size == 0) return unexpected(AudioFailure::unsupported);
    if (*size > kMaxTranscodeSourceBytes) return unexpected(AudioFailure::tooBig);

    const int channels = options_.kind == AudioKindNative::music ? 2 : 1;
    const std::int64_t bitRate = options_.kind == AudioKindNative::music ? 128000 : 64000;
    auto opened = AudioReader::open(std::move(src_), {48000, channels, true});
    if (!opened) return unexpected(opened.error());
    AudioReader& reader = **opened;

    // The container's duration is only an estimate (a VBR MP3 without a
    // Xing header, raw ADTS): it paces progress, while the length is judged
    // by the frames actually decoded.
    const double estimate = reader.durationSec() - options_.skipSec;
    if (cancelled_) return unexpected(AudioFailure::aborted);
    // The seek counts in the file's own rate: skipping 1.4 s of a 44.1 kHz source means frame
    // 61,740, not the 67,200 of the output rate.
    if (options_.skipSec > 0) reader.seekToFileFrame(roundFrames(options_.skipSec * reader.fileRate()));
    // Half a second of grace applies to refusal only: with maxSec 1200 a source fails beyond
    // 57,624,000 frames, while a cut lands on exactly 57,600,000.
    const std::int64_t tooLongAfter = roundFrames((options_.maxSec + 0.5) * 48000);
    const std::int64_t cutAt =
        options_.cutAtMaxSec ? roundFrames(options_.maxSec * 48000) : std::numeric_limits<std::int64_t>::max();

    auto pending = newPendingLocalFile("m4a");
    if (!pending) return unexpected(pending.error());
    const fs::path path = pending->temp;
    // Once the pending file has its path, failures must return through here, or the temporary file
    // stays behind.
    auto fail = [&](AudioFailure f) -> AudioResult<TranscodeOutput> {
        removeIfPresent(path);
        return unexpected(f);
    };
    auto writer = AacWriter::create(path, channels, bitRate);
    if (!writer) return fail(writer.error());
    if (cancelled_) return fail(AudioFailure::aborted);

    PeakMeter peaks(channels);
    constexpr std::size_t kBlock = 4096;
    std::vector<float> buf(kBlock * static_cast<std::size_t>(channels));
    std::int64_t frames = 0;
    std::optional<std::chrono::steady_clock::time_point> lastReport; // none: report the first block
    // An estimate that is infinite, NaN or next to zero would spoil the division below, so the
    // limit stands in for it. One that is too short is caught by the clamp to 0.99, which keeps
    // 1.0 for a committed file.
    const double total = std::isfinite(estimate) && estimate > 0.001 ? estimate : options_.maxSec + 0.5;
    while (frames < cutAt) {
        if (cancelled_) return fail(AudioFailure::aborted);
        std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(kBlock, cutAt - frames));
        std::size_t got = reader.read(buf.data(), want);
        // Zero frames means either the end or a read error; only failure() tells them apart.
        if (got == 0) {
            if (auto f = reader.failure()) return fail(*f);
            break;
        }
        frames += static_cast<std::int64_t>(got);
        // Refused as soon as it is known, not after the whole file.
        if (frames > tooLongAfter && !options_.cutAtMaxSec) return fail(AudioFailure::tooLong);
        peaks.consume(buf.data(), got);
        auto now = std::chrono::steady_clock::now();
        if (!lastReport || now - *lastReport >= std::chrono::milliseconds(200)) {
            lastReport = now;
            if (onProgress_) onProgress_(std::clamp(frames / 48000.0 / total, 0.0, 0.99));
        }
        if (!(*writer)->write(buf.data(), got)) return fail(AudioFailure::failed);
    }
    // At most 480 frames count as too short. No frames without a skip means unsupported; after a
    // skip it is a plain failure, and sourceTooShort() gives the caller the reason.
    tooShort_ = frames <= roundFrames(0.01 * 48000);
    if (frames == 0 && options_.skipSec <= 0) return fail(AudioFailure::unsupported);
    if (tooShort_) return fail(AudioFailure::failed);
    if (!(*writer)->finish()) return fail(AudioFailure::failed);
    writer->reset();
    // The last look at the flag: a cancel arriving later no longer stops the commit.
    if (cancelled_) return fail(AudioFailure::aborted);

    std::int64_t bytes = fileSize(path).value_or(0);
    if (bytes > kMaxTranscodeOutputBytes) return fail(AudioFailure::tooBig);
    if (bytes == 0 || !isMp4aFile(path)) return fail(AudioFailure::failed);
    double durationSec = static_cast<double>(frames) / 48000;
    if (!(durationSec > 0)) return fail(AudioFailure::unsupported);
    auto done = commitPendingFile(*pending);
    if (!done) return fail(done.error());
    if (onProgress_) onProgress_(1.0);
    return TranscodeOutput{*done, durationSec, bytes, peaks.finishPeaks()};
}

void AudioTranscoder::put(const std::string& id, std::shared_ptr<TranscodeJob> job) {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_[id] = std::move(job);
}

void AudioTranscoder::removeJob(const std::string& id, const std::shared_ptr<TranscodeJob>& job) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = jobs_.find(id);
    // Compared by pointer, so a replaced job that ends late cannot put its successor out of
    // cancel's reach.
    if (it != jobs_.end() && it->second == job) jobs_.erase(it);
}

void AudioTranscoder::cancel(const std::string& id) {
    std::shared_ptr<TranscodeJob> job;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = jobs_.find(id);
        if (it != jobs_.end()) job = it->second;
    }
    // The copied pointer keeps the job alive after the lock is released, even if its entry is
    // removed meanwhile. An unknown id does nothing.
    if (job) job->cancel();
}

void AudioTranscoder::cancelAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [id, job] : jobs_) job->cancel();
}

std::shared_ptr<TranscodeJob> AudioTranscoder::job(const std::string& id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = jobs_.find(id);
    return it == jobs_.end() ? nullptr : it->second;
}

} // namespace tarn::audio
