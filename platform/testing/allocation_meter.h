#pragma once
// The heap a piece of work takes, for tests that bound it: while a meter
// lives, every allocation and free of the process is counted. It works
// through the address sanitizer's allocator hooks; elsewhere `available()`
// is false and the counts stay 0.
#include <cstddef>
#include <cstdint>

namespace tarn::testutil {

class AllocationMeter {
public:
    AllocationMeter();
    ~AllocationMeter();
    AllocationMeter(const AllocationMeter&) = delete;
    AllocationMeter& operator=(const AllocationMeter&) = delete;

    static bool available();
    // The most bytes held at once beyond what was held when the meter started.
    std::size_t peakBytes() const;
    // Allocations made since the meter started.
    std::uint64_t allocations() const;
};

} // namespace tarn::testutil
