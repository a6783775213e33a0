#pragma once
// Colour rules the readers of the wire records share.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace tarn {

// sRGB transfer function of a linear value clamped to 0...1 (NaN gives 0).
float srgbEncode(float linear);

// A linear RGB list as a display colour: the first three values clamped and
// sRGB-encoded. None for fewer than three values: the reader's fallback applies.
std::optional<glm::vec3> srgbDisplayColor(const std::vector<float>& linearRgb);

// An opaque sRGB colour from six hexadecimal digits, upper or lower case,
// after surrounding white space and one leading "#" are removed. None for
// anything else: the view's default colour applies.
std::optional<glm::vec3> parseHexColor(std::string_view text);

// The colour of an overlay operation: red, green and blue on 0...255, alpha
// on 0...1, each clamped; a missing or non-finite colour value gives 0 and a
// missing or non-finite alpha gives 1.
glm::dvec4 overlayColor(const std::vector<double>& rgba);

} // namespace tarn
