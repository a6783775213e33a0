/*
 * Declares the SceneEntityKit implementation that the default store services use. Its only state
 * is a material table and a translight callback, both fixed at construction and read when content
 * is made; the other overrides work from their arguments alone.
 */
#pragma once
// The store's entity kit on the real entity factory, light rig and puppets.
#include <functional>

#include "store/store_services.h"

namespace tarn::previs {

// Being final, it is varied through the two constructor arguments and not by subclassing. Both may
// be omitted, and the kit in defaultStoreServices passes only the materials.
class FactoryEntityKit final : public SceneEntityKit {
public:
    using AddTranslight = std::function<void(const NativeTranslight&, scene::Entity& content)>;
    // Without a material table every surface gets its untextured material.
    explicit FactoryEntityKit(Materials* materials = nullptr, AddTranslight addTranslight = {})
        : materials_(materials), addTranslight_(std::move(addTranslight)) {}

    std::string visualKey(const NativeObject& object, bool hasLoadedModel) override;
    // ready is taken by value and moved into the factory's environment, so a caller that still
    // needs its callback must pass a copy.
    scene::EntityRef makeContent(const NativeObject& object, const NativeEnv& env, MaterialReady ready) override;
    scene::EntityRef makeSelectionRing(float radius) override;
    void attachLightModifier(const NativeObject& object, scene::Entity& content) override;
    void attachLight(const NativeObject& object, scene::Entity& content) override;
    void replaceMaterials(scene::Entity& model, const scene::PhysicallyBasedMaterial& material) override;
    void addPickBox(scene::Entity& content, const std::string& pickId, const scene::BoundingBox& bounds) override;
    void setPickId(scene::Entity& entity, const std::string& id) override;
    std::optional<std::string> pickId(const scene::Entity& entity) const override;
    void applyPose(const NativeSkeleton& skeleton, scene::Entity& content) override;
    void applyLight(const NativeLight& light, scene::Entity& entity, bool castsShadow, float scale) override;
    void aimSun(scene::Entity& sun, const NativeSun& spec, float yawOffsetDeg) override;
    scene::EntityRef makeSun(const NativeSun& spec, float yawOffsetDeg, float scale) override;
    scene::EntityRef makeLightSource(const NativeLight& light, float scale) override;
    void applyAim(const NativeLight& light, scene::Entity& entity) override;
    void updateLightFaces(const NativeLight& light, scene::Entity& content, float emitterArea) override;
    void setShadow(bool on, const NativeLight& light, scene::Entity& entity) override;
    bool applyToneMapping(scene::Entity& camera, bool linear) override;

private:
    // Not owned: the table must outlive the kit, and null is the constructor's default.
    Materials* materials_;
    // Empty unless given; a copy goes out with each makeContent call.
    AddTranslight addTranslight_;
};

} // namespace tarn::previs
