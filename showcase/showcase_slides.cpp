/*
 * Paints the showcase slides, each from fixed design measures, the model's texts and its demo
 * projects. paintShowcaseSlide picks the slide function by id, and renderShowcaseSlide runs it on
 * a fresh transparent image. A slide first adds up the height of its content, centres that with
 * slidesTop, then draws from the top while moving a y position down. The sums made for centring
 * repeat the gaps used in drawing, so both must change together. Backgrounds come before glass and
 * glass before its content, because glass blurs what is already on the canvas.
 */
#include "showcase/showcase_slides.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tarn::showcase {

namespace {

using F = QFont;
using TS = TextStyle;

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Centred in the slide's height; content taller than it starts at the top, so its head stays whole.
double slidesTop(QSizeF size, double contentHeight) { return std::max(0.0, (size.height() - contentHeight) / 2); }

// Holds references, so it must not outlive the painter and model it was built from;
// paintShowcaseSlide makes one for a single slide.
struct SlideCtx {
    SlidePainter& sp;
    const ShowcaseModel& m;
    QString copy(const char* key) const { return qs(m.copyText(key)); }
};

// A capsule of text with padding, glass behind; returns its width.
double slidesPill(SlidePainter& sp, QPointF at, const QString& s, const QFont& f, const QColor& c, double padX,
                  double h, bool glass = true, const QColor& fill = {}) {
    // The width follows the text: a text 50 wide with padX 10 gives a capsule of 70. Callers that
    // align a pill to the right compute the same sum beforehand, so their padding must equal the
    // padX they pass.
    const double w = SlidePainter::textWidth(f, s) + 2 * padX;
    const QRectF r(at, QSizeF(w, h));
    // `fill` is used just when glass is off, for a flat capsule on a card that is already glass.
    if (glass)
        sp.glassCapsule(r);
    else
        sp.fill(SlidePainter::rounded(r, h / 2), fill);
    sp.text(r, s, f, c, Qt::AlignHCenter | Qt::AlignVCenter);
    return w;
}

void slidesShiftCard(SlideCtx& c, QPointF at, const QString& day, const QString& countdown, const DemoProject& pr,
                     const QString& time, double w) {
    SlidePainter& sp = c.sp;
    const QFont cap = SlidePainter::font(TS::Caption, F::Medium);
    // The 20 is twice the padX of 10 given to slidesPill below. The width is needed first, both to
    // put the pill at the right edge and to stop the day's text 6 before it.
    const double pillW = SlidePainter::textWidth(cap, countdown) + 20;
    const double headH = 24;
    sp.text(QRectF(at.x(), at.y(), w - pillW - 6, headH), day, SlidePainter::font(TS::Headline), sp.secondary(),
            Qt::AlignLeft | Qt::AlignVCenter);
    slidesPill(sp, QPointF(at.x() + w - pillW, at.y() + (headH - 22) / 2), countdown, cap, sp.primary(), 10, 22);
    const double h = shiftCardHeight(w);
    const QRectF card(at.x(), at.y() + headH + 8, w, h);
    QPainter& p = sp.painter();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The cover and the dark material paint plain rectangles; this clip gives them the card's
    // round corners and stays in force until the restore at the end.
    p.setClipPath(SlidePainter::rounded(card, 18), Qt::IntersectClip);
    sp.coverMesh(card, pr.palette, pr.seed);
    // Blurs the cover just painted, so it has to follow coverMesh. It fades in between 42% and 78%
    // of the card's height, behind the white text at the bottom.
    sp.darkMaterial(card, 0.42, 0.78);
    // A second SlidePainter on the same painter and canvas, so clip and transform carry over and
    // just the scheme differs. The card's lower part is dark in both schemes.
    SlidePainter white = sp.withDark(true);
    const QFont timeF = SlidePainter::font(TS::Footnote, F::DemiBold);
    const double pillH = 24;
    // From here the card is laid out from the bottom up: time pill, company, project name, type.
    // Each y is the one below it less a gap of 3 and the line height of its own font, so a larger
    // font pushes the rows above it upwards.
    const double bottom = card.bottom() - 12;
    const QRectF timePill(card.left() + 12, bottom - pillH, SlidePainter::textWidth(timeF, time) + 20, pillH);
    white.glassCapsule(timePill);
    white.text(timePill, time, timeF, Qt::white, Qt::AlignHCenter | Qt::AlignVCenter);
    white.orgLogo(QPointF(card.right() - 12 - 20, bottom - 20), 20);
    double y = timePill.top() - 3 - SlidePainter::lineHeight(SlidePainter::font(TS::Footnote));
    white.text(QRectF(card.left() + 12, y, w - 24, 18), "Korvane", SlidePainter::font(TS::Footnote),
               QColor(255, 255, 255, 204));
    y -= 3 + SlidePainter::lineHeight(SlidePainter::font(TS::Headline));
    white.text(QRectF(card.left() + 12, y, w - 24, 22), qs(pr.name), SlidePainter::font(TS::Headline), Qt::white);
    QFont typeF = SlidePainter::font(TS::Caption2, F::DemiBold);
    // Set before lineHeight and the drawing, so both use the same spaced font.
    typeF.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    y -= 3 + SlidePainter::lineHeight(typeF);
    white.text(QRectF(card.left() + 12, y, w - 24, 14), qs(pr.type).toUpper(), typeF, QColor(255, 255, 255, 217));
    p.restore();
}

void slidesShifts(SlideCtx& c, QSizeF size) {
    // Two cards of 210 and a gap of 14 make 434, centred across the slide.
    const double w = 210, total = 2 * w + 14;
    // Repeats the height slidesShiftCard takes: a 24 heading, a gap of 8 and the card.
    const double h = 24 + 8 + shiftCardHeight(w);
    const QPointF o((size.width() - total) / 2, slidesTop(size, h));
    slidesShiftCard(c, o, c.copy("smeny.day1"), c.copy("smeny.in1"), c.m.project("reklama", 12.4), "7:00 – 19:00", w);
    slidesShiftCard(c, o + QPointF(w + 14, 0), c.copy("smeny.day2"), c.copy("smeny.in2"), c.m.project("klip", 47.1),
                    "9:00 – 21:00", w);
}

void slidesRing(SlidePainter& sp, QPointF at, double fraction, const QColor& color) {
    QPainter& p = sp.painter();
    // The pen of 3 is centred on the line, so a 19 circle inset by 1.5 fills a 22 by 22 box
    // exactly.
    const QRectF r(at.x() + 1.5, at.y() + 1.5, 19, 19);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(sp.quaternary(), 3));
    p.drawEllipse(r);
    const double sweep = taskRingSweepDegrees(fraction);
    // A round cap would leave a dot even for an empty arc, so a sweep of zero draws nothing over
    // the grey ring.
    if (sweep > 0) {
        p.setPen(QPen(color, 3, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock. Starting at
        // 90 * 16 puts the start at the top and the minus sign makes it run clockwise: a sweep of
        // 270 degrees becomes a span of -4320.
        p.drawArc(r, 90 * 16, -static_cast<int>(std::lround(sweep * 16)));
    }
    p.restore();
    if (taskRingShowsCheck(fraction)) sp.symbol("checkmark", QRectF(at.x() + 6, at.y() + 6, 10, 10), color);
}

double slidesTaskCard(SlideCtx& c, QPointF at, double w, double fraction, const QColor& ringColor, const char* title,
                      const char* due, const char* left, const DemoProject& pr, const std::vector<Person>& people) {
    SlidePainter& sp = c.sp;
    // Padding, title row, gap, due row, gap, cover and padding. slidesTasks repeats this sum to
    // place the cards, so the two must stay equal.
    const double h = 12 + 20 + 7 + 18 + 7 + miniCoverHeight(40) + 12;
    sp.glass(QRectF(at, QSizeF(w, h)), 16);
    const double x0 = at.x() + 12, y0 = at.y() + 12;
    slidesRing(sp, QPointF(x0, y0), fraction, ringColor);
    // The text column starts after the 22 ring and a gap of 8 and ends at the right padding. For a
    // card 330 wide it begins 42 in and is 276 wide.
    const double tx = x0 + 22 + 8, tw = at.x() + w - 12 - tx;
    sp.text(QRectF(tx, y0, tw - 24, 20), c.copy(title), SlidePainter::font(TS::Subheadline, F::Medium), sp.primary());
    sp.symbol("ellipsis", QRectF(tx + tw - 16, y0 + 2, 16, 16), sp.tertiary());
    const double dy = y0 + 27;
    sp.symbol("clock", QRectF(tx, dy + 3, 12, 12), sp.secondary());
    const QFont cap = SlidePainter::font(TS::Caption, F::Medium);
    double pillW = 0;
    // `left` may be null, as for the finished task: no pill is drawn, pillW stays 0 and the due
    // text gets the room.
    if (left) {
        // The 16 is twice the padX of 8 passed below, so the pill ends at the column's right edge.
        pillW = SlidePainter::textWidth(cap, c.copy(left)) + 16;
        slidesPill(sp, QPointF(tx + tw - pillW, dy + 1), c.copy(left), cap, sp.secondary(), 8, 16, false,
                   sp.quaternary());
    }
    sp.text(QRectF(tx + 17, dy, tw - 17 - pillW - 4, 18), c.copy(due), cap, sp.secondary(),
            Qt::AlignLeft | Qt::AlignVCenter);
    const double py = dy + 18 + 7;
    sp.miniCover(QPointF(tx, py), pr, 40);
    // Measured before the avatars are drawn, so the project's two text rows stop 4 short of the
    // stack.
    const double aw = avatarStackWidth(static_cast<int>(people.size()), 22);
    sp.text(QRectF(tx + 48, py - 4, tw - 48 - aw - 4, 16), qs(pr.name), SlidePainter::font(TS::Footnote, F::Medium),
            sp.secondary());
    sp.text(QRectF(tx + 48, py + 12, tw - 48 - aw - 4, 15), "Korvane · " + qs(pr.type), SlidePainter::font(TS::Caption),
            sp.tertiary());
    // Subtracting 11, half the avatar size of 22, centres the stack on the cover's middle.
    sp.avatars(QPointF(tx + tw - aw, py + miniCoverHeight(40) / 2 - 11), people, 22);
    return h;
}

void slidesTasks(SlideCtx& c, QSizeF size) {
    const double w = 330;
    const double cardH = 12 + 20 + 7 + 18 + 7 + miniCoverHeight(40) + 12;
    // Landscape shows a third task. The count also sets the total height, so the group is centred
    // for either number of cards.
    const int n = c.m.landscape() ? 3 : 2;
    const double total = n * cardH + (n - 1) * 8;
    QPointF at((size.width() - w) / 2, slidesTop(size, total));
    slidesTaskCard(c, at, w, 0.75, named::blue, "ukoly.r1", "ukoly.r1due", "ukoly.r1left", c.m.project("reklama", 12.4),
                   {{"JN", named::orange}, {"PK", named::indigo}});
    at.ry() += cardH + 8;
    slidesTaskCard(c, at, w, 0.25, named::orange, "ukoly.r2", "ukoly.r2due", "ukoly.r2left", c.m.project("klip", 47.1),
                   {{"EV", named::pink}});
    if (n == 3) {
        at.ry() += cardH + 8;
        slidesTaskCard(c, at, w, 1.0, named::green, "ukoly.r3", "ukoly.r3due", nullptr, c.m.project("reels", 81.6),
                       {{"MK", named::teal}, {"JN", named::orange}, {"LS", named::purple}});
    }
}

void slidesCalendar(SlideCtx& c, QSizeF size) {
    SlidePainter& sp = c.sp;
    const double hourHeight = 34;
    const int firstHour = 8, hours = 6;
    const double pw = 340, inner = pw - 28;
    // The six hour lines span five intervals: 34 * 5 is 170, and 6 more leave room for the lower
    // half of the last label. With a day row of 43 the whole panel is 299 high.
    const double headH = 32, dayH = 11 + 2 + 26 + 4, gridH = hourHeight * (hours - 1) + 6;
    const double ph = 14 + headH + 10 + dayH + 10 + gridH + 14;
    const QPointF o((size.width() - pw) / 2, slidesTop(size, ph));
    sp.glass(QRectF(o, QSizeF(pw, ph)), 22);
    const double x0 = o.x() + 14;
    double y = o.y() + 14;
    sp.text(QRectF(x0, y, inner / 2, headH), c.copy("kal.month"), SlidePainter::font(TS::Title3, F::Bold), sp.primary(),
            Qt::AlignLeft | Qt::AlignVCenter);
    const QFont wf = SlidePainter::font(TS::Footnote, F::Medium);
    const double ww = SlidePainter::textWidth(wf, c.copy("kal.week")) + 24;
    slidesPill(sp, QPointF(x0 + inner - ww, y + 1), c.copy("kal.week"), wf, sp.primary(), 12, 30);
    y += headH + 10;
    // The five day names come as one text separated by commas. Empty parts are dropped, and the
    // loop leaves a name blank when there are fewer than five.
    const QStringList days = c.copy("kal.days").split(',', Qt::SkipEmptyParts);
    const double col = calendarColumnWidth(inner);
    static const std::array<const char*, 5> dates{"26", "27", "28", "29", "30"};
    for (int i = 0; i < 5; ++i) {
        // The first 40 points are the hour column: a label 34 wide, aligned to the right, and a
        // gap of 6. The day columns start after it.
        const double cx = x0 + 40 + i * col;
        const QString name = i < days.size() ? days[i].trimmed() : QString();
        sp.text(QRectF(cx, y, col, 13), name, SlidePainter::font(TS::Caption2), sp.secondary(), Qt::AlignHCenter);
        const QRectF d(cx + col / 2 - 13, y + 15, 26, 26);
        // The third date is the highlighted day, white on a red circle; the other dates are plain
        // text in the same 26 square.
        if (i == 2) {
            sp.fill(SlidePainter::rounded(d, 13), named::red);
            sp.text(d, dates[i], SlidePainter::font(TS::Subheadline, F::Bold), Qt::white,
                    Qt::AlignHCenter | Qt::AlignVCenter);
        } else {
            sp.text(d, dates[i], SlidePainter::font(TS::Subheadline), sp.primary(),
                    Qt::AlignHCenter | Qt::AlignVCenter);
        }
    }
    y += dayH + 10;
    for (int i = 0; i < hours; ++i) {
        const double ly = y + i * hourHeight;
        // The label is 13 high and starts 6 above the line, which puts its middle about on the
        // line.
        sp.text(QRectF(x0, ly - 6, 34, 13), QString::number(firstHour + i) + ":00", SlidePainter::font(TS::Caption2),
                sp.tertiary(), Qt::AlignRight | Qt::AlignVCenter);
        sp.painter().fillRect(QRectF(x0 + 40, ly, inner - 40, 0.5), sp.quaternary());
    }
    static const std::array<const char*, 5> keys{"kal.e1", "kal.e2", "kal.e3", "kal.e4", "kal.e5"};
    // Texts, colours and events are matched by index, so the three lists must keep the same order,
    // and calendarEvents must have at least five entries.
    const std::array<QColor, 5> colors{named::blue, named::orange, named::green, named::purple, named::orange};
    for (std::size_t i = 0; i < 5; ++i) {
        // The box is relative to the grid's top left corner with the hour column included, so just
        // x0 and y are added to it.
        const CalendarBox b = calendarEventBox(calendarEvents()[i], inner, hourHeight, firstHour);
        const QRectF r(x0 + b.x, y + b.y, b.width, b.height);
        QColor bg = colors[i];
        // A faint fill of 0.22 lies under a solid bar and text of the same colour, so the hour
        // lines still show through the event.
        bg.setAlphaF(0.22f);
        sp.fill(SlidePainter::rounded(r, 6), bg);
        sp.fill(SlidePainter::rounded(QRectF(r.left(), r.top() + 3, 3, r.height() - 6), 1.5), colors[i]);
        // Three lines are the upper limit; text() lowers it to what the box can hold, so a short
        // event cuts its text sooner.
        sp.text(r.adjusted(4, 4, -4, -4), c.copy(keys[i]), SlidePainter::font(TS::Caption2, F::DemiBold), colors[i],
                Qt::AlignLeft | Qt::AlignTop, 3);
    }
}

double slidesMeetingCard(SlideCtx& c, QPointF at, double w, const QString& title, const QString& time,
                         const QString& elapsed, const DemoProject& pr, const std::vector<Person>& people,
                         const QString& first, const QString& second) {
    SlidePainter& sp = c.sp;
    // Three rows (title, time, project) with gaps of 10 and padding of 14. slidesMeetings repeats
    // the sum as cardH, so a change here belongs there too.
    const double h = 14 + 26 + 10 + 30 + 10 + miniCoverHeight(44) + 14;
    sp.glass(QRectF(at, QSizeF(w, h)), 20);
    const double x0 = at.x() + 14, inner = w - 28;
    double y = at.y() + 14;
    sp.text(QRectF(x0, y, inner - 34, 22), title, SlidePainter::font(TS::Headline, F::Bold), sp.primary());
    const QRectF more(x0 + inner - 26, y, 26, 26);
    sp.fill(SlidePainter::rounded(more, 13), sp.quaternary());
    sp.symbol("ellipsis", more.adjusted(7, 7, -7, -7), sp.secondary());
    y += 26 + 10;
    const QFont tf = SlidePainter::font(TS::Footnote, F::Medium);
    // The returned width places the elapsed time 8 after the pill, however long the time text is.
    const double tw = slidesPill(sp, QPointF(x0, y), time, tf, sp.secondary(), 12, 30);
    if (!elapsed.isEmpty()) sp.text(QRectF(x0 + tw + 8, y, 60, 30), elapsed, tf, sp.secondary(), Qt::AlignVCenter);
    const double aw = avatarStackWidth(static_cast<int>(people.size()), 26);
    sp.avatars(QPointF(x0 + inner - aw, y + 2), people, 26);
    y += 30 + 10;
    sp.miniCover(QPointF(x0, y), pr, 44);
    const QFont bf = SlidePainter::font(TS::Footnote, F::DemiBold);
    auto buttonW = [&](const QString& s) { return SlidePainter::textWidth(bf, s) + 24; };
    // bx is the left edge of the last button placed and moves leftwards from the card's inner
    // right edge, so the buttons are laid out before the text that fills what remains.
    double bx = x0 + inner;
    const double bh = 28, by = y + miniCoverHeight(44) / 2 - bh / 2;
    bx -= buttonW(first);
    sp.fill(SlidePainter::rounded(QRectF(bx, by, buttonW(first), bh), bh / 2), named::blue);
    sp.text(QRectF(bx, by, buttonW(first), bh), first, bf, Qt::white, Qt::AlignHCenter | Qt::AlignVCenter);
    // Tests for a null string, not an empty one: slidesMeetings passes QString() to leave the
    // second button out.
    if (!second.isNull()) {
        bx -= 6 + buttonW(second);
        slidesPill(sp, QPointF(bx, by), second, bf, sp.primary(), 12, bh);
    }
    // The text starts after the 44 cover and a gap of 8, and ends 4 before the leftmost button.
    // Longer button labels therefore shorten the project name.
    const double textW = bx - 4 - (x0 + 52);
    sp.text(QRectF(x0 + 52, y - 3, textW, 17), qs(pr.name), bf, sp.primary());
    sp.text(QRectF(x0 + 52, y + 13, textW, 15), "Korvane · " + qs(pr.type), SlidePainter::font(TS::Caption),
            sp.tertiary());
    return h;
}

void slidesMeetings(SlideCtx& c, QSizeF size) {
    const double w = 356;
    const double cardH = 14 + 26 + 10 + 30 + 10 + miniCoverHeight(44) + 14;
    const double total = 30 + 10 + cardH + 10 + cardH;
    QPointF at((size.width() - w) / 2, slidesTop(size, total));
    SlidePainter& sp = c.sp;
    sp.text(QRectF(at.x(), at.y(), w / 2, 30), c.copy("meet.day"), SlidePainter::font(TS::Title3, F::Bold),
            sp.secondary(), Qt::AlignLeft | Qt::AlignVCenter);
    const QFont lf = SlidePainter::font(TS::Footnote, F::Medium);
    // Padding 12, dot 8, gap 7, text, padding 12. The text below starts at 27, the sum of the
    // first three.
    const double lw = 12 + 8 + 7 + SlidePainter::textWidth(lf, c.copy("meet.live")) + 12;
    const QRectF live(at.x() + w - lw, at.y(), lw, 30);
    sp.glassCapsule(live);
    sp.fill(SlidePainter::rounded(QRectF(live.left() + 12, live.center().y() - 4, 8, 8), 4), named::green);
    sp.text(QRectF(live.left() + 27, live.top(), lw - 27, 30), c.copy("meet.live"), lf, sp.secondary(),
            Qt::AlignLeft | Qt::AlignVCenter);
    // The header of 30 and the gap of 10 counted in `total`.
    at.ry() += 40;
    slidesMeetingCard(c, at, w, c.copy("meet.t1"), "10:00 – 11:00", "12:04", c.m.project("reklama", 12.4),
                      {{"JN", named::orange}, {"PK", named::indigo}, {"EV", named::pink}}, c.copy("meet.join"),
                      QString());
    at.ry() += cardH + 10;
    slidesMeetingCard(c, at, w, c.copy("meet.t2"), "14:30 – 15:30", QString(), c.m.project("dokument", 63.2),
                      {{"MK", named::teal}, {"LS", named::purple}}, c.copy("meet.accept"), c.copy("meet.decline"));
}

// A bubble of body text at most `maxW` wide; returns its size.
QSizeF slidesBubbleSize(const QString& s, double maxW, double padX, double padY) {
    const QFont f = SlidePainter::font(TS::Body);
    // A short text keeps its natural width and a long one is capped and wraps. With maxW 268 and
    // padX 12 the text gets at most 244.
    const double tw = std::min(SlidePainter::textWidth(f, s), maxW - 2 * padX);
    // The floor of 1 keeps the width positive for an empty text, which still gets the height of
    // one line.
    return {std::max(tw, 1.0) + 2 * padX, SlidePainter::textHeight(s, f, std::max(tw, 1.0) + 1, 0) + 2 * padY};
}

void slidesChats(SlideCtx& c, QSizeF size) {
    SlidePainter& sp = c.sp;
    const double w = 330;
    const DemoProject pr = c.m.project("reklama", 12.4);
    const QFont sub = SlidePainter::font(TS::Subheadline, F::DemiBold);
    // The wider of the channel and project names sets the capsule. The texts start 52 in, after
    // padding 14, cover 30 and gap 8; the 66 taken off their width adds the right padding of 14.
    const double pillW = 14 + 30 + 8 +
                         std::max(SlidePainter::textWidth(sub, c.copy("chat.channel")),
                                  SlidePainter::textWidth(SlidePainter::font(TS::Caption), qs(pr.name))) +
                         14;
    // The bubbles are measured first because their heights decide where the whole chat starts.
    // Incoming ones leave 32 for the avatar column and 30 free on the right.
    const QSizeF b1 = slidesBubbleSize(c.copy("chat.m1"), w - 32 - 30, 12, 8);
    const QSizeF b2 = slidesBubbleSize(c.copy("chat.m2"), w - 50, 12, 8);
    const QSizeF b3 = slidesBubbleSize(c.copy("chat.m3"), w - 32 - 30, 12, 8);
    const double nameH = 15;
    // Follows the drawing below step by step: top gap 4, first message, 6, the reply, 10 for its
    // reaction and 6, the second incoming message, 6, and the typing bubble of 29.
    const double listH = 4 + (nameH + 2 + b1.height()) + 6 + b2.height() + 10 + 6 + (nameH + 2 + b3.height()) + 6 + 29;
    const double total = 36 + 10 + listH + 10 + 34;
    const double x0 = (size.width() - w) / 2;
    double y = slidesTop(size, total);
    const QRectF pill(x0 + (w - pillW) / 2, y, pillW, 36);
    sp.glassCapsule(pill);
    sp.miniCover(QPointF(pill.left() + 14, pill.center().y() - miniCoverHeight(30) / 2), pr, 30);
    sp.text(QRectF(pill.left() + 52, pill.top() + 2, pillW - 66, 18), c.copy("chat.channel"), sub, sp.primary());
    sp.text(QRectF(pill.left() + 52, pill.top() + 19, pillW - 66, 15), qs(pr.name), SlidePainter::font(TS::Caption),
            sp.secondary());
    y += 36 + 10 + 4;
    // Draws one incoming message at the current y and moves y, captured by reference, to 6 below
    // its bubble. The calls must therefore come in the order shown on the slide.
    auto incoming = [&](const QString& initials, const QColor& color, const QString& name, const QString& text,
                        QSizeF b) {
        sp.text(QRectF(x0 + 32 + 12, y, w, nameH), name, SlidePainter::font(TS::Caption2), sp.secondary());
        const QRectF bubble(x0 + 32, y + nameH + 2, b.width(), b.height());
        // The corner next to the avatar, bottom left, has radius 6 instead of 18. The outgoing
        // bubble has it at the bottom right.
        sp.fill(SlidePainter::uneven(bubble, 18, 18, 18, 6), sp.quaternary());
        // No line limit, because the bubble's height was measured with none.
        sp.text(bubble.adjusted(12, 8, -12, -8), text, SlidePainter::font(TS::Body), sp.primary(), Qt::AlignLeft, 0);
        // The avatar's lower edge is level with the bubble's, so it stays by the last line of a
        // long message.
        sp.avatars(QPointF(x0, bubble.bottom() - 26), {{initials, color}}, 26);
        y = bubble.bottom() + 6;
    };
    incoming("JN", named::orange, "Jana", c.copy("chat.m1"), b1);
    const QRectF out(x0 + w - b2.width(), y, b2.width(), b2.height());
    sp.fill(SlidePainter::uneven(out, 18, 18, 6, 18), named::blue);
    sp.text(out.adjusted(12, 8, -12, -8), c.copy("chat.m2"), SlidePainter::font(TS::Body), Qt::white, Qt::AlignLeft, 0);
    const QFont rf = SlidePainter::font(TS::Caption2, F::DemiBold);
    const QString reaction = QString::fromUtf8("\xF0\x9F\x91\x8D 3");
    const double rw = SlidePainter::textWidth(rf, reaction) + 14;
    const double rh = SlidePainter::lineHeight(rf) + 6;
    // The capsule hangs 14 below the reply and sticks out 10 to its left. The next message starts
    // 16 below the bubble, which leaves 2 between them. It comes after the bubble so that its
    // glass blurs the blue.
    slidesPill(sp, QPointF(out.left() - 10, out.bottom() - rh + 14), reaction, rf, sp.primary(), 7, rh);
    (void)rw;
    y = out.bottom() + 10 + 6;
    incoming("PK", named::indigo, "Petr", c.copy("chat.m3"), b3);
    // Three dots of 7 with gaps of 4 and padding of 14 make a width of 57. The step of 11 in the
    // loop is a dot and its gap.
    const QRectF dots(x0 + 32, y, 14 + 3 * 7 + 2 * 4 + 14, 29);
    sp.fill(SlidePainter::rounded(dots, 14.5), sp.quaternary());
    for (int i = 0; i < 3; ++i)
        sp.fill(SlidePainter::rounded(QRectF(dots.left() + 14 + i * 11, dots.top() + 11, 7, 7), 3.5), sp.secondary());
    y += 29 + 10;
    const QRectF add(x0, y, 34, 34);
    sp.glass(add, 17);
    sp.symbol("plus", add.adjusted(10, 10, -10, -10), sp.primary());
    // Starts after the 34 round button and a gap of 8, and takes the rest of the width.
    const QRectF field(x0 + 42, y, w - 42, 34);
    sp.glassCapsule(field);
    sp.text(field.adjusted(14, 0, -14, 0), c.copy("chat.input"), SlidePainter::font(TS::Body), sp.tertiary(),
            Qt::AlignLeft | Qt::AlignVCenter);
}

void slidesAi(SlideCtx& c, QSizeF size) {
    SlidePainter& sp = c.sp;
    const double w = 320;
    const QFont body = SlidePainter::font(TS::Body);
    const QSizeF q = slidesBubbleSize(c.copy("ai.q"), w - 40, 14, 10);
    struct Answer {
        const char* key;
        const char* symbol;
        QColor color;
    };
    const std::array<Answer, 3> answers{
        {{"ai.a1", "film", named::orange}, {"ai.a2", "clock", named::blue}, {"ai.a3", "sun.max.fill", named::yellow}}};
    double answersH = 0;
    // The answers' text is 262 wide: 320 less 14 of padding on both sides and 30 for the symbol
    // column. The drawing loop measures with the same width, so the rows end where the card does.
    for (const auto& a : answers) answersH += SlidePainter::textHeight(c.copy(a.key), body, w - 28 - 30, 0);
    // Padding 14, title 18, gap 10, the answers with two gaps of 10 between the three, and padding
    // 14.
    const double cardH = 14 + 18 + 10 + answersH + 2 * 10 + 14;
    const double total = q.height() + 12 + cardH + 12 + 44;
    const double x0 = (size.width() - w) / 2;
    double y = slidesTop(size, total);
    const QRectF qb(x0 + w - q.width(), y, q.width(), q.height());
    sp.fill(SlidePainter::uneven(qb, 18, 18, 6, 18), named::blue);
    sp.text(qb.adjusted(14, 10, -14, -10), c.copy("ai.q"), body, Qt::white, Qt::AlignLeft, 0);
    y += q.height() + 12;
    sp.glass(QRectF(x0, y, w, cardH), 20);
    // If the model has no icon yet, appIcon draws a grey tile of the same size and the title does
    // not move.
    sp.appIcon(QPointF(x0 + 14, y + 14), c.m.icon("ai"), 18);
    sp.text(QRectF(x0 + 38, y + 14, w - 52, 18), "Tarn AI", SlidePainter::font(TS::Footnote, F::DemiBold), sp.primary(),
            Qt::AlignLeft | Qt::AlignVCenter);
    double ay = y + 14 + 18 + 10;
    for (const auto& a : answers) {
        const double h = SlidePainter::textHeight(c.copy(a.key), body, w - 28 - 30, 0);
        sp.symbol(a.symbol, QRectF(x0 + 14, ay + 1, 20, 20), a.color);
        sp.text(QRectF(x0 + 14 + 30, ay, w - 28 - 30, h), c.copy(a.key), body, sp.primary(), Qt::AlignLeft, 0);
        ay += h + 10;
    }
    y += cardH + 12;
    const QRectF bar(x0, y, w, 44);
    sp.glassCapsule(bar);
    sp.symbol("sparkles", QRectF(bar.left() + 16, bar.center().y() - 9, 18, 18), sp.secondary());
    // The text starts after padding 16, symbol 18 and gap 8. The 44 on the right holds the 28 send
    // symbol, its margin of 8 and a gap of 8.
    sp.text(QRectF(bar.left() + 42, bar.top(), w - 42 - 44, 44), c.copy("ai.prompt"), body, sp.secondary(),
            Qt::AlignLeft | Qt::AlignVCenter);
    sp.symbol("arrow.up.circle.fill", QRectF(bar.right() - 8 - 28, bar.center().y() - 14, 28, 28), named::blue);
}

void slidesSectionHeader(SlidePainter& sp, QPointF at, double w, const QString& title) {
    sp.text(QRectF(at.x(), at.y(), w - 20, 18), title, SlidePainter::font(TS::Footnote, F::Medium), sp.secondary(),
            Qt::AlignLeft | Qt::AlignVCenter);
    sp.symbol("chevron.down", QRectF(at.x() + w - 11, at.y() + 4, 10, 10), sp.tertiary());
}

void slidesOrganization(SlideCtx& c, QSizeF size) {
    SlidePainter& sp = c.sp;
    const double w = 330;
    const double rowH = 7 + 24 + 7;
    // In portrait 76 + 18 + 48 + 18 and an app list of 136 make 296. Landscape adds a project list
    // of 116, for 412. The early return further down must follow the same condition.
    double total = 76 + 18 + 48 + 18 + (18 + 4 + 3 * rowH);
    if (c.m.landscape()) total += 18 + 18 + 4 + 2 * rowH;
    const double x0 = (size.width() - w) / 2;
    double y = slidesTop(size, total);
    sp.orgLogo(QPointF(x0, y), 76);
    const double hx = x0 + 76 + 12;
    const QFont cap = SlidePainter::font(TS::Caption);
    const QFont t3 = SlidePainter::font(TS::Title3, F::Medium);
    const QFont sub = SlidePainter::font(TS::Subheadline);
    // The height of the three text rows with their gaps of 2, used to centre them beside the 76
    // logo.
    const double headH = SlidePainter::lineHeight(cap) + 2 + 25 + 2 + SlidePainter::lineHeight(sub);
    double hy = y + (76 - headH) / 2;
    sp.text(QRectF(hx, hy, w - 88, SlidePainter::lineHeight(cap)), c.copy("org.kind"), cap, sp.primary(0.7));
    hy += SlidePainter::lineHeight(cap) + 2;
    sp.text(QRectF(hx, hy, 200, 25), "Korvane", t3, sp.primary(), Qt::AlignLeft | Qt::AlignVCenter);
    // The seal is placed from the measured width of the name, 5 after its end.
    sp.symbol("checkmark.seal.fill", QRectF(hx + SlidePainter::textWidth(t3, "Korvane") + 5, hy + 3.5, 18, 18),
              named::blue);
    hy += 27;
    sp.text(QRectF(hx, hy, w - 88, SlidePainter::lineHeight(sub)), c.copy("org.plan"), sub, sp.primary(0.7));
    y += 76 + 18;
    static const std::array<const char*, 4> tabs{"house.fill", "message.fill", "folder.fill", "person.2.fill"};
    // Four tabs and three gaps of 10 share the width: (330 - 30) / 4 is 75.
    const double tabW = (w - 3 * 10) / 4;
    for (std::size_t i = 0; i < 4; ++i) {
        const QRectF r(x0 + static_cast<double>(i) * (tabW + 10), y, tabW, 48);
        sp.glassCapsule(r);
        sp.symbol(tabs[i], QRectF(r.center().x() - 9, r.center().y() - 9, 18, 18), sp.primary());
    }
    y += 48 + 18;
    slidesSectionHeader(sp, QPointF(x0, y), w, c.copy("org.apps"));
    y += 18 + 4;
    static const std::array<std::pair<const char*, const char*>, 3> apps{
        {{"ukoly", "org.a.ukoly"}, {"smeny", "org.a.smeny"}, {"technika", "org.a.technika"}}};
    for (const auto& [key, name] : apps) {
        // The icon of 24 sits in a 38 high row with 7 above and below it.
        sp.appIcon(QPointF(x0, y + 7), c.m.image(key), 24);
        sp.text(QRectF(x0 + 36, y + 7, w - 36, 24), c.copy(name), sub, sp.primary(), Qt::AlignLeft | Qt::AlignVCenter);
        y += rowH;
    }
    if (!c.m.landscape()) return;
    y += 18;
    slidesSectionHeader(sp, QPointF(x0, y), w, c.copy("org.projects"));
    y += 18 + 4;
    // The first pair is written with its type so that the list has an element type; the second
    // takes it over.
    for (const auto& [id, seed] : {std::pair<const char*, double>{"reklama", 12.4}, {"klip", 47.1}}) {
        const DemoProject pr = c.m.project(id, seed);
        const QRectF cover(x0, y + 7 + 2, 35, 20);
        QPainter& p = sp.painter();
        // Saved and restored for each row: the clips intersect, so one left in place would hide
        // the next row's cover.
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setClipPath(SlidePainter::rounded(cover, 4), Qt::IntersectClip);
        sp.coverMesh(cover, pr.palette, pr.seed);
        p.restore();
        sp.text(QRectF(x0 + 47, y + 7, w - 47, 24), qs(pr.name), sub, sp.primary(), Qt::AlignLeft | Qt::AlignVCenter);
        y += rowH;
    }
}

void slidesFiles(SlideCtx& c, QSizeF size) {
    SlidePainter& sp = c.sp;
    const double w = 330;
    const QFont sub = SlidePainter::font(TS::Subheadline);
    const QFont cap = SlidePainter::font(TS::Caption);
    const QFont countF = SlidePainter::font(TS::Subheadline, F::DemiBold);
    // Three columns with two gaps of 12: (330 - 24) / 3 is 102.
    const double col = (w - 2 * 12) / 3;
    // `kind` decides which branch draws the picture. `symbol` and `label` are used by pages alone;
    // the other fields are copy keys for the two texts under every tile.
    struct Tile {
        int kind; // 0 folder, 1 page, 2 video
        const char* symbol;
        const char* label;
        const char* name;
        const char* detail;
    };
    static const std::array<Tile, 6> tiles{{{0, "", "", "files.d1", "files.d1s"},
                                            {0, "", "", "files.d2", "files.d2s"},
                                            {0, "", "", "files.d3", "files.d3s"},
                                            {1, "doc.text", "PDF", "files.f1", "files.f1s"},
                                            {2, "", "", "files.f2", "files.f2s"},
                                            {1, "waveform", "M4A", "files.f3", "files.f3s"}}};
    // A tile is as tall as its name's lines (one or two); a grid row as its tallest tile.
    auto tileHeight = [&](const Tile& t) {
        return 62 + 4 + SlidePainter::textHeight(c.copy(t.name), sub, col, 2) + 4 + SlidePainter::lineHeight(cap);
    };
    std::array<double, 2> rowH{0, 0};
    // i / 3 is the row: tiles 0 to 2 set the first height and 3 to 5 the second.
    for (std::size_t i = 0; i < tiles.size(); ++i) rowH[i / 3] = std::max(rowH[i / 3], tileHeight(tiles[i]));
    // Adds up to 73. The offsets below come from the same sum: the name at 12, the bar at 37 after
    // 12 + 20 + 5, and the detail at 46.
    const double uploadH = 12 + 20 + 5 + 4 + 5 + 15 + 12;
    double total = rowH[0] + 16 + rowH[1] + 16 + SlidePainter::lineHeight(countF);
    if (c.m.landscape()) total += uploadH + 16;
    const double x0 = (size.width() - w) / 2;
    double y = slidesTop(size, total);
    if (c.m.landscape()) {
        const QRectF card(x0, y, w, uploadH);
        sp.glass(card, 14);
        sp.symbol("arrow.up", QRectF(x0 + 12, card.center().y() - 8, 16, 16), named::blue);
        // The text starts after padding 12, arrow 16 and gap 12. Its width of 254 leaves room for
        // a gap, the 12 cross and the padding.
        const double tx = x0 + 12 + 16 + 12, tw = w - 12 - 16 - 12 - 12 - 12 - 12;
        sp.text(QRectF(tx, y + 12, tw, 20), c.copy("files.up.name"), SlidePainter::font(TS::Callout, F::Medium),
                sp.primary());
        sp.fill(SlidePainter::rounded(QRectF(tx, y + 37, tw, 4), 2), sp.quaternary());
        // A fixed progress of 42%, drawn over the grey track: about 107 of 254.
        sp.fill(SlidePainter::rounded(QRectF(tx, y + 37, tw * 0.42, 4), 2), named::blue);
        sp.text(QRectF(tx, y + 46, tw, 15), c.copy("files.up.meta"), cap, sp.secondary());
        sp.symbol("xmark", QRectF(x0 + w - 12 - 12, card.center().y() - 6, 12, 12), sp.tertiary());
        y += uploadH + 16;
    }
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        const Tile& t = tiles[i];
        const std::size_t gridRow = i / 3, gridCol = i % 3;
        const double tx = x0 + static_cast<double>(gridCol) * (col + 12);
        // Centred in its row.
        const double ty = y + (gridRow == 0 ? 0 : rowH[0] + 16) + (rowH[gridRow] - tileHeight(t)) / 2;
        const double cx = tx + col / 2;
        if (t.kind == 0) {
            // The glyph is taken as 0.78 of its width high, so 70 gives 54.6, and half of what is
            // left of 62 puts it 3.7 down.
            sp.folderGlyph(QPointF(cx - 35, ty + (62 - 0.78 * 70) / 2), 70);
        } else if (t.kind == 1) {
            const QRectF page(cx - 24, ty + 1, 48, 60);
            sp.fill(SlidePainter::rounded(page, 5), sp.quaternary());
            QPainter& p = sp.painter();
            p.save();
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(QPen(QColor(255, 255, 255, 26), 0.5));
            // The inset of 0.25 is half the pen, so the outline stays within the page.
            p.drawPath(SlidePainter::rounded(page.adjusted(0.25, 0.25, -0.25, -0.25), 5));
            p.restore();
            sp.symbol(t.symbol, QRectF(cx - 9, page.top() + 14, 18, 18), sp.secondary());
            sp.text(QRectF(page.left(), page.top() + 35, 48, 14), t.label,
                    SlidePainter::font(TS::Caption2, F::DemiBold), sp.tertiary(), Qt::AlignHCenter);
        } else {
            const QRectF still(cx - 31, ty, 62, 62);
            QPainter& p = sp.painter();
            p.save();
            p.setRenderHint(QPainter::Antialiasing);
            // The clip rounds the still alone; it is lifted again before the badge and the texts
            // are drawn.
            p.setClipPath(SlidePainter::rounded(still, 4), Qt::IntersectClip);
            sp.coverMesh(still, c.m.palette("p.dokument.cover"), 63.2);
            p.restore();
            const QRectF badge(still.right() - 3 - 18, still.bottom() - 3 - 18, 18, 18);
            sp.fill(SlidePainter::rounded(badge, 9), QColor(0, 0, 0, 140));
            sp.symbol("play.fill", badge.adjusted(5.5, 5.5, -5.5, -5.5), Qt::white);
        }
        // Measured with the same arguments as in tileHeight, so the detail line lands right under
        // a name of one or two lines.
        const double nameH = SlidePainter::textHeight(c.copy(t.name), sub, col, 2);
        sp.text(QRectF(tx, ty + 66, col, nameH), c.copy(t.name), sub, sp.primary(), Qt::AlignHCenter, 2);
        sp.text(QRectF(tx, ty + 66 + nameH + 4, col, SlidePainter::lineHeight(cap)), c.copy(t.detail), cap,
                sp.tertiary(), Qt::AlignHCenter);
    }
    y += rowH[0] + 16 + rowH[1] + 16;
    sp.text(QRectF(x0, y, w, SlidePainter::lineHeight(countF)), c.copy("files.count"), countF, sp.secondary(),
            Qt::AlignHCenter);
}

// No map service here: a drawn placeholder from the place's coordinates.
void slidesMapPlaceholder(SlidePainter& sp, const QRectF& r, double lat, double lon) {
    QPainter& p = sp.painter();
    // A number from 0 to 359 that depends on the place alone, so a place keeps its colour. For
    // 50.1037 and 14.4498 the sum is about 7589.5, which leaves 29; 29 / 6 is 4 and the hue is 94.
    // The hue stays between 90 and 149, in the greens.
    const int h = static_cast<int>(std::fmod(std::abs(lat * 131.0 + lon * 71.0), 360.0));
    p.fillRect(r, QColor::fromHsv((90 + h / 6) % 360, 70, 85));
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(210, 205, 190, 150), 3));
    // The thick lines' offsets come from the coordinates, taken modulo the card's size, so places
    // differ but each looks the same every time. The rectangle must not be empty, as the remainder
    // by zero is not a number.
    const double fx = std::fmod(lon * 1000, r.width()), fy = std::fmod(lat * 1000, r.height());
    p.drawLine(QPointF(r.left(), r.top() + fy), QPointF(r.right(), r.top() + r.height() - fy / 2));
    p.drawLine(QPointF(r.left() + fx, r.top()), QPointF(r.left() + r.width() - fx / 3, r.bottom()));
    p.setPen(QPen(QColor(255, 255, 255, 60), 1));
    // Three thin lines at the quarters of the height, each dropping by 10 towards the right.
    for (int i = 1; i < 4; ++i)
        p.drawLine(QPointF(r.left(), r.top() + i * r.height() / 4),
                   QPointF(r.right(), r.top() + i * r.height() / 4 + 10));
    p.restore();
}

