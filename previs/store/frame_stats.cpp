/*
 * Turns frame time stamps into rates and passes timings between threads. FrameStats keeps a
 * bounded history and takes no lock, while PostEffectResources guards its bloom settings, frame
 * times and GPU times with one mutex. Frame times taken from the latter fit the batch form of
 * record.
 */
#include "store/frame_stats.h"

#include <algorithm>
#include <cmath>

namespace tarn::previs {

void FrameStats::record(double t) {
    stamps_.push_back(t);
    if (stamps_.size() > kCapacity) stamps_.erase(stamps_.begin(), stamps_.end() - kCapacity);
}

void FrameStats::record(const std::vector<double>& times) {
    if (times.empty()) return;
    stamps_.insert(stamps_.end(), times.begin(), times.end());
    // A batch can overshoot by many, so everything before the newest kCapacity stamps goes at
    // once.
    if (stamps_.size() > kCapacity) stamps_.erase(stamps_.begin(), stamps_.end() - kCapacity);
}

FrameStats::Summary FrameStats::summary(double window) const {
    Summary s;
    if (stamps_.empty()) return s;
    const double last = stamps_.back();
    std::vector<double> kept;
    // The window counts back from the newest stamp, not from the current time. Stamps must be in
    // ascending order in seconds, or the span and intervals lose their meaning.
    for (double t : stamps_)
        if (t >= last - window) kept.push_back(t);
    s.frames = static_cast<int>(kept.size());
    // Below three stamps only frames is filled in.
    if (kept.size() < 3) return s;
    const double n = static_cast<double>(kept.size());
    const double span = last - kept.front();
    s.fps = (n - 1) / std::max(span, 1e-6);
    std::vector<double> intervals;
    intervals.reserve(kept.size() - 1);
    for (std::size_t i = 1; i < kept.size(); ++i) intervals.push_back(kept[i] - kept[i - 1]);
    std::sort(intervals.begin(), intervals.end());
    const std::size_t m = intervals.size();
    // Stamps 0, 0.01, 0.02, 0.05 give 60 fps; of three sorted intervals floor(2.97) picks index 2,
    // so low1 is 1 / 0.03, about 33.
    const std::size_t idx = std::min(m - 1, static_cast<std::size_t>(std::floor(static_cast<double>(m) * 0.99)));
    s.low1 = 1.0 / std::max(intervals[idx], 1e-6);
    s.frameMs = span / (n - 1) * 1000.0;
    return s;
}

void PostEffectResources::setBloom(const Bloom& bloom) {
    std::lock_guard g(lock_);
    bloom_ = bloom;
}

PostEffectResources::Bloom PostEffectResources::bloom() const {
    std::lock_guard g(lock_);
    return bloom_;
}

void PostEffectResources::addFrameTime(double t) {
    std::lock_guard g(lock_);
    frameTimes_.push_back(t);
}

std::vector<double> PostEffectResources::takeFrameTimes() {
    std::lock_guard g(lock_);
    std::vector<double> out;
    out.swap(frameTimes_);
    // Restores the room the swap gave away, so later adds need not regrow the list step by step.
    frameTimes_.reserve(out.capacity());
    return out;
}

void PostEffectResources::addGpuMs(double ms) {
    std::lock_guard g(lock_);
    gpuMs_.push_back(ms);
    if (gpuMs_.size() > 120) gpuMs_.erase(gpuMs_.begin());
}

std::optional<double> PostEffectResources::meanGpuMs() const {
    std::vector<double> copy;
    {
        // Copying under the lock and summing outside it keeps addGpuMs from waiting on the
        // arithmetic.
        std::lock_guard g(lock_);
        copy = gpuMs_;
    }
    if (copy.empty()) return std::nullopt;
    double sum = 0;
    for (double v : copy) sum += v;
    return sum / static_cast<double>(copy.size());
}

} // namespace tarn::previs
