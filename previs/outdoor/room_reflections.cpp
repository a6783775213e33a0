/*
 * Turns a room picture received as half-float pixels into an image-based light, then sets that
 * light on one entity or removes it. setTexture checks and decodes the picture, generateNext hands
 * it to the worker, and generated stores the result back on the main queue and starts whichever
 * picture is waiting. A finished picture lights nothing by itself: apply has to run again with an
 * environment that asks for the room.
 */
#include "outdoor/room_reflections.h"

#include <cmath>

#include "core/scheduler.h"
#include "scene/components.h"

namespace tarn::previs {

RoomReflections::RoomReflections(scene::EntityRef light, TaskQueue* worker)
    : entity(std::move(light)), worker_(worker ? worker : &SkyRig::imageWorker()) {}

bool RoomReflections::isRoomAsset(const std::optional<std::string>& url) {
    if (!url) return false;
    for (const char* folder : {"/lib/gp/", "/lib/md/", "/lib/cm/", "/lib/ln/"})
        if (url->find(folder) != std::string::npos) return true;
    return false;
}

void RoomReflections::setTexture(const std::string& k, int w, int h, const std::vector<std::uint16_t>& data) {
    // key_ changes on success alone, so a picture whose generation failed can be sent again under
    // the same key.
    if (key_ && *key_ == k) return;
    if (w < 2 || w > kMaxWidth || h <= 1 || h > kMaxHeight || !SkyRig::sizeFits(w, h, 3, data.size())) return;
    auto image = std::make_shared<SkyTextureData>();
    image->w = w;
    image->h = h;
    image->rgb = SkyRig::decodeHalves(data, static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3, 65000.0f);
    SkyRig::halfTurn(*image);
    queued_ = std::make_pair(k, std::shared_ptr<const SkyTextureData>(std::move(image)));
    generateNext();
}

void RoomReflections::generateNext() {
    if (generating_ || !queued_) return;
    auto [k, image] = std::move(*queued_);
    queued_.reset();
    generating_ = true;
    // The worker job carries a weak pointer that is resolved back on the main queue, so this
    // object may be destroyed while its picture is being prepared.
    worker_->post([weak = weakFactory_.getWeakPtr(), k = std::move(k), image = std::move(image)] {
        auto made = SkyRig::hdrImage(image->rgb, image->w, image->h);
        onMain([weak, k, made = std::move(made)]() mutable {
            if (RoomReflections* room = weak.get()) room->generated(k, std::move(made));
        });
    });
}

void RoomReflections::generated(const std::string& k, std::optional<SkyRig::Environment> made) {
    generating_ = false;
    if (made) {
        environment_ = std::move(made);
        key_ = k;
        // With the exponent forgotten, the next apply sets the component again even at an
        // unchanged exponent; otherwise the old picture would stay on the entity.
        exponent_.reset();
        if (onReady) onReady();
    } else {
        log_.error("Odrazy místnosti se nepodařilo připravit");
    }
    generateNext();
}

bool RoomReflections::apply(const NativeEnv& env) {
    const bool applies = env.roomKey && env.roomExponent && std::isfinite(*env.roomExponent) && environment_;
    if (applies) {
        if (exponent_ != env.roomExponent) {
            exponent_ = env.roomExponent;
            entity->set(scene::ImageBasedLightComponent{*environment_, *env.roomExponent});
        }
        return true;
    }
    if (exponent_) {
        exponent_.reset();
        entity->remove<scene::ImageBasedLightComponent>();
    }
    return false;
}

} // namespace tarn::previs
