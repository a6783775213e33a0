/*
 * Builds the node trees that widget faces are made of, such as rows, pills, covers, rings and
 * buttons, along with their painting. The functions run when a face is composed and return nodes;
 * the lambdas inside them run later, at paint time, so they hold copies of what they need and take
 * their inks from the context passed in. Sizes worked out while composing must agree with the
 * insets used while painting. Lists prepare several candidates of different length and leave the
 * choice to thatFits, and guarded replaces a face's content when the snapshot is absent, locked or
 * signed out.
 */
#include "widgethost/wq_components.h"

#include <QLinearGradient>
#include <QLocale>
#include <QPainterPath>

#include <cmath>

#include "widgethost/widget_controls.h"
#include "widgethost/widget_layout.h"
#include "widgethost/wq_icons.h"

namespace tarn::widgets {

namespace {

// Multiplies the alpha the colour already has, so a translucent ink gets fainter still: 0.5 with
// 0.14 gives 0.07.
WColor wqOpacity(WColor c, double a) {
    c.a *= a;
    return c;
}

QPainterPath wqRounded(const QRectF& r, double radius) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

QPainterPath wqCapsule(const QRectF& r) { return wqRounded(r, std::min(r.width(), r.height()) / 2); }

// A picture scaled to fill (cropped) or to fit `rect`.
void wqDrawImage(QPainter& p, const QImage& img, const QRectF& rect, bool fill) {
    // The scaled size keeps the picture's proportions and is centred on `rect`. A 400 x 300
    // picture in a 160 x 90 box becomes 160 x 120 when filling, 15 over at top and bottom, and 120
    // x 90 when fitting. Callers that fill must set a clip first, since nothing is cut off here.
    QSizeF s = img.size();
    s.scale(rect.size(), fill ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
    QRectF target(rect.center().x() - s.width() / 2, rect.center().y() - s.height() / 2, s.width(), s.height());
    p.drawImage(target, img);
}

// A 16:9 box as wide as it is given.
class AspectNode : public WNode {
public:
    AspectNode(std::function<void(QPainter&, WContext&, const QRectF&)> draw, double maxHeight = 0)
        : draw_(std::move(draw)), maxHeight_(maxHeight) {}
    // A width of 160 gives a height of 90. With a maxHeight of 45 the width comes down too, to 80,
    // so the shape is kept; 0 means no limit.
    QSizeF measure(const WContext&, double width) const override {
        double h = width * 9.0 / 16.0;
        if (maxHeight_ > 0 && h > maxHeight_) return {maxHeight_ * 16.0 / 9.0, maxHeight_};
        return {width, h};
    }
    void paint(QPainter& p, WContext& ctx, const QRectF& rect) const override {
        double w = rect.width(), h = w * 9.0 / 16.0;
        // A box too low for its width shrinks the picture on both axes: 160 x 60 gives about 107 x
        // 60. It stays at the left edge and is centred only vertically.
        if (h > rect.height()) h = rect.height(), w = h * 16.0 / 9.0;
        // The drawing functions below set clips and leave them set, so the painter's state has to
        // be restored here.
        p.save();
        draw_(p, ctx, QRectF(rect.left(), rect.top() + (rect.height() - h) / 2, w, h));
        p.restore();
    }
    bool flexible() const override { return true; }

private:
    std::function<void(QPainter&, WContext&, const QRectF&)> draw_;
    double maxHeight_;
};

class MarginNode : public WNode {
public:
    MarginNode(WNodePtr child, bool t, bool l, bool b, bool r) : child_(std::move(child)), t_(t), l_(l), b_(b), r_(r) {}
    QSizeF measure(const WContext& ctx, double width) const override {
        // measure and paint derive the margin from the context in the same way; if they differed,
        // the child would be painted in another box than it was measured for.
        const double m = contentMargin(ctx.margin);
        const double h = (l_ ? m : 0) + (r_ ? m : 0), v = (t_ ? m : 0) + (b_ ? m : 0);
        QSizeF s = child_->measure(ctx, std::max(0.0, width - h));
        return {s.width() + h, s.height() + v};
    }
    void paint(QPainter& p, WContext& ctx, const QRectF& rect) const override {
        const double m = contentMargin(ctx.margin);
        child_->paint(p, ctx, rect.adjusted(l_ ? m : 0, t_ ? m : 0, r_ ? -m : 0, b_ ? -m : 0));
    }
    // Both answers come from the child, so that adding margins does not change what a parent is
    // told about it.
    bool flexible() const override { return child_->flexible(); }
    bool spacer() const override { return child_->spacer(); }

private:
    WNodePtr child_;
    bool t_, l_, b_, r_;
};

// Text of the pills: caption2 semibold on one line.
TextSpec wqPillText(const std::string& s, std::optional<WColor> color) {
    return {s, TextStyle::Caption2, Weight::Semibold, color, color ? false : true, 1, 1.0, Align::Leading};
}

} // namespace

WNodePtr tarnFrame(WNodePtr content, bool bleed) {
    if (bleed) return content;
    return std::make_shared<MarginNode>(std::move(content), true, true, true, true);
}

WNodePtr tarnInset(WNodePtr content, bool top, bool leading, bool bottom, bool trailing) {
    return std::make_shared<MarginNode>(std::move(content), top, leading, bottom, trailing);
}

WNodePtr appIcon(const std::string& key, double size, bool onPhoto) {
    return custom([key, onPhoto](QPainter& p, WContext&, const QRectF& r) { drawAppIcon(p, key, r, onPhoto); }, size,
                  size);
}

WNodePtr header(const std::string& icon, const std::string& title, const std::optional<std::string>& trailing) {
    std::vector<WNodePtr> row = {appIcon(icon, 22, false),
                                 text({title, TextStyle::Subheadline, Weight::Semibold, {}, false, 1, 0.8}),
                                 spacerNode(4)};
    if (trailing) row.push_back(text({*trailing, TextStyle::Footnote, Weight::Regular, {}, true, 1, 0.8}));
    return framed(hstack(std::move(row), 8), 0, 22);
}

WNodePtr emptyBody(const std::string& s) {
    return filling(custom(
        [s](QPainter& p, WContext& ctx, const QRectF& r) {
            p.setFont(styleFont(TextStyle::Footnote, Weight::Regular));
            p.setPen(qColor(ctx.secondary()));
            drawText(p, ctx, r, Qt::AlignCenter | Qt::TextWordWrap, faceText(s, 16));
        },
        0, 0, true));
}

WNodePtr moreLine(const std::string& s) { return text({s, TextStyle::Footnote, Weight::Medium, {}, true, 1, 1.0}); }

WNodePtr hairline(double inset) {
    return custom(
        [inset](QPainter& p, WContext& ctx, const QRectF& r) {
            p.fillRect(QRectF(r.left() + inset, r.top(), std::max(0.0, r.width() - inset), 0.5),
                       qColor(wqOpacity(ctx.primary(), 0.14)));
        },
        0, 0.5, true);
}

WNodePtr rowLink(const std::string& url, WNodePtr content) { return tapTarget(std::move(content), url); }

// Composes one tree per candidate and lets thatFits choose among them. `row` is called only during
// this call, so it may refer to the caller's locals. The indexes in the candidates must stay below
// `count`, the size of `built`.
WNodePtr fitList(std::size_t count, std::int64_t total, MoreText more, int limit, double spacing, bool showsMore,
                 int columns, std::function<WNodePtr(std::size_t)> row) {
    std::vector<WNodePtr> candidates;
    // Each row is built once and shared by the candidates that show it.
    std::vector<WNodePtr> built(count);
    for (const FitCandidate& c : fitListCandidates(count, total, limit, columns, showsMore)) {
        std::vector<WNodePtr> cols;
        for (const auto& column : c.columns) {
            std::vector<WNodePtr> rows;
            rows.reserve(column.size());
            for (std::size_t i : column) {
                // A null pointer marks a row not built yet. Rows that appear in no candidate are
                // never built.
                if (!built[i]) built[i] = row(i);
                rows.push_back(built[i]);
            }
            cols.push_back(vstack(std::move(rows), spacing));
        }
        std::vector<WNodePtr> body = {hstack(std::move(cols), 24, false)};
        if (c.more) {
            body.push_back(spacerNode(4));
            body.push_back(moreLine(more(*c.more)));
        }
        candidates.push_back(vstack(std::move(body), 0));
    }
    // thatFits is not asked to choose from nothing: without candidates the list is an empty
    // spacer.
    if (candidates.empty()) return spacerNode(0);
    return filling(thatFits(std::move(candidates)));
}

// The text about what is left out goes into the header, so it costs no extra line. Rows are not
// shared between candidates here: row(0) runs once for each candidate that shows it, so `row` must
// give an equal result when repeated.
WNodePtr mediumList(const std::string& icon, const std::string& title, std::size_t count, std::int64_t total,
                    MoreText more, double spacing, std::function<WNodePtr(std::size_t)> row) {
    std::vector<WNodePtr> candidates;
    for (const MediumCandidate& c : mediumListCandidates(count, total)) {
        std::vector<WNodePtr> body = {header(icon, title, c.more ? std::optional(more(*c.more)) : std::nullopt)};
        for (std::size_t i = 0; i < c.shown; ++i) body.push_back(row(i));
        candidates.push_back(vstack(std::move(body), spacing));
    }
    return filling(thatFits(std::move(candidates)));
}

// Shows the content only for a snapshot that is present, signed in and unlocked. `content` runs at
// once and receives references into the entry, so nodes painted later need their own copies of
// what they use.
WNodePtr guarded(const TarnEntry& entry, const std::optional<std::string>& icon,
                 std::function<std::string(const WText&)> title, std::function<std::int64_t(const TarnSnapshot&)> count,
                 std::function<WNodePtr(const TarnSnapshot&, const WText&)> content) {
    const TarnSnapshot* s = entry.snapshot ? &*entry.snapshot : nullptr;
    // Anything but "en", a missing snapshot included, falls back to Czech.
    const WText w(s && s->lang == "en" ? "en" : "cs");
    if (s && s->signedIn && !s->locked) return content(*s, w);
    std::vector<WNodePtr> body;
    if (icon)
        body.push_back(header(*icon, title(w), std::nullopt));
    else
        // The widget's header all the same: it shrinks to 80 % before it is cut.
        body.push_back(text({title(w), TextStyle::Subheadline, Weight::Semibold, {}, false, 1, 0.8}));
    // Locked is tested without regard to signing in, so a snapshot that is both locked and signed
    // out shows the count rather than the request to sign in. Apart from that number, nothing of
    // the snapshot's content is drawn.
    if (s && s->locked) {
        body.push_back(spacerNode(0));
        body.push_back(text({QLocale().toString(static_cast<qlonglong>(count(*s))).toStdString(),
                             TextStyle::Title,
                             Weight::Bold,
                             {},
                             false,
                             1,
                             0.7}));
        body.push_back(text({w.english() ? "Hidden by lock" : "Skryto zámkem",
                             TextStyle::Footnote,
                             Weight::Regular,
                             {},
                             true,
                             1,
                             0.8}));
    } else {
        body.push_back(emptyBody(w.english() ? "Open Tarn and sign in" : "Otevři Tarnu a přihlas se"));
    }
    return tarnFrame(vstack(std::move(body), 0), false);
}

WNodePtr infoPill(const std::string& s, const std::optional<WColor>& color) {
    auto label = text(wqPillText(s, std::nullopt));
    auto pill = custom(
        [s, color](QPainter& p, WContext& ctx, const QRectF& r) {
            // With a colour, the ink supplies an accent for the text and a fill for the capsule;
            // without one, the text is secondary and the capsule is the primary ink at a tenth of
            // its opacity.
            const WColor fg = color ? ctx.ink.accent(*color) : ctx.secondary();
            const WColor bg = color ? ctx.ink.fill(*color) : wqOpacity(ctx.primary(), 0.1);
            p.fillPath(wqCapsule(r), qColor(bg));
            p.setFont(styleFont(TextStyle::Caption2, Weight::Semibold));
            p.setPen(qColor(fg));
            drawText(p, ctx, r.adjusted(7, 0, -7, 0), Qt::AlignCenter, faceText(s));
        },
        0, 0);
    const QFontMetricsF fm(styleFont(TextStyle::Caption2, Weight::Semibold));
    // The 14 covers the 7 that painting takes off at each side, so a text 40 wide gives a pill of
    // 54. Changing one without the other would cut or loosen the text.
    const double w = textWidth(styleFont(TextStyle::Caption2, Weight::Semibold), s) + 14, h = fm.height() + 5;
    return framed(custom([pill](QPainter& p, WContext& ctx, const QRectF& r) { pill->paint(p, ctx, r); }, w, h), w, h);
}

WNodePtr photoPill(const std::string& s) {
    const QFontMetricsF fm(styleFont(TextStyle::Caption2, Weight::Semibold));
    const double w = textWidth(styleFont(TextStyle::Caption2, Weight::Semibold), s) + 14, h = fm.height() + 5;
    return custom(
        [s](QPainter& p, WContext& ctx, const QRectF& r) {
            // The colours are black and white instead of the context's inks, since the pill lies
            // on a picture; the rendering mode changes only the strength of the layers.
            const bool full = ctx.ink.mode == RenderingMode::FullColor;
            QPainterPath cap = wqCapsule(r);
            p.fillPath(cap, QColor::fromRgbF(0, 0, 0, full ? 0.4f : 0.5f));
            QLinearGradient g(r.topLeft(), r.bottomLeft());
            g.setColorAt(0, QColor::fromRgbF(1, 1, 1, full ? 0.28f : 0.1f));
            g.setColorAt(1, QColor::fromRgbF(1, 1, 1, full ? 0.08f : 0.02f));
            p.fillPath(cap, g);
            p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.35f), 0.5));
            p.drawPath(wqCapsule(r.adjusted(0.25, 0.25, -0.25, -0.25)));
            p.setFont(styleFont(TextStyle::Caption2, Weight::Semibold));
            p.setPen(Qt::white);
            drawText(p, ctx, r.adjusted(7, 0, -7, 0), Qt::AlignCenter, faceText(s));
        },
        w, h);
}

