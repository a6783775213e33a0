#pragma once
// Background work on threads the program owns (never a process-wide pool
// whose threads outlive their users). A pool's size is its most: it starts
// no thread until work comes, another only while queued work finds none
// waiting, and a thread left without work for a while ends; so an idle pool
// costs no threads. shutdown(), which the destructor calls, lets the queued
// work finish and joins every thread: whatever the tasks use must only
// outlive the pool.
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/sequence_checker.h"
#include "core/task_loop.h"

namespace tarn {

class ThreadPool final : public TaskQueue {
public:
    // How long a thread waits for work before it ends.
    static constexpr double kIdleSeconds = 10;

    // At most `threads`; 0: as many as the machine has cores, at most 4.
    explicit ThreadPool(std::string name, unsigned threads = 0, double idleSeconds = kIdleSeconds);
    ~ThreadPool() override;
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void post(std::function<void()> fn) override;
    TaskHandle postDelayed(double seconds, std::function<void()> fn) override;
    // True on one of the pool's threads.
    bool runsTasksInCurrentSequence() const override;

    // Not from one of the pool's own tasks. Work posted afterwards is dropped.
    void shutdown();
    // Threads running now, and the most it runs.
    std::size_t threadCount() const;
    std::size_t threadLimit() const { return limit_; }

private:
    struct Worker {
        std::thread thread;
        bool ended = false; // under mutex_: it has left its loop and only returns
    };
    // Under mutex_: one more thread, unless the pool is full.
    void startThread();
    void serve(Worker* worker);

    std::string name_;
    unsigned limit_;
    double idleSeconds_;
    TaskLoop loop_;
    mutable std::mutex mutex_; // workers_, live_ and shut_
    std::list<Worker> workers_;
    std::size_t live_ = 0;
    bool shut_ = false;
    // Delayed tasks reach the pool through this while it lives.
    struct Anchor {
        std::mutex mutex;
        ThreadPool* pool = nullptr;
    };
    std::shared_ptr<Anchor> anchor_;
    TARN_SEQUENCE_CHECKER(owner_); // shutdown by the owner only
};

} // namespace tarn
