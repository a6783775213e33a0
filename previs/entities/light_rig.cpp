/*
 * Turns light and sun records into light components on scene entities and keeps the direction,
 * shadow and glowing faces of those entities in step. applyLight is the centre: makeLightSource
 * and makeSun run it on a new entity, and it may run again on the same one, since it clears the
 * old component first. The feature level picks between two ways: on the newer one doors and
 * cookies become a projected texture, below it doors narrow the cone and cookies have no effect.
 * Textures and rasters sit in one cache shared by the whole process without a lock, so calls must
 * stay on one thread.
 */
#include "entities/light_rig.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <map>

#include <glm/geometric.hpp>

#include "assets/materials.h"
#include "entities/parametric_mesh.h"
#include "scene/components.h"
#include "scene/feature_level.h"

namespace tarn::LightRig {
namespace {

constexpr float kPi = 3.1415925f;
// Limits the textures only. The rasters are not counted, but there is at most one for each
// pattern.
constexpr std::size_t kCookieCacheSize = 48;

// The sRGB decoding curve; a display value of 0.5 gives about 0.214 linear.
float srgbToLinear(float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); }

// The light's colour as the display colour the wire's linear RGB gives, back
// in the linear RGB the light components take.
glm::vec3 lightColor(const std::vector<float>& rgb) {
    // White is the fallback for a missing colour: makeSun passes an empty list for a sun without
    // one and gets 1, 1, 1.
    const glm::vec4 display = previs::Materials::uiColor(rgb, glm::vec4(1.0f));
    return {srgbToLinear(display.r), srgbToLinear(display.g), srgbToLinear(display.b)};
}

// The shortest rotation between two unit vectors. The quaternion 1 + dot, cross has twice the half
// angle's direction built in and only needs its length fixed: at a right angle both parts have
// length 1 and become 0.707. For opposite vectors all four numbers are 0 and there is nothing to
// normalize, so applyAim handles that case before it gets here.
glm::quat arc(const glm::vec3& from, const glm::vec3& to) {
    const glm::vec3 c = glm::cross(from, to);
    return glm::normalize(glm::quat(1.0f + glm::dot(from, to), c.x, c.y, c.z));
}

// order holds the keys of textures, oldest first, so the two have to change together. rasters
// holds the drawn patterns, which stay once made.
struct CookieCache {
    std::map<std::string, scene::TextureResourceRef> textures;
    std::deque<std::string> order;
    std::map<CookiePattern, std::vector<std::uint8_t>> rasters;
};

// Built on the first call and kept until the process ends.
CookieCache& cache() {
    static CookieCache c;
    return c;
}

} // namespace

// Below the newer level a bias of 3 gives 8, a bias of -1 gives 0.5, and no bias gives 1.
float intensityScale(std::optional<float> exposureBias) {
    if (scene::isOS27OrLater()) return 1.0f;
    return exposureBias ? std::exp2(*exposureBias) : 1.0f;
}

// Leaves the entity with exactly one light component. A type other than "point" or "directional"
// is taken as a spot. The transform is not touched, so a light can be applied again without aiming
// it anew.
void applyLight(const NativeLight& light, scene::Entity& entity, bool castsShadow, float scale) {
    const glm::vec3 color = lightColor(light.rgb);
    // All three go, because the entity may have held another type before and would otherwise shine
    // twice.
    entity.remove<scene::SpotLightComponent>();
    entity.remove<scene::PointLightComponent>();
    entity.remove<scene::DirectionalLightComponent>();
    if (light.type == "point") {
        // castsShadow has no effect on a point light; setShadow likewise returns early for one.
        entity.set(scene::PointLightComponent{color, scale * light.lumens, light.radius, 2.0f});
    } else if (light.type == "directional") {
        scene::DirectionalLightComponent d;
        d.color = color;
        d.intensity = scale * light.lux;
        if (castsShadow) {
            // setShadow writes the same bias and distance, and the same 0.6 for spots, so the
            // values have to be changed in both places.
            d.shadow = scene::LightShadow{1.0f};
            d.shadowMaximumDistance = 15.0f;
        }
        entity.set(d);
    } else {
        // The inner angle is held to the outer one as given, before the floor of 1 applies to the
        // outer. Angles of 30 and 20 become 20 and 20; 20 and 0.4 become 0.4 and 1.
        float inner = std::min(light.innerDeg, light.outerDeg);
        float outer = std::max(light.outerDeg, 1.0f);
        const auto doors = BarnDoors::parse(light.doors);
        // A name that is no known pattern counts as no cookie.
        const auto pattern = light.cookie ? Cookie::fromRaw(*light.cookie) : std::nullopt;
        scene::TextureResourceRef texture;
        if (scene::isOS27OrLater()) {
            // The texture works with the angle from the axis to the edge, half of the full cone
            // held in outer.
            if (doors || pattern) texture = cookieTexture(doors, pattern, outer / 2);
        } else if (doors) {
            // Without projected textures the doors can only shrink the cone, to twice the half
            // angle they leave open. Four doors at 10 degrees on a cone of 60 give c = 20, and an
            // inner angle of 30 becomes 30 * 20 / 60 = 10.
            const float c = 2 * doors->effectiveHalfAngle(outer / 2);
            if (outer > c) {
                // Uses the old outer angle, so it has to run before the next line.
                inner = std::min(inner * c / outer, inner);
                outer = std::max(c, 1.0f);
            }
        }
        scene::SpotLightComponent s;
        s.color = color;
        s.intensity = scale * light.lumens;
        s.innerAngleInDegrees = inner;
        s.outerAngleInDegrees = outer;
        s.attenuationRadius = light.radius;
        s.attenuationFalloffExponent = 2.0f;
        if (texture) s.projectiveTexture = scene::SpotLightProjectiveTexture{texture};
        if (castsShadow) s.shadow = scene::LightShadow{0.6f};
        entity.set(s);
    }
    // Keeps the disc's colour in step when a light is applied again. On the first call from
    // makeLightSource the disc does not exist yet and is coloured there.
    if (auto emitter = entity.findEntity("lightEmitter")) {
        if (auto* model = emitter->get<scene::ModelComponent>())
            model->materials = {previs::Materials::unlit(light.rgb, 1.0f)};
    }
}