// An empty info or sub adds no line. When tight, the info is plain coloured text instead of a
// pill, the other lines use smaller text styles, and no spacing is added between them.
WNodePtr titleBlock(const std::string& info, const std::string& title, const std::string& sub,
                    const std::optional<WColor>& color, bool tight) {
    std::vector<WNodePtr> lines;
    if (!info.empty()) {
        if (tight) {
            lines.push_back(custom(
                [info, color](QPainter& p, WContext& ctx, const QRectF& r) {
                    p.setFont(styleFont(TextStyle::Caption2, Weight::Semibold));
                    p.setPen(qColor(color ? ctx.ink.accent(*color) : ctx.secondary()));
                    drawText(p, ctx, r, Qt::AlignLeft | Qt::AlignVCenter, faceText(info));
                },
                0, QFontMetricsF(styleFont(TextStyle::Caption2, Weight::Semibold)).height(), true));
        } else {
            lines.push_back(infoPill(info, color));
        }
    }
    lines.push_back(text({title, tight ? TextStyle::Footnote : TextStyle::Subheadline, Weight::Medium, {}, false}));
    if (!sub.empty())
        lines.push_back(text({sub, tight ? TextStyle::Caption : TextStyle::Footnote, Weight::Regular, {}, true}));
    return vstack(std::move(lines), tight ? 0 : 1);
}

