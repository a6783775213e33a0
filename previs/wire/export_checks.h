#pragma once
// What the animatic export accepts of its records. Reading never checks
// ranges; the export calls these when it uses a record, and refuses it
// (invalid) when one returns false or none.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wire/capture_export.h"

namespace tarn {

// Width and height 16...8192 and even; fps 24, 25 or 30; codec "h264" or
// "hevc"; bitrate 100000...400000000; keyInterval 1...600; totalFrames
// 1...fps × 3600; quality "best" or "fast". The audio file is checked by
// exportAudioPath (capture_paths.h).
bool validateExportConfig(const NativeExportConfig& config);

// A frame's time and duration: finite and within 0...86400 s.
bool checkFrameTimes(double timeSec, double durationSec);

// A frame's index: at least 0, below totalFrames, above the previous index.
bool checkFrameIndex(std::int64_t index, std::int64_t totalFrames, std::optional<std::int64_t> previousIndex);

// A frame's camera id, when present: 1 to 128 characters.
bool checkFrameCameraId(const std::optional<std::string>& cameraId);

// The integer rectangle a frame's "fit" asks for.
struct ExportRect {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t w = 0;
    std::int64_t h = 0;

    // Four finite numbers rounded half away from zero; w, h at least 2 and
    // then made even; x, y at least 0; inside width × height. None otherwise.
    static std::optional<ExportRect> fit(const std::vector<double>& fit, std::int64_t width, std::int64_t height);
    bool operator==(const ExportRect&) const = default;
};

// Canvas finite, above 0, at most 8192; at most 400 operations; known kinds;
// texts of at most 200 characters; every number finite and at most 100000 in
// absolute value; text "px" in (0, 512]; line "width" in (0, 256] with at most
// 8 dash values, none below 0.
bool validateOverlay(const NativeOverlayDraw& overlay);

} // namespace tarn
