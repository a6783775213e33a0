/*
 * Runs whole renders and checks the mixed samples, the encoded file and what is left on disk. The
 * fixture's render() collects the tap's blocks as pcm, so the mix is judged before AAC coding
 * alters it. The main reference comes from ffmpeg, which builds an equivalent filter graph and
 * also decodes the result; without the tools the tests are skipped. The shared sources are 4 s
 * tones, one mono at 44.1 kHz and one stereo at 48 kHz, which exercise both the converting and the
 * direct read.
 */
#include "audio/mixdown.h"

#include <cmath>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "audio/audio_test_support.h"
#include "core/json_fields.h"

namespace tarn::audio {
namespace {

using namespace testing;

class MixdownTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveTool("ffmpeg") || !haveTool("ffprobe")) GTEST_SKIP() << "the ffmpeg tools are not installed";
        mono441 = makeFixture("mono441.wav", "-f lavfi -i sine=f=330:r=44100:d=4 -c:a pcm_f32le");
        stereo48 = makeFixture("stereo48.wav", "-f lavfi -i sine=f=550:r=48000:d=4 -f lavfi -i sine=f=770:r=48000:d=4 "
                                               "-filter_complex amerge=inputs=2 -c:a pcm_f32le");
    }

    static Json clip(const std::string& id, const fs::path& file, double fileStart, double s, double e, Json envelope) {
        return Json{{"id", id},        {"kind", "music"}, {"uri", fileURL(file)},           {"fileStartSec", fileStart},
                    {"sceneStart", s}, {"sceneEnd", e},   {"envelope", std::move(envelope)}};
    }
    static Json range(double s, double e, double d) { return Json{{"srcStart", s}, {"srcEnd", e}, {"dstStart", d}}; }
    // Two equal points hold the gain from 0 to 100 s. One point would not do, as an envelope is
    // silent away from a lone point.
    static Json flat(double g) { return Json::array({Json{{"t", 0}, {"g", g}}, Json{{"t", 100}, {"g", g}}}); }

    struct Rendered {
        AudioResult<MixOutput> out;
        std::vector<float> pcm;
        std::vector<double> progress;
    };
    Rendered render(const Json& plan, const std::string& id = "m") {
        Rendered r{unexpected(AudioFailure::failed), {}, {}};
        r.out = mixdown.render(
            json::dumpJson(plan), id, [&](double p) { r.progress.push_back(p); },
            [&](const float* f, std::size_t n) { r.pcm.insert(r.pcm.end(), f, f + n * 2); });
        return r;
    }

    AudioMixdown mixdown;
    fs::path mono441, stereo48;
};

