/*
 * Runs encoded pattern pictures through the tile decoder and checks which pictures come out, how
 * often a keyframe is requested and how many decoders are built. The counter drawn into each
 * picture is read back from the decoded pixels, which proves which frame is on show. Most decoder
 * tests use the calling thread and a clock set by hand, so they need no waiting; the last one goes
 * through the queue. Two more tests cover FFmpeg's log: where its lines end up and how they are
 * limited.
 */
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include "core/logger.h"
#include "engine/lv_encoder.h"
#include "engine/lv_ffmpeg_log.h"
#include "engine/lv_test_pattern.h"
#include "engine/lv_tile_decoder.h"

extern "C" {
#include <libavutil/log.h>
}

namespace tarn::liveview {
namespace {

// Encoded fixtures: pattern pictures of one size through the real encoder.
std::vector<LvFrame> tileFixture(int w, int h, int count, LvLayer layer, std::uint32_t first = 0) {
    // Picture i carries the counter first + i, so first = 50 gives 50 and 51. The tests rely on
    // frame 0 being a keyframe with parameter sets and on the later frames being deltas.
    std::vector<LvFrame> frames;
    LvEncoder encoder([&](const LvFrame& f) { frames.push_back(f); });
    encoder.setDemand(LvLayerSet::of(layer));
    for (int i = 0; i < count; ++i) {
        auto p = LvPicture::make(w, h);
        lvDrawTestPattern(*p, {first + static_cast<std::uint32_t>(i), 0});
        encoder.encode(p, i / 30.0, 30);
    }
    return frames;
}

// Collects what the decoder's callbacks deliver. The decoder is the last member, so the vectors
// and the clock value its callbacks use are built before it and destroyed after it.
struct TileHarness {
    // Starts at 10 s because Core's last request time starts at 0; a start below half a second
    // would suppress the first request.
    std::uint64_t now = 10'000'000'000ULL;
    std::vector<LvLayer> requests;
    std::vector<LvDecodedPictureRef> shown;
    LvTileDecoder decoder;
    explicit TileHarness(std::int64_t maxPixels = kLvMaxDecodedPixels)
        : decoder([this](const LvDecodedPictureRef& p) { shown.push_back(p); },
                  [this](LvLayer l) { requests.push_back(l); },
                  LvTileDecoder::Options{[this] { return now; }, maxPixels, nullptr}) {}
    std::optional<std::uint32_t> lastCounter() const {
        if (shown.empty()) return std::nullopt;
        const auto& p = *shown.back();
        // Reads the green channel: byte 1 of each BGRA pixel, with pixels four bytes apart.
        auto code = lvReadTestPattern(p.pixels.data() + 1, p.stride, p.width, p.height, 4);
        if (!code) return std::nullopt;
        return code->counter;
    }
};

TEST(LvTileDecoderTest, WaitsForKeyframeAndThrottlesRequests) {
    const auto frames = tileFixture(640, 360, 4, LvLayer::preview);
    ASSERT_EQ(frames.size(), 4U);
    TileHarness t;
    t.decoder.decodeNow(frames[1]); // a delta first: dropped, asked at once
    EXPECT_EQ(t.requests.size(), 1U);
    t.now += 300'000'000;
    t.decoder.decodeNow(frames[2]);
    EXPECT_EQ(t.requests.size(), 1U);
    // Now 600 ms after the first request, past the 500 ms limit, so the same dropped delta asks
    // again.
    t.now += 300'000'000;
    t.decoder.decodeNow(frames[2]);
    EXPECT_EQ(t.requests.size(), 2U);
    EXPECT_TRUE(t.shown.empty());
    EXPECT_TRUE(t.decoder.waitingForKeyframe());
    // The whole sequence from its keyframe on gives one picture per frame and no further request.
    for (const auto& f : frames) t.decoder.decodeNow(f);
    EXPECT_FALSE(t.decoder.waitingForKeyframe());
    ASSERT_EQ(t.shown.size(), 4U);
    EXPECT_EQ(t.shown.back()->width, 640);
    EXPECT_EQ(t.lastCounter(), 3U);
    EXPECT_EQ(t.requests.size(), 2U);
}

TEST(LvTileDecoderTest, FormatReusedUntilParameterSetsChange) {
    auto a = tileFixture(640, 360, 2, LvLayer::preview);
    const auto b = tileFixture(320, 180, 2, LvLayer::preview, 50);
    TileHarness t;
    // A keyframe without parameter sets and no format yet: dropped, asked for.
    LvFrame bare = a[0];
    bare.parameterSets.clear();
    t.decoder.decodeNow(bare);
    EXPECT_EQ(t.requests.size(), 1U);
    EXPECT_TRUE(t.shown.empty());
    EXPECT_EQ(t.decoder.formatsMade(), 0);
    t.decoder.decodeNow(a[0]);
    t.decoder.decodeNow(a[1]);
    t.decoder.decodeNow(a[0]); // same sets: same decoder
    EXPECT_EQ(t.decoder.formatsMade(), 1);
    t.decoder.decodeNow(bare); // no sets: the stored format serves
    EXPECT_EQ(t.decoder.formatsMade(), 1);
    // The four pictures are a[0], a[1], a[0] again and the bare keyframe.
    EXPECT_EQ(t.shown.size(), 4U);
    // The other picture size means another SPS, so this keyframe builds the second decoder.
    t.decoder.decodeNow(b[0]);
    t.decoder.decodeNow(b[1]);
    EXPECT_EQ(t.decoder.formatsMade(), 2);
    EXPECT_EQ(t.shown.back()->width, 320);
    EXPECT_EQ(t.lastCounter(), 51U);
    // Parameter sets that are not SPS and PPS make no format.
    LvFrame junk = a[0];
    // 0x65 & 0x1F is 5, neither 7 nor 8, so makeFormat returns null before it looks for a codec.
    junk.parameterSets = {{0x65, 1, 2}};
    t.decoder.decodeNow(junk);
    EXPECT_TRUE(t.decoder.waitingForKeyframe());
    EXPECT_EQ(t.decoder.formatsMade(), 2);
}

TEST(LvTileDecoderTest, LayerSwitchWaitsForTheNewLayersKeyframe) {
    const auto preview = tileFixture(640, 360, 3, LvLayer::preview);
    const auto full = tileFixture(1280, 720, 3, LvLayer::full, 100);
    TileHarness t;
    t.decoder.decodeNow(preview[0]);
    t.decoder.decodeNow(preview[1]);
    EXPECT_EQ(t.decoder.currentLayer(), LvLayer::preview);
    t.decoder.decodeNow(full[1]); // delta of the other layer
    t.decoder.decodeNow(full[2]);
    EXPECT_EQ(t.shown.size(), 2U);
    // Both deltas were dropped, but the clock stood still between them, so only the first one
    // asked, and for the new layer.
    EXPECT_EQ(t.requests, std::vector<LvLayer>{LvLayer::full});
    t.decoder.decodeNow(full[0]);
    t.decoder.decodeNow(full[1]);
    EXPECT_EQ(t.decoder.currentLayer(), LvLayer::full);
    EXPECT_EQ(t.shown.back()->width, 1280);
    EXPECT_EQ(t.lastCounter(), 101U);
    // A reset waits again, keeping the format.
    t.decoder.resetNow();
    EXPECT_TRUE(t.decoder.waitingForKeyframe());
    EXPECT_FALSE(t.decoder.currentLayer());
    t.decoder.decodeNow(full[0]);
    // One decoder for each layer's size; the keyframe after the reset found its parameter sets
    // unchanged.
    EXPECT_EQ(t.decoder.formatsMade(), 2);
}

TEST(LvTileDecoderTest, DamagedSamplesRecoverAndOversizedPicturesAreRefused) {
    const auto frames = tileFixture(640, 360, 3, LvLayer::preview);
    TileHarness t;
    t.decoder.decodeNow(frames[0]);
    LvFrame broken = frames[1];
    // With three bytes gone, the last unit's length is larger than what is left, so tileAnnexB
    // returns nothing and the sample never reaches FFmpeg.
    broken.sample.resize(broken.sample.size() - 3); // a length that runs past the end
    t.decoder.decodeNow(broken);
    EXPECT_TRUE(t.decoder.waitingForKeyframe());
    EXPECT_EQ(t.requests.size(), 1U);
    LvFrame garbage = frames[2];
    // Bytes 0 to 4, the first length and the NAL header, stay intact, so the sample still reaches
    // the decoder as a unit of the right type. The rest becomes a fixed pattern: byte 5 is 185,
    // and byte 7 is 259 cut to 3.
    for (std::size_t i = 5; i < garbage.sample.size(); ++i) garbage.sample[i] = static_cast<std::uint8_t>(i * 37);
    t.decoder.decodeNow(frames[0]);
    t.decoder.decodeNow(garbage);
    t.decoder.decodeNow(frames[2]); // after a decoder error: recovers, waits for a keyframe
    // A keyframe shows again whatever the decoder made of the garbage, so the counter must be back
    // at 0.
    t.decoder.decodeNow(frames[0]);
    EXPECT_EQ(t.lastCounter(), 0U);

    // The picture has 640 × 360 = 230400 pixels, one more than this cap.
    TileHarness capped(640 * 360 - 1);
    capped.decoder.decodeNow(frames[0]);
    capped.decoder.decodeNow(frames[1]);
    EXPECT_TRUE(capped.shown.empty());
}

// FFmpeg's complaints about damaged frames reach our log at debug level and
// never the terminal.
TEST(LvFFmpegLog, DamagedFramesAreLoggedThroughOursNotOnStandardError) {
    const auto frames = tileFixture(320, 180, 2, LvLayer::preview);
    std::FILE* caught = std::tmpfile();
    ASSERT_NE(caught, nullptr);
    // Text already buffered must go out to the real stderr, or it would land in the file and fail
    // the check.
    std::fflush(stderr);
    // Keeps the original descriptor so that it can be put back after the capture.
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(::fileno(caught), STDERR_FILENO);
    std::vector<LogRecord> records;
    {
        ScopedLogCapture capture;
        TileHarness t;              // a tile takes FFmpeg's log over
        lvRestartFFmpegLogWindow(); // tests before this one in the process may have spent the budget
        LvFrame garbage = frames[1];
        for (std::size_t i = 5; i < garbage.sample.size(); ++i) garbage.sample[i] = static_cast<std::uint8_t>(i * 37);
        t.decoder.decodeNow(frames[0]);
        t.decoder.decodeNow(garbage);
        // A line with known text, so the check does not depend on what FFmpeg says about the
        // damaged frame.
        av_log(nullptr, AV_LOG_ERROR, "poškozený snímek %d\n", 7);
        // Copied out here because the capture ends with this block.
        records = capture.records();
    }
    // Flushed while stderr still points at the file, so that late output is caught too.
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    std::rewind(caught);
    std::string said;
    for (int c = std::fgetc(caught); c != EOF; c = std::fgetc(caught)) said += static_cast<char>(c);
    std::fclose(caught);
    EXPECT_EQ(said, "");
    std::size_t fromFFmpeg = 0;
    bool sawOurs = false;
    for (const auto& r : records) {
        if (r.category != "ffmpeg") continue;
        ++fromFFmpeg;
        EXPECT_EQ(r.level, LogLevel::Debug) << r.message;
        sawOurs = sawOurs || r.message == "FFmpeg: poškozený snímek 7";
    }
    EXPECT_TRUE(sawOurs);
    EXPECT_LE(fromFFmpeg, kLvFFmpegLogLines + 1);
}

// Three lines per 1000 units. The window opened at 5 admits 5, 6 and 7 and refuses 8 and 9. Time
// 1005 is exactly 1000 later, so it opens the next window and reports the 2 left out; 3000 reports
// the 1 refused at 1008.
TEST(LvFFmpegLog, AWindowLetsItsLinesThroughAndCountsTheRest) {
    LvLogRateLimit limit(3, 1000);
    std::vector<std::pair<bool, std::size_t>> seen;
    for (std::uint64_t now : {5, 6, 7, 8, 9, 1005, 1006, 1007, 1008, 3000}) {
        // A value admit() should overwrite: if it did not, 99 would show up in the comparison.
        std::size_t leftOut = 99;
        const bool admitted = limit.admit(now, leftOut);
        seen.emplace_back(admitted, admitted ? leftOut : 0);
    }
    const std::vector<std::pair<bool, std::size_t>> want = {{true, 0}, {true, 0}, {true, 0}, {false, 0}, {false, 0},
                                                            {true, 2}, {true, 0}, {true, 0}, {false, 0}, {true, 1}};
    EXPECT_EQ(seen, want);
}

TEST(LvTileDecoderTest, QueuedDecodingShowsThePictures) {
    const auto frames = tileFixture(640, 360, 3, LvLayer::preview);
    // The mutex, the condition and the count are declared outside the block, so they outlive the
    // decoder whose queue uses them.
    std::mutex mutex;
    std::condition_variable done;
    int shown = 0;
    {
        LvTileDecoder decoder(
            [&](const LvDecodedPictureRef&) {
                std::lock_guard lock(mutex);
                ++shown;
                done.notify_all();
            },
            [](LvLayer) {});
        for (const auto& f : frames) decoder.decode(f);
        std::unique_lock lock(mutex);
        // The predicate also covers pictures that arrived before the wait began. The 20 seconds
        // only bound a failing run.
        ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(20), [&] { return shown == 3; }));
    }
}

} // namespace
} // namespace tarn::liveview
