#pragma once
// The one entry through which the post effect, the preview, still capture and
// export put the camera look on a frame: the lens stage, then the scope tap
// and the look kernel, encoded onto a command buffer the caller commits.
#include <optional>
#include <string>
#include <vector>

#include "gpu/device.h"
#include "post/camera_lens_post.h"
#include "post/camera_post_kernels.h"
#include "wire/post_chain.h"

namespace tarn::CameraPost {

// The source holds scene-linear light times 2^-headroomStops (drawn without
// the renderer's tone curve), in Display P3 or Rec.709 primaries.
struct LogSource {
    float headroomStops = 5;
    bool displayP3 = true;
    bool operator==(const LogSource&) const = default;
};

// The look kernels' inputs for one frame, before any texture is bound.
struct Setup {
    CameraPostParams params;
    std::vector<CameraPostBand> bands; // empty: no false colour
    bool lutBound = false;
};

// Whether the chain's LUT may be used at all (before its texture is looked up).
bool lutWanted(const NativePostChain& chain, const std::optional<LogSource>& logSource);

// The parameter block and bands; lutSize is the edge length registered with
// the LUT's key when its texture was found, else 0.
Setup makeSetup(const NativePostChain& chain, bool encodedOutput, const std::optional<LogSource>& logSource,
                bool sourceInDisplayP3, bool targetInDisplayP3, int lutSize);

// True exactly when the look was encoded into the target; false means the
// target was not written (the caller copies the source itself if it must).
bool apply(gpu::Device& device, gpu::CommandBuffer& commandBuffer, const gpu::TextureRef& source,
           const gpu::TextureRef& target, const NativePostChain& chain, bool encodedOutput,
           const std::optional<std::string>& scopeKey, bool always, const std::optional<LogSource>& logSource,
           bool sourceInDisplayP3, bool targetInDisplayP3, CameraLensScratch* lensScratch);

} // namespace tarn::CameraPost
