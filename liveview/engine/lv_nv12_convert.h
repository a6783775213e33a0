#pragma once
// A camera's frame bytes as an NV12 picture: YUYV through libswscale, MJPEG
// through libavcodec and then libswscale, NV12 copied.
#include <cstdint>
#include <memory>
#include <span>

#include "engine/lv_picture.h"

namespace tarn::liveview {

class LvNv12Converter {
public:
    // fourcc: V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG or V4L2_PIX_FMT_NV12.
    LvNv12Converter(std::uint32_t fourcc, int width, int height);
    ~LvNv12Converter();
    LvNv12Converter(const LvNv12Converter&) = delete;
    LvNv12Converter& operator=(const LvNv12Converter&) = delete;

    // None for bytes that do not make a picture of the configured size.
    std::shared_ptr<LvPicture> convert(std::span<const std::uint8_t> bytes);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tarn::liveview
