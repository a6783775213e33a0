/*
 * Draws the sky around the viewer and lights the scene from it. Pictures arrive by key and wait in
 * small caches; the per-step update moves the root to the eye, installs the picture the
 * environment names, then sets the dome's gain, the two disks and the two lights. Installing a
 * picture also computes its means and starts the image-based light: a worker reduces and turns the
 * shared image, and the result returns to the main queue, where it is stored, announced and
 * followed by any waiting request. Materials are rebuilt when a stored key or gain changes, so a
 * new input to a material must also enter its key.
 */
#include "outdoor/sky_rig.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "assets/materials.h"
#include "core/scheduler.h"
#include "core/thread_pool.h"
#include "post/scope_math.h"
#include "scene/components.h"
#include "scene/material.h"
#include "scene/mesh_resource.h"

namespace tarn::previs {

namespace {

constexpr float kSkyPi = 3.1415925f;
constexpr float kSkyLuxToNits = 0.0016276041f;
constexpr float kMoonDiskDeg = 0.518f;
// π·(d·π/360)² for d = kMoonDiskDeg: a half-angle of 0.00452 rad gives 0.0000642. The two
// constants must change together, or the moon's gain no longer fits its drawn size.
constexpr float kMoonDiskSolidAngle = 0.000064195425f;

// Rows run from straight up (e = π/2) to straight down, columns from −z (a = 0) through +x (a =
// π/2) and back. The 97th column repeats the first one's positions with u = 1, so the last strip
// does not run the whole picture backwards.
scene::MeshResourceRef skyDomeMesh() {
    scene::MeshPart part;
    part.name = "skyDome";
    part.positions.reserve(49 * 97);
    part.uvs.reserve(49 * 97);
    for (int i = 0; i <= 48; ++i) {
        const float e = kSkyPi / 2 - kSkyPi * static_cast<float>(i) / 48;
        for (int j = 0; j <= 96; ++j) {
            const float a = 2 * kSkyPi * static_cast<float>(j) / 96;
            part.positions.emplace_back(150 * std::cos(e) * std::sin(a), 150 * std::sin(e),
                                        -150 * std::cos(e) * std::cos(a));
            part.uvs.emplace_back(static_cast<float>(j) / 96, 1 - static_cast<float>(i) / 48);
        }
    }
    for (std::uint32_t i = 0; i < 48; ++i) {
        for (std::uint32_t j = 0; j < 96; ++j) {
            const std::uint32_t v = 97 * i + j;
            // Two triangles a cell, between vertex v and its neighbours one column on (v + 1) and
            // one row down (v + 97). The last cell reaches 97·47 + 95 + 98 = 4752, the final one
            // of the 49·97 vertices.
            part.indices.insert(part.indices.end(), {v, v + 1, v + 97, v + 1, v + 98, v + 97});
        }
    }
    auto mesh = scene::MeshResource::generate("skyDome", {std::move(part)});
    return mesh ? *mesh : nullptr;
}

scene::MeshResourceRef skyDiskMesh() {
    static const scene::MeshResourceRef mesh = [] {
        scene::MeshPart part;
        part.name = "plane";
        // Side 1 and centred on the origin, so the scale placeSkyDisk sets is the disk's diameter
        // in scene units; the front is +z.
        part.positions = {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}};
        part.normals.assign(4, glm::vec3(0, 0, 1));
        part.uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        part.indices = {0, 1, 2, 0, 2, 3};
        auto made = scene::MeshResource::generate("plane", {std::move(part)});
        return made ? *made : nullptr;
    }();
    return mesh;
}

// A white disk with a one-pixel soft edge, made once; a failed make is tried again later.
scene::TextureResourceRef sunDiskTexture() {
    static scene::TextureResourceRef made;
    if (made) return made;
    std::vector<std::uint8_t> px(64 * 64 * 4);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const float dx = static_cast<float>(x) + 0.5f - 32, dy = static_cast<float>(y) + 0.5f - 32;
            const float r = std::sqrt(dx * dx + dy * dy);
            // Coverage falls from 1 at r = 31.5 to 0 at r = 32.5; a pixel centre at r = 32 would
            // get 0.5, stored as 127.
            const auto v = static_cast<std::uint8_t>(std::clamp(32 - r + 0.5f, 0.0f, 1.0f) * 255);
            // Colour and alpha bytes get the same value, so the colour fades together with the
            // alpha along the edge.
            std::fill_n(px.begin() + (y * 64 + x) * 4, 4, v);
        }
    }
    auto t = scene::TextureResource::makeRgba8(64, 64, std::move(px), scene::TextureSemantic::raw, true);
    if (t) made = *t;
    return made;
}

