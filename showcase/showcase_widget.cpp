/*
 * Draws the carousel from the model's slides, the carousel's index and times, and a clock in
 * seconds. Timer ticks, clicks, show and hide events and model changes move the carousel or its
 * timer, and a repaint then derives the animations from the time passed since the last change.
 * Painting and click handling share one layout function, so what is drawn and what is clicked
 * agree. Rendered slides are cached between frames and dropped through a generation count that
 * each model change raises.
 */
#include "showcase/showcase_widget.h"

#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "showcase/showcase_paint.h"
#include "showcase/showcase_slides.h"

namespace tarn::showcase {

// Stacks the parts from the top and gives the area the height the others leave. In portrait at
// height 600, with a current slide, that is 600 - 22 - 2 * 14 = 550, less kDotHeight.
ShowcaseLayout showcaseLayout(const ShowcaseModel& model, const ShowcaseCarousel& carousel, QSizeF size) {
    ShowcaseLayout l;
    const bool landscape = model.landscape();
    const double spacing = landscape ? 18 : 14;
    const int count = static_cast<int>(model.slides().size());
    const bool current = carousel.index() >= 0 && carousel.index() < count;
    const double dotsH = count > 0 ? kDotHeight : 0;
    const double titleH = current ? 22 : 0;
    // Children: dots, title and area (portrait) or title, area, dots (landscape); empty ones take no spacing.
    const int children = 1 + (count > 0 ? 1 : 0) + (current ? 1 : 0);
    // Clamped because a widget lower than its dots, title and spacing would give a negative
    // height.
    const double areaH = std::max(0.0, size.height() - dotsH - titleH - spacing * (children - 1));
    const double dotsW = dotsRowWidth(count);
    double y = 0;
    // Centres a part horizontally and moves y below it. A dots or title part of zero height leaves
    // y alone, matching `children`, which does not count it.
    auto place = [&](QRectF& r, double h, double w) {
        r = QRectF((size.width() - w) / 2, y, w, h);
        if (h > 0) y += h + spacing;
    };
    double titleW = 0;
    if (current) {
        const auto& slide = model.slides()[static_cast<std::size_t>(carousel.index())];
        // 22 for the icon and 8 for the gap: the same 30 that titleRow in paintCarousel puts
        // before the text, so the two must change together.
        titleW = 22 + 8 +
                 SlidePainter::textWidth(SlidePainter::font(TextStyle::Subheadline, QFont::DemiBold),
                                         QString::fromStdString(slide.title));
    }
    if (landscape) {
        place(l.title, titleH, titleW);
        place(l.area, areaH, size.width());
        place(l.dots, dotsH, dotsW);
    } else {
        place(l.dots, dotsH, dotsW);
        place(l.title, titleH, titleW);
        place(l.area, areaH, size.width());
    }
    const std::string id = current ? model.slides()[static_cast<std::size_t>(carousel.index())].id : std::string();
    const DesignSize d = showcaseDesignSize(id, landscape);
    l.scale = slideScale(l.area.width(), l.area.height(), d.width, d.height);
    const QSizeF s(d.width * l.scale, d.height * l.scale);
    l.slide = QRectF(l.area.center().x() - s.width() / 2, l.area.center().y() - s.height() / 2, s.width(), s.height());
    return l;
}

ShowcaseWidget::ShowcaseWidget(ShowcaseModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    now_ = [clock] { return static_cast<double>(clock->nsecsElapsed()) / 1e9; };
    timer_.setTimerType(Qt::PreciseTimer);
    // QTimer takes whole milliseconds: an interval of 1/30 s would become 33.
    timer_.setInterval(static_cast<int>(std::lround(kProgressInterval * 1000)));
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
}

// Times taken from the old clock mean nothing on the new one, so a carousel already started begins
// again. Before the first show there is nothing to restart; showEvent will use the new clock.
void ShowcaseWidget::setClock(std::function<double()> now) {
    now_ = std::move(now);
    if (started_) carousel_.start(now_(), static_cast<int>(model_.slides().size()));
}

// Raising the generation makes slidePicture drop its pictures at the next paint. The timer is
// looked at again because the slides may have become empty or stopped being so.
void ShowcaseWidget::modelChanged(ShowcaseField f) {
    ++generation_;
    if (f == ShowcaseField::Slides) carousel_.slidesChanged(static_cast<int>(model_.slides().size()), now_());
    updateTimer();
    update();
}

void ShowcaseWidget::tick() {
    carousel_.tick(now_());
    update();
}

void ShowcaseWidget::updateTimer() {
    const bool run = isVisible() && !model_.slides().empty();
    // Starting a running QTimer restarts its interval, so frequent model changes would keep
    // putting the next tick off.
    if (run && !timer_.isActive()) timer_.start();
    if (!run) timer_.stop();
}

void ShowcaseWidget::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (!started_) {
        started_ = true;
        carousel_.start(now_(), static_cast<int>(model_.slides().size()));
    } else {
        // Time spent hidden does not count towards the slide's 5 s.
        carousel_.resume(now_());
    }
    updateTimer();
}

void ShowcaseWidget::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    carousel_.pause();
    updateTimer();
}

void ShowcaseWidget::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    // Computed afresh at the current size, as painting does. The carousel gets x relative to the
    // area: a click at 100 in an area starting at 20 arrives as 80.
    const ShowcaseLayout l = showcaseLayout(model_, carousel_, size());
    const QPointF at = e->position();
    if (!l.area.contains(at)) return;
    carousel_.tap(at.x() - l.area.left(), l.area.width(), now_());
    update();
}

