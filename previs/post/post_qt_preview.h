#pragma once
// The camera preview on Qt: a surface widget over the host view showing the
// frames, a frame clock on the main queue at the pacer's rate in place of a
// display link, and the application's state. Nothing draws while the host
// cannot be seen or the application is in the background; coming back draws
// two frames at once. Main thread only.
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "core/task_handle.h"
#include "post/scene_preview_renderer.h"

namespace tarn {

// Shows the last presented frame over its whole rectangle; clicks go through.
class QtPreviewSurface final : public QWidget {
public:
    explicit QtPreviewSurface(QWidget* parent = nullptr);
    void setFrame(QImage frame);
    const QImage& frame() const { return frame_; }
    int framesShown() const { return framesShown_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage frame_;
    int framesShown_ = 0;
};

class QtScenePreview final : public QObject {
public:
    QtScenePreview(gpu::Device& device, PreviewScene scene);
    ~QtScenePreview() override;
    QtScenePreview(const QtScenePreview&) = delete;
    QtScenePreview& operator=(const QtScenePreview&) = delete;

    // Places the surface in the host and, when not running yet, starts the
    // frame clock and follows the application's state.
    void attach(QWidget* host);
    // Stops the frame clock and the application-state observer; the surface stays.
    void detach();
    bool attached() const { return link_.pending(); }

    // 1…60 in practice; a change while attached restarts the clock at the new rate.
    void setMaxFps(int fps);
    int maxFps() const { return renderer_.pacer.maxFps; }
    void setMaxPixelWidth(int width) { renderer_.pacer.setMaxPixelWidth(width); }
    // Seconds between two frame clock steps.
    double tickInterval() const;

    // One frame clock step.
    void tick();
    // The application went to the background (hidden, suspended) or came back.
    void applicationStateChanged(Qt::ApplicationState state);
    bool backgrounded() const { return backgrounded_; }

    // The visibility rule's view of a host widget.
    static PreviewHostState hostState(const QWidget* host, bool backgrounded);

    ScenePreviewRenderer& renderer() { return renderer_; }
    QtPreviewSurface* surface() const { return surface_; }

private:
    void startLink();
    void present(const gpu::TextureRef& frame);

    ScenePreviewRenderer renderer_;
    QPointer<QtPreviewSurface> surface_;
    QPointer<QWidget> host_;
    TaskHandle link_;
    QMetaObject::Connection appState_;
    bool backgrounded_ = false;
};

} // namespace tarn
