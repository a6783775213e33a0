/*
 * Paints a scrolling chat list whose expandable rows open in place to show a nested group, and
 * turns presses, wheel moves and menu requests into calls on the shared ChatListModel.
 * modelChanged takes in new data: it measures open groups, sets up springs, and has
 * recomputeOffsets store the block tops that painting, hit testing and scrolling read. It must run
 * after the document or expanded set changes and before the next paint or hit test, because
 * blockTops_ is indexed in step with data->rows. One timer drives both springs and moving bots.
 * paintEvent, hitAt and rowRect repeat the same insets, so change them together.
 */
#include "list/chat_list_widget.h"

#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QIcon>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "ui/qt_menus.h"

namespace tarn::chat {
namespace {

constexpr double kSidePad = 12;
// Added after the last block by contentHeight, so a list long enough to scroll ends with this much
// blank space below its last row.
constexpr double kBottomPad = 96;
constexpr double kTopAvatar = 48;
constexpr double kGroupAvatar = 42;

QColor listColor(const ChatColor& c, double opacity = 1) {
    return QColor::fromRgbF(static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b),
                            static_cast<float>(c.a * opacity));
}

// An empty string counts as absent, so it reserves no width or line in the row layouts.
bool listPresent(const std::optional<std::string>& text) { return text && !text->empty(); }

QString listText(const std::string& s) { return QString::fromStdString(s); }

double listTextWidth(const QFont& font, const QString& text) { return QFontMetricsF(font).horizontalAdvance(text); }

void listDrawLine(QPainter& p, const QFont& font, const QColor& colour, const QRectF& r, const QString& text,
                  Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
    p.setFont(font);
    p.setPen(colour);
    // The width is floored at 0 because a crowded row can leave a negative remainder. Some callers
    // that measured the text first add 1 to the rectangle's width as slack, so that rounding does
    // not elide text that fits.
    p.drawText(r, align, QFontMetricsF(font).elidedText(text, Qt::ElideRight, std::max(0.0, r.width())));
}

// Small symbols drawn as paths, in a box of `s` points.
void listPin(QPainter& p, QPointF c, double s, const QColor& colour) {
    p.save();
    p.setPen(QPen(colour, s * 0.14, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(colour);
    p.drawEllipse(QPointF(c.x(), c.y() - s * 0.18), s * 0.24, s * 0.24);
    p.drawLine(QPointF(c.x(), c.y() - s * 0.05), QPointF(c.x(), c.y() + s * 0.45));
    p.restore();
}

void listBellSlash(QPainter& p, QPointF c, double s, const QColor& colour) {
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    QPainterPath bell;
    bell.moveTo(c.x() - s * 0.38, c.y() + s * 0.22);
    bell.quadTo(c.x() - s * 0.3, c.y() - s * 0.45, c.x(), c.y() - s * 0.45);
    bell.quadTo(c.x() + s * 0.3, c.y() - s * 0.45, c.x() + s * 0.38, c.y() + s * 0.22);
    bell.closeSubpath();
    p.drawPath(bell);
    p.drawEllipse(QPointF(c.x(), c.y() + s * 0.33), s * 0.1, s * 0.1);
    p.setPen(QPen(colour, s * 0.12, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(c.x() - s * 0.45, c.y() - s * 0.45), QPointF(c.x() + s * 0.45, c.y() + s * 0.45));
    p.restore();
}

void listChevron(QPainter& p, QPointF c, double s, double turn, const QColor& colour) {
    p.save();
    p.translate(c);
    // turn counts half turns: the path points down at 0 and up at 1. paintTopRow passes the
    // clamped open fraction, so the chevron turns in step with the opening block.
    p.rotate(180.0 * turn);
    p.setPen(QPen(colour, s * 0.16, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    QPainterPath v;
    v.moveTo(-s * 0.35, -s * 0.15);
    v.lineTo(0, s * 0.2);
    v.lineTo(s * 0.35, -s * 0.15);
    p.drawPath(v);
    p.restore();
}

void listBubble(QPainter& p, QPointF c, double s, const QColor& colour) {
    p.save();
    p.setPen(QPen(colour, s * 0.12));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(c.x() - s * 0.45, c.y() - s * 0.38, s * 0.9, s * 0.62), s * 0.25, s * 0.25);
    p.restore();
}

void listSparkles(QPainter& p, QPointF c, double s, const QColor& colour) {
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    // Each side is a curve whose control point is the star's centre, which pulls the sides inwards
    // and leaves four sharp tips at distance r.
    auto star = [&](QPointF at, double r) {
        QPainterPath path;
        path.moveTo(at.x(), at.y() - r);
        path.quadTo(at, QPointF(at.x() + r, at.y()));
        path.quadTo(at, QPointF(at.x(), at.y() + r));
        path.quadTo(at, QPointF(at.x() - r, at.y()));
        path.quadTo(at, QPointF(at.x(), at.y() - r));
        p.drawPath(path);
    };
    star(QPointF(c.x() - s * 0.1, c.y() + s * 0.05), s * 0.42);
    star(QPointF(c.x() + s * 0.32, c.y() - s * 0.3), s * 0.2);
    p.restore();
}

// The count in a capsule at least 20 × 20; nothing is capped.
double listBadgeWidth(const QFont& font, std::int64_t count) {
    // The 12 is padding for both ends together. A digit 7 wide gives 19, raised to 20, which is a
    // circle at the 20-high size the callers use; digits 21 wide give a capsule of 33.
    return std::max(20.0, listTextWidth(font, QString::number(count)) + 12);
}

void listBadge(QPainter& p, const QFont& font, const QRectF& r, std::int64_t count, const QColor& fill) {
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(r, Qt::AlignCenter, QString::number(count));
    p.restore();
}

} // namespace

// Step response of an underdamped spring: 0 at the start, tending to 1 as the exponential dies
// away. It may pass 1 on the way; with damping 0.8 the peak is about 1.015. Callers that can't
// take a value outside 0 to 1 have to clamp it themselves.
double chatSpringProgress(const ChatSpring& spring, double t) {
    if (t <= 0) return 0;
    const double w0 = 2 * std::numbers::pi / spring.response;
    // Kept below 1 because the formula divides by wd, which would be 0 at critical damping.
    const double z = std::clamp(spring.dampingFraction, 0.0, 0.999);
    const double wd = w0 * std::sqrt(1 - z * z);
    return 1 - std::exp(-z * w0 * t) * (std::cos(wd * t) + (z * w0 / wd) * std::sin(wd * t));
}

// Solves exp(-z * w0 * t) = 1/1000 for t, the time at which the decay envelope is down to a
// thousandth. Response 0.5 with damping 0.8 gives w0 of about 12.57 and so about 0.69 s. The floor
// of 0.05 keeps the time finite for an undamped spring.
double chatSpringSettleSeconds(const ChatSpring& spring) {
    const double w0 = 2 * std::numbers::pi / spring.response;
    return std::log(1000.0) / (std::max(0.05, spring.dampingFraction) * w0);
}

ChatListWidget::ChatListWidget(std::shared_ptr<ChatListModel> model, bot::BotEnvironment& env, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), avatars_([this] { update(); }, env), env_(env) {
    // The callback only asks for a repaint; paintEvent then checks botsMayMove again and restarts
    // the timer if a bot may move.
    envToken_ = env_.subscribe([this] { update(); });
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    // Without tracking, move events arrive only while a button is held, which is enough for
    // mouseMoveEvent to cancel a press.
    setMouseTracking(false);
    // Started before modelChanged below, which already reads now().
    elapsed_.start();
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    modelChanged(false);
}

// The subscribed callback captures this, so it has to be gone before the widget is.
ChatListWidget::~ChatListWidget() { env_.unsubscribe(envToken_); }

// Asked in two places that must agree: paintEvent starts the timer on it and tick stops the timer
// on it.
bool ChatListWidget::botsMayMove() const {
    return !avatars_.botsStill() && env_.appActive() && !env_.background() && isVisible();
}

// Replaces the time source, in seconds; an empty function goes back to the elapsed timer. Running
// springs store their start in the old clock's time, so swap clocks only while none is running.
void ChatListWidget::setClock(std::function<double()> clock) { clock_ = std::move(clock); }

double ChatListWidget::now() const { return clock_ ? clock_() : static_cast<double>(elapsed_.nsecsElapsed()) / 1e9; }

// Runs its body once. Row heights, chip widths and offsets rest on these fonts and metrics, so
// modelChanged calls it before any layout.
void ChatListWidget::ensureFonts() {
    if (fontsReady_) return;
    auto make = [this](int px, QFont::Weight weight) {
        QFont f = font();
        f.setPixelSize(px);
        f.setWeight(weight);
        return f;
    };
    body_ = make(15, QFont::Medium);
    subheadline_ = make(14, QFont::Normal);
    subheadlineMedium_ = make(14, QFont::Medium);
    caption_ = make(12, QFont::Normal);
    captionMedium_ = make(12, QFont::Medium);
    captionSemibold_ = make(12, QFont::DemiBold);
    caption2_ = make(11, QFont::DemiBold);
    footnote_ = make(13, QFont::Normal);
    // Line heights are rounded up to whole numbers, so fractional font metrics don't add up to
    // fractional block tops.
    bodyH_ = std::ceil(QFontMetricsF(body_).height());
    subH_ = std::ceil(QFontMetricsF(subheadline_).height());
    capH_ = std::ceil(QFontMetricsF(caption_).height());
    cap2H_ = std::ceil(QFontMetricsF(caption2_).height());
    footH_ = std::ceil(QFontMetricsF(footnote_).height());
    fontsReady_ = true;
}

// Margin 12, then a chip of subH_ with 9 above and below, then margin 12. chipRect places the
// chips by the same numbers. Without filters there is no bar and rows start at the top.
double ChatListWidget::headerHeight() const {
    const auto& data = model_->data();
    if (!data || data->filters.empty()) return 0;
    return 12 + 9 + subH_ + 9 + 12;
}

// Where the first block starts in content coordinates, which are widget coordinates plus offset_.
// The bar's height is included, so at offset 0 the rows begin just below it.
double ChatListWidget::rowsTop() const {
    const auto& data = model_->data();
    if (!data) return 0;
    return headerHeight() + (data->emptyText ? 12 + subH_ + 12 : 0);
}

// Depends only on the avatar shape and the fonts, so a new badge, time or subtitle never shifts
// the rows below. The second line has room for the chip (capH_ + 4) and the 20-high badge even
// when neither is shown. With bodyH_ 18, subH_ 17 and capH_ 15 the lines take 18 + 2 + 20 = 40,
// the avatar wins with 48, and the row is 68 high.
double ChatListWidget::topRowHeight(const ChatRowData& row) const {
    const double lines = std::max(bodyH_, cap2H_) + 2 + std::max({subH_, capH_ + 4, 20.0});
    const double content = row.avatar.shape == "none" ? lines : std::max(kTopAvatar, lines);
    return 10 + content + 10;
}

// A row without an avatar drops its second line when it has no subtitle; a row with one keeps it
// either way. paintGroupRow works out the same two lines to centre them, so both must change
// together. With footH_ 16 and subH_ 17 an avatar row has lines of 38, takes the avatar's 42 and
// comes to 58.
double ChatListWidget::groupRowHeight(const ChatRowData& row) const {
    const bool none = row.avatar.shape == "none";
    const bool second = listPresent(row.subtitle) || !none;
    const double lines = std::max({subH_, capH_, 20.0}) + (second ? 2 + footH_ : 0);
    const double content = none ? lines : std::max(kGroupAvatar, lines);
    return 2 * (none ? 11 : 8) + content;
}

// The single source for a group's layout: measuring, painting, hit testing and groupTexts all walk
// this list. y counts from the group's top at full size, whatever the spring is doing. Row
// pointers lead into the model's document, so don't keep the result across a document change.
std::vector<ChatListWidget::GroupPart> ChatListWidget::groupParts(const std::string& id) const {
    std::vector<GroupPart> parts;
    const auto& data = model_->data();
    if (!data) return parts;
    auto it = data->groups.find(id);
    const ChatGroupData* group = it == data->groups.end() ? nullptr : &it->second;
    double y = 0;
    auto add = [&](Part part, const ChatRowData* row, double h) {
        parts.push_back({part, row, y, h});
        y += h;
    };
    if (group) add(Part::Caption, nullptr, 4 + capH_ + 6);
    // A group the document does not hold yet shows as loading, without a caption. One that is
    // reloading with rows already present keeps showing those rows.
    if (!group || (group->loading && group->rows.empty())) add(Part::Loading, nullptr, 8 + subH_ + 8);
    if (group) {
        for (const auto& row : group->rows) add(Part::Row, &row, groupRowHeight(row));
        if (group->aiRows && !group->aiRows->empty()) {
            add(Part::AiCaption, nullptr, 10 + capH_ + 4);
            for (const auto& row : *group->aiRows) add(Part::Row, &row, groupRowHeight(row));
        }
    }
    return parts;
}

double ChatListWidget::groupHeight(const std::string& id) const {
    const auto parts = groupParts(id);
    return parts.empty() ? 0 : parts.back().y + parts.back().h;
}

// An expanded id has no effect on a row that isn't expandable.
bool ChatListWidget::isOpen(const ChatRowData& row) const {
    return row.expandable && model_->expanded().count(row.id) > 0;
}

// Returns how far the block is open and the group height it is opening to. A running spring
// decides first; otherwise the resting values apply, 0 and 0 when closed. Both are floored at 0
// because a closing spring can swing below it, and a negative height would put blockTops_ out of
// order. An opening spring may still pass 1.
std::pair<double, double> ChatListWidget::blockState(std::size_t index) const {
    const ChatRowData& row = model_->data()->rows[index];
    if (auto it = anims_.find(row.id); it != anims_.end()) {
        const double k = chatSpringProgress(spring_, now() - it->second.start);
        const Anim& a = it->second;
        return {std::max(0.0, a.fromFrac + (a.toFrac - a.fromFrac) * k),
                std::max(0.0, a.fromExtra + (a.toExtra - a.fromExtra) * k)};
    }
    if (!isOpen(row)) return {0, 0};
    auto rest = extraAtRest_.find(row.id);
    return {1, rest == extraAtRest_.end() ? 0 : rest->second};
}

// The 16 is four gaps of 4 when open: above the card, between card and row, between group and card
// edge, and below the card. A group opening to 200 has fraction 0.5 and height 100 halfway, adding
// 0.5 * 116 = 58; one closing from 200 keeps that height and adds 0.5 * 216 = 108.
double ChatListWidget::blockHeight(std::size_t index) const {
    const auto [frac, extra] = blockState(index);
    return topRowHeight(model_->data()->rows[index]) + frac * (extra + 16);
}

// Builds the new maps beside the old ones, since each row's starting point is read from the old
// anims_ and extraAtRest_. Rows no longer in the document lose their state because only current
// rows are carried over. With animated false the new spring map stays empty, so a block in motion
// jumps to its resting size.
void ChatListWidget::modelChanged(bool animated) {
    ensureFonts();
    const auto& data = model_->data();
    const double t = now();
    std::unordered_map<std::string, std::size_t> index;
    std::unordered_map<std::string, double> rest;
    std::unordered_map<std::string, Anim> anims;
    bool started = false;
    if (data) {
        index.reserve(data->rows.size());
        for (std::size_t i = 0; i < data->rows.size(); ++i) {
            const ChatRowData& row = data->rows[i];
            // emplace keeps the first entry, so with a duplicate id lookups find the earlier row.
            index.emplace(row.id, i);
            const bool open = isOpen(row);
            const double extra = open ? groupHeight(row.id) : 0;
            if (open) rest[row.id] = extra;
            // Where the block is now, by the layout before this change.
            double curFrac = 0, curExtra = 0;
            // A spring interrupted halfway hands over its current position, so closing a half-open
            // block starts from where it stands. Its speed is not carried over: the new spring
            // starts at rest at time t.
            if (auto a = anims_.find(row.id); a != anims_.end()) {
                const double k = chatSpringProgress(spring_, t - a->second.start);
                curFrac = a->second.fromFrac + (a->second.toFrac - a->second.fromFrac) * k;
                curExtra = a->second.fromExtra + (a->second.toExtra - a->second.fromExtra) * k;
            } else if (auto r = extraAtRest_.find(row.id); r != extraAtRest_.end()) {
                curFrac = 1;
                curExtra = r->second;
            }
            const double toFrac = open ? 1 : 0;
            // A closed block keeps the group height it shrinks from.
            const double toExtra = open ? extra : curExtra;
            // The group height is compared only for open blocks, so a group that gains rows while
            // open grows by a spring of its own. A closed block at rest matches its target and
            // gets none.
            if (animated && (std::abs(curFrac - toFrac) > 1e-6 || (open && std::abs(curExtra - toExtra) > 1e-6))) {
                anims[row.id] = Anim{curFrac, toFrac, curExtra, toExtra, t};
                started = true;
            }
        }
    }
    indexOf_ = std::move(index);
    extraAtRest_ = std::move(rest);
    anims_ = std::move(anims);
    if (animated) ++springsStarted_;
    (void)started;
    pal_ = data ? resolvePalette(data->palette, model_->dark()) : Palette{};
    // Has to follow the three moves above, because blockHeight reads anims_ and extraAtRest_
    // through blockState.
    recomputeOffsets();
    // Fewer or shorter chips: the bar keeps showing some.
    chipOffset_ = std::clamp(chipOffset_, 0.0, maxChipOffset());
    // An active timer is left as it is, at whatever interval it was started with. Positions are
    // computed from elapsed time, so the interval affects smoothness and not where a block ends
    // up.
    if (!anims_.empty() && !timer_.isActive()) timer_.start(16);
    update();
}

// Stores one top for each row plus a final entry for the end of the last block, so block i spans
// entries i and i + 1. No document gives an empty vector and a document without rows gives one
// entry; callers test for at least two before they index rows.
void ChatListWidget::recomputeOffsets() {
    const auto& data = model_->data();
    blockTops_.clear();
    if (!data) return;
    blockTops_.reserve(data->rows.size() + 1);
    double y = rowsTop();
    for (std::size_t i = 0; i < data->rows.size(); ++i) {
        blockTops_.push_back(y);
        y += blockHeight(i);
    }
    blockTops_.push_back(y);
    // The content may have become shorter, as when a group closes at the bottom. With content 900
    // and a widget 600 high, the largest offset is 300. The end entry must be in place first,
    // since contentHeight reads it.
    offset_ = std::clamp(offset_, 0.0, maxScrollOffset());
}

void ChatListWidget::relayout() {
    recomputeOffsets();
    update();
}

double ChatListWidget::contentHeight() const {
    if (blockTops_.empty()) return 0;
    return blockTops_.back() + kBottomPad;
}

double ChatListWidget::maxScrollOffset() const { return std::max(0.0, contentHeight() - height()); }

void ChatListWidget::scrollTo(double offset) {
    const double clamped = std::clamp(offset, 0.0, maxScrollOffset());
    if (clamped == offset_) return;
    offset_ = clamped;
    update();
}

// Finds the last block whose top is at or above contentY by binary search, leaving out the end
// entry. With tops 50, 118, 186 and end 254, a y of 130 gives block 1, 40 gives block 0 and 300
// gives the last block, 2.
std::size_t ChatListWidget::firstVisibleBlock(double contentY) const {
    if (blockTops_.size() < 2) return 0;
    auto it = std::upper_bound(blockTops_.begin(), blockTops_.end() - 1, contentY);
    return it == blockTops_.begin() ? 0 : static_cast<std::size_t>(it - blockTops_.begin() - 1);
}

// Drops settled springs first, so blockState falls back to the exact resting values for the layout
// that follows. The timer stops once no spring is left and the last paint showed no bot that may
// move.
void ChatListWidget::tick() {
    const double t = now();
    const double settle = chatSpringSettleSeconds(spring_);
    for (auto it = anims_.begin(); it != anims_.end();) {
        if (t - it->second.start >= settle)
            it = anims_.erase(it);
        else
            ++it;
    }
    recomputeOffsets();
    update();
    if (anims_.empty() && !(avatars_.paintedBot() && botsMayMove())) timer_.stop();
}

// No row height depends on the width, so the block tops stay valid and only the two scroll limits
// need checking.
void ChatListWidget::resizeEvent(QResizeEvent*) {
    offset_ = std::clamp(offset_, 0.0, maxScrollOffset());
    chipOffset_ = std::clamp(chipOffset_, 0.0, maxChipOffset());
}

void ChatListWidget::wheelEvent(QWheelEvent* e) {
    // Pixel deltas from a touchpad are used as they are; otherwise one wheel notch, 120 units,
    // becomes 48 points.
    QPointF delta = e->pixelDelta().isNull() ? QPointF(e->angleDelta()) / 120.0 * 48.0 : QPointF(e->pixelDelta());
    // Swapping the axes lets a plain vertical wheel scroll the chips while Shift is held.
    if (e->modifiers() & Qt::ShiftModifier) delta = QPointF(delta.y(), delta.x());
    if (e->position().y() < headerHeight() && std::abs(delta.x()) > 0) {
        chipOffset_ = std::clamp(chipOffset_ - delta.x(), 0.0, maxChipOffset());
        update();
    }
    scrollTo(offset_ - delta.y());
    // Accepted even at the end of the list, so the wheel event does not go on to a parent.
    e->accept();
}

// The returned row pointer leads into the model's document and holds only until that changes. The
// bar is tested first and ends the search even between chips, so a row scrolled behind it can't be
// hit.
ChatListWidget::Hit ChatListWidget::hitAt(QPointF at) const {
    Hit hit;
    const auto& data = model_->data();
    if (!data) return hit;
    if (at.y() < headerHeight()) {
        for (const auto& f : data->filters) {
            if (chipRect(f.id).contains(at)) {
                hit.kind = Hit::Filter;
                hit.id = f.id;
                return hit;
            }
        }
        return hit;
    }
    const double cy = at.y() + offset_;
    if (blockTops_.size() < 2 || cy < blockTops_.front() || cy >= blockTops_.back()) return hit;
    const std::size_t i = firstVisibleBlock(cy);
    const ChatRowData& row = data->rows[i];
    const auto [frac, extra] = blockState(i);
    // The same 8 * frac inset that rowRect and paintEvent use. Only the lower edge is tested
    // below, so the small gap above an open row also counts as the row.
    const double top = blockTops_[i] + 4 * frac + 4 * frac;
    const double rowH = topRowHeight(row);
    if (at.x() < kSidePad || at.x() > width() - kSidePad) return hit;
    if (cy < top + rowH) {
        hit.kind = Hit::Row;
        hit.id = row.id;
        hit.row = &row;
        return hit;
    }
    if (frac < 0.5) return hit; // a closing group takes no taps
    // Parts are compared at full size because an opening group is uncovered from the top and not
    // scaled.
    const double gy = cy - (top + rowH);
    for (const auto& part : groupParts(row.id)) {
        if (part.part == Part::Row && gy >= part.y && gy < part.y + part.h) {
            hit.kind = Hit::GroupRow;
            hit.id = part.row->id;
            hit.row = part.row;
            hit.parentId = row.id;
            return hit;
        }
    }
    return hit;
}

// Identifies an item by text, so a press still matches if the document is replaced before the
// release. The prefix keeps filters and rows with equal ids apart, and the parent id separates one
// chat listed under two groups. The paint code builds the same strings to find the pressed item,
// so the formats have to stay in step.
std::string ChatListWidget::pressKey(const Hit& hit) const {
    switch (hit.kind) {
    case Hit::Filter: return "f:" + hit.id;
    case Hit::Row: return "r:" + hit.id;
    case Hit::GroupRow: return "g:" + hit.parentId + "/" + hit.id;
    case Hit::None: break;
    }
    return {};
}

void ChatListWidget::activate(const Hit& hit) {
    switch (hit.kind) {
    case Hit::Filter: model_->selectFilter(hit.id); break;
    case Hit::Row: model_->tapRow(*hit.row); break;
    case Hit::GroupRow: model_->selectGroupRow(hit.id); break;
    case Hit::None: break;
    }
}

void ChatListWidget::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    pressed_ = pressKey(hitAt(e->position()));
    update();
}

void ChatListWidget::mouseMoveEvent(QMouseEvent* e) {
    // Leaving the item cancels the press for good; coming back does not arm it again, because the
    // key is cleared.
    if (!pressed_.empty() && pressKey(hitAt(e->position())) != pressed_) {
        pressed_.clear();
        update();
    }
}

void ChatListWidget::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    const Hit hit = hitAt(e->position());
    // The empty test matters: a press and a release on blank space both give an empty key and
    // would otherwise match.
    const bool same = !pressed_.empty() && pressKey(hit) == pressed_;
    pressed_.clear();
    update();
    // Copy: the tap may replace the document the hit points into.
    if (same) {
        Hit copy = hit;
        ChatRowData row;
        if (copy.row) {
            row = *copy.row;
            copy.row = &row;
        }
        activate(copy);
    }
}

// Returns null when no row is hit or the row has no menu items. The caller owns the result.
// Actions capture ids by value and the model weakly, so an open menu neither points into the
// document nor keeps the model alive.
std::unique_ptr<QMenu> ChatListWidget::menuAt(QPointF at) {
    const Hit hit = hitAt(at);
    if ((hit.kind != Hit::Row && hit.kind != Hit::GroupRow) || hit.row->menu.empty()) return nullptr;
    // No parent: the list may go while its menu is open, and only one owner may delete the menu.
    auto menu = std::make_unique<QMenu>();
    ui::drawDestructiveActions(*menu);
    const std::string rowId = hit.id;
    std::weak_ptr<ChatListModel> model = model_;
    // Separators go only between sections, so three sections get two and the menu never starts
    // with one.
    bool first = true;
    for (const auto& section : chatMenuSections(hit.row->menu)) {
        if (!first) menu->addSeparator();
        first = false;
        for (const auto& item : section) {
            // A title is shown as written: "&" is no mnemonic ("R&D tým").
            QAction* action = menu->addAction(listText(item.title).replace(QLatin1Char('&'), QStringLiteral("&&")));
            if (item.sf) action->setIcon(QIcon::fromTheme(listText(*item.sf)));
            if (item.destructive) {
                ui::markDestructive(*action);
                if (!item.sf) action->setIcon(QIcon::fromTheme(QStringLiteral("edit-delete")));
            }
            connect(action, &QAction::triggered, this, [model, rowId, id = item.id] {
                if (auto m = model.lock()) m->menuAction(rowId, id);
            });
        }
    }
    return menu;
}

void ChatListWidget::contextMenuEvent(QContextMenuEvent* e) {
    auto menu = menuAt(e->pos());
    if (!menu) return;
    // The open menu owns itself; its actions are tied to this list, so once the
    // list is gone they are no longer connected, and the menu closes with it.
    QMenu* shown = menu.release();
    shown->setAttribute(Qt::WA_DeleteOnClose);
    connect(this, &QObject::destroyed, shown, &QWidget::close);
    shown->popup(e->globalPos());
}

// Gives the row's place in widget coordinates, or a null rectangle for an unknown id or a row
// wholly behind the bar or below the widget. An open row is inset 4 more on each side and pushed
// down 8 to sit inside its card.
QRectF ChatListWidget::rowRect(const std::string& id) const {
    auto it = indexOf_.find(id);
    if (it == indexOf_.end() || blockTops_.size() < 2) return {};
    const auto [frac, extra] = blockState(it->second);
    (void)extra;
    const double top = blockTops_[it->second] + 8 * frac - offset_;
    const QRectF r(kSidePad + 4 * frac, top, width() - 2 * kSidePad - 8 * frac,
                   topRowHeight(model_->data()->rows[it->second]));
    if (r.bottom() < headerHeight() || r.top() > height()) return {};
    return r;
}

// Reports a row only once the opening has uncovered it completely, with half a point of tolerance.
// With extra 200 and fraction 0.9 the limit is 180.5, so a row ending at 178 is found and one
// ending at 200 is not.
QRectF ChatListWidget::groupRowRect(const std::string& parentId, const std::string& id) const {
    const QRectF parent = rowRect(parentId);
    if (parent.isNull()) return {};
    auto it = indexOf_.find(parentId);
    const auto [frac, extra] = blockState(it->second);
    for (const auto& part : groupParts(parentId)) {
        if (part.part == Part::Row && part.row->id == id && part.y + part.h <= extra * frac + 0.5)
            return QRectF(parent.left(), parent.bottom() + part.y, parent.width(), part.h);
    }
    return {};
}

double ChatListWidget::maxChipOffset() const {
    const auto& data = model_->data();
    if (!data || data->filters.empty()) return 0;
    double chips = 0;
    // Text plus 14 of padding at each end, then a gap of 6; the last gap is taken off again below.
    // Text widths 60, 80 and 70 make 306, so a widget 300 wide shows 276 and can scroll by 30.
    // chipRect must use the same widths.
    for (const auto& f : data->filters) chips += listTextWidth(subheadlineMedium_, listText(f.label)) + 28 + 6;
    // The chips scroll inside the list's side paddings.
    return std::max(0.0, chips - 6 - (width() - 2 * kSidePad));
}

QRectF ChatListWidget::chipRect(const std::string& filterId) const {
    const auto& data = model_->data();
    if (!data || data->filters.empty()) return {};
    double x = kSidePad - chipOffset_;
    const double h = 9 + subH_ + 9;
    for (const auto& f : data->filters) {
        const double w = listTextWidth(subheadlineMedium_, listText(f.label)) + 28;
        if (f.id == filterId) return QRectF(x, 12, w, h);
        x += w + 6;
    }
    return {};
}

// Lists a group's texts from top to bottom. Looking up it->second is valid for the captions
// because groupParts emits them only when the group exists.
std::vector<std::string> ChatListWidget::groupTexts(const std::string& id) const {
    std::vector<std::string> out;
    const auto& data = model_->data();
    if (!data) return out;
    auto it = data->groups.find(id);
    for (const auto& part : groupParts(id)) {
        switch (part.part) {
        case Part::Caption: out.push_back(it->second.header); break;
        case Part::AiCaption: out.push_back(it->second.aiHeader.value_or("Tarn AI")); break;
        case Part::Loading: out.push_back(data->loadingText); break;
        case Part::Row: out.push_back(part.row->name); break;
        }
    }
    return out;
}

void ChatListWidget::paintFilters(QPainter& p) {
    const auto& data = *model_->data();
    const double h = headerHeight();
    // The bar stays over the rows that scroll beneath it.
    QColor backdrop = model_->dark() ? QColor(18, 18, 20) : QColor(246, 246, 248);
    backdrop.setAlphaF(0.92f);
    p.fillRect(QRectF(0, 0, width(), h), backdrop);
    for (const auto& f : data.filters) {
        const QRectF r = chipRect(f.id);
        // Chips scrolled wholly out at either side are skipped.
        if (r.right() < 0 || r.left() > width()) continue;
        const bool pressed = pressed_ == "f:" + f.id;
        p.save();
        p.setOpacity(pressed ? 0.7 : 1);
        QColor glass = model_->dark() ? QColor(255, 255, 255, 28) : QColor(0, 0, 0, 14);
        QColor rim = model_->dark() ? QColor(255, 255, 255, 46) : QColor(0, 0, 0, 26);
        p.setPen(QPen(rim, 0.5));
        p.setBrush(glass);
        // Half of the 0.5 stroke falls outside its path, so the inset of 0.25 keeps the rim within
        // the chip.
        p.drawRoundedRect(r.adjusted(0.25, 0.25, -0.25, -0.25), r.height() / 2, r.height() / 2);
        listDrawLine(p, subheadlineMedium_, listColor(f.active ? pal_.text : pal_.text2), r, listText(f.label),
                     Qt::AlignCenter);
        p.restore();
    }
}

// Takes space from the right edge inwards: time first, then chevron, and textRight is what remains
// for both text lines. With the inner edge at 380 and a time 40 wide, the time covers 340 to 380,
// the chevron 298 to 328, and text ends at 286.
ChatListWidget::TopRowTail ChatListWidget::topRowTail(const QRectF& r, const ChatRowData& row) const {
    TopRowTail t;
    const bool none = row.avatar.shape == "none";
    const double right = r.right() - 8;
    t.textRight = right;
    // The time is laid out last in the row (hidden, keeping its width) and drawn over its top trailing corner.
    if (listPresent(row.when)) {
        const double whenW = listTextWidth(caption_, listText(*row.when));
        t.time = QRectF(right - whenW, r.top() + 10 + (none ? 3 : 5) - 2, whenW, capH_);
        t.textRight -= whenW + 12;
    }
    if (row.expandable) {
        t.chevron = QRectF(t.textRight - 30, r.center().y() - 15, 30, 30);
        t.textRight -= 30 + 12;
    }
    return t;
}

QRectF ChatListWidget::chevronRect(const std::string& id) const {
    auto it = indexOf_.find(id);
    const QRectF r = rowRect(id);
    // rowRect is null for an unknown id, so this test also guards the use of it below.
    if (r.isNull()) return {};
    return topRowTail(r, model_->data()->rows[it->second]).chevron;
}

QRectF ChatListWidget::timeRect(const std::string& id) const {
    auto it = indexOf_.find(id);
    const QRectF r = rowRect(id);
    if (r.isNull()) return {};
    return topRowTail(r, model_->data()->rows[it->second]).time;
}

void ChatListWidget::paintTopRow(QPainter& p, const QRectF& r, const ChatRowData& row, double openFrac, bool pressed) {
    p.save();
    p.setOpacity(pressed ? 0.7 : 1);
    const bool none = row.avatar.shape == "none";
    const double left = r.left() + (none ? 10 : 8);
    const double l1 = std::max(bodyH_, cap2H_);
    const double l2 = std::max({subH_, capH_ + 4, 20.0});
    const double linesTop = r.center().y() - (l1 + 2 + l2) / 2;
    double x = left;
    if (none) {
        p.setPen(Qt::NoPen);
        p.setBrush(listColor(pal_.text3, 0.45));
        p.drawRoundedRect(QRectF(x, linesTop + 2, 4, l1 + 2 + l2 - 4), 2, 2);
        x += 4 + 12;
    } else {
        // The avatar is centred in a slot 56 wide, which leaves 4 at each side; the text starts 12
        // after the slot.
        const QRectF frame(x + (56 - kTopAvatar) / 2, r.center().y() - kTopAvatar / 2, kTopAvatar, kTopAvatar);
        avatars_.paint(p, frame, row.avatar, kTopAvatar, devicePixelRatioF(), now(), row.id);
        x += 56 + 12;
    }
    const TopRowTail tail = topRowTail(r, row);
    const double textRight = tail.textRight;
    if (!tail.chevron.isNull()) {
        p.setPen(Qt::NoPen);
        p.setBrush(listColor(pal_.chipBg));
        p.drawEllipse(tail.chevron);
        listChevron(p, tail.chevron.center(), 12, openFrac, listColor(pal_.text2));
    }
    if (!tail.time.isNull()) listDrawLine(p, caption_, listColor(pal_.text3), tail.time, listText(*row.when));
    // First line: pin, name, muted bell.
    double nx = x;
    if (row.pinned) {
        listPin(p, QPointF(nx + 5, linesTop + l1 / 2), 11, listColor(pal_.text2));
        nx += 10 + 4;
    }
    const double bellW = row.muted ? 11 + 4 : 0;
    const QString name = listText(row.name);
    // The name gets its natural width or what is left after the bell and a gap of 4, whichever is
    // smaller. The bell stands at the right end of the line and not directly after the name.
    const double nameW = std::min(listTextWidth(body_, name), std::max(0.0, textRight - nx - bellW - 4));
    listDrawLine(p, body_, listColor(pal_.text), QRectF(nx, linesTop, nameW + 1, l1), name);
    if (row.muted) listBellSlash(p, QPointF(textRight - 6, linesTop + l1 / 2), 11, listColor(pal_.text3));
    // Second line: subtitle (chip or plain), unread badge.
    const double y2 = linesTop + l1 + 2;
    double subRight = textRight;
    if (row.unread >= 1) {
        const double bw = listBadgeWidth(caption2_, row.unread);
        listBadge(p, caption2_, QRectF(textRight - bw, y2 + (l2 - 20) / 2, bw, 20), row.unread, listColor(pal_.badge));
        // Only the second line gives way to the badge; the name above still runs to textRight.
        subRight -= bw + 8 + 4;
    }
    if (listPresent(row.subtitle)) {
        const QString sub = listText(*row.subtitle);
        if (row.chip) {
            const double w = std::min(listTextWidth(captionMedium_, sub) + 16, std::max(0.0, subRight - x));
            const QRectF chip(x, y2 + (l2 - capH_ - 4) / 2, w, capH_ + 4);
            p.setPen(QPen(listColor(pal_.chipBorder), 0.5));
            p.setBrush(listColor(pal_.chipBg));
            p.drawRoundedRect(chip.adjusted(0.25, 0.25, -0.25, -0.25), chip.height() / 2, chip.height() / 2);
            listDrawLine(p, captionMedium_, listColor(pal_.text2), chip.adjusted(8, 0, -8, 0), sub);
        } else {
            listDrawLine(p, subheadline_, listColor(pal_.text3), QRectF(x, y2, subRight - x, l2), sub);
        }
    }
    p.restore();
}

// Lays out from the right: badge, then time, then bell, with the name taking the rest. The
// subtitle stops at the badge but runs beneath the time and the bell.
void ChatListWidget::paintGroupRow(QPainter& p, const QRectF& r, const ChatRowData& row, bool pressed) {
    p.save();
    // setOpacity replaces the current value, so the fade set by paintEvent has to be multiplied
    // in: a pressed row in a half-open group is drawn at 0.35.
    p.setOpacity(p.opacity() * (pressed ? 0.7 : 1));
    const bool none = row.avatar.shape == "none";
    double x = r.left() + (none ? 12 : 8);
    double right = r.right() - (none ? 12 : 8);
    if (!none) {
        const QRectF frame(x, r.center().y() - kGroupAvatar / 2, kGroupAvatar, kGroupAvatar);
        // The prefix gives this avatar a different key from a top row with the same id, which may
        // be on screen at the same time.
        avatars_.paint(p, frame, row.avatar, kGroupAvatar, devicePixelRatioF(), now(), "g/" + row.id);
        x += kGroupAvatar + 10;
    }
    if (row.unread >= 1) {
        const double bw = listBadgeWidth(caption2_, row.unread);
        listBadge(p, caption2_, QRectF(right - bw, r.center().y() - 10, bw, 20), row.unread, listColor(pal_.badge));
        right -= bw + 10;
    }
    const double l1 = std::max({subH_, capH_, 20.0});
    const bool second = listPresent(row.subtitle) || !none;
    const double top = r.center().y() - (l1 + (second ? 2 + footH_ : 0)) / 2;
    double nx = x;
    if (row.pinned) {
        listPin(p, QPointF(nx + 5, top + l1 / 2), 11, listColor(pal_.text2));
        nx += 14;
    }
    double tail = right;
    if (listPresent(row.when)) {
        const QString when = listText(*row.when);
        const double w = listTextWidth(caption_, when);
        listDrawLine(p, caption_, listColor(pal_.text3), QRectF(tail - w, top, w + 1, l1), when);
        tail -= w + 4;
    }
    if (row.muted) {
        listBellSlash(p, QPointF(tail - 6, top + l1 / 2), 11, listColor(pal_.text3));
        tail -= 15;
    }
    listDrawLine(p, subheadlineMedium_, listColor(pal_.text), QRectF(nx, top, std::max(0.0, tail - 4 - nx), l1),
                 listText(row.name));
    if (listPresent(row.subtitle))
        listDrawLine(p, footnote_, listColor(pal_.text3), QRectF(x, top + l1 + 2, right - x, footH_),
                     listText(*row.subtitle));
    p.restore();
}

void ChatListWidget::paintGroup(QPainter& p, const QRectF& r, const std::string& id) {
    const auto& data = *model_->data();
    auto it = data.groups.find(id);
    for (const auto& part : groupParts(id)) {
        const QRectF pr(r.left(), r.top() + part.y, r.width(), part.h);
        // r is as high as the group's current extra, so parts beyond it are skipped while the
        // group grows, as are parts outside the widget.
        if (pr.top() > r.bottom() || pr.bottom() < 0 || pr.top() > height()) continue;
        switch (part.part) {
        case Part::Caption:
        case Part::AiCaption: {
            const bool ai = part.part == Part::AiCaption;
            const double topPad = ai ? 10 : 4;
            const QRectF line(pr.left() + 8, pr.top() + topPad, pr.width() - 16, capH_);
            const QColor colour = listColor(pal_.text3);
            if (ai)
                listSparkles(p, QPointF(line.left() + 6, line.center().y()), 11, colour);
            else
                listBubble(p, QPointF(line.left() + 6, line.center().y()), 11, colour);
            const std::string text = ai ? it->second.aiHeader.value_or("Tarn AI") : it->second.header;
            listDrawLine(p, captionSemibold_, colour, line.adjusted(12 + 5, 0, 0, 0), listText(text));
            break;
        }
        case Part::Loading:
            listDrawLine(p, subheadline_, listColor(pal_.text3), pr.adjusted(16, 8, -16, -8),
                         listText(data.loadingText));
            break;
        case Part::Row:
            paintGroupRow(p, pr, *part.row, pressed_ == "g:" + id + "/" + part.row->id);
            ++rowsPainted_;
            break;
        }
    }
}

void ChatListWidget::paintEvent(QPaintEvent*) {
    rowsPainted_ = 0;
    const auto& data = model_->data();
    if (!data) return; // clear until the first document
    ensureFonts();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Cleared before any avatar is drawn, so the flag read at the end of this paint speaks for
    // this frame alone.
    avatars_.resetPaintedBot();
    const double header = headerHeight();
    p.save();
    // Keeps rows out of the filter bar's area, whose backdrop is translucent.
    p.setClipRect(QRectF(0, header, width(), height() - header));
    if (data->emptyText) {
        const QRectF r(kSidePad + 8, header + 12 - offset_, width() - 2 * kSidePad - 16, subH_);
        if (r.bottom() > header) listDrawLine(p, subheadline_, listColor(pal_.text3), r, listText(*data->emptyText));
    }
    if (blockTops_.size() >= 2) {
        const double w = width() - 2 * kSidePad;
        for (std::size_t i = firstVisibleBlock(offset_ + header); i + 1 < blockTops_.size(); ++i) {
            const double top = blockTops_[i] - offset_;
            if (top > height()) break;
            const ChatRowData& row = data->rows[i];
            const auto [frac, extra] = blockState(i);
            // An overshooting spring may pass 1, so opacity and chevron take the clamped value
            // while the geometry follows the raw one and swings slightly past its rest size.
            const double f = std::clamp(frac, 0.0, 1.0);
            const double rowH = topRowHeight(row);
            const QRectF card(kSidePad, top + 4 * frac, w, rowH + frac * (extra + 8));
            if (frac > 0.001) {
                p.save();
                p.setOpacity(f);
                QPainterPath shape;
                shape.addRoundedRect(card, 16, 16);
                p.fillPath(shape, listColor(pal_.groupBg));
                p.setPen(QPen(listColor(pal_.groupBorder), 0.5));
                p.setBrush(Qt::NoBrush);
                p.drawRoundedRect(card.adjusted(0.25, 0.25, -0.25, -0.25), 16, 16);
                p.restore();
            }
            const QRectF rowRect(kSidePad + 4 * frac, top + 8 * frac, w - 8 * frac, rowH);
            paintTopRow(p, rowRect, row, f, pressed_ == "r:" + row.id);
            ++rowsPainted_;
            if (frac > 0.001 && row.expandable) {
                p.save();
                QPainterPath clip;
                clip.addRoundedRect(card, 16, 16);
                // IntersectClip is needed here: the default would replace the clip set above and
                // let the group paint into the filter bar. The second clip uncovers the group from
                // its top down to extra * frac.
                p.setClipPath(clip, Qt::IntersectClip);
                p.setClipRect(QRectF(card.left(), rowRect.bottom(), card.width(), extra * frac), Qt::IntersectClip);
                p.setOpacity(f);
                paintGroup(p, QRectF(rowRect.left(), rowRect.bottom(), rowRect.width(), extra), row.id);
                p.restore();
            }
        }
    }
    p.restore();
    if (header > 0) paintFilters(p);
    // Bots alone need a slower beat than the 16 ms that modelChanged starts for springs. A timer
    // that is already running is left alone.
    if (avatars_.paintedBot() && botsMayMove() && !timer_.isActive()) timer_.start(34);
}

} // namespace tarn::chat
