/*
 * Turns a precipitation description, a time and an eye position into a vertex buffer filled on the
 * GPU and a material to match. The Precip helpers reduce the inputs to kernel parameters and
 * texture atlases. PrecipitationLayer::update then works in a fixed order: live count, pipeline
 * and mesh, material, input key, dispatch. drawnKey and materialKey remember what was last used,
 * so an unchanged key skips the dispatch or the material. Once failed is set nothing here clears
 * it, and later updates just hide the root.
 */
#include "outdoor/precipitation.h"

#include <algorithm>
#include <cmath>

#include "render/compute_mesh_component.h"

namespace tarn {

namespace {

// The uniform block has to keep the member order of the C++ PrecipParams, and pcg and rand01 have
// C++ twins below that must give the same numbers. precipPos wraps the fallen position into the
// box around the eye, so a moving eye does not drag particles along: with a 30 m box at eye 0, a
// coordinate of 20 wraps to -10, a whole box edge away. A dead particle still gets its six
// vertices, with all corners at one point, so it covers no pixels.
constexpr const char* kPrecipSource = R"GLSL(#version 450 core

// Precipitation particles: positions from a hash of index and time, written
// as two triangles (eight floats a vertex: position, normal, uv) per particle.
struct PrecipParams {
    vec4 boxCenter;
    vec4 velocity;
    vec4 eye;
    vec4 misc;
    uvec4 seedCount;
    vec4 tiers0;
    vec4 tiers1;
    vec4 tiers2;
    vec4 look;
    vec4 look2;
};
layout(std140, binding = 0) uniform ParamsBlock { PrecipParams P; };
layout(std430, binding = 1) writeonly buffer VertexBlock { float verts[]; };
layout(std430, binding = 1) writeonly buffer VertexBlockD { dvec4 vertsD[]; };
layout(std140, binding = 2) uniform ClipBlock { vec4 clip[32]; };

const float JITTER = 0.15;

// Particles run along rows of the dispatch grid (seedCount.z wide), so no
// thread of a threadgroup idles as in a grid one row high.
uint particleIndex() {
    return gl_GlobalInvocationID.y * P.seedCount.z + gl_GlobalInvocationID.x;
}

uint pcg(uint v) {
    uint state = v * 747796405u + 2891336453u;
    uint word = ((state >> ((state >> 28u) + 4u)) ^ state) * 277803737u;
    return (word >> 22u) ^ word;
}

float rand01(uint seed, uint i, uint c) {
    return float(pcg(seed ^ pcg(4u * i + c))) / 4294967296.0;
}

float tierBox(uint i) {
    uint k = i % 10u;
    float v = k < 4u ? P.tiers0[k] : (k < 8u ? P.tiers1[k - 4u] : P.tiers2[k - 8u]);
    return v > 0.0 ? v : P.boxCenter.w;
}

vec3 wrapf(vec3 x, float m) {
    return x - m * floor(x / m);
}

float jitterOf(uint seed, uint i) {
    return 1.0 + JITTER * (2.0 * rand01(seed, i, 3u) - 1.0);
}

vec3 precipPos(uint seed, uint i, float t, vec3 center, float size, vec3 v) {
    float j = jitterOf(seed, i);
    vec3 mn = center - size / 2.0;
    vec3 base = vec3(rand01(seed, i, 0u), rand01(seed, i, 1u), rand01(seed, i, 2u)) * size;
    return mn + wrapf(base + v * j * t - mn, size);
}

bool insideClip(vec3 p) {
    int n = min(int(P.misc.z), 16);
    for (int k = 0; k < n; ++k) {
        if (all(greaterThanEqual(p, clip[2 * k].xyz)) && all(lessThanEqual(p, clip[2 * k + 1].xyz))) return true;
    }
    return false;
}

// Two floats' bits as one 64-bit word: moved, never computed with.
double floatPair(float a, float b) {
    return packDouble2x32(uvec2(floatBitsToUint(a), floatBitsToUint(b)));
}

void putVertex(uint at, vec3 p, vec3 n, vec2 uv) {
    // llvmpipe writes a storage buffer lane by lane and word by word, so the
    // number of words is what counts: a vertex's eight floats go as four
    // 64-bit words, half the stores of 32-bit ones.
    vertsD[at] = dvec4(floatPair(p.x, p.y), floatPair(p.z, n.x), floatPair(n.y, n.z), floatPair(uv.x, uv.y));
}

void precipVertices() {
    uint i = particleIndex();
    if (i >= P.seedCount.y) return;
    uint seed = P.seedCount.x;
    vec3 v = P.velocity.xyz;
    vec3 p = precipPos(seed, i, P.eye.w, P.boxCenter.xyz, tierBox(i), v);
    float j = jitterOf(seed, i);
    vec3 toEye = P.eye.xyz - p;
    float dist = max(length(toEye), 0.05);
    vec3 vd = toEye / dist;
    float trueS = max(P.look2.z, 1e-5);
    float drawn = max(trueS, dist * P.look.x);
    float nearK = smoothstep(P.look.z, max(P.look.w, P.look.z + 0.001), dist);
    float cover = max(trueS / drawn, P.look.y) * nearK;
    float levels = max(P.look2.y, 1.0);
    float band = clamp(round(cover * levels) - 1.0, -1.0, levels - 1.0);
    bool dead = float(i) >= P.misc.w || insideClip(p) || band < 0.0;
    vec3 c[4];
    vec2 uv[4];
    if (P.look2.x > 0.5) {
        vec3 r = cross(vd, vec3(0.0, 1.0, 0.0));
        r = length(r) > 1e-5 ? normalize(r) : vec3(1.0, 0.0, 0.0);
        vec3 up = cross(r, vd);
        float h = dead ? 0.0 : drawn / 2.0;
        c[0] = p - r * h - up * h;
        c[1] = p + r * h - up * h;
        c[2] = p + r * h + up * h;
        c[3] = p - r * h + up * h;
        uv[0] = vec2(0.0, 1.0);
        uv[1] = vec2(1.0, 1.0);
        uv[2] = vec2(1.0, 0.0);
        uv[3] = vec2(0.0, 0.0);
    } else {
        float speed = max(length(v), 1e-4);
        vec3 axis = v / speed;
        vec3 side = cross(axis, vd);
        side = length(side) > 1e-5 ? normalize(side) : vec3(1.0, 0.0, 0.0);
        float hw = dead ? 0.0 : drawn / 2.0;
        float len = dead ? 0.0 : max(speed * j * P.velocity.w, 2.0 * drawn);
        vec3 tail = p - axis * len;
        c[0] = p - side * hw;
        c[1] = p + side * hw;
        c[2] = tail + side * hw;
        c[3] = tail - side * hw;
        uv[0] = vec2(0.0, 0.0);
        uv[1] = vec2(1.0, 0.0);
        uv[2] = vec2(1.0, 1.0);
        uv[3] = vec2(0.0, 1.0);
    }
    const int order[6] = int[6](0, 1, 2, 0, 2, 3);
    for (int k = 0; k < 6; ++k) {
        int q = order[k];
        putVertex(i * 6u + uint(k), c[q], vd, vec2((max(band, 0.0) + uv[q].x) / levels, uv[q].y));
    }
}

// Positions only, three floats a particle; the renderer does not dispatch it.
void precipPositions() {
    uint i = particleIndex();
    if (i >= P.seedCount.y) return;
    vec3 p = precipPos(P.seedCount.x, i, P.eye.w, P.boxCenter.xyz, tierBox(i), P.velocity.xyz);
    verts[i * 3u] = p.x;
    verts[i * 3u + 1u] = p.y;
    verts[i * 3u + 2u] = p.z;
}
)GLSL";

// Smooth ramp with flat ends: 0 gives 0, 0.5 gives 0.5, 1 gives 1. It does not clamp, so r must
// already lie in 0...1.
float precipSmooth01(float r) { return r * r * (3 - 2 * r); }

// 16 tiles of 32 x 32, tile l at coverage (l + 1) / 16; the shape in alpha.
template <class Shape>
std::vector<std::uint8_t> precipAtlas(Shape shape) {
    // Filling with 255 makes the colour white and leaves only alpha to write, so the material's
    // colour tints the particles unaltered.
    std::vector<std::uint8_t> px(512u * 32u * 4u, 255);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 512; ++x) {
            const int tile = x / 32;
            // Sampling at texel centres keeps the shape symmetric in its tile: columns 0 and 31
            // give u = 0.0156 and 0.9844.
            const float u = (float(x % 32) + 0.5f) / 32, v = (float(y) + 0.5f) / 32;
            // The cast below cuts off the fraction, so a full shape value in tile 0 gives 255 / 16
            // = 15.94 and is stored as 15. The clamp keeps the cast within a byte.
            const float value = std::clamp(shape(u, v) * float(tile + 1) / 16 * 255, 0.0f, 255.0f);
            px[(static_cast<std::size_t>(y) * 512 + x) * 4 + 3] = static_cast<std::uint8_t>(value);
        }
    return px;
}