void slidesLocations(SlideCtx& c, QSizeF size) {
    SlidePainter& sp = c.sp;
    struct Place {
        const char* name;
        const char* city;
        double lat, lon;
    };
    static const std::array<Place, 4> places{{{"loc.l1", "loc.city", 50.1037, 14.4498},
                                              {"loc.l2", "loc.city", 50.0866, 14.3956},
                                              {"loc.l3", "loc.city2", 49.1951, 16.6068},
                                              {"loc.l4", "loc.city3", 49.7436, 13.378}}};
    // The count must not exceed the four places listed above, since it indexes them.
    const int n = locationCardCount(c.m.landscape());
    // The cards are upright, three wide to four high.
    const double cw = locationCardWidth(c.m.landscape()), ch = cw * 4 / 3;
    const double total = n * cw + (n - 1) * 12;
    const double x0 = (size.width() - total) / 2, y0 = slidesTop(size, ch);
    for (int i = 0; i < n; ++i) {
        const Place& pl = places[static_cast<std::size_t>(i)];
        const QRectF card(x0 + i * (cw + 12), y0, cw, ch);
        QPainter& p = sp.painter();
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        // Set before the map, which fills a square-cornered rectangle and draws lines up to its
        // edges.
        p.setClipPath(SlidePainter::rounded(card, 18), Qt::IntersectClip);
        slidesMapPlaceholder(sp, card, pl.lat, pl.lon);
        // A shade over the top 70 points under the white name: alpha 102 at the edge, 41 at 55% of
        // the way and none at the end, so it stops without a visible edge.
        QLinearGradient fade(card.topLeft(), QPointF(card.left(), card.top() + 70));
        fade.setColorAt(0, QColor(0, 0, 0, 102));
        fade.setColorAt(0.55, QColor(0, 0, 0, 41));
        fade.setColorAt(1, QColor(0, 0, 0, 0));
        p.fillRect(QRectF(card.left(), card.top(), cw, 70), fade);
        sp.text(QRectF(card.left() + 12, card.top() + 10, cw - 24, 44), c.copy(pl.name),
                SlidePainter::font(TS::Headline, F::Bold), Qt::white, Qt::AlignLeft, 2);
        const QFont cf = SlidePainter::font(TS::Caption, F::DemiBold);
        // The chip uses the dark scheme's glass in both schemes, because its white text lies on
        // the dark map.
        SlidePainter chipSp = sp.withDark(true);
        // Capped so that a long city name leaves 8 free on both sides of the card; text() then
        // elides it in the 36 smaller text box.
        const double chipW = std::min(cw - 16, 10 + 12 + 4 + SlidePainter::textWidth(cf, c.copy(pl.city)) + 10);
        const QRectF chip(card.left() + 8, card.bottom() - 8 - 24, chipW, 24);
        chipSp.glassCapsule(chip);
        chipSp.symbol("mappin", QRectF(chip.left() + 10, chip.center().y() - 6, 12, 12), Qt::white);
        chipSp.text(QRectF(chip.left() + 26, chip.top(), chipW - 36, 24), c.copy(pl.city), cf, Qt::white,
                    Qt::AlignLeft | Qt::AlignVCenter);
        p.restore();
    }
}

