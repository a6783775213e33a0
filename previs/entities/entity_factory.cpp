/*
 * Builds the scene content of an object and the text key that describes how it looks.
 * makeContent() chooses geometry by kind, falling back to parametric shapes, a placeholder or a
 * plain box, and then attaches the light. Meshes are gathered in an accumulator and become named
 * child entities through one shared helper. The remaining functions swap materials, add a pick
 * box, draw the selection ring and work out the column shift of a panorama.
 */
#include "entities/entity_factory.h"

#include <cmath>
#include <limits>

#include "assets/asset_key.h"
#include "entities/light_rig.h"
#include "entities/parametric_mesh.h"
#include "entities/parametric_objects.h"
#include "entities/puppet.h"
#include "entities/room_geometry.h"
#include "scene/components.h"
#include "scene/visual_bounds.h"

namespace tarn::EntityFactory {
namespace {

// The constructor takes w first, so this is no rotation.
const glm::quat kIdentity(1, 0, 0, 0);

// The standard sRGB decoding curve, with its straight part near black.
float srgbToLinear(float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); }

// Canonical text of the records in the key: every field in order, "~" for an
// absent optional, strings quoted with their length so no text can pass for
// another's structure.
struct Canon {
    std::string out;
    void f(float v) { out += previs::shortestFloatText(v) + ","; }
    void i(std::int64_t v) { out += std::to_string(v) + ","; }
    void b(bool v) { out += v ? "T," : "F,"; }
    // The length comes first, so "ab" is written as 2'ab', and a quote or comma inside the text
    // cannot end it early.
    void s(const std::string& v) { out += std::to_string(v.size()) + "'" + v + "',"; }
    void absent() { out += "~,"; }
    template <class T, class Fn>
    void opt(const std::optional<T>& v, Fn fn) {
        // An absent value still takes its place in the text, so a later field cannot slide into
        // its position.
        if (!v) return absent();
        fn(*v);
    }
    void of(std::optional<float> v) {
        opt(v, [this](float x) { f(x); });
    }
    void os(const std::optional<std::string>& v) {
        opt(v, [this](const std::string& x) { s(x); });
    }
    void ob(std::optional<bool> v) {
        opt(v, [this](bool x) { b(x); });
    }
    void floats(const std::vector<float>& v) {
        // The brackets tell an empty list from an absent one, which is written as a tilde.
        out += "[";
        for (float x : v) f(x);
        out += "],";
    }
    void vec3(const NativeVec3& v) {
        out += "(";
        f(v.x);
        f(v.y);
        f(v.z);
        out += "),";
    }
    // A field added to one of these records has to be written here as well, or a change to it
    // leaves the key the same.
    void geom(const NativeGeom& g) {
        out += "{";
        // The comma operator runs its operands left to right, so the fields keep their order in
        // the text.
        of(g.x1), of(g.z1), of(g.x2), of(g.z2), of(g.h), of(g.t);
        opt(g.openings, [this](const std::vector<NativeOpening>& list) {
            out += "[";
            for (const auto& o : list) {
                out += "{";
                f(o.offset), f(o.w), f(o.h), f(o.sill), os(o.type);
                out += "},";
            }
            out += "],";
        });
        opt(g.polygon, [this](const std::vector<std::vector<float>>& list) {
            out += "[";
            for (const auto& p : list) floats(p);
            out += "],";
        });
        opt(g.size, [this](const NativeVec3& v) { vec3(v); });
        of(g.cove), of(g.coveSide);
        out += "}";
    }
    void material(const NativeMaterial& m) {
        out += "{";
        os(m.preset);
        opt(m.textures, [this](const NativeTextures& t) {
            out += "{";
            os(t.color), os(t.normal), os(t.roughness);
            out += "},";
        });
        opt(m.rgb, [this](const std::vector<float>& v) { floats(v); });
        of(m.roughness), of(m.metallic), of(m.tilePerMeter);
        out += "}";
    }
    void head(const NativeLightHead& h) {
        out += "{";
        s(h.shape);
        f(h.r), f(h.len), f(h.canZ), f(h.front), f(h.cobR), f(h.modDepth), f(h.modBackR), f(h.modFrontR);
        i(h.modSides);
        f(h.faceW), f(h.faceH), f(h.emitterArea);
        ob(h.body), of(h.modZ);
        opt(h.modStretch, [this](const std::vector<float>& v) { floats(v); });
        ob(h.reversed);
        out += "},";
    }
    void parametric(const NativeParametric& p) {
        out += "{";
        s(p.kind);
        of(p.height), of(p.width), of(p.length), os(p.fabric);
        opt(p.segments, [this](std::int64_t v) { i(v); });
        opt(p.lightHead, [this](const NativeLightHead& h) { head(h); });
        out += "}";
    }
};

// Text that does not parse as a URL is kept as it is, and an absent value stays absent.
std::optional<std::string> keyedURL(const std::optional<std::string>& url) {
    if (url && previs::parsesAsURL(*url)) return previs::assetKey(*url);
    return url;
}

void addProxyBox(const NativeObject& o, const ContentEnv& env, scene::Entity& content) {
    // Without a size the box is a cube of 0.5. Its centre is raised by half the height so that it
    // stands on the origin.
    glm::vec3 s(0.5f);
    if (o.geom && o.geom->size) s = o.geom->size->vector();
    MeshAccumulator m;
    ParametricMesh::appendBox(m, {0, s.y / 2, 0}, s, kIdentity);
    const float tiling = o.material ? o.material->tilePerMeter.value_or(1.0f) : 1.0f;
    addMeshPart(m, "box", resolveMaterial(o.material, tiling, env), content);
}

void addEquipmentProxy(const NativeObject& o, const ContentEnv& env, scene::Entity& content) {
    if (o.assetUrl) {
        if (o.kind == "light" && o.parametric && o.parametric->lightHead) {
            // The whole head with its housing shows while the fixture downloads.
            NativeParametric whole = *o.parametric;
            // Set on a copy, so the object's own record keeps its value, which
            // attachLightModifier() reads.
            whole.lightHead->body = true;
            content.addChild(ParametricMesh::makeParametric(whole));
            return;
        }
        if (!o.nodes) {
            content.addChild(makePlaceholder(o));
            return;
        }
    }
    if (o.parametric) {
        content.addChild(ParametricMesh::makeParametric(*o.parametric));
        return;
    }
    // A light or camera without a parametric record gets a default shape of its kind rather than a
    // box.
    if (o.kind == "light" || o.kind == "camera") {
        NativeParametric p;
        p.kind = o.kind == "light" ? "head" : "cameraBody";
        content.addChild(ParametricMesh::makeParametric(p));
        return;
    }
    // A part with nothing to show adds no mesh, and its content stays empty.
    if (o.kind == "part") return;
    addProxyBox(o, env, content);
}

} // namespace

