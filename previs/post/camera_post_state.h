#pragma once
// What a scene's view asked for its camera look (chain, scope key, LUTs) and
// what of it went to the render side. Main thread only. The store it belongs
// to is reached through the host's callbacks, so this never calls into the
// store while holding a lock of its own (it has none).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/notification_center.h"
#include "post/camera_post.h"
#include "post/post_effect_resources.h"
#include "wire/post_chain.h"

namespace tarn {

enum class CameraPostRole { main, preview, export_ };

struct CameraPostHost {
    CameraPostRole role = CameraPostRole::main;
    // When set, read at each use instead of `role` (a store's role is set after it is made).
    std::function<CameraPostRole()> currentRole;
    PostEffectResources* post = nullptr;   // the store's hand-over to the render side
    std::function<std::string()> viewMode; // the store's view mode ("camera", ...)
    std::function<void()> bumpRenderRevision;
    std::function<void()> bumpEnvRevision; // an observed change
    std::function<void(const std::string&)> onError;
    // Sets the view camera's tone mapping; answers what was set (false where
    // the system has no tone-mapping component).
    std::function<bool(bool linear)> applyToneMapping;
    // Builds the key's LUT texture ahead of the first frame, off the main thread.
    std::function<void(const std::string& key)> warmLut;
};

class CameraPostState {
public:
    explicit CameraPostState(CameraPostHost host);
    ~CameraPostState();
    CameraPostState(const CameraPostState&) = delete;
    CameraPostState& operator=(const CameraPostState&) = delete;

    // The renderer's linear Rec.709 light, 5 stops down.
    static constexpr CameraPost::LogSource kLogSource{5.0f, false};

    void setPostChain(std::optional<NativePostChain> chain);
    void setLut(const std::string& key, int size, std::optional<std::vector<std::uint16_t>> data);
    void setScopeKey(std::optional<std::string> key);
    // Re-applies the look (main role only).
    void refresh();
    std::optional<NativePostChain> chainForRole() const;
    static bool needsLinearToneMapping(const std::optional<NativePostChain>& chain);

    const std::optional<NativePostChain>& chain() const { return chain_; }
    const std::optional<std::string>& scopeKey() const { return scopeKey_; }
    const std::optional<NativePostChain>& applied() const { return applied_; }
    const std::optional<CameraPost::LogSource>& appliedLogSource() const { return appliedLogSource_; }
    bool linearToneMapping() const { return linearToneMapping_; }
    void setLinearToneMapping(bool v) { linearToneMapping_ = v; }
    std::uint64_t owner() const { return owner_; }
    bool observingSubscriptions() const { return subscribeObserver_.active(); }

private:
    CameraPostRole role() const { return host_.currentRole ? host_.currentRole() : host_.role; }
    void handOver(const std::optional<NativePostChain>& applied, const std::optional<CameraPost::LogSource>& source);

    CameraPostHost host_;
    std::optional<NativePostChain> chain_;
    std::optional<std::string> scopeKey_;
    std::optional<NativePostChain> applied_;
    bool linearToneMapping_ = false;
    std::optional<CameraPost::LogSource> appliedLogSource_;
    std::uint64_t owner_ = 0;
    ObserverToken subscribeObserver_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0); // the observer's weak hold on this state
};

} // namespace tarn
