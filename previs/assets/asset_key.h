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

// Whether the text has the shape of an absolute URL: a scheme of letters,
// digits, "+", "-" or "." before a colon, and no blanks anywhere.
bool parsesAsURL(std::string_view text);

// The shortest text that reads back as the same float, with a fractional
// digit ("2.0", "0.1"): how numbers appear inside keys.
std::string shortestFloatText(float v);

} // namespace tarn::previs
