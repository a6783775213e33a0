/*
 * Lays out and paints a widget face from a tree of nodes. Factory functions build the tree; a
 * parent asks its children for a size at an offered width and, when painting, hands them the
 * rectangle they end up with. Stacks divide their space by what children answer to flexible,
 * spacer and fillsHeight, while wrappers delegate to the child they hold. paintFace starts the run
 * on a fresh image. Drawn texts, tap areas and the ticking flag are written through optional
 * pointers in the context during painting, not during measuring.
 */
#include "widgethost/wq_view.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainterPath>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <limits>

#include "widgethost/widget_models.h"

namespace tarn::widgets {

namespace {

// Stands for no limit, both as the height of a text's wrapping box and as the width offered to the
// fixed children of a row.
constexpr double kUnbounded = 1e6;

// A text that first shrinks towards its minimum scale and is then cut with an ellipsis. Measuring
// and painting derive the font from the width in the same way, so the same width gives the same
// font and lines.
class TextNode : public WNode {
public:
    // spec_ is declared before str_ and so is initialised first; str_ has to read from it because
    // the parameter has been moved from. A limit below 1 means no line limit, and the text is then
    // prepared for 64 lines.
    explicit TextNode(TextSpec spec)
        : spec_(std::move(spec)), str_(faceText(spec_.text, spec_.lineLimit < 1 ? 64 : spec_.lineLimit)) {}

