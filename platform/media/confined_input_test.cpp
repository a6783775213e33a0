/*
 * Checks that ConfinedInput opens only the containers on the given list and never follows a file
 * to another one. The fixtures are made by the ffmpeg command-line tool, which must be on the
 * path, and are then handed over as bare descriptors. A table pairs each file with a demuxer list
 * and the expected outcome, and inputs that open must also deliver a packet.
 */
#include "media/confined_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "core/app_paths.h"
#include "testing/temp_dir.h"

namespace tarn::media {
namespace {

namespace fs = std::filesystem;

// `ffmpeg -y <args> <file>`; true when it wrote the file.
bool makeMediaFixture(const fs::path& file, const std::string& args) {
    // The shell splits `args` into words, while the file stands in single quotes, so its path may
    // hold spaces but no single quote.
    const std::string cmd =
        "ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " '" + file.string() + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0 && fs::exists(file);
}

// Opens the file as FFmpeg would be given it: the descriptor only.
Expected<std::unique_ptr<ConfinedInput>, int> openConfinedFile(const fs::path& file, std::string_view demuxers,
                                                               FileDescriptor& fd) {
    // The descriptor goes to the caller because the input does not own it and reads through it for
    // as long as it lives.
    fd = FileDescriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(fd) << file;
    return ConfinedInput::open(fd.get(), demuxers);
}

TEST(ConfinedInputTest, FilesThatNameOtherFilesOrOtherContainersAreRefused) {
    testutil::TempDir outside, inside;
    const fs::path tone = outside / "tone.wav";
    ASSERT_TRUE(makeMediaFixture(tone, "-f lavfi -i sine=frequency=880:duration=1"));
    // Both lists name a real, playable file, so a refusal cannot be put down to a missing target.
    std::ofstream(inside / "list.m3u8") << "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n"
                                        << tone.string() << "\n#EXT-X-ENDLIST\n";
    std::ofstream(inside / "list.ffconcat") << "ffconcat version 1.0\nfile '" << tone.string() << "'\n";
    // Matroska is only on the media list, so this one file must be refused with one list and open
    // with the other.
    ASSERT_TRUE(makeMediaFixture(inside / "tone.mka", "-f lavfi -i sine=duration=0.5 -c:a flac"));
    ASSERT_TRUE(makeMediaFixture(inside / "tone.m4a", "-f lavfi -i sine=duration=0.5 -c:a aac"));
    ASSERT_TRUE(makeMediaFixture(inside / "tone.wav", "-f lavfi -i sine=duration=0.5"));
    ASSERT_TRUE(makeMediaFixture(inside / "tone.flac", "-f lavfi -i sine=duration=0.5"));
    const struct {
        const char* file;
        std::string_view demuxers;
        bool opens;
    } cases[] = {
        {"list.m3u8", kAudioFileDemuxers, false},     {"list.m3u8", kMediaFileDemuxers, false},
        {"list.ffconcat", kAudioFileDemuxers, false}, {"list.ffconcat", kMediaFileDemuxers, false},
        {"tone.mka", kAudioFileDemuxers, false},      {"tone.mka", kMediaFileDemuxers, true},
        {"tone.m4a", kAudioFileDemuxers, true},       {"tone.wav", kAudioFileDemuxers, true},
        {"tone.flac", kAudioFileDemuxers, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " with " + std::string(c.demuxers));
        // Declared before the input, so it is closed after the input is destroyed.
        FileDescriptor fd;
        auto input = openConfinedFile(inside / c.file, c.demuxers, fd);
        ASSERT_EQ(bool(input), c.opens);
        if (!input) continue;
        // What opens reads its own packets, from this descriptor alone.
        ASSERT_GE(avformat_find_stream_info((*input)->format(), nullptr), 0);
        AVPacket* packet = av_packet_alloc();
        EXPECT_GE(av_read_frame((*input)->format(), packet), 0);
        av_packet_free(&packet);
    }
}

} // namespace
} // namespace tarn::media
