#pragma once
// A local file as the "file://" URL the modules hand to JavaScript: the path
// percent-encoded (a space as %20, "%" as %25, "#" as %23), so that the URL,
// handed back, names the same file (openConfined decodes it again).
#include <filesystem>
#include <string>

namespace tarn {

std::string fileUrl(const std::filesystem::path& path);

} // namespace tarn
