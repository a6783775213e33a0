/*
 * Runs generated audio files through TranscodeJob and checks the result's numbers, the written
 * file as ffprobe and ffmpeg see it, and what is left in the local audio folder. Tests on the
 * TranscodeTest fixture go through its transcode helper and are skipped without the ffmpeg tools;
 * the PeakMeter and AudioTranscoder tests work in memory and need neither. One pair of tests works
 * together: the parent starts this same binary again to run the child test, then kills it in the
 * middle of a transcode.
 */
#include "audio/transcoder.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "audio/audio_test_support.h"

namespace tarn::audio {
namespace {

using namespace testing;

class TranscodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip raised in SetUp also keeps the test body from running, so the tests need no check
        // of their own.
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
        // Handed out before run() starts, because run() blocks until the end and a progress
        // callback may need the job while it works.
        if (keep) *keep = job;
        return job->run();
    }

    static std::string probe(const fs::path& p, const char* entries) {
        return capture("ffprobe -v error -select_streams a:0 -show_entries stream=" + std::string(entries) +
                       " -of csv=p=0 " + shellQuote(p));
    }

    // Counts hidden entries too, so a pending file left behind shows up as well as a finished one.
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
    // Creates the file or empties an old one first, as the open below has no O_CREAT.
    std::ofstream(p, std::ios::binary | std::ios::trunc).close();
    FileDescriptor fd(::open(p.c_str(), O_WRONLY | O_CLOEXEC));
    auto le32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto le16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    // The RIFF size leaves out its own 8 bytes and the data size the whole 44-byte header. At 8000
    // one-byte frames a second, a file at the source limit claims over seven hours of sound.
    std::string h = "RIFF" + le32(static_cast<std::uint32_t>(bytes - 8)) + "WAVEfmt " + le32(16) + le16(1) + le16(1) +
                    le32(8000) + le32(8000) + le16(1) + le16(8) + "data" + le32(static_cast<std::uint32_t>(bytes - 44));
    EXPECT_EQ(::write(fd.get(), h.data(), h.size()), 44);
    // Extending by ftruncate leaves a hole that reads as zeros, so a 200 MiB source costs hardly
    // any disk or time to make.
    EXPECT_EQ(::ftruncate(fd.get(), bytes), 0);
    return p;
}

TEST_F(TranscodeTest, SourceSizeLimit) {
    // The exact limit gets past the size check and fails only on length
    // (judged by what is decoded: a short limit keeps the test quick).
    auto atLimit = transcode(sparseWav("limit.wav", kMaxTranscodeSourceBytes), {AudioKindNative::vo, 10});
    ASSERT_FALSE(atLimit);
    EXPECT_EQ(atLimit.error(), AudioFailure::tooLong);
    // One byte more is refused on size alone, before the source is opened, so the length limit
    // given here plays no part.
    auto over = transcode(sparseWav("over.wav", kMaxTranscodeSourceBytes + 1), {AudioKindNative::vo, 1200});
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), AudioFailure::tooBig);
    std::ofstream(fixtureDir() / "empty.wav", std::ios::trunc).close();
    EXPECT_EQ(transcode(fixtureDir() / "empty.wav", {}).error(), AudioFailure::unsupported);
    fs::remove(fixtureDir() / "limit.wav");
    fs::remove(fixtureDir() / "over.wav");
}

TEST_F(TranscodeTest, LengthLimitAndSkip) {
    // 2.4 s is 115,200 frames, within the 120,000 that a 2 s limit allows with its half second of
    // grace; 2.6 s is 124,800 and fails.
    auto ok = transcode(sine("s2.4.wav", 2.4), {AudioKindNative::vo, 2});
    ASSERT_TRUE(ok) << rawValue(ok.error());
    EXPECT_NEAR(ok->durationSec, 2.4, 1e-9);
    auto longer = transcode(sine("s2.6.wav", 2.6), {AudioKindNative::vo, 2});
    ASSERT_FALSE(longer);
    EXPECT_EQ(longer.error(), AudioFailure::tooLong);
    // Skipping 2.395 s leaves about 5 ms, or 240 frames, under the 480-frame minimum. The error is
    // failed, not unsupported, because the source does have audio before the skip.
    auto skipped = transcode(sine("s2.4.wav", 2.4), {AudioKindNative::vo, 1200, 2.395});
    ASSERT_FALSE(skipped);
    EXPECT_EQ(skipped.error(), AudioFailure::failed);
    auto skip = transcode(sine("s2.4.wav", 2.4), {AudioKindNative::vo, 1200, 1.4});
    ASSERT_TRUE(skip);
    EXPECT_NEAR(skip->durationSec, 1.0, 1e-9);
    // A recording cut at its limit instead of refused.
    auto cut = transcode(sine("s2.6.wav", 2.6), {AudioKindNative::vo, 2, 0, true});
    // The same source and limit that failed above now succeed, and the length is exactly 2 s: the
    // grace is not added to a cut.
    ASSERT_TRUE(cut);
    EXPECT_NEAR(cut->durationSec, 2.0, 1e-9);
}

