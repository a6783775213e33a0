#include "wire/capture_export.h"

#include "wire/wire_bounds.h"
#include "wire/wire_limits.h"

namespace tarn {

using json::JsonResult;
using json::ObjectReader;
using json::ObjectWriter;

JsonResult<NativeCaptureOptions> NativeCaptureOptions::fromJson(const Json& v, const std::string& path) {
    NativeCaptureOptions o;
    ObjectReader r(v, path);
    r.defaulted("width", o.width);
    wire::checkRange(r, "width", o.width, kCaptureMinSide, kCaptureMaxSide);
    r.defaulted("height", o.height);
    wire::checkRange(r, "height", o.height, kCaptureMinSide, kCaptureMaxSide);
    r.optional("cameraId", o.cameraId)
        .defaulted("format", o.format)
        .defaulted("quality", o.quality)
        .optional("directory", o.directory)
        .defaulted("dof", o.dof);
    return r.finish(std::move(o));
}

JsonResult<Json> NativeCaptureOptions::toJson() const {
    return ObjectWriter()
        .put("width", width)
        .put("height", height)
        .putOptional("cameraId", cameraId)
        .put("format", format)
        .put("quality", quality)
        .putOptional("directory", directory)
        .put("dof", dof)
        .finish();
}

JsonResult<NativeCaptureResult> NativeCaptureResult::fromJson(const Json& v, const std::string& path) {
    NativeCaptureResult c;
    ObjectReader r(v, path);
    r.required("uri", c.uri).required("width", c.width).required("height", c.height).required("ms", c.ms).required("renderMs", c.renderMs);
    return r.finish(std::move(c));
}

JsonResult<Json> NativeCaptureResult::toJson() const {
    return ObjectWriter()
        .put("uri", uri)
        .put("width", width)
        .put("height", height)
        .put("ms", ms)
        .put("renderMs", renderMs)
        .finish();
}

JsonResult<NativeExportConfig> NativeExportConfig::fromJson(const Json& v, const std::string& path) {
    NativeExportConfig c;
    ObjectReader r(v, path);
    r.required("width", c.width)
        .required("height", c.height)
        .required("fps", c.fps)
        .required("codec", c.codec)
        .required("bitrate", c.bitrate)
        .required("keyInterval", c.keyInterval)
        .required("totalFrames", c.totalFrames)
        .optional("audioUri", c.audioUri)
        .required("quality", c.quality);
    return r.finish(std::move(c));
}

JsonResult<Json> NativeExportConfig::toJson() const {
    return ObjectWriter()
        .put("width", width)
        .put("height", height)
        .put("fps", fps)
        .put("codec", codec)
        .put("bitrate", bitrate)
        .put("keyInterval", keyInterval)
        .put("totalFrames", totalFrames)
        .putOptional("audioUri", audioUri)
        .put("quality", quality)
        .finish();
}

JsonResult<NativeOverlayOp> NativeOverlayOp::fromJson(const Json& v, const std::string& path) {
    NativeOverlayOp o;
    ObjectReader r(v, path);
    r.required("k", o.k)
        .optional("x", o.x)
        .optional("y", o.y)
        .optional("w", o.w)
        .optional("h", o.h)
        .optional("x1", o.x1)
        .optional("y1", o.y1)
        .optional("x2", o.x2)
        .optional("y2", o.y2)
        .optional("width", o.width)
        .optional("dash", o.dash)
        .optional("text", o.text)
        .optional("px", o.px)
        .optional("weight", o.weight)
        .optional("mono", o.mono)
        .optional("align", o.align)
        .required("rgba", o.rgba);
    return r.finish(std::move(o));
}

JsonResult<Json> NativeOverlayOp::toJson() const {
    return ObjectWriter()
        .put("k", k)
        .putOptional("x", x)
        .putOptional("y", y)
        .putOptional("w", w)
        .putOptional("h", h)
        .putOptional("x1", x1)
        .putOptional("y1", y1)
        .putOptional("x2", x2)
        .putOptional("y2", y2)
        .putOptional("width", width)
        .putOptional("dash", dash)
        .putOptional("text", text)
        .putOptional("px", px)
        .putOptional("weight", weight)
        .putOptional("mono", mono)
        .putOptional("align", align)
        .put("rgba", rgba)
        .finish();
}

JsonResult<NativeOverlayDraw> NativeOverlayDraw::fromJson(const Json& v, const std::string& path) {
    NativeOverlayDraw d;
    ObjectReader r(v, path);
    r.required("w", d.w).required("h", d.h).required("ops", d.ops);
    return r.finish(std::move(d));
}

JsonResult<Json> NativeOverlayDraw::toJson() const { return ObjectWriter().put("w", w).put("h", h).put("ops", ops).finish(); }

JsonResult<NativeExportFrame> NativeExportFrame::fromJson(const Json& v, const std::string& path) {
    NativeExportFrame f;
    ObjectReader r(v, path);
    r.required("index", f.index)
        .optional("cameraId", f.cameraId)
        .required("timeSec", f.timeSec)
        .required("durationSec", f.durationSec)
        .required("fit", f.fit)
        .required("warm", f.warm)
        .optional("overlay", f.overlay)
        .optional("post", f.post);
    return r.finish(std::move(f));
}

JsonResult<Json> NativeExportFrame::toJson() const {
    return ObjectWriter()
        .put("index", index)
        .putOptional("cameraId", cameraId)
        .put("timeSec", timeSec)
        .put("durationSec", durationSec)
        .put("fit", fit)
        .put("warm", warm)
        .putOptional("overlay", overlay)
        .putOptional("post", post)
        .finish();
}

JsonResult<NativeExportFrameResult> NativeExportFrameResult::fromJson(const Json& v, const std::string& path) {
    NativeExportFrameResult f;
    ObjectReader r(v, path);
    r.required("index", f.index).required("renderMs", f.renderMs);
    return r.finish(f);
}

JsonResult<Json> NativeExportFrameResult::toJson() const {
    return ObjectWriter().put("index", index).put("renderMs", renderMs).finish();
}

JsonResult<NativeExportFinishResult> NativeExportFinishResult::fromJson(const Json& v, const std::string& path) {
    NativeExportFinishResult f;
    ObjectReader r(v, path);
    r.required("uri", f.uri).required("bytes", f.bytes).required("durationSec", f.durationSec);
    return r.finish(std::move(f));
}

JsonResult<Json> NativeExportFinishResult::toJson() const {
    return ObjectWriter().put("uri", uri).put("bytes", bytes).put("durationSec", durationSec).finish();
}

} // namespace tarn