glm::vec4 skyTint(float r, float g, float b) { return {std::max(r, 0.0f), std::max(g, 0.0f), std::max(b, 0.0f), 1}; }

scene::UnlitMaterial skyDiskMaterial(const scene::TextureResourceRef& texture, glm::vec4 tint) {
    scene::UnlitMaterial m;
    m.color = tint;
    m.texture = texture;
    // Without a texture the disk stays opaque: there is no alpha to blend by.
    if (texture) m.blending = scene::Blending{true, 1};
    m.faceCulling = scene::FaceCulling::none;
    m.writesDepth = false;
    return m;
}

void setOnlyMaterial(scene::Entity& e, scene::Material m) {
    // An entity whose mesh could not be made has no model, and is left alone.
    auto* model = e.get<scene::ModelComponent>();
    if (!model) return;
    model->materials = {std::move(m)};
}

// The unit square subtends d degrees from the root's origin, facing it.
void placeSkyDisk(scene::Entity& e, glm::vec3 direction, float diameterDeg) {
    // 144 keeps the disks just inside the dome's radius of 150. The direction must have a length,
    // since normalizing zero gives NaN; callers test it with skyDirectionUsable first.
    const glm::vec3 p = 144.0f * glm::normalize(direction);
    // Twice the distance times the tangent of half the angle: 0.5° gives 288·tan 0.25° ≈ 1.257
    // units.
    const float s = 288 * std::tan(diameterDeg * kSkyPi / 360);
    e.look(2.0f * p, p); // −z away from the origin: +z faces it
    e.setScale({s, s, 1});
}

// std::lround has no defined result for NaN, infinities or values past the range of long, so those
// become 0; 9e18 lies just under 2^63.
long skyRound(double v) { return std::isfinite(v) && std::fabs(v) < 9e18 ? std::lround(v) : 0; }

bool skyDirectionUsable(const std::vector<float>& d) {
    if (d.size() != 3) return false;
    // The finite test refuses NaN and infinite components, and also ones so large that their float
    // squares overflow, such as 1e20.
    const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    return std::isfinite(len) && len > 0;
}

} // namespace

// Builds the entities under a root that has no parent yet; whoever owns the rig puts the root into
// a scene. Everything starts disabled and is switched on by update once there is data for it.
SkyRig::SkyRig(TaskQueue* worker)
    : root(scene::Entity::make("previs-sky")),
      dome(scene::Entity::make("skyDome")),
      sunDisk(scene::Entity::make("sunDisk")),
      moonDisk(scene::Entity::make("moonDisk")),
      moonLight(scene::Entity::make("moonLight")),
      lightningLight(scene::Entity::make("lightning")),
      worker_(worker ? worker : &imageWorker()) {
    if (auto mesh = skyDomeMesh()) dome->set(scene::ModelComponent{mesh, {scene::UnlitMaterial{}}});
    for (const auto& disk : {sunDisk, moonDisk})
        if (auto mesh = skyDiskMesh()) disk->set(scene::ModelComponent{mesh, {skyDiskMaterial(nullptr, {1, 1, 1, 1})}});
    moonLight->set(scene::DirectionalLightComponent{});
    lightningLight->set(scene::DirectionalLightComponent{});
    for (const auto& e : {dome, sunDisk, moonDisk, moonLight, lightningLight}) {
        // The dome encloses the scene, so taking part in dynamic light shadows could put it
        // between the lights and what they should reach.
        if (e->has<scene::ModelComponent>()) e->set(scene::DynamicLightShadowComponent{false});
        e->setEnabled(false);
        root->addChild(e);
    }
}