WNodePtr cover(const WRef* ref, double radius) {
    // Copied because painting happens after this call, when the pointer may no longer be valid.
    std::optional<WRef> r = ref ? std::optional(*ref) : std::nullopt;
    return std::make_shared<AspectNode>([r, radius](QPainter& p, WContext& ctx, const QRectF& box) {
        // Intersecting keeps any clip already set by the surroundings, so the rounded corners can
        // only narrow it. AspectNode undoes it afterwards.
        p.setClipPath(wqRounded(box, radius), Qt::IntersectClip);
        // Three cases in order: the ref's picture, a diagonal gradient between its two colours,
        // and a faint tint when there is no ref. The picture is looked up on each paint, not while
        // composing.
        if (r) {
            if (auto img = widgetImage(r->img)) {
                wqDrawImage(p, *img, box, true);
                return;
            }
            QLinearGradient g(box.topLeft(), box.bottomRight());
            g.setColorAt(0, qColor(colorFromHex(r->from)));
            g.setColorAt(1, qColor(colorFromHex(r->to)));
            p.fillRect(box, g);
            return;
        }
        p.fillRect(box, qColor(wqOpacity(ctx.primary(), 0.08)));
    });
}

// A ref takes precedence, and `img` and `symbol` are then ignored. Without one, the picture is
// fitted whole inside an inset of 5 rather than cropped, and the symbol appears only if there is
// no picture.
WNodePtr thumb(const WRef* ref, const std::optional<std::string>& img, const std::string& symbol, double radius) {
    if (ref) return cover(ref, radius);
    return std::make_shared<AspectNode>([img, symbol, radius](QPainter& p, WContext& ctx, const QRectF& box) {
        p.setClipPath(wqRounded(box, radius), Qt::IntersectClip);
        p.fillRect(box, qColor(wqOpacity(ctx.primary(), 0.08)));
        if (auto picture = widgetImage(img)) {
            QRectF inner = box.adjusted(5, 5, -5, -5);
            p.setClipPath(wqRounded(inner, 6), Qt::IntersectClip);
            wqDrawImage(p, *picture, inner, false);
            return;
        }
        const double side = QFontMetricsF(styleFont(TextStyle::Subheadline, Weight::Regular)).height();
        drawSymbol(p, symbol, QRectF(box.center().x() - side / 2, box.center().y() - side / 2, side, side),
                   qColor(ctx.secondary()));
    });
}

