#pragma once
// A sliding-window data-rate meter over the monotonic clock in nanoseconds.
#include <cstdint>
#include <deque>
#include <optional>

namespace tarn::liveview {

class LvRateMeter {
public:
    struct Bucket {
        std::uint64_t t = 0; // when the bucket started
        std::int64_t bytes = 0;
        bool operator==(const Bucket&) const = default;
    };

    explicit LvRateMeter(std::uint64_t windowNanos = 2'000'000'000ULL) : windowNanos_(windowNanos) {}

    // Joins the last bucket when it began less than 100 ms before `now`.
    void add(std::int64_t bytes, std::uint64_t now);
    double kbps(std::uint64_t now);

    const std::deque<Bucket>& buckets() const { return buckets_; }

private:
    void dropOld(std::uint64_t now);

    std::deque<Bucket> buckets_;
    std::uint64_t windowNanos_;
};

// Process CPU use in percent between two samples.
class LvCpuSampler {
public:
    // Nothing on the first sample, when the clock did not advance or the usage cannot be read.
    std::optional<double> sample(std::uint64_t now);
    // The same step on a given CPU time, so the arithmetic is testable.
    std::optional<double> sampleWith(std::uint64_t now, double cpuSeconds);

private:
    std::uint64_t lastWall_ = 0;
    double lastCpu_ = 0;
};

} // namespace tarn::liveview
