/*
 * Paints a blurred copy of what lies behind the widget. refresh() renders the backdrop into an
 * image, blurs it, scales each row by its coverage and stores the result; paintEvent() only draws
 * that stored picture. Changed props, showing, resizing and activity changes all end in refresh(),
 * and a flag drops any refresh asked for while the backdrop is being rendered.
 */
#include "variable-blur/variable_blur_widget.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>

namespace tarn::components {
namespace {

// One pass of a running-sum box blur along rows (horizontal) or columns.
void blurBoxPass(QImage& img, int r, bool horizontal) {
    const int w = img.width(), h = img.height();
    const int lines = horizontal ? h : w, len = horizontal ? w : h;
    // Each line is copied first, because results overwrite pixels that the sliding window still
    // has to subtract.
    std::vector<std::uint32_t> line(static_cast<std::size_t>(len));
    const int window = 2 * r + 1;
    for (int l = 0; l < lines; ++l) {
        auto px = [&](int i) -> std::uint32_t& {
            return horizontal ? reinterpret_cast<std::uint32_t*>(img.scanLine(l))[i]
                              : reinterpret_cast<std::uint32_t*>(img.scanLine(i))[l];
        };
        for (int i = 0; i < len; ++i) line[static_cast<std::size_t>(i)] = px(i);
        std::array<int, 4> sum{};
        auto add = [&](int i, int sign) {
            // Positions past either end repeat the edge pixel, so the window always holds 2r + 1
            // samples and the borders do not darken.
            const std::uint32_t v = line[static_cast<std::size_t>(std::clamp(i, 0, len - 1))];
            for (int c = 0; c < 4; ++c)
                sum[static_cast<std::size_t>(c)] += sign * static_cast<int>((v >> (8 * c)) & 0xFF);
        };
        for (int i = -r; i <= r; ++i) add(i, 1);
        for (int i = 0; i < len; ++i) {
            std::uint32_t out = 0;
            for (int c = 0; c < 4; ++c)
                out |= static_cast<std::uint32_t>(sum[static_cast<std::size_t>(c)] / window) << (8 * c);
            px(i) = out;
            // Moves the window from centre i to i + 1: the sample at i + r + 1 enters and the one
            // at i - r leaves, so the cost per pixel does not depend on r.
            add(i + r + 1, 1);
            add(i - r, -1);
        }
    }
}

} // namespace

QImage blurImage(const QImage& image, double radius) {
    // Written as a negated comparison so that a NaN radius also returns the picture unchanged.
    if (image.isNull() || !(radius >= 1)) return image;
    // Large radii blur a smaller copy: the result is as soft and much cheaper.
    const int scale = std::max(1, static_cast<int>(radius / 4));
    QImage small = scale > 1 ? image.scaled(std::max(1, image.width() / scale), std::max(1, image.height() / scale),
                                            Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                             : image;
    // The passes read and write whole 32-bit pixels. If the format already fits, the data is still
    // shared with the caller's image, and scanLine() detaches it before the first write.
    small = small.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Radius 20 gives scale 5 and r = 2: a window of five pixels on a copy one fifth the size.
    const int r = std::max(1, static_cast<int>(std::lround(radius / scale / 2)));
    for (int pass = 0; pass < 3; ++pass) {
        blurBoxPass(small, r, true);
        blurBoxPass(small, r, false);
    }
    if (scale == 1) return small;
    return small.scaled(image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

VariableBlurWidget::VariableBlurWidget(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    bands_ = blurBands(fadeStart_, fadeEnd_);
    applyBlurRadius();
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this] { activityChanged(); });
}

VariableBlurWidget::~VariableBlurWidget() {
    if (watched_) watched_->removeEventFilter(this);
}

void VariableBlurWidget::setMaxBlurRadius(double radius) {
    // NaN is never equal, so it always applies.
    if (radius == maxBlurRadius_) return;
    maxBlurRadius_ = radius;
    applyBlurRadius();
}

void VariableBlurWidget::setFade(double fadeStart, double fadeEnd) {
    fadeStart_ = fadeStart;
    fadeEnd_ = fadeEnd;
    bands_ = blurBands(fadeStart_, fadeEnd_);
    refresh();
}

void VariableBlurWidget::applyBlurRadius() {
    // All entries hold the same strength. refresh() only tests whether it is above zero; the blur
    // itself works from maxBlurRadius_.
    fractions_.fill(blurFraction(maxBlurRadius_));
    refresh();
}

// Timers are not merged: two activity changes within 0.35 s lead to four refreshes.
void VariableBlurWidget::activityChanged() {
    refresh();
    QPointer<VariableBlurWidget> self(this);
    QTimer::singleShot(350, this, [self] {
        if (self) self->refresh();
    });
}

void VariableBlurWidget::watchWindow() {
    QWidget* w = window();
    if (w == watched_ || w == this) return;
    if (watched_) watched_->removeEventFilter(this);
    watched_ = w;
    watched_->installEventFilter(this);
}

bool VariableBlurWidget::eventFilter(QObject* watched, QEvent* e) {
    if (watched == watched_ && (e->type() == QEvent::WindowActivate || e->type() == QEvent::WindowDeactivate))
        activityChanged();
    // The event is only observed; the base class returns false, so the window still receives it.
    return QWidget::eventFilter(watched, e);
}

void VariableBlurWidget::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // The widget can be built without a parent, so its window is looked up at each show.
    watchWindow();
    refresh();
}

void VariableBlurWidget::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    refresh();
}

