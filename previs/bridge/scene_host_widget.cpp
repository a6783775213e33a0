/*
 * Draws a scene store into a widget and turns Qt's mouse, wheel and gesture events into
 * PointerInput for onInput. A timer calls step, which updates the store and requests a frame when
 * a revision or the camera differs from what was last recorded. requestFrame records a render and
 * a copy into a readable buffer, a worker converts the pixels, and land hands the image to
 * paintEvent on the main thread. One frame is in flight at a time; requests made meanwhile
 * collapse into wanted_. Other methods force a redraw by setting drawnRevision_ to -1.
 */
#include "bridge/scene_host_widget.h"

#include <QContextMenuEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QWheelEvent>

#include <QPointer>

#include <algorithm>
#include <array>
#include <cmath>

#include "bridge/scene_hud.h"
#include "core/logger.h"
#include "core/scheduler.h"
#include "core/thread_pool.h"
#include "render/texture_readback.h"
#include "scene/scene_error.h"
#include "store/scene_store.h"
#include "ui/key_input.h"
#include "ui/qt_keys.h"

namespace tarn::previs {

namespace {

bool hostFrameClockEnabled = true;

// Points a press may wander before it is a drag rather than a click.
constexpr double kHostDragSlop = 4;
// A mouse wheel notch (120 eighths of a degree) as a scroll of this many points.
constexpr double kHostWheelNotch = 50;

ViewPoint hostPoint(QPointF p) { return {p.x(), p.y()}; }

// Each half-float value as the display byte it becomes, through the 2.2
// gamma of the display (the view is opaque: alpha is not shown).
struct HostHalfBytes {
    // One byte for each 16-bit pattern, so a pixel costs three lookups instead of three pow calls.
    // For example 0.5 gives 0.5^(1/2.2) = 0.73, times 255, rounded to 186.
    std::array<std::uint8_t, 65536> colour{};
    HostHalfBytes() {
        for (std::uint32_t h = 0; h < 65536; ++h) {
            float v = render::halfToFloat(static_cast<std::uint16_t>(h));
            // NaN would pass through clamp and have no meaningful byte. Here +infinity becomes 1,
            // while -infinity and NaN fail v > 0 and become 0.
            v = std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : (v > 0 ? 1.0f : 0.0f);
            colour[h] = static_cast<std::uint8_t>(std::lround(std::pow(v, 1.0f / 2.2f) * 255.0f));
        }
    }
};

const HostHalfBytes& hostHalfBytes() {
    // Built on first use, which may be on the worker or, through renderFrame, on the calling
    // thread; a local static is initialised once even if both arrive together.
    static const HostHalfBytes table;
    return table;
}

// GL rows run bottom up; the picture's top row first, in the window's own
// pixel layout (opaque 32-bit words), so painting it is a plain copy.
QImage hostImage(const std::uint16_t* halfs, int w, int h) {
    const HostHalfBytes& t = hostHalfBytes();
    QImage out(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(h - 1 - y));
        // Four halves a pixel and no padding between rows, matching the w * 8 bytes per row
        // recordFrame gives the copy.
        const std::uint16_t* src = halfs + static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * 4;
        for (int x = 0; x < w; ++x, src += 4) line[x] = qRgb(t.colour[src[0]], t.colour[src[1]], t.colour[src[2]]);
    }
    return out;
}

// Frames are converted off the main thread; kept for the life of the process
// like the device.
ThreadPool& hostFrameWorkers() {
    // Never deleted, so static destruction at exit cannot take the pool away under a conversion
    // still running.
    static ThreadPool* pool = new ThreadPool("previs-view", 1);
    return *pool;
}

// The secondary click of a one-button pointer: control (the Super key here) with the primary button.
bool hostControlClick(Qt::KeyboardModifiers m) { return (ui::modifierFlagsFromQt(m) & ui::KeyModifier::Control) != 0; }

} // namespace

gpu::Device* sceneViewDevice() {
    // Kept for the life of the process: unloading the driver at exit, after
    // the views and exports are gone, only races their last releases.
    static gpu::Device* device = [] {
        // The initialiser runs once, so a failure is kept too: later calls return null without a
        // new attempt or log line.
        auto made = gpu::Device::create();
        if (!made) {
            Logger("cz.tarn.scene3d", "view").error("Grafické zařízení pro scénu nejde otevřít");
            return static_cast<gpu::Device*>(nullptr);
        }
        return made->release();
    }();
    return device;
}

