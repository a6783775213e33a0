#pragma once
// Caps the received-but-unprocessed bytes of all links of one hub or client.
// A charge past the limit may evict the holder that buffers the most, never
// one smaller than the requester would become.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace tarn::liveview {

class LvByteBudget {
public:
    using Evictor = std::function<void(const std::string& holder)>;

    explicit LvByteBudget(std::int64_t limit) : limit_(limit) {}
    LvByteBudget(const LvByteBudget&) = delete;
    LvByteBudget& operator=(const LvByteBudget&) = delete;

    void setEvictor(Evictor evictor);
    // Positive: charge; negative: release (never more than the holder holds). Any thread.
    bool adjust(const std::string& holder, std::int64_t delta);

    std::int64_t limit() const { return limit_; }
    std::int64_t used() const;
    std::int64_t held(const std::string& holder) const;

private:
    static constexpr int kMaxEvictionsPerCharge = 64;

    const std::int64_t limit_;
    mutable std::mutex mutex_;
    std::int64_t used_ = 0;
    std::map<std::string, std::int64_t> holders_; // no entry is ever 0
    Evictor evictor_;
};

} // namespace tarn::liveview
