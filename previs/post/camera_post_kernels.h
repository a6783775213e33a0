#pragma once
// The camera look's two kernels, `cameraPost` (the look, into the target) and
// `cameraScope` (a box-averaged 8-bit grid of the measured signal), compiled
// once per device from one GLSL text with the colour matrices spliced in.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "gpu/device.h"

namespace tarn {

// `PostParams` in the kernel text; eight groups of four floats.
struct CameraPostParams {
    using F4 = std::array<float, 4>;
    F4 dmin{};                 // LUT domain minimum rgb, strength
    F4 dmax{};                 // LUT domain maximum rgb, edge length
    F4 flags{};                // LUT on, false colour (1 arri, 2 classic), encoded output, measure graded
    F4 scope{};                // grid width, grid height, band count, arri table
    F4 logp{};                 // log on, scene scale, clip level, headroom stops
    std::array<F4, 3> gamut{}; // source-to-log-gamut rows; w: source P3, output P3, reserved
};
static_assert(sizeof(CameraPostParams) == 128);

// `Band` in the kernel text: range (from, to, last band of its table, 0) and rgb (r, g, b, 1).
struct CameraPostBand {
    std::array<float, 4> range{};
    std::array<float, 4> rgb{};
};
static_assert(sizeof(CameraPostBand) == 32);

// Where a look variant takes its false-colour bands from: the bound band
// array, or one of the two fixed tables spliced into its text.
enum class CameraPostBandTable : std::uint8_t { bound, arri, classic };

class CameraPostKernels {
public:
    gpu::ComputePipelineRef post;
    gpu::ComputePipelineRef scope;
    gpu::TextureRef emptyLut; // 2 x 2 x 2 zeros, bound when no LUT is used
    // The device filters 3-D half textures in full float precision, so LUT
    // variants use its trilinear fetch instead of eight reads.
    bool hwTrilinear = false;
    // Destination rows each invocation of a compiled variant works through
    // (a software rasteriser pays per invocation); the generic `post` does one.
    static constexpr int rowsPerInvocation = 4;

    // The kernel text, assembled once per process; the per-frame choices are
    // read from the parameter block.
    static const std::string& source();
    // The same text with the choices spliced in as constants: on a software
    // rasteriser a branch not taken still costs, so each combination gets its own kernel.
    static std::string variantSource(std::uint32_t key);
    std::uint32_t variantKey(const CameraPostParams& params, CameraPostBandTable bands = CameraPostBandTable::bound,
                             bool halfBits = false, bool unormTarget = false) const;
    // The look kernel for these parameters, compiled on first use of the
    // combination; the generic `post` when the variant does not build. With a
    // fixed table the variant ignores the bound band array. With `halfBits` it
    // reads an rgba16Float source as raw words: bind it with setTextureBits.
    // With `unormTarget` (an rgba8Unorm destination, which clamps as it
    // stores) a full-strength LUT's result is stored unclamped.
    gpu::ComputePipelineRef postFor(gpu::Device& device, const CameraPostParams& params,
                                    CameraPostBandTable bands = CameraPostBandTable::bound, bool halfBits = false,
                                    bool unormTarget = false) const;
    // The grid that covers a width x height destination with `pipeline`
    // (one of postFor's): variants work through several rows an invocation.
    gpu::Size3 postGrid(const gpu::ComputePipelineRef& pipeline, int width, int height) const;
    // The scope kernel of the same combination.
    gpu::ComputePipelineRef scopeFor(gpu::Device& device, const CameraPostParams& params) const;

    // The device's kernels, compiled on first use under the process-wide kernel
    // lock; none for a device whose compile failed (never retried).
    static std::shared_ptr<const CameraPostKernels> shared(gpu::Device& device);
    // The same, compiling `text` in place of source() when the device has no
    // entry yet (tools and tests that exercise a failing compile).
    static std::shared_ptr<const CameraPostKernels> shared(gpu::Device& device, const std::string& text);

private:
    struct Variant {
        gpu::ComputePipelineRef post;
        gpu::ComputePipelineRef scope;
    };
    const Variant& variantFor(gpu::Device& device, std::uint32_t key) const;

    mutable std::mutex variantLock_;
    mutable std::map<std::uint32_t, Variant> variants_; // entries are never erased
};

} // namespace tarn
