#pragma once
// How long the main thread goes without coming back to its queue: a task
// repeated every few milliseconds notes when it runs, and the longest gap
// between two turns, less the period, is the longest block. What a client
// pinging the window would see, measured from inside. Main thread only.
#include "core/task_handle.h"

namespace tarn {

class MainLoopProbe {
public:
    explicit MainLoopProbe(double periodSec = 0.005);
    MainLoopProbe(const MainLoopProbe&) = delete;
    MainLoopProbe& operator=(const MainLoopProbe&) = delete;

    // Milliseconds, since the probe started or was last reset; includes the
    // stretch since its last turn.
    double longestBlockMs() const;
    void reset();

private:
    double sinceLastMs() const;

    double period_;
    double last_ = 0; // main queue seconds of the last turn
    double longest_ = 0;
    TaskHandle timer_;
};

} // namespace tarn