WNodePtr avatar(const WChat& chat, const WRef* ref, double height) {
    // A project's cover is 16:9 and nine tenths as high as asked: for 40 it is 36 high and 64
    // wide, so callers must not assume a square.
    if (chat.kind == "project") return framed(cover(ref, 6), height * 0.9 * 16.0 / 9.0, height * 0.9);
    return custom(
        [chat, height](QPainter& p, WContext& ctx, const QRectF& r) {
            const QRectF sq(r.center().x() - height / 2, r.center().y() - height / 2, height, height);
            QPainterPath clip;
            if (chat.kind == "org")
                clip = wqRounded(sq, squircleRadius(height));
            else
                clip.addEllipse(sq);
            p.setClipPath(clip, Qt::IntersectClip);
            if (auto img = widgetImage(chat.img)) {
                wqDrawImage(p, *img, sq, true);
                return;
            }
            const bool full = ctx.ink.mode == RenderingMode::FullColor;
            p.fillRect(sq, qColor(full ? avatarPaletteColor(chat.id) : WColor{1, 1, 1, 0.18}));
            if (chat.kind == "bot") {
                const double side = height * 0.45;
                drawSymbol(p, "sparkles", QRectF(sq.center().x() - side / 2, sq.center().y() - side / 2, side, side),
                           Qt::white);
                return;
            }
            QFont f = styleFont(TextStyle::Caption, Weight::Semibold);
            const QString initials = faceText(chat.initials);
            // Initials wider than 80 % of the avatar shrink, but to no less than about 0.7 of the
            // font. At height 30 the room is 24: a width of 32 gives 0.75, while 48 would give 0.5
            // and is held at 0.7, so it still exceeds the room. This works in pixels, so styleFont
            // must set a pixel size rather than a point size.
            const double wanted = QFontMetricsF(f).horizontalAdvance(initials), room = height * 0.8;
            if (wanted > room) f.setPixelSize(std::max(1, int(f.pixelSize() * std::max(0.7, room / wanted))));
            p.setFont(f);
            p.setPen(Qt::white);
            drawText(p, ctx, sq, Qt::AlignCenter, initials);
        },
        height, height);
}

