#pragma once
// Photo bytes: a camera's MJPEG frame made a standalone JPEG, any other
// frame encoded as JPEG, and the EXIF block written into it and read back.
#include <optional>
#include <string>
#include <string_view>

#include <QImage>

#include "core/expected.h"
#include "core/json_fields.h"

namespace tarn::camera {

// Whether the JPEG stream defines its Huffman tables before the scan.
bool hasHuffmanTables(std::string_view jpeg);
// An MJPEG frame as a JPEG a viewer reads: kept as it is when it carries
// Huffman tables, else given the standard ones (FFmpeg's mjpeg2jpeg).
Result<std::string> mjpegToJpeg(std::string_view mjpeg);
// Baseline JPEG of an image (libavcodec's mjpeg encoder).
Result<std::string> encodeJpeg(const QImage& image, int qscale = 3);

struct ExifInfo {
    int width = 0;
    int height = 0;
    std::string dateTime; // "YYYY:MM:DD HH:MM:SS", local time
    std::optional<double> exposureSeconds;
    std::optional<double> iso;
};
// "YYYY:MM:DD HH:MM:SS" of a moment, local time.
std::string exifDateTime(double secondsSince1970);
// The JPEG with an EXIF block (APP1) after its start marker; one it already has stays.
Result<std::string> withExif(std::string_view jpeg, const ExifInfo& info);
// The EXIF entries whose values are one text or one number; {} without EXIF.
Json readExif(std::string_view jpeg);

} // namespace tarn::camera