// Walls, floors, ceilings and parts are not in the set.
const std::set<std::string>& movableKinds() {
    static const std::set<std::string> kinds{"light", "stand", "modifier", "grip", "camera", "actor", "prop"};
    return kinds;
}

SurfaceMaterial surfaceMaterial(const std::string& kind, const std::optional<NativeMaterial>& material) {
    SurfaceMaterial out;
    if (material) {
        out.record = *material;
        // A given material without a tiling uses 0.5 here, while addProxyBox() uses 1 for the same
        // gap. With no material at all, the tiling keeps the default of SurfaceMaterial.
        out.tiling = material->tilePerMeter.value_or(0.5f);
    } else {
        out.record.preset = kind == "floor" ? "parquet" : "plaster";
    }
    return out;
}

scene::PhysicallyBasedMaterial resolveMaterial(const std::optional<NativeMaterial>& material, float tiling,
                                               const ContentEnv& env) {
    // Without a material store the base material is returned, and tiling, texture base and
    // callback play no part.
    if (!env.materials) return previs::Materials::baseMaterial(material);
    // An unset callback is replaced by one that does nothing.
    return env.materials->material(
        material, env.textureBase, tiling, env.onLoaded ? env.onLoaded : [](const auto&) {});
}

scene::EntityRef makeContent(const NativeObject& o, const ContentEnv& env) {
    auto content = scene::Entity::make("content");
    const std::string& k = o.kind;
    // The order matters: a prop with a translight and an actor with a skeleton but no asset must
    // be caught before the general branch, which would give them equipment shapes. A wall, floor
    // or ceiling without geometry matches nothing and yields content without a mesh.
    if (k == "wall" && o.geom) {
        makeWall(*o.geom, o.material, env, *content);
    } else if (k == "floor" && o.geom) {
        makeFloor(*o.geom, o.material, env, *content);
    } else if (k == "ceiling" && o.geom) {
        makeCeiling(*o.geom, o.material, env, *content);
    } else if (k == "prop" && o.translight) {
        // If the environment offers no such function the content stays empty; it does not fall
        // back to a box.
        if (env.addTranslight) env.addTranslight(*o.translight, *content);
    } else if (k == "actor" && !o.assetUrl && o.skeleton) {
        content->addChild(Puppet::makePuppet(*o.skeleton));
    } else if (k == "light" || k == "stand" || k == "modifier" || k == "grip" || k == "camera" || k == "actor" ||
               k == "prop" || k == "part") {
        addEquipmentProxy(o, env, *content);
    }
    attachLight(o, *content);
    return content;
}

