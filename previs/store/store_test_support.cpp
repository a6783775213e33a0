/*
 * Stands in for the store's neighbours in tests and builds the objects they work on. The entity
 * kit returns real entities with box meshes and light components and counts some calls, so a test
 * can check either. The model and file sources log each request, take the next scripted answer, or
 * a fixed one when none is left, and deliver it through the main queue. seededSnapshot builds a
 * whole scene from one seed.
 */
#include "store/store_test_support.h"

#include <algorithm>
#include <random>

#include "assets/asset_library.h"
#include "core/scheduler.h"
#include "scene/components.h"
#include "scene/mesh_resource.h"

namespace tarn::previs::storetest {

scene::EntityRef makeBox(const std::string& name, glm::vec3 size) {
    scene::MeshPart part;
    part.name = name;
    const glm::vec3 h = size * 0.5f;
    // The three low bits of i choose the signs of x, y and z, so corner 5 (binary 101) lies at +x,
    // -y, +z. The face table below relies on this numbering.
    for (int i = 0; i < 8; ++i)
        part.positions.push_back({(i & 1) ? h.x : -h.x, (i & 2) ? h.y : -h.y, (i & 4) ? h.z : -h.z});
    // Two triangles for each side, wound counterclockwise seen from outside: 0, 2, 1 gives a
    // normal along -z. Reversing one would turn it inward.
    const std::uint32_t faces[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                                        {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    for (const auto& f : faces) part.indices.insert(part.indices.end(), {f[0], f[1], f[2]});
    auto mesh = scene::MeshResource::generate(name, {part});
    auto e = scene::Entity::make(name);
    e->set(scene::ModelComponent{*mesh, {scene::PhysicallyBasedMaterial{}}});
    return e;
}

// The key depends on kind, asset, loaded flag and parametric width alone, so moving an object
// leaves it the same. A prop without asset or width but with a loaded model gives "prop||model".
std::string FakeEntityKit::visualKey(const NativeObject& o, bool hasLoadedModel) {
    std::string key =
        o.kind + "|" + (o.assetUrl ? AssetLibrary::assetKey(*o.assetUrl) : "") + "|" + (hasLoadedModel ? "model" : "");
    if (o.parametric && o.parametric->width) key += "|w" + std::to_string(*o.parametric->width);
    return key;
}

scene::EntityRef FakeEntityKit::makeContent(const NativeObject& o, const NativeEnv&, MaterialReady ready) {
    ++contentsBuilt;
    auto content = scene::Entity::make("content");
    const float w = o.parametric && o.parametric->width ? *o.parametric->width : 1.0f;
    content->addChild(makeBox("box", {w, 1, w}));
    // Only a floor's callback is kept, so a test can call it from pendingMaterials when the
    // material should arrive; for other kinds it is dropped uncalled.
    if (o.kind == "floor") pendingMaterials.push_back(std::move(ready));
    return content;
}

scene::EntityRef FakeEntityKit::makeSelectionRing(float radius) {
    auto ring = scene::Entity::make("selection");
    ring->set(RingRadius{radius});
    return ring;
}

void FakeEntityKit::replaceMaterials(scene::Entity& model, const scene::PhysicallyBasedMaterial& m) {
    if (auto* c = model.get<scene::ModelComponent>()) c->materials = {m};
}

void FakeEntityKit::addPickBox(scene::Entity& content, const std::string& pickId, const scene::BoundingBox& bounds) {
    scene::CollisionComponent c;
    scene::CollisionShape s;
    // Empty bounds get a 0.1 cube at the content's origin, so such an object still has a shape to
    // hit.
    s.boxSize = bounds.empty ? glm::vec3(0.1f) : bounds.extents();
    s.offset.translation = bounds.empty ? glm::vec3(0.0f) : bounds.center();
    c.shapes.push_back(s);
    content.set(c);
    content.set(PickId{pickId});
}

void FakeEntityKit::applyLight(const NativeLight& light, scene::Entity& e, bool castsShadow, float scale) {
    // All three go first because the type may have changed since the last call; otherwise a spot
    // turned into a point light would keep its spot component as well.
    e.remove<scene::PointLightComponent>();
    e.remove<scene::SpotLightComponent>();
    e.remove<scene::DirectionalLightComponent>();
    if (light.type == "point") {
        e.set(scene::PointLightComponent{{1, 1, 1}, light.lumens * scale});
    } else if (light.type == "directional") {
        scene::DirectionalLightComponent d;
        d.intensity = light.lux * scale;
        if (castsShadow) d.shadow = scene::LightShadow{};
        e.set(d);
    } else {
        scene::SpotLightComponent s;
        s.intensity = light.lumens * scale;
        if (castsShadow) s.shadow = scene::LightShadow{0.6f};
        e.set(s);
    }
}

scene::EntityRef FakeEntityKit::makeSun(const NativeSun& spec, float, float scale) {
    auto sun = scene::Entity::make("sun");
    scene::DirectionalLightComponent d;
    d.intensity = spec.lux * scale;
    if (spec.castsShadow.value_or(true)) d.shadow = scene::LightShadow{};
    sun->set(d);
    return sun;
}

scene::EntityRef FakeEntityKit::makeLightSource(const NativeLight& light, float scale) {
    auto e = scene::Entity::make("lightSource");
    applyLight(light, *e, light.castsShadow, scale);
    return e;
}

void FakeEntityKit::setShadow(bool on, const NativeLight& light, scene::Entity& e) {
    if (light.type == "point") return;
    if (auto* d = e.get<scene::DirectionalLightComponent>()) {
        // Written only when the state differs, so a shadow already on keeps its settings. The 0.6
        // for spots below matches applyLight, so switching off and on again gives the same shadow
        // as a fresh light.
        if (on != d->shadow.has_value()) d->shadow = on ? std::optional(scene::LightShadow{}) : std::nullopt;
        return;
    }
    if (auto* s = e.get<scene::SpotLightComponent>())
        if (on != s->shadow.has_value()) s->shadow = on ? std::optional(scene::LightShadow{0.6f}) : std::nullopt;
}

bool FakeEntityKit::applyToneMapping(scene::Entity& camera, bool linear) {
    camera.set(scene::ToneMappingComponent{!linear, linear ? -5.0f : 1.476f});
    return linear;
}

scene::EntityRef FakeModelSource::cachedInstance(const std::string& url, const std::vector<std::string>& fixups,
                                                 const void*) {
    if (!cachedTemplates.count(AssetLibrary::templateKey(url, fixups))) return nullptr;
    return makeBox("model", {1, 2, 1});
}

void FakeModelSource::load(const std::string& url, const std::vector<std::string>&, const void*, LoadCallback done) {
    loadTimes.push_back(mainQueue().now());
    loadURLs.push_back(url);
    // The answer is fixed when the load is asked for, not when the latency has passed, so a script
    // added in between serves only later loads.
    LoadResult result = makeBox("model", {1, 2, 1});
    auto it = scripted.find(AssetLibrary::assetKey(url));
    if (it != scripted.end() && !it->second.empty()) {
        result = std::move(it->second.front());
        it->second.pop_front();
    }
    pending.push_back(afterOnMain(
        latency, [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); }));
}

void FakeModelSource::script(const std::string& url, std::vector<LoadResult> results) {
    auto& q = scripted[AssetLibrary::assetKey(url)];
    for (auto& r : results) q.push_back(std::move(r));
}

// Adds the failures behind results already queued. With an empty queue and times = 2, the first
// two loads fail and the third gets the default box. A negative count adds nothing.
void FakeModelSource::failTimes(const std::string& url, int times, const AssetError& error) {
    std::vector<LoadResult> results;
    results.reserve(static_cast<std::size_t>(std::max(times, 0)));
    for (int i = 0; i < times; ++i) results.emplace_back(unexpected(error));
    script(url, std::move(results));
}

void FakeFileSource::fetch(const std::string& url, FetchCallback done) {
    fetched.push_back(url);
    if (hold) {
        held_.emplace_back(url, std::move(done));
        return;
    }
    // Looked up by the exact URL, unlike FakeModelSource, which uses the asset key; with nothing
    // scripted the answer is a 404.
    FetchResult result = unexpected(AssetError::http(404, url));
    auto it = scripted.find(url);
    if (it != scripted.end() && !it->second.empty()) {
        result = std::move(it->second.front());
        it->second.pop_front();
    }
    onMain([done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
}

void FakeFileSource::release() {
    // The list is moved out and hold cleared before the loop, because fetch would otherwise put
    // each request straight back into held_. Answers are picked during this loop, so those
    // scripted while requests were held still count.
    auto held = std::move(held_);
    held_.clear();
    hold = false;
    for (auto& [url, done] : held) fetch(url, std::move(done));
}

NativeObject box(const std::string& id, glm::vec3 at) {
    NativeObject o;
    o.id = id;
    o.kind = "prop";
    o.transform.x = at.x;
    o.transform.y = at.y;
    o.transform.z = at.z;
    return o;
}

NativeObject spot(const std::string& id, float priority) {
    NativeObject o = box(id);
    o.kind = "light";
    NativeLight l;
    l.type = "spot";
    l.priority = priority;
    o.light = l;
    return o;
}

} // namespace tarn::previs::storetest

namespace tarn::previs::storetest {

// Every random value comes from rng in a fixed order, so one extra draw shifts everything after
// it. rooms must be at least 1 when there are props or lights, as place takes a remainder by it.
NativeSnapshot seededSnapshot(unsigned seed, int rooms, int objects, int lights) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    NativeSnapshot s;
    s.env.sun = NativeSun{};
    s.env.sun->lux = 800;
    s.env.sun->elevationDeg = 50;
    const float side = 6.0f, gap = 1.0f;
    for (int r = 0; r < rooms; ++r) {
        const float x0 = static_cast<float>(r) * (side + gap);
        NativeObject floor;
        floor.id = "room" + std::to_string(r) + "-floor";
        floor.kind = "floor";
        floor.geom = NativeGeom{};
        floor.geom->polygon = std::vector<std::vector<float>>{{x0, 0}, {x0 + side, 0}, {x0 + side, side}, {x0, side}};
        s.objects.push_back(floor);
        const float corners[4][2] = {{x0, 0}, {x0 + side, 0}, {x0 + side, side}, {x0, side}};
        for (int w = 0; w < 4; ++w) {
            if (w == 2) continue; // open towards the camera (+z)
            NativeObject wall;
            wall.id = "room" + std::to_string(r) + "-wall" + std::to_string(w);
            wall.kind = "wall";
            wall.geom = NativeGeom{};
            wall.geom->x1 = corners[w][0];
            wall.geom->z1 = corners[w][1];
            wall.geom->x2 = corners[(w + 1) % 4][0];
            wall.geom->z2 = corners[(w + 1) % 4][1];
            wall.geom->h = 2.8f;
            wall.geom->t = 0.1f;
            s.objects.push_back(wall);
        }
    }
    const float width = static_cast<float>(rooms) * (side + gap) - gap;
    auto place = [&](NativeObject& o, float y) {
        // The remainder catches a product that rounds up to rooms and folds it back to room 0.
        const int room = static_cast<int>(unit(rng) * static_cast<float>(rooms)) % rooms;
        o.transform.x = static_cast<float>(room) * (side + gap) + 0.5f + unit(rng) * (side - 1);
        o.transform.y = y;
        o.transform.z = 0.5f + unit(rng) * (side - 1);
        o.transform.yaw = unit(rng) * 360.0f;
    };
    (void)width;
    // Floors and walls count towards objects, lights do not: 2 rooms use 8, so objects = 20 leaves
    // 12 props and objects = 5 leaves none.
    const int props = std::max(0, objects - static_cast<int>(s.objects.size()));
    for (int i = 0; i < props; ++i) {
        NativeObject o;
        o.id = "prop" + std::to_string(i);
        o.kind = "prop";
        place(o, 0);
        const float sz = 0.3f + unit(rng) * 0.6f;
        o.transform.sx = o.transform.sy = o.transform.sz = sz;
        s.objects.push_back(o);
    }
    for (int i = 0; i < lights; ++i) {
        NativeObject o;
        o.id = "light" + std::to_string(i);
        o.kind = "light";
        place(o, 2.4f);
        NativeLight l;
        // Lights 0, 4, 8 and so on are points while priority cycles through 0, 1, 2, so with 9 or
        // more lights both types occur at every priority.
        l.type = i % 4 == 0 ? "point" : "spot";
        l.lumens = 1500;
        l.rgb = {1.0f, 0.8f + 0.2f * unit(rng), 0.7f + 0.3f * unit(rng)};
        l.aim = NativeVec3{0, -1, 0};
        l.priority = static_cast<float>(i % 3);
        o.light = l;
        s.objects.push_back(o);
    }
    return s;
}

} // namespace tarn::previs::storetest