// Sources whose container length is only an estimate, each 20 s long: a VBR
// MP3 without a Xing header and raw ADTS, loud first (estimated short), and an
// MP3 quiet first (estimated at over 80 s).
TEST_F(TranscodeTest, DecodesToTheRealEndNotTheEstimate) {
    // Seeded noise: the container estimates the fixtures make stay the same from run to run.
    const std::string loudFirst = "-f lavfi -i anoisesrc=d=2:c=white:a=0.5:seed=3 -f lavfi -i sine=f=440:d=18 "
                                  "-filter_complex [0][1]concat=n=2:v=0:a=1 -ac 2 ";
    const std::string quietFirst =
        "-f lavfi -i anullsrc=r=44100:cl=stereo:d=4 -f lavfi -i anoisesrc=d=16:c=white:a=0.5:r=44100:seed=3 "
        "-filter_complex '[0]aformat=channel_layouts=stereo[a];[1]aformat=channel_layouts=stereo[b];[a][b]concat=n=2:"
        "v=0:a=1' ";
    struct Case {
        const char* name;
        std::string args;
    } cases[] = {
        {"vbr-noxing.mp3", loudFirst + "-ar 44100 -c:a libmp3lame -q:a 0 -write_xing 0"},
        {"loud.aac", loudFirst + "-ar 48000 -c:a aac -b:a 256k -f adts"},
        {"quiet-noxing.mp3", quietFirst + "-c:a libmp3lame -q:a 0 -write_xing 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto src = makeFixture(c.name, c.args);
        // The leading zero changes no number but lets stod return 0 instead of throwing when the
        // tool prints nothing.
        const double estimate =
            std::stod("0" + capture("ffprobe -v error -show_entries format=duration -of csv=p=0 " + shellQuote(src)));
        ASSERT_GT(std::fabs(estimate - 20), 1.0) << "the fixture's estimate is right; it shows nothing";
        auto out = transcode(src, {AudioKindNative::music, 30});
        ASSERT_TRUE(out) << rawValue(out.error());
        // Encoder delay and padding of the source add a few hundredths at most.
        EXPECT_NEAR(out->durationSec, 20.0, 0.08);
        // 20 s in windows of 20 ms is 1000 peaks, and the 0.08 s allowed above is worth four more
        // or fewer.
        EXPECT_NEAR(out->peaks.size(), 1000u, 4u);
        const double probed = std::stod(
            "0" + capture("ffprobe -v error -show_entries format=duration -of csv=p=0 " + shellQuote(out->path)));
        EXPECT_NEAR(probed, 20.0, 0.1);
        // Every sample decoded from the output, counted.
        const std::string bytes =
            capture("ffmpeg -nostdin -v error -i " + shellQuote(out->path) + " -f f32le -ac 1 -ar 48000 - | wc -c");
        // Mono 32-bit floats take 4 bytes a sample, so 20 s should come to about 3,840,000 bytes,
        // or 960,000 samples. The tolerance is two AAC frames of 1024 samples.
        EXPECT_NEAR(std::stod("0" + bytes) / 4, out->durationSec * 48000, 2048);
    }
    // Judged by what was decoded: 20 s is too long for 19, whatever the estimate says.
    auto shorter = transcode(fixtureDir() / cases[0].name, {AudioKindNative::music, 19});
    // The limit of 19 s refuses beyond 936,000 frames, which the 960,000 or so of this source
    // pass. Its container estimate only paces the progress reports.
    ASSERT_FALSE(shorter);
    EXPECT_EQ(shorter.error(), AudioFailure::tooLong);
}

// Each kind gets a source of the other channel count, mono for music and stereo for voice, so the
// test fails if channels are merely passed through. The 44.1 kHz source does the same for the
// sample rate.
TEST_F(TranscodeTest, HouseFormatByKind) {
    auto music = transcode(sine("mono.wav", 0.5, 1, 44100), {AudioKindNative::music, 1200});
    ASSERT_TRUE(music);
    EXPECT_EQ(probe(music->path, "codec_name,sample_rate,channels"), "aac,48000,2\n");
    EXPECT_TRUE(isMp4aFile(music->path));
    EXPECT_EQ(music->bytes, *fileSize(music->path));
    EXPECT_EQ(fileURL(music->path).rfind("file://", 0), 0u);
    auto brand =
        capture("ffprobe -v error -show_entries format_tags=major_brand -of csv=p=0 " + shellQuote(music->path));
    // A brand is four characters long, hence the space before the line break.
    EXPECT_EQ(brand, "M4A \n");
    auto voice = transcode(sine("stereo.wav", 0.5, 2), {AudioKindNative::vo, 1200});
    ASSERT_TRUE(voice);
    EXPECT_EQ(probe(voice->path, "codec_name,sample_rate,channels"), "aac,48000,1\n");
}

// One second is 48,000 frames, exactly 50 windows. 1.01 s is 48,480: the 480 left over make the
// 51st peak when finishPeaks closes the part window. A 20 ms window holds 8.8 cycles of the 440 Hz
// tone, so each full one reaches the crest.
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
        // Exact equality is fair here, as finishPeaks computes its values with this same
        // expression.
        EXPECT_EQ(p, std::round(p * 1000) / 1000);
    }
    // The sine source is at 1/8 of full scale.
    EXPECT_NEAR(more->peaks[10], 0.125, 0.002);
}

