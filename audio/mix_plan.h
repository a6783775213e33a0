#pragma once
// The mix plan from JavaScript and the pure arithmetic that turns it into
// sample-exact pieces with their gains, at 48 kHz.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "audio/audio_failure.h"
#include "core/json_fwd.h"

namespace tarn::audio {

inline constexpr double kMixRate = 48000;
inline constexpr std::int64_t kMaxTotalSamples = 172'800'000; // one hour
inline constexpr std::size_t kMaxPlanTextBytes = 64u << 20;

struct MixPointSpec {
    double t = 0;
    double g = 0;
    static json::JsonResult<MixPointSpec> fromJson(const Json& j, const std::string& path);
};

struct MixRangeSpec {
    double srcStart = 0;
    double srcEnd = 0;
    double dstStart = 0;
    static json::JsonResult<MixRangeSpec> fromJson(const Json& j, const std::string& path);
};

struct MixClipSpec {
    std::string id;
    std::string kind;
    std::string uri;
    double fileStartSec = 0;
    double sceneStart = 0;
    double sceneEnd = 0;
    std::vector<MixPointSpec> envelope;
    static json::JsonResult<MixClipSpec> fromJson(const Json& j, const std::string& path);
};

struct MixPlanSpec {
    std::int64_t totalSamples = 0;
    std::vector<MixRangeSpec> ranges;
    std::vector<MixClipSpec> clips;
    static json::JsonResult<MixPlanSpec> fromJson(const Json& j, const std::string& path);

    // Strict: any missing key or wrong type fails the whole plan. Texts over
    // 64 MiB are refused unparsed.
    static AudioResult<MixPlanSpec> decode(std::string_view text);
    AudioResult<void> validate() const;
};

// Nearest integer, halves away from zero.
std::int64_t roundFrames(double x);

namespace MixMath {

struct SampleRange {
    double srcStart = 0;
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool operator==(const SampleRange&) const = default;
};

struct Piece {
    std::int64_t clip = 0;
    SampleRange range;
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool fadeIn = false;
    bool fadeOut = false;
    bool operator==(const Piece&) const = default;
};

std::vector<SampleRange> sampleRanges(std::int64_t totalSamples, const std::vector<MixRangeSpec>& ranges);
std::vector<Piece> pieces(const MixPlanSpec& plan);

// Scene time of output frame `frame` of a piece.
double sceneTime(const Piece& piece, std::int64_t frame);
// The envelope value at scene time `tau`; silent outside the points.
double envelopeValue(const std::vector<MixPointSpec>& envelope, double tau);
// The cut ramps of a piece at an output frame, 0..1.
double cutRamp(const Piece& piece, std::int64_t frame);
float gain(const Piece& piece, const MixClipSpec& clip, std::int64_t frame);

// The same value as envelopeValue for scene times that never decrease,
// found without walking the points from the start each time.
class EnvelopeCursor {
public:
    explicit EnvelopeCursor(const std::vector<MixPointSpec>& envelope) : env_(envelope) {}
    double value(double tau);

private:
    const std::vector<MixPointSpec>& env_;
    std::size_t k_ = 1;
};

} // namespace MixMath

} // namespace tarn::audio
