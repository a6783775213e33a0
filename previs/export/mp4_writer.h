#pragma once
// The MP4 file of an export on FFmpeg: H.264 High (libx264) or HEVC Main
// (libx265) from BGRA frames converted by swscale with BT.709 tags, the mp4
// muxer with the index moved to the front, and the first audio track of a
// file copied alongside without decoding, cut at the video's end (read only
// through its descriptor, and only from a plain audio file). Internal to the
// capture library; one thread at a time.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "export/export_failure.h"

namespace tarn::previs {

struct Mp4VideoSettings {
    int width = 0;
    int height = 0;
    int fps = 0;
    std::string codec;   // "h264" or "hevc"
    std::string quality; // "best" or "fast": the encoder's preset
    std::int64_t bitrate = 0;
    int keyInterval = 0;
    std::string encoder; // tests: another encoder's name; empty: libx264 or libx265
};

struct Mp4WriterState;

class Mp4Writer {
public:
    // `audioFd` is a descriptor the caller keeps open while the writer lives.
    // noEncoder when an encoder or the muxer is not available, or the audio
    // is no plain audio file (a playlist, a list of files, a video
    // container); noEncoder with a text of its own when MP4 cannot hold the
    // sound track's format (PCM, FLAC); invalid without an audio track, or
    // with one that gives no sample (its samples in another file).
    static ExportStart<std::unique_ptr<Mp4Writer>> open(const std::filesystem::path& out,
                                                        const Mp4VideoSettings& settings, std::optional<int> audioFd);
    // The formats a sound track may be in, as the refusal names them.
    static constexpr const char* kAudioFormats = "AAC, MP3, ALAC, Opus nebo AC-3";
    ~Mp4Writer();
    Mp4Writer(const Mp4Writer&) = delete;
    Mp4Writer& operator=(const Mp4Writer&) = delete;

    // One frame of premultiplied BGRA (top row first) at index / fps seconds;
    // audio is copied up to that time. failed when the encoder or
    // the file refuses it.
    ExportResult<void> appendVideo(const std::uint8_t* bgra, std::int64_t stride, std::int64_t index);
    // Copies audio packets that start no later than limitSec. False when a
    // packet was refused or the audio could not be read.
    bool pumpAudio(double limitSec);
    // Drains the encoder, ends the audio at frames / fps and closes the file.
    // failed when the file did not complete, or when the audio track ended
    // early because it could not be read (a shorter file is not a success).
    ExportResult<void> finish(std::int64_t frames);
    // Stops without completing the file (the caller removes it).
    void abandon();

private:
    explicit Mp4Writer(std::unique_ptr<Mp4WriterState> s);
    std::unique_ptr<Mp4WriterState> s_;
};

} // namespace tarn::previs
