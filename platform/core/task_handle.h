#pragma once
// A handle to posted work that cancels it on destruction: a callback whose
// handle is gone never runs.
#include <atomic>
#include <functional>
#include <memory>

namespace tarn {

namespace detail {
struct TaskState {
    std::atomic<bool> cancelled{false}; // also set once the task has run
    std::function<void()> onCancel;     // backend hook, main thread
};
} // namespace detail

class TaskHandle {
public:
    TaskHandle() = default;
    explicit TaskHandle(std::shared_ptr<detail::TaskState> s) : state_(std::move(s)) {}
    ~TaskHandle() { cancel(); }
    TaskHandle(TaskHandle&& o) noexcept : state_(std::move(o.state_)) {}
    TaskHandle& operator=(TaskHandle&& o) noexcept {
        if (this != &o) {
            cancel();
            state_ = std::move(o.state_);
        }
        return *this;
    }
    TaskHandle(const TaskHandle&) = delete;
    TaskHandle& operator=(const TaskHandle&) = delete;

    // Any thread; the task does not start after this returns.
    void cancel();
    // Lets the task run on without a handle (for work that lives as long as the process).
    void detach() { state_.reset(); }
    bool pending() const { return state_ && !state_->cancelled.load(); }

private:
    std::shared_ptr<detail::TaskState> state_;
};

} // namespace tarn
