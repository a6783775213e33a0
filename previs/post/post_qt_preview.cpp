/*
 * Drives the preview renderer from a repeating main-queue task and shows its frames in a child
 * widget of the host. Each tick measures the host, tells the renderer whether it can be seen and
 * applies the returned step to the surface; frames come back through the renderer's present
 * callback, which copies the pixels into an image to paint. A pending link_ is what counts as
 * attached.
 */
#include "post/post_qt_preview.h"

#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QPainter>
#include <cmath>

#include "core/scheduler.h"

namespace tarn {

namespace {

PreviewRect rectOf(const QRect& r) { return {double(r.x()), double(r.y()), double(r.width()), double(r.height())}; }

// Rounds the edges rather than the size, so rectangles that touch still touch: x 10.4 with width
// 20.4 spans 10 to 31, width 21, where rounding the width alone would give 20.
QRect qRectOf(const PreviewRect& r) {
    const int x = static_cast<int>(std::lround(r.x)), y = static_cast<int>(std::lround(r.y));
    return {x, y, static_cast<int>(std::lround(r.x + r.width)) - x, static_cast<int>(std::lround(r.y + r.height)) - y};
}

} // namespace

QtPreviewSurface::QtPreviewSurface(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
}

void QtPreviewSurface::setFrame(QImage frame) {
    frame_ = std::move(frame);
    ++framesShown_;
    update();
}

void QtPreviewSurface::paintEvent(QPaintEvent*) {
    if (frame_.isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(rect(), frame_);
}

QtScenePreview::QtScenePreview(gpu::Device& device, PreviewScene scene)
    : renderer_(device, std::move(scene)), surface_(new QtPreviewSurface) {
    renderer_.present = [this](const gpu::TextureRef& frame) { present(frame); };
}

QtScenePreview::~QtScenePreview() {
    detach();
    delete surface_.data(); // gone already when its host took it down
}

void QtScenePreview::attach(QWidget* host) {
    host_ = host;
    // setParent makes the host the surface's owner and also hides it; a later tick that reports it
    // shown brings it back.
    if (host && surface_ && surface_->parentWidget() != host) surface_->setParent(host);
    // Attaching again while running just changes the host, so no second clock or state connection
    // is made.
    if (link_.pending()) return;
    startLink();
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        appState_ =
            connect(app, &QGuiApplication::applicationStateChanged, this, &QtScenePreview::applicationStateChanged);
    renderer_.pacer.settleFrames = 2;
}

void QtScenePreview::detach() {
    link_.cancel();
    disconnect(appState_);
}

double QtScenePreview::tickInterval() const {
    return 1.0 / PreviewPacer::frameRateRange(renderer_.pacer.maxFps).preferred;
}

void QtScenePreview::startLink() {
    link_ = repeatOnMain(tickInterval(), [this] { tick(); });
}

void QtScenePreview::setMaxFps(int fps) {
    if (fps == renderer_.pacer.maxFps) return;
    renderer_.pacer.maxFps = fps;
    if (link_.pending()) startLink();
}

void QtScenePreview::applicationStateChanged(Qt::ApplicationState state) {
    // An inactive application still counts as foreground, so losing focus alone does not stop the
    // preview.
    const bool background = state == Qt::ApplicationHidden || state == Qt::ApplicationSuspended;
    if (background) {
        backgrounded_ = true;
    } else if (backgrounded_) {
        backgrounded_ = false;
        renderer_.pacer.settleFrames = 2;
    }
}

PreviewHostState QtScenePreview::hostState(const QWidget* host, bool backgrounded) {
    PreviewHostState s;
    s.backgrounded = backgrounded;
    s.alive = host != nullptr;
    if (!host) return s;
    const QWidget* window = host->window();
    // A widget has no window handle until its native window is created.
    s.inWindow = window && window->windowHandle() && window->isVisible();
    s.hidden = !host->isVisible();
    // The window's opacity times every opacity effect between the host and its window.
    double alpha = window ? window->windowOpacity() : 1.0;
    // The walk includes the window itself and then stops. Two nested effects of 0.5 in a window of
    // opacity 0.8 give 0.2.
    for (const QWidget* w = host; w; w = w->isWindow() ? nullptr : w->parentWidget())
        if (const auto* effect = qobject_cast<const QGraphicsOpacityEffect*>(w->graphicsEffect()))
            if (effect->isEnabled()) alpha *= effect->opacity();
    s.alpha = alpha;
    if (window) {
        s.boundsInWindow = rectOf(QRect(host->mapTo(window, QPoint(0, 0)), host->size()));
        s.windowBounds = rectOf(window->rect());
    }
    return s;
}

void QtScenePreview::tick() {
    const QWidget* host = host_.data();
    if (host) renderer_.displayScale = host->devicePixelRatioF();
    const auto step = renderer_.tick(mainQueue().now(), PreviewPacer::hostIsVisible(hostState(host, backgrounded_)));
    // The host deletes the surface with its other children, while the clock can go on ticking.
    if (!surface_) return;
    if (step.surface == ScenePreviewRenderer::Tick::Surface::hidden) {
        surface_->hide();
    } else if (step.surface == ScenePreviewRenderer::Tick::Surface::shown) {
        const QRect r = qRectOf(step.rect);
        if (surface_->geometry() != r) surface_->setGeometry(r);
        // Raised just when it becomes visible, so the stacking order is not touched on every tick.
        if (!surface_->isVisible()) {
            surface_->show();
            surface_->raise();
        }
    }
}

void QtScenePreview::present(const gpu::TextureRef& frame) {
    if (!surface_ || !frame) return;
    QImage image(frame->width(), frame->height(), QImage::Format_RGBA8888);
    // A zero size or a failed allocation gives a null image. Here, as after a failed read below,
    // the surface keeps its previous frame.
    if (image.isNull()) return;
    if (!frame->getBytes(image.bits(), static_cast<std::size_t>(image.bytesPerLine()),
                         gpu::Region::of2D(0, 0, frame->width(), frame->height())))
        return;
    surface_->setFrame(image.mirrored(false, true)); // rows come bottom first
}

} // namespace tarn
