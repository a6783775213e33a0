/*
 * Serialises tasks over a target queue that may have many threads. A post appends to the shared
 * backlog and, if no drain is under way, posts one to the target; that drain runs tasks until the
 * backlog is empty.
 */
#include "core/serial_queue.h"

namespace tarn {

SerialQueue::SerialQueue(TaskQueue& target) : state_(std::make_shared<State>(target)) {}

void SerialQueue::post(std::function<void()> fn) { post(state_, std::move(fn)); }

void SerialQueue::post(const std::shared_ptr<State>& state, std::function<void()> fn) {
    {
        std::lock_guard lock(state->mutex);
        state->tasks.push_back(std::move(fn));
        // The drain clears this flag under the same mutex, and only on finding the backlog empty,
        // so a task added while it is set is still picked up.
        if (state->scheduled) return;
        state->scheduled = true;
    }
    state->target.post([state] { drain(state); });
}

// Runs the whole backlog in one go on the target: the next task never starts
// before the last one has returned.
void SerialQueue::drain(const std::shared_ptr<State>& state) {
    ScopedSequence sequence(state->token);
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(state->mutex);
            if (state->tasks.empty()) {
                state->scheduled = false;
                return;
            }
            task = std::move(state->tasks.front());
            state->tasks.pop_front();
        }
        // Runs with the mutex released, so a task may post to its own queue without deadlock.
        task();
    }
}

TaskHandle SerialQueue::postDelayed(double seconds, std::function<void()> fn) {
    return postDelayedThroughMain(
        seconds,
        [weak = std::weak_ptr<State>(state_)](std::function<void()> task) {
            // A waiting delay holds no strong reference: if the state is gone by then, the task is
            // dropped.
            if (auto state = weak.lock()) post(state, std::move(task));
        },
        std::move(fn));
}

bool SerialQueue::runsTasksInCurrentSequence() const { return SequenceToken::current() == state_->token; }

} // namespace tarn
