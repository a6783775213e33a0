#pragma once
// Spaces a transfer's progress reports at least 100 ms apart; the report
// that reaches a known total always passes.
#include <cstdint>

namespace tarn::lan {

class ProgressThrottle {
public:
    static constexpr std::uint64_t kSpacingNs = 100'000'000;

    // Whether a report of `bytes` of `total` (-1: unknown) at `nowNs` of the
    // monotonic clock is passed on. The first report passes.
    bool pass(std::int64_t bytes, std::int64_t total, std::uint64_t nowNs);

private:
    std::uint64_t lastNs_ = 0;
    bool any_ = false;
};

} // namespace tarn::lan
