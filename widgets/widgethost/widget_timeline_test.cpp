/*
 * Checks the timeline built from snapshots and action states at one fixed moment, then the sample
 * and preview rules, and finally the fallback when reading fails. Most tests start from plain(),
 * add the dated items or states they need, and compare entry dates and snapshots. The last one
 * differs in that it writes and then removes the snapshot file in the shared container, so its
 * steps must keep their order.
 */
#include "widgethost/widget_timeline.h"

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "core/logger.h"
#include "widgethost/widget_text.h"

namespace tarn::widgets {
namespace {

// Whole seconds and their milliseconds fit a double exactly at this size, so dates can be compared
// with EXPECT_EQ.
constexpr double kTimelineNow = 1'750'000'000; // a Sunday afternoon

// Signed in and without items, so that each test adds the dates it expects. The preview test also
// uses it as the usable case.
TarnSnapshot plain() {
    TarnSnapshot s;
    s.schema = 2;
    s.generatedAt = (kTimelineNow - 60) * 1000;
    s.lang = "cs";
    s.signedIn = true;
    return s;
}

TEST(WidgetTimeline, NoSnapshotNoStatesIsOneEntryAndAnHour) {
    Timeline t = buildTimeline(std::nullopt, {}, kTimelineNow);
    ASSERT_EQ(t.entries.size(), 1u);
    EXPECT_EQ(t.entries[0].date, kTimelineNow);
    EXPECT_FALSE(t.entries[0].snapshot);
    EXPECT_FALSE(t.entries[0].isSample);
    EXPECT_TRUE(t.entries[0].actions.empty());
    EXPECT_EQ(t.reloadAt, kTimelineNow + 3600);
}

TEST(WidgetTimeline, StatesAddEntriesAtTheirUntilAndRideInEveryEntry) {
    // Three cases of `until`: task:1 has passed it but is kept, task:2 ends 20 seconds ahead and
    // adds a moment, task:3 is dropped. Hence two states in each entry.
    const ActionStates states = {
        {"task:1", {ActionPhase::Done, kTimelineNow - 100, {}, kTimelineNow - 110}}, // live by grace, adds no date
        {"task:2", {ActionPhase::Busy, kTimelineNow + 20, {}, {}}},
        {"task:3", {ActionPhase::Failed, kTimelineNow - 1, {}, {}}}, // gone
    };
    TarnSnapshot s = plain();
    WShift shift;
    shift.start = (kTimelineNow + 20) * 1000; // the same moment from the snapshot
    shift.end = (kTimelineNow + 7200) * 1000;
    s.shifts.items.push_back(shift);
    Timeline t = buildTimeline(s, states, kTimelineNow);
    std::vector<double> dates;
    for (const auto& e : t.entries) {
        dates.push_back(e.date);
        EXPECT_EQ(e.actions.size(), 2u);
        EXPECT_TRUE(e.actions.count("task:1") && e.actions.count("task:2"));
    }
    // A lower bound, so further moments may follow; the four earliest are pinned.
    ASSERT_GE(dates.size(), 4u);
    EXPECT_EQ(dates[0], kTimelineNow);
    EXPECT_EQ(dates[1], kTimelineNow + 20);
    EXPECT_EQ(dates[2], kTimelineNow + 20); // duplicates stay
    EXPECT_EQ(dates[3], kTimelineNow + 7200);
    // The busy state shows in the first entry only.
    EXPECT_TRUE(t.entries[0].actionState("task", "2"));
    // This entry is dated exactly at `until`, and the comparison is strict, so the state is over.
    EXPECT_FALSE(t.entries[1].actionState("task", "2"));
    EXPECT_FALSE(t.entries[0].actionState("task", "1"));
}

TEST(WidgetTimeline, AtMostFortyOneEntriesTheEarliestKept) {
    TarnSnapshot s = plain();
    for (int i = 1; i <= 60; ++i) {
        WTask task;
        task.id = std::to_string(i);
        // i = 1 is due 60 seconds ahead and i = 60 one second ahead. Trimming before sorting would
        // keep seconds 21 to 60 and fail the last two checks.
        task.due = (kTimelineNow + 61 - i) * 1000.0; // listed latest first
        s.tasks.items.push_back(task);
    }
    Timeline t = buildTimeline(s, {}, kTimelineNow);
    ASSERT_EQ(t.entries.size(), 41u);
    EXPECT_EQ(t.entries[1].date, kTimelineNow + 1);
    EXPECT_EQ(t.entries[40].date, kTimelineNow + 40);
}

TEST(WidgetTimeline, EntriesCarrySettledSnapshots) {
    TarnSnapshot s = plain();
    WTask task;
    task.id = "9";
    s.tasks = {1, {task}};
    // Done from the start, yet the task stays in the entry at `now`; it leaves the list, and the
    // total drops from 1 to 0, at the state's `until`.
    const ActionStates states = {{"task:9", {ActionPhase::Done, kTimelineNow + 10, {}, kTimelineNow}}};
    Timeline t = buildTimeline(s, states, kTimelineNow);
    ASSERT_GE(t.entries.size(), 2u);
    EXPECT_EQ(t.entries[0].snapshot->tasks.items.size(), 1u);
    EXPECT_EQ(t.entries[1].date, kTimelineNow + 10);
    EXPECT_TRUE(t.entries[1].snapshot->tasks.items.empty());
    EXPECT_EQ(t.entries[1].snapshot->tasks.total, 0);
}

// A day's entries hold one snapshot between them, not a copy each: a large
// document costs its size once. An entry whose finished actions differ holds
// its own settled copy, shared with the entries after it.
TEST(WidgetTimeline, EntriesShowingTheSameContentShareOneSnapshot) {
    TarnSnapshot s = plain();
    for (int i = 1; i <= 60; ++i) {
        WTask task;
        task.id = std::to_string(i);
        task.due = (kTimelineNow + i * 60) * 1000.0;
        s.tasks.items.push_back(task);
    }
    s.tasks.total = 60;
    const ActionStates states = {{"task:3", {ActionPhase::Done, kTimelineNow + 600, {}, kTimelineNow}}};
    Timeline t = buildTimeline(s, states, kTimelineNow);
    ASSERT_EQ(t.entries.size(), 41u);
    // Zero also means not found, which works because entry 0 is dated `now`, before the limit.
    // Going by the due times, the index is 10: `now` comes first, then 60 to 540 seconds fill
    // entries 1 to 9.
    std::size_t settledFrom = 0;
    for (std::size_t i = 0; i < t.entries.size(); ++i)
        if (t.entries[i].date >= kTimelineNow + 600 && !settledFrom) settledFrom = i;
    ASSERT_GT(settledFrom, 1u);
    for (std::size_t i = 1; i < t.entries.size(); ++i) {
        // Neighbours share a snapshot when both lie on the same side of the switch, so exactly one
        // pair differs.
        const bool sameContent = (i < settledFrom) == (i - 1 < settledFrom);
        EXPECT_EQ(t.entries[i].snapshot.sameAs(t.entries[i - 1].snapshot), sameContent) << i;
    }
    EXPECT_EQ(t.entries[0].snapshot->tasks.total, 60);
    EXPECT_EQ(t.entries[settledFrom].snapshot->tasks.total, 59);
    // Changing one entry's snapshot leaves the others as they were.
    TarnEntry changed = t.entries[1];
    // edit() has to detach this entry's copy first, or the shared snapshot would change under the
    // other entries.
    changed.snapshot.edit().lang = "en";
    EXPECT_EQ(t.entries[1].snapshot->lang, "cs");
    EXPECT_EQ(changed.snapshot->lang, "en");
}

TEST(WidgetTimeline, PreviewAndSampleRules) {
    TarnSnapshot locked = plain();
    locked.locked = true;
    struct Row {
        const char* what;
        std::optional<TarnSnapshot> loaded;
        bool preview;
        bool sample;
    } rows[] = {
        {"preview, nothing", std::nullopt, true, true},         {"preview, locked", locked, true, true},
        {"not a preview, locked", locked, false, false},        {"preview, usable", plain(), true, false},
        {"not a preview, nothing", std::nullopt, false, false},
    };
    for (const auto& r : rows) {
        TarnEntry e = snapshotEntry(r.loaded, r.preview, kTimelineNow);
        EXPECT_EQ(e.isSample, r.sample) << r.what;
        EXPECT_TRUE(e.actions.empty());
        // A sample always brings a snapshot; otherwise there is one exactly when something was
        // loaded, locked or not.
        EXPECT_EQ(bool(e.snapshot), r.sample || r.loaded.has_value()) << r.what;
    }
    TarnEntry p = placeholderEntry(kTimelineNow);
    EXPECT_TRUE(p.isSample);
    EXPECT_FALSE(p.snapshot->owner);
}

TEST(WidgetTimeline, SampleSnapshotTables) {
    TarnSnapshot s = sampleSnapshot(kTimelineNow);
    EXPECT_EQ(s.generatedAt, kTimelineNow * 1000 + 7'200'000);
    EXPECT_EQ(s.refs.size(), 4u);
    EXPECT_EQ(s.notices.size(), 3u);
    EXPECT_EQ(s.notices[0].sub, "Severní světlo – Korvane");
    EXPECT_EQ(s.shifts.total, 5);
    EXPECT_EQ(s.shifts.items.size(), 4u);
    EXPECT_TRUE(s.shifts.items[1].proposal);
    EXPECT_EQ(s.meetings.items.size(), 4u);
    EXPECT_TRUE(s.meetings.items[3].invited);
    EXPECT_EQ(s.tasks.total, 11);
    EXPECT_EQ(s.tasks.items.size(), 7u);
    EXPECT_EQ(s.events.items.size(), 6u);
    EXPECT_EQ(s.projects.items[0].days.size(), 5u);
    EXPECT_EQ(s.projects.items[0].days[2], WText::dayKey(kTimelineNow));
    EXPECT_EQ(s.chats.unread, 11);
    EXPECT_EQ(s.finance.months->size(), 6u);
    EXPECT_EQ(s.shoot.program.size(), 6u);
    EXPECT_EQ(s.org->initials, "KO");
    // Readable by the host's own strict decoder.
    auto again = decodeSnapshot(encodeSnapshot(s));
    ASSERT_TRUE(again) << again.error().describe();
    // Compared in encoded form, so a field lost in decoding shows up as a difference.
    EXPECT_EQ(encodeSnapshot(*again), encodeSnapshot(s));
}

TEST(WidgetTimeline, AnUndecodableSnapshotLeavesTheLastGoodOneShown) {
    auto dir = sharedContainer();
    ASSERT_TRUE(dir);
    const auto file = *dir / std::string(kSnapshotFile);
    // Valid JSON that lacks the other fields, so the file is found but fails to decode.
    ASSERT_TRUE(writeFileAtomically(file, R"({"schema":2})"));
    ScopedLogCapture logs;
    TarnSnapshot good = plain();
    good.lang = "en";
    Timeline t = loadTimeline(kTimelineNow, good);
    ASSERT_TRUE(t.entries[0].snapshot);
    EXPECT_EQ(t.entries[0].snapshot->lang, "en");
    EXPECT_EQ(logs.count("Dekódování snapshotu selhalo"), 1u);
    // From here the file is missing, which is a different case: `good` is not shown although it is
    // passed in again.
    std::filesystem::remove(file);
    EXPECT_FALSE(loadTimeline(kTimelineNow, good).entries[0].snapshot); // gone is gone
}

} // namespace
} // namespace tarn::widgets
