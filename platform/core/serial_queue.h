#pragma once
// Tasks that run one at a time, in the order posted, on another queue's
// threads (usually a ThreadPool): each runs as part of the serial queue's
// own sequence, so a SequenceChecker bound there holds across the pool's
// threads. The target queue must outlive the work posted here.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "core/sequence_checker.h"
#include "core/task_queue.h"

namespace tarn {

class SerialQueue final : public TaskQueue {
public:
    explicit SerialQueue(TaskQueue& target);
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void post(std::function<void()> fn) override;
    TaskHandle postDelayed(double seconds, std::function<void()> fn) override;
    bool runsTasksInCurrentSequence() const override;

private:
    struct State {
        explicit State(TaskQueue& t) : target(t) {}
        TaskQueue& target;
        const SequenceToken token = SequenceToken::create();
        std::mutex mutex;
        std::deque<std::function<void()>> tasks;
        bool scheduled = false; // a drain is posted to the target or running
    };
    static void post(const std::shared_ptr<State>& state, std::function<void()> fn);
    static void drain(const std::shared_ptr<State>& state);

    // Queued work keeps the state alive: what is posted runs even if this object goes first.
    std::shared_ptr<State> state_;
};

} // namespace tarn
