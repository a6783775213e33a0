/*
 * Reads a mix plan from JSON, checks its limits and computes which output frames each clip fills
 * and how loud it is there. decode checks only the shape of the text and validate the values, so
 * both come before the arithmetic. sampleRanges places the ranges on the output, pieces intersects
 * them with the clips, and gain multiplies the envelope by the cut ramp for one frame. The
 * functions in MixMath are pure; only EnvelopeCursor carries a position from call to call.
 */
#include "audio/mix_plan.h"
#include "core/json_fields.h"

#include <algorithm>
#include <cmath>

#include "core/grapheme_count.h"
#include "core/json_record.h"

namespace tarn::audio {

namespace {
// Every field is required: one missing key or wrong type fails the whole plan.
constexpr auto kMixPoint = json::record(json::required("t", &MixPointSpec::t), json::required("g", &MixPointSpec::g));
constexpr auto kMixRange =
    json::record(json::required("srcStart", &MixRangeSpec::srcStart), json::required("srcEnd", &MixRangeSpec::srcEnd),
                 json::required("dstStart", &MixRangeSpec::dstStart));
constexpr auto kMixClip = json::record(
    json::required("id", &MixClipSpec::id), json::required("kind", &MixClipSpec::kind),
    json::required("uri", &MixClipSpec::uri), json::required("fileStartSec", &MixClipSpec::fileStartSec),
    json::required("sceneStart", &MixClipSpec::sceneStart), json::required("sceneEnd", &MixClipSpec::sceneEnd),
    json::required("envelope", &MixClipSpec::envelope));
constexpr auto kMixPlan =
    json::record(json::required("totalSamples", &MixPlanSpec::totalSamples),
                 json::required("ranges", &MixPlanSpec::ranges), json::required("clips", &MixPlanSpec::clips));
} // namespace

json::JsonResult<MixPointSpec> MixPointSpec::fromJson(const Json& j, const std::string& path) {
    return kMixPoint.read(j, path);
}

json::JsonResult<MixRangeSpec> MixRangeSpec::fromJson(const Json& j, const std::string& path) {
    return kMixRange.read(j, path);
}

json::JsonResult<MixClipSpec> MixClipSpec::fromJson(const Json& j, const std::string& path) {
    return kMixClip.read(j, path);
}

json::JsonResult<MixPlanSpec> MixPlanSpec::fromJson(const Json& j, const std::string& path) {
    return kMixPlan.read(j, path);
}

// The size is checked before parsing, so an oversized text costs no parse. Limits on the values
// are left to validate.
AudioResult<MixPlanSpec> MixPlanSpec::decode(std::string_view text) {
    if (text.size() > kMaxPlanTextBytes) return unexpected(AudioFailure::failed);
    auto parsed = json::parseJson(text);
    if (!parsed) return unexpected(AudioFailure::failed);
    auto plan = fromJson(*parsed, "");
    if (!plan) return unexpected(AudioFailure::failed);
    return std::move(plan).value();
}

AudioResult<void> MixPlanSpec::validate() const {
    const auto bad = unexpected(AudioFailure::failed);
    if (totalSamples < 1 || totalSamples > kMaxTotalSamples) return bad;
    if (ranges.size() > 4096 || clips.size() > 256) return bad;
    for (const auto& r : ranges) {
        // Finiteness comes first because comparisons with NaN are false, so NaN would pass the
        // range checks below. An empty range, with srcStart equal to srcEnd, is allowed and later
        // yields no frames; a clip must have a positive length.
        if (!std::isfinite(r.srcStart) || !std::isfinite(r.srcEnd) || !std::isfinite(r.dstStart)) return bad;
        if (r.srcStart < 0 || r.dstStart < 0 || r.srcStart > r.srcEnd || r.srcEnd > 86400) return bad;
    }
    for (const auto& c : clips) {
        if (c.id.empty() || graphemeCount(c.id, 64) > 64) return bad;
        if (c.kind != "music" && c.kind != "vo") return bad;
        if (!std::isfinite(c.fileStartSec) || !std::isfinite(c.sceneStart) || !std::isfinite(c.sceneEnd)) return bad;
        if (c.fileStartSec < 0 || c.sceneStart < 0 || c.sceneStart >= c.sceneEnd || c.sceneEnd > 86400) return bad;
        if (c.envelope.size() > 4096) return bad;
        for (const auto& p : c.envelope)
            if (!std::isfinite(p.t) || !std::isfinite(p.g) || p.g < 0 || p.g > 4) return bad;
    }
    return {};
}

std::int64_t roundFrames(double x) {
    // Far beyond any plan's length; keeps the conversion defined.
    constexpr double kLimit = 4.0e18;
    // clamp lets NaN through, and converting NaN to an integer is undefined. Infinities end at the
    // limit, and two clamped results still add up within 64 bits.
    if (std::isnan(x)) return 0;
    return static_cast<std::int64_t>(std::round(std::clamp(x, -kLimit, kLimit)));
}

namespace MixMath {

// Start and length are rounded separately, so a range's frame count does not depend on where it is
// placed. Source 1 to 2.5 s at output 0.5 s gives start 24000, length 72000 and end 96000; a total
// of 60000 cuts the end to 60000. Ranges left without frames are dropped.
std::vector<SampleRange> sampleRanges(std::int64_t totalSamples, const std::vector<MixRangeSpec>& ranges) {
    std::vector<SampleRange> out;
    for (const auto& r : ranges) {
        std::int64_t start = std::max<std::int64_t>(roundFrames(r.dstStart * kMixRate), 0);
        std::int64_t len = roundFrames((r.srcEnd - r.srcStart) * kMixRate);
        if (start >= totalSamples) continue;
        std::int64_t end = std::min(start + len, totalSamples);
        if (start < end) out.push_back({r.srcStart, start, end});
    }
    return out;
}

// Makes one piece for each overlap of a range and a clip, in range order and then clip order. For
// a range from scene second 1 at frames 0 to 72000 and a clip at scene 0.5 to 2 s, a is -24000 and
// b is 48000: the piece is 0 to 48000 and fades in, because the cut falls inside the clip. A clip
// that begins or ends exactly on the cut gets no fade there.
std::vector<Piece> pieces(const MixPlanSpec& plan) {
    std::vector<Piece> out;
    for (const auto& r : sampleRanges(plan.totalSamples, plan.ranges)) {
        for (std::size_t i = 0; i < plan.clips.size(); ++i) {
            const auto& c = plan.clips[i];
            std::int64_t a = r.start + roundFrames((c.sceneStart - r.srcStart) * kMixRate);
            std::int64_t b = r.start + roundFrames((c.sceneEnd - r.srcStart) * kMixRate);
            std::int64_t s = std::max(r.start, a), e = std::min(r.end, b);
            if (s < e) out.push_back({static_cast<std::int64_t>(i), r, s, e, a < r.start, r.end < b});
        }
    }
    return out;
}

// Counts from the start of the range, not of the piece, so all pieces of a range share one clock.
double sceneTime(const Piece& p, std::int64_t frame) {
    return p.range.srcStart + static_cast<double>(frame - p.range.start) / kMixRate;
}

double envelopeValue(const std::vector<MixPointSpec>& env, double tau) {
    if (env.empty()) return 0;
    if (tau < env.front().t - 1e-9 || tau > env.back().t + 1e-9) return 0;
    if (env.size() == 1) return env.front().g;
    for (std::size_t k = 1; k < env.size(); ++k) {
        const auto& a = env[k - 1];
        const auto& b = env[k];
        if (tau <= b.t + 1e-9) {
            if (b.t - a.t > 1e-9) return a.g + (tau - a.t) * (b.g - a.g) / (b.t - a.t);
            return b.g;
        }
    }
    return env.back().g;
}

// Keeps k_ on the segment found last, so a whole pass walks the points once. Going back in time
// needs a new cursor, since k_ only grows. The envelope is held by reference and must outlive the
// cursor.
double EnvelopeCursor::value(double tau) {
    if (env_.empty()) return 0;
    if (tau < env_.front().t - 1e-9 || tau > env_.back().t + 1e-9) return 0;
    if (env_.size() == 1) return env_.front().g;
    // The first qualifying point never moves back while tau grows.
    while (k_ < env_.size() && !(tau <= env_[k_].t + 1e-9)) ++k_;
    if (k_ == env_.size()) return env_.back().g;
    const auto& a = env_[k_ - 1];
    const auto& b = env_[k_];
    if (b.t - a.t > 1e-9) return a.g + (tau - a.t) * (b.g - a.g) / (b.t - a.t);
    return b.g;
}

// Ramps over 480 frames, 10 ms at 48 kHz, measured from the edges of the range. Fading in, the
// first frame gets 0 and frame 240 gets 0.5; fading out, the last frame gets 1/480. The smaller
// ramp wins, so a 480-frame range with both fades peaks at 0.5.
double cutRamp(const Piece& p, std::int64_t n) {
    double w = 1;
    double u = static_cast<double>(n - p.range.start) / 480.0;
    if (p.fadeIn && u < 1) w = std::max(u, 0.0);
    if (p.fadeOut) {
        double v = static_cast<double>(p.range.end - n) / 480.0;
        w = std::clamp(std::min(v, w), 0.0, 1.0);
    }
    return w;
}

// The clip passed must be the one that p.clip indexes in the plan.
float gain(const Piece& p, const MixClipSpec& clip, std::int64_t frame) {
    double e = envelopeValue(clip.envelope, sceneTime(p, frame));
    return static_cast<float>(cutRamp(p, frame) * e);
}

} // namespace MixMath

} // namespace tarn::audio