    QSizeF measure(const WContext&, double width) const override {
        // The width is enough as a key, since the text and its font settings do not change after
        // construction and the context is not used.
        if (cached_ && cachedWidth_ == width) return cachedSize_;
        cachedSize_ = measureText(width);
        cachedWidth_ = width;
        cached_ = true;
        return cachedSize_;
    }
    QSizeF measureText(double width) const {
        QFont f = fontFor(width);
        QFontMetricsF fm(f);
        // A pixel for the last glyph's overhang beyond its advance.
        if (spec_.lineLimit == 1) return {std::min(std::ceil(fm.horizontalAdvance(str_)) + 1, width), fm.height()};
        // The text is cut to its line limit before it is measured, so the height is that of the
        // lines that will be drawn.
        QRectF r = fm.boundingRect(QRectF(0, 0, width, kUnbounded), Qt::TextWordWrap, shownLines(f, width));
        return {std::min(r.width() + 1, width), r.height()};
    }
    void paint(QPainter& p, WContext& ctx, const QRectF& rect) const override {
        QFont f = fontFor(rect.width());
        p.setFont(f);
        WColor c = spec_.color ? *spec_.color : spec_.secondary ? ctx.secondary() : ctx.primary();
        p.setPen(qColor(c));
        const Qt::Alignment h = spec_.align == Align::Center     ? Qt::AlignHCenter
                                : spec_.align == Align::Trailing ? Qt::AlignRight
                                                                 : Qt::AlignLeft;
        if (spec_.gradientTo) {
            // The gradient ends at the measured text width, not at the rectangle's edge, so a
            // short text in a wide rectangle still runs through both colours.
            QLinearGradient g(
                rect.topLeft(),
                QPointF(rect.left() + std::min(rect.width(), measure(ctx, rect.width()).width()), rect.top()));
            g.setColorAt(0, qColor(c));
            g.setColorAt(1, qColor(*spec_.gradientTo));
            p.setPen(QPen(QBrush(g), 1));
        }
        // Goes into the record of the drawn text: the line limit and the smallest font the text
        // may shrink to.
        const TextFit fit{spec_.lineLimit, scaledFont(spec_.minScale)};
        if (spec_.lineLimit == 1) {
            drawText(p, ctx, rect, int(h | Qt::AlignVCenter), str_, fit);
        } else {
            p.save();
            p.setClipRect(rect, Qt::IntersectClip);
            // drawText adds no entry for an empty string, so the earlier count tells whether the
            // last entry belongs to this text.
            const std::size_t noted = ctx.texts ? ctx.texts->size() : 0;
            drawText(p, ctx, rect, int(h | Qt::AlignTop | Qt::TextWordWrap), shownLines(f, rect.width()), fit);
            // What was given, not the shortened lines, is the text to judge the fit by.
            if (ctx.texts && ctx.texts->size() > noted) ctx.texts->back().full = str_.toStdString();
            p.restore();
        }
    }
    bool flexible() const override { return true; }

private:
    // Without a limit any text fits, which also keeps fontFor from shrinking it.
    bool fitsLines(const QFont& f, double width, const QString& s) const {
        return spec_.lineLimit < 1 || wrappedLineCount(f, width, s) <= spec_.lineLimit;
    }
    // The wrapped text cut short with "…" where it needs more lines than allowed.
    QString shownLines(const QFont& f, double width) const {
        if (fitsLines(f, width, str_)) return str_;
        // Binary search for the longest start that fits together with the ellipsis. lo is the
        // longest length accepted so far. Rounding mid up keeps the loop moving: with lo 6 and hi
        // 7, mid is 7, so either lo rises or hi falls. If no length is accepted, the ellipsis
        // alone remains.
        qsizetype lo = 0, hi = str_.size();
        while (lo < hi) {
            const qsizetype mid = (lo + hi + 1) / 2;
            if (fitsLines(f, width, str_.left(mid).trimmed() + QChar(0x2026)))
                lo = mid;
            else
                hi = mid - 1;
        }
        return str_.left(lo).trimmed() + QChar(0x2026);
    }
    QFont scaledFont(double scale) const {
        QFont f = styleFont(spec_.style, spec_.weight);
        // Rounded down to whole pixels, so 17 at 0.8 gives 13, and held at 1 or more because a
        // pixel size must be positive.
        if (scale < 1.0) f.setPixelSize(std::max(1, static_cast<int>(std::floor(f.pixelSize() * scale))));
        return f;
    }
    // Shrinks a text down to its minimum scale before it is cut.
    QFont fontFor(double width) const {
        QFont f = styleFont(spec_.style, spec_.weight);
        if (spec_.minScale >= 1.0) return f;
        const double base = f.pixelSize();
        if (spec_.lineLimit != 1) {
            // Tries steps of 5 percent from full size: with a minimum of 0.8, 17 pixels is tried
            // as 17, 16, 15, 14 and 13. The tolerance keeps the last step from being lost to
            // rounding in the repeated subtraction. If none fits, shownLines cuts the text at the
            // minimum size.
            for (double scale = 1.0; scale >= spec_.minScale - 1e-9; scale -= 0.05) {
                f.setPixelSize(std::max(1, static_cast<int>(std::floor(base * scale))));
                if (fitsLines(f, width, str_)) return f;
            }
            return scaledFont(spec_.minScale);
        }
        const double wanted = QFontMetricsF(f).horizontalAdvance(str_) + 1;
        if (wanted <= width || wanted <= 0) return f;
        // One line needs no search, as its width grows roughly with the font size: 120 wanted in
        // 100 gives 0.83, and 17 pixels become 14. A minimum of 0.9 stops at 15, and drawText
        // elides what still does not fit.
        const double scale = std::max(spec_.minScale, width / wanted);
        f.setPixelSize(std::max(1, static_cast<int>(std::floor(base * scale))));
        return f;
    }
    TextSpec spec_;
    QString str_;
    mutable bool cached_ = false;
    mutable double cachedWidth_ = 0;
    mutable QSizeF cachedSize_;
};

// A column or a row of children with equal gaps. Size and placement come from the same
// measurements, so a stack given its measured size places its children as they were measured.
class StackNode : public WNode {
public:
    StackNode(std::vector<WNodePtr> children, double spacing, bool vertical, Align align, bool centerV)
        : children_(std::move(children)), spacing_(spacing), vertical_(vertical), align_(align), centerV_(centerV) {}

    // Parents measure a child several times at one width while laying out;
    // nodes are built for one painting, so the last answer is kept.
    QSizeF measure(const WContext& ctx, double width) const override {
        // The margin is part of the key, so a node measured under another margin is worked out
        // anew.
        if (cached_ && cachedWidth_ == width && cachedMargin_ == ctx.margin) return cachedSize_;
        cachedSize_ = measureStack(ctx, width);
        cachedWidth_ = width;
        cachedMargin_ = ctx.margin;
        cached_ = true;
        return cachedSize_;
    }

    QSizeF measureStack(const WContext& ctx, double width) const {
        // Without this return, size() - 1 below would wrap round to a huge number of gaps.
        if (children_.empty()) return {0, 0};
        if (vertical_) {
            double h = 0, w = 0;
            for (const auto& c : children_) {
                QSizeF s = c->measure(ctx, width);
                h += s.height();
                w = std::max(w, s.width());
            }
            // Three children have two gaps. The width is capped at the offer, but the height is
            // not; paint clips a column that gets less than it asked for.
            return {std::min(w, width), h + spacing_ * static_cast<double>(children_.size() - 1)};
        }
        auto widths = rowWidths(ctx, width);
        double h = 0, w = 0;
        for (std::size_t i = 0; i < children_.size(); ++i) {
            // Heights are taken at the widths the row really gives, since a squeezed text may need
            // more lines.
            h = std::max(h, children_[i]->measure(ctx, widths[i]).height());
            w += widths[i];
        }
        return {w + spacing_ * static_cast<double>(children_.size() - 1), h};
    }

