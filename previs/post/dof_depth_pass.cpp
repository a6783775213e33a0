/*
 * Hands out one depth material and dresses cloned scene trees in it. A caller takes the material
 * from the slot, passes it to install, then calls sync as the live tree changes, and installs
 * again when sync returns false. The copy and the live tree are matched by child index alone, so
 * both must keep the same shape. What buildTree strips and what syncNode compares depend on each
 * other and have to change together.
 */
#include "post/dof_depth_pass.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "core/logger.h"
#include "scene/components.h"

namespace tarn {

namespace {

const Logger& depthPassLog() {
    static const Logger logger("cz.tarn.scene3d", "dof");
    return logger;
}

// A node without the component counts as visible, and so does an opacity of exactly 0.05.
bool hiddenByOpacity(const scene::Entity& e) {
    const auto* o = e.get<scene::OpacityComponent>();
    return o && o->opacity < 0.05f;
}

// Walks both trees in parallel and stops at the first mismatch. Nodes visited before it are
// already updated, so false leaves the copy half in step and calls for a new install.
bool syncNode(const scene::Entity& live, scene::Entity& copy) {
    // Comparing matrices rather than fields lets a rotation stored as q or as -q count as
    // unchanged.
    if (composeMatrix(live.transform().translation, live.transform().rotation, live.transform().scale) !=
        composeMatrix(copy.transform().translation, copy.transform().rotation, copy.transform().scale))
        copy.setTransform(live.transform());
    const bool hidden = hiddenByOpacity(live);
    const auto* lo = live.get<scene::OpacityComponent>();
    const auto* co = copy.get<scene::OpacityComponent>();
    // buildTree removes the component from visible nodes and leaves it on hidden ones. Live 0.5
    // against none therefore returns false, while live 0.02 against none just disables the copy.
    // That branch skips the children, which are compared again once the opacities match.
    if ((lo == nullptr) != (co == nullptr) || (lo && co && lo->opacity != co->opacity)) {
        if (!hidden) return false; // a visible opacity needs a rebuilt copy
        if (copy.isEnabled()) copy.setEnabled(false);
        return true;
    }
    const bool enabled = live.isEnabled() && !hidden;
    if (copy.isEnabled() != enabled) copy.setEnabled(enabled);
    if (live.children().size() != copy.children().size()) return false;
    const auto* lm = live.get<scene::ModelComponent>();
    auto* cm = copy.get<scene::ModelComponent>();
    if ((lm == nullptr) != (cm == nullptr)) return false;
    if (lm && cm) {
        // Mirrors the count buildTree assigns: an empty live list needs 1 material in the copy, a
        // list of 3 needs 3.
        const std::size_t want = std::max<std::size_t>(lm->materials.size(), 1);
        if (cm->materials.size() != want) return false;
        if (lm->mesh != cm->mesh) cm->mesh = lm->mesh;
    }
    for (std::size_t i = 0; i < live.children().size(); ++i)
        if (!syncNode(*live.children()[i], *copy.children()[i])) return false;
    return true;
}

} // namespace

glm::mat4 composeMatrix(const glm::vec3& translation, const glm::quat& rotation, const glm::vec3& scale) {
    const glm::mat3 r = glm::mat3_cast(rotation);
    glm::mat4 m(1.0f);
    for (int c = 0; c < 3; ++c) m[c] = glm::vec4(r[c] * scale[c], 0.0f);
    m[3] = glm::vec4(translation, 1.0f);
    return m;
}

// ---- the shared material ----

DepthMaterialSlot& DepthMaterialSlot::shared() {
    static DepthMaterialSlot slot;
    return slot;
}

// Does nothing while a load runs or once one has ended. loading_ is set before the loader is
// called because the loader may call done before it returns.
void DepthMaterialSlot::startLoad() {
    if (loading_ || material_ || failed_) return;
    loading_ = true;
    const int generation = generation_;
    auto done = [this, generation](std::optional<scene::Material> m) {
        // A callback from before a reset is dropped: started at generation 0, it finds 1 after
        // resetForTests and changes nothing.
        if (generation != generation_) return;
        loading_ = false;
        if (m) {
            material_ = std::move(m);
        } else {
            failed_ = true;
            depthPassLog().error("Materiál hloubky DOF se nenačetl: ", "no material");
        }
    };
    if (loader_) {
        loader_(done);
    } else {
        done(scene::Material{scene::DepthMaterial{}});
    }
}

std::optional<scene::Material> DepthMaterialSlot::ensure() {
    startLoad();
    return material_;
}

std::optional<scene::Material> DepthMaterialSlot::waitUntilReady(double timeout) {
    if (material_ || failed_) return material_;
    startLoad();
    // 8 s gives 80 steps; 0.05 s gives 0, raised to 1 below. NaN and infinity give a million
    // steps, and the clamp keeps the cast to int in range.
    const double steps = std::isfinite(timeout) ? std::clamp(timeout * 10, 0.0, 1e6) : 1e6;
    const int n = std::max(1, static_cast<int>(steps));
    for (int i = 0; i < n; ++i) {
        if (sleeper_) {
            sleeper_(0.1);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (material_ || failed_) return material_;
    }
    return material_;
}

void DepthMaterialSlot::setLoaderForTests(Loader loader, Sleeper sleeper) {
    loader_ = std::move(loader);
    sleeper_ = std::move(sleeper);
}

void DepthMaterialSlot::resetForTests() {
    material_.reset();
    failed_ = false;
    loading_ = false;
    ++generation_;
    loader_ = nullptr;
    sleeper_ = nullptr;
}

// ---- the pass ----

DofDepthPass::DofDepthPass()
    : world(scene::Entity::make("dof-depth-world")), camera(scene::Entity::make("dof-depth-camera")) {
    camera->set(scene::PerspectiveCameraComponent{0.05f, 300.0f, 40.0f});
    // The depth values must reach the texture as written: no curve, no exposure.
    camera->set(scene::ToneMappingComponent{false, 0.0f});
}

// A hidden node is disabled and otherwise left as cloned, children included; syncNode relies on
// its opacity component still being there.
void DofDepthPass::buildTree(scene::Entity& entity, const scene::Material& material) {
    if (hiddenByOpacity(entity)) {
        entity.setEnabled(false);
        return;
    }
    entity.remove<scene::OpacityComponent>();
    entity.remove<scene::SpotLightComponent>();
    entity.remove<scene::PointLightComponent>();
    entity.remove<scene::DirectionalLightComponent>();
    entity.remove<scene::ImageBasedLightComponent>();
    entity.remove<scene::ImageBasedLightReceiverComponent>();
    entity.remove<scene::DynamicLightShadowComponent>();
    entity.remove<scene::CollisionComponent>();
    if (auto* model = entity.get<scene::ModelComponent>()) {
        const std::size_t n = std::max<std::size_t>(model->materials.size(), 1);
        model->materials.assign(n, material);
    }
    for (const auto& child : entity.children()) buildTree(*child, material);
}

void DofDepthPass::install(const scene::Entity& liveRoot, const scene::Material& material) {
    auto copy = liveRoot.clone(true);
    copy->setName("dof-depth-tree");
    // The copy is stripped and dressed before it replaces the old tree, so world never holds a
    // tree with its original materials.
    buildTree(*copy, material);
    if (tree) tree->removeFromParent();
    tree = copy;
    world->addChild(tree);
}

bool DofDepthPass::sync(const scene::Entity& liveRoot) {
    if (!tree) return false;
    return syncNode(liveRoot, *tree);
}

} // namespace tarn
