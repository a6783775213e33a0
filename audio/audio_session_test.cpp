#include "audio/audio_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "audio/audio_test_support.h"
#include "audio/playback.h"

namespace tarn::audio {
namespace {

using testing::FakeRouteSource;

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
        AudioSessionObserver observer(source);
        observer.start(playback, [&](bool h) { rec.add(std::string("route:") + (h ? "1" : "0")); });
        if (c.playing) playback.play(0);
        playback.flush();
        source->fire(c.event);
        playback.flush();
        auto got = rec.take();
        // The route report goes out at once; the playback's own report after its queue has run.
        EXPECT_EQ(got, c.events) << static_cast<int>(c.event) << " playing " << c.playing;
        EXPECT_EQ(playback.isPlaying(), c.playingAfter);
        EXPECT_TRUE(observer.isHeadphones());
        observer.stop();
        source->fire(SessionEvent::interruptionBegan); // stopped: nothing reaches the playback
        playback.flush();
        EXPECT_TRUE(rec.take().empty());
    }
}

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
    ASSERT_TRUE(server.pactl("load-module module-null-sink sink_name=tarn_other", &module));
    // A sink more is no change of route; making it the default is.
    ASSERT_TRUE(server.pactl("set-default-sink tarn_other"));
    ASSERT_TRUE(waitFor([&] { return source->route().sink == "tarn_other"; }));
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
    EXPECT_EQ(rec.take(), std::vector<std::string>{"onInterrupted"});
    EXPECT_EQ(source->route(), AudioRoute{});
    EXPECT_FALSE(observer.isHeadphones());
}

} // namespace
} // namespace tarn::audio