TEST(PeakMeter, SquareOverloadAndSilence) {
    // Two full windows and a half one: a full-scale square wave, samples at three times full scale
    // that must be clamped to 1, and silence that still has to yield a peak of its own.
    std::vector<float> v(960 * 2 + 480);
    for (std::size_t i = 0; i < 960; ++i) v[i] = (i % 2) ? 1.0f : -1.0f;
    for (std::size_t i = 960; i < 1920; ++i) v[i] = 3.0f;
    PeakMeter m(1);
    m.consume(v.data(), v.size());
    EXPECT_EQ(m.finishPeaks(), (std::vector<double>{1, 1, 0}));
    PeakMeter stereo(2);
    const float frames[] = {0.1f, -0.4567f, 0.2f, 0.1f};
    // Two frames of two channels share one window. The loudest sample is negative and in the
    // second channel, so the result needs both the absolute value and the fold over channels:
    // 0.4567 becomes 0.457.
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

    // The picture is the first stream, so this passes only if the reader looks past it to the
    // audio.
    auto withAudio = makeFixture("av.mp4", "-f lavfi -i testsrc=size=64x48:rate=10:d=0.5 -f lavfi -i sine=d=0.5 "
                                           "-c:v mpeg4 -c:a aac -shortest");
    auto a = transcode(withAudio, {});
    ASSERT_TRUE(a) << rawValue(a.error());
    EXPECT_NEAR(a->durationSec, 0.5, 0.05);

    auto noAudio = makeFixture("v.mp4", "-f lavfi -i testsrc=size=64x48:rate=10:d=0.5 -c:v mpeg4");
    EXPECT_EQ(transcode(noAudio, {}).error(), AudioFailure::unsupported);

    // Both playlists name a WAV that exists and reads well on its own, so the refusals below come
    // from the list formats and not from a missing file.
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
        // The sample rate stands at byte 24 of a plain WAV header, low byte first.
        f.seekp(24);
        const char rate[4] = {0x40, 0x69, 0x63, 0x68};
        f.write(rate, 4);
    }
    EXPECT_EQ(transcode(wild, {}).error(), AudioFailure::unsupported);

    // A metadata item claiming 2 GB is not allocated: the file reads, or is refused, in little memory.
    auto info = sine("info.wav", 0.1);
    {
        std::ifstream in(info, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto le32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
        // Both sizes are far beyond what follows: the item claims 2,063,597,582 bytes and has a
        // single one.
        const std::string list = "LIST" + le32(0xf900001a) + "INFO" + "ISFT" + le32(0x7b00000e) + "x";
        // Offset 36 lies just after the 12-byte RIFF header and the 24-byte format chunk, so the
        // reader meets the list before the audio.
        bytes.insert(36, list);
        std::ofstream(info, std::ios::binary | std::ios::trunc) << bytes;
    }
    // ru_maxrss is the highest value of the process's life and never falls, so the difference
    // shows only growth beyond the earlier peak. An allocation of the claimed size, once touched,
    // would go far past the 600 MiB allowed.
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    (void)transcode(info, {});
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 600 * 1024); // kB
}

TEST_F(TranscodeTest, CancelEndsAbortedWithoutAFile) {
    auto src = sine("s1.wav", 1);
    const std::size_t before = localFileCount();
    std::shared_ptr<TranscodeJob> job;
    std::vector<double> progress;
    // The first block is always reported, so the callback runs once even for a source this short.
    // run() then writes that block, sees the flag at the top of its loop and removes the pending
    // file on the way out.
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
    // Cancelled before it starts, the job needs a real source all the same: run() checks the size
    // before the flag, and an unreadable one would end as unsupported instead of aborted.
    auto early = std::make_shared<TranscodeJob>(std::move(*file), TranscodeJob::Options{}, nullptr);
    table.put("j", early);
    table.cancel("j");
    table.cancel("nobody");
    EXPECT_EQ(early->run().error(), AudioFailure::aborted);
    EXPECT_EQ(localFileCount(), before);
}

