/*
 * Tests the hub first by itself, then with real taps encoded by CameraPost on a GPU. A virtual
 * clock stands in for the main queue's time, so the 0.1 s spacing is stepped by hand and queued
 * deliveries wait for runPending(). The GPU tests therefore follow a fixed order: subscribe,
 * encode, commit, wait for completion, run the queue, then look at the frames. Taps encoded
 * without advancing the clock share one instant and compete for one claim.
 */
#include "post/scope_hub.h"

#include <gtest/gtest.h>

#include <numeric>

#include "core/notification_center.h"
#include "core/scheduler.h"
#include "post/camera_post.h"
#include "post/post_test_support.h"

namespace tarn {
namespace {

using posttest::device;
using posttest::queue;

class ScopeHubTest : public ::testing::Test {
protected:
    VirtualClock clock;
    // Declared after the clock it refers to, so it is destroyed first.
    ScopedMainQueue useClock{clock};
    ScopeHub& hub = ScopeHub::shared();

    // Keys are unique per test: the hub is process-wide.
    std::string key(const char* name) {
        return std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "/" + name;
    }
};

TEST_F(ScopeHubTest, SubscriptionsKeepTheEntryAlive) {
    const auto k = key("view");
    const auto first = hub.subscribe(k, [](const ScopeFrame&) {});
    const auto second = hub.subscribe(k, [](const ScopeFrame&) {});
    // The counter is shared by all keys, and nothing else subscribes between these two calls.
    EXPECT_EQ(second.id, first.id + 1);
    hub.publish(k, ScopeFrame{"luma", {1}, 64, 0, 0});
    hub.unsubscribe(k, first);
    EXPECT_TRUE(hub.hasSubscribers(k));
    // The frame is stored by publish() itself, so it can be read although the queue has not run.
    EXPECT_TRUE(hub.latest(k));
    hub.unsubscribe(k, first); // not among the subscribers any more: nothing changes
    EXPECT_TRUE(hub.latest(k));
    hub.unsubscribe(k, second);
    EXPECT_FALSE(hub.hasSubscribers(k));
    EXPECT_FALSE(hub.latest(k));
}

TEST_F(ScopeHubTest, ClaimsAreThrottledOnTheClock) {
    const auto k = key("view");
    EXPECT_FALSE(hub.claim(k)) << "nobody watches";
    hub.publish(k, ScopeFrame{"luma", {}, 64, 0, 0});
    EXPECT_FALSE(hub.latest(k)) << "frames for unwatched keys are dropped";

    const auto token = hub.subscribe(k, [](const ScopeFrame&) {});
    EXPECT_TRUE(hub.claim(k));
    clock.advance(0.05);
    EXPECT_FALSE(hub.claim(k));
    clock.advance(0.05);
    EXPECT_TRUE(hub.claim(k)) << "0.1 s after the granted claim";
    clock.advance(0.01);
    hub.subscribe(k, [](const ScopeFrame&) {});
    // Only 0.01 s have passed since the last grant, so without the reset this claim would be
    // refused.
    EXPECT_TRUE(hub.claim(k)) << "a new subscription resets the spacing";
    EXPECT_FALSE(hub.claim(k));
    hub.clear(k);
    EXPECT_TRUE(hub.claim(k)) << "clear forgets the throttle time";
    hub.unsubscribe(k, token);
}

TEST_F(ScopeHubTest, FramesReachSubscribersOnTheMainQueue) {
    const auto k = key("view");
    std::vector<ScopeFrame> got;
    Json announced;
    // Immediate delivery runs the handler inside subscribe(), so a hub lock still held at that
    // point would hang the test here.
    auto observer = NotificationCenter::defaultCenter().addObserver(ScopeHub::didSubscribeNotification,
                                                                    Delivery::Immediate, [&](const Notification& n) {
                                                                        announced = n.userInfo;
                                                                        // Re-entering the hub from the announcement
                                                                        // must not deadlock.
                                                                        EXPECT_TRUE(hub.hasSubscribers(k));
                                                                    });
    // Declared separately because the callback captures it by reference and needs its final value.
    // That works since the callback first runs in runPending(), after the assignment.
    ScopeHub::Token token;
    token = hub.subscribe(k, [&](const ScopeFrame& f) {
        got.push_back(f);
        // This erases the hub's own copy of the callback; the one running belongs to the queued
        // delivery and stays alive until it returns.
        hub.unsubscribe(k, token); // re-entering from a callback
    });
    EXPECT_EQ(announced, (Json{{"key", k}}));
    const ScopeFrame frame{"rgb", std::vector<std::uint16_t>(98304, 0), 144, 1.5, 2.5};
    hub.publish(k, frame);
    EXPECT_TRUE(got.empty()) << "delivered later, on the main queue";
    clock.runPending();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], frame);
    EXPECT_FALSE(hub.hasSubscribers(k));
}

