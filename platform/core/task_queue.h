#pragma once
// The one vocabulary for handing work to a thread: post, postDelayed, and
// cancel through the returned handle. Backends: the main queue (Qt event
// loop or a virtual clock, scheduler.h), each JavaScript context's queue,
// the GPU device's queue, the program's thread pools and serial queues.
#include <functional>

#include "core/task_handle.h"

namespace tarn {

class TaskQueue {
public:
    virtual ~TaskQueue() = default;

    // Runs fn on this queue after the work already posted to it. Work posted
    // to a queue that has shut down is dropped.
    virtual void post(std::function<void()> fn) = 0;
    // Runs fn here after `seconds`; dropping or cancelling the handle stops
    // it. Every delay is timed by the main queue's clock (so tests move it
    // with a VirtualClock).
    virtual TaskHandle postDelayed(double seconds, std::function<void()> fn) = 0;
    // Whether the caller runs as a task of this queue (for checks).
    virtual bool runsTasksInCurrentSequence() const = 0;
};

// For queues without timers of their own: the main queue's clock times the
// delay, then `postHere` hands fn to the queue. A cancel that comes after the
// hand-over still stops fn, as long as it has not started.
TaskHandle postDelayedThroughMain(double seconds, std::function<void(std::function<void()>)> postHere,
                                  std::function<void()> fn);

} // namespace tarn