    bool flexible() const override { return true; }

    void paint(QPainter& p, WContext& ctx, const QRectF& rect) const override {
        if (children_.empty()) return;
        p.save();
        // Children that do not fit run past the edge and are cut there. Intersecting keeps the
        // clips of outer nodes in force.
        p.setClipRect(rect, Qt::IntersectClip);
        if (vertical_)
            paintColumn(p, ctx, rect);
        else
            paintRow(p, ctx, rect);
        p.restore();
    }

private:
    // Measures all children first, because the space for spacers is known only once the total is.
    // Children are then placed from the top down.
    void paintColumn(QPainter& p, WContext& ctx, const QRectF& rect) const {
        std::vector<double> heights;
        double total = spacing_ * static_cast<double>(children_.size() - 1);
        int spacers = 0;
        for (const auto& c : children_) {
            heights.push_back(c->measure(ctx, rect.width()).height());
            total += heights.back();
            if (c->spacer()) ++spacers;
        }
        // Two children of 20 and 30, a spacer of at least 4 and gaps of 8 make 70; in a height of
        // 100 the spacer gets the other 30 and becomes 34. A column that is too tall has no extra,
        // and its spacers keep their minimum.
        const double extra = std::max(0.0, rect.height() - total);
        double y = rect.top();
        for (std::size_t i = 0; i < children_.size(); ++i) {
            double h = heights[i] + (children_[i]->spacer() && spacers ? extra / spacers : 0);
            double w = rect.width();
            double x = rect.left();
            // Fixed-size children keep their width; flexible ones take the column's.
            if (!children_[i]->spacer() && (align_ != Align::Leading || !children_[i]->flexible())) {
                // A leading column leaves flexible children at full width, so a text's own
                // alignment works across the column. When centred, a child 60 wide in a column of
                // 100 starts at 20.
                w = std::min(rect.width(), children_[i]->measure(ctx, rect.width()).width());
                if (align_ != Align::Leading)
                    x = align_ == Align::Center ? rect.left() + (rect.width() - w) / 2 : rect.right() - w;
            }
            children_[i]->paint(p, ctx, QRectF(x, y, w, h));
            y += h + spacing_;
        }
    }

    void paintRow(QPainter& p, WContext& ctx, const QRectF& rect) const {
        auto widths = rowWidths(ctx, rect.width());
        double x = rect.left();
        for (std::size_t i = 0; i < children_.size(); ++i) {
            double h = children_[i]->spacer() || children_[i]->fillsHeight()
                           ? rect.height()
                           : children_[i]->measure(ctx, widths[i]).height();
            // A child 20 high in a row of 50 starts 15 down when centred. Spacers and full-height
            // children start at the top either way.
            double y = centerV_ ? rect.top() + (rect.height() - h) / 2 : rect.top();
            children_[i]->paint(p, ctx, QRectF(x, y, widths[i], std::min(h, rect.height())));
            x += widths[i] + spacing_;
        }
    }

    // Fixed children get their own width, texts share what is left, and
    // spacers take the rest beyond their minimum.
    std::vector<double> rowWidths(const WContext& ctx, double width) const {
        // Needs at least one child; measureStack and paint both return early for an empty stack.
        // The first pass sets aside the gaps, spacer minimums and fixed widths. It tests for
        // spacers first because they also report themselves as flexible.
        const std::size_t n = children_.size();
        std::vector<double> w(n, 0);
        double used = spacing_ * static_cast<double>(n - 1);
        int spacers = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (children_[i]->spacer()) {
                w[i] = children_[i]->measure(ctx, width).width();
                ++spacers;
            } else if (!children_[i]->flexible())
                w[i] = children_[i]->measure(ctx, kUnbounded).width();
            else
                continue;
            used += w[i];
        }
        double avail = std::max(0.0, width - used);
        double ideal = 0;
        for (std::size_t i = 0; i < n; ++i)
            if (children_[i]->flexible() && !children_[i]->spacer()) {
                // Each text is measured against the whole remainder, not a share of it, so
                // together they may ask for more than there is.
                w[i] = children_[i]->measure(ctx, avail).width();
                ideal += w[i];
            }
        if (ideal > avail && ideal > 0) {
            // The texts shrink in proportion: 120 and 80 wanted with 130 left become 78 and 52.
            // Spacers then stay at their minimum.
            for (std::size_t i = 0; i < n; ++i)
                if (children_[i]->flexible() && !children_[i]->spacer()) w[i] = w[i] * avail / ideal;
        } else if (spacers) {
            // In a width of 200 with gaps of 30, a fixed child of 40 and texts of 60 and 50, the
            // spacers share the remaining 20 equally, on top of their minimum.
            for (std::size_t i = 0; i < n; ++i)
                if (children_[i]->spacer()) w[i] += (avail - ideal) / spacers;
        }
        return w;
    }

