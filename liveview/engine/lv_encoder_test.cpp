/*
 * Tests the encoder by feeding it drawn test patterns and looking at what comes out. The parameter
 * table is checked on its own; the other tests set demand and thermal state, call encode with
 * chosen times, and collect the frames in a sink on the same thread. Because each picture carries
 * a counter, decoding a frame shows which picture it came from as well as its size. Times are
 * passed in as numbers, so pacing and keyframe spacing are tested without waiting.
 */
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "engine/lv_encoder.h"
#include "engine/lv_h264_test_support.h"
#include "engine/lv_test_pattern.h"
#include "testing/temp_dir.h"

namespace tarn::liveview {
namespace {

TEST(LvEncodeParamsTest, TableOfLayersAndThermalStates) {
    using T = LvThermal;
    struct Case {
        LvLayer layer;
        std::int64_t w, h;
        T thermal;
        double fps;
        LvEncodeParams want;
    };
    const LvLayer P = LvLayer::preview;
    const LvLayer F = LvLayer::full;
    // Some rows worked out: 4032×3024 becomes 1440×1080, three quarters of the 1080p area, hence
    // 3,750,000. 333×333 is cut to even sides and its small area is lifted to 1,500,000. A source
    // without width keeps size 0 but still gets a bit rate and a frame rate. NaN, −1 and 60 fps
    // all become 30, and a source of 8 fps stays at 8 under the critical limit of 10.
    const std::vector<Case> cases = {
        {F, 1920, 1080, T::nominal, 30, {1920, 1080, 5'000'000, 30, 2}},
        {P, 1920, 1080, T::nominal, 30, {640, 360, 500'000, 30, 2}},
        {F, 1280, 720, T::nominal, 30, {1280, 720, 2'222'222, 30, 2}},
        {F, 3840, 2160, T::nominal, 30, {1920, 1080, 5'000'000, 30, 2}},
        {F, 3840, 2160, T::critical, 30, {960, 540, 1'500'000, 15, 2}},
        {F, 4032, 3024, T::nominal, 30, {1440, 1080, 3'750'000, 30, 2}},
        {P, 4032, 3024, T::nominal, 30, {480, 360, 500'000, 30, 2}},
        {F, 1920, 1080, T::serious, 30, {1920, 1080, 3'000'000, 20, 2}},
        {F, 1280, 720, T::serious, 25, {1280, 720, 1'500'000, 20, 2}},
        {F, 333, 333, T::nominal, 30, {332, 332, 1'500'000, 30, 2}},
        {F, 1920, 1080, T::fair, 24, {1920, 1080, 5'000'000, 24, 2}},
        {P, 1920, 1080, T::serious, 30, {640, 360, 400'000, 15, 2}},
        {P, 1920, 1080, T::critical, 30, {640, 360, 300'000, 10, 2}},
        {P, 1920, 1080, T::critical, 8, {640, 360, 300'000, 8, 2}},
        {F, 1920, 1080, T::nominal, 60, {1920, 1080, 5'000'000, 30, 2}},
        {F, 1920, 1080, T::nominal, std::nan(""), {1920, 1080, 5'000'000, 30, 2}},
        {F, 1920, 1080, T::nominal, -1, {1920, 1080, 5'000'000, 30, 2}},
        {F, 0, 1080, T::nominal, 30, {0, 0, 1'500'000, 30, 2}},
        {P, 4, 1, T::nominal, 30, {4, 2, 500'000, 30, 2}},
    };
    for (const auto& c : cases) {
        const auto got = LvEncodeParams::make(c.layer, c.w, c.h, c.thermal, c.fps);
        EXPECT_EQ(got, c.want) << c.w << "x" << c.h << " " << rawValue(c.thermal) << " → " << got.width << "x"
                               << got.height << " " << got.bitrate << " @" << got.fps;
    }
}

std::shared_ptr<LvPicture> encoderTestPicture(int w, int h, std::uint32_t counter) {
    auto p = LvPicture::make(w, h);
    lvDrawTestPattern(*p, {counter, counter * 33});
    return p;
}

// The callback holds a pointer to the sink, so the sink must outlive the encoder and stay where it
// is; the tests declare it first. No lock is needed because encode calls back on the calling
// thread.
struct EncoderTestSink {
    std::vector<LvFrame> frames;
    LvEncoder::Output output() {
        return [this](const LvFrame& f) { frames.push_back(f); };
    }
    std::vector<LvFrame> of(LvLayer layer) const {
        std::vector<LvFrame> out;
        for (const auto& f : frames)
            if (f.layer == layer) out.push_back(f);
        return out;
    }
};

TEST(LvEncoderTest, TwoLayersOf1080pDecodeWithParameterSetsOnKeyframes) {
    EncoderTestSink sink;
    LvEncoder encoder(sink.output());
    encoder.encode(encoderTestPicture(1920, 1080, 0), 0.0, 30);
    EXPECT_TRUE(sink.frames.empty()); // no demand, no session
    EXPECT_FALSE(encoder.layer(LvLayer::preview));
    encoder.setDemand(LvLayerSet::both());
    for (std::uint32_t i = 1; i <= 3; ++i) encoder.encode(encoderTestPicture(1920, 1080, i), i / 30.0, 30);
    encoder.requestKeyframe(LvLayer::full);
    encoder.encode(encoderTestPicture(1920, 1080, 4), 4 / 30.0, 30);
    EXPECT_EQ(encoder.info(), (LvEncoder::Info{1920, 1080, 30}));
    // Four pictures after the demand was set, times two layers; the one before it left nothing.
    ASSERT_EQ(sink.frames.size(), 8U);
    EXPECT_EQ(sink.frames[0].layer, LvLayer::preview); // preview first
    testutil::TempDir dir;
    for (const LvLayer layer : {LvLayer::preview, LvLayer::full}) {
        const auto frames = sink.of(layer);
        LvTestH264 decoder;
        std::ofstream dump(dir / "layer.h264", std::ios::binary);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const auto& f = frames[i];
            // Index 0 opens the session, and index 3 is the picture after the request, which named
            // only the full layer. All times stay far below 2 s, so no periodic keyframe is due.
            const bool key = i == 0 || (layer == LvLayer::full && i == 3);
            EXPECT_EQ(f.isKeyframe, key) << i;
            EXPECT_EQ(f.parameterSets.size(), key ? 2U : 0U);
            if (key) {
                // The low five bits of a NAL unit's first byte are its type. The byte is at index
                // 0 because the length prefix was removed.
                EXPECT_EQ(f.parameterSets[0][0] & 0x1F, 7); // SPS
                EXPECT_EQ(f.parameterSets[1][0] & 0x1F, 8); // PPS
            }
            EXPECT_TRUE(LvFrame::validateSample(f.sample)) << i;
            // Frame i comes from picture i + 1, since picture 0 was encoded before there was any
            // demand.
            EXPECT_EQ(f.ptsMicros, static_cast<std::uint64_t>((i + 1) / 30.0 * 1e6));
            auto bytes = lvTestAnnexB(f);
            dump.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            // One decoder serves the whole layer, in order, because frames between keyframes build
            // on earlier ones.
            auto decoded = decoder.decode(f);
            ASSERT_TRUE(decoded) << i;
            EXPECT_EQ(decoded->width, layer == LvLayer::full ? 1920 : 640);
            EXPECT_EQ(decoded->height, layer == LvLayer::full ? 1080 : 360);
            ASSERT_TRUE(decoded->code) << i;
            EXPECT_EQ(decoded->code->counter, i + 1);
        }
        EXPECT_EQ(decoder.profile, FF_PROFILE_H264_HIGH);
        // Closing flushes the file, which ffprobe must find complete.
        dump.close();
        // An independent reader agrees.
        const std::string cmd =
            "ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,profile -of csv=p=0 " +
            (dir / "layer.h264").string() + " 2>/dev/null";
        if (FILE* pipe = popen(cmd.c_str(), "r")) {
            char line[128] = {};
            const bool read = fgets(line, sizeof line, pipe) != nullptr;
            const int status = pclose(pipe);
            // Without ffprobe the shell still starts but the output is empty, so the result counts
            // only where the tool is installed.
            if (std::filesystem::exists("/usr/bin/ffprobe")) {
                EXPECT_TRUE(read && status == 0);
                EXPECT_EQ(std::string(line), "h264,High\n");
            }
        }
    }
    EXPECT_EQ(encoder.dropped(), 0);
}

TEST(LvEncoderTest, KeyframeEveryTwoSecondsAtAnyRate) {
    EncoderTestSink sink;
    LvEncoder encoder(sink.output());
    encoder.setDemand(LvLayerSet::of(LvLayer::preview));
    encoder.setThermal(LvThermal::critical); // 10 fps
    // 51 pictures from 0.0 to 5.0 s. At 10 fps pacing skips anything closer than 0.09 s, so steps
    // of 0.1 s all pass and the frame count is exact. Keyframes fall at 0, 2 and 4 s; the next
    // would be at 6.
    for (int i = 0; i <= 50; ++i)
        encoder.encode(encoderTestPicture(640, 360, static_cast<std::uint32_t>(i)), i / 10.0, 30);
    std::vector<double> keys;
    for (const auto& f : sink.frames)
        if (f.isKeyframe) keys.push_back(static_cast<double>(f.ptsMicros) / 1e6);
    ASSERT_EQ(sink.frames.size(), 51U);
    ASSERT_EQ(keys.size(), 3U);
    EXPECT_NEAR(keys[1], 2.0, 0.01);
    EXPECT_NEAR(keys[2], 4.0, 0.01);
}

TEST(LvEncoderTest, PacingThermalAndKeyframeRequests) {
    EncoderTestSink sink;
    LvEncoder encoder(sink.output());
    encoder.setDemand(LvLayerSet::both());
    // 60 pictures a second for a 30 fps target: every other one is encoded.
    for (int i = 0; i < 6; ++i)
        encoder.encode(encoderTestPicture(1920, 1080, static_cast<std::uint32_t>(i)), i / 60.0, 60);
    // The pictures come at 0, 16.7, 33.3, 50, 66.7 and 83.3 ms. With a threshold of 30 ms those at
    // 0, 33.3 and 66.7 are taken.
    EXPECT_EQ(sink.of(LvLayer::full).size(), 3U);
    EXPECT_EQ(sink.of(LvLayer::preview).size(), 3U);
    // A jump back in time encodes and restarts pacing.
    sink.frames.clear();
    encoder.encode(encoderTestPicture(1920, 1080, 9), 0.01, 30);
    EXPECT_EQ(sink.frames.size(), 2U);

    // Serious: the same sessions with new rates in place; critical: a new, smaller full session.
    const auto fullBefore = *encoder.layer(LvLayer::full);
    const auto previewBefore = *encoder.layer(LvLayer::preview);
    encoder.setThermal(LvThermal::serious);
    encoder.encode(encoderTestPicture(1920, 1080, 10), 1.0, 30);
    auto full = *encoder.layer(LvLayer::full);
    EXPECT_EQ(full.session, fullBefore.session);
    EXPECT_EQ(full.params, (LvEncodeParams{1920, 1080, 3'000'000, 20, 2}));
    sink.frames.clear();
    encoder.setThermal(LvThermal::critical);
    encoder.encode(encoderTestPicture(1920, 1080, 11), 1.5, 30);
    full = *encoder.layer(LvLayer::full);
    EXPECT_NE(full.session, fullBefore.session);
    EXPECT_EQ(full.params, (LvEncodeParams{960, 540, 1'500'000, 15, 2}));
    // Thermal state changes the preview's rates but not its 640×360 size, so its session goes on
    // while the full layer shrinks to 960×540 and starts a new one.
    EXPECT_EQ(encoder.layer(LvLayer::preview)->session, previewBefore.session);
    EXPECT_EQ(encoder.info(), (LvEncoder::Info{960, 540, 15}));
    ASSERT_EQ(sink.of(LvLayer::full).size(), 1U);
    EXPECT_TRUE(sink.of(LvLayer::full)[0].isKeyframe);
    // The preview's last keyframe was at 0 s, and 1.5 s is too soon for the next.
    EXPECT_FALSE(sink.of(LvLayer::preview)[0].isKeyframe);

    // A keyframe request meets a picture that pacing skips: it is lost.
    sink.frames.clear();
    encoder.requestKeyframe(LvLayer::full);
    // Only 0.01 s after the last picture, while the full layer at 15 fps needs 0.06 s. The picture
    // at 1.7 s is encoded, but the request was already spent on this one.
    encoder.encode(encoderTestPicture(1920, 1080, 12), 1.51, 30);
    encoder.encode(encoderTestPicture(1920, 1080, 13), 1.7, 30);
    ASSERT_EQ(sink.of(LvLayer::full).size(), 1U);
    EXPECT_FALSE(sink.of(LvLayer::full)[0].isKeyframe);

    // Preview alone: the info follows it; leaving the demand ends the full session.
    encoder.setDemand(LvLayerSet::of(LvLayer::preview));
    encoder.setThermal(LvThermal::nominal);
    // Now only preview is demanded, so this call closes the full session and info reports 640×360
    // at the nominal 30 fps.
    encoder.encode(encoderTestPicture(1920, 1080, 14), 1.8, 30);
    EXPECT_FALSE(encoder.layer(LvLayer::full));
    EXPECT_EQ(encoder.info(), (LvEncoder::Info{640, 360, 30}));

    // Invalidated: nothing more, nothing counted.
    sink.frames.clear();
    const auto dropped = encoder.dropped();
    encoder.invalidate();
    // At 4.0 s both pacing and the keyframe interval would let this picture through, so the
    // silence comes from invalidate alone.
    encoder.encode(encoderTestPicture(1920, 1080, 15), 4.0, 30);
    EXPECT_TRUE(sink.frames.empty());
    EXPECT_FALSE(encoder.layer(LvLayer::preview));
    EXPECT_EQ(encoder.dropped(), dropped);
    // New demand does not bring an invalidated encoder back, and a time that is not a number
    // yields no frame either.
    encoder.setDemand(LvLayerSet::both());
    encoder.encode(encoderTestPicture(1920, 1080, 16), std::nan(""), 30);
    EXPECT_TRUE(sink.frames.empty());
}

TEST(LvEncoderTest, SmallAndOddSourcesScaleIntoEvenLayers) {
    EncoderTestSink sink;
    LvEncoder encoder(sink.output());
    encoder.setDemand(LvLayerSet::both());
    // The full layer takes 1280×720 as it is, without the scaler, while the preview is halved:
    // 360/720 = 0.5 gives 640×360. The counter must still be readable after scaling and
    // compression.
    encoder.encode(encoderTestPicture(1280, 720, 1), 0, 25);
    ASSERT_EQ(sink.frames.size(), 2U);
    LvTestH264 preview;
    auto decoded = preview.decode(sink.frames[0]);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 640);
    EXPECT_EQ(decoded->height, 360);
    EXPECT_EQ(decoded->code->counter, 1U);
    EXPECT_EQ(encoder.info(), (LvEncoder::Info{1280, 720, 25}));
}

} // namespace
} // namespace tarn::liveview