double slidesCommentHeight(const SlideCtx& c, double w, bool second, bool reactions) {
    // Measures a comment without drawing it, so slidesReview can lay out the slide first. The
    // width w - 24 and the font must be the ones slidesComment draws with, or the text and its
    // panel part.
    const double bodyH =
        SlidePainter::textHeight(c.copy(second ? "rev.c2" : "rev.c1"), SlidePainter::font(TS::Subheadline), w - 24, 0);
    // Padding, author row 30, gap, time chip 18, gap, text, and for reactions a further 6 + 24,
    // then padding.
    return 12 + 30 + 6 + 18 + 6 + bodyH + (reactions ? 6 + 24 : 0) + 12;
}

double slidesComment(SlideCtx& c, QPointF at, double w, bool second, bool reactions) {
    SlidePainter& sp = c.sp;
    const QFont sub = SlidePainter::font(TS::Subheadline);
    const QString body = c.copy(second ? "rev.c2" : "rev.c1");
    const double bodyH = SlidePainter::textHeight(body, sub, w - 24, 0);
    const double h = slidesCommentHeight(c, w, second, reactions);
    QPainter& p = sp.painter();
    p.save();
    // The second comment is drawn faded. The opacity holds for everything up to the restore, its
    // glass panel included.
    p.setOpacity(second ? 0.62 : 1);
    sp.glass(QRectF(at, QSizeF(w, h)), 10);
    const double x0 = at.x() + 12, inner = w - 24;
    double y = at.y() + 12;
    sp.avatars(QPointF(x0, y), {{second ? "PK" : "JN", second ? named::indigo : named::orange}}, 30);
    const QFont nf = SlidePainter::font(TS::Subheadline, F::DemiBold);
    const QString author = second ? "Petr" : "Jana";
    sp.text(QRectF(x0 + 38, y, 80, 30), author, nf, sp.primary(), Qt::AlignLeft | Qt::AlignVCenter);
    const double nw = SlidePainter::textWidth(nf, author);
    // The space kept at the right of the author row: 16 for the menu symbol, and for the second
    // comment 8 + 16 more for its check mark. The grey text is shortened by it.
    const double tail = second ? 16 + 8 + 16 : 16;
    sp.text(QRectF(x0 + 38 + nw + 8, y, inner - 38 - nw - 8 - tail - 4, 30), c.copy(second ? "rev.meta2" : "rev.meta1"),
            SlidePainter::font(TS::Caption), sp.tertiary(), Qt::AlignLeft | Qt::AlignVCenter);
    if (second) sp.symbol("checkmark.circle.fill", QRectF(x0 + inner - 40, y + 7, 16, 16), named::green);
    sp.symbol("ellipsis", QRectF(x0 + inner - 16, y + 7, 16, 16), sp.tertiary());
    y += 30 + 6;
    const QColor tc = second ? named::purple : named::blue;
    const QFont tf = SlidePainter::font(TS::Caption, F::DemiBold);
    const QString tcText = second ? "00:00:47:12" : "00:00:12:04";
    // The 16 is 8 of padding on both sides of the time code.
    const QRectF chip(x0, y, SlidePainter::textWidth(tf, tcText) + 16, 18);
    QColor tbg = tc;
    tbg.setAlphaF(0.18f);
    sp.fill(SlidePainter::rounded(chip, 6), tbg);
    sp.text(chip, tcText, tf, tc, Qt::AlignHCenter | Qt::AlignVCenter);
    y += 18 + 6;
    sp.text(QRectF(x0, y, inner, bodyH), body, sub, sp.primary(), Qt::AlignLeft, 0);
    y += bodyH + 6;
    if (reactions) {
        // A flat capsule, not glass, as it lies on the comment's own panel. Its width places the
        // reply text 8 after it.
        const double rw = slidesPill(sp, QPointF(x0, y), QString::fromUtf8("\xF0\x9F\x91\x8D 2"),
                                     SlidePainter::font(TS::Caption), sp.primary(), 8, 24, false, sp.quaternary());
        sp.text(QRectF(x0 + rw + 8, y, inner - rw - 8, 24), c.copy("rev.reply"), tf, sp.secondary(),
                Qt::AlignLeft | Qt::AlignVCenter);
    }
    p.restore();
    return h;
}

