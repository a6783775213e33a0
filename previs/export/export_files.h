#pragma once
// The export folder ("previs-export" in the caches) and the small rules the
// export shares with its thumbnails and save-as: generated names, the hourly
// sweep, the disk estimate, letterbox bars and the file name of a title.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "export/export_failure.h"
#include "wire/export_checks.h"

namespace tarn::previs {

namespace fs = std::filesystem;

// Created with its parents when missing; failed when it cannot be.
ExportResult<fs::path> exportDirectory();
// The export folder, prefix, a new lower-case UUID, ".", ext. Nothing is created.
ExportResult<fs::path> exportFileURL(std::string_view ext, std::string_view prefix);
// A new lower-case UUID.
std::string newExportUuid();
// The path resolved lies strictly inside the export folder.
bool isInsideExportDirectory(const fs::path& path);
// Removes the export folder's entries (files and folders) modified more than
// maxAgeSec ago, except those in `keep` (resolved paths). Errors are ignored.
void sweepExportDirectory(const std::set<fs::path>& keep, double maxAgeSec = 3600);
// The size of a regular file; 0 when it cannot be read.
std::int64_t fileSize(const fs::path& path);
// Free bytes for an unprivileged user on the volume holding `path`; none
// when it cannot be read.
std::optional<std::int64_t> availableCapacity(const fs::path& path);

// Bytes an export needs: ceil(bitrate × frames / fps × 0.125 × 1.03) plus
// the audio file's size. In 64 bits: the configuration is checked first.
std::int64_t exportDiskEstimate(std::int64_t bitrate, std::int64_t totalFrames, std::int64_t fps,
                                std::int64_t audioBytes);

// The parts of a W × H frame a fit rectangle leaves uncovered, in the order
// top, bottom, left, right; empty ones dropped.
std::vector<ExportRect> exportBars(const ExportRect& fit, std::int64_t width, std::int64_t height);

// The MP4 file name for a title: ".mp4" dropped (any case), / \ : * ? " < > |
// and control characters removed, trimmed, at most 120 characters, leading
// dots removed, "Animatik" when nothing is left; ".mp4" appended.
std::string exportFileName(std::string_view title);

} // namespace tarn::previs