void ShortTapRule::began(int touch, double at, bool finger) {
    // Only finger presses are timed. A mouse press leaves no entry, and ended then counts it as a
    // tap however long it was held.
    if (finger) downAt_[touch] = at;
}

bool ShortTapRule::ended(int touch, double at) {
    auto it = downAt_.find(touch);
    if (it == downAt_.end()) return true;
    // Strictly longer, so a press of exactly kLongPress is still a tap.
    const bool longPress = at - it->second > kLongPress;
    downAt_.erase(it);
    return !longPress;
}

SceneHostWidget::SceneHostWidget(SceneStore& store, QWidget* parent) : QWidget(parent), store_(store) {
    // Qt does not clear the background before a paint with this set, so paintEvent has to cover
    // the whole widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true); // hover
    setFocusPolicy(Qt::ClickFocus);
    grabGesture(Qt::PinchGesture);
    clock_.setTimerType(Qt::PreciseTimer);
    clock_.setInterval(16);
    // Selection, mode and the like change what is drawn without a new render revision.
    // (New statistics only change the panel, drawn over the last frame.)
    observer_ = store_.addObserver([this](Observed what) {
        if (what != Observed::stats) drawnRevision_ = -1;
    });
    connect(&clock_, &QTimer::timeout, this, [this] {
        // The first tick after startFrames has no earlier tick to measure from and counts as 1/60
        // s; later ones use the measured time.
        const double dt = sinceStep_.isValid() ? sinceStep_.restart() / 1000.0 : 1.0 / 60;
        if (!sinceStep_.isValid()) sinceStep_.start();
        // A stall moves the scene by a quarter second at most: a gap of 2 s is passed on as 0.25.
        step(std::clamp(dt, 0.0, 0.25));
    });
}

// The observer captures this, so it must leave the store before the widget goes; the store has to
// outlive the widget.
SceneHostWidget::~SceneHostWidget() { store_.removeObserver(observer_); }

// Takes effect at the next startFrames; a clock already running goes on until stopFrames.
void SceneHostWidget::setFrameClockEnabled(bool on) { hostFrameClockEnabled = on; }

void SceneHostWidget::startFrames() {
    if (!hostFrameClockEnabled || clock_.isActive()) return;
    // Time spent stopped must not count as a step.
    sinceStep_.invalidate();
    clock_.start();
}

void SceneHostWidget::stopFrames() { clock_.stop(); }

void SceneHostWidget::step(double dt) {
    ++steps_;
    // The store's update subscription is this clock.
    store_.updateSubscription = true;
    store_.update(dt);
    if (afterStep) afterStep();
    if (store_.showsHud()) update(); // the panel follows the statistics
    const glm::mat4 eye = store_.viewCamera->worldMatrix();
    // The camera is compared by itself, so moving it redraws even when both revisions stand still.
    if (store_.renderRevision != drawnRevision_ || store_.envRevision() != drawnEnvRevision_ || eye != drawnEye_)
        requestFrame();
}

QRectF SceneHostWidget::targetRect() const {
    QRectF r(0, 0, width(), height());
    if (const auto& vp = store_.cameraViewport())
        r = QRectF(vp->render.x, vp->render.y, vp->render.width, vp->render.height);
    // At least one point each way, so an empty widget or viewport never leads to a zero-sized
    // target.
    return QRectF(r.x(), r.y(), std::max(r.width(), 1.0), std::max(r.height(), 1.0));
}

// Brings options_ up to the store's environment and marks that revision as applied. recordFrame
// calls it when the two revisions differ, before it copies the options for the render.
void SceneHostWidget::applyEnvironment() {
    ++environmentApplies_;
    store_.appliedEnvRevision = store_.envRevision();
    options_.sampleCount = store_.msaa() ? 4 : 1;
    store_.appliedCustomPost = store_.needsPostEffect();
    const auto& bg = store_.env.backgroundRGB;
    // Linear; 0.08 white unless the environment names a colour.
    glm::vec3 c(std::pow(0.08f, 2.2f));
    // A colour with fewer than three components is ignored and the default stays: 0.08^2.2 is
    // about 0.004 linear, which paintEvent turns back into display byte 20.
    if (bg && bg->size() >= 3)
        c = glm::vec3(std::clamp((*bg)[0], 0.0f, 1.0f), std::clamp((*bg)[1], 0.0f, 1.0f),
                      std::clamp((*bg)[2], 0.0f, 1.0f));
    options_.clearColor = glm::vec4(c, 1);
}

