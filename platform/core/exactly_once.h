#pragma once
// A callback that runs at most once, whoever calls first and from whatever
// thread; later calls do nothing. The callback runs after the lock is
// released, so it may call back into its owner.
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace tarn {

template <class... Args>
class ExactlyOnce {
public:
    ExactlyOnce() = default;
    explicit ExactlyOnce(std::function<void(Args...)> fn) : fn_(std::move(fn)) {}
    ExactlyOnce(const ExactlyOnce&) = delete;
    ExactlyOnce& operator=(const ExactlyOnce&) = delete;

    // True when this call was the one that ran it.
    bool operator()(Args... args) {
        std::function<void(Args...)> fn;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (fired_) return false;
            fired_ = true;
            fn = std::move(fn_);
            fn_ = nullptr;
        }
        if (fn) fn(std::forward<Args>(args)...);
        return true;
    }
    bool fired() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return fired_;
    }

private:
    mutable std::mutex mutex_;
    bool fired_ = false;
    std::function<void(Args...)> fn_;
};

// The flag form: the first `set()` answers true, every later one false.
class OnceFlag {
public:
    bool set() { return once_(); }
    bool isSet() const { return once_.fired(); }

private:
    ExactlyOnce<> once_{[] {}};
};

} // namespace tarn
