#pragma once
// The statistics panel's lines over the scene: frame rate, triangles and
// lights, quality and render scale, and the GPU time with the post mode when
// the store measured one. Numbers follow the locale given ("cs_CZ", "en_US").
#include <string>
#include <vector>

#include "wire/view_records.h"

namespace tarn::previs {

std::vector<std::string> sceneHudLines(const NativeStats& stats, const std::string& locale);

} // namespace tarn::previs
