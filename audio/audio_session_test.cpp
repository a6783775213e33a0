/*
 * Tests the route rules, the observer and the output device, first with fakes and then against a
 * private sound server. Callbacks write what they hear into a Recorded list, and a test plays,
 * causes an event, flushes the playback and compares the list with the expected one. The flush
 * matters because the playback reports from its own queue. Tests on the real server poll with
 * waitFor(), since its events arrive on another thread, and are skipped where the server cannot
 * start.
 */
#include "audio/audio_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "audio/audio_test_support.h"
#include "audio/playback.h"
#include "audio/pulse_output_device.h"

namespace tarn::audio {
namespace {

using testing::FakeRouteSource;

// Filled from whichever thread a callback runs on, hence the mutex. take() empties the list as it
// returns it, so each check sees only what happened since the last one.
struct Recorded {
    std::mutex m;
    std::vector<std::string> events;
    void add(const std::string& e) {
        std::lock_guard<std::mutex> l(m);
        events.push_back(e);
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> l(m);
        return std::exchange(events, {});
    }
};

TEST(AudioSession, HeadphoneLikeRoutes) {
    struct Case {
        AudioRoute route;
        bool headphones;
    };
    const Case cases[] = {
        {{"alsa_output", "headphones", ""}, true},  {{"alsa_output", "headset", ""}, true},
        {{"alsa_output", "handsfree", ""}, true},   {{"bluez_sink", "", "bluetooth"}, true},
        {{"alsa_output", "speaker", "pci"}, false}, {{"alsa_output", "other", "usb"}, false},
        {{"alsa_output", "", ""}, false},           {{"", "headphones", "bluetooth"}, false}, // no output at all
    };
    for (const auto& c : cases)
        EXPECT_EQ(headphonesConnected(c.route), c.headphones) << c.route.sink << "/" << c.route.portType;
}

// Every case starts with a fresh playback and observer on a headphone route, so "route:1" is the
// expected report. The idle rows show that "onInterrupted" needs something playing, while the
// route report does not.
TEST(AudioSession, EachReportActsOnThePlayback) {
    struct Case {
        SessionEvent event;
        bool playing;
        std::vector<std::string> events; // what JavaScript hears, in order
        bool playingAfter;
    };
    const Case cases[] = {
        {SessionEvent::interruptionBegan, true, {"onInterrupted"}, false},
        {SessionEvent::interruptionBegan, false, {}, false},
        {SessionEvent::routeChanged, true, {"route:1"}, true},
        {SessionEvent::oldDeviceUnavailable, true, {"route:1", "onInterrupted"}, false},
        {SessionEvent::oldDeviceUnavailable, false, {"route:1"}, false},
        {SessionEvent::connectionLost, true, {"onInterrupted"}, false},
        {SessionEvent::connectionLost, false, {}, false},
    };
    for (const auto& c : cases) {
        Recorded rec;
        auto device = std::make_shared<VirtualOutputDevice>(10);
        AudioPlayback playback(
            device, [&](const std::string& e) { rec.add(e); }, AudioPlayback::Options{false});
        auto source = std::make_shared<FakeRouteSource>();
        source->setRoute({"bluez_sink", "headphones", "bluetooth"});
        // Declared after the playback and so destroyed before it: the observer's destructor
        // removes the hooks that refer to the playback, even if a check leaves the test early.
        AudioSessionObserver observer(source);
        observer.start(playback, [&](bool h) { rec.add(std::string("route:") + (h ? "1" : "0")); });
        if (c.playing) playback.play(0);
        // Lets the queued play() take effect first; otherwise the event could meet a playback that
        // is still idle.
        playback.flush();
        source->fire(c.event);
        playback.flush();
        auto got = rec.take();
        // The route report goes out at once; the playback's own report after its queue has run.
        EXPECT_EQ(got, c.events) << static_cast<int>(c.event) << " playing " << c.playing;
        EXPECT_EQ(playback.isPlaying(), c.playingAfter);
        // Firing an event does not alter the fake's route, so this holds even after
        // connectionLost; the real source would have cleared it.
        EXPECT_TRUE(observer.isHeadphones());
        observer.stop();
        source->fire(SessionEvent::interruptionBegan); // stopped: nothing reaches the playback
        playback.flush();
        EXPECT_TRUE(rec.take().empty());
    }
}

// Polls every 10 ms, so the default makes up to 500 tries, and checks once more after the last
// sleep. Time spent in the predicate comes on top of the limit.
template <class F>
bool waitFor(F&& f, int ms = 5000) {
    for (int i = 0; i < ms / 10; ++i) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return f();
}

TEST(AudioSession, FollowsThePrivateSoundServer) {
    testing::PrivatePulse server;
    if (!server.ok()) GTEST_SKIP() << server.reason();
    Recorded rec;
    auto device = std::make_shared<VirtualOutputDevice>(10);
    AudioPlayback playback(
        device, [&](const std::string& e) { rec.add(e); }, AudioPlayback::Options{false});
    auto source = std::make_shared<PulseRouteSource>(server.server());
    AudioSessionObserver observer(source);
    observer.start(playback, [&](bool h) { rec.add(std::string("route:") + (h ? "1" : "0")); });
    ASSERT_TRUE(waitFor([&] { return source->route().sink == "tarn_null"; }));
    EXPECT_FALSE(observer.isHeadphones()); // a null sink has no headphone port
    EXPECT_TRUE(rec.take().empty());       // connecting is no change of route

    playback.play(0);
    playback.flush();
    std::string module;
    // The printed module number is kept, because unloading that module is how the sink is removed
    // later.
    ASSERT_TRUE(server.pactl("load-module module-null-sink sink_name=tarn_other", &module));
    // A sink more is no change of route; making it the default is.
    ASSERT_TRUE(server.pactl("set-default-sink tarn_other"));
    ASSERT_TRUE(waitFor([&] { return source->route().sink == "tarn_other"; }));
    // A second wait is needed because the source stores the new route before it sends the event.
    // The predicate looks at the list under its lock instead of calling take(), which would
    // consume the event.
    ASSERT_TRUE(waitFor([&] {
        playback.flush();
        std::lock_guard<std::mutex> l(rec.m);
        return !rec.events.empty();
    }));
    EXPECT_EQ(rec.take(), std::vector<std::string>{"route:0"});
    EXPECT_TRUE(playback.isPlaying());

    // The sink we play on goes away: playback stops and says so.
    ASSERT_TRUE(server.pactl("unload-module " + module.substr(0, module.find('\n'))));
    ASSERT_TRUE(waitFor([&] {
        playback.flush();
        return !playback.isPlaying();
    }));
    playback.flush();
    auto got = rec.take();
    EXPECT_EQ(std::count(got.begin(), got.end(), "onInterrupted"), 1);
    EXPECT_EQ(std::count(got.begin(), got.end(), "route:0"), 1);
    // Needs no wait: the new default was stored before the event that stopped the playback went
    // out.
    EXPECT_EQ(source->route().sink, "tarn_null");

    // The server goes: the playback is reset.
    playback.play(0);
    playback.flush();
    server.stop();
    ASSERT_TRUE(waitFor([&] {
        playback.flush();
        return !playback.isPlaying();
    }));
    playback.flush();
    // Only the interruption is expected, as a lost connection makes no route report.
    EXPECT_EQ(rec.take(), std::vector<std::string>{"onInterrupted"});
    EXPECT_EQ(source->route(), AudioRoute{});
    EXPECT_FALSE(observer.isHeadphones());

    // The server comes back: the source connects again by itself and reports the route.
    ASSERT_TRUE(server.start()) << server.reason();
    // The pause between attempts can have grown to 5 s, which the default limit of 5 s might not
    // cover.
    ASSERT_TRUE(waitFor([&] { return source->route().sink == "tarn_null"; }, 15000));
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> l(rec.m);
        return !rec.events.empty();
    }));
    playback.flush();
    // The loss emptied the stored route, so finding the same null sink again counts as a change
    // and is reported once.
    EXPECT_EQ(rec.take(), std::vector<std::string>{"route:0"});
    EXPECT_FALSE(playback.isPlaying()); // coming back does not start anything

    // And it keeps following it.
    ASSERT_TRUE(server.pactl("load-module module-null-sink sink_name=tarn_again"));
    ASSERT_TRUE(server.pactl("set-default-sink tarn_again"));
    // Passes only if the new context has subscribed again, since subscriptions belong to the
    // context that made them.
    ASSERT_TRUE(waitFor([&] { return source->route().sink == "tarn_again"; }));
}

