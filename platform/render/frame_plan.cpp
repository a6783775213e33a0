/*
 * Flattens an entity tree into one frame's lists of draws, lights and image-based lights for a
 * given camera. The camera fields are filled first, because the walker copies position and up
 * vector from the plan and then appends to that same plan. State such as world matrix and opacity
 * travels down the tree by value. Once the walk is done, draws are marked visible and sorted;
 * directional shadows are fitted last, as they need the bounds of the collected casters, including
 * those off screen.
 */
#include "render/frame_plan.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "render/compute_mesh_component.h"

namespace tarn::render::detail {

namespace {

constexpr float kPi = 3.14159265358979f;

// What an entity hands to its children. It is copied at each step down, so a change made in one
// branch does not leak into its siblings.
struct Inherited {
    glm::mat4 world{1.0f};
    float opacity = 1.0f;
    bool castsShadow = true;
    // Index into `plan.ibls`, or -1 for none.
    int ibl = -1;
    const scene::ModelSortGroupComponent* sortGroup = nullptr;
};

struct Walker {
    const glm::vec3 cameraPosition;
    const glm::vec3 cameraUp;
    FramePlan& plan;
    // Keyed by the light's entity, so that receivers pointing at the same light share one entry in
    // the plan.
    std::map<const scene::Entity*, int> iblIndex;

    // Gives -1 when the light is gone, disabled, or has no source. The caller stores that too, so
    // such a receiver drops an image-based light inherited from above.
    int iblFor(const scene::ImageBasedLightReceiverComponent& r) {
        auto light = r.imageBasedLight.lock();
        if (!light || !light->isEnabledInHierarchy()) return -1;
        const auto* c = light->get<scene::ImageBasedLightComponent>();
        if (!c || !c->source) return -1;
        // The size before the push is the index the new entry will get. The first light gets 0; a
        // second receiver of it finds 0 again and adds nothing.
        auto [it, added] = iblIndex.emplace(light.get(), static_cast<int>(plan.ibls.size()));
        // The exponent counts doublings: 0 leaves the light as it is, 1 doubles it, -1 halves it.
        if (added) plan.ibls.push_back({c->source, std::exp2(c->intensityExponent)});
        return it->second;
    }

    void addDraw(DrawItem item, const Inherited& in, const scene::BoundingBox& local) {
        item.world = in.world;
        item.opacity = in.opacity;
        item.castsShadow = in.castsShadow;
        item.ibl = in.ibl;
        // Inherited opacity below 1 moves even an opaque material to the transparent list, where
        // it is sorted back to front.
        item.transparent = scene::isTransparent(item.material) || in.opacity < 1.0f;
        item.worldBounds = local.transformed(in.world);
        if (in.sortGroup) {
            item.grouped = true;
            item.sortGroup = in.sortGroup->group;
            item.sortOrder = in.sortGroup->order;
        }
        (item.transparent ? plan.transparent : plan.opaque).push_back(std::move(item));
    }