// One recorded frame on its way to the screen. The completion handler, the worker and the
// main-thread task share it, so it lives on even if the widget is destroyed meanwhile. The image
// is written before the frame is handed to land, and stays null on failure.
struct SceneHostWidget::Pending {
    gpu::CommandBufferRef render, read;
    gpu::BufferRef buffer;
    int width = 0, height = 0;
    QImage image;
};

std::shared_ptr<SceneHostWidget::Pending> SceneHostWidget::recordFrame() {
    gpu::Device* device = sceneViewDevice();
    if (!device) return nullptr;
    // Made with the first frame rather than in the constructor, so a widget that is never drawn
    // needs no device.
    if (!renderer_) {
        renderer_ = render::Renderer::post(*device);
        queue_ = device->makeCommandQueue();
    }
    if (store_.envRevision() != store_.appliedEnvRevision) applyEnvironment();
    const QRectF rect = targetRect();
    // Pixels per point: a rect 800 points wide at render scale 1 on a display of ratio 2 gives
    // 1600 pixels. A render scale of 3 counts as 2.
    const double s = std::clamp(store_.renderScale(), 0.1, 2.0) * devicePixelRatioF();
    const int w = std::clamp(static_cast<int>(rect.width() * s), 1, scene::maxTextureSide);
    const int h = std::clamp(static_cast<int>(rect.height() * s), 1, scene::maxTextureSide);
    if (!color_ || color_->width() != w || color_->height() != h) {
        // Posted: a resize while a still renders must not wait here for that render.
        const auto usage = gpu::usageRenderTarget | gpu::usageShaderRead;
        auto color = device->postTexture(gpu::TextureDescriptor::texture2D(gpu::PixelFormat::rgba16Float, w, h, usage));
        auto depth =
            device->postTexture(gpu::TextureDescriptor::texture2D(gpu::PixelFormat::depth32Float, w, h, usage));
        auto target = device->postTexture(gpu::TextureDescriptor::texture2D(
            gpu::PixelFormat::rgba16Float, w, h, gpu::usageShaderRead | gpu::usageShaderWrite));
        auto buffer = device->postBuffer(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 8);
        // The members change only when all four resources exist. A failed allocation thus keeps
        // the old set whole, and as its size still differs, the next frame tries again.
        if (!color || !depth || !target || !buffer) return nullptr;
        color_ = *color;
        depth_ = *depth;
        target_ = *target;
        readback_ = *buffer;
    }
    render::RenderOptions options = options_;
    options.postProcess = store_.postProcessHook(*device, target_);
    // Only the post chain reads the depth: without it, no pass takes it out of the samples.
    auto cb = renderer_->render(*store_.root, *store_.viewCamera,
                                render::RenderTarget{color_, options.postProcess ? depth_ : nullptr}, options);
    if (!cb) return nullptr;
    auto frame = std::make_shared<Pending>();
    frame->render = *cb;
    frame->width = w;
    frame->height = h;
    frame->buffer = readback_;
    auto read = queue_->makeCommandBuffer();
    auto blit = read->makeBlitEncoder();
    // The finished picture is in target_ after a post chain, else in color_. A pixel takes 8
    // bytes, so a width of 1600 gives rows of 12800.
    blit->copyTextureToBuffer(options.postProcess ? target_ : color_, gpu::Region::of2D(0, 0, w, h), readback_, 0,
                              static_cast<std::size_t>(w) * 8);
    blit->endEncoding();
    frame->read = read;
    // Noted when recorded, not when shown: a change made while the GPU works then differs from
    // these values, and the next step asks for another frame.
    drawnRevision_ = store_.renderRevision;
    drawnEnvRevision_ = store_.envRevision();
    drawnEye_ = store_.viewCamera->worldMatrix();
    return frame;
}

void SceneHostWidget::land(const std::shared_ptr<Pending>& frame) {
    // Cleared first, because requestFrame below would otherwise only set wanted_ again.
    inFlight_ = false;
    // A null image means the GPU work failed; the last good picture stays up.
    if (!frame->image.isNull()) {
        frame_ = std::move(frame->image);
        ++framesRendered_;
        update();
    }
    // However many requests came during the flight, one new frame of the store's present state
    // answers them all.
    if (wanted_) {
        wanted_ = false;
        requestFrame();
    }
}

