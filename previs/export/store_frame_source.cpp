/*
 * Renders the frames of an export from the scene store, either at once or after waiting a limited
 * time for assets and sky. Both ways go through prepare(), which sets the scene to the frame's
 * time and builds the capture request, and picture(), which turns the captured image into the
 * export's result. Waiting frames hold a weak reference to alive_, and end() replaces that token
 * to cancel them. A successful result without a picture means that there was no camera or that the
 * frame was just a warm-up.
 */
#include "export/store_frame_source.h"

#include "core/scheduler.h"

namespace tarn::previs {

StoreFrameSource::StoreFrameSource(SceneStore& store, gpu::Device* device, std::string quality)
    : store_(store), capture_(device), quality_(std::move(quality)) {}

StoreFrameSource::~StoreFrameSource() { end(); }

// May be called repeatedly; the reset and the store's notice happen once until prepare() opens the
// source again. The token is replaced before the ended_ check, so a frame that is still waiting
// and hasn't reached prepare() is cancelled as well.
void StoreFrameSource::end() {
    // A frame still waiting for the scene or the GPU ends now, cancelled.
    alive_ = std::make_shared<bool>(true);
    if (ended_) return;
    ended_ = true;
    capture_.resetExportState();
    store_.endExportCapture();
}

std::optional<CaptureRequest> StoreFrameSource::prepare(const NativeExportFrame& frame, const ExportRect& fit) {
    if (!frame.cameraId) return std::nullopt;
    auto camera = store_.cameraSpec(*frame.cameraId);
    if (!camera) return std::nullopt;
    ended_ = false;
    // The store has to be at the frame's time before the request is taken from it.
    store_.prepareCapture(*camera, frame.cameraId, frame.timeSec);
    CaptureRequest rq = store_.captureRequest(*camera, frame.cameraId, true);
    rq.width = static_cast<int>(fit.w);
    rq.height = static_cast<int>(fit.h);
    rq.frames = 1;
    rq.persistent = true;
    // Four samples when the quality is "best" or the store has MSAA on, otherwise one.
    rq.sampleCount = quality_ == "best" || store_.msaa() ? 4 : 1;
    if (frame.warm) {
        // The scene's resources are made; the later stages wait for real frames.
        rq.dof.reset();
        rq.fog.reset();
    } else {
        rq.post = frame.post;
    }
    return rq;
}

ExportResult<std::optional<ExportPicture>> StoreFrameSource::picture(Expected<CaptureImage, Error> image, bool warm) {
    if (!image) {
        log_.error("export: snímek se nevykreslil: ", image.error().message);
        return unexpected(ExportFailure::gpu);
    }
    if (warm) return std::optional<ExportPicture>{};
    // The picture points into image_, so its pixels last until the next real frame replaces them
    // or the source is destroyed. Rows are tightly packed at 4 bytes per pixel: 1920 wide gives a
    // stride of 7680.
    image_ = std::move(*image);
    return std::optional<ExportPicture>(ExportPicture{image_->bgra.data(), image_->width, image_->height,
                                                      static_cast<std::int64_t>(image_->width) * 4});
}

// Captures right away, without the waits for assets and sky that renderAsync() makes.
ExportResult<std::optional<ExportPicture>> StoreFrameSource::render(const NativeExportFrame& frame,
                                                                    const ExportRect& fit) {
    auto rq = prepare(frame, fit);
    if (!rq) return std::optional<ExportPicture>{};
    return picture(capture_.capture(*rq), frame.warm);
}

// Calls next exactly once, as soon as nothing is pending or the polls are used up. With 3 polls it
// checks now and once more after one interval, then goes on after the second without asking, so it
// waits at most polls - 1 intervals.
void StoreFrameSource::waitFor(std::function<bool()> pending, int polls, double every, std::function<void()> next) {
    if (polls <= 1 || !pending()) return next();
    afterOnMain(every, [alive = std::weak_ptr<bool>(alive_), this, pending = std::move(pending), polls, every,
                        next = std::move(next)]() mutable {
        // A source gone meanwhile still lets its frame end.
        if (!alive.lock()) return next();
        waitFor(std::move(pending), polls - 1, every, std::move(next));
    }).detach();
}

void StoreFrameSource::renderAsync(const NativeExportFrame& frame, const ExportRect& fit, Rendered done) {
    if (!frame.cameraId || !store_.cameraSpec(*frame.cameraId)) return done(std::optional<ExportPicture>{});
    std::weak_ptr<bool> alive = alive_;
    // Takes frame and fit by value, since it may run long after renderAsync() has returned. The
    // token is checked before this is touched, because the source may be gone by then.
    auto render = [this, alive, frame, fit, done]() mutable {
        if (!alive.lock()) return done(unexpected(ExportFailure::cancelled));
        auto rq = prepare(frame, fit);
        if (!rq) return done(std::optional<ExportPicture>{});
        capture_.captureAsync(*rq, [this, alive, warm = frame.warm, done](Expected<CaptureImage, Error> image) {
            // end() may have come during the capture; the image is then dropped and the frame
            // reported as cancelled.
            if (!alive.lock()) return done(unexpected(ExportFailure::cancelled));
            done(picture(std::move(image), warm));
        });
    };
    // Each wait ends without failure when its time is up: the frame renders what there is.
    auto sky = [this, alive, render = std::move(render)]() mutable {
        // Skips the wait for a source that has ended; render then reports the cancellation, so
        // done is still called.
        if (!alive.lock()) return render();
        waitFor([this] { return store_.skyPending(); }, static_cast<int>(kSkyWait / kSkyPoll), kSkyPoll,
                std::move(render));
    };
    // A warm-up frame waits for the assets first and the sky second; a real frame waits for the
    // sky alone.
    if (!frame.warm) return sky();
    waitFor([this] { return store_.assetsPending(); }, static_cast<int>(kAssetWait / kAssetPoll), kAssetPoll,
            std::move(sky));
}

} // namespace tarn::previs
