/*
 * Checks reading the snapshot, working out change dates, settling finished actions and building
 * links. The date tests pin a time zone, since the next local midnight depends on it, and build
 * snapshots in memory. The loader tests instead write a real file into the shared container and
 * remove it afterwards, so each one starts from a missing file. Snapshot times are in
 * milliseconds, while `changeDates` and the action states work in seconds, hence the factors of
 * 1000.
 */
#include "widgethost/widget_data.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "core/app_paths.h"
#include "core/logger.h"

namespace tarn::widgets {
namespace {

// Runs a test in one time zone, putting the previous one back.
class ScopedZone {
public:
    // `setenv` alone is not enough: `tzset` makes the C library take up the new zone for local
    // time. The zone belongs to the whole process, so tests using this must not run beside others
    // in threads.
    explicit ScopedZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedZone() {
        // An empty `old_` stands for a variable that was not set, so it is removed again rather
        // than set to an empty string.
        if (old_.empty())
            unsetenv("TZ");
        else
            setenv("TZ", old_.c_str(), 1);
        ::tzset();
    }

private:
    std::string old_;
};

// `generatedAt` is in milliseconds, so this snapshot was made at 1000 s; the settling test
// compares its finish times with that.
TarnSnapshot emptySnapshot() {
    TarnSnapshot s;
    s.schema = 2;
    s.generatedAt = 1'000'000;
    s.lang = "cs";
    s.signedIn = true;
    return s;
}

WShift shift(std::string id, double start, double end, bool proposal = false) {
    WShift s;
    s.id = std::move(id);
    s.start = start;
    s.end = end;
    s.proposal = proposal;
    return s;
}

// The window is open at `now` and closed at its end: the meeting starting exactly at `now` is left
// out, the shift ending at now + 86400 stays, and the task due after 25 hours falls outside. The
// two equal events give their start and end once each. Local midnight comes from the zone, 43200 s
// after noon.
TEST(WidgetData, ChangeDatesWindowEdgesAndDuplicates) {
    ScopedZone zone("Europe/Prague");
    const double now = 1743246000; // 2025-03-29 12:00 CET
    TarnSnapshot s = emptySnapshot();
    s.shifts.items.push_back(shift("ends-at-window", now * 1000 - 5000, (now + 86400) * 1000));
    WMeeting m;
    m.start = now * 1000; // exactly now: not after it
    m.end = (now + 3600) * 1000;
    s.meetings.items.push_back(m);
    WTask late;
    late.due = (now + 25 * 3600) * 1000;
    s.tasks.items.push_back(late);
    WEvent e1, e2;
    e1.start = e2.start = (now + 60) * 1000;
    e1.end = e2.end = (now + 120) * 1000;
    s.events.items = {e1, e2};
    WNotice onlyUntil, neither;
    onlyUntil.until = (now + 30) * 1000;
    s.notices = {onlyUntil, neither};
    const std::vector<double> expected = {
        now + 30, now + 60, now + 120, now + 3600, 1743289200 /* Sunday 00:00 CET */, now + 86400};
    EXPECT_EQ(changeDates(s, now, 86400), expected);
}

// Midnight must come from the calendar, not from adding 86400 s. On the 23-hour day, midnight to
// midnight is 1743372000 - 1743289200 = 82800 s. On the 25-hour day, 24.5 h is 88200 s, more than
// the window of 86400, so nothing is returned.
TEST(WidgetData, NextMidnightAcrossBothDaylightSavingDays) {
    ScopedZone zone("Europe/Prague");
    const TarnSnapshot s = emptySnapshot();
    struct Row {
        const char* what;
        double now;
        std::vector<double> expected;
    } rows[] = {
        {"Saturday before spring forward", 1743246000, {1743289200}},
        {"00:30 on the 23-hour day", 1743291000, {1743372000}},
        {"Saturday before fall back", 1761386400, {1761429600}},
        // 00:30 on the 25-hour day: the next midnight is 24.5 h away.
        {"00:30 on the 25-hour day", 1761431400, {}},
    };
    for (const auto& r : rows) EXPECT_EQ(changeDates(s, r.now, 86400), r.expected) << r.what;
}

// The four values of a state are its phase, `until`, a field left empty here, and the finish time.
// Task 2 finished at 1000 s, the very moment of the snapshot, so it does not count as later and
// stays.
TEST(WidgetData, SettledAppliesOnlyDoneStatesPastUntilAndAfterTheSnapshot) {
    TarnSnapshot s = emptySnapshot(); // generated at 1000 s
    WTask t1, t2;
    t1.id = "1";
    t2.id = "2";
    s.tasks = {11, {t1, t2}};
    s.shifts.items.push_back(shift("7", 0, 0, true));
    WMeeting m;
    m.id = "9";
    m.invited = true;
    s.meetings.items.push_back(m);
    const ActionStates states = {
        {"task:1", {ActionPhase::Done, 2000, {}, 1500}},
        {"shift:7", {ActionPhase::Done, 2000, {}, 1500}},
        {"meeting:9", {ActionPhase::Done, 2000, {}, 1500}},
        {"task:2", {ActionPhase::Done, 2000, {}, 1000}}, // same instant as the snapshot
    };
    TarnSnapshot before = settled(s, states, 1999);
    EXPECT_EQ(before.tasks.items.size(), 2u);
    EXPECT_TRUE(before.shifts.items[0].proposal);
    // `until` itself already counts as reached: 1999 changes nothing, 2000 applies all three
    // actions. The total drops from 11 to 10 with the removed task, while the shift and the
    // meeting stay and lose only their flags.
    TarnSnapshot after = settled(s, states, 2000);
    ASSERT_EQ(after.tasks.items.size(), 1u);
    EXPECT_EQ(after.tasks.items[0].id, "2");
    EXPECT_EQ(after.tasks.total, 10);
    EXPECT_FALSE(after.shifts.items[0].proposal);
    EXPECT_EQ(after.shifts.items.size(), 1u);
    EXPECT_FALSE(after.meetings.items[0].invited);
    EXPECT_EQ(s.tasks.items.size(), 2u); // the original is left alone

    for (auto phase : {ActionPhase::Ask, ActionPhase::Busy, ActionPhase::Failed}) {
        TarnSnapshot other = settled(s, {{"task:1", {phase, 2000, {}, 1500}}}, 5000);
        EXPECT_EQ(other.tasks.items.size(), 2u) << phaseName(phase);
    }
    // A done state without a finish time cannot be shown to be later than the snapshot, so it is
    // not applied.
    EXPECT_EQ(settled(s, {{"task:1", {ActionPhase::Done, 2000, {}, {}}}}, 5000).tasks.items.size(), 2u);
}

TEST(WidgetData, DeepLinks) {
    struct Row {
        const char* route;
        const char* link;
    } rows[] = {
        {"/kalendar", "tarn://kalendar"},
        {"kalendar", "tarn://kalendar"},
        {"//chaty", "tarn:///chaty"},
        {"/projekty/42?tab=finance", "tarn://projekty/42?tab=finance"},
        {"/a b", "file:///"},
        {"/[oops", "file:///"},
    };
    // Only one leading slash is dropped, so "//chaty" keeps its second one.
    for (const auto& r : rows) EXPECT_EQ(deepLinkURL(r.route), r.link) << r.route;
    // Ids are percent-encoded as one segment or value; ordinary ids stay.
    EXPECT_EQ(routeSegment("a1-B_2.c~"), "a1-B_2.c~");
    EXPECT_EQ(routeSegment("x/../y?z=1&w"), "x%2F..%2Fy%3Fz%3D1%26w");
    EXPECT_EQ(deepLinkURL("/ukoly/" + routeSegment("a b")), "tarn://ukoly/a%20b");
}

// On the desktop a tap never opens the file manager at "/": the fallback of a
// route that is no URL opens the app.
TEST(WidgetData, DesktopLinksOpenTheAppOrThePlace) {
    struct Row {
        const char* url;
        const char* opened;
    } rows[] = {
        {"tarn://kalendar", "tarn://kalendar"}, {"tarn://", "tarn://"}, {"file:///", "tarn://"},
        {"https://example.com/", "tarn://"},    {"", "tarn://"},
    };
    for (const auto& r : rows) EXPECT_EQ(desktopLink(r.url), r.opened) << r.url;
    EXPECT_EQ(desktopLink(deepLinkURL("/[oops")), "tarn://");
}

class WidgetLoaderTest : public ::testing::Test {
protected:
    void write(const std::string& text) {
        auto dir = sharedContainer();
        ASSERT_TRUE(dir);
        ASSERT_TRUE(writeFileAtomically(*dir / std::string(kSnapshotFile), text));
    }
    void TearDown() override {
        if (auto dir = sharedContainer()) std::filesystem::remove(*dir / std::string(kSnapshotFile));
    }
};

// The first load relies on no snapshot file being there yet. The schema 1 document is complete, so
// it decodes and is turned down for its schema alone, without a log record.
TEST_F(WidgetLoaderTest, FailuresGiveNoSnapshotAndOnlyUndecodableIsLogged) {
    ScopedLogCapture logs;
    EXPECT_EQ(loadSnapshot().status, SnapshotStatus::Missing);
    write(R"({"schema":1,"generatedAt":0,"lang":"cs","locked":false,"signedIn":true,"refs":{},"notices":[],
      "shifts":{"total":0,"items":[]},"meetings":{"total":0,"items":[]},"tasks":{"total":0,"items":[]},
      "events":{"total":0,"items":[]},"projects":{"total":0,"items":[]},
      "chats":{"total":0,"items":[],"unread":0,"unreadChats":0},"finance":{"total":0,"items":[],"todo":0},
      "shoot":{"total":0,"items":[],"program":[],"programTotal":0}})");
    EXPECT_EQ(loadSnapshot().status, SnapshotStatus::OtherSchema);
    EXPECT_TRUE(logs.records().empty());
    // This document lacks the sections the first one has, so it cannot decode. Its marker texts
    // stand as a value, a key and a nested value, to show that none of them reaches the log.
    write(R"({"schema":2,"generatedAt":0,"lang":"TAJNY-TEXT","locked":false,"signedIn":true,
      "refs":{"TAJNY-KLIC":{"name":"TAJNE-JMENO"}}})");
    auto bad = loadSnapshot();
    EXPECT_EQ(bad.status, SnapshotStatus::Undecodable);
    EXPECT_FALSE(bad.snapshot);
    ASSERT_EQ(logs.count("Dekódování snapshotu selhalo: "), 1u);
    EXPECT_FALSE(logs.contains("TAJN"));
    EXPECT_EQ(logs.records()[0].level, LogLevel::Error);
}

} // namespace
} // namespace tarn::widgets