// The blocking counterpart of requestFrame: it waits and converts on the calling thread, then ends
// in the same land. False when a frame is already in flight, none could be recorded, or the GPU
// work failed.
bool SceneHostWidget::renderFrame() {
    if (inFlight_) return false;
    auto frame = recordFrame();
    if (!frame) return false;
    frame->read->commit();
    frame->read->waitUntilCompleted();
    const bool ok = frame->render->status() == gpu::CommandBufferStatus::completed &&
                    frame->read->status() == gpu::CommandBufferStatus::completed && frame->buffer->contents();
    if (ok)
        frame->image =
            hostImage(static_cast<const std::uint16_t*>(frame->buffer->contents()), frame->width, frame->height);
    land(frame);
    return ok;
}

void SceneHostWidget::requestFrame() {
    if (inFlight_) {
        wanted_ = true;
        return;
    }
    auto frame = recordFrame();
    if (!frame) return;
    inFlight_ = true;
    // Added before the commit, so completion cannot slip past it. The guarded pointer lets the
    // widget be destroyed while the frame is under way.
    frame->read->addCompletedHandler([frame, self = QPointer<SceneHostWidget>(this)](gpu::CommandBuffer&) {
        hostFrameWorkers().post([frame, self] {
            if (frame->render->status() == gpu::CommandBufferStatus::completed &&
                frame->read->status() == gpu::CommandBufferStatus::completed && frame->buffer->contents())
                frame->image = hostImage(static_cast<const std::uint16_t*>(frame->buffer->contents()), frame->width,
                                         frame->height);
            onMain([frame, self] {
                // Tested on the main thread, where widgets are destroyed, so it cannot become null
                // between the test and the call.
                if (self) self->land(frame);
            });
        });
    });
    frame->read->commit();
}

void SceneHostWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const glm::vec4 c = options_.clearColor;
    auto srgb = [](float v) { return static_cast<int>(std::pow(std::clamp(v, 0.0f, 1.0f), 1 / 2.2f) * 255); };
    // Covers what lies outside targetRect, and everything until the first frame lands. The clear
    // colour is linear, hence the gamma.
    p.fillRect(rect(), QColor(srgb(c.r), srgb(c.g), srgb(c.b)));
    if (!frame_.isNull()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The image is stretched to the rect, so a render scale below 1 or a frame from before a
        // resize still fills it.
        p.drawImage(targetRect(), frame_);
    }
    if (store_.showsHud() && store_.stats()) paintHud(p);
}

void SceneHostWidget::paintHud(QPainter& p) {
    const auto lines = sceneHudLines(*store_.stats(), QLocale::system().name().toStdString());
    QFont font = p.font();
    // A font sized in pixels reports a point size of -1; the lower bound turns that into 8.
    font.setPointSizeF(std::max(8.0, font.pointSizeF() - 1));
    font.setStyleHint(QFont::Monospace);
    p.setFont(font);
    const QFontMetrics fm(font);
    int width = 0;
    for (const auto& l : lines) width = std::max(width, fm.horizontalAdvance(QString::fromStdString(l)));
    const int lineHeight = fm.height();
    // Two points between lines, none after the last: 3 lines of 16 give 48 + 4 = 52. The panel
    // adds 8 above and below, making 68.
    const int height = int(lines.size()) * lineHeight + (int(lines.size()) - 1) * 2;
    const QRectF panel(16, 60, width + 24, height + 16);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(20, 22, 26, 190));
    p.drawRoundedRect(panel, 12, 12);
    p.setPen(QColor(240, 240, 240));
    // drawText places the baseline, so the font's ascent is added to reach it from the line's top.
    for (std::size_t i = 0; i < lines.size(); ++i)
        p.drawText(QPointF(panel.x() + 12, panel.y() + 8 + fm.ascent() + double(i) * (lineHeight + 2)),
                   QString::fromStdString(lines[i]));
}

void SceneHostWidget::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    store_.viewSize = Size{double(width()), double(height())};
    drawnRevision_ = -1;
}

void SceneHostWidget::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    store_.viewSize = Size{double(width()), double(height())};
    startFrames();
}

void SceneHostWidget::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    stopFrames();
}

