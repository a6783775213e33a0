/*
 * Keeps a count of bytes per holder and in total, and makes room for a charge by dropping the
 * largest other holder. Each round takes the victim off the books under the lock, calls the
 * evictor with the lock released and then tries the charge again, so the evictor may itself call
 * adjust. used_ stays the sum of the values in holders_.
 */
#include "transport/lv_byte_budget.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace tarn::liveview {

void LvByteBudget::setEvictor(Evictor evictor) {
    Evictor old;
    {
        std::lock_guard lock(mutex_);
        old = std::exchange(evictor_, std::move(evictor));
    }
    // `old` is destroyed here, outside the lock: it may hold references back to the owner.
}

std::int64_t LvByteBudget::used() const {
    std::lock_guard lock(mutex_);
    return used_;
}

std::int64_t LvByteBudget::held(const std::string& holder) const {
    std::lock_guard lock(mutex_);
    auto it = holders_.find(holder);
    return it == holders_.end() ? 0 : it->second;
}

bool LvByteBudget::adjust(const std::string& holder, std::int64_t delta) {
    if (delta == 0) return true;
    if (delta < 0) {
        std::lock_guard lock(mutex_);
        auto it = holders_.find(holder);
        if (it == holders_.end()) return true;
        // -delta may be INT64_MIN's negation; compare without negating it.
        std::int64_t released = delta <= -it->second ? it->second : -delta;
        used_ -= released;
        it->second -= released;
        if (it->second == 0) holders_.erase(it);
        return true;
    }
    for (int evictions = 0;;) {
        std::string victim;
        Evictor evictor;
        {
            std::lock_guard lock(mutex_);
            // Written as a subtraction because used_ + delta could overflow: with limit 100 and 90
            // used, a charge of 20 does not fit, as 20 > 10.
            if (delta <= limit_ - used_) {
                used_ += delta;
                holders_[holder] += delta;
                return true;
            }
            auto mineIt = holders_.find(holder);
            std::int64_t heldNow = mineIt == holders_.end() ? 0 : mineIt->second;
            // Saturates instead of overflowing when a huge delta meets bytes already held.
            std::int64_t mine = delta > INT64_MAX - heldNow ? INT64_MAX : heldNow + delta;
            auto best = holders_.end();
            for (auto it = holders_.begin(); it != holders_.end(); ++it)
                if (it->first != holder && (best == holders_.end() || it->second > best->second)) best = it;
            if (best == holders_.end() || best->second < mine || !evictor_) return false;
            victim = best->first;
            // The entry goes before the evictor runs, so a release made while the victim is torn
            // down finds nothing and cannot subtract twice.
            used_ -= best->second;
            holders_.erase(best);
            evictor = evictor_;
        }
        evictor(victim);
        if (++evictions >= kMaxEvictionsPerCharge) return false;
    }
}

} // namespace tarn::liveview
