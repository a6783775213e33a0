#pragma once
// Writes 48 kHz float audio as AAC (FFmpeg's native encoder) into an MPEG-4
// audio file with the "M4A " brand and the index in front (+faststart).
#include <cstdint>
#include <filesystem>
#include <memory>

#include "audio/audio_failure.h"

namespace tarn::audio {

class AacWriter {
public:
    // noEncoder when the encoder or the file cannot be set up.
    static AudioResult<std::unique_ptr<AacWriter>> create(const std::filesystem::path& path, int channels,
                                                          std::int64_t bitRate);
    ~AacWriter();
    AacWriter(const AacWriter&) = delete;
    AacWriter& operator=(const AacWriter&) = delete;

    // Interleaved frames of `channels` samples.
    AudioResult<void> write(const float* interleaved, std::size_t frames);
    // Flushes the encoder and writes the index; the file is complete after it.
    AudioResult<void> finish();

private:
    struct Impl;
    explicit AacWriter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace tarn::audio
