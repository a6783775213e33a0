#include "audio/transcoder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "audio/audio_test_support.h"

namespace tarn::audio {
namespace {

using namespace testing;

class TranscodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveTool("ffmpeg") || !haveTool("ffprobe")) GTEST_SKIP() << "the ffmpeg tools are not installed";
    }

    static fs::path sine(const std::string& name, double sec, int channels = 1, int rate = 48000) {
        return makeFixture(name, "-f lavfi -i sine=f=440:r=" + std::to_string(rate) + ":d=" + std::to_string(sec) +
                                     " -ac " + std::to_string(channels) + " -c:a pcm_s16le");
    }

    static AudioResult<TranscodeOutput> transcode(const fs::path& src, TranscodeJob::Options o,
                                                  std::function<void(double)> progress = nullptr,
                                                  std::shared_ptr<TranscodeJob>* keep = nullptr) {
        auto file = resolveLocalURI(fileURL(src));
        if (!file) return unexpected(file.error());
        auto job = std::make_shared<TranscodeJob>(std::move(*file), o, std::move(progress));
        if (keep) *keep = job;
        return job->run();
    }

    static std::string probe(const fs::path& p, const char* entries) {
        return capture("ffprobe -v error -select_streams a:0 -show_entries stream=" + std::string(entries) +
                       " -of csv=p=0 " + shellQuote(p));
    }

    static std::size_t localFileCount() {
        auto dir = localAudioDirectory();
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(*dir)) ++n;
        return n;
    }
};

// A WAV header over a sparse file of exactly `bytes` bytes: 8 kHz, 8-bit mono.
fs::path sparseWav(const std::string& name, std::int64_t bytes) {
    fs::path p = fixtureDir() / name;
    std::ofstream(p, std::ios::binary | std::ios::trunc).close();
    FileDescriptor fd(::open(p.c_str(), O_WRONLY | O_CLOEXEC));
    auto le32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto le16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    std::string h = "RIFF" + le32(static_cast<std::uint32_t>(bytes - 8)) + "WAVEfmt " + le32(16) + le16(1) + le16(1) +
                    le32(8000) + le32(8000) + le16(1) + le16(8) + "data" + le32(static_cast<std::uint32_t>(bytes - 44));
    EXPECT_EQ(::write(fd.get(), h.data(), h.size()), 44);
    EXPECT_EQ(::ftruncate(fd.get(), bytes), 0);
    return p;
}

TEST_F(TranscodeTest, SourceSizeLimit) {
    // The exact limit gets past the size check and fails only on length.
    auto atLimit = transcode(sparseWav("limit.wav", kMaxTranscodeSourceBytes), {AudioKindNative::vo, 1200});
    ASSERT_FALSE(atLimit);
    EXPECT_EQ(atLimit.error(), AudioFailure::tooLong);
    auto over = transcode(sparseWav("over.wav", kMaxTranscodeSourceBytes + 1), {AudioKindNative::vo, 1200});
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), AudioFailure::tooBig);
    std::ofstream(fixtureDir() / "empty.wav", std::ios::trunc).close();
    EXPECT_EQ(transcode(fixtureDir() / "empty.wav", {}).error(), AudioFailure::unsupported);
    fs::remove(fixtureDir() / "limit.wav");
    fs::remove(fixtureDir() / "over.wav");
}

TEST_F(TranscodeTest, LengthLimitAndSkip) {
    auto ok = transcode(sine("s2.4.wav", 2.4), {AudioKindNative::vo, 2});
    ASSERT_TRUE(ok) << rawValue(ok.error());
    EXPECT_NEAR(ok->durationSec, 2.4, 1e-9);
    auto longer = transcode(sine("s2.6.wav", 2.6), {AudioKindNative::vo, 2});
    ASSERT_FALSE(longer);
    EXPECT_EQ(longer.error(), AudioFailure::tooLong);
    auto skipped = transcode(sine("s2.4.wav", 2.4), {AudioKindNative::vo, 1200, 2.395});
    ASSERT_FALSE(skipped);
    EXPECT_EQ(skipped.error(), AudioFailure::failed);
    auto skip = transcode(sine("s2.4.wav", 2.4), {AudioKindNative::vo, 1200, 1.4});
    ASSERT_TRUE(skip);
    EXPECT_NEAR(skip->durationSec, 1.0, 1e-9);
    // A recording cut at its limit instead of refused.
    auto cut = transcode(sine("s2.6.wav", 2.6), {AudioKindNative::vo, 2, 0, true});
    ASSERT_TRUE(cut);
    EXPECT_NEAR(cut->durationSec, 2.0, 1e-9);
}

TEST_F(TranscodeTest, HouseFormatByKind) {
    auto music = transcode(sine("mono.wav", 0.5, 1, 44100), {AudioKindNative::music, 1200});
    ASSERT_TRUE(music);
    EXPECT_EQ(probe(music->path, "codec_name,sample_rate,channels"), "aac,48000,2\n");
    EXPECT_TRUE(isMp4aFile(music->path));
    EXPECT_EQ(music->bytes, *fileSize(music->path));
    EXPECT_EQ(fileURL(music->path).rfind("file://", 0), 0u);
    auto brand =
        capture("ffprobe -v error -show_entries format_tags=major_brand -of csv=p=0 " + shellQuote(music->path));
    EXPECT_EQ(brand, "M4A \n");
    auto voice = transcode(sine("stereo.wav", 0.5, 2), {AudioKindNative::vo, 1200});
    ASSERT_TRUE(voice);
    EXPECT_EQ(probe(voice->path, "codec_name,sample_rate,channels"), "aac,48000,1\n");
}

