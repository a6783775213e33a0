/*
 * Measures and paints label chips and note clouds, and stacks them over the view. Sizing and
 * painting share layoutChip and bubbleRect, so what is measured and what is drawn stay in step.
 * The layer's paintEvent takes the placed items from the model, sorts them by order and paints
 * each with its bottom centre on its point. The layer takes over the onChange callbacks of the
 * model and the avatars, so a change in either asks for a repaint; painting is also what first
 * requests an avatar.
 */
#include "people/people_qt_overlay.h"

#include <QFontMetricsF>
#include <QPainterPath>
#include <QStaticText>

#include <algorithm>
#include <cmath>

#include "core/grapheme_count.h"
#include "people/people_qt_avatars.h"

namespace tarn::previs {
namespace {

const QColor kPrimary(28, 28, 32);
const QColor kGlass(250, 250, 252, 215);
const QColor kGlassEdge(255, 255, 255, 150);

QFont font(int pixels, bool semibold = false) {
    QFont f;
    f.setPixelSize(pixels);
    if (semibold) f.setWeight(QFont::DemiBold);
    return f;
}
QFont caption(bool semibold = false) { return font(12, semibold); }
QFont caption2() { return font(11); }
QFont footnote() { return font(13); }

QColor faded(double opacity) {
    QColor c = kPrimary;
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}

bool present(const std::optional<std::string>& s) { return s && !s->empty(); }

// Plain text, one line, never markup.
QStaticText plain(const std::string& text) {
    QStaticText t(QString::fromStdString(text));
    // The default AutoText format would treat text that looks like tags as rich text.
    t.setTextFormat(Qt::PlainText);
    return t;
}

enum class Mark { none, avatar, dot };

// An avatar wins over a dot. A colour that cannot be parsed gives no mark, so no room is kept for
// it and the painter may read a dot's colour without checking. An address that will not be fetched
// still counts as an avatar and shows initials.
Mark markOf(const NativeLabel& l) {
    if (l.avatarUrl && !l.avatarUrl->empty()) return Mark::avatar;
    if (l.dotColor && sceneOverlayColor(*l.dotColor)) return Mark::dot;
    return Mark::none;
}

struct ChipLayout {
    Mark mark = Mark::none;
    double markSide = 0;
    QSizeF title, secondary, subtitle;
    double textWidth = 0, textHeight = 0;
    QSizeF capsule;
};

QSizeF textSize(const std::string& text, const QFont& f) {
    QFontMetricsF m(f);
    return {m.horizontalAdvance(QString::fromStdString(text)), m.height()};
}

// The one source of chip measurements. With a title 50 wide and a secondary title 30 wide, the
// first line is 50 + 4 + 30 = 84; an avatar adds 22 + 6 and the side margins add 20, so the
// capsule is 132 wide.
ChipLayout layoutChip(const NativeLabel& l) {
    ChipLayout c;
    c.mark = markOf(l);
    c.markSide = c.mark == Mark::avatar ? 22 : c.mark == Mark::dot ? 9 : 0;
    c.title = textSize(l.title, caption(true));
    double line1 = c.title.width();
    if (present(l.secondaryTitle)) {
        c.secondary = textSize(*l.secondaryTitle, caption());
        line1 += 4 + c.secondary.width();
    }
    c.textHeight = c.title.height();
    double line2 = 0;
    if (present(l.subtitle)) {
        c.subtitle = textSize(*l.subtitle, caption2());
        line2 = c.subtitle.width();
        c.textHeight += c.subtitle.height();
    }
    c.textWidth = std::max(line1, line2);
    const double inner = (c.markSide > 0 ? c.markSide + 6 : 0) + c.textWidth;
    // The taller of text and mark sets the height, so an avatar chip is at least 32 high.
    c.capsule = {std::ceil(inner + 20), std::ceil(std::max(c.textHeight, c.markSide) + 10)};
    return c;
}

// Returns the bubble and, through textHeight, the text height capped at four lines. The text has
// 12 of margin at each side and 8 above and below, the same values paintNoteCloud uses.
QRectF bubbleRect(const std::string& text, double& textHeight) {
    const double w = noteCloudWidth(graphemeCount(text));
    QFontMetricsF m(footnote());
    // The huge height lets the text wrap freely, so only the width limits it.
    const QRectF bounds =
        m.boundingRect(QRectF(0, 0, w - 24, 1e6), Qt::AlignHCenter | Qt::TextWordWrap, QString::fromStdString(text));
    textHeight = std::min(bounds.height(), 4 * m.lineSpacing());
    return {0, 0, w, std::ceil(textHeight + 16)};
}

} // namespace

// Ten characters give 72 + 24 = 96; two would give 38.4 and are raised to 64; thirty would give
// 240 and are held at 200.
double noteCloudWidth(std::size_t n) { return std::min(std::max(static_cast<double>(n) * 7.2 + 24, 64.0), 200.0); }

QSize labelChipSize(const NativeLabel& label) {
    const ChipLayout c = layoutChip(label);
    // The extra 4 leaves a gap between the capsule and the anchor point below it.
    return {static_cast<int>(c.capsule.width()), static_cast<int>(c.capsule.height()) + 4};
}

void paintLabelChip(QPainter& p, const NativeLabel& l, AvatarImages* avatars) {
    const ChipLayout c = layoutChip(l);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF capsule(0, 0, c.capsule.width(), c.capsule.height());
    p.setPen(QPen(kGlassEdge, 0.5));
    p.setBrush(kGlass);
    p.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    double x = 10;
    const double midY = capsule.height() / 2;
    if (c.mark == Mark::avatar) {
        const QRectF circle(x, midY - 11, 22, 22);
        // May start a download. It gives null until the image is ready, and the initials are drawn
        // meanwhile; the avatars' onChange then brings a repaint.
        const QImage* image = avatars && l.avatarUrl ? avatars->image(*l.avatarUrl) : nullptr;
        QPainterPath clip;
        clip.addEllipse(circle);
        if (image) {
            p.setClipPath(clip);
            p.drawImage(circle, *image);
            // Without this the texts drawn next would be clipped to the avatar circle.
            p.setClipping(false);
        } else {
            p.setPen(Qt::NoPen);
            p.setBrush(faded(0.12));
            p.drawEllipse(circle);
            p.setPen(faded(0.8));
            p.setFont(font(9, true));
            p.drawText(circle, Qt::AlignCenter, initialsOf(QString::fromStdString(l.title)));
        }
        x += 22 + 6;
    } else if (c.mark == Mark::dot) {
        const glm::vec3 rgb = *sceneOverlayColor(*l.dotColor);
        const QRectF dot(x, midY - 4.5, 9, 9);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgbF(rgb.r, rgb.g, rgb.b));
        p.drawEllipse(dot);
        p.setPen(QPen(QColor(255, 255, 255, 89), 0.5));
        p.setBrush(Qt::NoBrush);
        // Moved in by half the 0.5 pen width, so the rim stays within the 9-wide dot.
        p.drawEllipse(dot.adjusted(0.25, 0.25, -0.25, -0.25));
        x += 9 + 6;
    }
    double y = midY - c.textHeight / 2;
    p.setPen(kPrimary);
    p.setFont(caption(true));
    p.drawStaticText(QPointF(x, y), plain(l.title));
    if (present(l.secondaryTitle)) {
        p.setPen(faded(0.65));
        p.setFont(caption());
        // Baseline-aligned with the title: both captions share the ascent.
        p.drawStaticText(QPointF(x + c.title.width() + 4,
                                 y + QFontMetricsF(caption(true)).ascent() - QFontMetricsF(caption()).ascent()),
                         plain(*l.secondaryTitle));
    }
    if (present(l.subtitle)) {
        p.setPen(faded(0.65));
        p.setFont(caption2());
        p.drawStaticText(QPointF(x, y + c.title.height()), plain(*l.subtitle));
    }
    p.restore();
}

