#pragma once
// Engines send events to the object that publishes them (a module, a view)
// without keeping it alive: the target is held weakly behind a lock that is
// held only to read or change it, never while the event is delivered.
// Events sent while no target is attached are dropped.
#include <memory>
#include <mutex>
#include <utility>

namespace tarn {

template <class Target>
class EventBridge {
public:
    void attach(std::weak_ptr<Target> target) {
        std::lock_guard<std::mutex> lock(mutex_);
        target_ = std::move(target);
    }
    void detach() {
        std::lock_guard<std::mutex> lock(mutex_);
        target_.reset();
    }
    std::shared_ptr<Target> target() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return target_.lock();
    }
    // Calls `deliver(Target&)` when a target is attached; true when it was.
    template <class F>
    bool send(F&& deliver) const {
        std::shared_ptr<Target> t = target();
        if (!t) return false;
        std::forward<F>(deliver)(*t);
        return true;
    }

private:
    mutable std::mutex mutex_;
    std::weak_ptr<Target> target_;
};

} // namespace tarn