    std::vector<WNodePtr> children_;
    double spacing_;
    bool vertical_;
    Align align_;
    bool centerV_;
    mutable bool cached_ = false;
    mutable double cachedWidth_ = 0, cachedMargin_ = 0;
    mutable QSizeF cachedSize_;
};

// Reports its minimum in both directions because it does not know whether it stands in a row or a
// column; the stack adds the spare space.
class SpacerNode : public WNode {
public:
    explicit SpacerNode(double min) : min_(min) {}
    QSizeF measure(const WContext&, double) const override { return {min_, min_}; }
    void paint(QPainter&, WContext&, const QRectF&) const override {}
    bool flexible() const override { return true; }
    bool spacer() const override { return true; }

private:
    double min_;
};

// Space around a child. The child's flexible and spacer answers pass through, so a padded spacer
// still stretches in its stack.
class PaddingNode : public WNode {
public:
    PaddingNode(WNodePtr child, double t, double l, double b, double r)
        : child_(std::move(child)), t_(t), l_(l), b_(b), r_(r) {}
    QSizeF measure(const WContext& ctx, double width) const override {
        // A width of 100 with 12 on both sides offers the child 76. Insets wider than the offer
        // give the child 0 instead of a negative width.
        QSizeF s = child_->measure(ctx, std::max(0.0, width - l_ - r_));
        return {s.width() + l_ + r_, s.height() + t_ + b_};
    }
    void paint(QPainter& p, WContext& ctx, const QRectF& rect) const override {
        // adjusted takes the left side first, unlike the constructor, which starts with the top.
        child_->paint(p, ctx, rect.adjusted(l_, t_, -r_, -b_));
    }
    bool flexible() const override { return child_->flexible(); }
    bool spacer() const override { return child_->spacer(); }

private:
    WNodePtr child_;
    double t_, l_, b_, r_;
};

// Fixes a child's width, height or both; zero or less leaves that side to the child. A fixed width
// also makes the node a fixed child of a row, so it is not squeezed along with the texts.
class FrameNode : public WNode {
public:
    FrameNode(WNodePtr child, double w, double h) : child_(std::move(child)), w_(w), h_(h) {}
    QSizeF measure(const WContext& ctx, double width) const override {
        double w = w_ > 0 ? w_ : width;
        // The child's height is asked for at the fixed width, or at the full offer if the width is
        // free. Narrowing a free width to the child's own comes after that and does not change the
        // height.
        double h = h_ > 0 ? h_ : child_->measure(ctx, w).height();
        if (w_ <= 0) w = std::min(width, child_->measure(ctx, width).width());
        return {w, h};
    }
    void paint(QPainter& p, WContext& ctx, const QRectF& rect) const override {
        const double w = w_ > 0 ? std::min(w_, rect.width()) : rect.width();
        const double h = h_ > 0 ? std::min(h_, rect.height()) : rect.height();
        // A fixed height is centred in a taller rectangle, so 20 in 50 starts 15 down. Across, the
        // child stays at the left edge.
        child_->paint(p, ctx, QRectF(rect.left(), rect.top() + (rect.height() - h) / 2, w, h));
    }
    bool flexible() const override { return w_ <= 0 && child_->flexible(); }

private:
    WNodePtr child_;
    double w_, h_;
};

// Gives its child the leftover space by acting as a spacer that paints. In a column that is a
// share of the spare height at full width, in a row a share of the spare width at full height.
class FillingNode : public WNode {
public:
    explicit FillingNode(WNodePtr child) : child_(std::move(child)) {}
    // No minimum of its own: a stack hands it what is left.
    QSizeF measure(const WContext&, double) const override { return {0, 0}; }
    void paint(QPainter& p, WContext& ctx, const QRectF& rect) const override { child_->paint(p, ctx, rect); }
    bool flexible() const override { return true; }
    bool spacer() const override { return true; }

private:
    WNodePtr child_;
};

// A leaf painted by a function. A width of zero or less takes whatever is offered, and the height
// is reported as given, whatever the width.
class CustomNode : public WNode {
public:
    CustomNode(std::function<void(QPainter&, WContext&, const QRectF&)> draw, double w, double h, bool flex)
        : draw_(std::move(draw)), w_(w), h_(h), flex_(flex) {}
    QSizeF measure(const WContext&, double width) const override { return {w_ > 0 ? w_ : width, h_}; }
    void paint(QPainter& p, WContext& ctx, const QRectF& rect) const override {
        // Changes the function makes to the pen, brush, clip or transform end here and do not
        // reach the nodes painted next.
        p.save();
        draw_(p, ctx, rect);
        p.restore();
    }
    bool flexible() const override { return flex_; }

private:
    std::function<void(QPainter&, WContext&, const QRectF&)> draw_;
    double w_, h_;
    bool flex_;
};

// Paints the first candidate whose height fits, so the order matters: the preferred layout comes
// first and the most compact last. The last one is the fallback and also gives the size reported
// to the parent.
class ThatFitsNode : public WNode {
public:
    explicit ThatFitsNode(std::vector<WNodePtr> candidates) : candidates_(std::move(candidates)) {}
    QSizeF measure(const WContext& ctx, double width) const override {
        return candidates_.empty() ? QSizeF(0, 0) : candidates_.back()->measure(ctx, width);
    }
    void paint(QPainter& p, WContext& ctx, const QRectF& rect) const override {
        for (std::size_t i = 0; i < candidates_.size(); ++i) {
            QSizeF s = candidates_[i]->measure(ctx, rect.width());
            // With candidates 80, 50 and 30 high, a rectangle of 60 takes the second. The
            // tolerance accepts a height that is off by rounding; the width is not tested.
            if (s.height() <= rect.height() + 1e-6 || i + 1 == candidates_.size()) {
                candidates_[i]->paint(
                    p, ctx, QRectF(rect.left(), rect.top(), rect.width(), std::min(s.height(), rect.height())));
                return;
            }
        }
    }
    bool flexible() const override { return true; }

private:
    std::vector<WNodePtr> candidates_;
};

// Records where its child is painted, together with an action. Painting fills the list, so a
// ThatFitsNode candidate that was passed over leaves no tap area.
class TapNode : public WNode {
public:
    TapNode(WNodePtr child, TapAction action) : child_(std::move(child)), action_(std::move(action)) {}
    QSizeF measure(const WContext& ctx, double width) const override { return child_->measure(ctx, width); }
    void paint(QPainter& p, WContext& ctx, const QRectF& rect) const override {
        // Outer targets first: the host looks from the back, so the innermost wins.
        if (ctx.taps) ctx.taps->push_back({p.transform().mapRect(rect), action_});
        child_->paint(p, ctx, rect);
    }
    bool flexible() const override { return child_->flexible(); }
    bool spacer() const override { return child_->spacer(); }

private:
    WNodePtr child_;
    TapAction action_;
};

// Small wrappers: they measure as their child and change how it is placed.
class WrapNode : public WNode {
public:
    // Backdrop is the kind that calls draw_, over the whole rectangle and not just the child's
    // box; Clipped is the one that reads radius_.
    enum class Kind { FullHeight, Centered, Backdrop, Clipped };
    WrapNode(Kind kind, WNodePtr child, std::function<void(QPainter&, WContext&, const QRectF&)> draw = {},
             double radius = 0)
        : kind_(kind), child_(std::move(child)), draw_(std::move(draw)), radius_(radius) {}
    QSizeF measure(const WContext& ctx, double width) const override { return child_->measure(ctx, width); }
    void paint(QPainter& p, WContext& ctx, const QRectF& rect) const override {
        switch (kind_) {
        case Kind::FullHeight: child_->paint(p, ctx, rect); return;
        case Kind::Centered: {
            const double h = std::min(rect.height(), child_->measure(ctx, rect.width()).height());
            child_->paint(p, ctx, QRectF(rect.left(), rect.top() + (rect.height() - h) / 2, rect.width(), h));
            return;
        }
        case Kind::Backdrop:
            // Restored before the child is painted, so the child does not inherit the backdrop's
            // pen, brush or clip.
            p.save();
            draw_(p, ctx, rect);
            p.restore();
            child_->paint(p, ctx, rect);
            return;
        case Kind::Clipped: {
            p.save();
            QPainterPath path;
            // The child's own box: a 16:9 picture is narrower than a tall rectangle.
            const QSizeF s = child_->measure(ctx, rect.width());
            // A child of 100 by 56 in a rectangle of 100 by 80 gives a box starting 12 down. The
            // child is still painted with the full rectangle, so it must centre itself vertically,
            // as FrameNode does with a fixed height, to line up with this box.
            const QRectF box(rect.left(), rect.top() + std::max(0.0, (rect.height() - s.height()) / 2),
                             std::min(rect.width(), s.width()), std::min(rect.height(), s.height()));
            path.addRoundedRect(box, radius_, radius_);
            p.setClipPath(path, Qt::IntersectClip);
            child_->paint(p, ctx, rect);
            p.restore();
            return;
        }
        }
    }
    bool flexible() const override { return child_->flexible(); }
    // FullHeight hides that its child is a spacer, so a stack sizes it like an ordinary child
    // instead of handing it spare space.
    bool spacer() const override { return kind_ != Kind::FullHeight && child_->spacer(); }
    bool fillsHeight() const override { return kind_ == Kind::FullHeight || child_->fillsHeight(); }

private:
    Kind kind_;
    WNodePtr child_;
    std::function<void(QPainter&, WContext&, const QRectF&)> draw_;
    double radius_;
};

// Places small nodes in the corners of a base. Size and flexibility come from the base alone, so
// adding an overlay does not move anything else in the layout.
class OverlayNode : public WNode {
public:
    OverlayNode(WNodePtr base, std::vector<Overlay> overlays)
        : base_(std::move(base)), overlays_(std::move(overlays)) {}
    QSizeF measure(const WContext& ctx, double width) const override { return base_->measure(ctx, width); }
    void paint(QPainter& p, WContext& ctx, const QRectF& rect) const override {
        base_->paint(p, ctx, rect);
        const QSizeF s = base_->measure(ctx, rect.width());
        // The corners are those of the base's measured box, centred in height, not those of a
        // taller rectangle around it.
        const QRectF box(rect.left(), rect.top() + std::max(0.0, (rect.height() - s.height()) / 2),
                         std::min(rect.width(), s.width()), std::min(rect.height(), s.height()));
        for (const Overlay& o : overlays_) {
            const QRectF in = box.adjusted(o.inset, o.inset, -o.inset, -o.inset);
            const QSizeF os = o.node->measure(ctx, in.width());
            // In a box of 100 by 56 at the origin with an inset of 6, a badge of 20 by 20 at
            // bottom trailing lands at x 74, y 30. Larger overlays are capped at the inset box,
            // and later ones are painted over earlier ones.
            const double w = std::min(os.width(), in.width()), h = std::min(os.height(), in.height());
            const bool trailing = o.corner == Corner::TopTrailing || o.corner == Corner::BottomTrailing;
            const bool bottom = o.corner == Corner::BottomLeading || o.corner == Corner::BottomTrailing;
            o.node->paint(p, ctx,
                          QRectF(trailing ? in.right() - w : in.left(), bottom ? in.bottom() - h : in.top(), w, h));
        }
    }
    bool flexible() const override { return base_->flexible(); }

private:
    WNodePtr base_;
    std::vector<Overlay> overlays_;
};

} // namespace