// Padding 12, the seek bar's band 12, a gap of 10, the button row 40 and padding 12: 86 in all.
// slidesReview needs it to work out how much height is left for the frame.
constexpr double kPlayerControlsH = 12 + 12 + 10 + 40 + 12;

// The player panel `w` wide; its 16:9 frame gives up height (cropped about its middle) beyond `maxCoverH`.
double slidesPlayer(SlideCtx& c, QPointF at, double w, double maxCoverH) {
    SlidePainter dark = c.sp.withDark(true);
    // The frame's height is held between 0 and its full 16:9 height, so a caller may pass more
    // than fits, or a negative rest, without changing the panel's shape beyond that.
    const double fullH = w * 9 / 16, coverH = std::clamp(maxCoverH, 0.0, fullH), controlsH = kPlayerControlsH;
    const QRectF panel(at, QSizeF(w, coverH + controlsH));
    QPainter& p = dark.painter();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipPath(SlidePainter::uneven(panel, 6, 6, 18, 18), Qt::IntersectClip);
    // An inner clip for the frame alone: the mesh is drawn at its full height, and without the
    // clip it would reach outside its part of the panel.
    p.save();
    p.setClipRect(QRectF(at, QSizeF(w, coverH)), Qt::IntersectClip);
    // Moved up by half the lost height so the crop is even. At width 340 the full height is
    // 191.25; with 150 left, the mesh starts 20.625 above the panel.
    dark.coverMesh(QRectF(at.x(), at.y() - (fullH - coverH) / 2, w, fullH), c.m.palette("p.klip.cover"), 33.3);
    p.restore();
    const QRectF controls(at.x(), at.y() + coverH, w, controlsH);
    p.fillRect(controls, QColor::fromRgbF(0.043f, 0.043f, 0.043f));
    const double iw = w - 24, x0 = at.x() + 12;
    double y = controls.top() + 12;
    // The track of 4 is centred in a band of 12. Progress, markers and knob follow in this order,
    // so the knob, centred at the end of the progress, lies on top.
    dark.fill(SlidePainter::rounded(QRectF(x0, y + 4, iw, 4), 2), QColor(255, 255, 255, 46));
    dark.fill(SlidePainter::rounded(QRectF(x0, y + 4, 0.34 * iw, 4), 2), Qt::white);
    dark.fill(SlidePainter::rounded(QRectF(x0 + 0.09 * iw - 3, y + 3, 6, 6), 3), named::blue);
    QColor resolved = named::purple;
    resolved.setAlphaF(0.4f);
    dark.fill(SlidePainter::rounded(QRectF(x0 + 0.35 * iw - 3, y + 3, 6, 6), 3), resolved);
    dark.fill(SlidePainter::rounded(QRectF(x0 + 0.34 * iw - 6, y, 12, 12), 6), Qt::white);
    y += 12 + 10;
    const QRectF play(x0, y, 40, 40);
    dark.glass(play, 20);
    dark.symbol("play.fill", play.adjusted(11, 11, -11, -11), Qt::white);
    dark.text(QRectF(x0 + 48, y + 2, 140, 20), "00:00:12:04", SlidePainter::font(TS::Callout, F::DemiBold), Qt::white);
    dark.text(QRectF(x0 + 48, y + 22, 140, 15), "00:02:14:00", SlidePainter::font(TS::Caption2),
              QColor(255, 255, 255, 140));
    static const std::array<const char*, 3> buttons{"backward.fill", "forward.fill", "speaker.wave.2.fill"};
    for (std::size_t i = 0; i < 3; ++i) {
        // Counted from the right with a step of 48: the buttons start 136, 88 and 40 before the
        // inner edge. The offset of 4 centres their 32 in the row of 40.
        const QRectF b(x0 + iw - static_cast<double>(3 - i) * 40 - static_cast<double>(2 - i) * 8, y + 4, 32, 32);
        dark.glass(b, 16);
        dark.symbol(buttons[i], b.adjusted(9, 9, -9, -9), Qt::white);
    }
    p.restore();
    return panel.height();
}

