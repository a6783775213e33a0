/*
 * Turns a snapshot of the app's data into the texts, colours, links and choices of items that the
 * widget faces show, without drawing. A list is first narrowed to what still matters at `now`,
 * then its items are passed one by one to the text, colour and link functions. Item times are in
 * milliseconds while `now` and the entry's date are in seconds, hence the divisions by 1000. The
 * lists hold pointers into the snapshot, which must outlive them unchanged. Functions that take
 * the whole entry also look at its lock, sign-in or sample state.
 */
#include "widgethost/widget_models.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "widgethost/widget_data.h"

namespace tarn::widgets {

namespace {

// Parts joined by " · ", the empty ones left out.
std::string modelsJoined(std::initializer_list<std::string> parts) {
    std::string out;
    for (const auto& p : parts) {
        if (p.empty()) continue;
        if (!out.empty()) out += " \u00B7 ";
        out += p;
    }
    return out;
}

// Keeps the items that end after `now`; one ending at this very moment is gone. The total may
// count items beyond those in the list, so the ended ones are taken off it as well, and the max
// keeps it from falling below the number of items kept.
template <class T>
Upcoming<T> modelsUpcoming(const WList<T>& list, double now) {
    Upcoming<T> up;
    for (const T& item : list.items)
        if (item.end / 1000 > now) up.items.push_back(&item);
    const auto ended = static_cast<std::int64_t>(list.items.size() - up.items.size());
    up.shownTotal = std::max(static_cast<std::int64_t>(up.items.size()), countMinus(list.total, ended));
    return up;
}

// A tinted small face: violet for an offer or invitation, the day's own tint
// once the item's day has come.
const TarnTint kModelsViolet{"#211941", "#0E0B1C", "#CFC6FF", "#9C8CFF"};
const TarnTint kModelsAmber{"#311800", "#130800", "#FFE0B0", "#FFB24D"};
// Also the notifications face when no notice is current.
const TarnTint kModelsGreen{"#003117", "#001308", "#C8F5D8", "#5FD38D"};

// The moment of the same local time `k` calendar days after `t`.
std::optional<double> modelsAddDays(double t, int k) {
    const auto d = localday::ymd(t);
    // Counted in calendar days because a day on which the clocks change does not last 24 hours.
    // The day may run past the month's end (31 + 1 = 32), so this relies on fromYmd carrying it
    // into the next month.
    auto start = localday::fromYmd(d.year, d.month, d.day + k);
    if (!start) return std::nullopt;
    return *start + (t - localday::startOfDay(t));
}

// Goes through QString because lowering UTF-8 byte by byte would miss letters such as Č.
std::string modelsLower(const std::string& s) { return QString::fromStdString(s).toLower().toStdString(); }

} // namespace

// Czech is the fallback, both without a snapshot and for a language other than "en".
WText widgetText(const TarnEntry& entry) { return WText(entry.snapshot && entry.snapshot->lang == "en" ? "en" : "cs"); }

// Rounds up, so 0:00:00 appears only once the time is up: 59.2 s becomes 60 and reads 0:01:00. The
// cap is applied before the cast, which would be undefined for a double too large for long long,
// and it keeps the hours to nine digits, well within the buffer.
std::string countdownText(double seconds) {
    // Held below a hundred thousand years, which no one counts down, and at 0 for no time at all.
    const auto total = static_cast<long long>(seconds > 0 ? std::min(std::ceil(seconds), 3.2e12) : 0.0);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", total / 3600, (total / 60) % 60, total % 60);
    return buf;
}

// ---- tasks

std::string taskDueText(const WTask& task, const WText& w, double now) {
    if (!task.due) return w.english() ? "No due date" : "Bez termínu";
    return w.when(*task.due / 1000, std::nullopt, now);
}

// The moment is compared before the day, so a task due earlier today is red and one due later
// today is orange.
std::optional<WColor> taskDueColor(const WTask& task, double now) {
    if (!task.due) return std::nullopt;
    const double due = *task.due / 1000;
    if (due < now) return named::red;
    if (WText::dayOffset(due, now) == 0) return named::orange;
    return std::nullopt;
}

std::string taskLink(const WTask& task) { return deepLinkURL("/ukol-detail?id=" + routeSegment(task.id)); }

// ---- shifts

Upcoming<WShift> upcomingShifts(const TarnSnapshot& s, double now) { return modelsUpcoming(s.shifts, now); }

// The small face has room for one shift and prefers the first that is not an offer; when all are
// offers it takes the first of them. Null when nothing is upcoming. The order is that of the
// snapshot's list, which is not sorted here.
const WShift* featuredShift(const Upcoming<WShift>& up, TarnSize size) {
    if (up.items.empty()) return nullptr;
    if (size == TarnSize::Small)
        for (const WShift* sh : up.items)
            if (!sh->proposal) return sh;
    return up.items.front();
}

std::string shiftTimeLine(const WShift& shift, const WText& w, double now) {
    return w.when(shift.start / 1000, shift.end / 1000, now);
}

std::string shiftInfoLine(const WShift& shift, const WText& w, double now) {
    if (!shift.proposal) return shiftTimeLine(shift, w, now);
    return modelsJoined({w.english() ? "Offer" : "Návrh", shiftTimeLine(shift, w, now)});
}

std::optional<WColor> shiftColor(const WShift& shift, double now) {
    if (shift.proposal) return named::purple;
    const double start = shift.start / 1000;
    // The second test catches a shift that began yesterday and still runs, whose day offset is -1.
    if (WText::dayOffset(start, now) == 0 || start < now) return named::orange;
    return std::nullopt;
}

// Once the shift has begun its end is what matters, so the text changes from the start to "until"
// and the end.
std::string shiftSmallTime(const WShift& shift, const WText& w, double now) {
    if (shift.start / 1000 <= now) return (w.english() ? "until " : "do ") + w.time(shift.end / 1000);
    return w.when(shift.start / 1000, std::nullopt, now);
}

// Gives a title to the first row of each section and nullopt to the rows after it. Day offsets 0,
// 0, 3 and 9 give "Today", nothing, "This week" and "Later". "This week" means the next six days,
// not the calendar week, and a shift still running from yesterday falls under "Today". The shifts
// must be in order of start, or a title would come up twice.
std::optional<std::string> shiftSectionTitle(const std::vector<const WShift*>& shifts, std::size_t i, const WText& w,
                                             double now) {
    auto section = [&](std::size_t k) {
        const int d = WText::dayOffset(shifts[k]->start / 1000, now);
        return d < 1 ? 0 : d <= 6 ? 1 : 2;
    };
    if (i >= shifts.size()) return std::nullopt;
    const int mine = section(i);
    if (i > 0 && section(i - 1) == mine) return std::nullopt;
    static const char* const kEn[] = {"Today", "This week", "Later"};
    static const char* const kCs[] = {"Dnes", "Tento týden", "Později"};
    return std::string(w.english() ? kEn[mine] : kCs[mine]);
}

std::string shiftLink(const WShift& shift) { return deepLinkURL("/smena-detail?id=" + routeSegment(shift.id)); }

// A single shift is opened from the small size alone; the other sizes, a locked snapshot and an
// empty list lead to the overview of shifts.
std::string shiftsRoute(const TarnEntry& entry, TarnSize size) {
    const auto& s = entry.snapshot;
    // Signed out, the widget names no shift: its id stays out of the link.
    if (size == TarnSize::Small && s && !s->locked && s->signedIn) {
        auto up = upcomingShifts(*s, entry.date);
        if (!up.items.empty()) return "/smena-detail?id=" + routeSegment(up.items.front()->id);
    }
    return "/smeny";
}

// nullopt leaves the face without a tint. An offer is violet whatever its day, so that test comes
// before the one for the day.
std::optional<TarnTint> shiftsTint(const TarnEntry& entry, TarnSize size) {
    const auto& s = entry.snapshot;
    if (size != TarnSize::Small || !s || s->locked) return std::nullopt;
    auto up = upcomingShifts(*s, entry.date);
    const WShift* f = featuredShift(up, TarnSize::Small);
    if (!f) return std::nullopt;
    if (f->proposal) return kModelsViolet;
    if (WText::dayOffset(f->start / 1000, entry.date) <= 0) return kModelsAmber;
    return std::nullopt;
}

// Needs real data, an owner and the permission for shifts. The last condition keeps the control
// while an action on this shift has a recorded state, even when the snapshot no longer calls the
// shift an offer.
bool shiftConfirmShown(const TarnEntry& entry, const WShift& shift) {
    const auto& s = entry.snapshot;
    if (entry.isSample || !s || !s->owner || !s->can || !s->can->shift) return false;
    return shift.proposal || entry.actionState("shift", shift.id).has_value();
}

// ---- meetings

Upcoming<WMeeting> upcomingMeetings(const TarnSnapshot& s, double now) { return modelsUpcoming(s.meetings, now); }

std::string meetingTimeLine(const WMeeting& m, const WText& w, double now) {
    if (m.allDay) return w.dayLabel(m.start / 1000, now);
    return w.when(m.start / 1000, std::nullopt, now);
}

// A place that was entered wins over "Online", which stands in when an online meeting has none.
// Empty parts drop out together with their separator.
std::string meetingInfoLine(const WMeeting& m, const WText& w, double now) {
    const std::string place = m.online && m.place.empty() ? "Online" : m.place;
    return modelsJoined(
        {m.invited ? (w.english() ? "Invitation" : "Pozvánka") : "", meetingTimeLine(m, w, now), place});
}

std::optional<WColor> meetingColor(const WMeeting& m, double now) {
    if (m.invited) return named::purple;
    if (WText::dayOffset(m.start / 1000, now) <= 0) return named::green;
    return std::nullopt;
}

// The order of the tests matters: a meeting that has begun reads "Now" even if it lasts all day,
// and an all-day one yet to come never gets a countdown. Within the last hour the text is a
// countdown and the start is returned with it, so 90 s ahead gives 0:01:30 and the start time; in
// the other cases the second value is empty.
MeetingTime meetingSmallTime(const WMeeting& m, const WText& w, double now) {
    const double start = m.start / 1000;
    if (start <= now) return {w.english() ? "Now" : "Probíhá", std::nullopt};
    if (m.allDay) return {w.dayLabel(start, now), std::nullopt};
    if (start - now <= 3600) return {countdownText(start - now), start};
    return {w.when(start, std::nullopt, now), std::nullopt};
}

std::string meetingLink(const WMeeting& m) { return deepLinkURL("/meeting/" + routeSegment(m.id)); }

std::string meetingsRoute(const TarnEntry& entry, TarnSize size) {
    const auto& s = entry.snapshot;
    if (size == TarnSize::Small && s && !s->locked && s->signedIn) {
        auto up = upcomingMeetings(*s, entry.date);
        if (!up.items.empty()) return "/meeting/" + routeSegment(up.items.front()->id);
    }
    return "/meetingy";
}

// Judged by the first upcoming meeting alone; an invitation is violet even when its day has come.
std::optional<TarnTint> meetingsTint(const TarnEntry& entry, TarnSize size) {
    const auto& s = entry.snapshot;
    if (size != TarnSize::Small || !s || s->locked) return std::nullopt;
    auto up = upcomingMeetings(*s, entry.date);
    if (up.items.empty()) return std::nullopt;
    const WMeeting& f = *up.items.front();
    if (f.invited) return kModelsViolet;
    if (WText::dayOffset(f.start / 1000, entry.date) <= 0) return kModelsGreen;
    return std::nullopt;
}

// Same rule as shiftConfirmShown, with the permission for meetings.
bool meetingConfirmShown(const TarnEntry& entry, const WMeeting& m) {
    const auto& s = entry.snapshot;
    if (entry.isSample || !s || !s->owner || !s->can || !s->can->meeting) return false;
    return m.invited || entry.actionState("meeting", m.id).has_value();
}

// ---- calendar

bool agendaOrder(const WEvent& a, const WEvent& b) {
    // All-day events come first. Equal starts compare as neither before the other, so the stable
    // sort in dayEvents leaves them in the snapshot's order.
    if (a.allDay != b.allDay) return a.allDay;
    return a.start < b.start;
}

// `day` may be any moment of the day wanted. An event belongs to each day it overlaps: one from
// 22:00 to 02:00 is in both, while one that ends exactly at midnight is not in the day then
// beginning. Timed events disappear once they end, all-day ones stay for the whole day.
std::vector<const WEvent*> dayEvents(const TarnSnapshot& s, double day, double now) {
    const double dayStart = localday::startOfDay(day);
    const auto d = localday::ymd(day);
    auto dayEnd = localday::fromYmd(d.year, d.month, d.day + 1);
    std::vector<const WEvent*> out;
    if (!dayEnd) return out;
    for (const WEvent& e : s.events.items) {
        const double start = e.start / 1000, end = e.end / 1000;
        if (start < *dayEnd && end > dayStart && (e.allDay || end > now)) out.push_back(&e);
    }
    std::stable_sort(out.begin(), out.end(), [](const WEvent* a, const WEvent* b) { return agendaOrder(*a, *b); });
    return out;
}

// An event carried over from an earlier day shows its end, because its start would read as a time
// of this day.
std::string compactTime(const WEvent& e, double day, const WText& w) {
    if (e.allDay) return w.english() ? "all day" : "celý den";
    if (e.start / 1000 < localday::startOfDay(day)) return (w.english() ? "until " : "do ") + w.time(e.end / 1000);
    return w.time(e.start / 1000);
}

// The range is given just for timed events that begin on this day; those whose cal is "ukoly" show
// a single time even then.
std::string agendaTime(const WEvent& e, const WText& w, double day, bool range) {
    if (e.allDay || e.start / 1000 < localday::startOfDay(day)) return compactTime(e, day, w);
    if (range && e.cal != "ukoly") return w.time(e.start / 1000) + "\u2013" + w.time(e.end / 1000);
    return w.time(e.start / 1000);
}

// Both offsets are included, so 0 to 1 covers today and tomorrow. An event over several days gets
// a row for each, and the row's own day is what tells agendaTime whether the event began earlier.
std::vector<AgendaRow> agendaRows(const TarnSnapshot& s, double now, int fromOffset, int toOffset) {
    std::vector<AgendaRow> rows;
    for (int k = fromOffset; k <= toOffset; ++k) {
        auto day = modelsAddDays(now, k);
        if (!day) continue;
        for (const WEvent* e : dayEvents(s, *day, now)) rows.push_back({e, *day, k});
    }
    return rows;
}

std::optional<std::string> agendaHeading(const std::vector<AgendaRow>& rows, std::size_t i, const WText& w,
                                         double now) {
    // The index must be valid; unlike shiftSectionTitle this does not check it. Rows of today have
    // no heading, and later days have one on their first row, which relies on agendaRows keeping a
    // day's rows together.
    const AgendaRow& r = rows[i];
    if (r.offset <= 0 || (i > 0 && rows[i - 1].offset == r.offset)) return std::nullopt;
    const int d = WText::dayOffset(r.day, now);
    if (d >= -1 && d <= 1) return w.dayLabel(r.day, now);
    return w.weekday(r.day) + " " + w.dayOfMonth(r.day);
}

// ---- notifications

std::vector<const WNotice*> currentNotices(const TarnEntry& entry) {
    std::vector<const WNotice*> out;
    const auto& s = entry.snapshot;
    if (!s || s->locked) return out;
    // Notices hold milliseconds, so the entry's date is converted once. A notice counts from its
    // start up to but not including its end; a missing start or end leaves that side open.
    const double nowMs = entry.date * 1000;
    for (const WNotice& n : s->notices)
        if (nowMs >= n.from.value_or(0) && (!n.until || nowMs < *n.until)) out.push_back(&n);
    return out;
}

bool noticeTimed(const WNotice& n) { return n.from && n.until; }

// An unknown or empty tint falls back to blue.
WColor noticeAccent(const WNotice& n) {
    if (n.tint == "red") return named::red;
    if (n.tint == "orange") return named::orange;
    if (n.tint == "purple") return named::purple;
    if (n.tint == "green") return named::green;
    if (n.tint == "pink") return named::pink;
    return named::blue;
}

std::optional<TarnTint> notificationsTint(const TarnEntry& entry, TarnSize size) {
    if (size != TarnSize::Small && size != TarnSize::Medium) return std::nullopt;
    const auto& s = entry.snapshot;
    if (!s || !s->signedIn || s->locked) return std::nullopt;
    auto current = currentNotices(entry);
    if (current.empty()) return kModelsGreen;
    // The first current notice decides; a tint name that TarnTint does not know ends in violet.
    if (auto t = TarnTint::named(current.front()->tint)) return t;
    return kModelsViolet;
}

std::string notificationsRoute(const TarnEntry& entry, TarnSize size) {
    // Signed out, the first notice's route would name an item: open the app only.
    if ((size == TarnSize::Small || size == TarnSize::Medium) && entry.snapshot && entry.snapshot->signedIn) {
        auto current = currentNotices(entry);
        if (!current.empty()) return current.front()->route;
    }
    return "/";
}

// ---- chats

std::string chatTimeText(const WChat& chat, const WText& w, double now) {
    // Zero or less means there is no time to show.
    if (chat.at <= 0) return {};
    const double at = chat.at / 1000;
    switch (WText::dayOffset(at, now)) {
    case -1: return w.english() ? "Yesterday" : "Včera";
    case 0: return w.time(at);
    default: return w.dayLabel(at, now);
    }
}

// 99 is written out, 100 becomes "99+". The small header in chatsHeaderTrailing does not use this
// and shows the full number.
std::string unreadBadgeText(std::int64_t count) { return count >= 100 ? "99+" : std::to_string(count); }

std::optional<std::string> chatsHeaderTrailing(const WChats& chats, const WText& w, TarnSize size) {
    if (chats.unread == 0) return std::nullopt;
    if (size == TarnSize::Small) return std::to_string(chats.unread);
    return w.unread(chats.unread);
}

std::string chatLink(const WChat& chat) { return deepLinkURL("/chaty/" + routeSegment(chat.id)); }

// ---- finance

std::string financeStatusLine(const WFinanceItem& item, const WText& w, double now) {
    const bool en = w.english();
    // Carries its own leading space, so it can be appended as it is and leaves nothing behind when
    // there is no amount. Open and returned items do not show it.
    const std::string money = item.money ? " " + w.money(item.money->amount, item.money->currency) : "";
    const std::string& st = item.status;
    if (st == "open") {
        if (auto day = WText::date(item.submitBy)) {
            const std::string label = w.dayLabel(*day, now);
            // The label stands in mid-sentence here, where Czech needs a small first letter.
            return en ? "Send invoice by " + label : "Pošli fakturu do " + modelsLower(label);
        }
        return en ? "Send invoice" : "Pošli fakturu";
    }
    if (st == "returned") return en ? "Returned" : "Vráceno k opravě";
    if (st == "submitted") return (en ? "In review" : "Čeká na kontrolu") + money;
    if (st == "approved") return (en ? "Approved" : "Schváleno") + money;
    // Reached by "paid" and "credited", and by any status not named above.
    return (en ? "Paid" : "Zaplaceno") + money;
}

std::optional<WColor> financeStatusColor(const WFinanceItem& item, double now) {
    const std::string& st = item.status;
    if (st == "open") {
        auto day = WText::date(item.submitBy);
        // Compared by day, so the last day itself is still orange and red begins the day after. An
        // item without a readable date stays orange.
        return day && WText::dayOffset(*day, now) < 0 ? named::red : named::orange;
    }
    if (st == "returned") return named::red;
    if (st == "approved" || st == "paid" || st == "credited") return named::green;
    return std::nullopt;
}

std::optional<std::string> financeWaitingText(const WFinance& f, const WText& w) {
    if (!f.waiting || f.waiting->empty()) return std::nullopt;
    // Only the first amount is shown, however many are waiting.
    const WMoney& m = f.waiting->front();
    const std::string money = w.money(m.amount, m.currency);
    return w.english() ? money + " due" : "čeká " + money;
}

// The largest month gets height 26 and no bar is lower than 4, so months of 0, 50 and 200 give 4,
// 6.5 and 26. Without a positive month the result is empty. That test also covers an empty list,
// so max_element is never dereferenced on one.
std::vector<double> monthBarHeights(const std::optional<std::vector<double>>& months) {
    std::vector<double> out;
    if (!months || std::none_of(months->begin(), months->end(), [](double v) { return v > 0; })) return out;
    const double largest = std::max(1.0, *std::max_element(months->begin(), months->end()));
    // Divided first: 26 × a huge amount would overflow.
    for (double v : *months) out.push_back(std::max(4.0, v / largest * 26.0));
    return out;
}

// Invoices to send come before money awaited. A waiting list that is present but empty still
// counts as Waiting, though financeWaitingText gives no text for it.
FinanceSummary financeSummary(const WFinance& f) {
    if (f.todo > 0) return FinanceSummary::ToSend;
    return f.waiting ? FinanceSummary::Waiting : FinanceSummary::Hidden;
}

// ---- projects

std::vector<const WProject*> listedProjects(const TarnSnapshot& s) {
    // A project whose ref is missing from the snapshot's refs is left out, so a caller can look up
    // the ref of each one returned.
    std::vector<const WProject*> out;
    for (const WProject& p : s.projects.items)
        if (s.refs.count(p.ref)) out.push_back(&p);
    return out;
}

std::string projectLink(const WProject& p) { return deepLinkURL("/projects/" + routeSegment(p.id)); }

// Assumes the tile already shows two projects: a total of 5 leaves 3 more.
std::optional<std::string> projectsTileMore(std::int64_t total, const WText& w) {
    if (total < 3) return std::nullopt;
    return w.andMore(total - 2);
}

std::optional<std::string> projectsBannerMore(std::int64_t total, std::size_t rowsShown, const WText& w) {
    // One project is in the banner and rowsShown are below it, so a total of 6 with 3 rows leaves
    // 2 hidden.
    const std::int64_t hidden = countMinus(countMinus(total, 1), static_cast<std::int64_t>(rowsShown));
    if (hidden < 1) return std::nullopt;
    return w.andMore(hidden);
}

// ---- shoot day

std::vector<const WShootDay*> upcomingShootDays(const TarnSnapshot& s, double now) {
    // The days are compared as strings, which gives the order of dates only while dayKey and the
    // shoot's dates share one zero-padded, year-first form. Today's shoot is still included.
    const std::string today = WText::dayKey(now);
    std::vector<const WShootDay*> out;
    for (const WShootDay& d : s.shoot.items)
        if (d.date >= today && s.refs.count(d.ref)) out.push_back(&d);
    return out;
}

namespace {
std::string shootDayName(const WShootDay& d, const WText& w, double now) {
    auto date = WText::date(d.date);
    // An unreadable date gives an empty text, which modelsJoined then leaves out.
    return date ? w.dayLabel(*date, now) : std::string();
}
std::string shootCallText(const WShootDay& d, const WText& w) {
    if (d.call.empty()) return {};
    return (w.english() ? "call " : "sraz ") + d.call;
}
} // namespace

std::string shootShortLine(const WShootDay& d, const WText& w, double now) {
    return modelsJoined({shootDayName(d, w, now), shootCallText(d, w)});
}

std::string shootFullLine(const WShootDay& d, const WText& w, double now) {
    return modelsJoined({shootDayName(d, w, now), w.shootDay(d.index, d.count), shootCallText(d, w), d.place});
}

std::string shootPlanLink(const WShootDay& d) { return deepLinkURL("/projects/plan/" + routeSegment(d.ref)); }

// The programme is tied to the first day in the snapshot. If that day has passed or was filtered
// out, the first upcoming day is another one, and the programme would be shown under the wrong
// day. Otherwise the space goes to the other days, if there are at least two.
ShootSection shootSection(const TarnSnapshot& s, const std::vector<const WShootDay*>& upcoming) {
    if (!upcoming.empty() && !s.shoot.program.empty() && !s.shoot.items.empty() &&
        upcoming.front()->id == s.shoot.items.front().id)
        return ShootSection::Program;
    if (upcoming.size() >= 2) return ShootSection::OtherDays;
    return ShootSection::Empty;
}

// ---- organisation today

std::vector<const WOrgItem*> orgTodayItems(const WOrg& org, double now) {
    // Takes in what began on an earlier day and still runs; what has ended or begins tomorrow is
    // left out.
    std::vector<const WOrgItem*> out;
    for (const WOrgItem& i : org.items)
        if (i.end / 1000 > now && WText::dayOffset(i.start / 1000, now) <= 0) out.push_back(&i);
    return out;
}

WColor orgItemColor(const WOrgItem& item) {
    if (item.cal == "smeny") return named::red;
    if (item.cal == "meetingy") return named::green;
    if (item.cal == "ukoly") return named::blue;
    return named::grey;
}

std::string orgHeaderText(const WOrg& org, const WText& w, TarnSize size) {
    if (size == TarnSize::Small) return org.name;
    return org.name + (w.english() ? " today" : " dnes");
}

// Missing counts are taken as 0, and nullopt means there is nothing to report. With 2 overdue
// invoices and 3 requests the text is "2 overdue, 3 requests".
std::optional<OrgCounters> orgCounters(const WOrg& org, const WText& w, TarnSize size) {
    const bool en = w.english();
    const std::int64_t overdue = org.overdueInvoices.value_or(0), requests = org.joinRequests.value_or(0);
    std::vector<std::string> parts;
    if (overdue >= 1) parts.push_back(std::to_string(overdue) + (en ? " overdue" : " po splatnosti"));
    if (requests >= 1) {
        std::string word;
        if (en)
            word = requests == 1 ? " request" : " requests";
        else
            word = requests == 1 ? " žádost" : requests <= 4 ? " žádosti" : " žádostí";
        parts.push_back(std::to_string(requests) + word);
    }
    if (parts.empty()) return std::nullopt;
    // Overdue invoices were added first, so they are what the small size keeps when there are
    // both.
    if (size == TarnSize::Small) parts.resize(1);
    OrgCounters c;
    c.overdue = overdue >= 1;
    for (const auto& p : parts) c.text += (c.text.empty() ? "" : ", ") + p;
    return c;
}

std::string orgWorkspaceLink(const WOrg& org) { return deepLinkURL("/workspace/" + routeSegment(org.id)); }

} // namespace tarn::widgets