struct Tapped {
    bool encoded = false;
    gpu::CommandBufferRef cb;
};

// Returns the command buffer uncommitted, so a test can add work to it, clear the key first or
// choose the commit order. The source is passed as both encoded output and log signal settings
// that the reference setup below repeats.
Tapped tapFrame(const gpu::TextureRef& source, const gpu::TextureRef& target, const std::string& key,
                const char* waveform = "luma") {
    NativePostChain chain;
    chain.waveform = waveform;
    Tapped t;
    t.cb = queue().makeCommandBuffer();
    t.encoded = CameraPost::apply(device(), *t.cb, chain,
                                  {.source = source,
                                   .target = target,
                                   .encodedOutput = true,
                                   .scopeKey = key,
                                   .always = true,
                                   .logSource = CameraPost::LogSource{},
                                   .sourceInDisplayP3 = true});
    return t;
}

TEST_F(ScopeHubTest, AFullHdTapPublishesItsGrid) {
    const auto k = key("camera");
    CameraPostReference::Image src{1920, 1080, {}};
    src.rgba.reserve(1920 * 1080 * 4);
    // Red and green rise from left to right while blue steps up at half height, so columns differ
    // and each holds two distinct signals.
    for (int y = 0; y < 1080; ++y)
        for (int x = 0; x < 1920; ++x) {
            const float t = float(x) / 1919.0f;
            src.rgba.insert(src.rgba.end(), {t * 0.2f, t * t * 0.15f, (y < 540 ? 0.01f : 0.3f), 1});
        }
    auto source = posttest::uploadHalf(src);
    auto target = posttest::makeTarget(1920, 1080);
    std::vector<ScopeFrame> frames;
    const auto token = hub.subscribe(k, [&](const ScopeFrame& f) { frames.push_back(f); });

    auto first = tapFrame(source, target, k);
    // The refused claim only costs the tap: the look itself is still encoded, which is why both
    // calls report true.
    auto second = tapFrame(source, target, k); // same instant: throttled
    EXPECT_TRUE(first.encoded && second.encoded);
    first.cb->commit();
    second.cb->commit();
    // Waiting for the second buffer alone relies on the queue finishing the first, committed
    // earlier, before it.
    second.cb->waitUntilCompleted();
    clock.runPending();
    ASSERT_EQ(frames.size(), 1u);
    const ScopeFrame& f = frames[0];
    EXPECT_EQ(f.mode, "luma");
    // The grid is 256 wide and keeps the picture's shape: 256 * 1080 / 1920 = 144.
    EXPECT_EQ(f.sampleHeight, 144);
    ASSERT_EQ(f.bins.size(), 32768u);
    // Luma has 256 columns of 128 levels, 32768 bins. Each of the 256 * 144 samples lands in
    // exactly one, so the counts add up to 36864.
    EXPECT_EQ(std::accumulate(f.bins.begin(), f.bins.end(), 0), 256 * 144);
    EXPECT_EQ(hub.latest(k), f);
    EXPECT_FALSE(ScopeTaps::shared()->isBusy(k));

    // Against the reference grid: the same column means within half a level.
    auto setup = CameraPost::makeSetup(
        {}, {.encodedOutput = true, .logSource = CameraPost::LogSource{}, .sourceInDisplayP3 = true}, 0);
    // The reference has to sample the same 256 by 144 grid, or its columns would not line up with
    // the tap's.
    setup.params.scope[0] = 256;
    setup.params.scope[1] = 144;
    const auto cells =
        CameraPostReference::scope(src, setup.params, SLog3Math::agx().gpuCurve(), {2, std::vector<float>(32, 0)});
    const auto want = ScopeMath::waveformBins(cells, 256, 144, ScopeMath::WaveformMode::luma);
    const auto clip = ScopeMath::clipPercentages(cells, 256, 144);
    EXPECT_NEAR(f.blackPct, clip.blackPct, 1.0);
    // A column's mean is the sum of level times count over its 144 samples: 72 at level 40 and 72
    // at 60 give 50. Comparing means tolerates samples that rounding moves into a neighbouring
    // bin, which a bin by bin check would not.
    for (int x = 0; x < 256; ++x) {
        double a = 0, b = 0;
        for (int l = 0; l < 128; ++l) {
            a += l * f.bins[x * 128 + l];
            b += l * want[x * 128 + l];
        }
        ASSERT_NEAR(a / 144, b / 144, 0.5) << "column " << x;
    }

    clock.advance(0.1);
    // The clock has moved by the full spacing, so this tap is granted. Three channels make 3 *
    // 32768 = 98304 bins.
    auto third = tapFrame(source, target, k, "rgb");
    third.cb->commit();
    third.cb->waitUntilCompleted();
    clock.runPending();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].mode, "rgb");
    EXPECT_EQ(frames[1].bins.size(), 98304u);
    hub.unsubscribe(k, token);
}