TEST_F(MixdownTest, MatchesTheToolsFilterGraph) {
    // Scene 0…1 s and 2…3 s, cut together; a 44.1 kHz mono clip at gain 0.5
    // over everything, a 48 kHz stereo clip from 0.5 s to 2.5 s.
    const Json plan{
        {"totalSamples", 96000},
        {"ranges", Json::array({range(0, 1, 0), range(2, 3, 1)})},
        {"clips", Json::array({clip("a", mono441, 0, 0, 4, flat(0.5)), clip("b", stereo48, 0, 0.5, 2.5, flat(1))})}};
    auto r = render(plan);
    ASSERT_TRUE(r.out) << rawValue(r.out.error());
    ASSERT_EQ(r.pcm.size(), 96000u * 2);

    // The same pieces by the tool: each file read from its offset, resampled,
    // trimmed, weighted, ramped at the cuts and delayed to its place.
    struct Piece {
        fs::path file;
        double offset;
        int frames, delay;
        double gain;
        bool fadeIn, fadeOut, mono;
    };
    // One row per clip and range. Clip b starts at scene 0.5, so in the second range it is read
    // from 2 - 0.5 = 1.5 s; it ends by itself at scene 2.5 and gets no fade-out there. Clip a runs
    // on past scene 3 and is ramped at that cut. Its first row has no fade-in, because clip and
    // range both begin at scene 0.
    const Piece pieces[] = {
        {mono441, 0, 48000, 0, 0.5, false, true, true},
        {stereo48, 0, 24000, 24000, 1, false, true, false},
        {mono441, 2, 48000, 48000, 0.5, true, true, true},
        {stereo48, 1.5, 24000, 48000, 1, true, false, false},
    };
    std::ostringstream cmd, graph;
    cmd << "ffmpeg -nostdin -hide_banner -loglevel error -y";
    int i = 0;
    for (const auto& p : pieces) {
        cmd << " -ss " << p.offset << " -i " << shellQuote(p.file);
        // Here pan copies the mono channel to both sides at full level, as the mixer does.
        graph << "[" << i << ":a]aresample=48000,atrim=end_sample=" << p.frames << ",asetpts=N/SR/TB"
              << (p.mono ? ",pan=stereo|c0=c0|c1=c0" : "") << ",volume=" << p.gain;
        // Linear ramps of 480 samples, like the mixer's cut ramps. With 48000 frames the fade-out
        // starts at 47520.
        if (p.fadeIn) graph << ",afade=t=in:ss=0:ns=480:curve=tri";
        if (p.fadeOut) graph << ",afade=t=out:ss=" << p.frames - 480 << ":ns=480:curve=tri";
        graph << ",adelay=delays=" << p.delay << "S:all=1[p" << i << "];";
        ++i;
    }
    // With normalize=0, amix adds its inputs without scaling them down by their number. Padding
    // and then trimming fix the length at 96000 frames, so the two buffers can be compared index
    // by index.
    graph << "[p0][p1][p2][p3]amix=inputs=4:normalize=0:duration=longest,apad=whole_len=96000,atrim=end_sample=96000";
    fs::path ref = fixtureDir() / "mix-reference.f32";
    cmd << " -filter_complex " << shellQuote(graph.str()) << " -f f32le -ac 2 -ar 48000 " << shellQuote(ref);
    ASSERT_TRUE(runTool(cmd.str())) << cmd.str();
    auto want = readFloats(ref);
    ASSERT_EQ(want.size(), r.pcm.size());
    double worst = 0;
    std::size_t at = 0;
    for (std::size_t k = 0; k < want.size(); ++k) {
        double d = std::fabs(double(want[k]) - r.pcm[k]);
        if (d > worst) {
            worst = d;
            at = k;
        }
    }
    EXPECT_LE(worst, 1e-4) << "at frame " << at / 2;

    // The encoded file, decoded by the tool, stays within -20 dB RMS of the mix.
    fs::path decoded = fixtureDir() / "mix-decoded.f32";
    ASSERT_TRUE(runTool("ffmpeg -nostdin -y -i " + shellQuote(r.out->path) + " -f f32le -ac 2 -ar 48000 " +
                        shellQuote(decoded)));
    auto dec = readFloats(decoded);
    ASSERT_GE(dec.size(), r.pcm.size());
    double err = 0, sig = 0;
    // Sums error and signal energy over the plan's length; -20 dB is a ratio of 0.01. Samples are
    // compared at equal indexes, so a delay left in by the encoder would count as error too.
    for (std::size_t k = 0; k < r.pcm.size(); ++k) {
        err += (dec[k] - r.pcm[k]) * double(dec[k] - r.pcm[k]);
        sig += r.pcm[k] * double(r.pcm[k]);
    }
    EXPECT_LT(10 * std::log10(err / sig), -20);
    // Decoding pads to whole AAC frames of 1024.
    EXPECT_LE(dec.size() / 2, 96000u + 2048);

    EXPECT_EQ(
        capture(
            "ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 " +
            shellQuote(r.out->path)),
        "aac,48000,2\n");
    EXPECT_DOUBLE_EQ(r.out->durationSec, 2.0);
    // The size was taken before the commit, and the committed file must still have it.
    EXPECT_EQ(r.out->bytes, *fileSize(r.out->path));
    EXPECT_EQ(r.out->path.parent_path().filename(), "previs-export");
    EXPECT_EQ(r.progress.back(), 1.0);
}

// 4800 frames are one block, and with nothing added to the cleared buffer it is 9600 zeros. Its
// progress of 4800 / 4800 is capped at 0.99, then 1.0 follows the commit. The duration is 4800 /
// 48000 = 0.1 s.
TEST_F(MixdownTest, NoClipsIsSilenceAndOneBlockReportsTwice) {
    auto r = render(Json{{"totalSamples", 4800}, {"ranges", Json::array()}, {"clips", Json::array()}});
    ASSERT_TRUE(r.out);
    EXPECT_EQ(r.pcm, std::vector<float>(9600, 0.0f));
    EXPECT_EQ(r.progress, (std::vector<double>{0.99, 1.0}));
    EXPECT_DOUBLE_EQ(r.out->durationSec, 0.1);
}

// Both ranges play scene 0 to 1, so the clip gives two pieces with a reader each, and frame f must
// match frame f + 48000. The second clip repeats the id at gain 0: the plan is accepted and the
// clip adds nothing.
TEST_F(MixdownTest, OneClipInTwoRangesAndOneIdTwice) {
    // The stereo clip's first second twice, back to back, with its two channels kept apart.
    const Json plan{
        {"totalSamples", 96000},
        {"ranges", Json::array({range(0, 1, 0), range(0, 1, 1)})},
        {"clips", Json::array({clip("b", stereo48, 0, 0, 1, flat(1)), clip("b", stereo48, 0, 0, 1, flat(0))})}};
    auto r = render(plan);
    ASSERT_TRUE(r.out);
    double apart = 0;
    for (std::size_t f = 1000; f < 47000; f += 997) {
        EXPECT_NEAR(r.pcm[f * 2], r.pcm[(f + 48000) * 2], 1e-6) << f;
        EXPECT_NEAR(r.pcm[f * 2 + 1], r.pcm[(f + 48000) * 2 + 1], 1e-6) << f;
        apart += std::fabs(r.pcm[f * 2] - r.pcm[f * 2 + 1]);
    }
    // The channels carry 550 Hz and 770 Hz; feeding one signal to both sides would leave this sum
    // at 0.
    EXPECT_GT(apart, 0.5);
}

