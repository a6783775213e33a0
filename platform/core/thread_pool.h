#pragma once
// Background work on threads the program owns (never a process-wide pool
// whose threads outlive their users). A pool starts no thread until work
// comes, and starts another only while queued work finds none waiting, up
// to its size: an idle owner costs no threads. shutdown(), which the
// destructor calls, lets the queued work finish and joins every thread:
// whatever the tasks use must only outlive the pool.
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/sequence_checker.h"
#include "core/task_loop.h"

namespace tarn {

class ThreadPool final : public TaskQueue {
public:
    // At most `threads`; 0: as many as the machine has cores, at most 4.
    explicit ThreadPool(std::string name, unsigned threads = 0);
    ~ThreadPool() override;
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void post(std::function<void()> fn) override;
    TaskHandle postDelayed(double seconds, std::function<void()> fn) override;
    // True on one of the pool's threads.
    bool runsTasksInCurrentSequence() const override;

    // Not from one of the pool's own tasks. Work posted afterwards is dropped.
    void shutdown();
    // Threads started so far, and the most it starts.
    std::size_t threadCount() const;
    std::size_t threadLimit() const { return limit_; }

private:
    // Under mutex_: one more thread, unless the pool is full.
    void startThread();

    std::string name_;
    unsigned limit_;
    TaskLoop loop_;
    mutable std::mutex mutex_; // threads_ and shut_
    std::vector<std::thread> threads_;
    bool shut_ = false;
    TARN_SEQUENCE_CHECKER(owner_); // shutdown by the owner only
};

} // namespace tarn