TEST_F(TranscodeTest, PeaksPerTwentyMilliseconds) {
    auto one = transcode(sine("s1.wav", 1), {AudioKindNative::vo, 1200});
    ASSERT_TRUE(one);
    EXPECT_EQ(one->peaks.size(), 50u);
    auto more = transcode(sine("s1.01.wav", 1.01), {AudioKindNative::vo, 1200});
    ASSERT_TRUE(more);
    EXPECT_EQ(more->peaks.size(), 51u);
    for (double p : more->peaks) {
        EXPECT_GE(p, 0);
        EXPECT_LE(p, 1);
        EXPECT_EQ(p, std::round(p * 1000) / 1000);
    }
    // The sine source is at 1/8 of full scale.
    EXPECT_NEAR(more->peaks[10], 0.125, 0.002);
}

TEST(PeakMeter, SquareOverloadAndSilence) {
    std::vector<float> v(960 * 2 + 480);
    for (std::size_t i = 0; i < 960; ++i) v[i] = (i % 2) ? 1.0f : -1.0f;
    for (std::size_t i = 960; i < 1920; ++i) v[i] = 3.0f;
    PeakMeter m(1);
    m.consume(v.data(), v.size());
    EXPECT_EQ(m.finishPeaks(), (std::vector<double>{1, 1, 0}));
    PeakMeter stereo(2);
    const float frames[] = {0.1f, -0.4567f, 0.2f, 0.1f};
    stereo.consume(frames, 2);
    EXPECT_EQ(stereo.finishPeaks(), (std::vector<double>{0.457}));
}

TEST_F(TranscodeTest, ProtectedSourcesAndContainers) {
    auto enc = makeFixture("enc.mp4", "-f lavfi -i sine=d=0.5 -c:a aac -encryption_scheme cenc-aes-ctr "
                                      "-encryption_key 00112233445566778899aabbccddeeff "
                                      "-encryption_kid 00112233445566778899aabbccddeeff");
    auto p = transcode(enc, {});
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), AudioFailure::protected_);

    auto withAudio = makeFixture("av.mp4", "-f lavfi -i testsrc=size=64x48:rate=10:d=0.5 -f lavfi -i sine=d=0.5 "
                                           "-c:v mpeg4 -c:a aac -shortest");
    auto a = transcode(withAudio, {});
    ASSERT_TRUE(a) << rawValue(a.error());
    EXPECT_NEAR(a->durationSec, 0.5, 0.05);

    auto noAudio = makeFixture("v.mp4", "-f lavfi -i testsrc=size=64x48:rate=10:d=0.5 -c:v mpeg4");
    EXPECT_EQ(transcode(noAudio, {}).error(), AudioFailure::unsupported);

    auto inner = sine("s1.wav", 1);
    fs::path list = fixtureDir() / "list.ffconcat";
    std::ofstream(list) << "ffconcat version 1.0\nfile '" << inner.string() << "'\n";
    EXPECT_EQ(transcode(list, {}).error(), AudioFailure::unsupported);
    fs::path m3u = fixtureDir() / "list.m3u8";
    std::ofstream(m3u) << "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" << inner.string() << "\n#EXT-X-ENDLIST\n";
    EXPECT_EQ(transcode(m3u, {}).error(), AudioFailure::unsupported);

    // A header claiming 1.75 GHz is refused at once, not resampled for minutes.
    auto wild = sine("wild.wav", 1);
    {
        std::fstream f(wild, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(24);
        const char rate[4] = {0x40, 0x69, 0x63, 0x68};
        f.write(rate, 4);
    }
    EXPECT_EQ(transcode(wild, {}).error(), AudioFailure::unsupported);
}

TEST_F(TranscodeTest, CancelEndsAbortedWithoutAFile) {
    auto src = sine("s1.wav", 1);
    const std::size_t before = localFileCount();
    std::shared_ptr<TranscodeJob> job;
    std::vector<double> progress;
    auto r = transcode(
        src, {AudioKindNative::vo, 1200},
        [&](double p) {
            progress.push_back(p);
            job->cancel(); // from inside the pump, as a cancel from another thread would land
        },
        &job);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), AudioFailure::aborted);
    EXPECT_FALSE(progress.empty());
    for (double p : progress) EXPECT_LT(p, 1.0);
    EXPECT_EQ(localFileCount(), before);

    AudioTranscoder table;
    auto file = resolveLocalURI(fileURL(src));
    auto early = std::make_shared<TranscodeJob>(std::move(*file), TranscodeJob::Options{}, nullptr);
    table.put("j", early);
    table.cancel("j");
    table.cancel("nobody");
    EXPECT_EQ(early->run().error(), AudioFailure::aborted);
    EXPECT_EQ(localFileCount(), before);
}

TEST(AudioTranscoder, SameIdReplacesAndRemovalKeepsTheNewer) {
    AudioTranscoder table;
    auto src = [] {
        LocalFile f;
        return f;
    };
    auto first = std::make_shared<TranscodeJob>(src(), TranscodeJob::Options{}, nullptr);
    auto second = std::make_shared<TranscodeJob>(src(), TranscodeJob::Options{}, nullptr);
    table.put("x", first);
    table.put("x", second);
    table.cancel("x");
    EXPECT_FALSE(first->cancelled());
    EXPECT_TRUE(second->cancelled());
    table.removeJob("x", first);
    EXPECT_EQ(table.job("x"), second);
    table.removeJob("x", second);
    EXPECT_EQ(table.job("x"), nullptr);
}

} // namespace
} // namespace tarn::audio