// Returns a cached picture or renders one; index must be a valid slide index. The reference points
// into the cache, and a later miss moves the pictures, so draw it before calling again.
const QImage& ShowcaseWidget::slidePicture(int index, double scale, qreal dpr) {
    if (cachedGeneration_ != generation_) {
        current_ = {};
        previous_ = {};
        cachedGeneration_ = generation_;
    }
    for (Cached* c : {&current_, &previous_})
        if (c->index == index && c->scale == scale * dpr) return c->image;
    // Keep the last two: the slide shown and the one fading out.
    previous_ = std::move(current_);
    const auto& slide = model_.slides()[static_cast<std::size_t>(index)];
    // Rendered in device pixels to stay sharp: scale 0.5 on a display with ratio 2 renders at 1.0.
    current_ = {index, scale * dpr, renderShowcaseSlide(slide.id, model_, scale * dpr)};
    current_.image.setDevicePixelRatio(dpr);
    return current_.image;
}

void ShowcaseWidget::paintCarousel(QPainter& p, QSizeF size) {
    // Read once, so that dots, title and slide show the same moment.
    const double now = now_();
    const ShowcaseLayout l = showcaseLayout(model_, carousel_, size);
    SlidePainter sp(p, nullptr, model_.dark());
    const int count = static_cast<int>(model_.slides().size());
    const int index = carousel_.index();
    const double duration = reduceMotion_ ? kSlideChangeSecondsReduced : kSlideChangeSeconds;
    const double t = std::clamp((now - carousel_.changedAt()) / duration, 0.0, 1.0);
    // Ease in and out.
    const double fade = t * t * (3 - 2 * t);
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;

    // Dots: the ones before the current slide darker, the current one wide with its fill; widths spring.
    const int prev = carousel_.previousIndex();
    // Without a valid previous slide there is nothing to spring from and the dots take their final
    // widths at once. The upper bound matters when the slide list has become shorter.
    const double spring = prev >= 0 && prev < count ? dotSpringProgress(now - carousel_.changedAt()) : 1;
    double x = l.dots.left();
    for (int i = 0; i < count; ++i) {
        const double from = prev >= 0 && prev < count ? dotWidth(i, prev) : dotWidth(i, index);
        const double w = from + (dotWidth(i, index) - from) * spring;
        const QRectF dot(x, l.dots.top(), w, kDotHeight);
        sp.fill(SlidePainter::rounded(dot, 3), sp.primary(dotOpacity(i, index)));
        if (i == index) {
            // The cap keeps the fill inside a dot that is still widening.
            const double fill = std::min(w, progressFillWidth(now - carousel_.slideStart()));
            sp.fill(SlidePainter::rounded(QRectF(x, l.dots.top(), fill, kDotHeight), 3), sp.primary());
        }
        x += w + kDotSpacing;
    }

    // The code below indexes the slides with `index`, so it must not run without a current slide.
    if (!carousel_.hasCurrent()) return;
    // Title rows: the new one rises 4 pt into place as it fades in, the old one sinks as it fades out.
    const QFont titleFont = SlidePainter::font(TextStyle::Subheadline, QFont::DemiBold);
    auto titleRow = [&](const ShowcaseSlide& slide, double opacity, double dy) {
        const QString title = QString::fromStdString(slide.title);
        const double width = 30 + SlidePainter::textWidth(titleFont, title);
        const QPointF at(l.title.center().x() - width / 2, l.title.top() + dy);
        p.save();
        p.setOpacity(opacity);
        const QImage* icon = model_.icon(slide.id);
        // A loaded icon wins over the symbol. With neither, appIcon is called with a null icon.
        if (slide.symbol && !icon)
            sp.symbolIcon(at, *slide.symbol, 22);
        else
            sp.appIcon(at, icon, 22);
        sp.text(QRectF(at.x() + 30, at.y(), width - 30, 22), title, titleFont, sp.primary(),
                Qt::AlignLeft | Qt::AlignVCenter);
        p.restore();
    };
    const double shift = reduceMotion_ ? 0 : 4;
    const bool changing = fade < 1 && prev >= 0 && prev < count && prev != index;
    // At fade 0.25 the old title has opacity 0.75 and sits 1 pt low, while the new one has 0.25
    // and sits 3 pt high. With reduced motion both stay in place and just fade.
    if (changing) titleRow(model_.slides()[static_cast<std::size_t>(prev)], 1 - fade, shift * fade);
    titleRow(model_.slides()[static_cast<std::size_t>(index)], fade, -shift * (1 - fade));

    // The slide, cross-faded with the one it replaces.
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (changing) {
        // The outgoing slide may have another design size, so it gets its own scale and rectangle;
        // l.slide fits the current one.
        const DesignSize d = showcaseDesignSize(model_.slides()[static_cast<std::size_t>(prev)].id, model_.landscape());
        const double s = slideScale(l.area.width(), l.area.height(), d.width, d.height);
        const QSizeF ps(d.width * s, d.height * s);
        const QImage& old = slidePicture(prev, s, dpr);
        p.setOpacity(1 - fade);
        p.drawImage(QRectF(l.area.center().x() - ps.width() / 2, l.area.center().y() - ps.height() / 2, ps.width(),
                           ps.height()),
                    old);
    }
    p.setOpacity(fade);
    p.drawImage(l.slide, slidePicture(index, l.scale, dpr));
    p.restore();
}

void ShowcaseWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    paintCarousel(p, size());
}

QImage ShowcaseWidget::render(QSize size) {
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, and paintCarousel draws no backdrop, so the image
    // is filled first.
    img.fill(model_.dark() ? QColor(18, 18, 20) : QColor(242, 242, 247));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    paintCarousel(p, QSizeF(size));
    return img;
}

} // namespace tarn::showcase
