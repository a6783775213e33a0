/*
 * Pure conversions from the colour forms found in wire records to display values. Numeric channels
 * are forced into range, while a list that is too short or malformed hex text gives an empty
 * result.
 */
#include "wire/colors.h"

#include <algorithm>
#include <cmath>

namespace tarn {

float srgbEncode(float linear) {
    // NaN is caught first because std::clamp would let it through.
    double x = std::isnan(linear) ? 0.0 : std::clamp(double(linear), 0.0, 1.0);
    // In double so that 1 encodes to exactly 1.
    return static_cast<float>(x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055);
}

std::optional<glm::vec3> srgbDisplayColor(const std::vector<float>& linearRgb) {
    if (linearRgb.size() < 3) return std::nullopt;
    return glm::vec3(srgbEncode(linearRgb[0]), srgbEncode(linearRgb[1]), srgbEncode(linearRgb[2]));
}

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<glm::vec3> parseHexColor(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    // Only one "#" is dropped, so "##ff8000" still has seven characters and is refused.
    if (!text.empty() && text.front() == '#') text.remove_prefix(1);
    if (text.size() != 6) return std::nullopt;
    int channel[3];
    for (int i = 0; i < 3; ++i) {
        int hi = hexDigit(text[2 * i]), lo = hexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // For "ff8000" the pairs give 15 * 16 + 15 = 255, 8 * 16 + 0 = 128 and 0.
        channel[i] = hi * 16 + lo;
    }
    return glm::vec3(channel[0] / 255.0f, channel[1] / 255.0f, channel[2] / 255.0f);
}

glm::dvec4 overlayColor(const std::vector<double>& rgba) {
    auto at = [&](std::size_t i, double missing) {
        // Replacing non-finite values before the clamp makes infinity count as missing instead of
        // as full brightness.
        return i < rgba.size() && std::isfinite(rgba[i]) ? rgba[i] : missing;
    };
    return {std::clamp(at(0, 0) / 255.0, 0.0, 1.0), std::clamp(at(1, 0) / 255.0, 0.0, 1.0),
            std::clamp(at(2, 0) / 255.0, 0.0, 1.0), std::clamp(at(3, 1), 0.0, 1.0)};
}

} // namespace tarn