TEST(AudioSession, TheDevicesCorkRequestInterruptsThePlayback) {
    Recorded rec;
    auto device = std::make_shared<VirtualOutputDevice>(10);
    AudioPlayback playback(
        device, [&](const std::string& e) { rec.add(e); }, AudioPlayback::Options{false});
    auto source = std::make_shared<FakeRouteSource>();
    AudioSessionObserver observer(source);
    observer.start(playback, [&](bool h) { rec.add(std::string("route:") + (h ? "1" : "0")); });
    device->requestInterruption(); // nothing playing: nothing to say
    playback.play(0);
    playback.flush();
    // Covers both the early request and the play: neither may leave a report behind.
    EXPECT_TRUE(rec.take().empty());
    device->requestInterruption();
    playback.flush();
    // The route callback is set here too, yet a cork request brings no route report.
    EXPECT_EQ(rec.take(), std::vector<std::string>{"onInterrupted"});
    EXPECT_FALSE(playback.isPlaying());
    EXPECT_FALSE(device->running());

    // Started again, the hook is replaced, not doubled; stopped, it is gone.
    observer.start(playback, nullptr);
    playback.play(0);
    playback.flush();
    device->requestInterruption();
    playback.flush();
    EXPECT_EQ(rec.take(), std::vector<std::string>{"onInterrupted"});
    observer.stop();
    playback.play(0);
    playback.flush();
    device->requestInterruption();
    playback.flush();
    EXPECT_TRUE(rec.take().empty());
    // With the hook gone the same request has no effect, and the playback runs on.
    EXPECT_TRUE(playback.isPlaying());
}

