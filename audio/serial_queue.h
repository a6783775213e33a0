#pragma once
// One worker thread running posted work in order, with an optional
// repeating tick (the playback's gain timer).
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tarn::audio {

class SerialQueue {
public:
    SerialQueue();
    ~SerialQueue(); // runs what is queued, then stops
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void post(std::function<void()> work);
    // Runs `work` on the queue and waits for it.
    void sync(std::function<void()> work);
    // Calls `tick` on the queue every `period` until stopped (none: stopped).
    void setTick(std::function<void()> tick, std::chrono::milliseconds period = std::chrono::milliseconds(10));
    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    void loop();
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> work_;
    std::function<void()> tick_;
    std::chrono::milliseconds period_{10};
    std::chrono::steady_clock::time_point nextTick_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace tarn::audio
