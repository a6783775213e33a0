/*
 * Shows the live camera picture in a Qt widget and passes the host's props and function calls on
 * to a capture session. Each frame is stored in a shared PreviewFrames and followed by a repaint
 * request on the main thread; painting takes whichever image is newest, so frames that come faster
 * than repaints are skipped. A focus point goes the other way, from view coordinates through the
 * same crop into the picture's unit square. The session works on a queue given by the caller or on
 * a pool the view owns.
 */
#include "capture/tarn_camera_view.h"

#include <algorithm>
#include <cmath>

#include <QPainter>

#include "core/scheduler.h"

namespace tarn::camera {

namespace {

class PreviewWidget : public QWidget {
public:
    explicit PreviewWidget(std::shared_ptr<PreviewFrames> frames) : frames_(std::move(frames)) {
        // Qt will not clear the background first, so both branches of paintEvent have to cover the
        // whole widget: the black fill, or a picture scaled to reach every edge.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QImage image = frames_->take();
        if (image.isNull()) {
            p.fillRect(rect(), Qt::black);
            if (const std::string notice = frames_->notice(); !notice.empty()) {
                p.setPen(Qt::white);
                p.drawText(rect().adjusted(16, 16, -16, -16), Qt::AlignCenter | Qt::TextWordWrap,
                           QString::fromStdString(notice));
            }
            return;
        }
        // Fills the view, cropping what sticks out (aspect fill).
        const double scale =
            std::max(static_cast<double>(width()) / image.width(), static_cast<double>(height()) / image.height());
        const QSizeF shown(image.width() * scale, image.height() * scale);
        // The axis that overflows gets a negative offset, which centres the crop. A 1600x1200
        // image in a 400x800 view has scale 0.667, is shown about 1067x800 and starts at x = -333.
        const QRectF target((width() - shown.width()) / 2, (height() - shown.height()) / 2, shown.width(),
                            shown.height());
        p.drawImage(target, image);
    }

private:
    std::shared_ptr<PreviewFrames> frames_;
};

// A value that is not a string, null included, gives the fallback, so a prop set to null takes its
// default.
std::string textOr(const Json& j, const char* fallback) { return j.is_string() ? j.get<std::string>() : fallback; }

} // namespace

void PreviewFrames::put(const QImage& image) {
    std::lock_guard lock(mutex_);
    image_ = image;
}

QImage PreviewFrames::take() const {
    std::lock_guard lock(mutex_);
    return image_;
}

QSize PreviewFrames::size() const {
    std::lock_guard lock(mutex_);
    return image_.size();
}

void PreviewFrames::setNotice(const std::string& text) {
    std::lock_guard lock(mutex_);
    notice_ = text;
}

std::string PreviewFrames::notice() const {
    std::lock_guard lock(mutex_);
    return notice_;
}

std::string cameraNoticeText(const std::string& why) {
    if (why.empty()) return {};
    return why + "\nBez kamery spusťte Tarn s TARN_CAMERA=pattern: ukáže zkušební obrazec.";
}

// Undoes the scaling and centring of PreviewWidget::paintEvent, so the two must change together.
// With a 1600x1200 picture in a 400x800 view, x = 0 gives (0 + 333.3) / 1066.7 = 0.3125, since the
// left part is cropped away. Before there is a picture the view itself counts as the unit square;
// a view without a positive size gives the centre.
UnitPoint pictureUnitPoint(double x, double y, double w, double h, QSize picture) {
    if (!(w > 0) || !(h > 0)) return {};
    double pw = w;
    double ph = h;
    if (picture.width() > 0 && picture.height() > 0) {
        const double scale = std::max(w / picture.width(), h / picture.height());
        pw = picture.width() * scale;
        ph = picture.height() * scale;
    }
    const double ux = (x - (w - pw) / 2) / pw;
    const double uy = (y - (h - ph) / 2) / ph;
    return {std::clamp(ux, 0.0, 1.0), std::clamp(uy, 0.0, 1.0)};
}

TarnCameraView::TarnCameraView(std::shared_ptr<CameraBackend> backend, TaskQueue* queue) {
    if (!queue) {
        pool_ = std::make_unique<ThreadPool>(kSessionQueueLabel, 1);
        queue = pool_.get();
    }
    SessionEvents events;
    // These three capture the view itself, so they may only run while it lives. The frame and
    // unavailable handlers hold shared state instead and do not depend on the view.
    events.ready = [this](const Json& p) { dispatch("onReady", p); };
    events.zoomChange = [this](const Json& p) { dispatch("onZoomChange", p); };
    events.settingsApplied = [this](const Json& p) { dispatch("onSettingsApplied", p); };
    events.frame = [frames = frames_, preview = preview_, posted = repaintPosted_](const CameraFrame& frame) {
        frames->put(frame.image);
        // One repaint waiting at a time; frames in between are simply newer.
        if (posted->exchange(true)) return;
        // The QPointer reads null once the widget is deleted, so a task that runs late does
        // nothing.
        onMain([preview, posted] {
            posted->store(false);
            if (QWidget* w = preview->data()) w->update();
        });
    };
    events.unavailable = [frames = frames_, preview = preview_](const std::string& why) {
        frames->setNotice(cameraNoticeText(why));
        if (QWidget* w = preview->data()) w->update();
    };
    session_ = CameraSession::create(std::move(backend), *queue, std::move(events));
}

// The order matters: teardown first, then this view's hold on the session, and the pool last,
// because the session was given a reference to it as its queue.
TarnCameraView::~TarnCameraView() {
    session_->teardown();
    session_.reset();
    pool_.reset();
}

QWidget* TarnCameraView::createWidget() {
    auto* w = new PreviewWidget(frames_);
    *preview_ = w;
    return w;
}

void TarnCameraView::didMoveToWindow() { session_->windowChanged(window() != nullptr); }

void TarnCameraView::declare(host::ViewBuilder<TarnCameraView>& v) {
    using host::ArgType;
    v.events({"onReady", "onZoomChange", "onSettingsApplied"})
        .prop("facing", ArgType::String,
              [](TarnCameraView& view, const Json& j) { view.session().setFacing(textOr(j, "back")); })
        .prop("flash", ArgType::String,
              [](TarnCameraView& view, const Json& j) { view.session().setFlash(textOr(j, "off")); })
        .prop("preset", ArgType::String,
              [](TarnCameraView& view, const Json& j) { view.session().setPreset(textOr(j, "photo")); })
        .prop("manual", ArgType::Object,
              [](TarnCameraView& view, const Json& j) { view.session().setManual(ManualSettings::fromJson(j)); })
        .asyncFunction("takePhoto", {},
                       [](TarnCameraView& view, const host::Args&, host::Promise p) {
                           view.session().takePhoto([p](Result<Json> r) {
                               if (r)
                                   p.resolve(std::move(r).value());
                               else
                                   p.reject(r.error());
                           });
                       })
        .asyncFunction("setZoom", {host::arg(ArgType::Number), host::arg(ArgType::Bool)},
                       [](TarnCameraView& view, const host::Args& a, host::Promise p) {
                           // A zoom that is not a finite number does nothing.
                           if (a.size() > 0 && a[0].is_number())
                               view.session().setZoom(a[0].get<double>(),
                                                      a.size() > 1 && a[1].is_boolean() && a[1].get<bool>());
                           p.resolve();
                       })
        .asyncFunction("focusAt", {host::arg(ArgType::Number), host::arg(ArgType::Number)},
                       [](TarnCameraView& view, const host::Args& a, host::Promise p) {
                           if (a.size() > 1 && a[0].is_number() && a[1].is_number()) {
                               const double x = a[0].get<double>();
                               const double y = a[1].get<double>();
                               const ui::Rect b = view.bounds();
                               if (std::isfinite(x) && std::isfinite(y)) {
                                   // previewSize() is the pixel size of the newest frame, not of
                                   // the widget, and is empty before the first frame.
                                   const UnitPoint u =
                                       pictureUnitPoint(x, y, b.size.width, b.size.height, view.previewSize());
                                   view.session().focusAt(u.x, u.y);
                               }
                           }
                           p.resolve();
                       });
}

} // namespace tarn::camera
