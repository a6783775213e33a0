// The store's camera look: its camera post state, autofocus reports, and
// what the camera preview renderer reads of the store.
#include <cmath>

#include "store/scene_store.h"

namespace tarn::previs {

void SceneStore::setPostChain(std::optional<NativePostChain> chain) { cameraPost->setPostChain(std::move(chain)); }

void SceneStore::setLut(const std::string& key, int size, std::optional<std::vector<std::uint16_t>> data) {
    cameraPost->setLut(key, size, std::move(data));
}

void SceneStore::setScopeKey(std::optional<std::string> key) { cameraPost->setScopeKey(std::move(key)); }

void SceneStore::refreshCameraPost() { cameraPost->refresh(); }

// The time is added here from the store's clock, since autoFocus_ needs it to hold back reports
// that follow each other too closely.
void SceneStore::reportAutoFocus(const std::string& cameraId, float distanceM) {
    autoFocus_.report(cameraId, distanceM, now());
}

// An unset quality, or a name other than these three, gives the smallest scale, 0.7: an empty
// optional never equals a string, so it needs no check of its own.
float SceneStore::dofRadScale(const std::optional<std::string>& quality) {
    if (quality == "low") return 1.6f;
    if (quality == "mid") return 1.2f;
    if (quality == "high") return 0.9f;
    return 0.7f;
}

// Only root and viewCamera are taken here once; the rest are closures that read the store when
// called, so later changes show without a new PreviewScene. They capture this, so the store must
// outlive the returned scene.
PreviewScene SceneStore::previewScene() {
    PreviewScene s;
    s.root = root;
    s.viewCamera = viewCamera;
    s.renderRevision = [this] { return renderRevision; };
    s.renderScale = [this] { return renderScale_; };
    s.chain = [this] { return cameraPostChainForRole(); };
    s.scopeKey = [this] { return cameraPost->scopeKey(); };
    s.cameraModeId = [this] { return cameraModeId; };
    s.cameraDof = [this](const std::string& id) -> std::optional<NativeDof> {
        auto it = nodes.find(id);
        if (it == nodes.end() || !it->second->object.camera) return std::nullopt;
        return it->second->object.camera->dof;
    };
    s.radScale = [this] { return dofRadScale(env.quality); };
    s.msaa = [this] { return msaa_; };
    s.background = [this] {
        const auto& rgb = env.backgroundRGB;
        // A colour with fewer than three parts counts as none. The fallback comes to about 0.0072
        // for each channel.
        if (rgb && rgb->size() >= 3) return glm::vec3((*rgb)[0], (*rgb)[1], (*rgb)[2]);
        // The fallback is a display white of 0.08, in linear light.
        return glm::vec3(static_cast<float>(std::pow((0.08 + 0.055) / 1.055, 2.4)));
    };
    // The kit's answer, not the requested value, is stored and returned, so cameraPost records
    // what the kit reports.
    s.applyToneMapping = [this](bool linear) {
        const bool set = services_.kit->applyToneMapping(*viewCamera, linear);
        cameraPost->setLinearToneMapping(set);
        return set;
    };
    s.reportAutoFocus = [this](const std::string& id, float m) { reportAutoFocus(id, m); };
    s.fog = [this] { return post->fog(); };
    // An empty std::function throws when called, so each hook is tested first.
    s.prepare = [this] {
        if (viewMode_ == "camera" && hooks.applyCameraMode) hooks.applyCameraMode();
        if (hooks.updateCutaway) hooks.updateCutaway(std::nullopt);
        if (hooks.stepOutdoor) hooks.stepOutdoor();
    };
    s.renderRect = [this]() -> std::optional<PreviewRect> {
        if (viewMode_ != "camera" || !cameraViewport_) return std::nullopt;
        const Rect& r = cameraViewport_->render;
        return PreviewRect{r.x, r.y, r.width, r.height};
    };
    s.pendingAssets = [this] { return assetsPending(); };
    s.fovDeg = [this] { return fovDeg; };
    return s;
}

} // namespace tarn::previs
