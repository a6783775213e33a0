#pragma once
// Which platform generation the previs code behaves as: the newer one uses
// camera tone mapping and spot-light projective textures; the older one
// scales light intensities instead and narrows cones for barn doors.
#include <cstdint>

namespace tarn::scene {

enum class FeatureLevel : std::uint8_t { os26, os27 };

// Process-wide; os27 unless set (tests set both to cover each branch).
FeatureLevel featureLevel();
void setFeatureLevel(FeatureLevel level);
inline bool isOS27OrLater() { return featureLevel() >= FeatureLevel::os27; }

} // namespace tarn::scene
