#pragma once
// Where stills and exports may touch the file system. Paths from JavaScript
// are opened, not merely checked, inside the application's caches, data or
// app-group folders or its private temporary folder (openConfined), and
// callers work through the opened descriptor. Every caller that opens or
// creates a file named by a capture or export record goes through here.
#include <optional>
#include <string_view>

#include "core/app_paths.h"
#include "core/expected.h"
#include "wire/capture_export.h"

namespace tarn {

// A "file:" URL given by JavaScript, opened as a confined local file the
// way `how` says; any other address (a web address, a bare path) is refused.
Result<ConfinedFile> localFilePath(std::string_view fileUrl, ConfinedOpen how);

// The folder a still goes to, created with its missing parents and opened:
// "directory" confined, or, when absent, "previs-captures" in the caches
// folder. Write the still with createFileIn.
Result<ConfinedFile> captureDirectory(const NativeCaptureOptions& options);

// The audio file of an export, opened to read: "audioUri" as a confined
// file URL of an existing regular file; none when the configuration has no
// audio.
Result<std::optional<ConfinedFile>> exportAudioPath(const NativeExportConfig& config);

} // namespace tarn