// The source starts without a shadow; callers switch it on with applyLight or setShadow.
scene::EntityRef makeLightSource(const NativeLight& light, float scale) {
    auto entity = scene::Entity::make("lightSource");
    applyLight(light, *entity, false, scale);
    // A directional light has no place to show a disc at. emitterSize is the diameter, halved
    // below.
    if (light.type != "directional" && light.emitterSize > 0) {
        MeshAccumulator m;
        ParametricMesh::appendCylinder(m, 32, true, {0, 0, 0.002f}, {0, 0, -0.004f}, light.emitterSize / 2);
        if (auto mesh = ParametricMesh::makeMesh("emitter", m)) {
            auto emitter = scene::Entity::make("lightEmitter");
            emitter->set(scene::ModelComponent{*mesh, {previs::Materials::unlit(light.rgb, 1.0f)}});
            // The disc lies at the light's own origin and would block its light if it cast a
            // shadow.
            emitter->set(scene::DynamicLightShadowComponent{false});
            entity->addChild(emitter);
        }
    }
    if (light.offset) entity->setPosition(light.offset->vector());
    applyAim(light, *entity);
    return entity;
}

// An entity shines along its -z. Without an aim it is reset to that, while an aim that is too
// short or not finite leaves the current orientation alone.
void applyAim(const NativeLight& light, scene::Entity& entity) {
    if (!light.aim) {
        entity.setOrientation(glm::quat(1, 0, 0, 0));
        return;
    }
    const glm::vec3 aim = light.aim->vector();
    const float len = glm::length(aim);
    // Written as a negation so that a NaN length is caught too.
    if (!(len > 1e-5f) || !std::isfinite(len)) return;
    const glm::vec3 to = aim / len;
    const glm::vec3 from(0, 0, -1);
    const glm::vec3 sum = from + to;
    // The aim points almost straight back, where arc() has no axis to turn about. The limit is for
    // the squared length: 2^-46 means a sum shorter than 2^-23.
    if (glm::dot(sum, sum) <= std::ldexp(1.0f, -46)) {
        entity.setOrientation(glm::quat(0, 0, 1, 0)); // half turn about +y
        return;
    }
    // Past a right angle 1 + dot shrinks towards 0 and loses precision, so the turn is made in two
    // equal steps through the direction halfway. The right-hand factor is applied first.
    if (glm::dot(from, to) < 0) {
        const glm::vec3 half = glm::normalize(sum);
        entity.setOrientation(glm::normalize(arc(half, to) * arc(from, half)));
        return;
    }
    entity.setOrientation(arc(from, to));
}

// Changes the shadow in place and keeps colour, cone and texture. The present state is read from
// whichever component the entity has, whatever light.type says, so a directional record on an
// entity with a spot shadow returns early when on is true. A missing component is not created.
void setShadow(bool on, const NativeLight& light, scene::Entity& entity) {
    auto* spot = entity.get<scene::SpotLightComponent>();
    auto* dir = entity.get<scene::DirectionalLightComponent>();
    const bool current = (spot && spot->shadow) || (dir && dir->shadow);
    if (on == current || light.type == "point") return;
    if (light.type == "directional") {
        if (!dir) return;
        if (on) {
            dir->shadow = scene::LightShadow{1.0f};
            dir->shadowMaximumDistance = 15.0f;
        } else {
            dir->shadow.reset();
        }
        return;
    }
    if (!spot) return;
    if (on)
        spot->shadow = scene::LightShadow{0.6f};
    else
        spot->shadow.reset();
}