// Entities are shared references, so a parent can outlive the rig while still holding the root;
// detaching takes the sky out of the scene with its rig.
SkyRig::~SkyRig() { root->removeFromParent(); }

// Made on first use and shared by the rigs that pass no worker of their own; with one thread their
// jobs run one after another.
TaskQueue& SkyRig::imageWorker() {
    static ThreadPool pool("previs-sky", 1);
    return pool;
}

// ---- image maths ----

bool SkyRig::sizeFits(std::int64_t w, std::int64_t h, std::int64_t perPixel, std::size_t have) {
    // Sides are bounded before they are multiplied, which keeps the product small. In 32 bits
    // 65536·65536·3 would wrap to 0 and pass. Surplus data is accepted.
    if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide) return false;
    return w * h * perPixel <= static_cast<std::int64_t>(have);
}

// Returns at most count values, fewer when data is shorter, and ignores what follows.
std::vector<float> SkyRig::decodeHalves(const std::vector<std::uint16_t>& data, std::size_t count, float cap) {
    std::vector<float> out(std::min(count, data.size()));
    for (std::size_t i = 0; i < out.size(); ++i) {
        const float v = ScopeMath::halfToFloat(data[i]);
        out[i] = std::isfinite(v) && v > 0 ? std::min(v, cap) : 0.0f;
    }
    return out;
}

std::optional<scene::TextureResourceRef> SkyRig::hdrImage(const std::vector<float>& rgb, int w, int h) {
    if (!sizeFits(w, h, 3, rgb.size())) return std::nullopt;
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    // Filled with 1 first, so the loop writes three channels and alpha is already right.
    std::vector<float> rgba(n * 4, 1.0f);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t c = 0; c < 3; ++c) rgba[i * 4 + c] = std::min(rgb[i * 3 + c], 65000.0f);
    auto t = scene::TextureResource::makeRgba32Float(w, h, std::move(rgba), scene::TextureSemantic::hdrColor, true);
    if (!t) return std::nullopt;
    return *t;
}

SkyTextureData SkyRig::downsample(const SkyTextureData& image, int limit) {
    if (image.w <= limit || limit < 1) return image;
    // A whole-number factor, so the result can stay wider than limit: 1024 columns to 256 gives n
    // = 4, while 300 gives n = 1 and keeps its size. Columns left over are dropped: 513 gives n =
    // 2 and 256 columns.
    const int n = image.w / limit;
    SkyTextureData out;
    out.w = image.w / n;
    // A flat picture keeps one row: 2048×4 has n = 8, and 4/8 would be 0.
    out.h = std::max(image.h / n, 1);
    out.rgb.assign(static_cast<std::size_t>(out.w) * static_cast<std::size_t>(out.h) * 3, 0.0f);
    for (int r = 0; r < out.h; ++r) {
        // An image less tall than the factor averages the rows it has.
        const int y0 = r * n, y1 = std::min(y0 + n, image.h);
        for (int c = 0; c < out.w; ++c) {
            double sum[3] = {0, 0, 0};
            for (int y = y0; y < y1; ++y) {
                const float* p = &image.rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(image.w) +
                                             static_cast<std::size_t>(c * n)) *
                                            3];
                for (int x = 0; x < n; ++x, p += 3)
                    for (int k = 0; k < 3; ++k) sum[k] += p[k];
            }
            // Counts the rows really summed: for 2048×4 that is 8·4 = 32 pixels, not 64, which
            // would halve the brightness.
            const double count = static_cast<double>(n) * static_cast<double>(std::max(y1 - y0, 1));
            float* o =
                &out.rgb[(static_cast<std::size_t>(r) * static_cast<std::size_t>(out.w) + static_cast<std::size_t>(c)) *
                         3];
            for (int k = 0; k < 3; ++k) o[k] = static_cast<float>(sum[k] / count);
        }
    }
    return out;
}

