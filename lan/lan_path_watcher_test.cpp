/*
 * Drives the watcher with a fake source and a virtual clock, so no test waits for real time. A
 * path sent to the fake is only posted to the clock's queue; runPending() or advance() makes the
 * watcher handle it. Checks therefore come after one of these calls, except where the watcher
 * answers directly.
 */
#include "lan/lan_path_watcher.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/scheduler.h"

namespace tarn::lan {
namespace {

class FakePathSource final : public LanPathSource {
public:
    void start(std::function<void(LanPath)> onPath) override {
        ++starts;
        onPath_ = std::move(onPath);
    }
    void stop() override {
        ++stops;
        // Dropping the callback makes a later send() do nothing, which keeps the source's promise
        // of no reports after stop.
        onPath_ = nullptr;
    }
    void send(LanPath path) {
        if (onPath_) onPath_(path);
    }
    int starts = 0;
    int stops = 0;

private:
    std::function<void(LanPath)> onPath_;
};

constexpr LanPath kWifi{true, false, true, false};
constexpr LanPath kWiredAndWifi{true, true, true, false};
// The interface flags are set on purpose: an unsatisfied path must give none whatever they say.
constexpr LanPath kNone{false, true, true, false};

// The order of members matters. The clock outlives the watcher that refers to it, and `source` is
// set to null before the watcher's initializer fills it in. The watcher owns the fake, so the
// pointer is good only while the watcher lives.
struct WatcherTest : ::testing::Test {
    VirtualClock clock;
    FakePathSource* source = nullptr;
    std::shared_ptr<LanPathWatcher> watcher = [this] {
        auto s = std::make_unique<FakePathSource>();
        source = s.get();
        return std::make_shared<LanPathWatcher>(clock, std::move(s));
    }();
};

TEST(LanPath, FirstMatchWins) {
    struct Case {
        LanPath path;
        LanLink link;
    } cases[] = {
        {{false, true, true, true}, LanLink::none},    {{true, true, true, true}, LanLink::wired},
        {{true, false, true, true}, LanLink::wifi},    {{true, false, false, true}, LanLink::cellular},
        {{true, false, false, false}, LanLink::other},
    };
    for (const auto& c : cases) EXPECT_EQ(linkOfPath(c.path), c.link);
}

TEST_F(WatcherTest, ChangesReachOnChangeOnlyWhenTheLinkChanges) {
    std::vector<LanLink> heard;
    watcher->setOnChange([&](LanLink l) { heard.push_back(l); });
    watcher->start();
    // Four reports give three calls: wifi is new, the second wifi is dropped, then come wired and
    // none.
    for (LanPath p : {kWifi, kWifi, kWiredAndWifi, kNone}) source->send(p);
    clock.runPending();
    EXPECT_EQ(heard, (std::vector<LanLink>{LanLink::wifi, LanLink::wired, LanLink::none}));
}

TEST_F(WatcherTest, WaitersGetTheFirstReportOrOtherAfterTwoSeconds) {
    std::vector<LanLink> answers;
    for (int i = 0; i < 3; ++i) watcher->current([&](LanLink l) { answers.push_back(l); });
    EXPECT_EQ(source->starts, 1) << "current() starts the source once";
    // 1.5 s is still inside the 2 s limit, so the waiters stay open until the report below.
    clock.advance(1.5);
    EXPECT_TRUE(answers.empty());
    source->send(kWifi);
    clock.runPending();
    EXPECT_EQ(answers, std::vector<LanLink>(3, LanLink::wifi));
    clock.advance(5);
    EXPECT_EQ(answers.size(), 3u) << "the limits of answered waiters do nothing";

    // A fresh watcher that never hears a report answers other after 2 s.
    auto s = std::make_unique<FakePathSource>();
    auto silent = std::make_shared<LanPathWatcher>(clock, std::move(s));
    std::optional<LanLink> late;
    silent->current([&](LanLink l) { late = l; });
    // 1.9 s is just short of the limit; the 0.2 s step below brings the total to 2.1 s and passes
    // it.
    clock.advance(1.9);
    EXPECT_FALSE(late.has_value());
    clock.advance(0.2);
    EXPECT_EQ(late, LanLink::other);
}

TEST_F(WatcherTest, OnChangeSetWhileRunningWaitsForAChange) {
    std::optional<LanLink> first;
    watcher->current([&](LanLink l) { first = l; });
    source->send(kWifi);
    clock.runPending();
    ASSERT_EQ(first, LanLink::wifi);
    std::vector<LanLink> heard;
    watcher->setOnChange([&](LanLink l) { heard.push_back(l); });
    // The link is already wifi, so the new listener hears nothing; setting it does not replay the
    // current link.
    source->send(kWifi);
    clock.runPending();
    EXPECT_TRUE(heard.empty());
    source->send(kWiredAndWifi);
    clock.runPending();
    EXPECT_EQ(heard, std::vector<LanLink>{LanLink::wired});
}

TEST_F(WatcherTest, StopAnswersWaitersWithOtherAndKeepsTheLastLink) {
    std::vector<LanLink> answers;
    watcher->current([&](LanLink l) { answers.push_back(l); });
    watcher->current([&](LanLink l) { answers.push_back(l); });
    watcher->stop();
    // stop() answers on the calling thread, so the clock need not run first.
    EXPECT_EQ(answers, std::vector<LanLink>(2, LanLink::other));
    EXPECT_EQ(source->stops, 1);
    watcher->start();
    // The one start came from current(); start() after stop() must not reach the source.
    EXPECT_EQ(source->starts, 1) << "a stopped watcher stays stopped";

    // With a known link, stop keeps it for later questions.
    auto s = std::make_unique<FakePathSource>();
    FakePathSource* src = s.get();
    auto known = std::make_shared<LanPathWatcher>(clock, std::move(s));
    known->start();
    src->send(kWiredAndWifi);
    clock.runPending();
    known->stop();
    std::optional<LanLink> after;
    known->current([&](LanLink l) { after = l; });
    EXPECT_EQ(after, LanLink::wired);
}

} // namespace
} // namespace tarn::lan