double slidesReviewHeader(SlideCtx& c, QPointF at, double w) {
    SlidePainter& sp = c.sp;
    const QFont f = SlidePainter::font(TS::Footnote, F::DemiBold);
    // The text, a gap of 4, a chevron of 9 and padding of 12 on both sides. The status chip below
    // uses the same sum.
    const double vw = SlidePainter::textWidth(f, "v3") + 4 + 9 + 24;
    sp.glassCapsule(QRectF(at, QSizeF(vw, 32)));
    sp.text(QRectF(at.x() + 12, at.y(), 30, 32), "v3", f, sp.primary(), Qt::AlignLeft | Qt::AlignVCenter);
    sp.symbol("chevron.down", QRectF(at.x() + vw - 12 - 9, at.y() + 11.5, 9, 9), sp.primary());
    const QString status = c.copy("rev.status");
    const double sw = SlidePainter::textWidth(f, status) + 4 + 9 + 24;
    QColor bg = named::blue;
    bg.setAlphaF(0.18f);
    const QRectF chip(at.x() + vw + 6, at.y(), sw, 32);
    sp.fill(SlidePainter::rounded(chip, 16), bg);
    sp.text(chip.adjusted(12, 0, 0, 0), status, f, named::blue, Qt::AlignLeft | Qt::AlignVCenter);
    sp.symbol("chevron.down", QRectF(chip.right() - 12 - 9, at.y() + 11.5, 9, 9), named::blue);
    const double rx = chip.right() + 6;
    // Takes whatever width the two capsules leave, aligned to the right, so a longer status
    // shortens it.
    sp.text(QRectF(rx, at.y(), at.x() + w - rx, 32), c.copy("rev.open"), SlidePainter::font(TS::Caption), sp.tertiary(),
            Qt::AlignRight | Qt::AlignVCenter);
    // The height of the row, which slidesReview counts as 32 in its own sums.
    return 32;
}

