#pragma once
// Small helpers the store's sources share.
#include <optional>
#include <string>
#include <string_view>

namespace tarn::previs {

// A scheme ("https:", "file:"), then something, and no blanks or control
// characters: what the store accepts as a model or image address.
bool isUsableURL(std::string_view url);
std::optional<std::string> usableURL(const std::optional<std::string>& url);
// The last path component, without query and fragment, for messages.
std::string lastPathComponent(std::string_view url);
// The environment's render scale clamped to 0.5…1.5; 1 when absent, 0.5 for NaN.
double clampedRenderScale(std::optional<float> value);

} // namespace tarn::previs
