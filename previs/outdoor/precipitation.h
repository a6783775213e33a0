#pragma once
// Rain, drizzle, sleet and snow: up to 24000 particles in a box that travels
// with the eye, one quad each. A compute kernel places every particle from a
// hash of its index and the time (no particle state is kept) and writes its
// two triangles straight into a device buffer the renderer draws, so the CPU
// never touches per-particle data; identical inputs dispatch nothing.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "core/logger.h"
#include "gpu/device.h"
#include "outdoor/fog.h"
#include "scene/entity.h"
#include "scene/texture_resource.h"
#include "wire/precip.h"

namespace tarn {

// `PrecipParams` in the kernel text: 160 bytes, ten groups of four.
struct PrecipParams {
    Float4 boxCenter{};                       // eye, default box edge
    Float4 velocity{};                        // fall velocity, streak time
    Float4 eye{};                             // eye, time
    Float4 misc{};                            // 0, 0, clip volumes, live particles
    std::array<std::uint32_t, 4> seedCount{}; // seed, capacity, dispatch row width
    Float4 tiers0{}, tiers1{}, tiers2{};      // box edge by index mod 10
    Float4 look{};                            // size per metre, coverage floor, near fade start, end
    Float4 look2{};                           // flakes, coverage levels, true size
};
static_assert(sizeof(PrecipParams) == 160);

namespace Precip {

inline constexpr int kMaxParticles = 24000;
inline constexpr int kCapacityStep = 1024;
inline constexpr int kVerticesPerParticle = 6; // two triangles
inline constexpr float kBoxM = 30;

std::uint32_t pcg(std::uint32_t v);
float rand01(std::uint32_t seed, std::uint32_t i, std::uint32_t channel);
// Rounded half away from zero and clamped to 0...24000.
int liveCount(std::int64_t count, float share);
// Steps of 1024 up to the hard limit.
int capacityFor(int n);
NativePrecipLook resolveLook(const NativePrecip& precip, float ambient);
std::array<Float4, 3> packTierBoxes(const std::optional<std::vector<float>>& values);
float trueSize(float sizeMm);
float sizePerMetre(float fovDeg, const NativePrecipLook& look);
// 512 x 32 RGBA, 16 coverage tiles of 32 x 32; the shape in alpha, white colour.
std::vector<std::uint8_t> flakeAtlas();
std::vector<std::uint8_t> streakAtlas(float tail);
const std::string& source();

} // namespace Precip

class PrecipitationLayer {
public:
    // No device: the layer stays off.
    explicit PrecipitationLayer(gpu::Device* device);

    // The committed buffer that writes the vertices, or none when nothing was dispatched.
    gpu::CommandBufferRef update(const NativePrecip& precip, double t, glm::vec3 eye, float countShare, float ambient,
                                 float skyScale, float fovDeg);
    bool ensureMesh(int n);
    void applyMaterial(const NativePrecipLook& look, float gain);
    PrecipParams params() const { return params_; } // of the last dispatch

    const scene::EntityRef root = scene::Entity::make("previs-precip");
    const scene::EntityRef model = scene::Entity::make("precip");
    int capacity = 0;
    bool failed = false;
    std::vector<float> drawnKey;
    std::string materialKey;
    gpu::CommandBufferRef lastCommandBuffer;
    int liveCount = 0;
    int dispatches = 0;

private:
    Logger log_{"cz.tarn.scene3d", "precip"};
    gpu::Device* device_;
    gpu::CommandQueueRef queue_;
    gpu::ComputePipelineRef pso_;
    gpu::BufferRef vertices_;
    PrecipParams params_;
    std::optional<float> streakTail_;
    scene::TextureResourceRef streakTexture_;
};

} // namespace tarn