// One clock takes all the rows in order, and each result depends on the start placed before it, so
// rows cannot be moved or dropped on their own. An estimate 0.04 s off is ignored and the buffer
// follows the last one; one 0.08 s late is taken.
TEST(BufferClock, BuffersFollowEachOtherUntilTheEstimateIsFarOff) {
    constexpr double kBuf = 1024.0 / kOutputRate;
    constexpr double kFrame = 1.0 / kOutputRate;
    BufferClock clock;
    // The estimate for each 1024-frame buffer, and where it is placed.
    const struct {
        double estimate;
        double expected;
    } steps[] = {
        {10.0, 10.0},                                     // the first takes the estimate
        {10.0 + kBuf + 0.04, 10.0 + kBuf},                // jitter later: follows the last
        {10.0 + 2 * kBuf - 0.04, 10.0 + 2 * kBuf},        // jitter earlier, past a whole buffer: still follows
        {10.0 + 3 * kBuf + 0.08, 10.0 + 3 * kBuf + 0.08}, // an underrun's gap: the estimate
        {10.0 + 4 * kBuf + 0.08 - 0.06,
         10.0 + 3 * kBuf + 0.08 + kFrame}, // far earlier: never at or before the last start
        {10.0 + 3 * kBuf + 0.08 + kFrame + kBuf, 10.0 + 3 * kBuf + 0.08 + kFrame + kBuf},
    };
    for (const auto& s : steps) EXPECT_DOUBLE_EQ(clock.place(s.estimate, 1024), s.expected) << s.estimate;
}

TEST(AudioSession, PlaysOnThePrivateSoundServerUntilAPhoneCallCorksIt) {
    // With no server at the address, start() must return false; this part runs even where the rest
    // is skipped.
    EXPECT_FALSE(PulseOutputDevice("unix:/nonexistent/tarn-no-server").start([](float*, std::size_t, double) {}));
    testing::PrivatePulse server;
    if (!server.ok()) GTEST_SKIP() << server.reason();
    if (!testing::haveTool("paplay")) GTEST_SKIP() << "paplay is not installed";

    // The stream pulls from the render callback, each buffer later on the host clock than the last.
    {
        PulseOutputDevice device(server.server());
        // The render callback runs on another thread while the test reads these two, so they are
        // atomic. The last time is touched by the callback alone and can stay plain.
        std::atomic<std::int64_t> frames{0};
        std::atomic<bool> ordered{true};
        double last = 0; // the callback's own
        ASSERT_TRUE(device.start([&](float* out, std::size_t n, double hostSec) {
            // The count is in frames and a frame holds two samples, so 512 frames mean 1024 floats
            // to fill.
            std::fill(out, out + n * 2, 0.0f);
            if (hostSec <= last) ordered = false;
            last = hostSec;
            frames += static_cast<std::int64_t>(n);
        }));
        EXPECT_TRUE(device.running());
        EXPECT_GT(device.outputLatency(), 0); // known before anything is scheduled on it
        // A quarter of a second of audio, enough for the order check to span several buffers.
        ASSERT_TRUE(waitFor([&] { return frames.load() > kOutputRate / 4; }));
        EXPECT_LT(device.outputLatency(), 1.0);
        device.stop();
        EXPECT_FALSE(device.running());
        // Read after stop() and compared again 100 ms later: an equal count shows that no render
        // callback came in between.
        const auto stopped = frames.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(frames.load(), stopped);
        EXPECT_TRUE(ordered.load());
    }

    // A phone stream starting corks the music role ours plays as.
    ASSERT_TRUE(server.pactl("load-module module-role-cork"));
    auto ring = testing::makeFixture("ring-1s.wav", "-f lavfi -i sine=frequency=440:duration=1 -ac 1");
    // makeFixture() does not report a failed ffmpeg run, so the file itself is checked.
    ASSERT_TRUE(std::filesystem::exists(ring));
    Recorded rec;
    auto device = std::make_shared<PulseOutputDevice>(server.server());
    AudioPlayback playback(
        device, [&](const std::string& e) { rec.add(e); }, AudioPlayback::Options{false});
    // The fake source fires nothing, which leaves the device's own cork request as the one way the
    // playback can be interrupted here.
    auto source = std::make_shared<FakeRouteSource>();
    AudioSessionObserver observer(source);
    observer.start(playback, nullptr);
    playback.play(0);
    playback.flush();
    ASSERT_TRUE(playback.isPlaying());
    ASSERT_TRUE(device->running());
    // Returns once paplay has ended, so the phone stream is already gone when the checks run; the
    // playback must have stopped and must stay stopped.
    ASSERT_TRUE(testing::runTool("PULSE_SERVER=" + testing::shellQuote(server.server()) +
                                 " paplay --property=media.role=phone " + testing::shellQuote(ring)));
    ASSERT_TRUE(waitFor([&] {
        playback.flush();
        return !playback.isPlaying();
    }));
    playback.flush();
    EXPECT_EQ(rec.take(), std::vector<std::string>{"onInterrupted"});
    EXPECT_FALSE(device->running());
    observer.stop();
}

} // namespace
} // namespace tarn::audio