TEST_F(ScopeHubTest, NoTapForAnUnwatchedKeyOrAnUnknownWaveform) {
    auto source = posttest::makeTarget(64, 36);
    auto target = posttest::makeTarget(64, 36, gpu::usageShaderRead); // not writable: only a tap could run
    auto unwatched = tapFrame(source, target, key("nobody"));
    EXPECT_FALSE(unwatched.encoded);
    EXPECT_TRUE(unwatched.cb->makeComputeEncoder()) << "nothing was encoded";
    const auto k = key("watched");
    const auto token = hub.subscribe(k, [](const ScopeFrame&) {});
    auto unknown = tapFrame(source, target, k, "vectorscope");
    // Getting a compute encoder shows that the call left none open on this buffer.
    EXPECT_TRUE(unknown.cb->makeComputeEncoder());
    EXPECT_TRUE(hub.claim(k)) << "an unknown waveform claims nothing";
    hub.unsubscribe(k, token);
}

TEST_F(ScopeHubTest, AFailedBufferPublishesNothingButFreesTheKey) {
    const auto k = key("camera");
    auto source = posttest::makeTarget(64, 36);
    auto target = posttest::makeTarget(64, 36);
    int frames = 0;
    const auto token = hub.subscribe(k, [&](const ScopeFrame&) { ++frames; });
    auto t = tapFrame(source, target, k);
    // The key becomes busy while the tap is encoded, before anything is committed.
    EXPECT_TRUE(ScopeTaps::shared()->isBusy(k));
    // The bad dispatch follows the tap in the same buffer, so the whole buffer ends in error
    // although the tap itself was encoded properly.
    auto broken = t.cb->makeComputeEncoder();
    broken->dispatchThreads({1, 1, 1}); // no pipeline: the buffer ends in error
    broken->endEncoding();
    t.cb->commit();
    t.cb->waitUntilCompleted();
    clock.runPending();
    EXPECT_EQ(t.cb->status(), gpu::CommandBufferStatus::error);
    EXPECT_EQ(frames, 0);
    EXPECT_FALSE(ScopeTaps::shared()->isBusy(k));

    // Clearing while a tap is in flight keeps its buffer; the tap still publishes.
    clock.advance(0.1);
    // The failed tap had used up its claim as well, hence the step of 0.1 s before this one.
    auto inFlight = tapFrame(source, target, k);
    hub.clear(k);
    inFlight.cb->commit();
    inFlight.cb->waitUntilCompleted();
    clock.runPending();
    EXPECT_EQ(frames, 1);
    // clear() left no latest frame, so this one can only come from the tap that finished
    // afterwards.
    EXPECT_TRUE(hub.latest(k));
    hub.unsubscribe(k, token);
}

} // namespace
} // namespace tarn