    // An entity may carry several kinds of light; each adds its own item from the same world
    // matrix.
    void addLight(const scene::Entity& e, const glm::mat4& world) {
        // The matrix columns are read directly: the fourth is the position, the third the z axis,
        // and light shines along -z. Normalizing removes the entity's scale.
        const glm::vec3 position(world[3]);
        const glm::vec3 direction = glm::normalize(-glm::vec3(world[2]));
        const glm::vec3 up = glm::normalize(glm::vec3(world[1]));
        if (const auto* p = e.get<scene::PointLightComponent>()) {
            LightItem l;
            l.type = LightType::point;
            l.position = position;
            // Intensity is spread over the full sphere of 4π steradians, then converted by
            // kLumensPerWatt; an intensity of 4π × kLumensPerWatt gives exactly `color`.
            l.radiance = p->color * (p->intensity / (4 * kPi) / kLumensPerWatt);
            l.range = std::max(p->attenuationRadius, 0.0f);
            l.falloffExponent = p->attenuationFalloffExponent;
            plan.lights.push_back(l);
        }
        if (const auto* s = e.get<scene::SpotLightComponent>()) {
            LightItem l;
            l.type = LightType::spot;
            l.position = position;
            l.direction = direction;
            l.up = up;
            // Divided by the full sphere as for a point light, so narrowing the cone does not
            // brighten it.
            l.radiance = s->color * (s->intensity / (4 * kPi) / kLumensPerWatt);
            l.range = std::max(s->attenuationRadius, 0.01f);
            l.falloffExponent = s->attenuationFalloffExponent;
            const float outer = std::clamp(s->outerAngleInDegrees, 0.1f, 179.0f);
            // Inner never exceeds outer, so cosInner is at least cosOuter. The angles span the
            // whole cone and are halved for the cosines: 60 degrees outer gives cos 30° ≈ 0.866.
            const float inner = std::clamp(std::min(s->innerAngleInDegrees, outer), 0.0f, outer);
            l.cosOuter = std::cos(glm::radians(outer) / 2);
            l.cosInner = std::cos(glm::radians(inner) / 2);
            if (s->shadow) {
                l.shadow = true;
                l.shadowBias = s->shadow->depthBias;
            }
            if (s->projectiveTexture) l.cookie = s->projectiveTexture->texture;
            // The matrix is built with or without a shadow, so a near distance is needed in both
            // cases. The field of view stops at 170 degrees, since the tangent in the projection
            // explodes towards 180, and far stays at least twice near.
            const float zNear = s->shadow ? std::max(s->shadow->zNear, 0.001f) : 0.05f;
            const glm::mat4 proj =
                glm::perspective(glm::radians(std::min(outer, 170.0f)), 1.0f, zNear, std::max(l.range, zNear * 2));
            l.viewProjection = proj * glm::lookAt(position, position + direction, up);
            plan.lights.push_back(l);
        }
        if (const auto* d = e.get<scene::DirectionalLightComponent>()) {
            LightItem l;
            l.type = LightType::directional;
            l.position = position;
            l.direction = direction;
            l.up = up;
            l.radiance = d->color * (d->intensity / kLumensPerWatt);
            // For a directional light the range is its shadow distance; fitDirectionalShadow reads
            // it back as its reach.
            l.range = d->shadowMaximumDistance;
            if (d->shadow) {
                l.shadow = true;
                l.shadowBias = d->shadow->depthBias;
            }
            plan.lights.push_back(l);
        }
    }

