#pragma once
// Which kind of interface the device uses, for the TarnLan module: answers
// `current()` and reports changes of the link. Path reports come from a
// source (rtnetlink on Linux, a fake in tests) and are handled on the
// watcher's queue; waiters get the first report or "other" after 2 s.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/task_handle.h"
#include "core/task_queue.h"
#include "lan/lan_events.h"

namespace tarn::lan {

// One report of the network path: whether it is usable and which kinds of
// interface it runs over.
struct LanPath {
    bool satisfied = false;
    bool wired = false;
    bool wifi = false;
    bool cellular = false;
};
LanLink linkOfPath(const LanPath& path);

class LanPathSource {
public:
    virtual ~LanPathSource() = default;
    // Reports the path now and after every change, from any thread.
    virtual void start(std::function<void(LanPath)> onPath) = 0;
    // No report starts after this returns.
    virtual void stop() = 0;
};

// Interfaces read from the kernel: up, with carrier, and an IPv4 or a
// non-link-local IPv6 address; re-read on every rtnetlink link, address or
// route message.
std::unique_ptr<LanPathSource> makeSystemPathSource();

class LanPathWatcher : public std::enable_shared_from_this<LanPathWatcher> {
public:
    static constexpr double kWaitSeconds = 2.0;

    LanPathWatcher(TaskQueue& queue, std::unique_ptr<LanPathSource> source);
    ~LanPathWatcher();

    // Starts the source once; does nothing after stop().
    void start();
    void stop();
    // The link: at once when known, else after the first report or "other"
    // after 2 s (also at stop). `answer` runs on the watcher's queue or at once.
    void current(std::function<void(LanLink)> answer);
    // Called on the watcher's queue with each change of the link.
    void setOnChange(std::function<void(LanLink)> onChange);

private:
    void report(const LanPath& path);
    void expireWaiter(std::uint64_t id);

    TaskQueue& queue_;
    std::unique_ptr<LanPathSource> source_;
    std::mutex mutex_;
    bool started_ = false;
    bool stopped_ = false;
    std::optional<LanLink> current_;
    std::uint64_t nextWaiter_ = 1;
    std::map<std::uint64_t, std::function<void(LanLink)>> waiters_;
    std::map<std::uint64_t, TaskHandle> limits_;
    std::function<void(LanLink)> onChange_;
};

} // namespace tarn::lan
