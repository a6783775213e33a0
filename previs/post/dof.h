#pragma once
// Depth of field: a thin lens focused by hand or by an autofocus probe, the
// signed circle of confusion from a depth texture, and a half-resolution
// golden-spiral gather composited over the sharp picture. All passes go into
// one compute encoder so each sees the previous one's writes.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "gpu/device.h"

namespace tarn {

// How a depth texture is read: hardware NDC depth (single or multisample) or
// the depth pass's log-encoded distance in a colour texture's red channel.
enum class DofDepthKind : std::uint8_t { ndc, ndcMultisample, linear };

// By pixel format and type: depth formats hold NDC depth (read from the first
// sample of a multisample texture), anything else the log encoding.
DofDepthKind depthKindOf(const gpu::Texture& depth);

// The log depth encoding of the depth pass and its inverse as the kernels read it.
float encodeLogDepth(float metres);
float linFromTex(float v);
// NDC depth to metres with the projection terms (P22, P23, P32).
float linFromNdc(float d, float p22, float p23, float p32);

struct DofFrameParams {
    float focalMm = 35;
    float tStop = 2.8f;
    float focusM = 3;
    std::optional<std::pair<float, float>> afPoint; // u, v from the left and the top
    float pxPerMm = 1;
    float maxRadius = 1;
    std::array<float, 4> depthTerms{}; // P22, P23, P32, unused
    bool encodeSRGB = false;
    float radScale = 1;
};

// `DofParams` in the kernel text, four groups of four floats.
struct DofParams {
    float focusM, focalM, tStop, pxPerMm;
    float maxRadius, useAf, afU, afV;
    float p22, p23, p32, encodeSRGB;
    float radScale, depthScaleX, depthScaleY, pad;
};
static_assert(sizeof(DofParams) == 64);

struct DofLens {
    float focalMm, tStop, focusM;
};
// Non-finite values become 35 mm, T2.8 and 3 m; the focus lies beyond the focal length.
DofLens dofLensInputs(float focalMm, float tStop, float focusM);

struct DofMaxCoc {
    float radius = 0; // full-resolution pixels
    bool visible = false;
    double infinityDiameter = 0; // blur of a point at infinity (px)
    double minFocusDiameter = 0; // blur of a point at the 0.3 m autofocus minimum (px)
};
DofMaxCoc dofMaxCocRadius(const DofFrameParams& p);

DofParams makeDofParams(const DofFrameParams& p, int targetWidth, int targetHeight, int depthWidth, int depthHeight);

// The intermediates of one DoF owner; used from one thread at a time.
class DofScratch {
public:
    gpu::TextureRef coc;     // R16 float, target size: the signed radius
    gpu::TextureRef half;    // RGBA16 float, half size: colour with the CoC in alpha
    gpu::TextureRef blur;    // RGBA16 float, half size: gathered blur, nearest CoC in alpha
    gpu::BufferRef afBuffer; // 16 bytes; the first float is the measured focus (m)

    static std::pair<int, int> halfSize(int width, int height);
    // True when all four exist. Textures that failed are only tried again for another size.
    bool ensure(gpu::Device& device, int width, int height);
    // The first float of afBuffer; NaN without a buffer.
    float autoFocusDistance() const;

private:
    int triedWidth_ = -1;
    int triedHeight_ = -1;
};

class DofKernels {
public:
    struct PerKind {
        gpu::ComputePipelineRef af;
        gpu::ComputePipelineRef coc;
    };
    std::array<PerKind, 3> kinds; // by DofDepthKind
    gpu::ComputePipelineRef down;
    gpu::ComputePipelineRef gather;
    gpu::ComputePipelineRef composite;

    // The text of one kernel (with its bindings) after the shared preamble;
    // names: "dofAf"/"dofCoc" + "Ndc", "NdcMS" or "Lin", "dofDown", "dofGather", "dofComposite".
    static std::string source(const std::string& kernel);

    // The device's kernels, compiled on first use under the process-wide DoF
    // kernel lock. A device whose kernels failed is remembered (logged once)
    // and answered none from then on.
    static std::shared_ptr<const DofKernels> shared(gpu::Device& device);

    // One DoF run from colour and depth into target; false when nothing was
    // encoded (the caller goes on without DoF).
    bool encode(gpu::Device& device, gpu::CommandBuffer& commandBuffer, const gpu::TextureRef& colour,
                const gpu::TextureRef& depth, const gpu::TextureRef& target, const DofFrameParams& params,
                DofScratch& scratch) const;
};

} // namespace tarn