    // Visits parents before children. A disabled entity ends the visit for its whole subtree,
    // lights included.
    void walk(scene::Entity& e, Inherited in) {
        if (!e.isEnabled()) return;
        in.world = in.world * e.transform().matrix();
        if (e.has<scene::BillboardComponent>()) {
            // Keep position and scale; turn +z towards the camera.
            const scene::Transform t = scene::Transform::fromMatrix(in.world);
            glm::vec3 toCamera = cameraPosition - t.translation;
            // An entity sitting at the camera has no direction to turn to and keeps its own
            // rotation.
            if (glm::length(toCamera) > 1e-6f) {
                // Upright in the world, unless seen from straight above or below: then upright on screen.
                const glm::vec3 way = glm::normalize(toCamera);
                // A world up nearly parallel to the view direction would make the cross product
                // inside lookAt collapse.
                const glm::vec3 up = std::abs(way.y) > 0.999f ? cameraUp : glm::vec3(0, 1, 0);
                // lookAt faces -z towards its target, so the target is put on the side away from
                // the camera, which leaves +z facing it. The inverse turns the view matrix into a
                // world matrix.
                const glm::mat4 look = glm::inverse(glm::lookAt(t.translation, t.translation - toCamera, up));
                // This replaces the world matrix that the children receive as well, so they turn
                // with the billboard.
                in.world = glm::scale(look, t.scale);
            }
        }
        // Opacities multiply down the tree: 0.5 under 0.5 gives 0.25. The shadow flag, image-based
        // light and sort group below are replaced by the nearest entity that sets them.
        if (const auto* o = e.get<scene::OpacityComponent>()) in.opacity *= std::clamp(o->opacity, 0.0f, 1.0f);
        if (const auto* s = e.get<scene::DynamicLightShadowComponent>()) in.castsShadow = s->castsShadow;
        if (const auto* r = e.get<scene::ImageBasedLightReceiverComponent>()) in.ibl = iblFor(*r);
        if (const auto* g = e.get<scene::ModelSortGroupComponent>()) in.sortGroup = g;

        if (const auto* model = e.get<scene::ModelComponent>(); model && model->mesh) {
            const auto* skin = e.get<scene::SkinnedJointsComponent>();
            std::vector<glm::mat4> palette;
            if (skin && model->mesh->skinned()) {
                palette = skin->modelSpaceJointMatrices();
                for (std::size_t j = 0; j < palette.size(); ++j) {
                    // The inverse bind matrix applies first, taking a vertex from the bind pose
                    // into joint space; the joint matrix then takes it to the pose. Joints beyond
                    // the end of the inverse list keep their plain matrix.
                    if (j < skin->inverseBindMatrices.size()) palette[j] = palette[j] * skin->inverseBindMatrices[j];
                }
            }
            const auto& parts = model->mesh->parts();
            for (std::size_t i = 0; i < parts.size(); ++i) {
                DrawItem item;
                item.mesh = model->mesh;
                item.part = static_cast<int>(i);
                if (!model->materials.empty()) {
                    const auto m = static_cast<std::size_t>(parts[i].materialIndex);
                    // A part whose index is past the end takes the last material: with two
                    // materials, index 5 uses the second.
                    item.material = model->materials[std::min(m, model->materials.size() - 1)];
                } else {
                    item.material = scene::PhysicallyBasedMaterial{};
                }
                scene::BoundingBox local;
                for (const auto& p : parts[i].positions) local.add(p);
                if (!parts[i].jointIndices.empty() && !palette.empty()) {
                    item.joints = palette;
                    // Posed vertices may leave the bind-pose box: grow it by the joints' reach.
                    scene::BoundingBox posed;
                    // The whole box is moved by each joint and the results joined. That is
                    // generous but needs no per-vertex skinning: a blend of joint transforms with
                    // weights summing to one stays inside the joined box.
                    for (const auto& j : palette) posed.add(local.transformed(j));
                    local.add(posed);
                }
                addDraw(std::move(item), in, local);
            }
        }
        if (const auto* c = e.get<ComputeMeshComponent>(); c && c->vertices) {
            const std::size_t fits = c->vertices->length() / (computeMeshVertexFloats * sizeof(float));
            DrawItem item;
            item.computeVertices = c->vertices;
            // Cut to what the buffer holds, then to whole triangles. With 4-byte floats a vertex
            // takes 32 bytes, so 1000 bytes hold 31 vertices, of which 30 are drawn.
            item.computeVertexCount = std::min(c->vertexCount, fits) / 3 * 3;
            item.material = c->material;
            if (item.computeVertexCount > 0) addDraw(std::move(item), in, c->bounds);
        }
        if (e.has<scene::PointLightComponent>() || e.has<scene::SpotLightComponent>() ||
            e.has<scene::DirectionalLightComponent>())
            addLight(e, in.world);
        for (const auto& child : e.children()) walk(*child, in);
    }
};

// Cascades fitted to slices of the view frustum (not to the set, whose size
// would set the texel size): each slice's bounding sphere, so a cascade's size
// does not change as the camera turns, its centre snapped to whole texels in a
// light view fixed to the world, so its texels do not crawl as the camera moves.
// The depth range, shared by all, holds every caster within the shadow distance.
void fitDirectionalShadow(LightItem& l, const FramePlan& plan, int mapSize) {
    // Light, draws and camera must be final here: the item's range, direction and up are read, and
    // its cascades and shadow flag are written.
    const float reach = std::max(l.range, 0.1f);
    scene::BoundingBox casters;
    // Visibility is not consulted, since a caster outside the view can still throw its shadow into
    // it.
    for (const auto* list : {&plan.opaque, &plan.transparent}) {
        for (const auto& d : *list) {
            if (d.castsShadow) casters.add(d.worldBounds);
        }
    }
    if (casters.empty) {
        l.shadow = false;
        return;
    }
    casters.min = glm::max(casters.min, plan.cameraPosition - glm::vec3(reach));
    casters.max = glm::min(casters.max, plan.cameraPosition + glm::vec3(reach));
    // Clamping to the cube around the camera turns the box inside out when the casters lie wholly
    // beyond reach on some axis; then there is nothing to shadow.
    if (glm::any(glm::greaterThan(casters.min, casters.max))) {
        l.shadow = false;
        return;
    }
    // As with billboards, an up vector almost along the light's direction cannot orient the view,
    // so another axis stands in.
    const glm::vec3 up = std::abs(glm::dot(l.up, l.direction)) > 0.99f ? glm::vec3(1, 0, 0) : l.up;
    // Placed at the origin and built from the light alone. The snapping below relies on this,
    // because a view that followed the camera would shift the texel grid with it.
    const glm::mat4 view = glm::lookAt(glm::vec3(0.0f), l.direction, up);
    const scene::BoundingBox inLight = casters.transformed(view);
    // The view looks along -z, so the largest z is the nearest. Casters from z = -30 to 5 give
    // 5.01 behind the origin as near (-5.01) and 30.01 as far; an orthographic projection accepts
    // a negative near.
    const float zNear = -inLight.max.z - 0.01f, zFar = -inLight.min.z + 0.01f;

    // The floor applies to the split formula only; the first slice still begins at the real near
    // plane. A tiny near would otherwise pull the logarithmic splits in towards the camera.
    const float near = std::max(plan.zNear, 0.05f);
    const float far = std::max(std::min(plan.zFar, reach), near * 2);
    const glm::vec3 forward = plan.cameraForward, cameraUp = plan.cameraUp;
    const glm::vec3 right = glm::normalize(glm::cross(forward, cameraUp));
    const float tanY = std::tan(plan.fieldOfView / 2), tanX = tanY * plan.aspect;
    l.cascades.clear();
    float from = plan.zNear;
    for (int i = 1; i <= kShadowCascades; ++i) {
        // Between even and logarithmic splits: the near slices small, the far ones not starved.
        const float t = static_cast<float>(i) / kShadowCascades;
        // With near 0.1, far 100 and t = 0.5 the logarithmic split is about 3.16 and the even one
        // 50.05, mixed to 0.7 × 3.16 + 0.3 × 50.05 ≈ 17.2. The last split is set to far directly,
        // free of rounding.
        const float to =
            i == kShadowCascades ? far : 0.7f * near * std::pow(far / near, t) + 0.3f * (near + (far - near) * t);
        glm::vec3 corners[8];
        int k = 0;
        // Slices share their boundary: `from` takes the previous `to` at the end of each round, so
        // no depth falls between two cascades.
        for (const float d : {from, to})
            for (const float sx : {-1.0f, 1.0f})
                for (const float sy : {-1.0f, 1.0f})
                    corners[k++] =
                        plan.cameraPosition + forward * d + right * (sx * d * tanX) + cameraUp * (sy * d * tanY);
        glm::vec3 centre(0.0f);
        for (const auto& c : corners) centre += c / 8.0f;
        float radius = 0.0f;
        for (const auto& c : corners) radius = std::max(radius, glm::length(c - centre));
        // Rounding up to sixteenths hides the float noise that differs with camera direction,
        // which would otherwise change the texel size from frame to frame. A radius of 3.01
        // becomes 49 / 16 = 3.0625.
        radius = std::ceil(radius * 16.0f) / 16.0f;
        const float texel = 2 * radius / static_cast<float>(std::max(mapSize, 1));
        glm::vec2 at(view * glm::vec4(centre, 1.0f));
        // For radius 8 and a map of 1024 the texel is 1/64; a centre at 1.02 snaps to 65/64 =
        // 1.015625.
        at = glm::floor(at / texel) * texel;
        ShadowCascade c;
        c.far = to;
        c.viewProjection = glm::ortho(at.x - radius, at.x + radius, at.y - radius, at.y + radius, zNear, zFar) * view;
        // Scale and offset from the first cascade's coordinates, kept in `offset` and `scale`.
        c.scale = radius;
        c.offset = at;
        l.cascades.push_back(c);
        from = to;
    }
    // Copied out before the loop, whose first round overwrites the first cascade's own values with
    // 1 and 0.
    const float r0 = l.cascades[0].scale;
    const glm::vec2 c0 = l.cascades[0].offset;
    for (auto& c : l.cascades) {
        const float ri = c.scale;
        const glm::vec2 ci = c.offset;
        c.scale = r0 / ri;
        // From (p - c0) / r0 to (p - ci) / ri. With r0 = 2, c0 = 1, ri = 8, ci = 5 the scale is
        // 0.25 and the offset -0.5: p = 3 is 1 in the first cascade and 0.25 - 0.5 = -0.25 in this
        // one, equal to (3 - 5) / 8. Depth needs no such step, as the cascades share one range.
        c.offset = (c0 - ci) / ri;
    }
    l.viewProjection = l.cascades[0].viewProjection;
}

// Tells whether a draw may be reordered among opaque ones. Materials other than the two tested
// here count as using depth normally.
bool usesDepthNormally(const DrawItem& d) {
    if (const auto* p = std::get_if<scene::PhysicallyBasedMaterial>(&d.material))
        return p->readsDepth && p->writesDepth;
    if (const auto* u = std::get_if<scene::UnlitMaterial>(&d.material)) return u->readsDepth && u->writesDepth;
    return true;
}

} // namespace

// A point is inside when -w ≤ x, y, z ≤ w in clip space, so each plane is the fourth matrix row
// plus or minus another. Transposing makes the rows reachable as columns. The planes are not
// normalized, which is enough for the sign test in `intersects` but not for measuring distances.
Frustum Frustum::of(const glm::mat4& m) {
    Frustum f;
    const glm::mat4 t = glm::transpose(m);
    f.planes[0] = t[3] + t[0];
    f.planes[1] = t[3] - t[0];
    f.planes[2] = t[3] + t[1];
    f.planes[3] = t[3] - t[1];
    f.planes[4] = t[3] + t[2];
    f.planes[5] = t[3] - t[2];
    return f;
}

// Errs towards visible: a box outside the frustum but not fully behind any single plane still
// passes.
bool Frustum::intersects(const scene::BoundingBox& box) const {
    if (box.empty) return false;
    for (const auto& p : planes) {
        // The box corner farthest along the plane's normal.
        const glm::vec3 v(p.x >= 0 ? box.max.x : box.min.x, p.y >= 0 ? box.max.y : box.min.y,
                          p.z >= 0 ? box.max.z : box.min.z);
        if (p.x * v.x + p.y * v.y + p.z * v.z + p.w < 0) return false;
    }
    return true;
}

// `root` may be a subtree, and the camera need not lie inside it. The mesh lists stay complete:
// culled draws are flagged, not removed.
FramePlan buildFramePlan(scene::Entity& root, const scene::Entity& camera, float aspect, int shadowMapSize) {
    FramePlan plan;
    const scene::Transform cam = scene::Transform::fromMatrix(camera.worldMatrix());
    // Rebuilt from rotation and translation alone, so a scaled camera entity does not scale the
    // view.
    scene::Transform eye;
    eye.rotation = cam.rotation;
    eye.translation = cam.translation;
    plan.view = glm::inverse(eye.matrix());
    plan.cameraPosition = cam.translation;
    plan.cameraForward = glm::normalize(cam.rotation * glm::vec3(0, 0, -1));
    plan.cameraUp = glm::normalize(cam.rotation * glm::vec3(0, 1, 0));
    scene::PerspectiveCameraComponent lens;
    if (const auto* c = camera.get<scene::PerspectiveCameraComponent>()) lens = *c;
    const float fov = std::clamp(lens.fieldOfViewInDegrees, 1.0f, 179.0f);
    // Keeps near above zero and, with the far limit below, the depth range non-empty, as the
    // projection divides by far - near.
    const float zNear = std::max(lens.near, 1e-4f);
    plan.projection = glm::perspective(glm::radians(fov), aspect, zNear, std::max(lens.far, zNear * 2));
    plan.fieldOfView = glm::radians(fov);
    plan.aspect = aspect;
    plan.zNear = zNear;
    plan.zFar = std::max(lens.far, zNear * 2);
    if (const auto* t = camera.get<scene::ToneMappingComponent>()) {
        plan.filmic = t->filmic;
        plan.exposure = t->exposure;
    }

    Walker walker{plan.cameraPosition, plan.cameraUp, plan, {}};
    Inherited start;
    if (root.parent()) {
        // Under a disabled ancestor the plan still carries its camera, but no draws or lights.
        if (!root.parent()->isEnabledInHierarchy()) return plan;
        start.world = root.parent()->worldMatrix();
    }
    walker.walk(root, start);

    const Frustum frustum = Frustum::of(plan.projection * plan.view);
    for (auto* list : {&plan.opaque, &plan.transparent}) {
        for (auto& d : *list) {
            d.visible = frustum.intersects(d.worldBounds);
            // Distance to the box centre rather than view depth, so turning the camera on the spot
            // does not reorder draws.
            d.sortDistance = glm::length(d.worldBounds.center() - plan.cameraPosition);
        }
    }
    // Opaque draws near to far, so that hidden pixels fail the depth test before shading. A draw
    // that does not both read and write depth keeps its place: the sort runs between such draws.
    for (auto from = plan.opaque.begin(); from != plan.opaque.end();) {
        // With distances 5, 2, X, 3, 1, where X does not use depth normally, the order becomes 2,
        // 5, X, 1, 3. The next run starts after X, and the check for the end keeps the iterator
        // from stepping past it.
        const auto to = std::find_if_not(from, plan.opaque.end(), usesDepthNormally);
        std::stable_sort(from, to,
                         [](const DrawItem& a, const DrawItem& b) { return a.sortDistance < b.sortDistance; });
        from = to == plan.opaque.end() ? to : to + 1;
    }
    // A sort group sorts as one at the distance of its farthest member, then by order.
    std::map<int, float> groupDistance;
    for (const auto& d : plan.transparent) {
        // A missing group starts at 0, which no distance is below. Members at 4 and 9 both end up
        // sorting at 9.
        if (d.grouped) groupDistance[d.sortGroup] = std::max(groupDistance[d.sortGroup], d.sortDistance);
    }
    for (auto& d : plan.transparent) {
        if (d.grouped) d.sortDistance = groupDistance[d.sortGroup];
    }
    // Farthest first. On equal distance ungrouped draws go before groups, and the group number
    // comes before the order so that two groups at the same distance do not interleave. Remaining
    // ties keep the order of the walk.
    std::stable_sort(plan.transparent.begin(), plan.transparent.end(), [](const DrawItem& a, const DrawItem& b) {
        if (a.sortDistance != b.sortDistance) return a.sortDistance > b.sortDistance;
        if (a.grouped != b.grouped) return a.grouped < b.grouped;
        if (a.sortGroup != b.sortGroup) return a.sortGroup < b.sortGroup;
        return a.sortOrder < b.sortOrder;
    });
    for (auto& l : plan.lights) {
        // The fit may switch the light's shadow off again when no caster is within reach.
        if (l.type == LightType::directional && l.shadow) fitDirectionalShadow(l, plan, shadowMapSize);
    }
    return plan;
}

} // namespace tarn::render::detail
