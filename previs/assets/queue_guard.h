#pragma once
// Lets callbacks on other threads (download completions) post to a queue
// the owner may already have closed: once closed, their work is dropped
// instead of reaching a queue that is gone.
#include <functional>
#include <memory>
#include <mutex>

#include "core/task_queue.h"

namespace tarn::previs {

class QueueGuard {
public:
    explicit QueueGuard(TaskQueue& queue) : state_(std::make_shared<State>(queue)) {}
    ~QueueGuard() { close(); }
    QueueGuard(const QueueGuard&) = delete;
    QueueGuard& operator=(const QueueGuard&) = delete;

    // Before the queue goes.
    void close() {
        std::lock_guard lock(state_->mutex);
        state_->queue = nullptr;
    }
    // Callable from any thread, also after the owner is gone.
    std::function<void(std::function<void()>)> poster() const {
        return [state = state_](std::function<void()> fn) {
            std::lock_guard lock(state->mutex);
            if (state->queue) state->queue->post(std::move(fn));
        };
    }

private:
    struct State {
        explicit State(TaskQueue& q) : queue(&q) {}
        std::mutex mutex;
        TaskQueue* queue;
    };
    std::shared_ptr<State> state_;
};

} // namespace tarn::previs