WNodePtr artRow(const WRef* ref, const std::optional<std::string>& img, const std::string& symbol,
                const std::string& info, const std::string& title, const std::string& sub,
                const std::optional<WColor>& color, bool tight, const std::optional<std::string>& badge, double width) {
    std::vector<WNodePtr> row = {framed(thumb(ref, img, symbol), width, width * 9.0 / 16.0),
                                 titleBlock(info, title, sub, color, tight), spacerNode(0)};
    if (badge)
        row.push_back(custom(
            [b = *badge](QPainter& p, WContext& ctx, const QRectF& r) {
                p.setPen(Qt::NoPen);
                p.setBrush(qColor(wqOpacity(ctx.primary(), 0.12)));
                p.drawEllipse(r);
                drawSymbol(p, b, r.adjusted(8, 8, -8, -8), qColor(ctx.primary()));
            },
            28, 28));
    return hstack(std::move(row), 12);
}

// Lays text over a cover. The parts are composed here and held by the lambda, which measures each
// one at paint time and places it: the icon at the top left, `more` at the top right, the caption
// along the bottom.
WNodePtr banner(const WRef& ref, const std::optional<std::string>& icon, const std::string& pill,
                const std::optional<std::string>& more) {
    auto base = cover(&ref, 0);
    std::vector<WNodePtr> bottom;
    if (!pill.empty()) bottom.push_back(padded(photoPill(pill), 0, 0, 1, 0));
    bottom.push_back(text({ref.name, TextStyle::Headline, Weight::Semibold, named::white}));
    if (!ref.client.empty())
        bottom.push_back(text({ref.client, TextStyle::Footnote, Weight::Regular, WColor{1, 1, 1, 0.7}}));
    auto caption = padded(tarnInset(vstack(std::move(bottom), 2), false, true, false, true), 0, 0, 13, 0);
    auto iconNode = icon ? tarnInset(appIcon(*icon, 22, true), true, true, false, false) : nullptr;
    auto moreNode = more ? tarnInset(photoPill(*more), true, false, false, true) : nullptr;
    // The top is darkened only if something is drawn there.
    const double topAlpha = icon || more ? 0.25 : 0.0;
    return std::make_shared<AspectNode>([=](QPainter& p, WContext& ctx, const QRectF& box) {
        // A copy, so that forcing the dark scheme for what lies on the picture does not leak into
        // the caller's context.
        WContext dark = ctx;
        dark.ink.scheme = ColorScheme::Dark;
        base->paint(p, dark, box);
        // Drawn between the picture and the text. The darkness falls from topAlpha to nothing at
        // 45 % of the height and rises to 0.85 at the bottom, behind the caption.
        QLinearGradient scrim(box.topLeft(), box.bottomLeft());
        scrim.setColorAt(0, QColor::fromRgbF(0, 0, 0, float(topAlpha)));
        scrim.setColorAt(0.45, QColor::fromRgbF(0, 0, 0, 0));
        scrim.setColorAt(1, QColor::fromRgbF(0, 0, 0, 0.85f));
        p.fillRect(box, scrim);
        if (iconNode) {
            QSizeF s = iconNode->measure(dark, box.width());
            iconNode->paint(p, dark, QRectF(box.topLeft(), s));
        }
        if (moreNode) {
            QSizeF s = moreNode->measure(dark, box.width());
            moreNode->paint(p, dark, QRectF(box.right() - s.width(), box.top(), s.width(), s.height()));
        }
        QSizeF s = caption->measure(dark, box.width());
        caption->paint(p, dark, QRectF(box.left(), box.bottom() - s.height(), box.width(), s.height()));
    });
}

