// The synthetic camera: draws the test pattern on its own thread at the
// configured rate; a frame whose time has already passed is skipped and
// counted as dropped, as a camera discards late frames.
#include <chrono>
#include <condition_variable>
#include <thread>

#include "engine/lv_capture_source.h"
#include "engine/lv_test_pattern.h"

namespace tarn::liveview {

namespace {

double patternNowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// start() launches one thread that runs until stop(); the mutex guards the stop flag and the
// condition variable cuts the wait for the next frame short. Size and rate are read by that thread
// without the lock, so configure() belongs before start().
class LvPatternDevice final : public LvCaptureDevice {
public:
    LvPatternDevice(int width, int height) : width_(width), height_(height) {}
    // The thread uses the members, so it must be joined before they are destroyed.
    ~LvPatternDevice() override { stop(); }

    std::vector<LvCaptureFormat> formats() override {
        return {LvCaptureFormat{0, width_, height_, {LvFrameRateRange{1, 30}}}};
    }
    Expected<void, LvFailure> configure(const LvCaptureFormat& format, double fps) override {
        width_ = format.width;
        height_ = format.height;
        // A zero or negative rate falls back to 30, which also keeps the interval in run() finite.
        fps_ = fps > 0 ? fps : 30;
        return {};
    }
    void start(LvCaptureSink sink) override {
        // Assigning to a std::thread that is still joinable would terminate the process.
        stop();
        std::lock_guard lock(mutex_);
        stopping_ = false;
        thread_ = std::thread([this, sink = std::move(sink)] { run(sink); });
    }
    // Returns at once when no thread is running. The lock is released before the join because
    // run() needs it to see the flag. A sink callback must not call this, as the thread would then
    // join itself.
    void stop() override {
        {
            std::lock_guard lock(mutex_);
            if (!thread_.joinable()) return;
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

private:
    void run(const LvCaptureSink& sink) {
        const double interval = 1.0 / fps_;
        double next = patternNowSeconds();
        std::uint32_t counter = 0;
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                const auto deadline = std::chrono::steady_clock::time_point(
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(next)));
                wake_.wait_until(lock, deadline, [this] { return stopping_; });
                if (stopping_) return;
            }
            const double now = patternNowSeconds();
            // At 30 fps the interval is 33.3 ms. Waking 90 ms late skips two frames, leaving 23.3
            // ms, and the counter rises by two so a reader sees the gap.
            if (now - next > interval) {
                // Late by more than a frame: skip to the present.
                while (now - next > interval) {
                    next += interval;
                    ++counter;
                    if (sink.dropped) sink.dropped();
                }
            }
            // Drawing and the callbacks run without the mutex, so a slow sink does not block
            // stop() from setting the flag.
            auto picture = LvPicture::make(width_, height_);
            if (picture) {
                // Steady-clock milliseconds cut to 32 bits, which wrap after about 49.7 days.
                const auto millis = static_cast<std::uint32_t>(static_cast<std::uint64_t>(now * 1000.0));
                lvDrawTestPattern(*picture, LvPatternCode{counter, millis});
                if (sink.picture) sink.picture(picture, now);
            }
            ++counter;
            // Stepping from the planned time, not from `now`, keeps small delays from adding up.
            next += interval;
        }
    }

    int width_;
    int height_;
    double fps_ = 30;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace

std::unique_ptr<LvCaptureDevice> lvMakePatternDevice(int width, int height) {
    return std::make_unique<LvPatternDevice>(width, height);
}

} // namespace tarn::liveview
