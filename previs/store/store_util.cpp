/*
 * Judges addresses by their form alone, without opening them, and shortens or clamps values for
 * the store.
 */
#include "store/store_util.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "assets/asset_key.h"

namespace tarn::previs {

bool isUsableURL(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 >= url.size()) return false;
    if (!std::isalpha(static_cast<unsigned char>(url[0]))) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = url[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    // The cast keeps UTF-8 bytes above 0x7f usable; as negative chars they would count as below
    // 0x20.
    return std::none_of(url.begin(), url.end(),
                        [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; });
}

std::optional<std::string> usableURL(const std::optional<std::string>& url) {
    if (url && isUsableURL(*url)) return url;
    return std::nullopt;
}

std::string lastPathComponent(std::string_view url) {
    std::string path = assetKey(url);
    while (!path.empty() && path.back() == '/') path.pop_back();
    // With trailing slashes gone, a path ending in "chair/" gives "chair", not an empty name.
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

double clampedRenderScale(std::optional<float> value) {
    if (!value) return 1.0;
    // Checked first because clamp would hand NaN back unchanged.
    if (std::isnan(*value)) return 0.5;
    return std::clamp(static_cast<double>(*value), 0.5, 1.5);
}

} // namespace tarn::previs
