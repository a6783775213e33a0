#pragma once
// One uncompressed picture in NV12 (a luma plane, then interleaved Cb/Cr at
// half size), the form capture delivers and the encoder takes. Even sizes
// only; rows are packed (stride = width).
#include <cstdint>
#include <memory>
#include <vector>

namespace tarn::liveview {

struct LvPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> data;

    // None for a size that is not even and positive or exceeds 8192 on a side.
    static std::shared_ptr<LvPicture> make(int width, int height);
    std::uint8_t* y() { return data.data(); }
    const std::uint8_t* y() const { return data.data(); }
    std::uint8_t* uv() { return data.data() + static_cast<std::size_t>(width) * static_cast<std::size_t>(height); }
    const std::uint8_t* uv() const {
        return data.data() + static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    }
};

using LvPictureRef = std::shared_ptr<const LvPicture>;

inline constexpr int kLvMaxPictureSide = 8192;

} // namespace tarn::liveview