QSize noteCloudSize(const std::string& text) {
    double h = 0;
    const QRectF bubble = bubbleRect(text, h);
    // The tail below the bubble takes 20: a gap of 3, a circle of 9, another gap of 3 and a circle
    // of 5. Keep these in step with the ellipses in paintNoteCloud.
    return {static_cast<int>(bubble.width()), static_cast<int>(bubble.height()) + 3 + 9 + 3 + 5};
}

void paintNoteCloud(QPainter& p, const std::string& text, const std::optional<glm::vec3>& tint) {
    double textHeight = 0;
    const QRectF bubble = bubbleRect(text, textHeight);
    QColor glass = kGlass;
    if (tint) {
        // The tint at 0.18 over the glass.
        const QColor t = QColor::fromRgbF(tint->r, tint->g, tint->b);
        // Only the colour is mixed, 0.82 glass to 0.18 tint; the glass keeps its own alpha, so
        // tinted notes are as see-through as plain ones.
        glass = QColor::fromRgbF(glass.redF() * 0.82f + t.redF() * 0.18f, glass.greenF() * 0.82f + t.greenF() * 0.18f,
                                 glass.blueF() * 0.82f + t.blueF() * 0.18f, glass.alphaF());
    }
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kGlassEdge, 0.5));
    p.setBrush(glass);
    p.drawRoundedRect(bubble, 16, 16);
    const double cx = bubble.width() / 2;
    // The two circles step to the left, with centres 6 and then 10 left of the middle.
    p.drawEllipse(QRectF(cx - 4.5 - 6, bubble.bottom() + 3, 9, 9));
    p.drawEllipse(QRectF(cx - 2.5 - 10, bubble.bottom() + 3 + 9 + 3, 5, 5));
    p.setPen(kPrimary);
    p.setFont(footnote());
    // The area inside the margins is as high as the capped text, so lines past the fourth are cut
    // off here.
    p.setClipRect(bubble.adjusted(12, 8, -12, -8));
    // drawText never reads markup: the note shows exactly as typed.
    p.drawText(bubble.adjusted(12, 8, -12, -8), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
               QString::fromStdString(text));
    p.restore();
}

