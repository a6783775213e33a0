#pragma once
// The JavaScript context's own queue: tasks run on the JavaScript thread, in
// the order posted, from any thread. Once the context shuts down, posted work
// is dropped.
#include <memory>
#include <mutex>

#include "core/task_queue.h"

class QObject;

namespace tarn::host {

class JsQueue final : public TaskQueue {
public:
    JsQueue();

    // `target` lives on the JavaScript thread; tasks run in its thread.
    void attach(QObject* target);
    // Stops taking work; returns the target so its owner can release it.
    QObject* detach();

    void post(std::function<void()> fn) override;
    TaskHandle postDelayed(double seconds, std::function<void()> fn) override;
    bool runsTasksInCurrentSequence() const override;

private:
    struct State {
        std::mutex mutex;
        QObject* target = nullptr;
        void post(std::function<void()> fn);
    };
    // Shared with delayed posts, which may fire after the queue is gone.
    std::shared_ptr<State> state_;
};

} // namespace tarn::host