void SkyRig::halfTurn(SkyTextureData& image) {
    const auto w = static_cast<std::size_t>(image.w);
    const std::size_t r = w / 2;
    // A width of 0 or 1 has nothing to turn.
    if (r == 0) return;
    for (int y = 0; y < image.h; ++y) {
        auto row = image.rgb.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * w * 3);
        // Output column c takes input column c − r: the row turns right by r.
        std::rotate(row, row + static_cast<std::ptrdiff_t>((w - r) * 3), row + static_cast<std::ptrdiff_t>(w * 3));
    }
}

// Gives two luminance means. Rows shrink towards the poles of an equirectangular picture, so
// sphere weighs each by the cosine of its elevation; upper takes the rows above the horizon and
// weighs them by the sine as well, as light falling on level ground.
SkyRig::Means SkyRig::skyMeans(const SkyTextureData& image) {
    Means m;
    // A bad size returns the defaults, upper 0 and sphere 1.
    if (image.h <= 0 || !sizeFits(image.w, image.h, 3, image.rgb.size())) return m;
    double sumC = 0, sumCY = 0, sumSC = 0, sumSCY = 0;
    for (int i = 0; i < image.h; ++i) {
        // Elevation of the row's centre: four rows lie at 67.5°, 22.5°, −22.5° and −67.5°.
        const double e = (0.5 - (i + 0.5) / image.h) * M_PI;
        const double c = std::cos(e), s = std::sin(e);
        double rowY = 0;
        const float* p = &image.rgb[static_cast<std::size_t>(i) * static_cast<std::size_t>(image.w) * 3];
        // The weights add up to 1, so a grey pixel counts as its own value.
        for (int j = 0; j < image.w; ++j, p += 3) rowY += 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
        sumC += c * image.w;
        sumCY += c * rowY;
        if (e > 0) {
            sumSC += s * c * image.w;
            sumSCY += s * c * rowY;
        }
    }
    // The floor keeps a black sky's mean above zero, since update divides by it.
    if (sumC > 0) m.sphere = static_cast<float>(std::max(sumCY / sumC, 0.000001));
    m.upper = sumSC > 0 ? static_cast<float>(sumSCY / sumSC) : 0.0f;
    return m;
}

// Works on its argument and local copies alone, which lets it run on the worker. Reducing comes
// first, so the turn has fewer pixels to move.
std::optional<SkyRig::Environment> SkyRig::makeEnvironment(const SkyTextureData& image) {
    SkyTextureData reduced = downsample(image, kIblColumns);
    halfTurn(reduced);
    return hdrImage(reduced.rgb, reduced.w, reduced.h);
}

// ---- arrivals ----

void SkyRig::setSkyTexture(const std::string& key, int w, int h, const std::vector<std::uint16_t>& data) {
    // One-pixel sides are refused here although sizeFits allows them. A refused picture leaves an
    // earlier one under the same key in place.
    if (w <= 1 || h <= 1 || !sizeFits(w, h, 3, data.size())) {
        char sizes[96];
        std::snprintf(sizes, sizeof sizes, ": špatná délka dat %zu pro %d×%d", data.size(), w, h);
        log_.error("Obloha ", key, sizes);
        return;
    }
    // A new object, not a change to the stored one: a running generation may still be reading the
    // old pixels.
    auto image = std::make_shared<SkyTextureData>();
    image->w = w;
    image->h = h;
    image->rgb = decodeHalves(data, static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3, 65504.0f);
    textures_[key] = std::move(image);
    // A key sent again becomes the newest. textures_ and textureOrder_ must hold the same keys, or
    // eviction would miss pictures.
    std::erase(textureOrder_, key);
    textureOrder_.push_back(key);
    while (textureOrder_.size() > kMaxSkyImages) {
        // The map entry goes first, because front() is the key it is found by. A generation
        // already using the picture keeps it through its own shared pointer.
        textures_.erase(textureOrder_.front());
        textureOrder_.erase(textureOrder_.begin());
    }
}

