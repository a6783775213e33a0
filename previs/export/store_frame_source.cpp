#include "export/store_frame_source.h"

namespace tarn::previs {

StoreFrameSource::StoreFrameSource(SceneStore& store, gpu::Device* device, std::string quality)
    : store_(store), capture_(device), quality_(std::move(quality)) {}

StoreFrameSource::~StoreFrameSource() { end(); }

void StoreFrameSource::end() {
    if (ended_) return;
    ended_ = true;
    capture_.resetExportState();
    store_.endExportCapture();
}

ExportResult<std::optional<ExportPicture>> StoreFrameSource::render(const NativeExportFrame& frame,
                                                                    const ExportRect& fit) {
    if (!frame.cameraId) return std::optional<ExportPicture>{};
    auto camera = store_.cameraSpec(*frame.cameraId);
    if (!camera) return std::optional<ExportPicture>{};
    ended_ = false;
    store_.prepareCapture(*camera, frame.cameraId, frame.timeSec);
    CaptureRequest rq = store_.captureRequest(*camera, frame.cameraId, true);
    rq.width = static_cast<int>(fit.w);
    rq.height = static_cast<int>(fit.h);
    rq.frames = 1;
    rq.persistent = true;
    rq.sampleCount = quality_ == "best" || store_.msaa() ? 4 : 1;
    if (frame.warm) {
        // The scene's resources are made; the later stages wait for real frames.
        rq.dof.reset();
        rq.fog.reset();
    } else {
        rq.post = frame.post;
    }
    auto image = capture_.capture(rq);
    if (!image) {
        log_.error("export: snímek se nevykreslil: ", image.error().message);
        return unexpected(ExportFailure::gpu);
    }
    if (frame.warm) return std::optional<ExportPicture>{};
    image_ = std::move(*image);
    return std::optional<ExportPicture>(ExportPicture{image_->bgra.data(), image_->width, image_->height,
                                                      static_cast<std::int64_t>(image_->width) * 4});
}

} // namespace tarn::previs
