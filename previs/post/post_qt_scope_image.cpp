/*
 * Copies a scope picture row by row into a QImage of its own, after checking that the buffer can
 * hold it.
 */
#include "post/post_qt_scope_image.h"

#include <QColorSpace>
#include <algorithm>

namespace tarn::ScopeImage {

QImage toQImage(const Pixels& p) {
    if (p.width <= 0 || p.height <= 0 || p.stride < p.width * 4) return {};
    // The last row may lack its padding: 3 by 2 pixels at stride 16 need 16 + 12 = 28 bytes, not
    // 32.
    const std::size_t needed = static_cast<std::size_t>(p.stride) * static_cast<std::size_t>(p.height - 1) +
                               static_cast<std::size_t>(p.width) * 4;
    if (p.bytes.size() < needed) return {};
    QImage image(p.width, p.height, QImage::Format_RGBA8888_Premultiplied);
    if (image.isNull()) return {};
    for (int y = 0; y < p.height; ++y)
        std::copy_n(&p.bytes[static_cast<std::size_t>(y) * static_cast<std::size_t>(p.stride)], p.width * 4,
                    image.scanLine(y));
    image.setColorSpace(QColorSpace(QColorSpace::SRgb));
    return image;
}

} // namespace tarn::ScopeImage