void SceneHostWidget::send(PointerInput in) {
    if (onInput) onInput(in);
    drawnRevision_ = -1; // a drag or a pick moves things the revision does not count
}

void SceneHostWidget::mousePressEvent(QMouseEvent* e) {
    const QPointF at = e->position();
    if (e->button() == Qt::RightButton || (e->button() == Qt::LeftButton && hostControlClick(e->modifiers()))) {
        rightDown_ = at;
        // A control click is remembered as a menu press: its moves never become a look, and
        // releasing the primary button opens the menu.
        leftIsMenu_ = e->button() == Qt::LeftButton;
        looking_ = false;
        return;
    }
    if (e->button() != Qt::LeftButton) return;
    leftDown_ = at;
    dragging_ = false;
    // Started once and left running; the tap rule needs only the difference between two readings.
    if (!pressClock_.isValid()) pressClock_.start();
    const bool finger = e->pointingDevice() && e->pointingDevice()->type() == QInputDevice::DeviceType::TouchScreen;
    taps_.began(0, pressClock_.elapsed() / 1000.0, finger);
}

void SceneHostWidget::mouseMoveEvent(QMouseEvent* e) {
    const QPointF at = e->position();
    if (rightDown_ && !leftIsMenu_) {
        const QPointF t = at - *rightDown_;
        // Press at (100, 100): a move to (102, 103) is 3.6 points away and still a click, one to
        // (103, 104) is 5 away and starts the look. Once started, moving back does not undo it.
        if (!looking_ && std::hypot(t.x(), t.y()) > kHostDragSlop) {
            looking_ = true;
            send({.kind = PointerInput::Kind::lookBegan});
        }
        // The translation is the total since the press, not the step since the last move.
        if (looking_) send({.kind = PointerInput::Kind::lookChanged, .translation = hostPoint(t)});
        return;
    }
    if (leftDown_) {
        const QPointF t = at - *leftDown_;
        const bool alt = (e->modifiers() & Qt::AltModifier) != 0;
        if (!dragging_ && std::hypot(t.x(), t.y()) > kHostDragSlop) {
            dragging_ = true;
            // A drag's release returns before it reaches taps_.ended, so the press is called off
            // here.
            taps_.cancelled(0);
            // Begins at the press point, not at the pointer, so the drag takes hold of what was
            // pressed. The dragChanged below follows in the same event and covers the distance
            // already moved.
            send({.kind = PointerInput::Kind::dragBegan,
                  .location = hostPoint(*leftDown_),
                  .alt = alt,
                  .shift = (e->modifiers() & Qt::ShiftModifier) != 0});
        }
        if (dragging_)
            send({.kind = PointerInput::Kind::dragChanged,
                  .location = hostPoint(at),
                  .translation = hostPoint(t),
                  .alt = alt});
        return;
    }
    // Mouse tracking also delivers moves with no button down; only those are hovers.
    if (e->buttons() == Qt::NoButton) {
        hovering_ = true;
        send({.kind = PointerInput::Kind::hover, .location = hostPoint(at)});
    }
}

void SceneHostWidget::mouseReleaseEvent(QMouseEvent* e) {
    const QPointF at = e->position();
    if (rightDown_ && (e->button() == Qt::RightButton || (leftIsMenu_ && e->button() == Qt::LeftButton))) {
        // Kept before the reset, as it decides between the two outcomes: a press that became a
        // look ends it, one that stayed put opens the menu.
        const bool looked = looking_;
        rightDown_.reset();
        looking_ = false;
        if (looked) {
            send({.kind = PointerInput::Kind::lookEnded});
            return;
        }
        if (onContextMenu) onContextMenu(at, e->globalPosition().toPoint());
        return;
    }
    if (e->button() != Qt::LeftButton || !leftDown_) return;
    leftDown_.reset();
    if (dragging_) {
        dragging_ = false;
        send({.kind = PointerInput::Kind::dragEnded, .alt = (e->modifiers() & Qt::AltModifier) != 0});
        return;
    }
    if (!taps_.ended(0, pressClock_.elapsed() / 1000.0)) return; // a long press
    const ui::KeyModifierFlags f = ui::modifierFlagsFromQt(e->modifiers());
    send({.kind = PointerInput::Kind::tap,
          .location = hostPoint(at),
          .shift = (f & ui::KeyModifier::Shift) != 0,
          .command = (f & ui::KeyModifier::Command) != 0});
}

