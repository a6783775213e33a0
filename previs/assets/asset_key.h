#pragma once
// The one cache key of previs assets: a remote URL without its query and
// fragment, so signed URLs whose signature changes keep hitting one entry.
#include <string>
#include <string_view>

namespace tarn::previs {

std::string assetKey(std::string_view url);

// The extension of the URL's last path component as written ("" when none).
std::string urlPathExtension(std::string_view url);

// The URL with its query and fragment left out; for log lines and messages.
std::string redactedURL(std::string_view url);

bool isFileURL(std::string_view url);

} // namespace tarn::previs