WNodePtr fullHeight(WNodePtr child) { return std::make_shared<WrapNode>(WrapNode::Kind::FullHeight, std::move(child)); }
WNodePtr centered(WNodePtr child) { return std::make_shared<WrapNode>(WrapNode::Kind::Centered, std::move(child)); }
WNodePtr backdrop(WNodePtr child, std::function<void(QPainter&, WContext&, const QRectF&)> draw) {
    return std::make_shared<WrapNode>(WrapNode::Kind::Backdrop, std::move(child), std::move(draw));
}
WNodePtr clipped(WNodePtr child, double radius) {
    return std::make_shared<WrapNode>(WrapNode::Kind::Clipped, std::move(child), nullptr, radius);
}
WNodePtr overlaid(WNodePtr base, std::vector<Overlay> overlays) {
    return std::make_shared<OverlayNode>(std::move(base), std::move(overlays));
}

QColor qColor(const WColor& c) { return QColor::fromRgbF(float(c.r), float(c.g), float(c.b), float(c.a)); }

// Sizes are in pixels, not points, so they do not change with the screen's dots per inch. The
// family is that of the application's default font.
QFont styleFont(TextStyle style, Weight weight) {
    QFont f;
    int px = 17;
    switch (style) {
    case TextStyle::Caption2: px = 11; break;
    case TextStyle::Caption: px = 12; break;
    case TextStyle::Footnote: px = 13; break;
    case TextStyle::Subheadline: px = 15; break;
    case TextStyle::Callout: px = 16; break;
    case TextStyle::Title3: px = 20; break;
    case TextStyle::Title2: px = 22; break;
    case TextStyle::Headline:
        px = 17;
        // A headline left at regular becomes semibold; medium or bold is kept as asked.
        if (weight == Weight::Regular) weight = Weight::Semibold;
        break;
    case TextStyle::Body: px = 17; break;
    case TextStyle::Title: px = 28; break;
    }
    f.setPixelSize(px);
    switch (weight) {
    case Weight::Regular: f.setWeight(QFont::Normal); break;
    case Weight::Medium: f.setWeight(QFont::Medium); break;
    case Weight::Semibold: f.setWeight(QFont::DemiBold); break;
    case Weight::Bold: f.setWeight(QFont::Bold); break;
    }
    return f;
}

