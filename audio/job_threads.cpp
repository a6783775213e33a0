#include "audio/job_threads.h"

#include <algorithm>

namespace tarn::audio {

void JobThreads::start(std::function<void()> work) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return; // the owner is going away; the work is dropped with it
    // Finished threads are joined here so the list stays short.
    std::erase_if(threads_, [](Job& j) {
        if (!j.done->load()) return false;
        j.thread.join();
        return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    threads_.push_back(Job{std::thread([work = std::move(work), done] {
                               work();
                               done->store(true);
                           }),
                           done});
}

void JobThreads::joinAll() {
    std::vector<Job> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        threads.swap(threads_);
    }
    for (auto& j : threads)
        if (j.thread.joinable()) j.thread.join();
}

} // namespace tarn::audio
