#pragma once
// The JavaScript context's own queue: tasks run on the JavaScript thread, in
// the order posted, from any thread. Once the context shuts down, posted work
// is dropped.
#include <functional>
#include <memory>
#include <mutex>

#include "core/task_queue.h"

namespace tarn::host {

// The thread the queue's tasks run on, as the queue sees it: `post` hands a
// task to its event loop (in order, from any thread), `isCurrent` tells
// whether the caller runs there.
struct JsThreadTarget {
    std::function<void(std::function<void()>)> post;
    std::function<bool()> isCurrent;
};

class JsQueue final : public TaskQueue {
public:
    JsQueue();

    void attach(JsThreadTarget target);
    // Stops taking work.
    void detach();

    void post(std::function<void()> fn) override;
    TaskHandle postDelayed(double seconds, std::function<void()> fn) override;
    bool runsTasksInCurrentSequence() const override;

private:
    struct State {
        std::mutex mutex;
        JsThreadTarget target; // empty functions while detached
        void post(std::function<void()> fn);
    };
    // Shared with delayed posts, which may fire after the queue is gone.
    std::shared_ptr<State> state_;
};

} // namespace tarn::host