SceneOverlayLayer::SceneOverlayLayer(SceneOverlayModel& model, AvatarImages* avatars, QWidget* parent)
    : QWidget(parent), model_(model), avatars_(avatars) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    model_.onChange = [this](SceneOverlayModel::Change, const std::string&) { update(); };
    if (avatars_) avatars_->onChange = [this] { update(); };
}

SceneOverlayLayer::~SceneOverlayLayer() {
    // The model and avatars outlive the layer, and their callbacks hold its this pointer, so they
    // must be cleared before it goes.
    model_.onChange = nullptr;
    if (avatars_) avatars_->onChange = nullptr;
}

void SceneOverlayLayer::paintEvent(QPaintEvent*) {
    if (!model_.visible() || model_.items().empty()) return;
    struct Drawn {
        int order;
        const SceneOverlayItem* item;
        SceneOverlayPosition at;
    };
    std::vector<Drawn> drawn;
    for (const auto& item : model_.items()) {
        const SceneOverlayItemState* s = model_.findState(item.id);
        if (s && s->position) drawn.push_back({s->order, &item, *s->position});
    }
    // Higher orders are painted later and so end up on top. The stable sort keeps items of equal
    // order in the model's sequence, so they do not swap between paints.
    std::stable_sort(drawn.begin(), drawn.end(), [](const Drawn& a, const Drawn& b) { return a.order < b.order; });
    QPainter p(this);
    for (const auto& d : drawn) {
        const auto* label = std::get_if<NativeLabel>(&d.item->content);
        const auto* note = std::get_if<SceneOverlayNote>(&d.item->content);
        // Whatever is not a label is read as a note, so a new content type needs its own branch
        // here and at the painting below.
        const QSize size = label ? labelChipSize(*label) : noteCloudSize(note->text);
        p.save();
        // Scaled about the bottom centre, which sits on the item's point.
        p.translate(d.at.point.x, d.at.point.y);
        p.scale(d.at.scale, d.at.scale);
        // The last transform applies first: the bottom centre moves to the origin, is scaled
        // there, and is then carried to the item's point. In another order the scale would shift
        // the item off its point.
        p.translate(-size.width() / 2.0, -size.height());
        if (label)
            paintLabelChip(p, *label, avatars_);
        else
            paintNoteCloud(p, note->text, note->color ? sceneOverlayColor(*note->color) : std::nullopt);
        p.restore();
    }
}

} // namespace tarn::previs
