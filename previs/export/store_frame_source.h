#pragma once
// Export frames of a scene store: each frame posed for its camera node and
// time, rendered by the session's own offscreen capturer (targets and depth
// tree kept between frames) with depth, fog, depth of field and the frame's
// camera look. Main thread only.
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
    // The export ended: the store's posing undone, the kept targets dropped.
    void end();

    const std::optional<CaptureImage>& lastImage() const { return image_; }

private:
    SceneStore& store_;
    OffscreenCapture capture_;
    std::string quality_;
    std::optional<CaptureImage> image_;
    bool ended_ = false;
    Logger log_{"cz.tarn.scene3d", "export"};
};

} // namespace tarn::previs
