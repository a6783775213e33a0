/*
 * Turns the paths held by capture and export records into opened, confined files or folders by
 * choosing what to pass to openConfined and how to open it.
 */
#include "wire/capture_paths.h"

namespace tarn {

Result<ConfinedFile> localFilePath(std::string_view fileUrl, ConfinedOpen how) {
    // Checked here because openConfined also takes bare paths, as captureDirectory shows. For text
    // shorter than seven characters substr returns what there is.
    if (fileUrl.substr(0, 7) != "file://") return unexpected(Error{"PATH", "Adresa musí být místní soubor (file://)."});
    return openConfined(fileUrl, how);
}

Result<ConfinedFile> captureDirectory(const NativeCaptureOptions& options) {
    if (options.directory) return openConfined(*options.directory, ConfinedOpen::CreateDirectory);
    return openConfined((AppPaths::caches() / "previs-captures").string(), ConfinedOpen::CreateDirectory);
}

Result<std::optional<ConfinedFile>> exportAudioPath(const NativeExportConfig& config) {
    // No audio is a success holding an empty optional, not an error.
    if (!config.audioUri) return std::optional<ConfinedFile>{};
    auto file = localFilePath(*config.audioUri, ConfinedOpen::ReadFile);
    if (!file) return unexpected(file.error());
    return std::optional<ConfinedFile>(std::move(*file));
}

} // namespace tarn