// Intensity over area, with the area held to at least 0.001 and the result to at most 24: 1 over
// 0.5 gives 2. Without faceCd the face is simply on at 1 when the light has lumens, else 0.
float faceBrightness(const std::optional<NativeLight>& light, float emitterArea) {
    if (!light) return 0.0f;
    if (!light->faceCd) return light->lumens > 0 ? 1.0f : 0.0f;
    if (*light->faceCd > 0) return std::min(*light->faceCd / std::max(emitterArea, 0.001f), 24.0f);
    return 0.0f;
}

// No light gives brightness 0, which turns the faces black instead of leaving them as they were.
void updateLightFaces(const std::optional<NativeLight>& light, scene::Entity* entity, float emitterArea) {
    if (!entity) return;
    const auto faces = lightFaceModels(*entity);
    if (faces.empty()) return;
    const scene::UnlitMaterial material = previs::Materials::unlit(
        light ? std::optional<std::vector<float>>(light->rgb) : std::nullopt, faceBrightness(light, emitterArea));
    for (auto* face : faces) {
        auto* model = face->get<scene::ModelComponent>();
        if (!model) continue;
        // Keeps the number of material slots, so each part of the mesh is restyled, and gives one
        // slot to a model that had none.
        model->materials.assign(std::max<std::size_t>(1, model->materials.size()), material);
    }
}

// The flag passes down the tree, so models at any depth below a face are found, while a face
// without a model is left out itself. The pointers do not own the entities and hold only as long
// as the tree does.
std::vector<scene::Entity*> lightFaceModels(scene::Entity& entity) {
    std::vector<scene::Entity*> out;
    auto walk = [&out](auto& self, scene::Entity& e, bool underFace) -> void {
        const bool face = e.name() == "lightFace";
        if ((face || underFace) && e.has<scene::ModelComponent>()) out.push_back(&e);
        for (const auto& child : e.children()) self(self, *child, underFace || face);
    };
    walk(walk, entity, false);
    return out;
}

scene::EntityRef makeSun(const NativeSun& sun, float yawOffsetDeg, float scale) {
    NativeLight light;
    light.type = "directional";
    light.lumens = 10000;
    light.lux = sun.lux;
    light.rgb = sun.rgb.value_or(std::vector<float>{});
    auto entity = scene::Entity::make("sun");
    applyLight(light, *entity, sun.castsShadow.value_or(true), scale);
    aimSun(*entity, sun.azimuthDeg, sun.elevationDeg, sun.direction, yawOffsetDeg);
    return entity;
}

// A direction of three values with a usable length wins, and the yaw offset is then not applied.
// Otherwise the angles decide, with the offset added to the azimuth.
void aimSun(scene::Entity& sun, std::optional<float> azimuthDeg, std::optional<float> elevationDeg,
            const std::optional<std::vector<float>>& direction, float yawOffsetDeg) {
    glm::vec3 d(0.0f);
    bool haveDirection = false;
    if (direction && direction->size() == 3) {
        const glm::vec3 v((*direction)[0], (*direction)[1], (*direction)[2]);
        const float len = glm::length(v);
        // A zero or non-finite direction has no usable normal: use the angles.
        if (len > 0 && std::isfinite(len)) {
            d = v / len;
            haveDirection = true;
        }
    }
    if (!haveDirection) {
        // The elevation is raised to at least 1 degree, which keeps the sun above the horizon.
        // With the defaults of 180 and 35 degrees d is 0, 0.574, 0.819, so the sun stands on the
        // +z side.
        const float az = (azimuthDeg.value_or(180.0f) + yawOffsetDeg) * kPi / 180.0f;
        const float el = (elevationDeg ? std::max(*elevationDeg, 1.0f) : 35.0f) * kPi / 180.0f;
        d = {std::sin(az) * std::cos(el), std::sin(el), -std::cos(az) * std::cos(el)};
    }
    // Places the sun 20 units out and turns it to the origin. Its light depends on the orientation
    // alone, not on the distance.
    sun.look({0, 0, 0}, 20.0f * d, {0, 1, 0}, nullptr);
}

// On the older level the camera is left as it is and the answer is false even when the linear
// curve was asked for.
bool applyToneMapping(scene::Entity& camera, bool linearToneMapping) {
    if (!scene::isOS27OrLater()) return false;
    // The renderer's filmic curve stands for the normal curve; the linear one
    // keeps its exposure of −5 exactly.
    camera.set(scene::ToneMappingComponent{!linearToneMapping, linearToneMapping ? kLinearCurve.exposure : 0.0f});
    return linearToneMapping;
}

