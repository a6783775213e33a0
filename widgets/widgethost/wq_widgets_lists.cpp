// Faces of the list widgets: tasks, shifts, meetings, calendar, notifications.
#include <QFontMetricsF>
#include <QLocale>
#include <QPainterPath>

#include "widgethost/widget_data.h"
#include "widgethost/widget_models.h"
#include "widgethost/wq_components.h"
#include "widgethost/wq_icons.h"
#include "widgethost/wq_widgets.h"

namespace tarn::widgets {

namespace {

// The returned function keeps its own copy of w, so it stays usable after the caller's text object
// is gone.
MoreText wqlMore(const WText& w) {
    return [w](std::int64_t n) { return w.andMore(n); };
}

// Wide splits a list into two columns; every other size gets one. It is called from the default
// branches and from the large meetings and notifications faces.
int wqlColumns(TarnSize size) { return size == TarnSize::Wide ? 2 : 1; }

TextSpec wqlText(std::string s, TextStyle style, Weight weight, bool secondary = false, double minScale = 1.0) {
    TextSpec t;
    t.text = std::move(s);
    t.style = style;
    t.weight = weight;
    t.secondary = secondary;
    t.minScale = minScale;
    return t;
}

// The big line of a small tinted face: the tint's text gradient, else primary.
TextSpec wqlBigLine(std::string s, TextStyle style, const std::optional<TarnTint>& tint, double minScale,
                    int lineLimit = 1) {
    // The size of the line comes from style and minScale. A tint only adds the two gradient
    // colours, and without one both colour fields keep the TextSpec defaults.
    TextSpec t = wqlText(std::move(s), style, Weight::Semibold, false, minScale);
    t.lineLimit = lineLimit;
    if (tint) {
        t.color = colorFromHex(tint->textFrom);
        t.gradientTo = colorFromHex(tint->textTo);
    }
    return t;
}

// A header over the empty text, the same in every size.
WNodePtr wqlEmpty(const std::string& icon, const std::string& title, const std::string& empty) {
    // The header is given no count here, so an empty face shows the title alone rather than a
    // zero.
    return tarnFrame(vstack({header(icon, title, std::nullopt), emptyBody(empty)}, 0), false);
}

// ---- tasks

WNodePtr wqlTaskRow(const TarnEntry& entry, const WTask& t, const WText& w, bool tight) {
    // Time is read from the entry, not from the clock, so the due text and its colour are worked
    // out for the same moment.
    const double now = entry.date;
    auto label =
        hstack({titleBlock(taskDueText(t, w, now), t.title, t.sub, taskDueColor(t, now), tight), spacerNode(0)}, 0);
    // The check stays outside rowLink, so the link covers the label alone. Its size of 20 plus the
    // gap of 12 makes the 32 that the large list passes to hairline; change these numbers
    // together.
    return hstack({taskCheck(entry, t, 20), rowLink(taskLink(t), label)}, 12);
}

// Builds the task face for one size. The count on the face is s.tasks.total, while the rows come
// from the items at hand; fitList gets both numbers because they need not be equal.
WNodePtr wqlTasksContent(const TarnEntry& entry, TarnSize size, const TarnSnapshot& s, const WText& w) {
    const std::string title = w.english() ? "Tasks" : "Úkoly";
    const auto& items = s.tasks.items;
    // Emptiness is judged by the items, not by the total, so a positive total with no items still
    // gives the empty face.
    if (items.empty()) return wqlEmpty("ukoly", title, w.english() ? "Nothing to do" : "Nic k vyřízení");
    const std::int64_t total = s.tasks.total;
    switch (size) {
    case TarnSize::Small:
        // Small rows are a check and a plain title without a rowLink, which leaves the URL set in
        // tasksView as the link of the face. The row builder refers to the items inside the
        // snapshot, so the snapshot must outlive its calls.
        return tarnFrame(vstack({header("ukoly", title, localeInteger(total)),
                                 fitList(items.size(), total, wqlMore(w), 12, 6, true, 1,
                                         [&items, entry](std::size_t i) {
                                             return hstack(
                                                 {taskCheck(entry, items[i], 18),
                                                  text(wqlText(items[i].title, TextStyle::Footnote, Weight::Regular))},
                                                 10);
                                         })},
                                7),
                         false);
    case TarnSize::Medium: {
        // This strip takes the place of the header: icon on top, total and title pushed to the
        // bottom by the spacer. The total is set with a minScale of 0.6 because the strip is only
        // 60 wide.
        auto left = vstack({appIcon("ukoly", 22, false), spacerNode(0),
                            text(wqlText(localeInteger(total), TextStyle::Title, Weight::Bold, false, 0.6)),
                            text(wqlText(title, TextStyle::Subheadline, Weight::Semibold, true))},
                           0);
        // Rows are tight here and full in the larger sizes; wqlTaskRow hands the flag on to
        // titleBlock.
        auto list = fitList(items.size(), total, wqlMore(w), 12, 6, true, 1,
                            [&items, entry, w](std::size_t i) { return wqlTaskRow(entry, items[i], w, true); });
        return tarnFrame(hstack({fullHeight(framed(left, 60, 0)), list}, 18, false), false);
    }
    // Large and Wide share this branch and differ only in the column count from wqlColumns.
    default:
        return tarnFrame(
            vstack({header("ukoly", title, localeInteger(total)),
                    fitList(items.size(), total, wqlMore(w), 12, 5, true, wqlColumns(size),
                            [&items, entry, w](std::size_t i) {
                                // Index 0 passes 0 to hairline and later rows pass 32, the check
                                // of 20 plus the gap of 12 in wqlTaskRow.
                                return vstack({hairline(i == 0 ? 0 : 32), wqlTaskRow(entry, items[i], w, false)}, 5);
                            })},
                   5),
            false);
    }
}

// ---- shifts

WNodePtr wqlShiftConfirm(const TarnEntry& entry, const WShift& sh, const WText& w, bool compact) {
    // Returns null when there is nothing to confirm, so a caller must test the result or pass it
    // through wqlSome before using it as a child.
    if (!shiftConfirmShown(entry, sh)) return nullptr;
    // A shift without a revision sends an empty string in its place.
    return confirmButton(entry, "shift", sh.id, sh.rev.value_or(""), w.english() ? "Confirm" : "Potvrdit",
                         w.english() ? "Confirmed" : "Potvrzeno", w, compact);
}

// Children without the absent ones.
std::vector<WNodePtr> wqlSome(std::initializer_list<WNodePtr> nodes) {
    // The elements of an initializer_list are const, so the pointers are copied rather than moved.
    // Order is kept, and a list of nulls gives an empty vector.
    std::vector<WNodePtr> out;
    for (const auto& n : nodes)
        if (n) out.push_back(n);
    return out;
}

WNodePtr wqlShiftRow(const TarnEntry& entry, const TarnSnapshot& s, const WShift& sh, const WText& w) {
    const double now = entry.date;
    auto art = artRow(s.ref(sh.ref), std::nullopt, "clock", shiftInfoLine(sh, w, now), sh.title, sh.sub,
                      shiftColor(sh, now), false, std::nullopt, 88);
    // The confirm button is a sibling of the link, not part of it, so the two stay separate
    // targets. When no button is due, wqlSome drops the null and the row is the link alone.
    return hstack(wqlSome({rowLink(shiftLink(sh), art), wqlShiftConfirm(entry, sh, w, true)}), 8);
}

// Builds the shift face: Small and Medium show one featured shift, Large shows it above a list of
// the rest, and the other sizes list all upcoming shifts with section titles.
WNodePtr wqlShiftsContent(const TarnEntry& entry, TarnSize size, const TarnSnapshot& s, const WText& w) {
    const double now = entry.date;
    const std::string title = w.english() ? "Shifts" : "Směny";
    const auto up = upcomingShifts(s, now);
    if (up.items.empty()) return wqlEmpty("smeny", title, w.english() ? "No shifts" : "Žádné směny");
    // The pointer is dereferenced without a test, so this line relies on the empty check above
    // having returned already. The pick may depend on the size.
    const WShift& f = *featuredShift(up, size);
    switch (size) {
    case TarnSize::Small: {
        const auto tint = shiftsTint(entry, size);
        // Four lines at most: the offer mark for a proposal, the big time, the title, and the sub
        // line. The place stands in when sub is empty. There is no confirm button in this size.
        auto lines = vstack(
            wqlSome({f.proposal
                         ? text(wqlText(w.english() ? "Offer" : "Návrh", TextStyle::Caption, Weight::Semibold, true))
                         : nullptr,
                     text(wqlBigLine(shiftSmallTime(f, w, now), TextStyle::Title2, tint, 0.65)),
                     text(wqlText(f.title, TextStyle::Subheadline, Weight::Medium)),
                     text(wqlText(f.sub.empty() ? f.place : f.sub, TextStyle::Footnote, Weight::Regular, true))}),
            0);
        return tarnFrame(vstack({header("smeny", title, std::nullopt), spacerNode(0), lines}, 0), false);
    }
    case TarnSize::Medium: {
        auto info = vstack(
            wqlSome({infoPill(shiftTimeLine(f, w, now), shiftColor(f, now)),
                     text(wqlText(f.title, TextStyle::Callout, Weight::Semibold, false, 0.85)),
                     f.sub.empty() ? nullptr : text(wqlText(f.sub, TextStyle::Footnote, Weight::Regular, true, 0.85))}),
            2);
        auto left = vstack({header("smeny", title, std::nullopt), spacerNode(0), info}, 0);
        // One slot at the bottom right is filled by the first that applies: the confirm button,
        // the count of further shifts, or the place. If none applies, last stays null and wqlSome
        // leaves it out below.
        WNodePtr last = wqlShiftConfirm(entry, f, w, false);
        // The featured shift is already on the face, so it is taken off the count: a shownTotal of
        // 3 gives andMore(2), and a shownTotal of 1 shows no count at all.
        if (!last && up.shownTotal >= 2)
            last = text(wqlText(w.andMore(up.shownTotal - 1), TextStyle::Footnote, Weight::Regular, true));
        if (!last && !f.place.empty())
            last = hstack({custom([](QPainter& p, WContext& ctx,
                                     const QRectF& r) { drawSymbol(p, "mappin", r, qColor(ctx.secondary())); },
                                  13, 13),
                           text(wqlText(f.place, TextStyle::Footnote, Weight::Regular, true))},
                          4);
        auto right = vstack(wqlSome({thumb(s.ref(f.ref), std::nullopt, "clock", 9), spacerNode(0), last}), 6);
        // The right column is fixed at 148 wide, and the left one is wrapped in filling to take up
        // the remaining space.
        return tarnFrame(hstack({filling(left), fullHeight(framed(right, 148, 0))}, 15, false), false);
    }
    case TarnSize::Large: {
        std::vector<WNodePtr> details = {infoPill(shiftTimeLine(f, w, now), shiftColor(f, now)),
                                         text(wqlText(f.title, TextStyle::Callout, Weight::Semibold, false, 0.85))};
        if (!f.sub.empty()) details.push_back(text(wqlText(f.sub, TextStyle::Footnote, Weight::Regular, true, 0.85)));
        // The role appears only together with a place, joined by a middle dot; a shift with a role
        // but no place shows neither.
        if (!f.place.empty())
            details.push_back(text(wqlText(f.role.empty() ? f.place : f.role + " \u00B7 " + f.place, TextStyle::Caption,
                                           Weight::Regular, true, 0.85)));
        // The picture is 124 by 69.75, a 16:9 shape: 124 * 9 / 16 = 69.75. Change both numbers
        // together to keep the ratio.
        auto featuredRow = rowLink(shiftLink(f), hstack({framed(thumb(s.ref(f.ref), std::nullopt, "clock"), 124, 69.75),
                                                         vstack(std::move(details), 2), spacerNode(0)},
                                                        14));
        // The button sits below the linked row rather than inside it, so confirming and opening
        // the shift remain separate targets.
        auto block = vstack(wqlSome({header("smeny", title, localeInteger(up.shownTotal)), featuredRow,
                                     wqlShiftConfirm(entry, f, w, false)}),
                            9);
        // Large does not use tarnFrame. Each half sets its own insets, and here the backdrop goes
        // around the inset and the padding, so the shading covers them as well as the content.
        auto featured = backdrop(padded(tarnInset(block, true, true, false, true), 0, 0, 11, 0),
                                 [](QPainter& p, WContext& ctx, const QRectF& r) {
                                     // The shade is taken from the context while painting, so it
                                     // follows the primary colour in force then, at 3.5 percent
                                     // opacity.
                                     WColor c = ctx.primary();
                                     c.a = 0.035;
                                     p.fillRect(r, qColor(c));
                                 });
        WNodePtr list;
        // With one item there is nothing left to list. This test also keeps size() - 1 below from
        // ever being taken of an empty list, where the unsigned value would wrap.
        if (up.items.size() < 2) {
            list = emptyBody(w.english() ? "No more shifts yet" : "Další směny zatím nejsou");
        } else {
            // Rows start at items[1], so featuredShift must give items[0] for Large; any other
            // pick would be shown twice and the first one lost. Both counts drop by one: 4 items
            // with a shownTotal of 6 pass 3 and 5.
            list = fitList(up.items.size() - 1, up.shownTotal - 1, wqlMore(w), 12, 5, true, 1,
                           [up, entry, &s, w](std::size_t i) { return wqlShiftRow(entry, s, *up.items[i + 1], w); });
        }
        return vstack({featured, padded(tarnInset(list, false, true, false, true), 9, 0, 14, 0)}, 0);
    }
    default:
        return tarnFrame(vstack({header("smeny", title, localeInteger(up.shownTotal)),
                                 fitList(up.items.size(), up.shownTotal, wqlMore(w), 12, 9, true, wqlColumns(size),
                                         [up, entry, &s, w](std::size_t i) {
                                             // The title is decided from the whole list and the
                                             // index, and only rows for which shiftSectionTitle
                                             // returns a value get a caption above them.
                                             auto section = shiftSectionTitle(up.items, i, w, entry.date);
                                             return vstack(wqlSome({section ? text(wqlText(*section, TextStyle::Caption,
                                                                                           Weight::Semibold, true))
                                                                            : nullptr,
                                                                    wqlShiftRow(entry, s, *up.items[i], w)}),
                                                           6);
                                         })},
                                9),
                         false);
    }
}

// ---- meetings

WNodePtr wqlMeetingRow(const TarnEntry& entry, const TarnSnapshot& s, const WMeeting& m, const WText& w, bool tight) {
    const double now = entry.date;
    // The symbol depends on whether the meeting is online, and a live one also passes a filled
    // video symbol. Tight rows, used in Medium, pass 78 as the last size instead of 85.
    auto art = artRow(s.ref(m.ref), m.img, m.online ? "video" : "person.2", meetingInfoLine(m, w, now), m.title, m.sub,
                      meetingColor(m, now), tight, m.live ? std::optional<std::string>("video.fill") : std::nullopt,
                      tight ? 78 : 85);
    WNodePtr confirm;
    // confirm stays null unless the meeting can be accepted, and wqlSome then drops it. The
    // argument that carries the revision for shifts is left empty for meetings.
    if (meetingConfirmShown(entry, m))
        confirm = confirmButton(entry, "meeting", m.id, "", w.english() ? "Accept" : "Přijmout",
                                w.english() ? "Accepted" : "Přijato", w, true);
    return hstack(wqlSome({rowLink(meetingLink(m), art), confirm}), 8);
}

WNodePtr wqlMeetingsContent(const TarnEntry& entry, TarnSize size, const TarnSnapshot& s, const WText& w) {
    const double now = entry.date;
    const std::string title = w.english() ? "Meetings" : "Meetingy";
    const auto up = upcomingMeetings(s, now);
    if (up.items.empty()) return wqlEmpty("meetingy", title, w.english() ? "No meetings" : "Žádné meetingy");
    // front() is undefined on an empty vector, so the empty check must stay ahead of this line.
    const WMeeting& f = *up.items.front();
    if (size == TarnSize::Small) {
        const auto tint = meetingsTint(entry, size);
        const MeetingTime time = meetingSmallTime(f, w, now);
        // The same spec serves the running countdown and the fixed text, so the big line keeps its
        // tint and scale whichever of the two meetingSmallTime asks for.
        TextSpec big = wqlBigLine(time.text, TextStyle::Title2, tint, 0.65);
        auto lines =
            vstack(wqlSome({f.invited ? text(wqlText(w.english() ? "Invitation" : "Pozvánka", TextStyle::Caption,
                                                     Weight::Semibold, true))
                                      : nullptr,
                            time.countdownTo ? countdown(*time.countdownTo, big) : text(big),
                            text(wqlText(f.title, TextStyle::Subheadline, Weight::Medium)),
                            text(wqlText(f.sub.empty() ? f.place : f.sub, TextStyle::Caption, Weight::Regular, true))}),
                   0);
        return tarnFrame(vstack({header("meetingy", title, std::nullopt), spacerNode(0), lines}, 0), false);
    }
    // Medium goes through mediumList with tight rows; the remaining sizes use a header with the
    // count above full rows.
    if (size == TarnSize::Medium)
        return tarnFrame(
            mediumList("meetingy", title, up.items.size(), up.shownTotal, wqlMore(w), 5,
                       [up, entry, &s, w](std::size_t i) { return wqlMeetingRow(entry, s, *up.items[i], w, true); }),
            false);
    return tarnFrame(
        vstack({header("meetingy", title, localeInteger(up.shownTotal)),
                fitList(up.items.size(), up.shownTotal, wqlMore(w), 12, 9, true, wqlColumns(size),
                        [up, entry, &s, w](std::size_t i) { return wqlMeetingRow(entry, s, *up.items[i], w, false); })},
               9),
        false);
}

// ---- calendar

WNodePtr wqlColumn(WNodePtr heading, std::size_t rows, const WText& w, int limit, double spacing,
                   const std::string& empty, std::function<WNodePtr(std::size_t)> row) {
    // The row count is also passed as the total, since a column has no items beyond those it was
    // given. With no rows, the row builder is not used and the empty text takes its place under
    // the heading.
    WNodePtr body =
        rows == 0 ? emptyBody(empty)
                  : fitList(rows, static_cast<std::int64_t>(rows), wqlMore(w), limit, spacing, true, 1, std::move(row));
    return vstack({std::move(heading), body}, 7);
}

// The height is fixed at 22, the same as the date heading of the large notifications face; the
// width is passed as 0.
WNodePtr wqlSecondHeading(const std::string& title) {
    return framed(text(wqlText(title, TextStyle::Subheadline, Weight::Semibold, true)), 0, 22);
}

// Lists the events of one day in short blocks. The day picks the events and shapes their times,
// while now remains the moment of the entry even when the day is tomorrow.
WNodePtr wqlCompactColumn(const TarnSnapshot& s, WNodePtr heading, double day, double now, const WText& w, bool small) {
    auto events = dayEvents(s, day, now);
    return wqlColumn(std::move(heading), events.size(), w, 12, 4, w.english() ? "Free" : "Volno",
                     [events, day, w, small](std::size_t i) {
                         const WEvent& e = *events[i];
                         // In the small face eventLink returns the block without a link. The sub
                         // line is passed empty because the compact block does not draw one.
                         return eventLink(
                             deepLinkURL(e.route), small,
                             eventBlock(e.title, compactTime(e, day, w), "", calendarColor(e.cal, e.hex), false));
                     });
}

// The range from..to counts days from now: Wide passes 0..0 for today and 1..7 for the days after,
// and the one-column face passes 0..7. The rows are copied into the builder, so they do not depend
// on this call's locals.
WNodePtr wqlAgendaColumn(const TarnSnapshot& s, WNodePtr heading, int from, int to, double now, const WText& w) {
    auto rows = agendaRows(s, now, from, to);
    return wqlColumn(std::move(heading), rows.size(), w, 14, 5,
                     w.english() ? "Nothing coming up" : "V dalších dnech nic není", [rows, now, w](std::size_t i) {
                         const AgendaRow& r = rows[i];
                         const WEvent& e = *r.event;
                         std::vector<WNodePtr> parts;
                         // Only rows for which agendaHeading returns a value carry a heading. It
                         // gets 3 of extra space above, except in the first row, which already
                         // sits under the column heading.
                         if (auto heading = agendaHeading(rows, i, w, now))
                             parts.push_back(padded(text(wqlText(*heading, TextStyle::Caption, Weight::Semibold, true)),
                                                    i == 0 ? 0 : 3, 0, 0, 0));
                         // The time text is built from the day of the row as well as from the
                         // event.
                         parts.push_back(eventLink(deepLinkURL(e.route), false,
                                                   eventBlock(e.title, agendaTime(e, w, r.day, true), e.sub,
                                                              calendarColor(e.cal, e.hex), true)));
                         return vstack(std::move(parts), 5);
                     });
}

// Picks columns by size: Small shows today, Medium today and tomorrow, Wide today's agenda beside
// the next days, and the rest one agenda over both. The result has no frame; calendarView adds it.
WNodePtr wqlCalendarContent(TarnSize size, const TarnSnapshot& s, const WText& w, double now) {
    const std::string title = w.english() ? "Calendar" : "Kalendář";
    switch (size) {
    case TarnSize::Small:
        return wqlCompactColumn(s, header("kalendar", w.weekday(now) + " " + w.dayOfMonth(now), std::nullopt), now, now,
                                w, true);
    case TarnSize::Medium:
        return hstack(
            {filling(wqlCompactColumn(s, header("kalendar", w.weekday(now) + " " + w.dayOfMonth(now), std::nullopt),
                                      now, now, w, false)),
             filling(wqlCompactColumn(s, wqlSecondHeading(w.english() ? "Tomorrow" : "Zítra"), now + 86400, now, w,
                                      false))},
            14, false);
    case TarnSize::Wide:
        return hstack(
            {filling(wqlAgendaColumn(s, header("kalendar", w.longDate(now), std::nullopt), 0, 0, now, w)),
             filling(wqlAgendaColumn(s, wqlSecondHeading(w.english() ? "Next days" : "Další dny"), 1, 7, now, w))},
            20, false);
    default: return wqlAgendaColumn(s, header("kalendar", w.longDate(now), std::nullopt), 0, 7, now, w);
    }
}

// ---- notifications

WNodePtr wqlNoticeCard(const WNotice& n, const WText& w, double now) {
    // Exactly one line of the card is drawn in the accent colour: the time window of a timed
    // notice, or the title of one that is not timed.
    const WColor accent = noticeAccent(n);
    const bool timed = noticeTimed(n);
    std::vector<WNodePtr> lines;
    if (timed) {
        // until is dereferenced without its own test, so noticeTimed must be true only when it is
        // set. Dividing by 1000 brings it to the unit of now, so 90000 becomes 90.
        const std::string window = w.when(*n.until / 1000, std::nullopt, now);
        // A custom node is used because the accent is resolved through ctx.ink at paint time. Its
        // height is measured from the font the painter sets, so a change of style has to be made
        // in both places.
        lines.push_back(custom(
            [window, accent](QPainter& p, WContext& ctx, const QRectF& r) {
                p.setFont(styleFont(TextStyle::Caption2, Weight::Semibold));
                p.setPen(qColor(ctx.ink.accent(accent)));
                drawText(p, ctx, r, Qt::AlignLeft | Qt::AlignVCenter, faceText(window));
            },
            0, QFontMetricsF(styleFont(TextStyle::Caption2, Weight::Semibold)).height(), true));
    }
    if (timed) {
        lines.push_back(text(wqlText(n.title, TextStyle::Subheadline, Weight::Semibold)));
    } else {
        lines.push_back(custom(
            [title = n.title, accent](QPainter& p, WContext& ctx, const QRectF& r) {
                p.setFont(styleFont(TextStyle::Subheadline, Weight::Semibold));
                p.setPen(qColor(ctx.ink.accent(accent)));
                drawText(p, ctx, r, Qt::AlignLeft | Qt::AlignVCenter, faceText(title));
            },
            0, QFontMetricsF(styleFont(TextStyle::Subheadline, Weight::Semibold)).height(), true));
    }
    std::string rest = n.detail;
    // The separator is added only between two non-empty parts: detail "A" and sub "B" give "A ·
    // B", while an empty detail gives just "B".
    if (!n.sub.empty()) rest += (rest.empty() ? "" : " \u00B7 ") + n.sub;
    if (!rest.empty()) lines.push_back(text(wqlText(rest, TextStyle::Footnote, Weight::Regular, true)));
    // The padding lies inside the backdrop, so the rounded fill reaches beyond the text by 7 above
    // and below and 11 at the sides.
    auto card = backdrop(padded(vstack(std::move(lines), 1), 7, 11, 7, 11),
                         [accent](QPainter& p, WContext& ctx, const QRectF& r) {
                             QPainterPath path;
                             path.addRoundedRect(r, 12, 12);
                             p.fillPath(path, qColor(ctx.ink.fill(accent)));
                         });
    return rowLink(deepLinkURL(n.route), card);
}

// Unlike the other faces, this one does not go through guarded, so it handles the absent snapshot,
// the signed-out state and the lock itself.
WNodePtr wqlNotificationsContent(const TarnEntry& entry, TarnSize size, const WText& w) {
    const auto& s = entry.snapshot;
    const double now = entry.date;
    // The snapshot must be tested before it is dereferenced, and the short circuit of || does
    // that.
    if (!s || !s->signedIn) return emptyBody(w.english() ? "Open Tarn and sign in" : "Otevři Tarnu a přihlas se");
    // The lock is checked before any notice is read, so a locked face carries no notice text.
    if (s->locked) return emptyBody(w.english() ? "Hidden by lock" : "Skryto zámkem");
    const auto current = currentNotices(entry);
    const std::string allDone = w.english() ? "All done" : "Všechno máš hotové";
    // Small and Medium present just the first notice, under the date. The larger sizes show a list
    // of cards.
    if (size == TarnSize::Small || size == TarnSize::Medium) {
        const bool medium = size == TarnSize::Medium;
        const std::string date = medium ? w.longDate(now) : w.weekday(now) + " " + w.dayOfMonth(now);
        const auto tint = notificationsTint(entry, size);
        const TextStyle bigStyle = medium ? TextStyle::Title2 : TextStyle::Title3;
        std::vector<WNodePtr> parts = {text(wqlText(date, TextStyle::Footnote, Weight::Semibold, true))};
        if (current.empty()) {
            parts.push_back(text(wqlBigLine(allDone, bigStyle, tint, 0.75, 2)));
            parts.push_back(spacerNode(0));
            return vstack(std::move(parts), 5);
        }
        const WNotice& first = *current.front();
        const bool timed = noticeTimed(first);
        // For a timed notice the countdown is the big line and the title moves down one; otherwise
        // the title itself is big. Both share this spec, so size, tint and the two-line limit
        // match.
        TextSpec big = wqlBigLine(timed ? "" : first.title, bigStyle, tint, 0.75, 2);
        parts.push_back(timed ? countdown(*first.until / 1000, big) : text(big));
        parts.push_back(spacerNode(0));
        // The two smaller lines follow from that shift: title and detail under a countdown, detail
        // and sub under a big title. The sub of a timed notice is therefore not shown here.
        const std::string line1 = timed ? first.title : first.detail;
        const std::string line2 = timed ? first.detail : first.sub;
        std::vector<WNodePtr> lines;
        if (!line1.empty()) lines.push_back(text(wqlText(line1, TextStyle::Footnote, Weight::Medium)));
        std::vector<WNodePtr> second;
        if (!line2.empty()) second.push_back(text(wqlText(line2, TextStyle::Caption, Weight::Regular, true)));
        // The count leaves out the notice on show, so 3 notices give andMore(2). It appears even
        // when line2 is empty, because the row is built if either part exists.
        if (medium && current.size() > 1) {
            second.push_back(spacerNode(4));
            second.push_back(text(wqlText(w.andMore(static_cast<std::int64_t>(current.size() - 1)), TextStyle::Caption,
                                          Weight::Regular, true)));
        }
        if (!second.empty()) lines.push_back(hstack(std::move(second), 8));
        if (!lines.empty()) parts.push_back(vstack(std::move(lines), 0));
        return vstack(std::move(parts), 5);
    }
    // The number of notices is passed as both count and total. The date heading below is kept
    // whether or not there are any.
    WNodePtr body = current.empty()
                        ? emptyBody(allDone)
                        : fitList(current.size(), static_cast<std::int64_t>(current.size()), wqlMore(w), 12, 6, true,
                                  wqlColumns(size),
                                  [current, w, now](std::size_t i) { return wqlNoticeCard(*current[i], w, now); });
    return vstack({framed(text(wqlText(w.longDate(now), TextStyle::Subheadline, Weight::Semibold)), 0, 22), body}, 9);
}

} // namespace

// Digits are grouped by the default QLocale, not by the language of WText; in US English 1234
// becomes "1,234". The cast selects the qlonglong overload whatever type std::int64_t stands for.
std::string localeInteger(std::int64_t n) { return QLocale().toString(static_cast<qlonglong>(n)).toStdString(); }

// Makes the whole face one tap target, around any row links that lie inside it.
WNodePtr widgetURL(WNodePtr face, const std::string& route) { return tapTarget(std::move(face), deepLinkURL(route)); }

// Draws one event in one of two layouts: roomy stacks time, title and sub, leaving out an empty
// time or sub; the compact one puts title and time on a single line and ignores sub.
WNodePtr eventBlock(const std::string& title, const std::string& time, const std::string& sub, const WColor& color,
                    bool roomy) {
    // Builds a line whose accent colour is resolved while painting. All values are captured by
    // copy, since the painter runs after this call has returned.
    auto accentText = [](std::string s, TextStyle style, Weight weight, WColor c) {
        return custom(
            [s, style, weight, c](QPainter& p, WContext& ctx, const QRectF& r) {
                p.setFont(styleFont(style, weight));
                p.setPen(qColor(ctx.ink.accent(c)));
                drawText(p, ctx, r, Qt::AlignLeft | Qt::AlignVCenter, faceText(s));
            },
            0, QFontMetricsF(styleFont(style, weight)).height(), true);
    };
    WNodePtr content;
    if (roomy) {
        std::vector<WNodePtr> lines;
        if (!time.empty()) lines.push_back(accentText(time, TextStyle::Caption2, Weight::Semibold, color));
        lines.push_back(text(wqlText(title, TextStyle::Subheadline, Weight::Medium)));
        if (!sub.empty()) lines.push_back(text(wqlText(sub, TextStyle::Footnote, Weight::Regular, true)));
        content = padded(vstack(std::move(lines), 1), 6, 10, 6, 10);
    } else {
        // The time keeps its width; the title is shortened first.
        const double timeWidth = textWidth(styleFont(TextStyle::Caption, Weight::Medium), time);
        content = padded(hstack({accentText(title, TextStyle::Footnote, Weight::Semibold, color), spacerNode(2),
                                 framed(accentText(time, TextStyle::Caption, Weight::Medium, color), timeWidth, 0)},
                                4),
                         6.5, 10, 6.5, 10);
    }
    const double radius = roomy ? 12 : 9;
    return backdrop(content, [color, radius](QPainter& p, WContext& ctx, const QRectF& r) {
        QPainterPath path;
        path.addRoundedRect(r, radius, radius);
        p.fillPath(path, qColor(ctx.ink.fill(color)));
    });
}

// With small set, the url is ignored and the content comes back unchanged, leaving the tap to the
// URL of the whole face.
WNodePtr eventLink(const std::string& url, bool small, WNodePtr content) {
    return small ? content : rowLink(url, std::move(content));
}

// Hands guarded the icon name, the title, a way to read the total and a builder for the content,
// then wraps whatever face comes back, so the tap route applies to it in every case. The shift,
// meeting and calendar views follow the same pattern.
WNodePtr tasksView(const TarnEntry& entry, TarnSize size) {
    auto body = guarded(
        entry, std::string("ukoly"), [](const WText& w) { return w.english() ? "Tasks" : "Úkoly"; },
        [](const TarnSnapshot& s) { return s.tasks.total; },
        [entry, size](const TarnSnapshot& s, const WText& w) { return wqlTasksContent(entry, size, s, w); });
    return widgetURL(body, "/ukoly");
}

WNodePtr shiftsView(const TarnEntry& entry, TarnSize size) {
    auto body = guarded(
        entry, std::string("smeny"), [](const WText& w) { return w.english() ? "Shifts" : "Směny"; },
        [](const TarnSnapshot& s) { return s.shifts.total; },
        [entry, size](const TarnSnapshot& s, const WText& w) { return wqlShiftsContent(entry, size, s, w); });
    // The route is worked out from the entry and the size, whereas tasks and calendar use a fixed
    // one.
    return widgetURL(body, shiftsRoute(entry, size));
}

WNodePtr meetingsView(const TarnEntry& entry, TarnSize size) {
    auto body = guarded(
        entry, std::string("meetingy"), [](const WText& w) { return w.english() ? "Meetings" : "Meetingy"; },
        [](const TarnSnapshot& s) { return s.meetings.total; },
        [entry, size](const TarnSnapshot& s, const WText& w) { return wqlMeetingsContent(entry, size, s, w); });
    return widgetURL(body, meetingsRoute(entry, size));
}

WNodePtr calendarView(const TarnEntry& entry, TarnSize size) {
    auto body = guarded(
        entry, std::string("kalendar"), [](const WText& w) { return w.english() ? "Calendar" : "Kalendář"; },
        [](const TarnSnapshot& s) { return s.events.total; },
        [entry, size](const TarnSnapshot& s, const WText& w) {
            // The frame is added here for all calendar sizes at once, because wqlCalendarContent
            // returns bare columns.
            return tarnFrame(wqlCalendarContent(size, s, w, entry.date), false);
        });
    return widgetURL(body, "/kalendar");
}

// Takes its text from widgetText(entry) directly, as no guarded call supplies it, and frames the
// content here so that the sign-in and lock messages get the same frame and tap route as the
// notices.
WNodePtr notificationsView(const TarnEntry& entry, TarnSize size) {
    return widgetURL(tarnFrame(wqlNotificationsContent(entry, size, widgetText(entry)), false),
                     notificationsRoute(entry, size));
}

} // namespace tarn::widgets
