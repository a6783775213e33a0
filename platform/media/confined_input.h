#pragma once
// FFmpeg reading a file we opened ourselves: its demuxer reads only the given
// descriptor, through our own I/O context, and may be one of a named list of
// demuxers. Nested opens (a playlist's entries, a concat list's files, a
// movie's external references) and every protocol are refused, so a file
// can never make FFmpeg read another one.
#include <memory>
#include <string_view>

#include "core/expected.h"

struct AVFormatContext;

namespace tarn::media {

// Plain audio files: what may be copied into a video as its sound track.
inline constexpr std::string_view kAudioFileDemuxers = "mov,mp4,m4a,3gp,3g2,mj2,mp3,aac,flac,ogg,wav,w64,aiff,caf";
// Audio and the media containers a user's recordings come in.
inline constexpr std::string_view kMediaFileDemuxers =
    "mov,mp4,m4a,3gp,3g2,mj2,mp3,aac,flac,ogg,wav,w64,aiff,caf,matroska,webm,avi";

class ConfinedInput {
public:
    // `fd` stays owned by the caller and must outlive the input; reads use
    // their own position, so the descriptor may be shared. The error is
    // FFmpeg's (an AVERROR value); a format outside `demuxers` is refused.
    static Expected<std::unique_ptr<ConfinedInput>, int> open(int fd, std::string_view demuxers);
    ~ConfinedInput();
    ConfinedInput(const ConfinedInput&) = delete;
    ConfinedInput& operator=(const ConfinedInput&) = delete;

    AVFormatContext* format() const;

private:
    struct Impl;
    explicit ConfinedInput(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace tarn::media
