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
// the renderer's tone curve), in Display P3 or Rec.709 primaries; our
// renderer's output is Rec.709.
struct LogSource {
    float headroomStops = 5;
    bool displayP3 = false;
    bool operator==(const LogSource&) const = default;
};

// One frame through the look: where it comes from, where it goes, and how.
// Fields are named at the call site: apply(device, cb, chain, {.source = s, .target = t, .always = true}).
struct Request {
    gpu::TextureRef source{};
    gpu::TextureRef target{};
    bool encodedOutput = false;            // target takes display-encoded values (capture, export), not linear
    std::optional<std::string> scopeKey{}; // the scope watching this key gets a tap
    bool always = false;                   // write the target even when the look would change nothing
    std::optional<LogSource> logSource{};  // set when the source is log-encoded scene light
    bool sourceInDisplayP3 = false;
    bool targetInDisplayP3 = false;
    CameraLensScratch* lensScratch = nullptr; // null: no lens stage
};

// The look kernels' inputs for one frame, before any texture is bound.
struct Setup {
    CameraPostParams params;
    std::vector<CameraPostBand> bands;                          // empty: no false colour
    CameraPostBandTable bandTable = CameraPostBandTable::bound; // the fixed table the bands are
    bool lutBound = false;
};

// Whether the chain's LUT may be used at all (before its texture is looked up).
bool lutWanted(const NativePostChain& chain, const std::optional<LogSource>& logSource);

// The parameter block and bands (the request's textures are not looked at);
// lutSize is the edge length registered with the LUT's key when its texture
// was found, else 0.
Setup makeSetup(const NativePostChain& chain, const Request& request, int lutSize);

// True exactly when the look was encoded into the target; false means the
// target was not written (the caller copies the source itself if it must).
bool apply(gpu::Device& device, gpu::CommandBuffer& commandBuffer, const NativePostChain& chain,
           const Request& request);

} // namespace tarn::CameraPost
