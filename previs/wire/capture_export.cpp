/*
 * Reads and writes the capture and export messages as JSON. One constant table for each type pairs
 * its JSON keys with the members that hold them, and the type's fromJson and toJson both go
 * through that table, so a key changed there changes in both directions together. Both directions
 * return a JsonResult, so a caller has to check for failure when writing as well as when reading.
 */
#include "wire/capture_export.h"

#include "core/json_record.h"
#include "wire/wire_limits.h"

namespace tarn {

using json::JsonResult;

namespace {

// Each field is defaulted or optional, none required, so a sender may leave out any of them. Width
// and height alone carry a range here, from kCaptureMinSide to kCaptureMaxSide.
constexpr auto kCaptureOptions = json::record(
    json::defaulted("width", &NativeCaptureOptions::width).inRange(kCaptureMinSide, kCaptureMaxSide),
    json::defaulted("height", &NativeCaptureOptions::height).inRange(kCaptureMinSide, kCaptureMaxSide),
    json::optional("cameraId", &NativeCaptureOptions::cameraId),
    json::defaulted("format", &NativeCaptureOptions::format),
    json::defaulted("quality", &NativeCaptureOptions::quality),
    json::optional("directory", &NativeCaptureOptions::directory), json::defaulted("dof", &NativeCaptureOptions::dof));

constexpr auto kCaptureResult =
    json::record(json::required("uri", &NativeCaptureResult::uri), json::required("width", &NativeCaptureResult::width),
                 json::required("height", &NativeCaptureResult::height), json::required("ms", &NativeCaptureResult::ms),
                 json::required("renderMs", &NativeCaptureResult::renderMs));

// Everything but audioUri is required and nothing has a default, so the sender must decide size,
// rate and codec itself. No range is attached, so limits on these values have to be kept by the
// code that uses the config.
constexpr auto kExportConfig = json::record(
    json::required("width", &NativeExportConfig::width), json::required("height", &NativeExportConfig::height),
    json::required("fps", &NativeExportConfig::fps), json::required("codec", &NativeExportConfig::codec),
    json::required("bitrate", &NativeExportConfig::bitrate),
    json::required("keyInterval", &NativeExportConfig::keyInterval),
    json::required("totalFrames", &NativeExportConfig::totalFrames),
    json::optional("audioUri", &NativeExportConfig::audioUri), json::required("quality", &NativeExportConfig::quality));

// One flat record serves every operation, so only k and rgba are required and the other fifteen
// fields are optional. The table does not tie them to the value of k: code that uses an op must
// test each optional field it needs. w and width are separate keys with separate members, so
// neither can replace the other.
constexpr auto kOverlayOp =
    json::record(json::required("k", &NativeOverlayOp::k), json::optional("x", &NativeOverlayOp::x),
                 json::optional("y", &NativeOverlayOp::y), json::optional("w", &NativeOverlayOp::w),
                 json::optional("h", &NativeOverlayOp::h), json::optional("x1", &NativeOverlayOp::x1),
                 json::optional("y1", &NativeOverlayOp::y1), json::optional("x2", &NativeOverlayOp::x2),
                 json::optional("y2", &NativeOverlayOp::y2), json::optional("width", &NativeOverlayOp::width),
                 json::optional("dash", &NativeOverlayOp::dash), json::optional("text", &NativeOverlayOp::text),
                 json::optional("px", &NativeOverlayOp::px), json::optional("weight", &NativeOverlayOp::weight),
                 json::optional("mono", &NativeOverlayOp::mono), json::optional("align", &NativeOverlayOp::align),
                 json::required("rgba", &NativeOverlayOp::rgba));

constexpr auto kOverlayDraw =
    json::record(json::required("w", &NativeOverlayDraw::w), json::required("h", &NativeOverlayDraw::h),
                 json::required("ops", &NativeOverlayDraw::ops));

// cameraId, overlay and post may be absent, but fit and warm must come with each frame, even when
// they are the same as in the one before.
constexpr auto kExportFrame = json::record(
    json::required("index", &NativeExportFrame::index), json::optional("cameraId", &NativeExportFrame::cameraId),
    json::required("timeSec", &NativeExportFrame::timeSec),
    json::required("durationSec", &NativeExportFrame::durationSec), json::required("fit", &NativeExportFrame::fit),
    json::required("warm", &NativeExportFrame::warm), json::optional("overlay", &NativeExportFrame::overlay),
    json::optional("post", &NativeExportFrame::post));

// Carries the same index key as the frame, so a result can be matched with its request.
constexpr auto kExportFrameResult = json::record(json::required("index", &NativeExportFrameResult::index),
                                                 json::required("renderMs", &NativeExportFrameResult::renderMs));

// All three are required, so this message has no form for an export that ended without a file.
constexpr auto kExportFinishResult = json::record(
    json::required("uri", &NativeExportFinishResult::uri), json::required("bytes", &NativeExportFinishResult::bytes),
    json::required("durationSec", &NativeExportFinishResult::durationSec));

} // namespace

// The pairs below follow the same pattern: a new message type needs its own table above and these
// two calls, with path handed on as given.
JsonResult<NativeCaptureOptions> NativeCaptureOptions::fromJson(const Json& v, const std::string& path) {
    return kCaptureOptions.read(v, path);
}

JsonResult<Json> NativeCaptureOptions::toJson() const { return kCaptureOptions.write(*this); }

JsonResult<NativeCaptureResult> NativeCaptureResult::fromJson(const Json& v, const std::string& path) {
    return kCaptureResult.read(v, path);
}

JsonResult<Json> NativeCaptureResult::toJson() const { return kCaptureResult.write(*this); }

JsonResult<NativeExportConfig> NativeExportConfig::fromJson(const Json& v, const std::string& path) {
    return kExportConfig.read(v, path);
}

JsonResult<Json> NativeExportConfig::toJson() const { return kExportConfig.write(*this); }

JsonResult<NativeOverlayOp> NativeOverlayOp::fromJson(const Json& v, const std::string& path) {
    return kOverlayOp.read(v, path);
}

JsonResult<Json> NativeOverlayOp::toJson() const { return kOverlayOp.write(*this); }

JsonResult<NativeOverlayDraw> NativeOverlayDraw::fromJson(const Json& v, const std::string& path) {
    return kOverlayDraw.read(v, path);
}

JsonResult<Json> NativeOverlayDraw::toJson() const { return kOverlayDraw.write(*this); }

JsonResult<NativeExportFrame> NativeExportFrame::fromJson(const Json& v, const std::string& path) {
    return kExportFrame.read(v, path);
}

JsonResult<Json> NativeExportFrame::toJson() const { return kExportFrame.write(*this); }

JsonResult<NativeExportFrameResult> NativeExportFrameResult::fromJson(const Json& v, const std::string& path) {
    return kExportFrameResult.read(v, path);
}

JsonResult<Json> NativeExportFrameResult::toJson() const { return kExportFrameResult.write(*this); }

JsonResult<NativeExportFinishResult> NativeExportFinishResult::fromJson(const Json& v, const std::string& path) {
    return kExportFinishResult.read(v, path);
}

JsonResult<Json> NativeExportFinishResult::toJson() const { return kExportFinishResult.write(*this); }

} // namespace tarn
