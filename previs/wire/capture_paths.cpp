#include "wire/capture_paths.h"

#include <system_error>

namespace tarn {

Result<fs::path> localFilePath(std::string_view fileUrl) {
    if (fileUrl.substr(0, 7) != "file://")
        return unexpected(Error{"PATH", "Adresa musí být místní soubor (file://)."});
    return confinePath(fileUrl);
}

Result<fs::path> captureDirectory(const NativeCaptureOptions& options) {
    if (options.directory) return confinePath(*options.directory);
    return AppPaths::caches() / "previs-captures";
}

Result<std::optional<fs::path>> exportAudioPath(const NativeExportConfig& config) {
    if (!config.audioUri) return std::optional<fs::path>{};
    auto path = localFilePath(*config.audioUri);
    if (!path) return unexpected(path.error());
    std::error_code ec;
    if (!fs::is_regular_file(*path, ec)) return unexpected(Error{"PATH", "Zvukový soubor neexistuje."});
    return std::optional<fs::path>(*path);
}

} // namespace tarn
