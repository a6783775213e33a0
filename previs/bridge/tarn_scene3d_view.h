#pragma once
// TarnScene3DView: one previs scene shown to JavaScript. The view owns its
// scene store (with the interaction, people and outdoor parts over it) and
// takes a role: the editor's 3-D view with context menus and mouse look
// (main), the camera preview (preview) or the export's thumbnail picture
// (export). Its view functions decode JSON text into the wire records and
// call the store; capture and export go through the capture service.
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/context_menu_controller.h"
#include "bridge/scene_capture_service.h"
#include "core/json_fwd.h"
#include "host/module_definition.h"
#include "host/native_ui_view.h"
#include "store/scene_store.h"

class QLabel;

namespace tarn {
class QtScenePreview;
} // namespace tarn

namespace tarn::previs {

class SceneInteraction;
class ScenePeople;
class SceneOutdoor;
class SceneHostWidget;
class SceneViewContainer;

// The module's error for an argument that does not decode.
host::ModuleError sceneJsonError(const std::string& function, const std::string& detail);

// A role text: "preview" and "export" exactly; anything else is main.
SceneRole sceneRoleFromText(const std::optional<std::string>& text);

// Values count of a texture JavaScript describes (w × h × per): none when a
// size is negative or the count does not fit 64 bits.
std::optional<std::int64_t> textureValueCount(std::int64_t w, std::int64_t h, std::int64_t per);

// The steps of `apply`, in their order; the view fills them with the store's
// operations (a test may watch them).
struct SceneApplySteps {
    std::function<void(const NativeEnv&)> env;
    std::function<void(const std::vector<std::string>&)> remove;
    std::function<void(const std::vector<NativeObject>&)> upsert;
    std::function<void(const std::vector<NativeNodeUpdate>&)> poses;
};

// Texture data JavaScript prepared, copied; where the sky, room light and
// moon take it.
struct SceneTextureSinks {
    std::function<void(const std::string& key, int w, int h, std::vector<std::uint16_t> halfs)> sky;
    std::function<void(const std::string& key, int w, int h, std::vector<std::uint16_t> halfs)> room;
    std::function<void(const std::string& key, int size, std::vector<std::uint8_t> rgba)> moon;
};

class TarnScene3DView final : public host::NativeUIView {
public:
    TarnScene3DView();
    ~TarnScene3DView() override;

    static void declare(host::ViewBuilder<TarnScene3DView>& v);

    SceneStore& store() { return *store_; }
    SceneInteraction& interaction() { return *interaction_; }
    ScenePeople& people() { return *people_; }
    SceneOutdoor& outdoor() { return *outdoor_; }
    SceneRole currentRole() const { return currentRole_; }
    bool installed() const { return installed_; }
    int previewFps() const { return previewFps_; }
    int previewMaxWidth() const { return previewMaxWidth_; }
    SceneHostWidget* hostWidget() const;
    QtScenePreview* preview() const { return preview_.get(); }
    QLabel* exportImage() const;
    ContextMenuController* menu() const { return menu_.get(); }
    SceneExportSession* exportSession() const { return exportSession_.get(); }
    // Role installs and removals so far, in order ("install:main", "uninstall:main", ...).
    const std::vector<std::string>& roleLog() const { return roleLog_; }
    SceneApplySteps& applySteps() { return applySteps_; }
    SceneTextureSinks& textureSinks() { return textures_; }
    // The capture service of this view; the shared one unless a test gives another.
    void setCaptureService(SceneCaptureService* service) { capture_ = service; }

    void setSceneRole(const std::optional<std::string>& role);
    void setPreviewFps(const Json& value);
    void setPreviewMaxWidth(const Json& value);
    void setCameraFrameInsets(const Json& value);

    // Opens the scene's context menu at a point of the view.
    void openContextMenu(ui::Point at);

    void didMoveToWindow() override;

protected:
    QWidget* createWidget() override;

private:
    friend class SceneViewContainer;
    void installRole();
    void uninstallRole();
    void teardown();
    void layoutRole();
    SceneCaptureService* captureService() const;
    void endExportCapture();

    // Loading and editing.
    void load(const host::Args& a, host::Promise p);
    void apply(const host::Args& a, host::Promise p);
    void setTexture(const std::string& fn, const host::Args& a, host::Promise p);
    void setLut(const host::Args& a, host::Promise p);
    // Capture and export.
    void exportBegin(const host::Args& a, host::Promise p);
    void exportFrame(const host::Args& a, host::Promise p);
    void exportFinish(host::Promise p);
    void exportCancel(host::Promise p);
    void exportThumbnail(const host::Args& a, host::Promise p);
    void capture(const host::Args& a, host::Promise p);

    SceneStorePtr store_;
    std::unique_ptr<SceneInteraction> interaction_;
    std::unique_ptr<ScenePeople> people_;
    std::unique_ptr<SceneOutdoor> outdoor_;
    QPointer<SceneViewContainer> container_;
    QPointer<SceneHostWidget> host_;
    std::unique_ptr<QtScenePreview> preview_;
    QPointer<QLabel> exportImage_;
    std::unique_ptr<SceneExportSession> exportSession_;
    SceneRole currentRole_ = SceneRole::main;
    bool installed_ = false;
    SceneRole installedRole_ = SceneRole::main;
    int previewFps_ = 30;
    int previewMaxWidth_ = 640;
    std::unique_ptr<ContextMenuController> menu_;
    std::vector<std::string> roleLog_;
    SceneApplySteps applySteps_;
    SceneTextureSinks textures_;
    SceneCaptureService* capture_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tarn::previs