// Joins the parts that decide the look with bars, in a fixed order. The bars are written even
// around missing parts, so a stand with no other data gives "stand" followed by eight bars.
std::string visualKey(const NativeObject& o, bool modelLoaded) {
    // Once a model with nodes is loaded, geometry and parametric data leave the key, so changing
    // them no longer alters it. Lights keep both whether or not their model is loaded.
    const bool loaded = modelLoaded && o.nodes && o.kind != "light";
    std::string key = o.kind + "|";
    // A URL enters through its asset key; text that does not parse as a URL adds nothing.
    if (o.assetUrl && previs::parsesAsURL(*o.assetUrl)) key += previs::assetKey(*o.assetUrl);
    key += "|";
    if (o.assetFixups) {
        for (std::size_t i = 0; i < o.assetFixups->size(); ++i) key += (i ? "," : "") + (*o.assetFixups)[i];
    }
    key += "|";
    if (o.assetHeight) key += previs::shortestFloatText(*o.assetHeight);
    key += "|";
    if (o.geom && !loaded) {
        Canon c;
        c.geom(*o.geom);
        key += c.out;
    }
    key += "|";
    if (o.material) {
        // Works on a copy, because the texture URLs are replaced by their asset keys before
        // writing.
        NativeMaterial m = *o.material;
        if (m.textures) {
            m.textures->color = keyedURL(m.textures->color);
            m.textures->normal = keyedURL(m.textures->normal);
            m.textures->roughness = keyedURL(m.textures->roughness);
        }
        Canon c;
        c.material(m);
        key += c.out;
    }
    key += "|";
    if (o.parametric && !loaded) {
        Canon c;
        c.parametric(*o.parametric);
        key += c.out;
    }
    key += "|";
    if (o.translight)
        key += "tl:" + previs::shortestFloatText(o.translight->width) + "x" +
               previs::shortestFloatText(o.translight->height);
    key += "|";
    // Height and bone count stand for the skeleton, so other changes to its bones leave the key
    // the same.
    if (o.skeleton)
        key += "sk:" + previs::shortestFloatText(o.skeleton->height) + ":" + std::to_string(o.skeleton->bones.size());
    return key;
}

void attachLight(const NativeObject& o, scene::Entity& content) {
    if (o.kind == "light") {
        float area = 0.02f;
        // The head's own emitter area replaces the default of 0.02.
        if (o.parametric && o.parametric->lightHead) area = o.parametric->lightHead->emitterArea;
        LightRig::updateLightFaces(o.light, &content, area);
        return;
    }
    // An object that is not a light but has a face gets a spot light made up from it.
    if (!o.face) return;
    NativeLight l;
    l.type = "spot";
    // Acts as a switch here: 1 when the face has any intensity and 0 otherwise. The intensity
    // itself travels in faceCd.
    l.lumens = o.face->cd > 0 ? 1.0f : 0.0f;
    l.lux = 0;
    l.innerDeg = 20;
    l.outerDeg = 40;
    l.rgb = o.face->rgb;
    l.castsShadow = true;
    l.radius = 12;
    l.emitterSize = 0.15f;
    l.faceCd = o.face->cd;
    LightRig::updateLightFaces(l, &content, o.face->area);
}

void attachLightModifier(const NativeObject& o, scene::Entity& content) {
    // The body flag must be present and false. An absent flag adds nothing, just as true does.
    if (o.kind != "light" || !o.parametric || !o.parametric->lightHead || !o.parametric->lightHead->body ||
        *o.parametric->lightHead->body)
        return;
    auto modifier = ParametricMesh::makeParametric(*o.parametric);
    modifier->setName("lightModifier");
    content.addChild(modifier);
}

scene::EntityRef makePlaceholder(const NativeObject& o) {
    const float h = o.assetHeight.value_or(0.5f);
    MeshAccumulator m;
    // Stands on the origin, 0.3 wide and deep, and 0.5 high when no asset height is known.
    ParametricMesh::appendBox(m, {0, h / 2, 0}, {0.3f, h, 0.3f}, kIdentity);
    scene::PhysicallyBasedMaterial mat;
    // The tint is worked out in linear values; sRGB 0.6 becomes about 0.319.
    const float grey = srgbToLinear(0.6f);
    mat.baseColorTint = {grey, grey, grey, 1.0f};
    mat.blending = {true, 0.35f};
    auto placeholder = scene::Entity::make("placeholder");
    addMeshPart(m, "placeholder", mat, *placeholder);
    return placeholder;
}

