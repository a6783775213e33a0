#include "audio/recorder.h"

#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "audio/audio_test_support.h"

namespace tarn::audio {
namespace {

struct Fixture {
    std::shared_ptr<VirtualInputDevice> device = std::make_shared<VirtualInputDevice>(48000, 2);
    AudioTranscoder transcoder;
    std::mutex m;
    std::vector<LevelReport> levels;
    std::atomic<double> now{1000};
    AudioRecorder recorder{device, transcoder,
                           [this](const LevelReport& r) {
                               std::lock_guard<std::mutex> l(m);
                               levels.push_back(r);
                           },
                           [this] { return now.load(); }};

    // Feeds `seconds` of a full-scale sine on both channels, stamped from `host`.
    void feed(double seconds, double host) {
        std::vector<float> buf(1024 * 2);
        const std::size_t total = static_cast<std::size_t>(seconds * 48000);
        for (std::size_t at = 0; at < total; at += 1024) {
            for (std::size_t i = 0; i < 1024; ++i)
                buf[2 * i] = buf[2 * i + 1] = static_cast<float>(std::sin(2 * M_PI * 1000 * double(at + i) / 48000));
            now = host + double(at + 1024) / 48000;
            const std::int64_t written = recorder.framesWritten();
            device->push(buf.data(), 1024, host + double(at) / 48000);
            // The writer meters each buffer at the time it came, as it would in real time.
            for (int i = 0; i < 20000 && recorder.framesWritten() < written + 1024; ++i)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    // Starts on another thread, feeding the first buffer once it waits.
    AudioResult<double> startAndFeed(double maxSec, double seconds, double host) {
        std::optional<AudioResult<double>> started;
        std::atomic<bool> done{false};
        std::thread t([&] {
            started = recorder.start(maxSec, 30);
            done = true;
        });
        while (!recorder.isRecording()) std::this_thread::yield();
        std::vector<float> one(2048, 0.0f);
        while (!done) {
            now = host;
            device->push(one.data(), 1, host);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        t.join();
        if (*started) feed(seconds, host);
        return *started;
    }
};

std::size_t cafCount() {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(*localAudioDirectory()))
        if (e.path().extension() == ".caf") ++n;
    return n;
}

TEST(AudioRecorder, RecordsMeterAndCutsAtTheMark) {
    if (!testing::haveTool("ffmpeg")) GTEST_SKIP() << "the ffmpeg tool is not installed";
    Fixture fx;
    const std::size_t before = cafCount();
    auto started = fx.startAndFeed(10, 2.0, 1000);
    ASSERT_TRUE(started);
    EXPECT_EQ(fx.recorder.maxFrames(), 13 * 48000);
    EXPECT_EQ(fx.recorder.start(10).error(), AudioFailure::failed); // one at a time
    std::this_thread::sleep_for(std::chrono::milliseconds(200));    // let the writer catch up
    // A playback start 0.5 s after the confirmed start: the clip begins there.
    const double anchor = fx.recorder.anchorHost();
    auto out = fx.recorder.stop(PlayStartMark{anchor + 0.5, 0});
    ASSERT_TRUE(out) << rawValue(out.error());
    const double recorded = 2.0 + 1.0 / 48000 * 1024; // what was written, roughly
    EXPECT_NEAR(out->durationSec, recorded - (anchor + 0.5 - 1000), 0.03);
    EXPECT_EQ(cafCount(), before);
    std::lock_guard<std::mutex> l(fx.m);
    ASSERT_FALSE(fx.levels.empty());
    for (const auto& r : fx.levels) {
        EXPECT_LE(r.rms, 1.0);
        EXPECT_LE(r.peak, 1.0);
    }
    EXPECT_NEAR(fx.levels.back().rms, std::sqrt(0.5), 0.01);
    EXPECT_NEAR(fx.levels.back().peak, 1.0, 0.01);
}

TEST(AudioRecorder, FailuresAndTeardown) {
    Fixture fx;
    EXPECT_EQ(fx.recorder.stop(std::nullopt).error(), AudioFailure::failed); // nothing recording
    const std::size_t before = cafCount();
    // No buffer in time: failed, no raw file left.
    EXPECT_EQ(fx.recorder.start(10, 0.05).error(), AudioFailure::failed);
    EXPECT_FALSE(fx.recorder.isRecording());
    EXPECT_EQ(cafCount(), before);
    // A teardown during the wait fails the start at once.
    std::optional<AudioResult<double>> started;
    std::thread t([&] { started = fx.recorder.start(10, 30); });
    while (!fx.recorder.isRecording()) std::this_thread::yield();
    fx.recorder.teardown(true);
    t.join();
    ASSERT_TRUE(started);
    EXPECT_EQ(started->error(), AudioFailure::failed);
    EXPECT_EQ(cafCount(), before);
    // No capture source at all.
    AudioRecorder none(std::make_shared<VirtualInputDevice>(48000, 0), fx.transcoder, nullptr, [] { return 0.0; });
    EXPECT_EQ(none.start(10).error(), AudioFailure::failed);
}

} // namespace
} // namespace tarn::audio
