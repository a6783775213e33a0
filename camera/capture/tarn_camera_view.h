#pragma once
// TarnCameraView: the live camera picture, photos, zoom, focus and manual
// settings, driven by props and view functions. The capture session does
// the device work on its own queue; this view owns it and the preview.
#include <memory>

#include <QPointer>
#include <QWidget>

#include "capture/camera_session.h"
#include "core/thread_pool.h"
#include "host/module_definition.h"
#include "host/native_ui_view.h"

namespace tarn::camera {

// The newest frame, handed from the device's thread to the main thread without a copy.
class PreviewFrames {
public:
    void put(const QImage& image);
    QImage take() const;
    QSize size() const;
    // What the view says while it shows no picture; "" for nothing.
    void setNotice(const std::string& text);
    std::string notice() const;

private:
    mutable std::mutex mutex_;
    QImage image_;
    std::string notice_;
};

// The preview's text when the camera shows nothing: the reason and how to try without a camera.
std::string cameraNoticeText(const std::string& why);

// Where a point of the view lands in the unit square of a picture shown filling the view.
struct UnitPoint {
    double x = 0.5;
    double y = 0.5;
};
UnitPoint pictureUnitPoint(double x, double y, double viewWidth, double viewHeight, QSize picture);

class TarnCameraView : public host::NativeUIView {
public:
    // Tests give the queue (usually the main queue); otherwise the view owns a one-thread pool.
    explicit TarnCameraView(std::shared_ptr<CameraBackend> backend, TaskQueue* queue = nullptr);
    ~TarnCameraView() override;

    static void declare(host::ViewBuilder<TarnCameraView>& v);

    CameraSession& session() { return *session_; }
    void didMoveToWindow() override;
    // The widget's size, or a layout's frame before it has one.
    QSize previewSize() const { return frames_->size(); }
    std::shared_ptr<PreviewFrames> frames() const { return frames_; }

protected:
    QWidget* createWidget() override;

private:
    std::unique_ptr<ThreadPool> pool_;
    std::shared_ptr<PreviewFrames> frames_ = std::make_shared<PreviewFrames>();
    std::shared_ptr<QPointer<QWidget>> preview_ = std::make_shared<QPointer<QWidget>>();
    std::shared_ptr<std::atomic<bool>> repaintPosted_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<CameraSession> session_;
};

} // namespace tarn::camera