void slidesReview(SlideCtx& c, QSizeF size) {
    if (c.m.landscape()) {
        // The player of 330, a gap of 14 and the comment column of 240 make 584.
        const double total = 330 + 14 + 240;
        const double x0 = (size.width() - total) / 2;
        const double playerH = 330 * 9 / 16.0 + kPlayerControlsH;
        const double columnH =
            32 + 10 + slidesCommentHeight(c, 240, false, true) + 10 + slidesCommentHeight(c, 240, true, false);
        // Both columns start at the same top; the taller one decides where that is.
        const double y0 = slidesTop(size, std::max(playerH, columnH));
        // playerH is larger than the frame's full height of about 185.6, so slidesPlayer clamps it
        // and nothing is cropped.
        slidesPlayer(c, QPointF(x0, y0), 330, playerH);
        double y = y0;
        const double cx = x0 + 344;
        y += slidesReviewHeader(c, QPointF(cx, y), 240) + 10;
        y += slidesComment(c, QPointF(cx, y), 240, false, true) + 10;
        slidesComment(c, QPointF(cx, y), 240, true, false);
        return;
    }
    const double w = 340;
    const double x0 = (size.width() - w) / 2;
    const double commentH = slidesCommentHeight(c, w, false, false);
    // The frame is the one part that can give: the header and the comment keep their sizes.
    const double rest = 10 + 32 + 10 + commentH;
    // The full 16:9 height of 191.25, or less when the slide is too short. In that case the parts
    // add up to exactly the slide's height and slidesTop gives 0.
    const double coverH = std::min(w * 9 / 16, size.height() - rest - kPlayerControlsH);
    double y = slidesTop(size, coverH + kPlayerControlsH + rest);
    // The helpers return the height they used, so y moves by that and a gap of 10.
    y += slidesPlayer(c, QPointF(x0, y), w, coverH) + 10;
    y += slidesReviewHeader(c, QPointF(x0, y), w) + 10;
    slidesComment(c, QPointF(x0, y), w, false, false);
}

