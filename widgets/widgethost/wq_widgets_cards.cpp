// Faces of the card widgets: chats, finance, projects, shoot day, the
// organisation's day; and the ten declarations.
#include <QFontMetricsF>
#include <QPainterPath>

#include <algorithm>

#include "widgethost/widget_bundle.h"
#include "widgethost/widget_data.h"
#include "widgethost/widget_layout.h"
#include "widgethost/widget_models.h"
#include "widgethost/wq_components.h"
#include "widgethost/wq_icons.h"
#include "widgethost/wq_widgets.h"

namespace tarn::widgets {

namespace {

// The callable holds its own copy of the texts, so a list can keep it after the view function has
// returned.
MoreText wqcMore(const WText& w) {
    return [w](std::int64_t n) { return w.andMore(n); };
}

// What is not passed keeps TextSpec's defaults: one line, leading, and no colour of its own, which
// means primary ink unless `secondary` is set.
TextSpec wqcText(std::string s, TextStyle style, Weight weight, bool secondary = false, double minScale = 1.0) {
    TextSpec t;
    t.text = std::move(s);
    t.style = style;
    t.weight = weight;
    t.secondary = secondary;
    t.minScale = minScale;
    return t;
}

WColor wqcOpacity(WColor c, double a) {
    c.a *= a;
    return c;
}

// ---- chats

WNodePtr wqcUnreadBadge(std::int64_t count) {
    const std::string label = unreadBadgeText(count);
    const QFont font = styleFont(TextStyle::Caption2, Weight::Bold);
    // The 10 px are the 5 px on either side that the label's rectangle gives up again when
    // painting. The minimum equals the height of 17, so a short label gets a circle: an 6 px label
    // wants 16 and gets 17, a 20 px label gets 30.
    const double w = std::max(17.0, textWidth(font, label) + 10);
    return custom(
        [label, font](QPainter& p, WContext& ctx, const QRectF& r) {
            // Half the height as radius turns the ends into half circles.
            QPainterPath path;
            path.addRoundedRect(r, r.height() / 2, r.height() / 2);
            // Outside full colour the blue gives way to translucent white, on which the white
            // label still stands out.
            p.fillPath(path, ctx.ink.mode == RenderingMode::FullColor ? qColor(named::blue)
                                                                      : QColor::fromRgbF(1, 1, 1, 0.25f));
            // Set before drawText, which takes the painter's font for its default fit.
            p.setFont(font);
            p.setPen(Qt::white);
            drawText(p, ctx, r.adjusted(5, 0, -5, 0), Qt::AlignCenter, faceText(label));
        },
        w, 17);
}

// One chat as avatar, names and a trailing column with time and unread badge. The trailing column
// is framed to a width worked out here, and the spacer before it takes up the slack, so time and
// badge stand at the right edge.
WNodePtr wqcChatRow(const WChat& c, const WRef* ref, const WText& w, double now) {
    std::vector<WNodePtr> names = {
        text(wqcText(c.name, TextStyle::Subheadline, c.unread > 0 ? Weight::Semibold : Weight::Medium))};
    // An empty second line is left out rather than added blank, so the name alone is centred
    // against the avatar.
    if (!c.sub.empty()) names.push_back(text(wqcText(c.sub, TextStyle::Footnote, Weight::Regular, true)));
    std::vector<WNodePtr> trailing;
    // Collects the wider of the time and the badge; the frame around the trailing column needs
    // this number, and a smaller one would elide the time.
    double trailingWidth = 0;
    const std::string time = chatTimeText(c, w, now);
    if (!time.empty()) {
        trailing.push_back(text(wqcText(time, TextStyle::Caption, Weight::Regular, true)));
        trailingWidth = textWidth(styleFont(TextStyle::Caption, Weight::Regular), time);
    }
    if (c.unread >= 1) {
        auto badge = wqcUnreadBadge(c.unread);
        // The badge's width comes from its label and font alone, so an empty context is enough to
        // ask for it.
        trailingWidth = std::max(trailingWidth, badge->measure(WContext{}, 100).width());
        trailing.push_back(badge);
    }
    // The avatar's column is 54 wide whatever the avatar shows, so names line up from row to row.
    // With the row's spacing of 11 they begin at 54 + 11 = 65.
    std::vector<WNodePtr> row = {framed(avatar(c, ref, 34), 54, 0), vstack(std::move(names), 0), spacerNode(4)};
    // Without time and badge the column is left out, which also saves the 11 px of spacing before
    // it.
    if (!trailing.empty()) row.push_back(framed(vstack(std::move(trailing), 2, Align::Trailing), trailingWidth, 0));
    return rowLink(chatLink(c), hstack(std::move(row), 11));
}

WNodePtr wqcChatsContent(const TarnEntry& entry, TarnSize size, const TarnSnapshot& s, const WText& w) {
    const WChats& chats = s.chats;
    const std::string title = w.english() ? "Chats" : "Chaty";
    WNodePtr list;
    if (chats.items.empty()) {
        list = emptyBody(w.english() ? "No chats" : "Žádné chaty");
    } else if (size == TarnSize::Small) {
        // The total is the number of unread chats, not of listed ones, so the overflow line counts
        // against that. The row builder refers to the snapshot, which must stay alive for as long
        // as the list may call it.
        list = fitList(chats.items.size(), chats.unreadChats, wqcMore(w), 12, 6, true, 1, [&s](std::size_t i) {
            const WChat& c = s.chats.items[i];
            // Unlike wqcChatRow, this row carries no link: in the small size a tap falls through
            // to the URL that chatsView puts on the whole face.
            return hstack({framed(avatar(c, s.ref(c.ref), 26), 42, 0),
                           text(wqcText(c.name, TextStyle::Footnote, c.unread > 0 ? Weight::Semibold : Weight::Medium)),
                           spacerNode(0)},
                          8);
        });
    } else {
        list = fitList(chats.items.size(), chats.unreadChats, wqcMore(w), 12, 7, size != TarnSize::Medium,
                       size == TarnSize::Wide ? 2 : 1, [&s, w, now = entry.date](std::size_t i) {
                           const WChat& c = s.chats.items[i];
                           // The first line runs the full width; later ones start at 65, below the
                           // names, which is the 54 px avatar column plus 11 px of spacing. Change
                           // the three numbers together.
                           return vstack({hairline(i == 0 ? 0 : 65), wqcChatRow(c, s.ref(c.ref), w, now)}, 7);
                       });
    }
    return tarnFrame(vstack({header("chaty", title, chatsHeaderTrailing(chats, w, size)), list}, 7), false);
}

// ---- finance

WNodePtr wqcFinanceRow(const TarnSnapshot& s, const WFinanceItem& item, const WText& w, double now, bool tight) {
    // The status line and its colour are worked out from the same `now`, so they cannot disagree
    // about whether an invoice is late.
    return rowLink(deepLinkURL(item.route),
                   artRow(s.ref(item.ref), std::nullopt, "doc.text", financeStatusLine(item, w, now), item.title,
                          item.sub, financeStatusColor(item, now), tight, std::nullopt, tight ? 78 : 88));
}

// Draws one bar per height, given in pixels, standing on the bottom edge of a strip 26 px high.
// The caller passes at least one height, since the bar width is divided by their number.
WNodePtr wqcMonthStrip(std::vector<double> heights) {
    return padded(custom(
                      [heights](QPainter& p, WContext& ctx, const QRectF& r) {
                          const auto n = static_cast<double>(heights.size());
                          // Bars share the width after the 5 px gaps but grow no wider than 16.
                          // Six bars in 120 px get (120 - 25) / 6 = 15.8 each; in 150 px they
                          // would get 20.8 and are held to 16, leaving the rest free on the right.
                          const double barW = std::min(16.0, (r.width() - 5 * (n - 1)) / n);
                          const bool full = ctx.ink.mode == RenderingMode::FullColor;
                          for (std::size_t i = 0; i < heights.size(); ++i) {
                              // y grows downwards, so a bar starts its own height above the bottom
                              // edge.
                              const QRectF bar(r.left() + static_cast<double>(i) * (barW + 5), r.bottom() - heights[i],
                                               barW, heights[i]);
                              QPainterPath path;
                              path.addRoundedRect(bar, 3, 3);
                              // Only the last bar is picked out: green in full colour, plain white
                              // in the other modes, where hue cannot carry the difference.
                              const bool last = i + 1 == heights.size();
                              p.fillPath(path, qColor(last ? (full ? named::green : named::white)
                                                           : wqcOpacity(ctx.primary(), 0.2)));
                          }
                      },
                      0, 26, true),
                  5, 0, 0, 0);
}

WNodePtr wqcFinanceSummary(const WFinance& f, const WText& w) {
    const bool en = w.english();
    switch (financeSummary(f)) {
    case FinanceSummary::ToSend:
        // The count and the item list are separate fields, so the count may be shown with no item
        // to name; the last line is then an empty text.
        return vstack(
            {infoPill(en ? "To send" : "K odeslání", named::orange),
             text(wqcText(localeInteger(f.todo), TextStyle::Title, Weight::Semibold)),
             text(wqcText(f.items.empty() ? "" : f.items.front().title, TextStyle::Footnote, Weight::Regular, true))},
            3);
    case FinanceSummary::Waiting: {
        // `waiting` is dereferenced without a test, so financeSummary may answer Waiting only when
        // it is set. An empty list shows as 0 CZK, and of several currencies only the first is
        // shown.
        const WMoney m = f.waiting->empty() ? WMoney{"CZK", 0} : f.waiting->front();
        std::vector<WNodePtr> lines = {
            infoPill(en ? "Waiting for payment" : "Čeká na platbu", std::nullopt),
            text(wqcText(w.money(m.amount, m.currency), TextStyle::Title2, Weight::Semibold, false, 0.6))};
        auto bars = monthBarHeights(f.months);
        // With no bars the strip is left out, so no blank 26 px remain under the amount.
        if (!bars.empty()) lines.push_back(wqcMonthStrip(std::move(bars)));
        return vstack(std::move(lines), 3);
    }
    case FinanceSummary::Hidden:
        return vstack({infoPill(en ? "All sent" : "Vše odesláno", named::green),
                       text(wqcText(en ? "Amounts are hidden" : "Částky jsou skryté", TextStyle::Footnote,
                                    Weight::Regular, true))},
                      3);
    }
    // Reached only for a value outside the cases above; a node has to be returned even then.
    return spacerNode(0);
}

WNodePtr wqcFinanceContent(const TarnEntry& entry, TarnSize size, const TarnSnapshot& s, const WText& w) {
    const WFinance& f = s.finance;
    const double now = entry.date;
    // The medium size has a list layout of its own, header included. Without items it goes on
    // below and ends at the empty text.
    if (size == TarnSize::Medium && !f.items.empty())
        return tarnFrame(
            mediumList("rozpocet", "Finance", f.items.size(), f.total, wqcMore(w), 5,
                       [&s, w, now](std::size_t i) { return wqcFinanceRow(s, s.finance.items[i], w, now, true); }),
            false);
    // Only these sizes have room for the waiting amount beside the title.
    const bool larger = size != TarnSize::Small && size != TarnSize::Medium;
    WNodePtr body;
    if (size == TarnSize::Small)
        body = vstack({spacerNode(0), wqcFinanceSummary(f, w)}, 0);
    else if (f.items.empty())
        body = emptyBody(w.english() ? "No invoices" : "Žádné faktury");
    else
        body = fitList(f.items.size(), f.total, wqcMore(w), 12, 9, true, size == TarnSize::Wide ? 2 : 1,
                       [&s, w, now](std::size_t i) { return wqcFinanceRow(s, s.finance.items[i], w, now, false); });
    // The small body starts with a spacer that pushes the summary to the bottom. It can grow only
    // when the body is given all the height left under the header, hence the filling.
    if (size == TarnSize::Small) body = filling(body);
    return tarnFrame(vstack({header("rozpocet", "Finance", larger ? financeWaitingText(f, w) : std::nullopt), body}, 9),
                     false);
}

// ---- projects

WNodePtr wqcProjectTile(const WProject& p, const WRef& ref, const WText& w, double now,
                        const std::optional<std::string>& more) {
    // The shoot line always lies at the bottom of the cover; the pill at the top right appears
    // only when the caller passes a text for it.
    std::vector<Overlay> overlays;
    if (more) overlays.push_back({photoPill(*more), Corner::TopTrailing, 6});
    overlays.push_back({photoPill(w.shootLine(p, now)), Corner::BottomLeading, 6});
    std::vector<WNodePtr> names = {text(wqcText(ref.name, TextStyle::Subheadline, Weight::Semibold))};
    if (!ref.client.empty()) names.push_back(text(wqcText(ref.client, TextStyle::Footnote, Weight::Regular, true)));
    // The spacer between cover and names takes the spare height, so the names end at the bottom of
    // the tile and stay at least 4 px from the cover.
    return vstack({overlaid(cover(&ref, 8), std::move(overlays)), spacerNode(4), vstack(std::move(names), 0)}, 0);
}

WNodePtr wqcProjectRow(const WProject& p, const WRef& ref, const WText& w, double now, std::size_t i) {
    // The cover is 100 by 56.25, a ratio of 16:9.
    auto row =
        rowLink(projectLink(p),
                hstack({framed(cover(&ref, 6), 100, 56.25),
                        titleBlock(w.shootLine(p, now), ref.name, ref.client, std::nullopt, false), spacerNode(0)},
                       14));
    // The first row has nothing above it to be divided from. Later rows get a line that starts at
    // 114, under the titles: 100 px of cover and 14 px of spacing.
    if (i == 0) return row;
    return vstack({hairline(114), row}, 8);
}

// The first listed project is the lead in every size; the sizes differ in how many others follow
// and in where the count of the remaining ones is shown. The medium size puts it on the second
// tile, the large one on the banner, and the tall and wide ones leave it to the list.
WNodePtr wqcProjectsContent(const TarnEntry& entry, TarnSize size, const TarnSnapshot& s, const WText& w) {
    const double now = entry.date;
    const auto listed = listedProjects(s);
    if (listed.empty())
        return tarnFrame(emptyBody(w.english() ? "No active projects" : "Žádné aktivní projekty"), false);
    const std::int64_t total = s.projects.total;
    const WProject& first = *listed.front();
    // The lookup expects the key to exist, so listedProjects must give only projects whose
    // reference is in the snapshot.
    const WRef& firstRef = s.refs.at(first.ref);
    // Pointers only: the projects themselves stay in the snapshot.
    const std::vector<const WProject*> others(listed.begin() + 1, listed.end());
    // The index counts within `others`, so row 0 is the second listed project. The pointers are
    // copied into the lambda, while the snapshot is referred to and has to outlive it.
    auto row = [others, &s, w, now](std::size_t i) {
        return wqcProjectRow(*others[i], s.refs.at(others[i]->ref), w, now, i);
    };
    auto othersEmpty = [w] { return emptyBody(w.english() ? "No other projects yet" : "Další projekty zatím nejsou"); };
    switch (size) {
    case TarnSize::Small:
        // One target covers the whole tile, as the small size shows a single project.
        return tarnFrame(tapTarget(wqcProjectTile(first, firstRef, w, now, std::nullopt), projectLink(first)), false);
    case TarnSize::Medium: {
        std::vector<WNodePtr> tiles = {
            filling(rowLink(projectLink(first), wqcProjectTile(first, firstRef, w, now, {})))};
        if (listed.size() >= 2) {
            const WProject& second = *listed[1];
            // When the second entry is the first project again, its tile carries no count.
            auto more = second.id == first.id ? std::nullopt : projectsTileMore(total, w);
            tiles.push_back(
                filling(rowLink(projectLink(second), wqcProjectTile(second, s.refs.at(second.ref), w, now, more))));
        } else {
            // Stands in for the second tile, so the row still has two children.
            tiles.push_back(spacerNode(0));
        }
        return tarnFrame(hstack(std::move(tiles), 16), false);
    }
    case TarnSize::Large: {
        // The banner counts the projects that neither it nor the rows below show.
        auto withRows = [&](std::size_t shown) {
            // `shown` sets both the number of rows and the banner's count, so each candidate needs
            // a banner of its own. With 9 projects and 3 rows the face shows 4, and 5 remain to be
            // counted.
            auto bannerNode = rowLink(projectLink(first), banner(firstRef, std::nullopt, w.shootLine(first, now),
                                                                 projectsBannerMore(total, shown, w)));
            std::vector<WNodePtr> rows;
            for (std::size_t i = 0; i < shown; ++i) rows.push_back(row(i));
            WNodePtr list = shown == 0 ? othersEmpty() : vstack(std::move(rows), 8);
            return vstack({bannerNode, padded(tarnInset(list, false, true, false, true), 13, 0, 14, 0)}, 0);
        };
        // With no others there is nothing to choose between: the banner stands over the empty
        // text.
        if (others.empty()) return withRows(0);
        std::vector<WNodePtr> candidates;
        // One is taken off the total because the banner already shows the first project.
        for (const FitCandidate& c : fitListCandidates(others.size(), countMinus(total, 1), 12, 1, false))
            candidates.push_back(withRows(c.visible));
        // The first candidate that fits wins and the last one is the fallback, so the order in
        // which fitListCandidates gives them decides the layout.
        return thatFits(std::move(candidates));
    }
    case TarnSize::Tall: {
        WNodePtr list = others.empty() ? othersEmpty()
                                       : fitList(others.size(), countMinus(total, 1), wqcMore(w), 12, 8, true, 1, row);
        // The face is not framed, so the banner reaches its edges; the list below gets its side
        // margins from tarnInset instead.
        return vstack(
            {rowLink(projectLink(first), banner(firstRef, std::nullopt, w.shootLine(first, now), std::nullopt)),
             padded(tarnInset(list, false, true, false, true), 13, 0, 14, 0)},
            0);
    }
    case TarnSize::Wide: {
        WNodePtr list = others.empty() ? othersEmpty()
                                       : fitList(others.size(), countMinus(total, 1), wqcMore(w), 12, 8, true, 1, row);
        // Two filling columns 20 px apart, aligned at the top because centring is turned off. The
        // spacer under the banner takes the height the banner leaves.
        return tarnFrame(
            hstack({filling(vstack(
                        {rowLink(projectLink(first),
                                 clipped(banner(firstRef, std::nullopt, w.shootLine(first, now), std::nullopt), 14)),
                         spacerNode(0)},
                        0)),
                    filling(list)},
                   20, false),
            false);
    }
    }
    // Reached only for a size outside the cases above.
    return spacerNode(0);
}

// ---- shoot day

WNodePtr wqcShootSection(const TarnSnapshot& s, const std::vector<const WShootDay*>& up, const WText& w, double now) {
    // The part beside or below the banner: the day's programme, the other upcoming days, or a line
    // saying there is no schedule.
    switch (shootSection(s, up)) {
    case ShootSection::Program:
        return fitList(s.shoot.program.size(), s.shoot.programTotal, wqcMore(w), 14, 8, true, 1, [&s](std::size_t i) {
            const WShootItem& item = s.shoot.program[i];
            // Times share a column of 42 px so the titles line up; a longer time may shrink to 0.6
            // before it is elided.
            return hstack({framed(text(wqcText(item.time, TextStyle::Footnote, Weight::Medium, true, 0.6)), 42, 0),
                           text(wqcText(item.title, TextStyle::Subheadline, Weight::Medium)), spacerNode(0)},
                          12);
        });
    case ShootSection::OtherDays:
        // `up` must not be empty here, or size() - 1 would wrap round to a huge count;
        // wqcShootContent returns before that. The total also loses the day in the banner and is
        // kept from going below zero.
        return fitList(up.size() - 1, std::max<std::int64_t>(0, countMinus(s.shoot.total, 1)), wqcMore(w), 12, 8, true,
                       1, [up, &s, w, now](std::size_t i) {
                           // Skips up[0], the day the banner already shows: row 0 is up[1].
                           const WShootDay& d = *up[i + 1];
                           const WRef& ref = s.refs.at(d.ref);
                           return rowLink(shootPlanLink(d),
                                          artRow(&ref, std::nullopt, "calendar", shootFullLine(d, w, now), ref.name,
                                                 ref.client, std::nullopt, false, std::nullopt, 88));
                       });
    // Leaves the switch for the empty text after it.
    case ShootSection::Empty: break;
    }
    return emptyBody(w.english() ? "No schedule yet" : "Program dne zatím není");
}

WNodePtr wqcShootContent(const TarnEntry& entry, TarnSize size, const TarnSnapshot& s, const WText& w) {
    const double now = entry.date;
    const std::string title = w.english() ? "Working day" : "Pracovní den";
    const auto up = upcomingShootDays(s, now);
    // Everything below takes the first upcoming day, so the empty case has to leave here.
    if (up.empty())
        return tarnFrame(vstack({header("plan", title, std::nullopt),
                                 emptyBody(w.english() ? "No shoot planned" : "Žádné natáčení v plánu")},
                                0),
                         false);
    const WShootDay& d = *up.front();
    const WRef& ref = s.refs.at(d.ref);
    const std::string plan = shootPlanLink(d);
    // Builds the lines for name and client. It returns the vector instead of a finished stack, so
    // the medium size can put its pill in front of them.
    auto names = [&ref](TextStyle nameStyle, double minScale) {
        std::vector<WNodePtr> lines = {text(wqcText(ref.name, nameStyle, Weight::Semibold, false, minScale))};
        if (!ref.client.empty())
            lines.push_back(text(wqcText(ref.client, TextStyle::Footnote, Weight::Regular, true, minScale)));
        return lines;
    };
    switch (size) {
    case TarnSize::Small: {
        // The cover has no rounding and no frame around it, so it runs to the edges of the face.
        // The icon and the pill bring their own margins through tarnInset, which is why their
        // overlay insets are 0.
        auto coverNode =
            overlaid(cover(&ref, 0),
                     {{tarnInset(appIcon("plan", 22, true), true, true, false, false), Corner::TopLeading, 0},
                      {padded(tarnInset(photoPill(shootShortLine(d, w, now)), false, true, false, false), 0, 0, 7, 0),
                       Corner::BottomLeading, 0}});
        // The caption takes the height left under the cover and centres the names in it.
        auto caption =
            filling(centered(tarnInset(vstack(names(TextStyle::Subheadline, 1.0), 0), false, true, false, true)));
        return tapTarget(vstack({coverNode, caption}, 0), plan);
    }
    case TarnSize::Medium: {
        auto pill = infoPill(shootShortLine(d, w, now), named::orange);
        auto info = names(TextStyle::Callout, 0.85);
        // The pill goes in front of the names, so it stands directly above them in the same stack.
        info.insert(info.begin(), pill);
        auto left = vstack({header("plan", title, std::nullopt), spacerNode(0), vstack(std::move(info), 2)}, 0);
        // The place is joined on with a middle dot only when there is one, so no separator is left
        // hanging.
        std::string dayPlace = w.shootDay(d.index, d.count);
        if (!d.place.empty()) dayPlace += " \u00B7 " + d.place;
        auto right = vstack(
            {cover(&ref, 9), spacerNode(0), text(wqcText(dayPlace, TextStyle::Footnote, Weight::Regular, true))}, 6);
        // The right column is 148 px wide and takes the row's whole height; that gives its spacer
        // room to move the day and place to the bottom. The whole row is a single target.
        return tarnFrame(tapTarget(hstack({filling(left), fullHeight(framed(right, 148, 0))}, 15, false), plan), false);
    }
    case TarnSize::Wide:
        return tarnFrame(
            hstack({filling(vstack(
                        {rowLink(plan,
                                 clipped(banner(ref, std::string("plan"), shootFullLine(d, w, now), std::nullopt), 14)),
                         spacerNode(0)},
                        0)),
                    filling(wqcShootSection(s, up, w, now))},
                   20, false),
            false);
    // The remaining sizes stack the banner, edge to edge, over the section with its own side
    // margins.
    default:
        return vstack({rowLink(plan, banner(ref, std::string("plan"), shootFullLine(d, w, now), std::nullopt)),
                       padded(tarnInset(wqcShootSection(s, up, w, now), false, true, false, true), 13, 0, 14, 0)},
                      0);
    }
}

// ---- organisation today

WNodePtr wqcOrgLogo(const WOrg& org, double size) {
    // The organisation is copied into the lambda, since painting happens after this function has
    // returned.
    return custom(
        [org, size](QPainter& p, WContext& ctx, const QRectF& r) {
            // The rectangle may be larger than the logo, so the square is centred in it.
            const QRectF sq(r.center().x() - size / 2, r.center().y() - size / 2, size, size);
            QPainterPath clip;
            clip.addRoundedRect(sq, squircleRadius(size), squircleRadius(size));
            // Intersecting keeps the clip an outer node may have set; replacing it would let the
            // logo paint outside that.
            p.setClipPath(clip, Qt::IntersectClip);
            // An image covers the square and ends the drawing; the tinted square with initials is
            // only the fallback.
            if (auto img = widgetImage(org.img)) {
                p.drawImage(sq, *img);
                return;
            }
            const bool full = ctx.ink.mode == RenderingMode::FullColor;
            p.fillRect(sq, qColor(full ? wqcOpacity(ctx.primary(), 0.14) : WColor{1, 1, 1, 0.2}));
            QFont f = styleFont(TextStyle::Caption2, Weight::Bold);
            const QString initials = faceText(org.initials);
            const double wanted = QFontMetricsF(f).horizontalAdvance(initials);
            // Shrinks wide initials in proportion, but not below 0.6, and rounds down to whole
            // pixels. At size 22, initials 30 px wide scale by 0.73, so an 11 px font becomes 8
            // px; at 44 px wide the limit of 0.6 holds and gives 6 px. This needs styleFont to set
            // a pixel size, as pixelSize() is -1 for a font sized in points.
            if (wanted > size) f.setPixelSize(std::max(1, int(f.pixelSize() * std::max(0.6, size / wanted))));
            p.setFont(f);
            p.setPen(qColor(ctx.primary()));
            drawText(p, ctx, sq, Qt::AlignCenter, initials);
        },
        size, size);
}

WNodePtr wqcOrgContent(const TarnEntry& entry, TarnSize size, const TarnSnapshot& s, const WText& w) {
    // Returns without a widget URL: the workspace link at the end needs an organisation's id.
    if (!s.org)
        return tarnFrame(
            emptyBody(w.english() ? "Open Tarn and pick an organization" : "Otevři Tarnu a vyber organizaci"), false);
    const WOrg& org = *s.org;
    const double now = entry.date;
    const bool small = size == TarnSize::Small;
    const bool roomy = size != TarnSize::Small && size != TarnSize::Medium;
    const auto items = orgTodayItems(org, now);
    // Header, programme, counters and announcement are gathered one after the other, so a missing
    // part takes no room and no spacing.
    std::vector<WNodePtr> parts = {
        framed(hstack({wqcOrgLogo(org, 22),
                       text(wqcText(orgHeaderText(org, w, size), TextStyle::Subheadline, Weight::Semibold, false, 0.8)),
                       spacerNode(0)},
                      8),
               0, 22)};
    if (items.empty())
        parts.push_back(emptyBody(w.english() ? "Nothing today" : "Dnes nic v programu"));
    else
        parts.push_back(fitList(items.size(), static_cast<std::int64_t>(items.size()), wqcMore(w), 12, 5, true, 1,
                                [items, w, small, roomy](std::size_t i) {
                                    const WOrgItem& it = *items[i];
                                    // Item times are in milliseconds and the formatter takes
                                    // seconds: 1750000000000 becomes 1750000000.
                                    std::string time = w.time(it.start / 1000);
                                    if (roomy) time += "\u2013" + w.time(it.end / 1000);
                                    return eventLink(deepLinkURL(it.route), small,
                                                     eventBlock(it.title, time, it.sub, orgItemColor(it), roomy));
                                }));
    if (auto counters = orgCounters(org, w, size)) {
        // Overdue counters are red and therefore not secondary; otherwise they are in secondary
        // ink with no colour of their own.
        TextSpec t = wqcText(counters->text, TextStyle::Footnote, Weight::Regular, !counters->overdue, 0.8);
        if (counters->overdue) t.color = named::red;
        parts.push_back(text(t));
    }
    // Only the larger sizes have room for the announcement, and an organisation may have none.
    if (roomy && org.announcement)
        parts.push_back(hstack({custom([](QPainter& p, WContext& ctx,
                                          const QRectF& r) { drawSymbol(p, "megaphone", r, qColor(ctx.secondary())); },
                                       14, 14),
                                text(wqcText(*org.announcement, TextStyle::Footnote, Weight::Regular, true))},
                               6));
    // The id goes through routeSegment before it becomes part of the path.
    return widgetURL(tarnFrame(vstack(std::move(parts), 8), false), "/workspace/" + routeSegment(org.id));
}

// The declarations' table.
struct WqcDeclaration {
    const char* suffix;
    const char* name;
    const char* description;
    // A plain function pointer: an entry can name a free function but not a lambda with captures.
    WNodePtr (*view)(const TarnEntry&, TarnSize);
    // Null where a widget has no tint of its own.
    std::optional<TarnTint> (*tint)(const TarnEntry&, TarnSize);
};

// The order here is the order of the result. A suffix is the end of a widget's kind, by which a
// face is looked up, so changing one changes the kind.
const WqcDeclaration kWqcDeclarations[] = {
    {"notifications", "Oznámení", "To nejdůležitější, co na tebe čeká.", notificationsView, notificationsTint},
    {"projects", "Projekty", "Tvoje projekty a co se s nimi děje.", projectsView, nullptr},
    {"shoot-day", "Pracovní den", "Nejbližší natáčení, sraz a program dne.", shootDayView, nullptr},
    {"shifts", "Směny", "Nejbližší směny a návrhy k potvrzení.", shiftsView, shiftsTint},
    {"tasks", "Úkoly", "Nevyřízené úkoly podle termínu.", tasksView, nullptr},
    {"calendar", "Kalendář", "Směny, meetingy, úkoly a propojené kalendáře.", calendarView, nullptr},
    {"meetings", "Meetingy", "Nadcházející meetingy a pozvánky.", meetingsView, meetingsTint},
    {"chats", "Chaty", "Nepřečtené chaty. Text zpráv se neukazuje.", chatsView, nullptr},
    {"finance", "Finance", "Faktury k odeslání a co čeká na zaplacení.", financeView, nullptr},
    {"org-today", "Organizace dnes", "Dnešní program organizace, faktury po splatnosti a žádosti.", orgTodayView,
     nullptr},
};

} // namespace

std::vector<WidgetFace> widgetDeclarations() {
    std::vector<WidgetFace> out;
    for (const auto& d : kWqcDeclarations) {
        WidgetFace f;
        // The suffix "tasks" gives the kind "cz.tarn.app.widget.tasks".
        f.kind = std::string(kKindPrefix) + d.suffix;
        f.name = d.name;
        f.description = d.description;
        // All ten offer the full set of sizes, so a view has to return a node for any of them.
        f.sizes = {std::begin(kAllSizes), std::end(kAllSizes)};
        f.build = d.view;
        // Without a function the face keeps its default tint.
        if (d.tint) f.tint = d.tint;
        out.push_back(std::move(f));
    }
    return out;
}

// guarded receives the title, the count and the content as functions, so they run only with a
// snapshot and texts in hand. The content lambda copies the entry rather than referring to the
// parameter. The URL goes on last, around the whole face, so the links of single rows inside it
// come first.
WNodePtr chatsView(const TarnEntry& entry, TarnSize size) {
    auto body = guarded(
        entry, std::string("chaty"), [](const WText& w) { return w.english() ? "Chats" : "Chaty"; },
        [](const TarnSnapshot& s) { return s.chats.unread; },
        [entry, size](const TarnSnapshot& s, const WText& w) { return wqcChatsContent(entry, size, s, w); });
    return widgetURL(body, "/chaty");
}

WNodePtr financeView(const TarnEntry& entry, TarnSize size) {
    auto body = guarded(
        entry, std::string("rozpocet"), [](const WText&) { return std::string("Finance"); },
        [](const TarnSnapshot& s) { return s.finance.todo; },
        [entry, size](const TarnSnapshot& s, const WText& w) { return wqcFinanceContent(entry, size, s, w); });
    return widgetURL(body, "/finance");
}

WNodePtr projectsView(const TarnEntry& entry, TarnSize size) {
    // Passes no symbol name, unlike the chats, finance and shoot day views.
    auto body = guarded(
        entry, std::nullopt, [](const WText& w) { return w.english() ? "Projects" : "Projekty"; },
        [](const TarnSnapshot& s) { return s.projects.total; },
        [entry, size](const TarnSnapshot& s, const WText& w) { return wqcProjectsContent(entry, size, s, w); });
    return widgetURL(body, "/projects");
}

WNodePtr shootDayView(const TarnEntry& entry, TarnSize size) {
    auto body = guarded(
        entry, std::string("plan"), [](const WText& w) { return w.english() ? "Working day" : "Pracovní den"; },
        [](const TarnSnapshot& s) { return s.shoot.total; },
        [entry, size](const TarnSnapshot& s, const WText& w) { return wqcShootContent(entry, size, s, w); });
    // Opens the projects route; the link to a day's plan sits on the content inside.
    return widgetURL(body, "/projects");
}

WNodePtr orgTodayView(const TarnEntry& entry, TarnSize size) {
    // No widget URL of its own: the content opens the workspace when there is one.
    return guarded(
        entry, std::nullopt, [](const WText& w) { return w.english() ? "Organization today" : "Organizace dnes"; },
        [](const TarnSnapshot& s) { return countPlus(s.shifts.total, s.meetings.total); },
        [entry, size](const TarnSnapshot& s, const WText& w) { return wqcOrgContent(entry, size, s, w); });
}

} // namespace tarn::widgets
