#pragma once
// Export frames of a scene store: each frame posed for its camera node and
// time, rendered by the session's own offscreen capturer (targets and depth
// tree kept between frames) with depth, fog, depth of field and the frame's
// camera look. Main thread only. Asynchronous frames first wait for the
// scene: a warm frame for its models (30 s), every frame for its sky (5 s).
#include <memory>
#include <optional>
#include <string>

#include "core/logger.h"
#include "export/animatic_export_session.h"
#include "store/offscreen_capture.h"
#include "store/scene_store.h"

namespace tarn::previs {

class StoreFrameSource final : public ExportFrameSource {
public:
    // `quality` "best" always renders 4× multisampled; "fast" as the store's msaa says.
    StoreFrameSource(SceneStore& store, gpu::Device* device, std::string quality);
    ~StoreFrameSource() override;

    // None for a camera id that names no node (the frame is black); gpu
    // when the render fails.
    ExportResult<std::optional<ExportPicture>> render(const NativeExportFrame& frame, const ExportRect& fit) override;
    void renderAsync(const NativeExportFrame& frame, const ExportRect& fit, Rendered done) override;

    static constexpr double kAssetWait = 30, kAssetPoll = 0.05;
    static constexpr double kSkyWait = 5, kSkyPoll = 0.02;
    // The export ended: the store's posing undone, the kept targets dropped,
    // and a frame still waiting answered with cancelled.
    void end();

    const std::optional<CaptureImage>& lastImage() const { return image_; }

private:
    // The request of a frame, the store posed for it; none for an unknown camera.
    std::optional<CaptureRequest> prepare(const NativeExportFrame& frame, const ExportRect& fit);
    ExportResult<std::optional<ExportPicture>> picture(Expected<CaptureImage, Error> image, bool warm);
    // Polls `pending` on the main queue until it is false or `polls` run out, then calls `next`.
    void waitFor(std::function<bool()> pending, int polls, double every, std::function<void()> next);

    SceneStore& store_;
    OffscreenCapture capture_;
    std::string quality_;
    std::optional<CaptureImage> image_;
    bool ended_ = false;
    Logger log_{"cz.tarn.scene3d", "export"};
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tarn::previs
