#pragma once
// A widget's run goes to the app, never from the widget program's GUI
// thread: handing it over waits up to 3 s on a busy app. Runs go one at a
// time, in order, over the app's one-instance socket; when none answers,
// `tarn --activity` is started with the run, but never while the one started
// before still runs (it is still handing its run over, or it is the app and
// busy): the next run then waits for the app to answer or that start to end.
#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "core/app_paths.h"
#include "core/thread_pool.h"
#include "widgethost/widget_controls.h"

namespace tarn::widgets {

// Hands a run to the running app; false when none took it. Blocks up to 3 s.
bool sendRunToApp(const RunIntent& run);
// The app beside this program (as installed and in the build folder), else "tarn" from PATH.
QString widgetAppProgram();

class WidgetRunQueue {
public:
    // How long a run waits behind an earlier start before it is given up.
    static constexpr double kPatienceSeconds = 30;

    explicit WidgetRunQueue(std::function<bool(const RunIntent&)> handOver = sendRunToApp,
                            QString appProgram = widgetAppProgram());
    // Runs not yet begun are dropped; the one under way ends its hand-over.
    ~WidgetRunQueue();
    WidgetRunQueue(const WidgetRunQueue&) = delete;
    WidgetRunQueue& operator=(const WidgetRunQueue&) = delete;

    // Returns at once.
    void post(RunIntent run);
    // Blocks until every run posted so far has gone to the app or been given up.
    void waitUntilIdle();

private:
    void deliver(const RunIntent& run);
    bool startedAppRuns();
    void startApp(const RunIntent& run);

    std::function<bool(const RunIntent&)> handOver_;
    QString appProgram_;
    FileDescriptor started_; // the last `tarn --activity` started (a pidfd); the worker's only
    std::mutex mutex_;       // queued_ and stopping_
    std::condition_variable changed_;
    std::size_t queued_ = 0;
    bool stopping_ = false;
    ThreadPool worker_{"tarn-widget-runs", 1};
};

} // namespace tarn::widgets