void SceneHostWidget::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || hostControlClick(e->modifiers())) return;
    // Qt sends this in place of the second press, so leftDown_ stays unset and the second release
    // sends no tap. The view sees tap, then doubleTap.
    send({.kind = PointerInput::Kind::doubleTap, .location = hostPoint(e->position())});
}

void SceneHostWidget::wheelEvent(QWheelEvent* e) {
    e->accept();
    const bool alt = (e->modifiers() & Qt::AltModifier) != 0;
    // A touchpad scrolls in phases with pixel deltas; a mouse wheel in notches without a phase.
    if (e->phase() != Qt::NoScrollPhase) {
        if (e->phase() == Qt::ScrollBegin) {
            // The running total and the last value step compares with are zeroed together, or the
            // first delta would contain the previous scroll.
            trackpadTotal_ = ViewPoint(0.0);
            trackpad_.last = ViewPoint(0.0);
            return;
        }
        if (e->phase() == Qt::ScrollEnd) {
            // A zero delta, so the end only closes the gesture and moves nothing.
            send({.kind = PointerInput::Kind::trackpad, .delta = ViewPoint(0.0), .alt = alt, .ended = true});
            trackpad_.last = ViewPoint(0.0);
            trackpadTotal_ = ViewPoint(0.0);
            return;
        }
        // Without pixel deltas the angle stands in, in whole degrees: 120 eighths give 15.
        const QPoint px = e->pixelDelta().isNull() ? e->angleDelta() / 8 : e->pixelDelta();
        trackpadTotal_ += ViewPoint(px.x(), px.y());
        send({.kind = PointerInput::Kind::trackpad, .delta = trackpad_.step(trackpadTotal_), .alt = alt});
        return;
    }
    const QPoint notches = e->angleDelta();
    // One notch of 120 adds 50 points, and a half notch of 60 from a finer wheel adds 25.
    wheelTotal_ += ViewPoint(notches.x() / 120.0 * kHostWheelNotch, notches.y() / 120.0 * kHostWheelNotch);
    send({.kind = PointerInput::Kind::wheel, .delta = wheel_.step(wheelTotal_)});
}

void SceneHostWidget::leaveEvent(QEvent* e) {
    QWidget::leaveEvent(e);
    // A hover is ended once, and only if one was sent since the last leave.
    if (!hovering_) return;
    hovering_ = false;
    send({.kind = PointerInput::Kind::hover, .location = ViewPoint(0.0), .ended = true});
}

void SceneHostWidget::contextMenuEvent(QContextMenuEvent* e) {
    e->accept();
    // The mouse's menus open on the secondary button's release; here only the menu key.
    if (e->reason() == QContextMenuEvent::Keyboard && onContextMenu) onContextMenu(e->pos(), e->globalPos());
}

bool SceneHostWidget::event(QEvent* e) {
    if (e->type() != QEvent::NativeGesture) return QWidget::event(e);
    auto* g = static_cast<QNativeGestureEvent*>(e);
    e->accept();
    switch (g->gestureType()) {
    case Qt::BeginNativeGesture:
        pinchScale_ = 1;
        rotation_ = 0;
        return true;
    case Qt::ZoomNativeGesture:
        // Each event brings a relative change, while the input carries the scale since the gesture
        // began: two events of 0.1 give 1.1 * 1.1 = 1.21.
        pinchScale_ *= 1 + g->value();
        send({.kind = PointerInput::Kind::pinch, .scale = pinchScale_});
        return true;
    case Qt::RotateNativeGesture:
        // Qt reports degrees; the input takes the accumulated angle in radians, so 90 becomes
        // about 1.57.
        rotation_ += g->value() * M_PI / 180.0;
        send({.kind = PointerInput::Kind::rotate, .rotation = rotation_});
        return true;
    case Qt::EndNativeGesture:
        // One native gesture may both zoom and turn, so its end closes both, even one that never
        // changed; that one ends at scale 1 or rotation 0.
        send({.kind = PointerInput::Kind::pinch, .scale = pinchScale_, .ended = true});
        send({.kind = PointerInput::Kind::rotate, .rotation = rotation_, .ended = true});
        pinchScale_ = 1;
        rotation_ = 0;
        return true;
    default: return true;
    }
}

} // namespace tarn::previs