void SkyRig::setMoonDisk(const std::string& key, int size, const std::vector<std::uint8_t>& data) {
    // The first picture accepted for a key stays; later ones with that key are ignored while it is
    // cached.
    if (size < 2 || !sizeFits(size, size, 4, data.size()) || moonTextures_.count(key)) return;
    const std::size_t n = static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4;
    // Copies exactly size·size·4 bytes, as the size check lets longer data through.
    auto t = scene::TextureResource::makeRgba8(size, size, std::vector<std::uint8_t>(data.begin(), data.begin() + n),
                                               scene::TextureSemantic::color, true);
    if (!t) return;
    // A full cache is emptied as a whole: with five held, a sixth key leaves one. Cleared keys
    // must be sent again before updateMoon can find them.
    if (moonTextures_.size() >= kMaxMoonTextures) moonTextures_.clear();
    moonTextures_[key] = *t;
}

// ---- the per-step update ----

void SkyRig::installSky(const NativeEnv& env) {
    // The installed key is skipped, so new pixels sent under it do not reach the dome; a changed
    // picture needs a changed key.
    if (env.hdriUrl || !env.skyKey || installedKey_ == *env.skyKey) return;
    auto it = textures_.find(*env.skyKey);
    if (it != textures_.end()) installTexture(*env.skyKey, it->second);
}

void SkyRig::update(const NativeEnv& env, float s, float f, glm::vec3 eye) {
    root->setPosition(eye);
    // Must come before the gain is set, which needs the new picture's texture and mean.
    installSky(env);
    if (!env.hdriUrl && env.skyKey && installedKey_) {
        dome->setEnabled(true);
        const float b = env.lightning ? env.lightning->flashLux * kSkyLuxToNits / kSkyPi : 0.0f;
        // Works out as s + b·f / sphereMean_, so the dome's mean luminance rises by b·f. With s =
        // 1, a mean of 1, 1000 lux and f = 0.5, b is 0.518 and the gain 1.259. The max avoids
        // dividing by zero when the scale is 0.
        setDomeGain(s * (1 + b * f / std::max(sphereMean_ * s, 0.000001f)));
    } else {
        dome->setEnabled(false);
    }
    updateSunDisk(env);
    updateMoon(env);
    updateLightning(env, f);
}

void SkyRig::installTexture(const std::string& key, const SharedImage& image) {
    auto made = hdrImage(image->rgb, image->w, image->h);
    // On failure installedKey_ stays as it was, so the previous dome remains and the next update
    // tries again.
    if (!made) {
        log_.error("Textura oblohy: ", "obrázek ", image->w, "×", image->h, " nelze vytvořit");
        return;
    }
    // A fresh resource each time: resources are immutable, the renderer drops the old one.
    domeTexture_ = *made;
    installedKey_ = key;
    // −1 lies far from any gain of 0 or more, so the next setDomeGain rebuilds the material with
    // the new texture even when the gain itself is unchanged.
    domeGain_ = -1;
    const Means m = skyMeans(*image);
    upperMean_ = m.upper;
    sphereMean_ = m.sphere;
    generateEnvironment(key, image);
}

