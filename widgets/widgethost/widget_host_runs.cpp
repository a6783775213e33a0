/*
 * Carries an action tapped in a widget to the app without holding up the thread that posts it. A
 * posted run goes to a worker, which first tries the hand-over function and, when that fails,
 * either starts the app with the run as an argument or, if the app it started before is still
 * alive, keeps trying. The mutex guards the count of unfinished runs and the stop flag; one
 * condition variable announces changes to both.
 */
#include "widgethost/widget_host_runs.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

#include <chrono>

#include "core/json_fields.h"
#include "core/logger.h"
#include "shell/instance_link.h"

namespace tarn::widgets {

namespace {

const Logger& widgetRunLog() {
    static const Logger log("cz.tarn.app.widgets", "run");
    return log;
}

// A run as the app takes it: the activity "cz.tarn.widget.run".
ui::UserActivity widgetRunActivity(const RunIntent& run) {
    ui::UserActivity activity;
    activity.activityType = "cz.tarn.widget.run";
    activity.userInfo = JsonBox(
        Json::object({{"kind", run.kind}, {"item", run.item}, {"owner", run.owner}, {"rev", run.rev}, {"to", run.to}}));
    return activity;
}

} // namespace

// False when there is no socket path or the forward fails; the queue takes either as the app not
// being reachable.
bool sendRunToApp(const RunIntent& run) {
    shell::InstanceMessage message;
    message.activities.push_back(widgetRunActivity(run));
    auto socket = shell::instanceSocketPath();
    return socket && shell::InstanceLink::forward(*socket, message);
}

QString widgetAppProgram() {
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/tarn");
    return QFileInfo(beside).isExecutable() ? beside : QStringLiteral("tarn");
}

WidgetRunQueue::WidgetRunQueue(std::function<bool(const RunIntent&)> handOver, QString appProgram)
    : handOver_(std::move(handOver)), appProgram_(std::move(appProgram)) {}

WidgetRunQueue::~WidgetRunQueue() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, so a delivery about to sleep cannot miss it; its 500 ms wait ends
        // early, and a run that begins after this is dropped.
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.shutdown();
}

void WidgetRunQueue::post(RunIntent run) {
    {
        std::lock_guard lock(mutex_);
        // Counted before the worker has it, and until its delivery returns, so an idle queue has
        // no run under way either.
        ++queued_;
    }
    worker_.post([this, run = std::move(run)] {
        deliver(run);
        {
            std::lock_guard lock(mutex_);
            --queued_;
        }
        changed_.notify_all();
    });
}

// Not to be called from the hand-over function: the run being delivered still counts, so the wait
// would never end.
void WidgetRunQueue::waitUntilIdle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return queued_ == 0; });
}

void WidgetRunQueue::deliver(const RunIntent& run) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(kPatienceSeconds);
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        if (handOver_(run)) return;
        // Two quick taps with the app closed: the first starts it; the second finds it alive but
        // not yet answering, and retries every 500 ms instead of starting it again.
        if (!startedAppRuns()) return startApp(run);
        if (std::chrono::steady_clock::now() >= until) {
            widgetRunLog().error("Aplikace Tarn akci z widgetu nepřevzala; akce se neprovede");
            return;
        }
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(500), [this] { return stopping_; });
    }
}

bool WidgetRunQueue::startedAppRuns() {
    if (!started_) return false;
    pollfd p{started_.get(), POLLIN, 0};
    // A pidfd turns readable when its process has ended.
    if (::poll(&p, 1, 0) == 0) return true;
    started_.reset();
    return false;
}

void WidgetRunQueue::startApp(const RunIntent& run) {
    // The app is not running, or did not answer: start it with the run; it takes it as its launch.
    const ui::UserActivity activity = widgetRunActivity(run);
    const Json arg = Json::object({{"activityType", activity.activityType}, {"userInfo", *activity.userInfo}});
    qint64 pid = 0;
    if (!QProcess::startDetached(
            appProgram_, {QString::fromLatin1(shell::kActivityArgument), QString::fromStdString(json::dumpJson(arg))},
            {}, &pid)) {
        widgetRunLog().error("Aplikaci Tarn nelze spustit");
        return;
    }
    // The pidfd stays tied to this process, even if its number is later reused.
    started_.reset(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
}

} // namespace tarn::widgets