WNodePtr text(TextSpec spec) { return std::make_shared<TextNode>(std::move(spec)); }
WNodePtr vstack(std::vector<WNodePtr> children, double spacing, Align align) {
    // Vertical centring is read by rows alone, so a column passes false; hstack likewise passes
    // Leading, which the row layout does not read.
    return std::make_shared<StackNode>(std::move(children), spacing, true, align, false);
}
WNodePtr hstack(std::vector<WNodePtr> children, double spacing, bool centerVertically) {
    return std::make_shared<StackNode>(std::move(children), spacing, false, Align::Leading, centerVertically);
}
WNodePtr spacerNode(double minLength) { return std::make_shared<SpacerNode>(minLength); }
WNodePtr padded(WNodePtr child, double top, double leading, double bottom, double trailing) {
    return std::make_shared<PaddingNode>(std::move(child), top, leading, bottom, trailing);
}
WNodePtr framed(WNodePtr child, double width, double height) {
    return std::make_shared<FrameNode>(std::move(child), width, height);
}
WNodePtr filling(WNodePtr child) { return std::make_shared<FillingNode>(std::move(child)); }
WNodePtr custom(std::function<void(QPainter&, WContext&, const QRectF&)> draw, double width, double height,
                bool flexible) {
    return std::make_shared<CustomNode>(std::move(draw), width, height, flexible);
}
WNodePtr thatFits(std::vector<WNodePtr> candidates) { return std::make_shared<ThatFitsNode>(std::move(candidates)); }
WNodePtr tapTarget(WNodePtr child, TapAction action) {
    return std::make_shared<TapNode>(std::move(child), std::move(action));
}

