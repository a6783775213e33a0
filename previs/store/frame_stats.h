#pragma once
// Frame time stamps for the statistics, and the settings and timings the
// store shares with the render side under one lock.
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

namespace tarn::previs {

class FrameStats {
public:
    static constexpr std::size_t kCapacity = 2400;
    struct Summary {
        int frames = 0;
        double fps = 0;
        double low1 = 0;    // 1 % low frame rate
        double frameMs = 0; // mean frame time
    };

    void record(double t);
    void record(const std::vector<double>& times);
    // Over the stamps no older than `window` seconds before the newest; with
    // fewer than three only the count is set.
    Summary summary(double window) const;
    void clear() { stamps_.clear(); }
    const std::vector<double>& stamps() const { return stamps_; }

private:
    std::vector<double> stamps_; // oldest first
};

// Bloom settings, frame times and GPU times handed between the store and the
// render callback; every field is read and written under the lock.
class PostEffectResources {
public:
    struct Bloom {
        bool enabled = false;
        float strength = 0.6f;
        float threshold = 0.85f;
    };
    void setBloom(const Bloom& bloom);
    Bloom bloom() const;
    void addFrameTime(double t);
    std::vector<double> takeFrameTimes();
    void addGpuMs(double ms); // keeps the newest 120
    std::optional<double> meanGpuMs() const;

private:
    mutable std::mutex lock_;
    Bloom bloom_;
    std::vector<double> frameTimes_;
    std::vector<double> gpuMs_;
};

} // namespace tarn::previs