QImage VariableBlurWidget::backdrop() const {
    QImage img(size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QWidget* top = window();
    if (top == this) return img;
    // What lies behind, from the window down: each ancestor's own paint, and
    // the siblings under the next one on the way here with all they hold. A
    // transparent parent adds nothing, so what shows through it is blurred,
    // not the parent's palette.
    std::vector<QWidget*> path;
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        path.push_back(w);
        // Stops at the window, since a window can itself have a parent widget.
        if (w == top) break;
    }
    // Painting goes from back to front, so the window has to come first.
    std::reverse(path.begin(), path.end());
    QPainter p(&img);
    const QRect area(mapTo(top, QPoint()), size());
    const auto paint = [&](QWidget* w, QWidget::RenderFlags flags) {
        const QRect where(w->mapTo(top, QPoint()), w->size());
        const QRect overlap = where & area;
        // The offset is in this widget's coordinates and the region in those of w. With the area
        // at (10,10) sized 100x100 and w at (60,40) sized 80x20, the 50x20 overlap is taken from
        // (0,0) of w and drawn at (50,30).
        if (!overlap.isEmpty())
            w->render(&p, overlap.topLeft() - area.topLeft(), QRegion(overlap.translated(-where.topLeft())), flags);
    };
    for (std::size_t i = 0; i < path.size(); ++i) {
        QWidget* level = path[i];
        // Ancestors are painted without their children; DrawChildren here would bring in this
        // widget and whatever is stacked above it.
        paint(level, i == 0 ? QWidget::DrawWindowBackground : QWidget::RenderFlags());
        const QObject* next = i + 1 < path.size() ? static_cast<const QObject*>(path[i + 1]) : this;
        for (QObject* o : level->children()) {
            // children() is in stacking order, so stopping here leaves out everything above the
            // path and this widget's own old picture.
            if (o == next) break;
            auto* sibling = qobject_cast<QWidget*>(o);
            if (sibling && sibling->isVisible() && !sibling->isWindow()) paint(sibling, QWidget::DrawChildren);
        }
    }
    return img;
}

void VariableBlurWidget::refresh() {
    // Rendering other widgets can deliver pending resize events, which could lead back here.
    if (capturing_) return;
    ++refreshes_;
    // Past this check the radius is a positive number, because blurFraction() turns NaN into 0.
    if (!isVisible() || width() <= 0 || height() <= 0 || !bands_ || fractions_[0] <= 0) {
        picture_ = QImage();
        update();
        return;
    }
    capturing_ = true;
    const QImage behind = backdrop();
    capturing_ = false;
    // The cap, about 84.85, is the radius at which blurFraction() reaches 1.
    QImage blurred = blurImage(behind, std::min(maxBlurRadius_, 2.8284271247461903 * 30))
                         .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The eight masked layers in one pass: each row keeps the share the stacked layers cover.
    for (int y = 0; y < blurred.height(); ++y) {
        // Coverage is taken at the middle of the row: row 0 of 200 is at 0.0025.
        const double cover = blurCoverage(*bands_, (y + 0.5) / blurred.height());
        const auto k = static_cast<std::uint32_t>(std::lround(cover * 256));
        auto* row = reinterpret_cast<std::uint32_t*>(blurred.scanLine(y));
        for (int x = 0; x < blurred.width(); ++x) {
            const std::uint32_t v = row[x];
            // Two channels share one multiplication: k is at most 256, so 255 * k fits the 16 bits
            // each has. With k = 248, a channel of 200 becomes 193. Alpha is scaled along with the
            // colours, which keeps the pixel premultiplied.
            const std::uint32_t rb = ((v & 0x00FF00FFu) * k >> 8) & 0x00FF00FFu;
            const std::uint32_t ag = ((v >> 8 & 0x00FF00FFu) * k) & 0xFF00FF00u;
            row[x] = rb | ag;
        }
    }
    picture_ = std::move(blurred);
    update();
}

void VariableBlurWidget::paintEvent(QPaintEvent*) {
    // With no picture nothing is drawn, and what lies behind shows sharp.
    if (picture_.isNull()) return;
    QPainter p(this);
    p.drawImage(0, 0, picture_);
}

} // namespace tarn::components
