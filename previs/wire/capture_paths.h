#pragma once
// Where stills and exports may touch the file system. Paths from JavaScript
// are resolved ("..", symbolic links) and accepted only inside the
// application's caches, data or app-group folders or the temporary folder.
// Every caller that opens or creates a file named by a capture or export
// record goes through here.
#include <optional>
#include <string_view>

#include "core/app_paths.h"
#include "core/expected.h"
#include "wire/capture_export.h"

namespace tarn {

// A "file:" URL given by JavaScript as a confined local path; any other
// address (a web address, a bare path) is refused.
Result<fs::path> localFilePath(std::string_view fileUrl);

// The folder a still goes to: "directory" confined, or, when absent,
// "previs-captures" in the caches folder. The folder is not created here.
Result<fs::path> captureDirectory(const NativeCaptureOptions& options);

// The audio file of an export: "audioUri" as a confined file URL of a file
// that exists; none when the configuration has no audio.
Result<std::optional<fs::path>> exportAudioPath(const NativeExportConfig& config);

} // namespace tarn