WNodePtr actionPill(const std::string& symbol, const std::string& label, bool prominent) {
    const QFontMetricsF fm(styleFont(TextStyle::Footnote, Weight::Semibold));
    const double symbolSide = QFontMetricsF(styleFont(TextStyle::Caption, Weight::Bold)).height() * 0.8;
    const double textW = label.empty() ? 0 : textWidth(styleFont(TextStyle::Footnote, Weight::Semibold), label);
    // The 22 is 11 of padding at each side. A symbol 12 wide with a label of 40 gives 12 + 5 + 40
    // + 22 = 79; without a label the minimum of 28 equals the height, so a small symbol sits in a
    // circle.
    const double w = std::max(28.0, label.empty() ? symbolSide : symbolSide + 5 + textW + 22);
    return custom(
        [=](QPainter& p, WContext& ctx, const QRectF& r) {
            const PillColors colors = pillColors(ctx.ink, prominent, ctx.primary());
            p.fillPath(wqCapsule(r), qColor(colors.background));
            const double contentW = label.empty() ? symbolSide : symbolSide + 5 + textW;
            double x = r.center().x() - contentW / 2;
            drawSymbol(p, symbol, QRectF(x, r.center().y() - symbolSide / 2, symbolSide, symbolSide),
                       qColor(colors.foreground));
            if (!label.empty()) {
                p.setFont(styleFont(TextStyle::Footnote, Weight::Semibold));
                p.setPen(qColor(colors.foreground));
                drawText(p, ctx, QRectF(x + symbolSide + 5, r.top(), textW + 1, r.height()),
                         Qt::AlignVCenter | Qt::AlignLeft, faceText(label));
            }
        },
        w, 28);
}

