#pragma once
// A scope picture as a QImage for the Qt views that show it.
#include <QImage>

#include "post/scope_image.h"

namespace tarn::ScopeImage {

// A copy of the pixels as premultiplied sRGB; null when the buffer does not
// hold what its size and stride say.
QImage toQImage(const Pixels& pixels);

} // namespace tarn::ScopeImage
