/*
 * Measures a data rate over a sliding window of byte buckets and, separately, the process's CPU
 * use between two samples. Callers pass in the time, and old buckets are dropped on every add and
 * every reading.
 */
#include "transport/lv_rate_meter.h"

#include <sys/resource.h>

#include <cmath>

namespace tarn::liveview {

void LvRateMeter::add(std::int64_t bytes, std::uint64_t now) {
    // Wrapping differences: a bucket from "after" now counts as very old.
    if (!buckets_.empty() && now - buckets_.back().t <= 99'999'999ULL)
        buckets_.back().bytes += bytes;
    else
        buckets_.push_back({now, bytes});
    dropOld(now);
}

double LvRateMeter::kbps(std::uint64_t now) {
    dropOld(now);
    std::int64_t sum = 0;
    for (const auto& b : buckets_) sum += b.bytes;
    // Divides by the whole window even when the buckets cover less of it: 250,000 bytes in a 2 s
    // window give 1000 kbps.
    return static_cast<double>(sum) * 8.0 / 1000.0 / (static_cast<double>(windowNanos_) / 1e9);
}

void LvRateMeter::dropOld(std::uint64_t now) {
    while (!buckets_.empty() && windowNanos_ < now - buckets_.front().t) buckets_.pop_front();
}

std::optional<double> LvCpuSampler::sample(std::uint64_t now) {
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0) return std::nullopt;
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return sampleWith(now, seconds(usage.ru_utime) + seconds(usage.ru_stime));
}

std::optional<double> LvCpuSampler::sampleWith(std::uint64_t now, double cpuSeconds) {
    std::optional<double> result;
    // Zero marks that there is no earlier sample. 1.5 CPU seconds over 1 s of wall time give 150,
    // as several threads can pass 100.
    if (lastWall_ != 0 && lastWall_ < now) {
        double wall = static_cast<double>(now - lastWall_) / 1e9;
        result = std::round((cpuSeconds - lastCpu_) / wall * 100.0);
    }
    // Stored even when there was no result, so the next call measures from here.
    lastWall_ = now;
    lastCpu_ = cpuSeconds;
    return result;
}

} // namespace tarn::liveview