// Limits the work by the number of lines a text may take, so a very long string is not converted
// in full. The line count is held between 1 and 64.
QString faceText(std::string_view s, int lines) {
    const auto chars = static_cast<qsizetype>(kFaceLineChars) * std::clamp(lines, 1, 64);
    // Four bytes at most a character: no more than this is ever converted.
    std::size_t bytes = std::min(s.size(), static_cast<std::size_t>(chars) * 4 + 4);
    while (bytes < s.size() && bytes > 0 && (static_cast<unsigned char>(s[bytes]) & 0xC0) == 0x80) --bytes;
    // bytes has been moved back over continuation bytes, so a cut inside a three-byte character
    // leaves out the whole character instead of decoding a fragment.
    QString out = QString::fromUtf8(s.data(), static_cast<qsizetype>(bytes));
    if (out.size() <= chars && bytes == s.size()) return out;
    if (out.size() > chars) {
        // Cut between two characters, never inside one.
        QTextBoundaryFinder bounds(QTextBoundaryFinder::Grapheme, out);
        // The limit counts UTF-16 units and can fall inside an emoji or between a letter and its
        // combining accent; the cut then moves back to before it.
        bounds.setPosition(chars);
        if (!bounds.isAtBoundary()) bounds.toPreviousBoundary();
        out.truncate(std::max<qsizetype>(0, bounds.position()));
    }
    return out + QChar(0x2026);
}

