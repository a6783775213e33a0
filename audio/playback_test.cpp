#include "audio/playback.h"

#include <cmath>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "audio/audio_test_support.h"
#include "audio/local_files.h"
#include "audio/pulse_output_device.h"

namespace tarn::audio {
namespace {

// 48 kHz mono float WAV whose sample i is i / 2^20: every output sample
// tells which file frame it came from.
fs::path positionalWav(double seconds) {
    fs::path p = testing::fixtureDir() / "positional.wav";
    if (fs::exists(p)) return p;
    const std::uint32_t n = static_cast<std::uint32_t>(seconds * 48000);
    auto le32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto le16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    std::string h = "RIFF" + le32(36 + n * 4) + "WAVEfmt " + le32(16) + le16(3) + le16(1) + le32(48000) +
                    le32(48000 * 4) + le16(4) + le16(32) + "data" + le32(n * 4);
    std::ofstream f(p, std::ios::binary);
    f << h;
    for (std::uint32_t i = 0; i < n; ++i) {
        float v = static_cast<float>(i) / 1048576.0f;
        f.write(reinterpret_cast<const char*>(&v), 4);
    }
    return p;
}

PlayClipSpec spec(const std::string& id, const std::string& kind, const fs::path& file, double start, double trim,
                  double end, double gain = 1) {
    return PlayClipSpec{id, kind, fileURL(file), start, trim, end, {{0, gain}, {1000, gain}}};
}

std::int64_t fileFrameOf(float v) { return std::llround(double(v) * 1048576.0); }

struct Fixture {
    std::shared_ptr<VirtualOutputDevice> device = std::make_shared<VirtualOutputDevice>(100);
    std::vector<std::string> events;
    std::mutex m;
    // The rings fill only where the test feeds them, so every pull is exact.
    AudioPlayback playback{device,
                           [this](const std::string& e) {
                               std::lock_guard<std::mutex> l(m);
                               events.push_back(e);
                           },
                           AudioPlayback::Options{false}};
};

// Pulls in device-sized buffers, the feeder running before each as its
// thread would beside a real device.
std::vector<float> pull(Fixture& fx, std::size_t frames) {
    std::vector<float> out;
    for (std::size_t done = 0; done < frames; done += 1024) {
        fx.playback.feed();
        auto b = fx.device->pull(std::min<std::size_t>(1024, frames - done));
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// Pulls in 10 ms buffers with a gain tick before each, as the timer would
// run beside a device on the virtual clock.
std::vector<float> pullTicked(Fixture& fx, std::size_t frames) {
    std::vector<float> out;
    for (std::size_t done = 0; done < frames; done += 480) {
        fx.playback.tick();
        fx.playback.feed();
        auto b = fx.device->pull(std::min<std::size_t>(480, frames - done));
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

TEST(AudioPlayback, PlaysTheFileSecondsItsClipNames) {
    Fixture fx;
    auto wav = positionalWav(8);
    fx.playback.setClips({spec("a", "music", wav, 10, 2, 15)});
    fx.playback.play(12);
    fx.playback.flush();
    // 0.05 s from the play: file second 4 to 7, to the frame.
    auto out = pull(fx, 48000 * 4);
    const std::size_t start = 2400;
    EXPECT_EQ(out[(start - 1) * 2], 0.0f);
    EXPECT_EQ(fileFrameOf(out[start * 2]), 4 * 48000);
    EXPECT_EQ(fileFrameOf(out[start * 2 + 1]), 4 * 48000); // mono on both channels at unity
    EXPECT_EQ(fileFrameOf(out[(start + 48000) * 2]), 5 * 48000);
    const std::size_t last = start + 3 * 48000 - 1;
    EXPECT_EQ(fileFrameOf(out[last * 2]), 7 * 48000 - 1);
    EXPECT_EQ(out[(last + 1) * 2], 0.0f);
    EXPECT_NEAR(fx.playback.position(), 12 + 4 - 0.05, 1e-9);
}

TEST(AudioPlayback, FromZeroTheClipComesAfterItsDelay) {
    Fixture fx;
    auto wav = positionalWav(8);
    fx.playback.setClips({spec("a", "music", wav, 10, 2, 15)});
    fx.playback.play(0);
    fx.playback.flush();
    auto out = pullTicked(fx, 48000 * 11);
    const std::size_t start = 2400 + 10 * 48000;
    EXPECT_EQ(out[(start - 1) * 2], 0.0f);
    EXPECT_EQ(fileFrameOf(out[start * 2]), 2 * 48000);
}

TEST(AudioPlayback, GainsMuteAndMaster) {
    Fixture fx;
    auto wav = positionalWav(8);
    fx.playback.setClips({spec("m", "music", wav, 0, 0, 8, 0.5), spec("v", "vo", wav, 0, 0, 8, 1)});
    fx.playback.play(1);
    fx.playback.flush();
    auto out = pull(fx, 4800);
    // music at 0.5 plus voice at 1 of the same sample.
    EXPECT_NEAR(out[4000 * 2], 1.5f * (48000 + 4000 - 2400) / 1048576.0f, 1e-6);
    fx.playback.setTrackMute("vo", true);
    fx.playback.setTrackMute("drums", true); // ignored
    fx.playback.flush();
    out = pull(fx, 4800);
    EXPECT_NEAR(out[100 * 2], 0.5f * (48000 + 4800 + 100 - 2400) / 1048576.0f, 1e-6);
    fx.playback.setMasterGain(5); // limited to 2
    fx.playback.flush();
    out = pull(fx, 4800);
    EXPECT_NEAR(out[100 * 2], 1.0f * (48000 + 9600 + 100 - 2400) / 1048576.0f, 1e-6);
}

TEST(AudioPlayback, PointsAloneDoNotRestartButTheUriDoes) {
    Fixture fx;
    auto wav = positionalWav(8);
    fs::path copy = testing::fixtureDir() / "positional-copy.wav";
    fs::copy_file(wav, copy, fs::copy_options::overwrite_existing);
    fx.playback.setClips({spec("a", "music", wav, 0, 0, 8)});
    fx.playback.play(0);
    fx.playback.flush();
    auto out = pull(fx, 48000);
    std::int64_t before = fileFrameOf(out.back());
    auto changed = spec("a", "music", wav, 0, 0, 8, 0.5);
    fx.playback.setClips({changed});
    out = pull(fx, 1);
    EXPECT_NEAR(out[0], 0.5f * (before + 1) / 1048576.0f, 1e-6); // same voice, new gain
    fx.playback.setClips({spec("a", "music", copy, 0, 0, 8)});
    out = pull(fx, 48000);
    // The new file is scheduled 0.05 s ahead, at its own timeline second.
    EXPECT_EQ(out[100 * 2], 0.0f);
    std::int64_t at = fileFrameOf(out[2400 * 2]);
    EXPECT_NEAR(static_cast<double>(at), static_cast<double>(before + 2 + 2400), 2);
}

TEST(AudioPlayback, PauseKeepsTheMarkAndAFailedStartInterrupts) {
    Fixture fx;
    EXPECT_EQ(fx.playback.position(), -1);
    fx.playback.play(std::nan(""));
    fx.playback.flush();
    EXPECT_EQ(fx.playback.position(), 0);
    auto mark = fx.playback.lastStartMark();
    ASSERT_TRUE(mark);
    EXPECT_DOUBLE_EQ(mark->hostSec, 100.05);
    fx.playback.pause();
    fx.playback.flush();
    EXPECT_EQ(fx.playback.position(), -1);
    EXPECT_TRUE(fx.playback.lastStartMark());
    EXPECT_TRUE(fx.events.empty());
    fx.playback.interrupt(); // idle: nothing sent
    fx.playback.flush();
    EXPECT_TRUE(fx.events.empty());

    fx.device->setFailStart(true);
    fx.playback.play(3);
    fx.playback.flush();
    EXPECT_EQ(fx.events, std::vector<std::string>{"onInterrupted"});
    EXPECT_EQ(fx.playback.position(), -1);
}

TEST(AudioPlayback, DecodersOpenOnlyNearThePlayheadAndCloseWhenDone) {
    Fixture fx;
    auto wav = positionalWav(8);
    fx.playback.setClips({spec("a", "music", wav, 10, 2, 15), spec("b", "vo", wav, 0, 0, 1)});
    fx.playback.play(0);
    fx.playback.flush();
    fx.playback.feed();
    EXPECT_EQ(fx.playback.openDecoders(), 1); // "b" sounds now; "a" only in 10 s
    pull(fx, 48000 * 9);
    EXPECT_EQ(fx.playback.openDecoders(), 0); // "b" decoded to its end; "a" still more than 1 s away
    pull(fx, 48000 / 10);
    EXPECT_EQ(fx.playback.openDecoders(), 1);
    pull(fx, 48000 * 6);
    EXPECT_EQ(fx.playback.openDecoders(), 0);
    EXPECT_EQ(fx.playback.underrunFrames(), 0);
}

TEST(AudioPlayback, AnUnderrunIsSilenceAndTheClipStaysInStep) {
    Fixture fx;
    auto wav = positionalWav(8);
    fx.playback.setClips({spec("a", "music", wav, 0, 0, 8)});
    fx.playback.play(0);
    fx.playback.flush();
    fx.playback.feed(); // one ring's worth, then the feeder stalls
    const std::size_t start = 2400, ring = AudioPlayback::kRingFrames, late = 8000;
    auto out = fx.device->pull(start + ring + late);
    EXPECT_EQ(fileFrameOf(out[(start + ring - 1) * 2]), static_cast<std::int64_t>(ring - 1));
    for (std::size_t i = start + ring; i < start + ring + late; i += 997) EXPECT_EQ(out[i * 2], 0.0f) << i;
    EXPECT_EQ(fx.playback.underrunFrames(), static_cast<std::int64_t>(late));
    // Fed again: what the output missed is dropped, and the clip goes on at its own timeline second.
    fx.playback.feed();
    out = fx.device->pull(1024);
    EXPECT_EQ(fileFrameOf(out[0]), static_cast<std::int64_t>(ring + late));
    EXPECT_EQ(fileFrameOf(out[1023 * 2]), static_cast<std::int64_t>(ring + late + 1023));
    EXPECT_EQ(fx.playback.underrunFrames(), static_cast<std::int64_t>(late));
}

TEST(AudioPlayback, MixOfManyClipsIsTheirSum) {
    Fixture fx;
    auto wav = positionalWav(8);
    std::vector<PlayClipSpec> clips;
    clips.reserve(32);
    for (int i = 0; i < 32; ++i)
        clips.push_back(spec("c" + std::to_string(i), i % 2 ? "vo" : "music", wav, 0, i * 0.01, 8, 0.01));
    fx.playback.setClips(clips);
    fx.playback.play(0);
    fx.playback.flush();
    auto out = pull(fx, 2400 + 4800);
    for (std::size_t j : {std::size_t{2400}, std::size_t{5000}, std::size_t{7199}}) {
        double want = 0;
        for (int i = 0; i < 32; ++i)
            want += 0.01 * static_cast<double>(j - 2400 + static_cast<std::size_t>(i * 480)) / 1048576.0;
        EXPECT_NEAR(out[j * 2], want, 1e-5) << j;
        EXPECT_EQ(out[j * 2], out[j * 2 + 1]);
    }
}

} // namespace
} // namespace tarn::audio

namespace tarn::audio {
namespace {

// Recorded back from a sink of the private sound server: the positional
// file's samples say which file frame the output began with.
TEST(AudioPlaybackThroughPulse, TheStartOfEveryPlayIsHeard) {
    testing::PrivatePulse server;
    if (!server.ok()) GTEST_SKIP() << server.reason();
    if (!testing::haveTool("parec")) GTEST_SKIP() << "parec is not installed";
    // Float samples carry the frame numbers exactly; 100 ms of output latency, as a desktop has.
    ASSERT_TRUE(server.pactl("load-module module-null-sink sink_name=tarn_float format=float32le rate=48000 "
                             "channels=2"));
    ASSERT_TRUE(server.pactl("set-default-sink tarn_float"));
    ::setenv("PULSE_LATENCY_MSEC", "100", 1);
    const fs::path recording = testing::fixtureDir() / "played.f32";
    const std::string record = "exec parec -d tarn_float.monitor --format=float32le --rate=48000 --channels=2 "
                               "--latency-msec=10 > " +
                               testing::shellQuote(recording);
    const std::string serverEnv = "PULSE_SERVER=" + server.server();
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(record.c_str()), nullptr};
    char* envp[] = {const_cast<char*>(serverEnv.c_str()), nullptr};
    pid_t recorder = -1;
    ASSERT_EQ(::posix_spawn(&recorder, "/bin/sh", nullptr, nullptr, argv, envp), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto device = std::make_shared<PulseOutputDevice>(server.server());
    std::vector<std::string> events;
    std::mutex m;
    AudioPlayback playback(device, [&](const std::string& e) {
        std::lock_guard<std::mutex> l(m);
        events.push_back(e);
    });
    auto wav = positionalWav(8);
    playback.setClips({spec("a", "music", wav, 0, 0, 0.5)});
    std::vector<double> latencies;
    std::vector<std::int64_t> underruns;
    for (int run = 0; run < 3; ++run) {
        const std::int64_t underrunBefore = playback.underrunFrames() + playback.lateStartFrames();
        playback.play(0);
        // Until the clock says the clip has been heard (a waking sink may take a while to start).
        for (int i = 0; i < 400 && playback.position() < 0.6; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        playback.pause();
        playback.flush();
        latencies.push_back(device->outputLatency());
        underruns.push_back(playback.underrunFrames() + playback.lateStartFrames() - underrunBefore);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(recorder, SIGTERM);
    ::waitpid(recorder, nullptr, 0);
    ::unsetenv("PULSE_LATENCY_MSEC");
    auto samples = testing::readFloats(recording);
    // Each play is one rising run of frame numbers (a busy machine's underrun may leave a silent gap
    // inside it); its first sound names the first frame heard, and a play begins where they fall.
    std::vector<std::int64_t> firstHeard, lastHeard;
    for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
        if (samples[i] == 0.0f) continue;
        const std::int64_t frame = fileFrameOf(samples[i]);
        if (lastHeard.empty() || frame < lastHeard.back()) {
            firstHeard.push_back(frame);
            lastHeard.push_back(frame);
        }
        lastHeard.back() = frame;
    }
    ASSERT_EQ(firstHeard.size(), 3u) << samples.size();
    for (std::size_t r = 0; r < firstHeard.size(); ++r) {
        SCOPED_TRACE("run " + std::to_string(r) + ", latency " + std::to_string(latencies[r]) + ", underrun " +
                     std::to_string(underruns[r]));
        // Within a millisecond (frame 0 is silent itself), but for what a busy machine made the
        // player skip (a feeder behind, or a first render after the start), which it counts.
        EXPECT_LE(firstHeard[r], 48 + underruns[r]);
        EXPECT_EQ(lastHeard[r], 24000 - 1);
    }
    std::lock_guard<std::mutex> l(m);
    EXPECT_TRUE(events.empty());
}

} // namespace
} // namespace tarn::audio
