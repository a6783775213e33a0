#pragma once
// The main role's 3-D view on Qt: the store's frames rendered at its render
// scale inside the camera viewport, the store's per-frame step on a frame
// clock while shown, and the pointer turned into the interaction's input
// records (drags, wheel and touchpad scrolls, pinch and rotate, taps, hover,
// the secondary button's look and context menu). Main thread only. The
// clock's frames are recorded on the main thread and read back and
// converted off it: the window shows each frame when it lands, one in
// flight at a time.
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QPointF>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "gpu/device.h"
#include "interact/scene_interaction.h"
#include "render/renderer.h"

namespace tarn::previs {

class SceneStore;

// The process's GPU device for scene views; none where OpenGL is missing.
gpu::Device* sceneViewDevice();

// A tap that a finger held longer than this is a long press, not a tap.
// Mouse taps have no limit.
class ShortTapRule {
public:
    static constexpr double kLongPress = 0.45;
    void began(int touch, double at, bool finger);
    // Whether the ended touch still counts as a tap.
    bool ended(int touch, double at);
    void cancelled(int touch) { downAt_.erase(touch); }
    void reset() { downAt_.clear(); }

private:
    std::map<int, double> downAt_; // finger touches only
};

// The scroll recognisers' rule: each callback hands on the step since the last one.
struct ScrollSteps {
    ViewPoint last{0.0};
    ViewPoint step(ViewPoint translation) {
        const ViewPoint s{translation.x - last.x, translation.y - last.y};
        last = translation;
        return s;
    }
};

class SceneHostWidget final : public QWidget {
public:
    SceneHostWidget(SceneStore& store, QWidget* parent = nullptr);
    ~SceneHostWidget() override;

    // Where the pointer's input goes (the view hands it to its interaction).
    std::function<void(const PointerInput&)> onInput;
    // A secondary click (or control-click, or the menu key) at a point.
    std::function<void(QPointF at, QPoint global)> onContextMenu;
    // Runs after each frame step, before the frame is drawn (the heads-up display).
    std::function<void()> afterStep;

    // The frame clock runs while the widget is shown and this is on (tests of
    // input switch it off: they need no frames).
    static void setFrameClockEnabled(bool on);
    void startFrames();
    void stopFrames();
    bool framesRunning() const { return clock_.isActive(); }

    // One step of the clock: the store's update, then a frame when something changed.
    void step(double dt);
    // Draws one frame now, waiting for it; false without a device or when drawing failed.
    bool renderFrame();
    // Starts a frame that lands later; with one in flight, the next follows it.
    void requestFrame();
    bool frameInFlight() const { return inFlight_; }
    const QImage& frame() const { return frame_; }
    // The rectangle the frame is shown in (the camera viewport's render
    // rectangle, else the whole widget), at least 1 × 1.
    QRectF targetRect() const;
    int framesRendered() const { return framesRendered_; }
    // Steps of the frame clock so far.
    int steps() const { return steps_; }
    // Environment applies: an MSAA or post change re-applies only on a new revision.
    int environmentApplies() const { return environmentApplies_; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    bool event(QEvent* e) override;

private:
    struct Pending;
    std::shared_ptr<Pending> recordFrame();
    void land(const std::shared_ptr<Pending>& frame);
    void send(PointerInput in);
    void paintHud(QPainter& p);
    void applyEnvironment();

    SceneStore& store_;
    QTimer clock_;
    QElapsedTimer sinceStep_;
    std::unique_ptr<render::Renderer> renderer_;
    gpu::TextureRef color_;
    gpu::TextureRef depth_;
    gpu::TextureRef target_;
    gpu::BufferRef readback_;
    gpu::CommandQueueRef queue_;
    render::RenderOptions options_;
    bool inFlight_ = false;
    bool wanted_ = false; // a change came while a frame was in flight
    QImage frame_;
    long drawnRevision_ = -1;
    long drawnEnvRevision_ = -1;
    glm::mat4 drawnEye_{0.0f};
    int framesRendered_ = 0;
    int steps_ = 0;
    int environmentApplies_ = 0;
    // The left button: a press that moves more than a few points is a drag.
    std::optional<QPointF> leftDown_;
    bool dragging_ = false;
    bool leftIsMenu_ = false;
    // The secondary button: a press that moves is a mouse look; one that does not, a menu.
    std::optional<QPointF> rightDown_;
    bool looking_ = false;
    ShortTapRule taps_;
    QElapsedTimer pressClock_;
    ScrollSteps wheel_;
    ScrollSteps trackpad_;
    ViewPoint wheelTotal_{0.0};
    ViewPoint trackpadTotal_{0.0};
    double pinchScale_ = 1;
    double rotation_ = 0;
    bool hovering_ = false;
    int observer_ = 0;
};

} // namespace tarn::previs