// Uses the same rounding as TextNode's one-line measure, so a text given this width in the same
// font is neither shrunk nor elided.
double textWidth(const QFont& font, const std::string& s) {
    return std::ceil(QFontMetricsF(font).horizontalAdvance(faceText(s))) + 1;
}

// fontFor uses the count to choose a size and shownLines to cut the text, so it has to break lines
// where the drawing will.
int wrappedLineCount(const QFont& font, double width, const QString& s) {
    // As QPainter lays out a wrapping text: line breaks become line separators.
    QString text = s;
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, font);
    QTextOption option;
    // A word wider than the line is not broken: it overflows and counts as one line.
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    int lines = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width must be set before the next createLine, since it decides how much text this
        // line takes and where the next begins.
        line.setLineWidth(width);
        ++lines;
    }
    layout.endLayout();
    return lines;
}

// Draws with the painter's current font and pen, so the caller sets them first, and records the
// result if the context has a list. One-line text is elided here; wrapping text is drawn as given
// and has to be cut beforehand.
void drawText(QPainter& p, WContext& ctx, const QRectF& rect, int flags, const QString& s, std::optional<TextFit> fit) {
    const QFontMetricsF fm(p.font());
    const bool wraps = flags & Qt::TextWordWrap;
    // Eliding leaves the last glyph's overhang room inside the rectangle.
    const QString shown = wraps ? s : fm.elidedText(s, Qt::ElideRight, rect.width() - 1);
    QRectF glyphs;
    p.drawText(rect, flags, shown, &glyphs);
    if (!ctx.texts || shown.isEmpty()) return;
    DrawnText d;
    d.text = shown.toStdString();
    d.full = s.toStdString();
    // Without a fit from the caller, the current font counts as the smallest allowed, with one
    // line, or no line limit when wrapping.
    d.fit = fit ? *fit : TextFit{wraps ? 0 : 1, p.font()};
    const QTransform& t = p.transform();
    d.box = t.mapRect(rect);
    d.glyphs = t.mapRect(glyphs);
    // The glyphs must lie inside what the clip lets through (half a pixel of slack).
    if (p.hasClipping()) {
        // The clip bounds come in the painter's local coordinates, like rect, and need the same
        // mapping before they can be compared with the glyphs.
        const QRectF clip = t.mapRect(p.clipBoundingRect());
        d.clipped = !clip.adjusted(-0.5, -0.5, 0.5, 0.5).contains(d.glyphs);
    }
    ctx.texts->push_back(std::move(d));
}

namespace {
// Shows the time left until a moment. Measuring uses a fixed sample text and painting the real
// remainder, so the layout does not shift from tick to tick.
class CountdownNode : public WNode {
public:
    CountdownNode(double until, TextSpec spec) : until_(until), spec_(std::move(spec)) {
        // The sample is 3600 seconds, one hour. A remainder that comes out wider goes through the
        // same shrinking and cutting as other texts.
        spec_.text = countdownText(3600);
    }
    QSizeF measure(const WContext& ctx, double width) const override { return text(spec_)->measure(ctx, width); }
    void paint(QPainter& p, WContext& ctx, const QRectF& rect) const override {
        TextSpec shown = spec_;
        shown.text = countdownText(until_ - ctx.now);
        text(shown)->paint(p, ctx, rect);
        // The flag is raised but not cleared here, so one running countdown among several is
        // enough; the caller has to start it at false. An expired countdown leaves it alone.
        if (ctx.ticking && until_ > ctx.now) *ctx.ticking = true;
    }
    bool flexible() const override { return true; }

private:
    double until_;
    TextSpec spec_;
};
} // namespace

WNodePtr countdown(double until, TextSpec spec) { return std::make_shared<CountdownNode>(until, std::move(spec)); }

// The size is in logical units, and root must not be null. The context is a copy, but its pointers
// still lead to the caller's lists, which is how the results get out.
QImage paintFace(const WNodePtr& root, QSize size, WContext ctx, double dpr) {
    // A face of 170 by 170 at a ratio of 1.5 becomes 255 by 255 pixels; a fraction of a pixel is
    // dropped.
    QImage img(QSize(int(size.width() * dpr), int(size.height() * dpr)), QImage::Format_ARGB32_Premultiplied);
    // Set before the painter starts, so nodes draw in logical units while the image holds the
    // finer pixels.
    img.setDevicePixelRatio(dpr);
    // A new QImage has undefined contents, so areas that no node paints would otherwise show
    // noise.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    root->paint(p, ctx, QRectF(0, 0, size.width(), size.height()));
    return img;
}

} // namespace tarn::widgets