void SkyRig::setDomeGain(float g) {
    if (!domeTexture_) return;
    // Measured from the gain last applied, so slow drift adds up until it passes. At gain 1 the
    // tolerance is 0.001; the tiny floor serves gains at or below zero.
    const float tolerance = std::max(domeGain_ * 0.001f, 0.000000001f);
    if (std::fabs(g - domeGain_) <= tolerance) return;
    domeGain_ = g;
    scene::UnlitMaterial m;
    m.color = skyTint(g, g, g);
    m.texture = domeTexture_;
    m.faceCulling = scene::FaceCulling::none;
    m.writesDepth = false;
    setOnlyMaterial(*dome, m);
}

void SkyRig::updateSunDisk(const NativeEnv& env) {
    const auto& sun = env.sun;
    if (!env.sunDisk || !env.sunDisk->visible || !sun || !sun->direction || !skyDirectionUsable(*sun->direction) ||
        !((*sun->direction)[1] > -0.02f)) {
        sunDisk->setEnabled(false);
        return;
    }
    // Drawn at least 0.5° across: a radius of 0.1° would give 0.2° and is widened, 0.4° gives
    // 0.8°.
    const float d = std::max(2 * env.sunDisk->angularRadiusDeg, 0.5f);
    const float w = kSkyPi * std::pow(d * kSkyPi / 360, 2.0f);
    // Spreads the sun's lux over the solid angle of the drawn disk. 100 000 lux over 0.5° would be
    // about 2.7 million, so the cap of 24 decides.
    const float g = std::min(sun->lux * kSkyLuxToNits / std::max(w, 0.000000001f), 24.0f);
    // Names the look in rounded steps, gain to 0.01 and colour to 0.001, so smaller changes keep
    // the material.
    std::string key = std::to_string(skyRound(100.0 * g)) + "|[";
    const std::vector<float> rgb = sun->rgb.value_or(std::vector<float>{});
    for (std::size_t i = 0; i < rgb.size(); ++i) key += (i ? ", " : "") + std::to_string(skyRound(1000.0 * rgb[i]));
    key += "]";
    const auto& dir = *sun->direction;
    // Direction and size are not part of the key, so the disk is placed on each update.
    placeSkyDisk(*sunDisk, {dir[0], dir[1], dir[2]}, d);
    if (key != sunKey_) {
        sunKey_ = key;
        auto at = [&](std::size_t i) { return i < rgb.size() ? rgb[i] : 0.0f; };
        setOnlyMaterial(*sunDisk, skyDiskMaterial(sunDiskTexture(), skyTint(at(0) * g, at(1) * g, at(2) * g)));
    }
    sunDisk->setEnabled(true);
}

void SkyRig::updateMoon(const NativeEnv& env) {
    const auto& moon = env.moon;
    // Written as !(lux > 0) so that NaN also turns the moon off.
    if (!moon || !moon->visible || !skyDirectionUsable(moon->direction) || !(moon->lux > 0)) {
        moonLight->setEnabled(false);
        moonDisk->setEnabled(false);
        return;
    }
    const glm::vec3 n = glm::normalize(glm::vec3(moon->direction[0], moon->direction[1], moon->direction[2]));
    // Exact values, unlike the rounded disk keys: a slight change of lux, colour or direction sets
    // the light again.
    std::vector<float> lightKey{moon->lux};
    lightKey.insert(lightKey.end(), moon->rgb.begin(), moon->rgb.end());
    lightKey.insert(lightKey.end(), moon->direction.begin(), moon->direction.end());
    if (lightKey != moonLightKey_) {
        moonLightKey_ = lightKey;
        // Starts from the component already there, so fields not set here keep their values.
        scene::DirectionalLightComponent light = moonLight->has<scene::DirectionalLightComponent>()
                                                     ? *moonLight->get<scene::DirectionalLightComponent>()
                                                     : scene::DirectionalLightComponent{};
        light.color = glm::vec3(Materials::uiColor(moon->rgb, {1, 1, 1, 1}));
        light.intensity = moon->lux;
        moonLight->set(light);
        moonLight->look({0, 0, 0}, 20.0f * n);
    }
    moonLight->setEnabled(true);
    auto tex = moonTextures_.find(moon->diskKey);
    // The light stays on without a picture; the disk alone waits for it.
    if (tex == moonTextures_.end()) {
        moonDisk->setEnabled(false);
        return;
    }
    // 0.1 lux gives a gain of about 2.54; from roughly 0.95 lux up the cap of 24 holds.
    const float g = std::min(moon->lux * kSkyLuxToNits / kMoonDiskSolidAngle, 24.0f);
    placeSkyDisk(*moonDisk, n, kMoonDiskDeg);
    const std::string key = moon->diskKey + "|" + std::to_string(skyRound(100.0 * g));
    if (key != moonKey_) {
        moonKey_ = key;
        setOnlyMaterial(*moonDisk, skyDiskMaterial(tex->second, skyTint(g, g, g)));
    }
    moonDisk->setEnabled(true);
}

