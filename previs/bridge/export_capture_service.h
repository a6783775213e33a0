#pragma once
// The capture service of the running application: stills through the
// store's offscreen capture, animatics through the export session rendering
// the store frame by frame, save-as through the save dialog. All on the GPU
// device the scene views draw with.
#include "bridge/scene_capture_service.h"

namespace tarn::previs {

class ExportCaptureService final : public SceneCaptureService {
public:
    void
    startExport(const NativeExportConfig& config, SceneStore& store,
                std::function<void(std::unique_ptr<SceneExportSession> session, std::optional<ExportError> failure)>
                    done) override;
    void endExportCapture(SceneStore& store) override;
    void capture(SceneStore& store, const NativeCaptureOptions& options, std::optional<NativePostChain> post,
                 std::function<void(std::optional<NativeCaptureResult>, std::optional<CaptureFailure>)> done) override;
    void saveAs(const std::string& uri, const std::string& suggestedName,
                std::function<void(std::optional<std::string>, std::optional<ExportFailure>)> done) override;

    // The one the application sets as the shared service.
    static ExportCaptureService& instance();
};

} // namespace tarn::previs