void slidesStoryboard(SlideCtx& c, QSizeF size) {
    SlidePainter& sp = c.sp;
    const bool wide = c.m.landscape();
    const double w = wide ? 560 : 352;
    const int n = wide ? 3 : 2;
    // Three shots share 560 in landscape, about 178.7 each; two share 352 in portrait, 170 each.
    const double cw = (w - (n - 1) * 12) / n;
    const QFont sub = SlidePainter::font(TS::Subheadline);
    // Badge row, frame, pill row and two lines of text with gaps of 7. Two lines are counted even
    // if a text needs one, so the cards stay equally tall.
    const double cardH = 22 + 7 + cw * 9 / 16 + 7 + 22 + 7 + 2 * SlidePainter::lineHeight(sub);
    const double total = 36 + 16 + cardH;
    const double x0 = (size.width() - w) / 2;
    double y = slidesTop(size, total);
    sp.fill(SlidePainter::rounded(QRectF(x0, y, 36, 36), 18), sp.quaternary());
    sp.text(QRectF(x0, y, 36, 36), "1", SlidePainter::font(TS::Headline, F::Bold), sp.primary(),
            Qt::AlignHCenter | Qt::AlignVCenter);
    const QFont lf = SlidePainter::font(TS::Caption, F::Medium);
    // At most 160 wide, so a long place name is elided instead of pushing the scene's title away.
    // The title's width is what the chip leaves.
    const double chipW = std::min(160.0, 8 + 12 + 4 + SlidePainter::textWidth(lf, c.copy("loc.l1")) + 8);
    const QRectF chip(x0 + w - chipW, y + 6, chipW, 24);
    sp.text(QRectF(x0 + 48, y, w - 48 - chipW - 4, 22), c.copy("sb.scene"), SlidePainter::font(TS::Title3, F::DemiBold),
            sp.primary());
    sp.text(QRectF(x0 + 48, y + 22, w - 48 - chipW - 4, 16), c.copy("sb.count"), SlidePainter::font(TS::Footnote),
            sp.tertiary());
    sp.glassCapsule(chip);
    sp.symbol("mappin", QRectF(chip.left() + 8, chip.center().y() - 6, 12, 12), sp.secondary());
    sp.text(QRectF(chip.left() + 24, chip.top(), chipW - 32, 24), c.copy("loc.l1"), lf, sp.secondary(),
            Qt::AlignLeft | Qt::AlignVCenter);
    y += 36 + 16;
    struct Shot {
        int no;
        const char* status;
        QColor color;
        const char* size;
        const char* move;
        const char* text;
        double seed;
        const char* project;
    };
    const std::array<Shot, 3> shots{{{1, "sb.done", named::green, "sb.size1", "sb.move1", "sb.d1", 12.4, "reklama"},
                                     {2, "sb.wip", named::orange, "sb.size2", "sb.move2", "sb.d2", 71.9, "dokument"},
                                     {3, "sb.wip", named::orange, "sb.size3", "sb.move1", "sb.d3", 33.3, "klip"}}};
    const QFont cap = SlidePainter::font(TS::Caption);
    for (int i = 0; i < n; ++i) {
        const Shot& s = shots[static_cast<std::size_t>(i)];
        const double sx = x0 + i * (cw + 12);
        double sy = y;
        double bx = sx;
        // Draws a number in a glass circle at bx and moves bx, captured by reference, past it by
        // 26. What follows in the row depends on these calls being in order.
        auto badge = [&](int number) {
            const QRectF b(bx, sy, 22, 22);
            sp.glass(b, 11);
            sp.text(b, QString::number(number), SlidePainter::font(TS::Caption, F::Bold), sp.primary(),
                    Qt::AlignHCenter | Qt::AlignVCenter);
            bx += 22 + 4;
        };
        sp.text(QRectF(bx, sy, 10, 22), "S", cap, sp.tertiary(), Qt::AlignLeft | Qt::AlignVCenter);
        bx += SlidePainter::textWidth(cap, "S") + 4;
        // The scene number, the same "1" as in the heading; the shot's own number comes next.
        badge(1);
        sp.text(QRectF(bx + 2, sy, 10, 22), "Z", cap, sp.tertiary(), Qt::AlignLeft | Qt::AlignVCenter);
        bx += 2 + SlidePainter::textWidth(cap, "Z") + 4;
        badge(s.no);
        const QFont stf = SlidePainter::font(TS::Caption, F::Medium);
        // Limited to what is left of the badge row with a gap of 2, so on a narrow card the status
        // text is elided and does not run over the badges.
        const double stw = std::min(sx + cw - bx - 2, 8 + 8 + 4 + SlidePainter::textWidth(stf, c.copy(s.status)) + 8);
        const QRectF st(sx + cw - stw, sy, stw, 22);
        sp.glassCapsule(st);
        sp.fill(SlidePainter::rounded(QRectF(st.left() + 8, st.center().y() - 4, 8, 8), 4), s.color);
        sp.text(QRectF(st.left() + 20, sy, stw - 28, 22), c.copy(s.status), stf, sp.secondary(),
                Qt::AlignLeft | Qt::AlignVCenter);
        sy += 22 + 7;
        const QRectF frame(sx, sy, cw, cw * 9 / 16);
        QPainter& p = sp.painter();
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setClipPath(SlidePainter::rounded(frame, 14), Qt::IntersectClip);
        // Builds the palette's key from the project id, as in "p.klip.cover"; the seed then sets
        // the mesh's points.
        sp.coverMesh(frame, c.m.palette(std::string("p.") + s.project + ".cover"), s.seed);
        p.restore();
        sy += frame.height() + 7;
        const QFont sizeF = SlidePainter::font(TS::Caption, F::Bold);
        const double szw = slidesPill(sp, QPointF(sx, sy), c.copy(s.size), sizeF, named::blue, 8, 22);
        // The size pill is drawn first at its natural width, and this one gets at most the
        // remainder less 2.
        const double mw = std::min(cw - szw - 2, 8 + 10 + 3 + SlidePainter::textWidth(stf, c.copy(s.move)) + 8);
        const QRectF move(sx + cw - mw, sy, mw, 22);
        sp.glassCapsule(move);
        sp.symbol("arrow.up.and.down.and.arrow.left.and.right", QRectF(move.left() + 8, move.center().y() - 5, 10, 10),
                  sp.tertiary());
        sp.text(QRectF(move.left() + 21, sy, mw - 29, 22), c.copy(s.move), stf, sp.secondary(),
                Qt::AlignLeft | Qt::AlignVCenter);
        sy += 22 + 7;
        // The box is exactly two line heights, which text() turns back into a limit of two lines.
        sp.text(QRectF(sx, sy, cw, 2 * SlidePainter::lineHeight(sub)), c.copy(s.text), sub, sp.primary(), Qt::AlignLeft,
                2);
    }
}

} // namespace

