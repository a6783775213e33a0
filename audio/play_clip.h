#pragma once
// A playback clip as JavaScript describes it, its gain rule, and the frame
// arithmetic that places it on the output.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/audio_failure.h"
#include "core/json_fwd.h"

namespace tarn::audio {

inline constexpr std::size_t kMaxPlayClips = 128;

struct PlayClipSpec {
    std::string id;
    std::string kind;
    std::string uri;
    double startSec = 0;
    double trimInSec = 0;
    double endSec = 0;
    std::vector<std::vector<double>> points;

    static json::JsonResult<PlayClipSpec> fromJson(const Json& j, const std::string& path);
    // The gain at timeline second x: holds the first and last points, silent
    // only outside startSec..endSec; never negative.
    double gain(double x) const;
    bool operator==(const PlayClipSpec&) const = default;
};

// A JSON array of clip specs, strictly (one bad element fails the text);
// only the first 128 are kept. Texts over 64 MiB fail unparsed.
AudioResult<std::vector<PlayClipSpec>> decodePlayClips(std::string_view text);

// Whether playback takes this clip; others are dropped without notice.
bool passesPlaybackFilter(const PlayClipSpec& spec);

// When playback of timeline second `from` is anchored to host second
// `startHostSec`.
struct PlaySession {
    double from = 0;
    double startHostSec = 0;
    double outputLatency = 0;
};

struct PlayStartMark {
    double hostSec = 0;
    double outputLatency = 0;
};

// Where a clip's segment lands: the host second the player starts at, the
// file frames it plays, and the frames of silence before them.
struct ClipSchedule {
    double startHostSec = 0; // g
    std::int64_t firstFrame = 0;
    std::int64_t frameCount = 0;
    std::int64_t delayFrames = 0;
    double begin = 0; // the timeline second of the first frame
};

// Nothing when the clip has nothing left to play from `nowHostSec` on.
std::optional<ClipSchedule> scheduleClip(const PlayClipSpec& spec, const PlaySession& session, double nowHostSec,
                                         double fileRate, std::int64_t fileFrames);

// The timeline second leaving the output now; never before `from`.
double audiblePosition(const PlaySession& s, double nowHostSec);

// The output latency taken as it is when finite, ≥ 0 and below 1 s; else 0.
double outputLatencyRule(double latency);

// Argument rules of the module. Numbers cross as JSON, so NaN and ±Infinity
// arrive as null: none counts as not finite.
double transcodeMaxSec(std::optional<double> v); // not finite → 1200, then 0…1200
double recordingMaxSec(std::optional<double> v); // not finite → 1200, not clamped
double playFrom(std::optional<double> v);        // not finite or negative → 0
double masterGainFrom(std::optional<double> v);  // not finite → 1, then 0…2

// A clip's volume at a gain and master gain: the factor 0.25 of the
// headroom, limited to 0…1 (the mix later boosts by 4).
float playbackVolume(double clipGain, double masterGain, bool muted);

} // namespace tarn::audio
