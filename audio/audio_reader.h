#pragma once
// Decodes the first audio stream of a file we opened ourselves, to
// interleaved 32-bit float at a chosen rate and channel count.
//
// FFmpeg reads only the descriptor it is given: no protocols, no nested
// opens (playlists, concat lists, external references are refused), and
// only the demuxers of plain audio and media files.
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/audio_failure.h"
#include "audio/local_files.h"

namespace tarn::audio {

struct AudioReaderOptions {
    int outRate = 0;     // 0: the file's own rate
    int outChannels = 0; // 0: the file's own count
    // Mono to two channels at unity on both, two to one as their mean;
    // otherwise channels are taken as they are (extra ones dropped).
    bool houseMatrix = false;
};

class AudioReader {
public:
    // unsupported: no audio stream, unreadable, not an allowed format;
    // protected_: the demuxer marks the audio encrypted.
    static AudioResult<std::unique_ptr<AudioReader>> open(LocalFile file, AudioReaderOptions options = {});
    ~AudioReader();
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    int fileRate() const;
    int fileChannels() const;
    int outRate() const;
    int outChannels() const;
    // The stream's (else the container's) duration; not finite when unknown.
    double durationSec() const;
    // Length in file frames, from the duration; 0 when unknown.
    std::int64_t lengthFrames() const;

    // Positions the reader at a file frame (decoding from the nearest
    // earlier point and dropping what lies before it).
    bool seekToFileFrame(std::int64_t frame);
    // Up to `frames` output frames into `out` (interleaved); fewer only at
    // the end. A read error or an encrypted packet ends the stream; see
    // failure().
    std::size_t read(float* out, std::size_t frames);
    bool ended() const;
    std::optional<AudioFailure> failure() const;

private:
    struct Impl;
    explicit AudioReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace tarn::audio
