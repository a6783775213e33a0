/*
 * Joins the store's scene interface to the static functions of EntityFactory, Puppet and LightRig.
 * Calls about content, poses and lights are handed on with little or no change; building content
 * also adds the material table and translight callback the kit was constructed with. Pick ids are
 * kept on the entity itself, as a component, so the kit holds no lookup table.
 * defaultStoreServices puts one shared kit together with the model, file, retry and material
 * services.
 */
#include "store/factory_entity_kit.h"

#include "assets/asset_retry_hub.h"
#include "assets/materials.h"
#include "entities/entity_factory.h"
#include "entities/light_rig.h"
#include "entities/puppet.h"

namespace tarn::previs {

std::string FactoryEntityKit::visualKey(const NativeObject& object, bool hasLoadedModel) {
    return EntityFactory::visualKey(object, hasLoadedModel);
}

// Merges what belongs to this call (texture base, ready callback) with what belongs to the kit. Of
// env only textureBase is read, so its other fields cannot affect the content through this call.
scene::EntityRef FactoryEntityKit::makeContent(const NativeObject& object, const NativeEnv& env, MaterialReady ready) {
    EntityFactory::ContentEnv contentEnv;
    contentEnv.materials = materials_;
    contentEnv.textureBase = env.textureBase;
    // ready is this call's own parameter and can be moved out. addTranslight_ below must be
    // copied: moving it would leave the kit without a dependable callback for the next object.
    contentEnv.onLoaded = std::move(ready);
    contentEnv.addTranslight = addTranslight_;
    return EntityFactory::makeContent(object, contentEnv);
}

scene::EntityRef FactoryEntityKit::makeSelectionRing(float radius) { return EntityFactory::makeSelectionRing(radius); }

void FactoryEntityKit::attachLightModifier(const NativeObject& object, scene::Entity& content) {
    EntityFactory::attachLightModifier(object, content);
}

void FactoryEntityKit::attachLight(const NativeObject& object, scene::Entity& content) {
    EntityFactory::attachLight(object, content);
}

void FactoryEntityKit::replaceMaterials(scene::Entity& model, const scene::PhysicallyBasedMaterial& material) {
    EntityFactory::replaceMaterials(model, material);
}

void FactoryEntityKit::addPickBox(scene::Entity& content, const std::string& pickId, const scene::BoundingBox& bounds) {
    EntityFactory::addPickBox(content, pickId, bounds);
}

void FactoryEntityKit::setPickId(scene::Entity& entity, const std::string& id) { entity.set(PrevisIdComponent{id}); }

// An entity without the component gives nullopt, while an id set to an empty string still comes
// back as a value.
std::optional<std::string> FactoryEntityKit::pickId(const scene::Entity& entity) const {
    const auto* c = entity.get<PrevisIdComponent>();
    return c ? std::optional<std::string>(c->id) : std::nullopt;
}

void FactoryEntityKit::applyPose(const NativeSkeleton& skeleton, scene::Entity& content) {
    Puppet::applyPose(&skeleton, &content);
}

void FactoryEntityKit::applyLight(const NativeLight& light, scene::Entity& entity, bool castsShadow, float scale) {
    LightRig::applyLight(light, entity, castsShadow, scale);
}

// Only the two angles and the direction reach the rig here, whereas makeSun passes the whole spec.
void FactoryEntityKit::aimSun(scene::Entity& sun, const NativeSun& spec, float yawOffsetDeg) {
    LightRig::aimSun(sun, spec.azimuthDeg, spec.elevationDeg, spec.direction, yawOffsetDeg);
}

scene::EntityRef FactoryEntityKit::makeSun(const NativeSun& spec, float yawOffsetDeg, float scale) {
    return LightRig::makeSun(spec, yawOffsetDeg, scale);
}

scene::EntityRef FactoryEntityKit::makeLightSource(const NativeLight& light, float scale) {
    return LightRig::makeLightSource(light, scale);
}

void FactoryEntityKit::applyAim(const NativeLight& light, scene::Entity& entity) { LightRig::applyAim(light, entity); }

void FactoryEntityKit::updateLightFaces(const NativeLight& light, scene::Entity& content, float emitterArea) {
    LightRig::updateLightFaces(light, &content, emitterArea);
}

void FactoryEntityKit::setShadow(bool on, const NativeLight& light, scene::Entity& entity) {
    LightRig::setShadow(on, light, entity);
}

bool FactoryEntityKit::applyToneMapping(scene::Entity& camera, bool linear) {
    return LightRig::applyToneMapping(camera, linear);
}

// The statics are built on the first call and live until the program exits, so the raw pointers
// stay valid after the return. Each call returns a new struct pointing at the same objects.
StoreServices defaultStoreServices() {
    static FactoryEntityKit kit(&Materials::shared());
    static LibraryModelSource models;
    static DownloaderFileSource files;
    StoreServices s;
    s.kit = &kit;
    s.models = &models;
    s.files = &files;
    s.hub = &AssetRetryHub::shared();
    s.materials = &Materials::shared();
    return s;
}

} // namespace tarn::previs