// The child of KilledHalfwayLeavesNoFileUnderItsName: transcodes the file it
// is given, slowly enough to be killed on the way.
TEST_F(TranscodeTest, KilledHalfwayChild) {
    // The variable is the switch: in an ordinary run it is not set and the test skips itself.
    const char* src = std::getenv("TARN_TRANSCODE_CHILD_SOURCE");
    if (!src) GTEST_SKIP() << "run by KilledHalfwayLeavesNoFileUnderItsName";
    std::shared_ptr<TranscodeJob> job;
    // The callback runs on the transcoding thread, so its sleep holds up the decoding. Reports
    // come at least 200 ms apart, each adding 50 ms, which with a 60 s source leaves the parent
    // time to strike.
    auto r = transcode(
        src, {AudioKindNative::music, 1200}, [](double) { std::this_thread::sleep_for(std::chrono::milliseconds(50)); },
        &job);
    EXPECT_TRUE(r);
}

TEST_F(TranscodeTest, KilledHalfwayLeavesNoFileUnderItsName) {
    // Inside the caches folder, which the child shares (its own TARN_HOME is new).
    const fs::path src = *localAudioDirectory() / "..";
    // The source goes one level above the audio folder, where names() does not list it.
    auto fixture = fs::canonical(src) / "killed-src.wav";
    fs::copy_file(sine("s60.wav", 60, 2), fixture, fs::copy_options::overwrite_existing);
    auto names = [] {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(*localAudioDirectory())) out.push_back(e.path().filename());
        return out;
    };
    const auto before = names();

    std::string self = fs::read_symlink("/proc/self/exe");
    std::vector<std::string> args = {self, "--gtest_filter=TranscodeTest.KilledHalfwayChild"};
    // Sharing the caches folder makes the child's pending file appear where the parent watches for
    // it.
    std::vector<std::string> envs = {"TARN_TRANSCODE_CHILD_SOURCE=" + fixture.string(),
                                     "TARN_CACHE_DIR=" + AppPaths::caches().string(), "QT_QPA_PLATFORM=offscreen"};
    // PATH is passed on because the child goes through SetUp too and must find the ffmpeg tools.
    for (const char* keep : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* v = std::getenv(keep)) envs.push_back(std::string(keep) + "=" + v);
    const pid_t pid = spawnQuiet(self, std::move(args), std::move(envs));
    ASSERT_GT(pid, 0);

    // Killed once the output has grown past its start.
    fs::path partial;
    // Polls every 20 ms for at least 12 s in all and stops at the first pending file that is large
    // enough.
    for (int i = 0; i < 600 && partial.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (const auto& e : fs::directory_iterator(*localAudioDirectory())) {
            std::error_code ec;
            if (e.path().filename().string().rfind(".partial-", 0) == 0 && fs::file_size(e.path(), ec) > 4096)
                partial = e.path();
        }
    }
    ::kill(pid, SIGKILL);
    // SIGKILL cannot be caught, so the child never reaches its own removal of the pending file.
    // waitpid reaps it and yields the status that tells a kill from a normal exit.
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_FALSE(partial.empty()) << "the child wrote nothing";
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child finished before it was killed";

    auto after = names();
    // The pending file is the one leftover expected; with it taken out, the listing must match the
    // one from before.
    std::erase(after, partial.filename().string());
    EXPECT_EQ(after, before); // nothing under a final name

    // The next start sweeps it once it is old, and only our own leftovers.
    const fs::path other = *localAudioDirectory() / ".partial"; // not one of ours: no name after the prefix
    // The temporary stream closes at the end of this statement, so the write cannot disturb the
    // time set below.
    std::ofstream(other).put('x');
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(other, old);
    // The first sweep separates the two conditions: one file has the right name but is young, the
    // other is old but has the wrong name. Both must survive. Ageing the first then shows that its
    // time alone decided.
    sweepPendingFiles();
    EXPECT_TRUE(fs::exists(partial)) << "too young to be a crash's";
    fs::last_write_time(partial, old);
    sweepPendingFiles();
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_TRUE(fs::exists(other));
    fs::remove(other);
    fs::remove(fixture);
}

TEST(AudioTranscoder, SameIdReplacesAndRemovalKeepsTheNewer) {
    AudioTranscoder table;
    auto src = [] {
        // An empty source will do, since these jobs are never run: only their identity and their
        // cancel flags matter.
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
    // Stands for the replaced job ending late: its removal must leave the newer entry in place.
    table.removeJob("x", first);
    EXPECT_EQ(table.job("x"), second);
    table.removeJob("x", second);
    EXPECT_EQ(table.job("x"), nullptr);
}

} // namespace
} // namespace tarn::audio
