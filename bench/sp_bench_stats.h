#pragma once
// Timing samples in the thread's CPU time, their percentiles, and results of
// one run kept by row and size, so a last row can print how each cost grows
// from the smaller document to the one ten times larger.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>
#include <ctime>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tarn::bench {

// The whole process's CPU time (all threads, user and system) in seconds:
// for rows whose work spreads over Qt's threads.
inline double processCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The machine's one-minute load average, printed beside rows it sways.
inline double machineLoad() {
    double one = 0;
    return getloadavg(&one, 1) == 1 ? one : 0;
}

// The calling thread's CPU time in microseconds: the machine's other load
// does not count, so rows taken on a busy machine still compare.
inline double spThreadCpuUs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

inline std::map<std::string, std::map<std::int64_t, double>>& spGrowthResults() {
    static std::map<std::string, std::map<std::int64_t, double>> results;
    return results;
}

inline void spRecordGrowth(const std::string& row, std::int64_t size, double value) {
    spGrowthResults()[row][size] = value;
}

// Sorts the samples and sets p50_us, p99_us and max_us.
inline double spSetPercentiles(benchmark::State& state, std::vector<double>& us, const std::string& prefix = "") {
    if (us.empty()) return 0;
    std::sort(us.begin(), us.end());
    auto at = [&](double q) { return us[static_cast<std::size_t>(q * static_cast<double>(us.size() - 1))]; };
    state.counters[prefix + "p50_us"] = at(0.50);
    state.counters[prefix + "p99_us"] = at(0.99);
    state.counters[prefix + "max_us"] = us.back();
    return at(0.50);
}

// One counter per recorded row: its cost at the larger size over the smaller,
// for sizes `large` = 10 x `small`. The label names the worst of the rows
// held to the 10x target; rows named "ref_..." are the references beside
// them, and rows in `untargeted` are shown without a target (their growth is
// the memory system's, as their references' is).
inline void spReportGrowth(benchmark::State& state, std::int64_t small, std::int64_t large,
                           const std::vector<std::string>& untargeted = {}) {
    for (auto _ : state) benchmark::DoNotOptimize(small);
    double worst = 0;
    std::string worstRow;
    for (const auto& [row, bySize] : spGrowthResults()) {
        const auto s = bySize.find(small), l = bySize.find(large);
        if (s == bySize.end() || l == bySize.end() || s->second <= 0) continue;
        const double g = l->second / s->second;
        const bool held =
            row.rfind("ref_", 0) != 0 && std::find(untargeted.begin(), untargeted.end(), row) == untargeted.end();
        state.counters[row + (held ? "_growth_x" : "_growth_x_untargeted")] = g;
        if (g > worst && held) {
            worst = g;
            worstRow = row;
        }
    }
    state.SetLabel("10x content; target each held row <= 10x; worst " + worstRow);
}

} // namespace tarn::bench
