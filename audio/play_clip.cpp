/*
 * Decodes clips for playback and works out when, from which file frame and how loud they play.
 * decodePlayClips() turns text into specs, passesPlaybackFilter() tells whether a spec is
 * acceptable, and scheduleClip() places it on a session's host clock. gain() and playbackVolume()
 * give the level, and the small helpers at the end replace missing or unusable settings with
 * defaults.
 */
#include "audio/play_clip.h"
#include "core/json_fields.h"

#include <algorithm>
#include <cmath>

#include "audio/mix_plan.h"
#include "core/grapheme_count.h"
#include "core/json_record.h"

namespace tarn::audio {

namespace {
// Every key is required.
constexpr auto kPlayClip =
    json::record(json::required("id", &PlayClipSpec::id), json::required("kind", &PlayClipSpec::kind),
                 json::required("uri", &PlayClipSpec::uri), json::required("startSec", &PlayClipSpec::startSec),
                 json::required("trimInSec", &PlayClipSpec::trimInSec), json::required("endSec", &PlayClipSpec::endSec),
                 json::required("points", &PlayClipSpec::points));
} // namespace

json::JsonResult<PlayClipSpec> PlayClipSpec::fromJson(const Json& j, const std::string& path) {
    return kPlayClip.read(j, path);
}

// Linear between points, which are [time, gain] pairs. Before the first point its gain holds, but
// outside startSec to endSec the result is 0. From [0, 0] to [10, 1], x = 5 gives 0.5. The search
// ends at the first point at or after x, so exactly at a step the earlier gain still applies.
double PlayClipSpec::gain(double x) const {
    if (x < startSec || x > endSec) return 0;
    if (points.empty() || points.front().size() < 2) return 0;
    double pt = points.front()[0], pg = points.front()[1];
    double value;
    if (x <= pt) {
        value = pg;
    } else {
        bool found = false;
        value = pg;
        for (std::size_t i = 1; i < points.size(); ++i) {
            const auto& q = points[i];
            if (q.size() < 2) continue;
            if (x <= q[0]) {
                // A gap of 1e-9 s or less counts as a step, which avoids dividing by almost
                // nothing.
                double s = (q[0] - pt > 1e-9) ? (x - pt) / (q[0] - pt) : 1.0;
                value = pg + (q[1] - pg) * s;
                found = true;
                break;
            }
            pt = q[0];
            pg = q[1];
        }
        if (!found) value = pg; // beyond every point: the last valid one holds
    }
    // Has to come before std::max(), which would return the NaN.
    if (std::isnan(value)) return 0;
    return std::max(value, 0.0);
}

AudioResult<std::vector<PlayClipSpec>> decodePlayClips(std::string_view text) {
    if (text.size() > kMaxPlanTextBytes) return unexpected(AudioFailure::failed);
    auto parsed = json::parseJson(text);
    if (!parsed) return unexpected(AudioFailure::failed);
    auto specs = json::decodeValue<std::vector<PlayClipSpec>>(*parsed, "");
    if (!specs) return unexpected(AudioFailure::failed);
    // Too many clips are no failure: the first kMaxPlayClips stay and the rest are dropped.
    if (specs->size() > kMaxPlayClips) specs->resize(kMaxPlayClips);
    return std::move(specs).value();
}

bool passesPlaybackFilter(const PlayClipSpec& s) {
    if (s.id.empty() || graphemeCount(s.id, 64) > 64) return false;
    if (s.kind != "music" && s.kind != "vo") return false;
    if (!std::isfinite(s.startSec) || s.startSec < 0) return false;
    if (!std::isfinite(s.trimInSec) || s.trimInSec < 0) return false;
    if (!std::isfinite(s.endSec) || !(s.endSec > s.startSec)) return false;
    return s.points.size() <= 4096;
}

std::optional<ClipSchedule> scheduleClip(const PlayClipSpec& spec, const PlaySession& session, double now, double r,
                                         std::int64_t fileFrames) {
    ClipSchedule out;
    out.startHostSec = std::max(session.startHostSec, now + 0.05);
    // Timeline position at the chosen start, which is at least 50 ms after now. With startHostSec
    // 100, from 2 and now 103, the start is 103.05 and e is 5.05. A clip at 4 with trimInSec 1
    // then begins at file frame (5.05 - 4 + 1) * r; one at 6 begins at its trim point after a
    // delay of 0.95 * r frames.
    double e = out.startHostSec - session.startHostSec + session.from;
    // Written as !(a > b) so that a NaN is refused along with a clip that is already over.
    if (!(spec.endSec > e)) return std::nullopt;
    if (!(r > 0)) return std::nullopt;
    out.begin = std::max(e, spec.startSec);
    out.firstFrame = roundFrames((out.begin - spec.startSec + spec.trimInSec) * r);
    std::int64_t endFrame = std::min(roundFrames((spec.trimInSec + spec.endSec - spec.startSec) * r), fileFrames);
    if (out.firstFrame < 0 || endFrame <= out.firstFrame) return std::nullopt;
    out.frameCount = std::min<std::int64_t>(endFrame - out.firstFrame, 4294967295LL);
    out.delayFrames = roundFrames((out.begin - e) * r);
    return out;
}

double audiblePosition(const PlaySession& s, double now) {
    // Latency pulls the position back, and it is held at s.from until it passes that point: with
    // from 2 and latency 0.1, 0.05 s after the start gives 1.95 and so 2.
    double p = now - s.startHostSec + s.from - s.outputLatency;
    if (std::isnan(p) || p < s.from) return s.from;
    return p;
}

double outputLatencyRule(double latency) {
    // A value out of range becomes 0 and not the nearest bound: 1.5 gives 0.
    return (std::isfinite(latency) && latency >= 0 && latency < 1) ? latency : 0;
}

double transcodeMaxSec(std::optional<double> v) {
    double x = (v && std::isfinite(*v)) ? *v : 1200;
    return std::clamp(x, 0.0, 1200.0);
}

// Unlike transcodeMaxSec(), this has no clamp: a finite value passes unchanged.
double recordingMaxSec(std::optional<double> v) { return (v && std::isfinite(*v)) ? *v : 1200; }

double playFrom(std::optional<double> v) { return (v && std::isfinite(*v) && *v > 0) ? *v : 0; }

double masterGainFrom(std::optional<double> v) {
    if (!v || !std::isfinite(*v)) return 1;
    return std::clamp(*v, 0.0, 2.0);
}

float playbackVolume(double clipGain, double masterGain, bool muted) {
    if (muted) return 0;
    // A product of 4 reaches full volume, so gain 1 gives 0.25, and 4 * 2 is cut to 1. Infinity
    // times 0 is NaN, which std::clamp() would pass on, hence the check.
    double x = clipGain * masterGain * 0.25;
    if (std::isnan(x)) return 0;
    return static_cast<float>(std::clamp(x, 0.0, 1.0));
}

} // namespace tarn::audio
