#pragma once
// Each long audio job runs on a thread of its own; the owner joins them all
// when it goes away (after cancelling the jobs), so no job outlives it.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tarn::audio {

class JobThreads {
public:
    JobThreads() = default;
    ~JobThreads() { joinAll(); }
    JobThreads(const JobThreads&) = delete;
    JobThreads& operator=(const JobThreads&) = delete;

    void start(std::function<void()> work);
    void joinAll();

private:
    std::mutex mutex_;
    struct Job {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Job> threads_;
    bool closed_ = false;
};

} // namespace tarn::audio