// A piece is read where it lies in the file, not where the container's
// length estimate would cap it: a VBR MP3 without a Xing header, loud first,
// estimated at a few seconds, with its tone from 12 s to 20 s.
TEST_F(MixdownTest, SeeksPastTheLengthEstimate) {
    auto mp3 = makeFixture("tone-late.mp3",
                           "-f lavfi -i anoisesrc=d=2:c=white:a=0.5:r=44100 -f lavfi -i anullsrc=r=44100:cl=mono:d=10 "
                           "-f lavfi -i sine=f=440:r=44100:d=8 -filter_complex '[0][1][2]concat=n=3:v=0:a=1' "
                           "-c:a libmp3lame -q:a 0 -write_xing 0");
    // The leading 0 lets std::stod() read empty output as 0 instead of throwing.
    const double estimate =
        std::stod("0" + capture("ffprobe -v error -show_entries format=duration -of csv=p=0 " + shellQuote(mp3)));
    ASSERT_LT(estimate, 12) << "the estimate reaches the tone; the fixture shows nothing";
    // The clip starts at scene 0 and file second 0, so scene 16 is second 16 of the file, 4 s into
    // the tone.
    const Json plan{{"totalSamples", 48000},
                    {"ranges", Json::array({range(16, 17, 0)})},
                    {"clips", Json::array({clip("t", mp3, 0, 0, 20, flat(1))})}};
    auto r = render(plan);
    ASSERT_TRUE(r.out) << rawValue(r.out.error());
    double sum = 0;
    // Sums the left channel over 43200 - 4800 = 38400 frames, which leaves out the 480-frame ramps
    // at both cuts.
    for (std::size_t f = 4800; f < 43200; ++f) sum += double(r.pcm[f * 2]) * r.pcm[f * 2];
    // ffmpeg's sine source has an amplitude of 1/8, and the RMS of a sine is its amplitude /
    // sqrt(2), here about 0.088. Silence would give 0, well outside the tolerance.
    EXPECT_NEAR(std::sqrt(sum / 38400), 0.125 / std::sqrt(2.0), 0.02); // the tone, not the silence before it
}

TEST_F(MixdownTest, FailuresBeforeAnyFile) {
    auto dir = *previsOutputFolder();
    auto count = [&] {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
        return n;
    };
    // The failures below all come before run() creates its pending file, so the number of entries
    // in the output folder must not change.
    const std::size_t before = count();
    Json outside = Json{{"totalSamples", 4800},
                        {"ranges", Json::array()},
                        {"clips", Json::array({clip("x", "/etc/hostname", 0, 0, 1, flat(1))})}};
    // With no ranges the file would not be read at all; the plan is refused when render() resolves
    // the clip's URI.
    EXPECT_EQ(render(outside).out.error(), AudioFailure::unsupported);
    EXPECT_EQ(render(Json::array()).out.error(), AudioFailure::failed);
    // 129 pieces over one block.
    Json crowded{{"totalSamples", 4800},
                 {"ranges", Json::array()},
                 {"clips", Json::array({clip("a", mono441, 0, 0, 1, flat(1))})}};
    // Each range lasts 0.1 s, or 4800 frames, and lands at output 0. The 129 pieces thus share the
    // single block, one more than kMaxPiecesPerBlock.
    for (int i = 0; i < 129; ++i) crowded["ranges"].push_back(range(0, 0.1, 0));
    EXPECT_EQ(render(crowded).out.error(), AudioFailure::failed);
    EXPECT_EQ(count(), before);
}

TEST_F(MixdownTest, CancelLeavesNoFileAndNoFinalProgress) {
    const Json plan{{"totalSamples", 48000 * 3},
                    {"ranges", Json::array({range(0, 3, 0)})},
                    {"clips", Json::array({clip("a", mono441, 0, 0, 3, flat(1))})}};
    auto dir = *previsOutputFolder();
    std::size_t before = std::distance(fs::directory_iterator(dir), fs::directory_iterator());
    std::vector<double> progress;
    std::size_t blocks = 0;
    auto out = mixdown.render(
        json::dumpJson(plan), "c", [&](double p) { progress.push_back(p); },
        [&](const float*, std::size_t) {
            // Cancels from inside the tap, on the rendering thread, which works because render()
            // holds no lock while the job runs. The second of the 30 blocks is still encoded; the
            // check at the start of the third ends the job, so the tap is not called again.
            if (++blocks == 2) {
                EXPECT_TRUE(mixdown.cancel("c"));
            }
        });
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), AudioFailure::cancelled);
    EXPECT_EQ(blocks, 2u);
    for (double p : progress) EXPECT_LT(p, 1.0);
    EXPECT_EQ(std::size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator())), before);
    // render() has removed its entry by now, so a finished id is as unknown as one that was not
    // used.
    EXPECT_FALSE(mixdown.cancel("c"));
    EXPECT_FALSE(mixdown.cancel("unknown"));
}

} // namespace
} // namespace tarn::audio
