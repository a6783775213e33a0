#pragma once
// Records one voice track at a time. The capture callback only copies into
// a lock-free ring; a writer thread mixes to mono, meters and writes the raw
// 16-bit CAF. Stopping turns the raw file into a voice clip through a
// transcode, cut at the playback's audible start when it began about then.
// A raw take goes once it is converted, cancelled or found empty; one whose
// conversion fails otherwise (a full disk) is kept as "take-<uuid>.caf" in
// the local audio folder, named in the log, until a start a week later.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "audio/audio_input.h"
#include "audio/recording_math.h"
#include "audio/transcoder.h"
#include "core/resume_flag.h"

namespace tarn::audio {

class AudioRecorder {
public:
    using LevelFn = std::function<void(const LevelReport&)>;
    using Clock = std::function<double()>;
    AudioRecorder(std::shared_ptr<AudioInputDevice> device, AudioTranscoder& transcoder, LevelFn onLevel, Clock now);
    ~AudioRecorder();

    // Waits up to `firstBufferTimeout` for the first buffer; the latency, 0.
    AudioResult<double> start(double maxSec, double firstBufferTimeout = 2.0);
    AudioResult<TranscodeOutput> stop(std::optional<PlayStartMark> mark);
    void teardown(bool deleteFile);
    bool isRecording() const;
    double anchorHost() const;
    std::int64_t maxFrames() const;
    // Of the running take: frames in the raw file, capture buffers the full ring dropped.
    std::int64_t framesWritten() const;
    std::int64_t droppedBuffers() const;

    static constexpr std::string_view kKeptTakePrefix = "take-";
    static constexpr double kKeptTakeSeconds = 7 * 24 * 3600.0;
    // Removes kept takes older than `maxAgeSec` that nobody took out of the folder.
    static void sweepKeptTakes(double maxAgeSec = kKeptTakeSeconds);

private:
    struct Session;
    void writerLoop(std::shared_ptr<Session> s);
    void end(Session& s, bool deleteFile);

    std::shared_ptr<AudioInputDevice> device_;
    AudioTranscoder& transcoder_;
    LevelFn onLevel_;
    Clock now_;

    mutable std::mutex lock_;
    std::shared_ptr<Session> session_; // present while starting or recording
    double anchorHost_ = 0;
};

} // namespace tarn::audio
