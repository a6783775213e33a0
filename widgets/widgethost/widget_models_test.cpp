/*
 * Runs the widget model functions on small hand-built snapshots and compares the texts, colours,
 * tints and routes they return with literal values. The fixture first pins the process time zone
 * to Prague and sets `now`; the tests then place items around it with at(), turn those seconds
 * into the snapshot's milliseconds with ms(), and wrap the snapshot with entryOf() where a
 * function takes an entry. Clock arguments such as `now` and `day` stay in seconds, so mixing the
 * two units would move an item far out of its window. Many rows sit exactly on a limit (ending
 * now, starting now, one hour away), because that is where the rules differ.
 */
#include "widgethost/widget_models.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace tarn::widgets {
namespace {

// Thursday 12 March 2026, 10:00 in Prague.
class WidgetModelsTest : public ::testing::Test {
protected:
    // The old zone is copied into a string before setenv runs, since the pointer from getenv may
    // no longer be valid once the environment changes.
    void SetUp() override {
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", "Europe/Prague", 1);
        ::tzset();
        // Has to follow tzset: at() works from local midnight, which would otherwise be that of
        // the machine's own zone.
        now = at(0, 10);
    }
    // An unset TZ left `old_` empty, so the variable is removed again instead of being set to an
    // empty string, which is not the same as having none. The closing tzset makes the C library
    // take up the restored zone for later tests in the process.
    void TearDown() override {
        if (old_.empty())
            unsetenv("TZ");
        else
            setenv("TZ", old_.c_str(), 1);
        ::tzset();
    }
    // Seconds of a local moment `day` days after the 12th.
    static double at(int day, int h, int mi = 0) {
        // The day is simply added to 12 and the result dereferenced, so offsets must stay within
        // March: -3 gives the 9th, 9 gives the 21st. Adding flat hours to midnight is right only
        // on days without a clock change; Prague's next one is on the 29th, offset 17.
        return *localday::fromYmd(2026, 3, 12 + day) + h * 3600.0 + mi * 60;
    }
    // Item times in a snapshot are milliseconds. The `until` of an action is not: it is compared
    // with `now` in seconds.
    static double ms(double seconds) { return seconds * 1000; }
    // The snapshot comes in by value, so a test may go on editing its own copy; an edit reaches
    // the model functions only through a new entryOf() call.
    TarnEntry entryOf(TarnSnapshot s) const { return {now, std::move(s), false, {}}; }
    static TarnSnapshot signedIn(const char* lang = "cs") {
        TarnSnapshot s;
        s.lang = lang;
        s.signedIn = true;
        return s;
    }
    std::string old_;
    double now = 0;
    WText cs{"cs"}, en{"en"};
};

// Red means due before this moment, even if still today; orange means later today; other days
// ahead and tasks with no date have no colour. Czech hours drop the leading zero, English ones
// keep it.
TEST_F(WidgetModelsTest, TaskDueTextsAndColours) {
    struct Row {
        std::optional<double> due;
        const char* cs;
        const char* en;
        std::optional<WColor> color;
    } rows[] = {
        {std::nullopt, "Bez termínu", "No due date", std::nullopt},
        {ms(now - 300), "Dnes 9:55", "Today 09:55", named::red},
        {ms(now), "Dnes 10:00", "Today 10:00", std::nullopt}, // due exactly now: not before now, but today
        {ms(at(0, 17)), "Dnes 17:00", "Today 17:00", named::orange},
        {ms(at(1, 9)), "Zítra 9:00", "Tomorrow 09:00", std::nullopt},
        {ms(at(-1, 9)), "Včera 9:00", "Yesterday 09:00", named::red},
    };
    for (const auto& r : rows) {
        WTask t{"1", "T", r.due, "todo", {}, "", {}};
        EXPECT_EQ(taskDueText(t, cs, now), r.cs);
        EXPECT_EQ(taskDueText(t, en, now), r.en);
        // The row due exactly now has no colour in its table column, so its orange is asserted
        // here. Comparing doubles with == works because both sides come from the same ms(now).
        if (r.due && *r.due == ms(now))
            EXPECT_EQ(taskDueColor(t, now), named::orange);
        else
            EXPECT_EQ(taskDueColor(t, now), r.color) << r.cs;
    }
    EXPECT_EQ(taskLink({"42", "", {}, "", {}, "", {}}), "tarn://ukol-detail?id=42");
    // The id is percent-encoded, so an "&" or "=" inside it cannot split the query into further
    // parameters.
    EXPECT_EQ(taskLink({"a&b=c", "", {}, "", {}, "", {}}), "tarn://ukol-detail?id=a%26b%3Dc");
}

// Follows one list through the total, the featured shift, the route and the tint, then changes one
// condition at a time: signed out, offers only, already running, locked.
TEST_F(WidgetModelsTest, ShiftsUpcomingTotalFeaturedAndTint) {
    TarnSnapshot s = signedIn();
    s.shifts.total = 10;
    s.shifts.items = {
        {"ended", "A", "Kamera", ms(at(0, 6)), ms(now), {}, "", "", false, {}}, // ends exactly now
        {"offer", "B", "Kamera", ms(at(1, 8)), ms(at(1, 16)), {}, "", "", true, "r7"},
        {"next", "C", "", ms(at(2, 8)), ms(at(2, 16)), {}, "", "Brno", false, {}},
    };
    // The result holds pointers into `s.shifts.items`, so `s` must outlive it and its list must
    // not be resized meanwhile. An end equal to now counts as ended, which leaves two items; the
    // total is the sent 10 less that one, 9, as this is more than the two left.
    auto up = upcomingShifts(s, now);
    ASSERT_EQ(up.items.size(), 2U);
    EXPECT_EQ(up.shownTotal, 9);
    EXPECT_EQ(featuredShift(up, TarnSize::Small)->id, "next");
    EXPECT_EQ(featuredShift(up, TarnSize::Medium)->id, "offer");
    // The small face features the confirmed shift, yet opens the first upcoming one.
    EXPECT_EQ(shiftsRoute(entryOf(s), TarnSize::Small), "/smena-detail?id=offer");
    EXPECT_EQ(shiftsRoute(entryOf(s), TarnSize::Large), "/smeny");
    // The tint follows the featured shift "next", not the offer that comes before it; otherwise
    // this would be violet.
    EXPECT_EQ(shiftsTint(entryOf(s), TarnSize::Small), std::nullopt); // day after tomorrow
    EXPECT_EQ(shiftInfoLine(*up.items[0], cs, now), "Návrh \u00B7 Zítra 8:00");
    EXPECT_EQ(shiftInfoLine(*up.items[0], en, now), "Offer \u00B7 Tomorrow 08:00");
    EXPECT_EQ(shiftColor(*up.items[0], now), named::purple);
    EXPECT_EQ(shiftColor(*up.items[1], now), std::nullopt);

    // Signed out: the link names no shift.
    TarnSnapshot out = s;
    out.signedIn = false;
    EXPECT_EQ(shiftsRoute(entryOf(out), TarnSize::Small), "/smeny");

    // All offers: the first is featured, violet.
    TarnSnapshot offers = s;
    // With "next" turned into an offer too, the small face has no confirmed shift to prefer and
    // falls back to the first item. The medium face shows the same offer but gets no tint.
    offers.shifts.items[2].proposal = true;
    EXPECT_EQ(shiftsTint(entryOf(offers), TarnSize::Small)->top, "#211941");
    EXPECT_EQ(shiftsTint(entryOf(offers), TarnSize::Medium), std::nullopt);

    // In progress since yesterday: "do" its end, amber, orange.
    TarnSnapshot running = signedIn();
    // The shift began at 22:00 yesterday and ends at 14:00 today, so its start is no longer useful
    // and the end is shown instead.
    running.shifts = {1, {{"r", "R", "", ms(at(-1, 22)), ms(at(0, 14)), {}, "", "", false, {}}}};
    const WShift& r = running.shifts.items[0];
    EXPECT_EQ(shiftSmallTime(r, cs, now), "do 14:00");
    EXPECT_EQ(shiftSmallTime(r, en, now), "until 14:00");
    EXPECT_EQ(shiftsTint(entryOf(running), TarnSize::Small)->top, "#311800");
    EXPECT_EQ(shiftColor(r, now), named::orange);
    // Locked: no tint, list route.
    running.locked = true;
    // The lock wins over content: the same running shift gave an amber tint a moment ago, and its
    // id no longer appears in the route.
    EXPECT_EQ(shiftsTint(entryOf(running), TarnSize::Small), std::nullopt);
    EXPECT_EQ(shiftsRoute(entryOf(running), TarnSize::Small), "/smeny");
}

// A title depends only on the row just before, so the list is out of order on purpose: "c" returns
// to today after "b" and "Dnes" appears a second time. "This week" reaches six days ahead, not to
// Sunday: "d" on Wednesday the 18th is still in it, "e" on the 19th is "Later", and "f" gets no
// title because it shares the section of "e".
TEST_F(WidgetModelsTest, ShiftSections) {
    auto shift = [&](const char* id, double start) {
        return WShift{id, "", "", ms(start), ms(start + 3600), {}, "", "", false, {}};
    };
    std::vector<WShift> items = {shift("a", at(0, 12)), shift("b", at(3, 9)), shift("c", at(0, 15)),
                                 shift("d", at(6, 9)),  shift("e", at(7, 9)), shift("f", at(9, 9))};
    std::vector<const WShift*> list;
    list.reserve(items.size());
    // Pointers are taken only after `items` is complete; adding to it later could move the shifts
    // and leave them dangling.
    for (const auto& i : items) list.push_back(&i);
    const std::optional<std::string> none;
    std::vector<std::optional<std::string>> want = {"Dnes", "Tento týden", "Dnes", "Tento týden", "Později", none};
    for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(shiftSectionTitle(list, i, cs, now), want[i]) << i;
    EXPECT_EQ(shiftSectionTitle(list, 4, en, now), "Later");
}

// Adds the conditions one by one, so each failing check differs from the next passing one by a
// single change.
TEST_F(WidgetModelsTest, ShiftConfirmNeedsOwnerPermissionAndOfferOrState) {
    TarnSnapshot s = signedIn();
    s.shifts = {2,
                {{"o", "", "", ms(at(1, 8)), ms(at(1, 9)), {}, "", "", true, {}},
                 {"p", "", "", ms(at(1, 8)), ms(at(1, 9)), {}, "", "", false, {}}}};
    TarnEntry e = entryOf(s);
    EXPECT_FALSE(shiftConfirmShown(e, s.shifts.items[0])); // no owner
    // Changes the snapshot inside the entry; `s` keeps no owner. The shifts passed in still come
    // from `s`, which works because the function takes the shift separately.
    e.snapshot.edit().owner = "u1";
    EXPECT_FALSE(shiftConfirmShown(e, s.shifts.items[0])); // no permission
    // Only the second of the three flags is set, and that is enough for shifts.
    e.snapshot.edit().can = WCan{false, true, false};
    EXPECT_TRUE(shiftConfirmShown(e, s.shifts.items[0]));
    EXPECT_FALSE(shiftConfirmShown(e, s.shifts.items[1]));
    // Actions are keyed by "shift:" and the shift's id. A finished action keeps the control
    // visible for a shift that is no offer, until its `until` passes.
    e.actions["shift:p"] = {ActionPhase::Done, now + 5, {}, now};
    EXPECT_TRUE(shiftConfirmShown(e, s.shifts.items[1])); // confirmed a moment ago
    // The limit is exclusive: an `until` equal to now has already run out.
    e.actions["shift:p"].until = now;                     // expired
    EXPECT_FALSE(shiftConfirmShown(e, s.shifts.items[1]));
    // A sample entry hides the control even for the offer that met every condition above.
    e.isSample = true;
    EXPECT_FALSE(shiftConfirmShown(e, s.shifts.items[0]));
}

// The small line has three stages: a countdown from one hour before the start, "Now" from the
// start itself, and otherwise the day with its time, or the day alone for all-day meetings. One
// second decides between 3600, which counts down, and 3601, which shows "Today 11:00".
TEST_F(WidgetModelsTest, MeetingTimesColoursAndCountdown) {
    auto meeting = [&](double start, double end, bool allDay = false) {
        return WMeeting{"m/1", "M", ms(start), ms(end), allDay, "", false, {}, "", {}, false, false};
    };
    struct Row {
        WMeeting m;
        const char* cs;
        const char* en;
        bool countdown;
    } rows[] = {
        {meeting(now - 600, now + 3600), "Probíhá", "Now", false},
        {meeting(now, now + 3600), "Probíhá", "Now", false}, // starting exactly now
        {meeting(now + 2400, now + 6000), "0:40:00", "0:40:00", true},
        {meeting(now + 3600, now + 7200), "1:00:00", "1:00:00", true}, // the last hour includes its edge
        {meeting(now + 3601, now + 7200), "Dnes 11:00", "Today 11:00", false},
        {meeting(at(0, 0), at(1, 0), true), "Probíhá", "Now", false}, // all day today: already started
        {meeting(at(1, 0), at(2, 0), true), "Zítra", "Tomorrow", false},
    };
    for (const auto& r : rows) {
        auto t = meetingSmallTime(r.m, cs, now);
        EXPECT_EQ(t.text, r.cs);
        EXPECT_EQ(meetingSmallTime(r.m, en, now).text, r.en);
        // A meeting in progress must have no countdown target, or a face would go on running a
        // timer towards a start already past.
        EXPECT_EQ(t.countdownTo.has_value(), r.countdown) << r.cs;
    }
    // Part seconds round up: 3599.2 becomes 3600, hence "1:00:00" and not "0:59:59".
    EXPECT_EQ(countdownText(3599.2), "1:00:00");
    EXPECT_EQ(countdownText(-5), "0:00:00");

    WMeeting online = meeting(at(1, 9), at(1, 10));
    online.online = true;
    // "Online" stands in only while the place is empty; once a place is set, it takes that spot
    // although the meeting is still online.
    EXPECT_EQ(meetingInfoLine(online, cs, now), "Zítra 9:00 \u00B7 Online");
    online.place = "Karlín";
    EXPECT_EQ(meetingInfoLine(online, en, now), "Tomorrow 09:00 \u00B7 Karlín");
    WMeeting invite = meeting(at(1, 0), at(2, 0), true);
    invite.invited = true;
    EXPECT_EQ(meetingInfoLine(invite, cs, now), "Pozvánka \u00B7 Zítra");
    // The invitation's purple applies although the meeting is tomorrow, a day on which an accepted
    // one has no colour.
    EXPECT_EQ(meetingColor(invite, now), named::purple);
    EXPECT_EQ(meetingColor(meeting(at(0, 14), at(0, 15)), now), named::green);
    EXPECT_EQ(meetingColor(meeting(at(1, 14), at(1, 15)), now), std::nullopt);
    // The slash in the id is encoded, so it stays one path segment.
    EXPECT_EQ(meetingLink(meeting(0, 0)), "tarn://meeting/m%2F1");
    EXPECT_EQ(meetingLink({"77", "", 0, 0, false, "", false, {}, "", {}, false, false}), "tarn://meeting/77");
}

TEST_F(WidgetModelsTest, MeetingsTintRouteAndTotals) {
    TarnSnapshot s = signedIn();
    s.meetings.total = 10;
    s.meetings.items = {
        {"gone", "", ms(at(0, 8)), ms(at(0, 9)), false, "", false, {}, "", {}, false, false},
        {"a", "", ms(at(0, 14)), ms(at(0, 15)), false, "", false, {}, "", {}, false, false},
        {"b", "", ms(at(1, 14)), ms(at(1, 15)), false, "", false, {}, "", {}, true, false},
    };
    auto up = upcomingMeetings(s, now);
    EXPECT_EQ(up.items.size(), 2U);
    EXPECT_EQ(up.shownTotal, 9);
    // The ended "gone" is passed over, so "a", later today, decides both the green tint and the
    // route below.
    EXPECT_EQ(meetingsTint(entryOf(s), TarnSize::Small)->top, "#003117");
    EXPECT_EQ(meetingsTint(entryOf(s), TarnSize::Large), std::nullopt);
    EXPECT_EQ(meetingsRoute(entryOf(s), TarnSize::Small), "/meeting/a");
    // Still today, but now an unanswered invitation: violet takes precedence over green.
    s.meetings.items[1].invited = true;
    EXPECT_EQ(meetingsTint(entryOf(s), TarnSize::Small)->top, "#211941");
    s.signedIn = false;
    EXPECT_EQ(meetingsRoute(entryOf(s), TarnSize::Small), "/meetingy");
    // Everything ended: no tint, the list.
    TarnSnapshot ended = signedIn();
    // The total may exceed the items held: 5 were sent and the only one listed has ended, so 4
    // remain to be shown beside an empty list. With no item to open, the route goes to the list.
    ended.meetings = {5, {s.meetings.items[0]}};
    EXPECT_EQ(upcomingMeetings(ended, now).shownTotal, 4);
    EXPECT_EQ(meetingsTint(entryOf(ended), TarnSize::Small), std::nullopt);
    EXPECT_EQ(meetingsRoute(entryOf(ended), TarnSize::Small), "/meetingy");
}

// Spreads ten items over three days to test which days an item belongs to and how one day is
// sorted. Ends are exclusive, so an item that stops at midnight does not touch the next day.
TEST_F(WidgetModelsTest, CalendarOverlapAndOrder) {
    TarnSnapshot s = signedIn();
    auto ev = [&](const char* id, double start, double end, bool allDay = false, const char* cal = "meetingy") {
        return WEvent{id, id, ms(start), ms(end), allDay, cal, {}, "", "/kalendar"};
    };
    s.events.items = {
        ev("ended", at(0, 8), now),                      // ends exactly now: gone
        ev("late", at(0, 22), at(1, 2)),                 // over midnight
        ev("t1", at(0, 12), at(0, 13)),                  // same start as t2, listed first
        ev("allday3", at(0, 0), at(3, 0), true),         // three days from today
        ev("t2", at(0, 12), at(0, 14)),                  //
        ev("early", at(0, 11), at(0, 12)),               //
        ev("toMidnight", at(1, 20), at(2, 0)),           // not on the 14th
        ev("zero", at(2, 0), at(2, 0)),                  // on no day
        ev("task", at(1, 9), at(1, 10), false, "ukoly"), //
        ev("allDayPast", at(-1, 0), at(0, 0), true),     // ended at today's midnight
    };
    // Reduces the pointers to ids in the order returned, so a failed comparison shows both
    // membership and order.
    auto ids = [](const std::vector<const WEvent*>& v) {
        std::vector<std::string> out;
        out.reserve(v.size());
        for (auto* e : v) out.push_back(e->id);
        return out;
    };
    // The all-day item leads although listed fourth. "t1" and "t2" both start at 12:00 and keep
    // their snapshot order, which needs a stable sort or an equal tie-break.
    EXPECT_EQ(ids(dayEvents(s, now, now)), (std::vector<std::string>{"allday3", "early", "t1", "t2", "late"}));
    // "late" comes before the 9:00 task because sorting uses its real start, 22:00 the evening
    // before, not its 2:00 end.
    EXPECT_EQ(ids(dayEvents(s, at(1, 10), now)), (std::vector<std::string>{"allday3", "late", "task", "toMidnight"}));
    // The three-day item ends at midnight opening the 15th, so the 14th is its last day.
    EXPECT_EQ(ids(dayEvents(s, at(2, 10), now)), (std::vector<std::string>{"allday3"}));

    const WEvent& late = s.events.items[1];
    EXPECT_EQ(compactTime(late, now, cs), "22:00");
    // On its first day an item over midnight shows its full range; on the day it runs into, the
    // start would mislead, so only the end is given with "until".
    EXPECT_EQ(agendaTime(late, cs, now, true), "22:00\u20132:00");
    EXPECT_EQ(agendaTime(late, en, at(1, 10), true), "until 02:00");
    EXPECT_EQ(compactTime(late, at(1, 10), cs), "do 2:00");
    EXPECT_EQ(agendaTime(s.events.items[8], cs, at(1, 10), true), "9:00"); // a task: its start only
    EXPECT_EQ(agendaTime(s.events.items[3], en, now, true), "all day");

    // One item yields a row for each day it covers. The day offset in the row id keeps these
    // apart: "allday3" appears as -0, -1 and -2, so an id stays unique in the list.
    auto rows = agendaRows(s, now, 0, 7);
    std::vector<std::string> rowIds;
    rowIds.reserve(rows.size());
    for (const auto& r : rows) rowIds.push_back(r.id());
    EXPECT_EQ(rowIds, (std::vector<std::string>{"allday3-0", "early-0", "t1-0", "t2-0", "late-0", "allday3-1", "late-1",
                                                "task-1", "toMidnight-1", "allday3-2"}));
    std::vector<std::optional<std::string>> headings;
    // Headings depend on a row's neighbours, so each is asked for by index. Row 5 opens tomorrow
    // and row 9 opens the 14th; row 6 follows another row of the same day and gets none.
    for (std::size_t i = 0; i < rows.size(); ++i) headings.push_back(agendaHeading(rows, i, cs, now));
    EXPECT_EQ(headings[0], std::nullopt); // today never has one
    EXPECT_EQ(headings[5], "Zítra");
    EXPECT_EQ(headings[6], std::nullopt);
    EXPECT_EQ(headings[9], "Sobota 14.");
    EXPECT_EQ(agendaHeading(rows, 9, en, now), "Saturday 14");
}

// A notice is current from its start, inclusive, to its end, exclusive; a missing limit leaves
// that side open. Hence "past", ending now, is out, while "timed", starting now, is in.
TEST_F(WidgetModelsTest, NoticesWindowTintAndRoute) {
    TarnSnapshot s = signedIn();
    s.notices = {
        {"past", "red", "Past", "", "", "/a", {}, ms(now)},                // until exactly now
        {"plain", "pink", "Plain", "d", "s", "/b", {}, {}},                //
        {"future", "green", "Future", "", "", "/c", ms(now + 1), {}},      //
        {"timed", "nope", "Timed", "", "", "/d", ms(now), ms(now + 7200)}, // from exactly now
    };
    const TarnEntry e = entryOf(s);
    // The pointers lead into the snapshot held by `e`, so the entry needs a name; a temporary
    // would be gone after this statement.
    auto current = currentNotices(e);
    ASSERT_EQ(current.size(), 2U);
    EXPECT_EQ(current[0]->key, "plain");
    EXPECT_EQ(current[1]->key, "timed");
    EXPECT_TRUE(noticeTimed(*current[1]));
    EXPECT_EQ(noticeAccent(*current[0]), named::pink);
    // An unknown colour name gives a blue accent, while the tint further down falls back to violet
    // for the same notice.
    EXPECT_EQ(noticeAccent(*current[1]), named::blue);
    EXPECT_EQ(notificationsTint(entryOf(s), TarnSize::Small)->top, "#3C0B31");
    EXPECT_EQ(notificationsTint(entryOf(s), TarnSize::Wide), std::nullopt);
    EXPECT_EQ(notificationsRoute(entryOf(s), TarnSize::Medium), "/b");
    EXPECT_EQ(notificationsRoute(entryOf(s), TarnSize::Large), "/");

    // Removes "plain", so "timed" becomes the first current notice and decides the tint.
    s.notices.erase(s.notices.begin() + 1);
    EXPECT_EQ(notificationsTint(entryOf(s), TarnSize::Small)->top, "#211941"); // unknown tint name: violet
    s.notices.clear();
    EXPECT_EQ(notificationsTint(entryOf(s), TarnSize::Small)->top, "#003117"); // all done: green

    TarnSnapshot out = signedIn();
    out.signedIn = false;
    out.notices = {{"plain", "pink", "Plain", "", "", "/b", {}, {}}};
    // Signed out is not the same as all done: there is no tint at all, not the green of an empty
    // list.
    EXPECT_EQ(notificationsTint(entryOf(out), TarnSize::Small), std::nullopt);
    EXPECT_EQ(notificationsRoute(entryOf(out), TarnSize::Small), "/"); // no item route while signed out
    out.signedIn = true;
    // Signed in again, so the lock alone must be what empties the list.
    out.locked = true;
    EXPECT_TRUE(currentNotices(entryOf(out)).empty());
}

TEST_F(WidgetModelsTest, ChatsBadgeTimesAndHeader) {
    EXPECT_EQ(unreadBadgeText(7), "7");
    EXPECT_EQ(unreadBadgeText(99), "99");
    EXPECT_EQ(unreadBadgeText(100), "99+");
    WChat c{"x", "X", "", ms(at(0, 8, 5)), 1, "person", {}, "X", {}};
    EXPECT_EQ(chatTimeText(c, cs, now), "8:05");
    // Precision drops with age: a time for today, the bare word for yesterday, then weekday and
    // date. Offset -3 is Monday the 9th, hence "Po 9. 3.".
    c.at = ms(at(-1, 23));
    EXPECT_EQ(chatTimeText(c, cs, now), "Včera");
    EXPECT_EQ(chatTimeText(c, en, now), "Yesterday");
    c.at = ms(at(-3, 23));
    EXPECT_EQ(chatTimeText(c, cs, now), "Po 9. 3.");
    // Zero stands for no time, so the text is empty and not a date in 1970.
    c.at = 0;
    EXPECT_EQ(chatTimeText(c, cs, now), "");
    WChats chats;
    EXPECT_EQ(chatsHeaderTrailing(chats, cs, TarnSize::Medium), std::nullopt);
    chats.unread = 5;
    // The small face has room for the number only. Elsewhere the Czech word follows the count: 2
    // takes "nepřečtené", 5 takes "nepřečtených".
    EXPECT_EQ(chatsHeaderTrailing(chats, cs, TarnSize::Small), "5");
    EXPECT_EQ(chatsHeaderTrailing(chats, cs, TarnSize::Medium), "5 nepřečtených");
    chats.unread = 2;
    EXPECT_EQ(chatsHeaderTrailing(chats, cs, TarnSize::Wide), "2 nepřečtené");
    EXPECT_EQ(chatsHeaderTrailing(chats, en, TarnSize::Wide), "2 unread");
    EXPECT_EQ(chatLink(c), "tarn://chaty/x");
}

// Only the open status uses the deadline, and the amount is left out there even when present. A
// day key that cannot be read, "2026-13", counts as no deadline; an unknown status reads as paid
// but gets no colour.
TEST_F(WidgetModelsTest, FinanceStatusLines) {
    // Noon lies well inside the day, so the key cannot slip to a neighbouring date.
    const auto key = [](int day) { return WText::dayKey(at(day, 12)); };
    struct Row {
        const char* status;
        std::optional<std::string> submitBy;
        bool money;
        const char* cs;
        const char* en;
        std::optional<WColor> color;
    } rows[] = {
        {"open", key(-1), false, "Pošli fakturu do včera", "Send invoice by Yesterday", named::red},
        {"open", key(0), false, "Pošli fakturu do dnes", "Send invoice by Today", named::orange},
        {"open", key(4), false, "Pošli fakturu do po 16. 3.", "Send invoice by Mon 16 Mar", named::orange},
        {"open", std::nullopt, true, "Pošli fakturu", "Send invoice", named::orange},
        {"open", std::string("2026-13"), true, "Pošli fakturu", "Send invoice", named::orange},
        {"returned", std::nullopt, true, "Vráceno k opravě", "Returned", named::red},
        {"submitted", std::nullopt, true, "Čeká na kontrolu 9\u00A0500\u00A0Kč", "In review CZK\u00A09,500", {}},
        {"submitted", std::nullopt, false, "Čeká na kontrolu", "In review", {}},
        {"approved", std::nullopt, true, "Schváleno 9\u00A0500\u00A0Kč", "Approved CZK\u00A09,500", named::green},
        {"credited", std::nullopt, false, "Zaplaceno", "Paid", named::green},
        {"weird", std::nullopt, false, "Zaplaceno", "Paid", {}},
    };
    for (const auto& r : rows) {
        WFinanceItem i{"1", "T", "", {}, r.status, {}, r.submitBy, {}, "/finance"};
        if (r.money) i.money = WMoney{"CZK", 9500};
        EXPECT_EQ(financeStatusLine(i, cs, now), r.cs);
        EXPECT_EQ(financeStatusLine(i, en, now), r.en);
        EXPECT_EQ(financeStatusColor(i, now), r.color) << r.cs;
    }
}

TEST_F(WidgetModelsTest, FinanceSummaryWaitingAndMonthStrip) {
    WFinance f;
    // A missing waiting list and an empty one differ: the first hides the summary, the second
    // keeps the waiting section but yields no text.
    EXPECT_EQ(financeSummary(f), FinanceSummary::Hidden);
    EXPECT_EQ(financeWaitingText(f, cs), std::nullopt);
    f.waiting = std::vector<WMoney>{};
    EXPECT_EQ(financeSummary(f), FinanceSummary::Waiting);
    EXPECT_EQ(financeWaitingText(f, cs), std::nullopt);
    f.waiting = std::vector<WMoney>{{"CZK", 18400}, {"EUR", 10}};
    // Only the first amount is named; the euros are not added to the crowns.
    EXPECT_EQ(financeWaitingText(f, cs), "čeká 18\u00A0400\u00A0Kč");
    EXPECT_EQ(financeWaitingText(f, en), "CZK\u00A018,400 due");
    f.todo = 3;
    // Something to send takes priority over the amounts still waiting.
    EXPECT_EQ(financeSummary(f), FinanceSummary::ToSend);

    EXPECT_TRUE(monthBarHeights(std::nullopt).empty());
    EXPECT_TRUE(monthBarHeights(std::vector<double>{0, 0, 0}).empty());
    // The largest value gets the full height of 26 and the others their share: 1 of 3 gives 26/3,
    // 2 of 3 gives 52/3.
    auto bars = monthBarHeights(std::vector<double>{1, 3, 2});
    ASSERT_EQ(bars.size(), 3U);
    EXPECT_NEAR(bars[0], 26.0 / 3, 1e-9);
    EXPECT_EQ(bars[1], 26);
    EXPECT_NEAR(bars[2], 52.0 / 3, 1e-9);
    // The divisor does not fall below 1: 0.5 alone gives 13, not a full bar, so a tiny month does
    // not look like a large one.
    EXPECT_EQ(monthBarHeights(std::vector<double>{0.5}), std::vector<double>{13});
    EXPECT_EQ(monthBarHeights(std::vector<double>{100, 1, -5}), (std::vector<double>{26, 4, 4})); // minimum of 4
}

TEST_F(WidgetModelsTest, ProjectsListingAndOverflow) {
    TarnSnapshot s = signedIn();
    s.refs = {{"a", {"A", "", {}, "", ""}}, {"b", {"B", "", {}, "", ""}}};
    // Project "2" refers to "zz", which `refs` lacks, so it is skipped and the other two keep
    // their order.
    s.projects = {20, {{"1", "a", "", {}, {}, {}}, {"2", "zz", "", {}, {}, {}}, {"3", "b", "", {}, {}, {}}}};
    auto listed = listedProjects(s);
    ASSERT_EQ(listed.size(), 2U);
    EXPECT_EQ(listed[1]->id, "3");
    // `listed` points into `s.projects`, not into `refs`, so it stays usable for the link at the
    // end.
    s.refs.clear();
    EXPECT_TRUE(listedProjects(s).empty());

    EXPECT_EQ(projectsTileMore(2, cs), std::nullopt);
    // The two medium tiles show two projects, so 5 leaves 3.
    EXPECT_EQ(projectsTileMore(5, cs), "a 3 další");
    // The banner counts what neither it nor the rows show.
    EXPECT_EQ(projectsBannerMore(3, 2, cs), std::nullopt);
    EXPECT_EQ(projectsBannerMore(4, 2, cs), "a 1 další");
    // One project on the banner and five in rows leave 20 - 1 - 5 = 14.
    EXPECT_EQ(projectsBannerMore(20, 5, en), "and 14 more");
    EXPECT_EQ(projectsBannerMore(20, 2, cs), "a 17 dalších");
    EXPECT_EQ(projectLink(*listed[0]), "tarn://projects/1");
}

TEST_F(WidgetModelsTest, ShootDayLinesAndSection) {
    TarnSnapshot s = signedIn();
    s.refs = {{"p", {"P", "C", {}, "", ""}}};
    const auto key = [](int day) { return WText::dayKey(at(day, 12)); };
    // Two are dropped: "y" because its day is over and "x" because its project is not in `refs`.
    // Today's "t" stays.
    s.shoot.items = {
        {"y", "p", key(-1), "", "6:00", "Praha", 1, 5},
        {"t", "p", key(0), "", "6:30", "Praha", 2, 5},
        {"x", "nope", key(1), "", "7:00", "", 3, 5},
        {"n", "p", key(1), "", "", "", 4, 1},
    };
    s.shoot.program = {{"7:00", "Scéna 1"}};
    auto up = upcomingShootDays(s, now);
    ASSERT_EQ(up.size(), 2U);
    EXPECT_EQ(up[0]->id, "t");
    EXPECT_EQ(shootShortLine(*up[0], cs, now), "Dnes \u00B7 sraz 6:30");
    EXPECT_EQ(shootFullLine(*up[0], cs, now), "Dnes \u00B7 Den 2 z 5 \u00B7 sraz 6:30 \u00B7 Praha");
    EXPECT_EQ(shootFullLine(*up[0], en, now), "Today \u00B7 Day 2 of 5 \u00B7 call 6:30 \u00B7 Praha");
    // Day 4 with a total of 1 makes no sensible "4 of 1", so the plain working-day wording is
    // used. The empty call time and place vanish together with their separators.
    EXPECT_EQ(shootFullLine(*up[1], cs, now), "Zítra \u00B7 Pracovní den");
    EXPECT_EQ(shootShortLine(*up[1], en, now), "Tomorrow");
    // The programme belongs to the first listed day, which is yesterday's.
    EXPECT_EQ(shootSection(s, up), ShootSection::OtherDays);
    // Erasing the first item shifts the rest, so the old pointers in `up` no longer name the same
    // days and the list must be rebuilt before use. With yesterday gone, the programme's day is
    // the first upcoming one and its section returns.
    s.shoot.items.erase(s.shoot.items.begin());
    up = upcomingShootDays(s, now);
    EXPECT_EQ(shootSection(s, up), ShootSection::Program);
    s.shoot.program.clear();
    // Leaves today's shoot as the only upcoming day; with no programme and no other day, nothing
    // remains to list.
    up.pop_back();
    EXPECT_EQ(shootSection(s, up), ShootSection::Empty);
    EXPECT_EQ(shootPlanLink(*up[0]), "tarn://projects/plan/p");
}

// An item counts for today if it touches the day and ends after now, so one begun yesterday stays
// while one ending this very moment goes.
TEST_F(WidgetModelsTest, OrgTodayItemsAndCounters) {
    WOrg org{"o 1", "Korvane", "KO", {}, {}, {}, {}, {}};
    org.items = {
        {"1", "smeny", "", "", ms(at(-1, 20)), ms(now + 3600), "/"}, // since yesterday
        {"2", "x", "", "", ms(at(0, 8)), ms(now - 60), "/"},         // ended a minute ago
        {"3", "ukoly", "", "", ms(at(1, 8)), ms(at(1, 9)), "/"},     // tomorrow
        {"4", "meetingy", "", "", ms(at(0, 9)), ms(now), "/"},       // ends exactly now
    };
    auto items = orgTodayItems(org, now);
    ASSERT_EQ(items.size(), 1U);
    EXPECT_EQ(items[0]->id, "1");
    EXPECT_EQ(orgItemColor(org.items[0]), named::red);
    // "x" is no known kind, so it gets the neutral grey.
    EXPECT_EQ(orgItemColor(org.items[1]), named::grey);
    EXPECT_EQ(orgItemColor(org.items[2]), named::blue);
    EXPECT_EQ(orgItemColor(org.items[3]), named::green);
    EXPECT_EQ(orgHeaderText(org, cs, TarnSize::Small), "Korvane");
    EXPECT_EQ(orgHeaderText(org, cs, TarnSize::Medium), "Korvane dnes");
    EXPECT_EQ(orgHeaderText(org, en, TarnSize::Wide), "Korvane today");
    EXPECT_EQ(orgWorkspaceLink(org), "tarn://workspace/o%201");

    // The large face joins both counters; the small one shows just the overdue part, or the
    // requests when nothing is overdue. Zero and a missing count are treated alike, and red goes
    // with a shown overdue count.
    struct Row {
        std::optional<std::int64_t> overdue, requests;
        TarnSize size;
        const char* cs;
        const char* en;
        bool red;
    } rows[] = {
        {3, 1, TarnSize::Large, "3 po splatnosti, 1 žádost", "3 overdue, 1 request", true},
        {3, 1, TarnSize::Small, "3 po splatnosti", "3 overdue", true},
        {0, 2, TarnSize::Medium, "2 žádosti", "2 requests", false},
        {{}, 4, TarnSize::Medium, "4 žádosti", "4 requests", false},
        {{}, 5, TarnSize::Medium, "5 žádostí", "5 requests", false},
        {0, 7, TarnSize::Small, "7 žádostí", "7 requests", false},
    };
    for (const auto& r : rows) {
        org.overdueInvoices = r.overdue;
        org.joinRequests = r.requests;
        auto c = orgCounters(org, cs, r.size);
        // Stops the test here if there is no value, as the next lines dereference it.
        ASSERT_TRUE(c);
        EXPECT_EQ(c->text, r.cs);
        EXPECT_EQ(orgCounters(org, en, r.size)->text, r.en);
        EXPECT_EQ(c->overdue, r.red);
    }
    // One count is zero and the other missing, so there is no text to show, not even "0".
    org.overdueInvoices = 0;
    org.joinRequests = std::nullopt;
    EXPECT_EQ(orgCounters(org, cs, TarnSize::Large), std::nullopt);
}

} // namespace
} // namespace tarn::widgets
