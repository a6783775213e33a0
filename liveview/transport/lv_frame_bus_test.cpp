/*
 * Drives the bus with a hand-set clock and checks which reports, frames and keyframe requests come
 * out. The first tests use a fixture whose handlers record into vectors; take() empties the
 * reports, so each expectation covers only the steps since the previous one. The last two tests
 * install handlers and sinks that call back into the bus, first on one thread and then on eight,
 * which would hang if a callable ran under the lock.
 */
#include "transport/lv_frame_bus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "transport/lv_clock_test_support.h"
#include "transport/lv_layer_test_support.h"

namespace tarn::liveview {
namespace {

using Report = std::pair<std::uint32_t, std::optional<LvLayer>>;

// time must be declared before bus, because members are built in that order and bus takes its
// clock from time. The handlers are set in the constructor body, when the vectors they write to
// already exist.
struct Bus {
    Bus() : bus(time.clock()) {
        bus.setHandlers([this](std::uint32_t c, std::optional<LvLayer> l) { reports.emplace_back(c, l); },
                        [this](std::uint32_t c, LvLayer l) { keyframes.emplace_back(c, l); });
    }
    std::vector<Report> take() { return std::exchange(reports, {}); }
    LvManualClock time;
    LvFrameBus bus;
    std::vector<Report> reports;
    std::vector<std::pair<std::uint32_t, LvLayer>> keyframes;
};

LvFrame busFrame(std::uint32_t camera, LvLayer layer) {
    LvFrame f;
    f.camera = camera;
    f.layer = layer;
    // One unit of length 1 holding the byte 9, a well-formed sample, though deliver does not check
    // it.
    f.sample = {0, 0, 0, 1, 9};
    return f;
}

TEST(LvFrameBus, AggregateFollowsTilesAndManualEntries) {
    Bus b;
    // Each step and the reports it must make, in order.
    auto preview7 = b.bus.registerTile(7, P, [](const LvFrame&) {});
    EXPECT_EQ(b.take(), (std::vector<Report>{{7, P}}));
    auto full7 = b.bus.registerTile(7, F, [](const LvFrame&) {});
    EXPECT_EQ(b.take(), (std::vector<Report>{{7, F}}));
    auto second = b.bus.registerTile(7, P, [](const LvFrame&) {});
    // full7 already holds the camera at F, so another P tile changes nothing.
    EXPECT_TRUE(b.take().empty());
    b.bus.unregister(full7);
    EXPECT_EQ(b.take(), (std::vector<Report>{{7, P}}));
    b.bus.unregister(second);
    // preview7 still wants P, so the demand, and with it subscribedSince, lives on until that tile
    // goes too.
    EXPECT_TRUE(b.take().empty());
    EXPECT_TRUE(b.bus.timing(7).subscribedSince);
    b.bus.unregister(preview7);
    EXPECT_EQ(b.take(), (std::vector<Report>{{7, std::nullopt}}));
    EXPECT_FALSE(b.bus.timing(7).subscribedSince);
    EXPECT_FALSE(b.bus.aggregateLayer(7));

    // Manual entries count like a tile without a sink.
    b.bus.setManualSubscription(4, F);
    auto tile4 = b.bus.registerTile(4, P, [](const LvFrame&) {});
    // Two calls but one report: the manual F already outranks the tile's P. Clearing the manual
    // entry then lowers the camera to P.
    EXPECT_EQ(b.take(), (std::vector<Report>{{4, F}}));
    b.bus.setManualSubscription(4, std::nullopt);
    EXPECT_EQ(b.take(), (std::vector<Report>{{4, P}}));
    b.bus.unregister(tile4);
    EXPECT_EQ(b.take(), (std::vector<Report>{{4, std::nullopt}}));

    // Unknown and spent tokens change nothing.
    b.bus.update(0, 9, F);
    // tile4's token was spent above. update finds no tile and returns before touching camera 9, so
    // the snapshot stays empty.
    b.bus.update(tile4, 9, F);
    b.bus.unregister(tile4);
    b.bus.unregister(12345);
    EXPECT_TRUE(b.take().empty());
    EXPECT_TRUE(b.bus.aggregateSnapshot().empty());
}

TEST(LvFrameBus, MovingATileReportsTheOldCameraFirst) {
    Bus b;
    auto token = b.bus.registerTile(3, P, [](const LvFrame&) {});
    b.take();
    b.bus.update(token, 5, F);
    // One update gives two reports, the end of camera 3 and then the start of camera 5. The next
    // update changes only the layer and gives one.
    EXPECT_EQ(b.take(), (std::vector<Report>{{3, std::nullopt}, {5, F}}));
    b.bus.update(token, 5, P);
    EXPECT_EQ(b.take(), (std::vector<Report>{{5, P}}));
    EXPECT_EQ(b.bus.aggregateSnapshot(), (std::map<std::uint32_t, LvLayer>{{5, P}}));
}

TEST(LvFrameBus, FramesReachEveryTileOfTheirCameraAndAreTimed) {
    Bus b;
    std::vector<std::pair<int, LvLayer>> got;
    b.bus.registerTile(2, P, [&](const LvFrame& f) { got.emplace_back(1, f.layer); });
    b.bus.registerTile(2, F, [&](const LvFrame& f) { got.emplace_back(2, f.layer); });
    b.bus.registerTile(8, F, [&](const LvFrame& f) { got.emplace_back(3, f.layer); });
    b.time.nanos = 5'000'000'000;
    b.bus.deliver(busFrame(2, F));
    std::sort(got.begin(), got.end());
    // The P tile gets the F frame as well, since delivery matches the camera alone. Sorting keeps
    // the test independent of the order in which sinks run.
    EXPECT_EQ(got, (std::vector<std::pair<int, LvLayer>>{{1, F}, {2, F}}));
    auto t = b.bus.timing(2);
    EXPECT_EQ(t.lastFrameNanos, 5'000'000'000ULL);
    EXPECT_EQ(t.lastFrameUnixMs, 1'800'000'005'000.0);
    // A camera no tile shows is still timed.
    b.bus.deliver(busFrame(6, P));
    EXPECT_EQ(b.bus.timing(6), (LvFrameBus::Timing{std::nullopt, std::nullopt, 5'000'000'000ULL, 1'800'000'005'000.0}));

    b.bus.resetFrameTimes(9);
    // The reset clears both frame times and moves the start of the demand to 9, while the layer F
    // survives. Camera 6 had nothing but frame times, so nothing is left of it.
    EXPECT_EQ(b.bus.timing(2), (LvFrameBus::Timing{F, 9, std::nullopt, std::nullopt}));
    EXPECT_EQ(b.bus.timing(6), LvFrameBus::Timing{});
}

TEST(LvFrameBus, KeyframeNeedsGoOnlyToAnAttachedTransport) {
    Bus b;
    b.bus.requestKeyframe(3, F);
    EXPECT_EQ(b.keyframes, (std::vector<std::pair<std::uint32_t, LvLayer>>{{3, F}}));
    b.bus.setHandlers(nullptr, nullptr);
    b.bus.requestKeyframe(3, P);
    b.bus.registerTile(1, P, [](const LvFrame&) {});
    // The count stays at the one request made before detaching; the P request was dropped.
    EXPECT_EQ(b.keyframes.size(), 1U);
    EXPECT_TRUE(b.reports.empty());
    // The next transport learns the aggregate from the snapshot.
    EXPECT_EQ(b.bus.aggregateSnapshot(), (std::map<std::uint32_t, LvLayer>{{1, P}}));
}

TEST(LvFrameBus, CallablesMayCallBackIntoTheBus) {
    LvManualClock time;
    LvFrameBus bus(time.clock());
    std::vector<Report> reports;
    bus.setHandlers(
        [&](std::uint32_t c, std::optional<LvLayer> l) {
            reports.emplace_back(c, l);
            // Registers a tile from inside a report. The nested report is for camera 2, which
            // fails this condition, so the recursion stops there.
            if (c == 1 && l) bus.registerTile(2, F, [](const LvFrame&) {});
        },
        [&](std::uint32_t c, LvLayer l) { bus.setManualSubscription(c, l); });
    std::uint64_t self = 0;
    int delivered = 0;
    // self is assigned when registerTile returns, before the first deliver, so the sink
    // unregisters with its real token. It drops its own registration while running; the reference
    // held by deliver keeps the callable alive until it returns.
    self = bus.registerTile(1, P, [&](const LvFrame& f) {
        ++delivered;
        bus.requestKeyframe(f.camera, F);
        bus.unregister(self);
    });
    EXPECT_EQ(reports, (std::vector<Report>{{1, P}, {2, F}}));
    bus.deliver(busFrame(1, P));
    bus.deliver(busFrame(1, P));
    // The second deliver finds no tile on camera 1.
    EXPECT_EQ(delivered, 1);
    // Camera 1 stays at F without a tile, because the keyframe handler turned the sink's request
    // into a manual entry.
    EXPECT_EQ(bus.aggregateSnapshot(), (std::map<std::uint32_t, LvLayer>{{1, F}, {2, F}}));
}

TEST(LvFrameBus, EightThreadsRegisterAndDeliverWithoutDeadlock) {
    LvManualClock time;
    LvFrameBus bus(time.clock());
    std::atomic<int> frames{0};
    std::atomic<int> changes{0};
    // The callable registers and drops a tile of its own: it runs outside the lock.
    bus.setHandlers(
        [&](std::uint32_t c, std::optional<LvLayer>) {
            changes.fetch_add(1);
            // The threads use cameras 0 to 7, so the nested tiles land on 100 to 107 and fail this
            // condition, which limits the nesting to one level.
            if (c < 100) bus.unregister(bus.registerTile(c + 100, P, [](const LvFrame&) {}));
        },
        [&](std::uint32_t c, LvLayer l) { bus.setManualSubscription(c + 200, l); });
    std::vector<std::thread> threads;
    threads.reserve(8);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&bus, &frames, t] {
            // Eight threads over four cameras: each is shared by two threads, which compete for
            // the same aggregate and receive each other's frames. Totals therefore vary from run
            // to run, and the checks below only ask for more than zero.
            const auto camera = static_cast<std::uint32_t>(t % 4);
            for (int i = 0; i < 300; ++i) {
                auto token = bus.registerTile(camera, (i % 2) != 0 ? F : P, [&](const LvFrame& f) {
                    frames.fetch_add(1);
                    bus.requestKeyframe(f.camera, f.layer);
                });
                bus.deliver(busFrame(camera, P));
                bus.update(token, camera + 4, F);
                bus.deliver(busFrame(camera + 4, F));
                bus.unregister(token);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_GT(frames.load(), 0);
    EXPECT_GT(changes.load(), 0);
    // Only the manual entries the keyframe callable set remain.
    for (const auto& [camera, layer] : bus.aggregateSnapshot()) EXPECT_GE(camera, 200U);
    // changes is destroyed before bus, so the handler that refers to it is detached first.
    bus.setHandlers(nullptr, nullptr);
}

} // namespace
} // namespace tarn::liveview