long precipRound(double v) { return std::lround(v); }

} // namespace

namespace Precip {

// Relies on unsigned 32-bit wraparound, as the kernel's copy does. A change on one side alone
// would part the C++ reference from what the GPU draws.
std::uint32_t pcg(std::uint32_t v) {
    const std::uint32_t state = v * 747796405u + 2891336453u;
    const std::uint32_t word = ((state >> ((state >> 28u) + 4u)) ^ state) * 277803737u;
    return (word >> 22u) ^ word;
}

// Each particle owns four channels, 4i to 4i + 3: 0 to 2 place it and 3 varies its speed. A
// channel of 4 or more would repeat a value of the next particle. The float conversion can round
// up, so the result may be exactly 1.
float rand01(std::uint32_t seed, std::uint32_t i, std::uint32_t c) {
    return static_cast<float>(pcg(seed ^ pcg(4u * i + c))) / 4294967296.0f;
}

int liveCount(std::int64_t count, float share) {
    const double n = std::round(static_cast<double>(count) * static_cast<double>(share));
    // Written as a negation so that a NaN share also ends as 0. The minimum below is taken in
    // double, before the cast, because a huge count would not fit an int.
    if (!(n > 0)) return 0;
    return static_cast<int>(std::min(n, static_cast<double>(kMaxParticles)));
}

int capacityFor(int n) {
    // Rounds up to whole steps: 1025 gives 2 steps and 2048 slots. 24000 gives 24 steps, 24576
    // slots, which the limit cuts back to 24000. Zero or less still yields one step.
    const int steps = (std::max(n, 1) + kCapacityStep - 1) / kCapacityStep;
    return std::min(std::max(steps * kCapacityStep, kCapacityStep), kMaxParticles);
}

// A look sent with the precipitation wins outright; ambient matters only for the default look.
NativePrecipLook resolveLook(const NativePrecip& precip, float ambient) {
    return precip.look ? *precip.look : defaultPrecipLook(precip.kind, ambient);
}

// Unset, non-finite and non-positive edges all become 0, which the kernel reads as "use the
// default box". Values past the tenth are ignored, since particles pick their edge by index mod
// 10.
std::array<Float4, 3> packTierBoxes(const std::optional<std::vector<float>>& values) {
    std::array<float, 12> flat{};
    for (std::size_t k = 0; k < 10 && values && k < values->size(); ++k) {
        const float v = (*values)[k];
        flat[k] = std::isfinite(v) && v > 0 ? v : 0.0f;
    }
    return {Float4{flat[0], flat[1], flat[2], flat[3]}, Float4{flat[4], flat[5], flat[6], flat[7]},
            Float4{flat[8], flat[9], 0, 0}};
}

// Millimetres to metres with a floor of 0.1 mm. NaN fails the comparison and gets the floor too.
float trueSize(float sizeMm) { return sizeMm >= 0.1f ? sizeMm / 1000.0f : 0.0001f; }

float sizePerMetre(float fovDeg, const NativePrecipLook& look) {
    // std::clamp would let NaN through, hence the separate test. The upper limit keeps the half
    // angle at 85 degrees, short of where the tangent runs off to infinity.
    const float fov = std::isnan(fovDeg) ? 1.0f : std::clamp(fovDeg, 1.0f, 170.0f);
    // View height at one metre, divided by the reference height and scaled by minSize. At 90
    // degrees, height 1000 and minSize 1.5 this is 2 / 1000 * 1.5 = 0.003; the kernel multiplies
    // it by distance to get the smallest drawn size.
    return 2 * std::tan(fov * 3.1415925f / 360.0f) / std::max(look.refHeight, 1.0f) * look.minSize;
}

std::vector<std::uint8_t> flakeAtlas() {
    return precipAtlas([](float u, float v) {
        // Distance from the tile's centre, remapped so that the disc is solid out to 0.55 of its
        // radius and fades to nothing at the rim. Corners lie at about 1.4 and clamp to 1, fully
        // clear.
        const float r =
            std::clamp((std::sqrt((2 * u - 1) * (2 * u - 1) + (2 * v - 1) * (2 * v - 1)) - 0.55f) / 0.45f, 0.0f, 1.0f);
        return 1 - precipSmooth01(r);
    });
}

std::vector<std::uint8_t> streakAtlas(float tail) {
    return precipAtlas([tail](float u, float v) {
        // A parabola across the width, full in the middle and zero at the sides, times a linear
        // fade from head (v = 0) to tail. With tail 0.65 about 0.36 remains at the far end; a tail
        // above 1 reaches zero early and is held there.
        return std::max(1 - (2 * u - 1) * (2 * u - 1), 0.0f) * std::max(1 - tail * v, 0.0f);
    });
}

const std::string& source() {
    static const std::string text = kPrecipSource;
    return text;
}

} // namespace Precip

