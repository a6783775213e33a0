#pragma once
// What each of the ten widgets shows, apart from drawing: which items, the
// counts, texts, colours, tints and routes, all as functions of the entry
// (whose date is "now") and the size class. The faces (wq_widgets_*.cpp)
// lay these out; tests check them as tables.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "widgethost/widget_text.h"
#include "widgethost/widget_theme.h"
#include "widgethost/widget_timeline.h"

namespace tarn::widgets {

// The language the guard hands over: "en" for an English snapshot, else Czech.
WText widgetText(const TarnEntry& entry);

// Items whose end lies after now, in snapshot order, and the total shown for
// them: the larger of their count and the sent total less the ended items.
template <class T>
struct Upcoming {
    std::vector<const T*> items;
    std::int64_t shownTotal = 0;
};

// ---- tasks
std::string taskDueText(const WTask& task, const WText& w, double now);
std::optional<WColor> taskDueColor(const WTask& task, double now);
std::string taskLink(const WTask& task);

// ---- shifts
Upcoming<WShift> upcomingShifts(const TarnSnapshot& s, double now);
// Small: the first that is not an offer, else the first; other sizes: the first.
const WShift* featuredShift(const Upcoming<WShift>& up, TarnSize size);
std::string shiftTimeLine(const WShift& shift, const WText& w, double now);
std::string shiftInfoLine(const WShift& shift, const WText& w, double now);
std::optional<WColor> shiftColor(const WShift& shift, double now);
// The small face's big line: "do 18:00" for a started shift, else its time line.
std::string shiftSmallTime(const WShift& shift, const WText& w, double now);
// "Dnes", "Tento týden", "Později" where the section changes, else none.
std::optional<std::string> shiftSectionTitle(const std::vector<const WShift*>& shifts, std::size_t i, const WText& w,
                                             double now);
std::string shiftLink(const WShift& shift);
std::string shiftsRoute(const TarnEntry& entry, TarnSize size);
std::optional<TarnTint> shiftsTint(const TarnEntry& entry, TarnSize size);
bool shiftConfirmShown(const TarnEntry& entry, const WShift& shift);

// ---- meetings
Upcoming<WMeeting> upcomingMeetings(const TarnSnapshot& s, double now);
std::string meetingTimeLine(const WMeeting& m, const WText& w, double now);
std::string meetingInfoLine(const WMeeting& m, const WText& w, double now);
std::optional<WColor> meetingColor(const WMeeting& m, double now);
// The small face's big line; `countdownTo` is set while the start is at most
// an hour away, and the text is then the countdown as of now.
struct MeetingTime {
    std::string text;
    std::optional<double> countdownTo;
};
MeetingTime meetingSmallTime(const WMeeting& m, const WText& w, double now);
std::string meetingLink(const WMeeting& m);
std::string meetingsRoute(const TarnEntry& entry, TarnSize size);
std::optional<TarnTint> meetingsTint(const TarnEntry& entry, TarnSize size);
bool meetingConfirmShown(const TarnEntry& entry, const WMeeting& m);

// A running timer as the faces show it: "H:MM:SS", never below zero.
std::string countdownText(double seconds);

// ---- calendar
// The items of the day that holds `day`: all-day ones first, then by start,
// ties kept in snapshot order; a timed item that has ended drops out.
std::vector<const WEvent*> dayEvents(const TarnSnapshot& s, double day, double now);
bool agendaOrder(const WEvent& a, const WEvent& b);
std::string compactTime(const WEvent& e, double day, const WText& w);
std::string agendaTime(const WEvent& e, const WText& w, double day, bool range);
struct AgendaRow {
    const WEvent* event = nullptr;
    double day = 0;
    int offset = 0;
    std::string id() const { return event->id + "-" + std::to_string(offset); }
};
std::vector<AgendaRow> agendaRows(const TarnSnapshot& s, double now, int fromOffset, int toOffset);
// The heading above a row: only for later days, at the first row of a day.
std::optional<std::string> agendaHeading(const std::vector<AgendaRow>& rows, std::size_t i, const WText& w, double now);

// ---- notifications
std::vector<const WNotice*> currentNotices(const TarnEntry& entry);
bool noticeTimed(const WNotice& n);
WColor noticeAccent(const WNotice& n);
std::optional<TarnTint> notificationsTint(const TarnEntry& entry, TarnSize size);
std::string notificationsRoute(const TarnEntry& entry, TarnSize size);

// ---- chats
std::string chatTimeText(const WChat& chat, const WText& w, double now);
std::string unreadBadgeText(std::int64_t count);
std::optional<std::string> chatsHeaderTrailing(const WChats& chats, const WText& w, TarnSize size);
std::string chatLink(const WChat& chat);

// ---- finance
std::string financeStatusLine(const WFinanceItem& item, const WText& w, double now);
std::optional<WColor> financeStatusColor(const WFinanceItem& item, double now);
std::optional<std::string> financeWaitingText(const WFinance& f, const WText& w);
// Bar heights of the month strip; empty when no value is above 0.
std::vector<double> monthBarHeights(const std::optional<std::vector<double>>& months);
enum class FinanceSummary { ToSend, Waiting, Hidden };
FinanceSummary financeSummary(const WFinance& f);

// ---- projects
std::vector<const WProject*> listedProjects(const TarnSnapshot& s);
std::string projectLink(const WProject& p);
// The second medium tile's overflow pill.
std::optional<std::string> projectsTileMore(std::int64_t total, const WText& w);
// The large banner's pill: the projects neither on the banner nor in the rows shown.
std::optional<std::string> projectsBannerMore(std::int64_t total, std::size_t rowsShown, const WText& w);

// ---- shoot day
std::vector<const WShootDay*> upcomingShootDays(const TarnSnapshot& s, double now);
std::string shootShortLine(const WShootDay& d, const WText& w, double now);
std::string shootFullLine(const WShootDay& d, const WText& w, double now);
std::string shootPlanLink(const WShootDay& d);
enum class ShootSection { Program, OtherDays, Empty };
ShootSection shootSection(const TarnSnapshot& s, const std::vector<const WShootDay*>& upcoming);

// ---- organisation today
std::vector<const WOrgItem*> orgTodayItems(const WOrg& org, double now);
WColor orgItemColor(const WOrgItem& item);
std::string orgHeaderText(const WOrg& org, const WText& w, TarnSize size);
struct OrgCounters {
    std::string text;
    bool overdue = false; // red
};
std::optional<OrgCounters> orgCounters(const WOrg& org, const WText& w, TarnSize size);
std::string orgWorkspaceLink(const WOrg& org);

} // namespace tarn::widgets
