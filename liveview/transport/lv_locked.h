#pragma once
// One value behind a non-recursive lock, reached only through withLock.
#include <mutex>
#include <utility>

namespace tarn::liveview {

template <class T>
class LvLocked {
public:
    explicit LvLocked(T value) : value_(std::move(value)) {}
    LvLocked(const LvLocked&) = delete;
    LvLocked& operator=(const LvLocked&) = delete;

    // `fn` must not reach this object again: the lock is not re-entrant.
    template <class F>
    decltype(auto) withLock(F&& fn) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(fn)(value_);
    }

private:
    std::mutex mutex_;
    T value_;
};

} // namespace tarn::liveview
