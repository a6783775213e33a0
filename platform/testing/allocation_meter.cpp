/*
 * Counts heap use through sanitizer hooks that update process-wide atomics. The constructor
 * installs the hooks once, clears the counters and switches metering on; the destructor switches
 * it off, while the hooks stay installed. The counters are shared, so meters must not overlap: a
 * second one would clear the first one's counts.
 */
#include "testing/allocation_meter.h"

#include <atomic>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARN_METER_HOOKS 1
#endif
#endif
#if !defined(TARN_METER_HOOKS) && defined(__SANITIZE_ADDRESS__)
#define TARN_METER_HOOKS 1
#endif

#ifdef TARN_METER_HOOKS
#include <mutex>
#include <sanitizer/allocator_interface.h>
#endif

namespace tarn::testutil {

namespace {

// Touched from inside the allocator: plain atomics, nothing that allocates.
std::atomic<bool> gMetering{false};
// Signed, because freeing a block older than the meter takes it below zero.
std::atomic<std::int64_t> gLive{0};
std::atomic<std::int64_t> gPeak{0};
std::atomic<std::uint64_t> gAllocations{0};

#ifdef TARN_METER_HOOKS
void meterMalloc(const volatile void*, std::size_t size) {
    if (!gMetering.load(std::memory_order_relaxed)) return;
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    const std::int64_t live = gLive.fetch_add(static_cast<std::int64_t>(size)) + static_cast<std::int64_t>(size);
    std::int64_t peak = gPeak.load();
    // Raises the peak unless another thread has already stored a higher one. Allocating 100,
    // freeing it and allocating 60 leaves live at 60 and the peak at 100.
    while (live > peak && !gPeak.compare_exchange_weak(peak, live)) {}
}

void meterFree(const volatile void* p) {
    if (!gMetering.load(std::memory_order_relaxed) || !p) return;
    gLive.fetch_sub(static_cast<std::int64_t>(__sanitizer_get_allocated_size(p)));
}
#endif

} // namespace

AllocationMeter::AllocationMeter() {
#ifdef TARN_METER_HOOKS
    static std::once_flag installed;
    std::call_once(installed, [] { __sanitizer_install_malloc_and_free_hooks(meterMalloc, meterFree); });
#endif
    gLive = 0;
    gPeak = 0;
    gAllocations = 0;
    gMetering = true;
}

AllocationMeter::~AllocationMeter() { gMetering = false; }

bool AllocationMeter::available() {
#ifdef TARN_METER_HOOKS
    return true;
#else
    return false;
#endif
}

std::size_t AllocationMeter::peakBytes() const { return static_cast<std::size_t>(gPeak.load()); }

std::uint64_t AllocationMeter::allocations() const { return gAllocations.load(); }

} // namespace tarn::testutil