// The root stays disabled until an update has live particles to show, so an empty model is not
// drawn.
PrecipitationLayer::PrecipitationLayer(gpu::Device* device) : device_(device) {
    root->setEnabled(false);
    root->addChild(model);
}

// Builds the pipeline on the first call and afterwards only grows the vertex buffer. It returns
// true when at least n particles fit; the buffer never shrinks, so a falling count costs no new
// allocation.
bool PrecipitationLayer::ensureMesh(int n) {
    if (!pso_ && !failed) {
        if (!device_) {
            failed = true;
            return false;
        }
        auto library = device_->makeLibrary(Precip::source());
        if (!library) {
            failed = true;
            log_.error("Kernel srážek se nezkompiloval: ", library.error().message);
            return false;
        }
        auto pipeline = (*library)->makeComputePipeline("precipVertices");
        if (!pipeline) {
            failed = true;
            // A library without this function turns the layer off silently; other pipeline errors
            // are logged.
            if (pipeline.error().kind != gpu::GpuError::Kind::functionMissing)
                log_.error("Kernel srážek se nezkompiloval: ", pipeline.error().message);
            return false;
        }
        pso_ = *pipeline;
        queue_ = device_->makeCommandQueue();
    }
    if (failed) return false;
    if (vertices_ && capacity >= n) return true;
    const int c = Precip::capacityFor(n);
    // Zero-filled: every quad degenerate until the kernel writes it. Posted:
    // a capture that needs more particles than the view must not wait here
    // for the GPU work queued before it.
    auto buffer = device_->postBuffer(static_cast<std::size_t>(c) * Precip::kVerticesPerParticle *
                                      render::computeMeshVertexFloats * sizeof(float));
    if (!buffer) {
        failed = true;
        log_.error("Síť srážek nejde vytvořit: ", buffer.error().message);
        return false;
    }
    vertices_ = *buffer;
    render::ComputeMeshComponent mesh;
    // applyMaterial returns early while its key is unchanged, so a new component has to inherit
    // the old material or it would stay with the plain one.
    if (const auto* old = model->get<render::ComputeMeshComponent>())
        mesh.material = old->material;
    else
        mesh.material = scene::UnlitMaterial{};
    mesh.vertices = vertices_;
    // Covers the whole capacity rather than the live count; slots past the live ones are drawn as
    // degenerate triangles.
    mesh.vertexCount = static_cast<std::size_t>(c) * Precip::kVerticesPerParticle;
    mesh.bounds.add(glm::vec3(-1));
    mesh.bounds.add(glm::vec3(1));
    model->set(std::move(mesh));
    capacity = c;
    // The new buffer holds zeros. With the old key kept, identical inputs would skip the dispatch
    // and nothing would show.
    drawnKey.clear();
    return true;
}

