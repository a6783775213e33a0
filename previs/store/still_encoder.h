#pragma once
// Stills as files: the capture's format names, their extensions, and the
// encoders (JPEG and PNG, HEIC through libheif, WebP and TIFF through Qt's
// image plugins). Encoding may run on any thread.
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.h"
#include "store/offscreen_capture.h"

namespace tarn::previs {

enum class StillFormat { jpeg, png, heic, webp, tiff };

struct StillType {
    StillFormat format;
    std::string_view extension; // without the dot
};

// "jpeg" (or "jpg"), "png", "heic", "webp" or "tiff", in any letter case; an
// empty text is the default JPEG.
// Anything else, or a format this machine cannot write, is refused with a
// Czech message before anything is rendered.
Result<StillType> stillType(std::string_view format);

// The file's bytes; quality 0...1 for the lossy formats.
Result<std::string> encodeStill(const CaptureImage& image, StillFormat format, double quality);

} // namespace tarn::previs