namespace {
// Serves both lit and unlit materials. An empty accumulator or a mesh that cannot be made adds no
// child, so callers cannot count on finding one under the parent.
template <class M>
void addPart(const MeshAccumulator& m, const std::string& name, const M& material, scene::Entity& parent) {
    if (m.isEmpty()) return;
    auto mesh = ParametricMesh::makeMesh(name, m);
    if (!mesh) return;
    auto child = scene::Entity::make(name);
    child->set(scene::ModelComponent{*mesh, {material}});
    parent.addChild(child);
}
} // namespace

void addMeshPart(const MeshAccumulator& m, const std::string& name, const scene::PhysicallyBasedMaterial& material,
                 scene::Entity& parent) {
    addPart(m, name, material, parent);
}

void addUnlitMeshPart(const MeshAccumulator& m, const std::string& name, const scene::UnlitMaterial& material,
                      scene::Entity& parent) {
    addPart(m, name, material, parent);
}

void replaceMaterials(scene::Entity& entity, const scene::PhysicallyBasedMaterial& material) {
    // Glass and window frames keep their look. Children are not visited, so the caller has to walk
    // the tree if the whole of it should change.
    if (entity.name() == "glass" || entity.name() == "windowFrame") return;
    auto* model = entity.get<scene::ModelComponent>();
    if (!model) return;
    // Overwrites the existing slots and leaves their number alone, so it still fits the mesh.
    for (auto& slot : model->materials) slot = material;
}

void addPickBox(scene::Entity& entity, const std::string& id, const std::optional<scene::BoundingBox>& bounds) {
    const scene::BoundingBox box = bounds ? *bounds : scene::visualBounds(entity, &entity, true);
    // Returns before either component is set, so an entity with nothing to measure gets neither a
    // pick box nor an id from this call.
    if (box.empty) return;
    // Flat content, such as a plane with no height, is given at least 0.05 on each axis so that it
    // can be hit. The centre is not moved.
    const glm::vec3 extents = glm::max(box.extents(), glm::vec3(0.05f));
    scene::CollisionShape shape;
    shape.boxSize = extents;
    shape.offset.translation = box.center();
    entity.set(scene::CollisionComponent{{shape}, scene::CollisionComponent::Mode::trigger});
    entity.set(PrevisIdComponent{id});
}

scene::EntityRef makeSelectionRing(float radius) {
    const float r = radius, outer = radius + 0.035f;
    MeshAccumulator m;
    // Makes 49 pairs of inner and outer vertices. The last pair lies where the first does but
    // carries t = 1, so the texture runs on to its end instead of jumping back to 0 in the last
    // piece. The small height keeps the ring off the plane it lies on.
    for (int i = 0; i <= 48; ++i) {
        const float t = static_cast<float>(i) / 48.0f;
        const float theta = t * 2.0f * 3.1415925f;
        m.addVertex({r * std::cos(theta), 0.006f, r * std::sin(theta)}, {0, 1, 0}, {t, 0});
        m.addVertex({outer * std::cos(theta), 0.006f, outer * std::sin(theta)}, {0, 1, 0}, {t, 1});
    }
    for (std::uint32_t k = 0; k < 48; ++k) {
        // Two triangles join pair k to the next one. For k = 47 the highest index is 97, the last
        // of the 98 vertices.
        m.addTriangle(2 * k, 2 * k + 1, 2 * k + 2);
        m.addTriangle(2 * k + 1, 2 * k + 3, 2 * k + 2);
    }
    auto selection = scene::Entity::make("selection");
    addMeshPart(m, "selectionRing", previs::Materials::highlightMaterial(), *selection);
    selection->set(scene::DynamicLightShadowComponent{false});
    return selection;
}

// A quarter of the width less the yaw's share of it, rounded: at width 4096, yaw 0 gives 1024, 90
// gives 0 and 180 gives -1024. The result may be negative or reach the width, so the caller has to
// wrap it.
std::int64_t hdriColumnShift(int width, float yawDeg) {
    const double w = width;
    // NaN or infinity counts as no yaw.
    const double y = std::isfinite(yawDeg) ? double(yawDeg) : 0.0;
    // Only the value modulo the width matters, so whole turns are taken off
    // (a huge yaw would overflow the integer conversion). Taking off a turn
    // moves the value by a whole multiple of the width, but can change its
    // sign, so a half is rounded by the sign of the untouched value.
    const double v = 0.25 * w - (std::fmod(y, 360.0) / 360.0) * w;
    const double below = std::floor(v);
    // The untouched value is negative once the yaw exceeds 90, and halves go away from zero. At
    // width 2 and yaw 360 it is -1.5, which rounds to -2, the same column as 0; v is 0.5 here, and
    // plain rounding would give 1.
    if (v - below == 0.5) return static_cast<std::int64_t>(y <= 90.0 ? below + 1 : below);
    return static_cast<std::int64_t>(std::round(v));
}

} // namespace tarn::EntityFactory