// Expects a painter already scaled to design points, with the slide's corner at the origin. Light
// or dark comes from `sp`, not from the model. An id without a branch here draws nothing, and the
// painter's state is restored in either case.
void paintShowcaseSlide(SlidePainter& sp, const std::string& id, const ShowcaseModel& model) {
    const DesignSize d = showcaseDesignSize(id, model.landscape());
    const QSizeF size(d.width, d.height);
    SlideCtx c{sp, model};
    QPainter& p = sp.painter();
    p.save();
    if (id == "smeny")
        slidesShifts(c, size);
    else if (id == "ukoly")
        slidesTasks(c, size);
    else if (id == "kalendar")
        slidesCalendar(c, size);
    else if (id == "meetingy")
        slidesMeetings(c, size);
    else if (id == "chaty")
        slidesChats(c, size);
    else if (id == "ai")
        slidesAi(c, size);
    else if (id == "organizace")
        slidesOrganization(c, size);
    else if (id == "soubory")
        slidesFiles(c, size);
    else if (id == "lokace")
        slidesLocations(c, size);
    else if (id == "schvalovani")
        slidesReview(c, size);
    else if (id == "storyboard")
        slidesStoryboard(c, size);
    p.restore();
}

QImage renderShowcaseSlide(const std::string& id, const ShowcaseModel& model, double scale) {
    const DesignSize d = showcaseDesignSize(id, model.landscape());
    // Rounded up so that a fractional size loses no edge: 375 at scale 1.5 is 562.5 and becomes
    // 563.
    QImage img(static_cast<int>(std::ceil(d.width * scale)), static_cast<int>(std::ceil(d.height * scale)),
               QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, so it is cleared before anything is drawn or read back
    // by glass.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.scale(scale, scale);
    // The canvas is the image the painter draws on; glass and the dark material depend on the two
    // being the same.
    SlidePainter sp(p, &img, model.dark());
    paintShowcaseSlide(sp, id, model);
    return img;
}

} // namespace tarn::showcase
