/*
 * Producers push a task under the mutex of a shared State block and signal. Serving threads wait
 * there, pop one task, release the mutex and run it, so a task may itself post to the loop. Both
 * ways of running share serve(), with or without a time limit on each wait. close() sets a flag
 * and wakes the waiters; they drain what is queued before they return.
 */
#include "core/task_loop.h"

#include <chrono>

namespace tarn {

namespace {
thread_local const void* tRunning = nullptr; // the loop whose run() this thread is in
} // namespace

TaskLoop::TaskLoop() : state_(std::make_shared<State>()) {}

TaskLoop::~TaskLoop() { close(); }

bool TaskLoop::tryPost(std::function<void()> fn) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->closed) return false;
        state_->tasks.push_back(std::move(fn));
    }
    state_->ready.notify_one();
    return true;
}

TaskHandle TaskLoop::postDelayed(double seconds, std::function<void()> fn) {
    std::weak_ptr<State> weak = state_;
    return postDelayedThroughMain(
        seconds,
        [weak](std::function<void()> task) {
            auto s = weak.lock();
            if (!s) return;
            {
                std::lock_guard lock(s->mutex);
                if (s->closed) return;
                s->tasks.push_back(std::move(task));
            }
            s->ready.notify_one();
        },
        std::move(fn));
}

bool TaskLoop::runsTasksInCurrentSequence() const { return tRunning == state_.get(); }

void TaskLoop::run() { serve(std::nullopt); }

bool TaskLoop::runUntilIdle(double seconds) { return serve(seconds); }

bool TaskLoop::serve(std::optional<double> idleSeconds) {
    // Restored on leaving, so a task that serves a second loop from inside this one finds its own
    // loop current again afterwards.
    const void* outer = tRunning;
    tRunning = state_.get();
    bool closed = true;
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(state_->mutex);
            ++state_->idle;
            auto due = [&] { return state_->closed || !state_->tasks.empty(); };
            if (idleSeconds)
                state_->ready.wait_for(lock, std::chrono::duration<double>(*idleSeconds), due);
            else
                state_->ready.wait(lock, due);
            --state_->idle;
            // Emptiness decides, not the closed flag: a loop closed with three tasks queued runs
            // all three before it gets here.
            if (state_->tasks.empty()) {
                closed = state_->closed; // else idle for the whole wait
                break;
            }
            task = std::move(state_->tasks.front());
            state_->tasks.pop_front();
        }
        task();
        task = nullptr; // what the task captured is let go here, outside the lock
    }
    tRunning = outer;
    return closed;
}

bool TaskLoop::hasTasks() const {
    std::lock_guard lock(state_->mutex);
    return !state_->tasks.empty();
}

std::size_t TaskLoop::unclaimed() const {
    std::lock_guard lock(state_->mutex);
    // 3 tasks with 2 idle threads give 1. The comparison comes first because the unsigned
    // subtraction would wrap for 1 task and 2 threads.
    return state_->tasks.size() > state_->idle ? state_->tasks.size() - state_->idle : 0;
}

void TaskLoop::close() {
    {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
    }
    state_->ready.notify_all();
}

} // namespace tarn
