/*
 * Checks a size and allocates a zeroed picture for it, with width * height luma bytes and half as
 * many for chroma, so 4x2 takes 12 bytes.
 */
#include "engine/lv_picture.h"

namespace tarn::liveview {

std::shared_ptr<LvPicture> LvPicture::make(int width, int height) {
    if (width < 2 || height < 2 || width % 2 != 0 || height % 2 != 0) return nullptr;
    if (width > kLvMaxPictureSide || height > kLvMaxPictureSide) return nullptr;
    auto picture = std::make_shared<LvPicture>();
    picture->width = width;
    picture->height = height;
    const std::size_t luma = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    picture->data.assign(luma + luma / 2, 0);
    return picture;
}

} // namespace tarn::liveview