void PrecipitationLayer::applyMaterial(const NativePrecipLook& look, float gain) {
    std::array<float, 3> rgb{};
    // Missing channels count as 0 and negative products are cut to 0.
    for (std::size_t i = 0; i < 3; ++i) rgb[i] = std::max(i < look.rgb.size() ? look.rgb[i] * gain : 0.0f, 0.0f);
    // Rounded integers keep tiny float noise from rebuilding the material: colour counts in steps
    // of 1/10000, so 0.5 becomes 5000, while alpha and tail count in steps of 1/1000.
    const std::string key =
        std::string(look.snow ? "true" : "false") + "|" + std::to_string(precipRound(10000.0 * rgb[0])) + "|" +
        std::to_string(precipRound(10000.0 * rgb[1])) + "|" + std::to_string(precipRound(10000.0 * rgb[2])) + "|" +
        std::to_string(precipRound(1000.0 * look.alpha)) + "|" + std::to_string(precipRound(1000.0 * look.streakTail));
    if (key == materialKey) return;
    scene::TextureResourceRef texture;
    if (look.snow) {
        // The flake shape has no parameters, so one texture, made on first use, serves all layers.
        static const auto flakes =
            scene::TextureResource::makeRgba8(512, 32, Precip::flakeAtlas(), scene::TextureSemantic::raw, false);
        if (flakes) texture = *flakes;
    } else {
        // The tail fade is baked into the pixels, so a new tail value needs a new atlas. Switching
        // to snow and back with the same tail reuses the old one.
        if (!streakTexture_ || streakTail_ != look.streakTail) {
            auto made = scene::TextureResource::makeRgba8(512, 32, Precip::streakAtlas(look.streakTail),
                                                          scene::TextureSemantic::raw, false);
            streakTexture_ = made ? *made : nullptr;
            streakTail_ = look.streakTail;
        }
        texture = streakTexture_;
    }
    // Returning before the key is stored keeps the previous material and lets the next update come
    // through here again.
    if (!texture) return;
    materialKey = key;
    scene::UnlitMaterial m;
    m.color = {rgb[0], rgb[1], rgb[2], 1};
    m.texture = texture;
    m.blending = {true, std::clamp(look.alpha, 0.0f, 1.0f)};
    // The kernel's corner order makes a quad's right-hand normal point away from the eye, so
    // culling back faces could remove the particles.
    m.faceCulling = scene::FaceCulling::none;
    // The quads are blended and not sorted; writing depth would let a nearly clear one hide those
    // drawn after it.
    m.writesDepth = false;
    if (auto* mesh = model->get<render::ComputeMeshComponent>()) mesh->material = m;
}

