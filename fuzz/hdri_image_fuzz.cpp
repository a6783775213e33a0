// Reads arbitrary bytes as a downloaded environment image (Radiance HDR,
// OpenEXR or an ordinary picture, told apart by their bytes) and prepares it
// for the image-based light. Failing is fine; crashing or stalling is not,
// and what decodes must be an image of the size it claims, finite throughout.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "store/hdri_image.h"

namespace {

// The decoders read files, so the input goes through one of this process's own.
const std::string& scratchPath() {
    static const std::string path = [] {
        char name[] = "/tmp/tarn-fuzz-hdri-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0) std::abort();
        ::close(fd);
        return std::string(name);
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const float yaw = static_cast<float>(data[0]) * 3.0f - 384.0f;
    std::FILE* f = std::fopen(scratchPath().c_str(), "wb");
    if (!f) std::abort();
    if (size > 1 && std::fwrite(data + 1, 1, size - 1, f) != size - 1) std::abort();
    std::fclose(f);

    auto decoded = tarn::previs::decodeHdri(scratchPath());
    if (decoded.image.has_value() == decoded.error.has_value()) std::abort(); // one or the other
    if (!decoded.image) return 0;
    const auto& img = *decoded.image;
    if (img.width <= 0 || img.height <= 0 || img.width > tarn::previs::kMaxHdriSide ||
        img.height > tarn::previs::kMaxHdriSide ||
        img.rgba.size() != static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height) * 4)
        std::abort();
    for (float v : img.rgba)
        if (!std::isfinite(v)) std::abort();
    auto prepared = tarn::previs::prepareHdri(std::move(*decoded.image), yaw);
    if (!prepared || !std::isfinite(prepared->mean) || !(prepared->mean > 0)) std::abort();
    return 0;
}