WNodePtr taskRing(const std::string& column, std::optional<ActionPhase> phase, double size) {
    return custom(
        [=](QPainter& p, WContext& ctx, const QRectF& r) {
            const RingFace f = ringFace(ctx.ink, column, phase, ctx.primary());
            const QRectF sq(r.center().x() - size / 2, r.center().y() - size / 2, size, size);
            if (f.filled) {
                p.setPen(Qt::NoPen);
                p.setBrush(qColor(f.fill));
                p.drawEllipse(sq);
            } else {
                // The inset of 1 is half the widest pen, 2, so the stroke stays inside the square.
                const QRectF ring = sq.adjusted(1, 1, -1, -1);
                p.setBrush(Qt::NoBrush);
                p.setPen(QPen(qColor(f.track), 1.5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
                p.drawEllipse(ring);
                // The progress lies over the track. Qt counts angles in sixteenths of a degree,
                // counterclockwise from three o'clock, so 90 * 16 starts at the top and the
                // negative span runs clockwise: 0.25 becomes -1440, a quarter turn. From 1.0 on, a
                // whole ellipse replaces the arc.
                if (f.arc > 0) {
                    p.setPen(QPen(qColor(f.arcColor), 2, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin));
                    if (f.arc >= 1.0)
                        p.drawEllipse(ring);
                    else
                        p.drawArc(ring, 90 * 16, -int(std::lround(f.arc * 360 * 16)));
                }
            }
            // Independent of the branch above, so a symbol can appear in a filled circle or inside
            // a ring.
            if (f.symbol) {
                const double side = size * 0.5;
                drawSymbol(p, *f.symbol, QRectF(sq.center().x() - side / 2, sq.center().y() - side / 2, side, side),
                           qColor(f.symbolColor));
            }
        },
        size, size);
}

// confirmFace makes the decisions and this turns them into nodes. A face that is not shown leaves
// a spacer of 0, so callers can place the result without a test, and one without a tap is drawn
// with no target attached.
WNodePtr confirmButton(const TarnEntry& entry, const std::string& kind, const std::string& item, const std::string& rev,
                       const std::string& label, const std::string& doneLabel, const WText& w, bool compact) {
    const ConfirmFace face = confirmFace(entry, kind, item, rev, label, doneLabel, w, compact);
    if (!face.shown) return spacerNode(0);
    auto pill = actionPill(face.pill.symbol, face.pill.text, face.pill.prominent);
    return face.tap ? tapTarget(pill, *face.tap) : pill;
}

WNodePtr taskCheck(const TarnEntry& entry, const WTask& task, double size) {
    const TaskCheckFace face = taskCheckFace(entry, task);
    auto ring = taskRing(task.column, face.phase, size);
    return face.tap ? tapTarget(ring, WidgetIntent(*face.tap)) : ring;
}

// Needs at least one colour from stops(). One gives a flat fill; otherwise the first two run from
// top to bottom and any after them are not drawn.
void paintBackground(QPainter& p, const TarnBackground& background, const QRectF& rect) {
    const auto stops = background.stops();
    if (stops.size() == 1) {
        p.fillRect(rect, qColor(stops[0]));
        return;
    }
    QLinearGradient g(QPointF(rect.center().x(), rect.top()), QPointF(rect.center().x(), rect.bottom()));
    g.setColorAt(0, qColor(stops[0]));
    g.setColorAt(1, qColor(stops[1]));
    p.fillRect(rect, g);
}

} // namespace tarn::widgets