gpu::CommandBufferRef PrecipitationLayer::update(const NativePrecip& precip, double t, glm::vec3 eye, float countShare,
                                                 float ambient, float skyScale, float fovDeg) {
    const int n = Precip::liveCount(precip.count, countShare);
    // drawnKey is left alone here: the vertices stay valid, so the same inputs coming back only
    // need the root enabled again.
    if (n <= 0 || failed) {
        root->setEnabled(false);
        liveCount = 0;
        return nullptr;
    }
    if (!ensureMesh(n) || !pso_ || !queue_) return nullptr;
    const auto look = Precip::resolveLook(precip, ambient);
    const float s = Precip::trueSize(precip.sizeMm);
    const float perMetre = Precip::sizePerMetre(fovDeg, look);
    const float nearStart = !look.nearFadeM.empty() ? look.nearFadeM[0] : 0.0f;
    const float nearEnd = look.nearFadeM.size() > 1 ? look.nearFadeM[1] : 0.9f;
    std::array<float, 3> v{};
    for (std::size_t i = 0; i < 3 && i < precip.velocity.size(); ++i) v[i] = precip.velocity[i];
    // Holds what shapes the vertices. Colour is absent because the material carries it, and
    // capacity because ensureMesh empties the key when it grows. Time enters as a float, the
    // precision the kernel receives.
    std::vector<float> key{static_cast<float>(t),
                           eye.x,
                           eye.y,
                           eye.z,
                           static_cast<float>(n),
                           v[0],
                           v[1],
                           v[2],
                           precip.streakSec,
                           s,
                           static_cast<float>(precip.seed),
                           perMetre,
                           look.coverFloor,
                           nearStart,
                           nearEnd,
                           look.snow ? 1.0f : 0.0f};
    if (precip.tierBoxM) key.insert(key.end(), precip.tierBoxM->begin(), precip.tierBoxM->end());
    key.insert(key.end(), precip.clip.begin(), precip.clip.end());
    // Runs before the key test so that a colour change shows even when no dispatch follows. Only a
    // look sent with the precipitation is scaled by skyScale; the default one has already taken
    // ambient into account.
    applyMaterial(look, precip.look ? skyScale : 1.0f);
    root->setEnabled(true);
    liveCount = n;
    // Float by value, so a NaN in the inputs always draws anew.
    if (key == drawnKey) return nullptr;
    drawnKey = key;

    const auto boxes = FogMath::packClipBoxes(precip.clip);
    PrecipParams p;
    p.boxCenter = {eye.x, eye.y, eye.z, Precip::kBoxM};
    // Negative and NaN streak times become 0, which leaves the kernel's minimum length of twice
    // the drawn width.
    p.velocity = {v[0], v[1], v[2], precip.streakSec >= 0 ? precip.streakSec : 0.0f};
    p.eye = {eye.x, eye.y, eye.z, static_cast<float>(t)};
    p.misc = {0, 0, static_cast<float>(boxes.size()), static_cast<float>(n)};
    const int row = pso_->threadgroupSize().width;
    // The kernel gets the capacity, not the live count, so it also visits the slots above n and
    // collapses quads left there by an earlier, larger count. The row width must equal the one
    // dispatched below, since the kernel computes the index as y * row + x.
    p.seedCount = {precip.seed, static_cast<std::uint32_t>(capacity), static_cast<std::uint32_t>(row), 0};
    const auto tiers = Precip::packTierBoxes(precip.tierBoxM);
    p.tiers0 = tiers[0];
    p.tiers1 = tiers[1];
    p.tiers2 = tiers[2];
    p.look = {perMetre, look.coverFloor, nearStart, nearEnd};
    // The 16 levels must match the 16 atlas tiles. A coverage of 0.5 gives band round(8) - 1 = 7,
    // the tile drawn at 8/16.
    p.look2 = {look.snow ? 1.0f : 0.0f, 16, s, 0};
    params_ = p;
    auto clip = FogMath::packClipPairs(boxes);
    clip.resize(32, Float4{}); // the kernel declares all 16 pairs

    auto cb = queue_->makeCommandBuffer();
    auto encoder = cb->makeComputeEncoder();
    if (!encoder) return nullptr;
    encoder->setPipeline(pso_);
    encoder->setBytes(0, &p, sizeof p);
    encoder->setBuffer(1, vertices_);
    encoder->setBytes(2, clip.data(), clip.size() * sizeof(Float4));
    // Rows are rounded up so the last partial one is included: a width of 64 gives 16 rows for
    // 1024 slots. Where the width does not divide the capacity, the kernel returns early for
    // indices past the end.
    encoder->dispatchThreads({row, (capacity + row - 1) / row, 1});
    encoder->endEncoding();
    if (auto* mesh = model->get<render::ComputeMeshComponent>()) {
        // Cleared first, otherwise the bounds would keep growing along the eye's path. The 16 m
        // are half the default 30 m box plus one metre for the quads' own extent.
        mesh->bounds = {};
        mesh->bounds.add(eye - glm::vec3(16));
        mesh->bounds.add(eye + glm::vec3(16));
    }
    // Nothing waits here; a caller that reads the vertices must first wait on the returned buffer.
    cb->commit();
    ++dispatches;
    lastCommandBuffer = cb;
    return cb;
}

} // namespace tarn
