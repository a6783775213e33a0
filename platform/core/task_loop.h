#pragma once
// A first-in, first-out queue of tasks served by the threads that call
// run(): one thread makes it that thread's own queue (the GPU device's),
// several make a pool. close() stops new work; run() returns once what was
// queued before has run.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/task_queue.h"

namespace tarn {

class TaskLoop final : public TaskQueue {
public:
    TaskLoop();
    ~TaskLoop() override;
    TaskLoop(const TaskLoop&) = delete;
    TaskLoop& operator=(const TaskLoop&) = delete;

    // False (and fn dropped) once the loop is closed.
    bool tryPost(std::function<void()> fn);
    void post(std::function<void()> fn) override { tryPost(std::move(fn)); }
    TaskHandle postDelayed(double seconds, std::function<void()> fn) override;
    // True on a thread inside run().
    bool runsTasksInCurrentSequence() const override;

    void run();
    // As run(), but also returns once no task came for `seconds`; true when the loop closed.
    bool runUntilIdle(double seconds);
    void close();
    bool hasTasks() const;
    // Tasks queued beyond the threads waiting in run() to take them.
    std::size_t unclaimed() const;

private:
    bool serve(std::optional<double> idleSeconds);

    struct State {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<std::function<void()>> tasks;
        std::size_t idle = 0; // threads waiting in run()
        bool closed = false;
    };
    // Shared with delayed posts, so a timer that fires late finds the loop closed rather than gone.
    std::shared_ptr<State> state_;
};

} // namespace tarn