void SkyRig::aimLightning(float azimuthDeg, float northDeg) {
    // The light sits 20 units out and 30° up: 17.32 along the ground, 10 high. Azimuth 90 with
    // north 0 gives θ = −90°, which is the +x side. update leaves this aim alone, so it has to be
    // set before a flash.
    const float theta = (northDeg - azimuthDeg) * kSkyPi / 180;
    lightningLight->look({0, 0, 0},
                         {-0.8660254f * 20 * std::sin(theta), 9.999999f, -0.8660254f * 20 * std::cos(theta)});
}

void SkyRig::updateLightning(const NativeEnv& env, float f) {
    // A missing animate counts as false, and a NaN f fails the comparison, so both keep the light
    // off.
    if (!env.lightning || !env.animate.value_or(false) || !(f > 0.001f)) {
        if (lightningLight->isEnabled()) lightningLight->setEnabled(false);
        return;
    }
    scene::DirectionalLightComponent light = lightningLight->has<scene::DirectionalLightComponent>()
                                                 ? *lightningLight->get<scene::DirectionalLightComponent>()
                                                 : scene::DirectionalLightComponent{};
    light.color = {0.86f, 0.9f, 1};
    light.intensity = f * env.lightning->flashLux;
    lightningLight->set(light);
    lightningLight->setEnabled(true);
}

// ---- the image-based light ----

void SkyRig::generateEnvironment(const std::string& key, const SharedImage& image) {
    if (generating_) {
        // Stores the key alone and replaces an earlier one; the picture is looked up when its turn
        // comes.
        queuedIbl_ = key;
        return;
    }
    generating_ = key;
    // The job holds the image by shared pointer, so eviction cannot free it. The weak pointer is
    // resolved back on the main queue, where the rig may be gone by then.
    worker_->post([weak = weakFactory_.getWeakPtr(), key, image] {
        auto made = makeEnvironment(*image);
        onMain([weak, key, image, made = std::move(made)]() mutable {
            if (SkyRig* rig = weak.get()) rig->environmentMade(key, image, std::move(made));
        });
    });
}

void SkyRig::environmentMade(const std::string& key, const SharedImage& image, std::optional<Environment> made) {
    // Cleared first, or generateEnvironment below would queue the request again instead of
    // starting it.
    generating_.reset();
    // A failed make leaves the previous light and its key in place.
    if (made) {
        environment_ = *made;
        environmentKey_ = key;
        if (onEnvironment) onEnvironment(*made);
    }
    if (!queuedIbl_) return;
    const std::string q = *queuedIbl_;
    SharedImage next;
    if (auto it = textures_.find(q); it != textures_.end()) {
        next = it->second;
    } else if (q == key) {
        next = image;
    } else {
        return; // kept queued: tried again after the next generation
    }
    queuedIbl_.reset();
    // When A is asked for again while A is running, the light just handled already answers it, so
    // no second run starts.
    if (q != key) generateEnvironment(q, next);
}

} // namespace tarn::previs