CGColor cgColor(glm::vec4 displayColor, bool linearToneMapping) {
    if (!linearToneMapping) return {displayColor, ColorSpace::sRGB};
    // Extended: values beyond 0...1 keep their sign through the curve.
    auto toLinear = [](float v) { return v < 0 ? -srgbToLinear(-v) : srgbToLinear(v); };
    // 32 is 2^5, the counterpart of the exposure of -5. Alpha is coverage, not light, and stays as
    // it is.
    const glm::vec4 c(toLinear(displayColor.r) / 32, toLinear(displayColor.g) / 32, toLinear(displayColor.b) / 32,
                      displayColor.a);
    // If the curve overflows or the input is not a number, the colour goes back unchanged as plain
    // sRGB.
    for (int i = 0; i < 4; ++i)
        if (!std::isfinite(c[i])) return {displayColor, ColorSpace::sRGB};
    return {c, ColorSpace::extendedLinearSRGB};
}

// The parts are joined by bars, with a dash for a missing one, so doors alone and a cookie alone
// can't give the same key. The angle has two decimals: 20.001 and 20.004 share one texture.
std::string cookieKey(const std::optional<BarnDoors>& doors, std::optional<CookiePattern> pattern, float halfAngleDeg) {
    char angle[64];
    std::snprintf(angle, sizeof angle, "%.2f", double(halfAngleDeg));
    return (doors ? doors->cacheKey() : std::string("-")) + "|" + (pattern ? Cookie::rawValue(*pattern) : "-") + "|" +
           angle;
}

// Each pattern is drawn once. The reference stays good because a std::map does not move its
// entries and none is erased. The side of 256 has to equal n in cookieTexture.
const std::vector<std::uint8_t>& cookieRaster(CookiePattern pattern) {
    auto& rasters = cache().rasters;
    auto it = rasters.find(pattern);
    if (it == rasters.end()) it = rasters.emplace(pattern, Cookie::rasterize(pattern, 256)).first;
    return it->second;
}

bool isCookieTextureCached(const std::string& key) { return cache().textures.count(key) != 0; }

scene::TextureResourceRef cookieTexture(const std::optional<BarnDoors>& doors, std::optional<CookiePattern> pattern,
                                        float halfAngleDeg) {
    auto& c = cache();
    const std::string key = cookieKey(doors, pattern, halfAngleDeg);
    // A hit does not move the key in order, so a texture in frequent use is still dropped when its
    // turn comes.
    if (auto it = c.textures.find(key); it != c.textures.end()) return it->second;
    // With a pattern the side equals that of the raster, so texels match one to one. Doors alone
    // need less detail.
    const int n = pattern ? 256 : 96;
    const std::vector<std::uint8_t>* raster = pattern ? &cookieRaster(*pattern) : nullptr;
    // The tangent grows without bound towards 90 degrees, hence the upper limit. The negated test
    // below also turns NaN into 0.5.
    float half = std::min(halfAngleDeg, 89.0f);
    if (!(half >= 0.5f)) half = 0.5f;
    const double t = std::tan(double(half) * kPi / 180.0);
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(n) * n * 4);
    for (int r = 0; r < n; ++r) {
        // Texel centres are spread evenly over the flat image plane, not over the angle. Row 0 is
        // the top: at a half angle of 30 degrees and 96 rows, y is 0.99 * tan(30) = 0.571, about
        // 29.7 degrees.
        const double y = (1 - 2 * (r + 0.5) / n) * t;
        for (int k = 0; k < n; ++k) {
            const double x = (2 * (k + 0.5) / n - 1) * t;
            double v = 1;
            // The doors are measured in degrees, so the point on the plane is turned back into
            // angles. Doors and pattern multiply, so light must pass both.
            if (doors) v = doors->mask(float(std::atan(x) * 180 / kPi), float(std::atan(y) * 180 / kPi));
            if (raster) v *= (*raster)[static_cast<std::size_t>(r) * n + k] / 255.0;
            const long byte = std::clamp(std::lround(255 * v), 0L, 255L);
            std::uint8_t* px = &rgba[(static_cast<std::size_t>(r) * n + k) * 4];
            px[0] = px[1] = px[2] = static_cast<std::uint8_t>(byte);
            px[3] = 255;
        }
    }
    auto texture = scene::TextureResource::makeRgba8(n, n, std::move(rgba), scene::TextureSemantic::raw, true);
    // A failure is not cached, so the next call tries again.
    if (!texture) return nullptr;
    // Makes room before the insertion, so the cache does not pass its limit. The key is known to
    // be absent here, so order gets no duplicates.
    if (c.order.size() >= kCookieCacheSize) {
        c.textures.erase(c.order.front());
        c.order.pop_front();
    }
    c.textures[key] = *texture;
    c.order.push_back(key);
    return *texture;
}

} // namespace tarn::LightRig
