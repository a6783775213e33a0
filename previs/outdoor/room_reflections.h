#pragma once
// An image-based light of the room for the models of the library's interior
// folders: made from the room picture the script layer sends by key (one
// generation running, the newest picture waiting), held by its own light
// entity, applied while the environment asks for it. Main thread only.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/logger.h"
#include "core/task_queue.h"
#include "core/weak_ptr.h"
#include "outdoor/sky_rig.h"
#include "scene/entity.h"
#include "wire/environment.h"

namespace tarn::previs {

class RoomReflections {
public:
    static constexpr int kMaxWidth = 1024;
    static constexpr int kMaxHeight = 1024;

    // entity: the light entity the receivers point at; worker: where the image
    // is prepared (none: the sky rig's image worker).
    explicit RoomReflections(scene::EntityRef entity, TaskQueue* worker = nullptr);
    RoomReflections(const RoomReflections&) = delete;
    RoomReflections& operator=(const RoomReflections&) = delete;

    // data: IEEE binary16 bit patterns, three a pixel, rows from the top.
    void setTexture(const std::string& key, int w, int h, const std::vector<std::uint16_t>& data);
    // Whether the room light applies to this environment; sets or removes the light.
    bool apply(const NativeEnv& env);
    static bool isRoomAsset(const std::optional<std::string>& url);

    const scene::EntityRef entity;
    std::function<void()> onReady;

    const std::optional<SkyRig::Environment>& environment() const { return environment_; }
    const std::optional<std::string>& key() const { return key_; }
    const std::optional<float>& exponent() const { return exponent_; }
    bool generating() const { return generating_; }
    std::optional<std::string> queuedKey() const {
        return queued_ ? std::optional<std::string>(queued_->first) : std::nullopt;
    }

private:
    void generateNext();
    void generated(const std::string& key, std::optional<SkyRig::Environment> made);

    Logger log_{"cz.tarn.scene3d", "room"};
    TaskQueue* worker_;
    std::optional<SkyRig::Environment> environment_;
    std::optional<std::string> key_;
    std::optional<float> exponent_;
    bool generating_ = false;
    std::optional<std::pair<std::string, std::shared_ptr<const SkyTextureData>>> queued_;
    WeakPtrFactory<RoomReflections> weakFactory_{this};
};

} // namespace tarn::previs
