/*
 * Tests the retry hub against fakes: a virtual clock bound as the main queue, a private
 * notification center, and a path monitor whose handler the tests call directly. Events go in
 * through report(), a posted activation or trigger(); effects are read from the counters in Store
 * and in the fixture, and from captured log lines. A store has to be registered before report() is
 * used, because registration is what starts the monitor and fills in its handler. The last test
 * leaves the fakes and runs the real netlink monitor in real time.
 */
#include "assets/asset_retry_hub.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "core/logger.h"
#include "core/scheduler.h"

namespace tarn::previs {
namespace {

class FakePathMonitor : public PathMonitor {
public:
    explicit FakePathMonitor(int& starts) : starts_(starts) {}
    void start(Handler handler) override {
        ++starts_;
        handler_ = std::move(handler);
    }
    // Static because the hub owns the monitor and offers no way to reach it; each start() replaces
    // the handler left by the previous test.
    static inline Handler handler_;

private:
    int& starts_;
};

class Store : public AssetRetryListener {
public:
    void retryAssets(bool force) override {
        ++retries;
        lastForce = force;
    }
    int retries = 0;
    // Starts as true so that a later false proves retryAssets(false) really ran.
    bool lastForce = true;
    WeakPtr<AssetRetryListener> weak() { return weakFactory_.getWeakPtr(this); }

private:
    WeakPtrFactory<Store> weakFactory_{this};
};

class AssetRetryHubTest : public ::testing::Test {
protected:
    AssetRetryHubTest() : hub_([this] { return std::make_unique<FakePathMonitor>(monitorStarts_); }, center_) {
        hub_.setPendingMaterialsRetry([this](bool includeFailed) {
            ++materialRetries_;
            EXPECT_FALSE(includeFailed);
        });
    }
    void report(bool satisfied, std::vector<InterfaceType> types) {
        FakePathMonitor::handler_(satisfied, std::move(types));
    }

    // Declaration order matters: the clock and its main queue exist before the hub is built and
    // outlive it.
    VirtualClock clock_;
    ScopedMainQueue useClock_{clock_};
    NotificationCenter center_;
    int monitorStarts_ = 0;
    int materialRetries_ = 0;
    AssetRetryHub hub_;
};

TEST_F(AssetRetryHubTest, RegistrationKeepsOneEntryPerStoreAndDropsTheDead) {
    Store a;
    hub_.registerListener(a.weak());
    hub_.registerListener(a.weak());
    EXPECT_EQ(hub_.entryCount(), 1u);
    {
        Store gone;
        hub_.registerListener(gone.weak());
        EXPECT_EQ(hub_.entryCount(), 2u);
    }
    // The dead store is already left out here, before a further registration removes its entry.
    EXPECT_EQ(hub_.liveListeners().size(), 1u);
    Store b;
    hub_.registerListener(b.weak());
    // a and b; had the entry of the dead store stayed, this would be 3.
    EXPECT_EQ(hub_.entryCount(), 2u);
    // Four registrations, yet one monitor start and one observer.
    EXPECT_EQ(monitorStarts_, 1);
    EXPECT_EQ(center_.observerCount(AssetRetryHub::kDidBecomeActiveNotification), 1u);
}

TEST_F(AssetRetryHubTest, PathReports) {
    Store s;
    hub_.registerListener(s.weak());
    ScopedLogCapture logs;
    struct Step {
        double after;
        bool satisfied;
        std::vector<InterfaceType> types;
        int retriesAfter;
    } steps[] = {
        {0, true, {InterfaceType::Wifi}, 0},  // first report only records
        {6, true, {InterfaceType::Wifi}, 0},  // same path
        {6, false, {}, 0},                    // unusable never triggers
        {6, true, {InterfaceType::Wifi}, 1},  // usable again
        {6, true, {InterfaceType::Wired}, 2}, // Wi-Fi to wired
        {6, true, {InterfaceType::Wired}, 2}, // same again
    };
    // Steps lie 6 s apart, beyond the minimum interval, so a missing retry is due to the path and
    // not to the time limit.
    for (const auto& st : steps) {
        clock_.advance(st.after);
        report(st.satisfied, st.types);
        EXPECT_EQ(s.retries, st.retriesAfter);
    }
    EXPECT_FALSE(s.lastForce);
    EXPECT_EQ(logs.count("Assety znovu (síť)"), 2u);
}

TEST_F(AssetRetryHubTest, FirstUnusableReportOnlyRecords) {
    Store s;
    hub_.registerListener(s.weak());
    report(false, {});
    EXPECT_EQ(s.retries, 0);
    report(true, {InterfaceType::Wired});
    EXPECT_EQ(s.retries, 1); // the first trigger passes even right after start
}

TEST_F(AssetRetryHubTest, ActivationWithinFiveSecondsOfATriggerIsIgnored) {
    Store s;
    hub_.registerListener(s.weak());
    report(false, {});
    report(true, {InterfaceType::Wifi});
    ASSERT_EQ(s.retries, 1);
    clock_.advance(3);
    center_.post(AssetRetryHub::kDidBecomeActiveNotification);
    clock_.runPending();
    EXPECT_EQ(s.retries, 1);
    // The ignored activation must not restart the interval: counted from it, only 3 s would have
    // passed and this one would be refused too.
    clock_.advance(3); // 6 s after the network trigger
    ScopedLogCapture logs;
    center_.post(AssetRetryHub::kDidBecomeActiveNotification);
    clock_.runPending();
    EXPECT_EQ(s.retries, 2);
    EXPECT_TRUE(logs.contains("Assety znovu (popředí)"));
}

TEST_F(AssetRetryHubTest, IntervalIsStrict) {
    hub_.trigger("síť");
    EXPECT_EQ(materialRetries_, 1);
    // Exactly 5.0 s is still refused, 5.01 s passes.
    clock_.advance(5.0);
    hub_.trigger("síť");
    EXPECT_EQ(materialRetries_, 1);
    clock_.advance(0.01);
    hub_.trigger("síť");
    EXPECT_EQ(materialRetries_, 2);
}

TEST_F(AssetRetryHubTest, WithoutListenersMaterialsStillRetry) {
    {
        Store gone;
        hub_.registerListener(gone.weak());
    }
    hub_.trigger("popředí");
    EXPECT_EQ(materialRetries_, 1);
    EXPECT_TRUE(hub_.liveListeners().empty());
}

TEST(NetlinkPathMonitorTest, ReportsTheCurrentPathOnceStarted) {
    VirtualClock clock;
    ScopedMainQueue use(clock);
    std::optional<bool> satisfied;
    {
        auto monitor = makeNetlinkPathMonitor();
        monitor->start([&](bool s, std::vector<InterfaceType>) { satisfied = s; });
        // Waits at most 500 × 10 ms = 5 s; the report arrives through the main queue, so the clock
        // has to be pumped. Only its arrival is checked, as the machine may be offline.
        for (int i = 0; i < 500 && !satisfied; ++i) {
            clock.runPending();
            if (!satisfied) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_TRUE(satisfied.has_value());
}

} // namespace
} // namespace tarn::previs
