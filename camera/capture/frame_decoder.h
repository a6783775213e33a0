#pragma once
// Turns a camera's frame bytes into a picture to show: MJPEG through
// libavcodec, packed YUV through libswscale, straight into a new QImage
// (RGB32) that is handed over without a copy.
#include <cstdint>
#include <memory>
#include <string_view>

#include <QImage>

#include "core/expected.h"

namespace tarn::camera {

enum class FrameEncoding { Mjpeg, Yuyv };

class FrameDecoder {
public:
    FrameDecoder(FrameEncoding encoding, int width, int height);
    ~FrameDecoder();
    FrameDecoder(const FrameDecoder&) = delete;
    FrameDecoder& operator=(const FrameDecoder&) = delete;

    Result<QImage> decode(std::string_view bytes);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tarn::camera
