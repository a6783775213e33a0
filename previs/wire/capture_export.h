/*
 * Plain value records passed between JSON and native code while stills are taken and an animatic
 * is exported. An export is described by one NativeExportConfig and then by NativeExportFrame
 * values, which may nest an overlay with its list of operations. Each record has a static fromJson
 * giving either the record or an error that names the failing path, and a toJson that can fail as
 * well. The members hold no links to one another, so rules that span fields or frames are kept by
 * the functions that use them.
 */
#pragma once
// Still capture and animatic export: requests, results and the overlay
// drawing burnt into exported frames. What the export accepts is checked
// separately (export_checks.h), when a record is used.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_fields.h"
#include "wire/post_chain.h"

namespace tarn {

// Every key falls back to its default when missing or null. Width and height
// must lie within kCaptureMinSide...kCaptureMaxSide.
struct NativeCaptureOptions {
    std::int64_t width = 1920;
    std::int64_t height = 1080;
    std::optional<std::string> cameraId;
    std::string format = "jpeg";
    double quality = 0.9;
    std::optional<std::string> directory; // confined by captureDirectory()
    bool dof = true;

    static json::JsonResult<NativeCaptureOptions> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
};

struct NativeCaptureResult {
    std::string uri;
    std::int64_t width = 0;
    std::int64_t height = 0;
    double ms = 0;
    double renderMs = 0;

    static json::JsonResult<NativeCaptureResult> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
};

// The zero initialisers are placeholders, not usable settings: a width, key interval or frame
// count of 0 is refused by validateExportConfig.
struct NativeExportConfig {
    std::int64_t width = 0;
    std::int64_t height = 0;
    // Whole frames per second only; 29.97 already fails on reading, with the error path "fps".
    std::int64_t fps = 0;
    std::string codec;
    std::int64_t bitrate = 0;
    std::int64_t keyInterval = 0;
    std::int64_t totalFrames = 0;
    std::optional<std::string> audioUri; // confined by exportAudioPath()
    std::string quality;

    static json::JsonResult<NativeExportConfig> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
    bool operator==(const NativeExportConfig&) const = default;
};

// One flat record serves every kind of operation, with k choosing the kind. Only k and rgba are
// plain members; whether a kind has the others it needs is decided by validateOverlay, so a line
// without a width can be read and is refused later.
struct NativeOverlayOp {
    std::string k;
    std::optional<double> x;
    std::optional<double> y;
    std::optional<double> w;
    std::optional<double> h;
    std::optional<double> x1;
    std::optional<double> y1;
    std::optional<double> x2;
    std::optional<double> y2;
    std::optional<double> width;
    std::optional<std::vector<double>> dash;
    std::optional<std::string> text;
    std::optional<double> px;
    std::optional<std::int64_t> weight;
    std::optional<bool> mono;
    std::optional<std::string> align;
    // May be empty, which overlayColor turns into opaque black.
    std::vector<double> rgba;

    static json::JsonResult<NativeOverlayOp> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
    bool operator==(const NativeOverlayOp&) const = default;
};

struct NativeOverlayDraw {
    double w = 0;
    double h = 0;
    std::vector<NativeOverlayOp> ops;

    static json::JsonResult<NativeOverlayDraw> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
    bool operator==(const NativeOverlayDraw&) const = default;
};

struct NativeExportFrame {
    std::int64_t index = 0;
    std::optional<std::string> cameraId;
    double timeSec = 0;
    double durationSec = 0;
    // Left, top, width and height in that order; ExportRect::fit refuses a shorter list and rounds
    // the rest to whole, even-sized pixels.
    std::vector<double> fit;
    // The key must be present although the member starts as false.
    bool warm = false;
    std::optional<NativeOverlayDraw> overlay;
    std::optional<NativePostChain> post;

    static json::JsonResult<NativeExportFrame> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
    bool operator==(const NativeExportFrame&) const = default;
};

struct NativeExportFrameResult {
    std::int64_t index = 0;
    double renderMs = 0;

    static json::JsonResult<NativeExportFrameResult> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
};

struct NativeExportFinishResult {
    std::string uri;
    std::int64_t bytes = 0;
    double durationSec = 0;

    static json::JsonResult<NativeExportFinishResult> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
};

} // namespace tarn
