#pragma once
// The two-layer H.264 encoder of one video source, on libx264: one encoder
// session per demanded layer (`preview`, `full`), sized, paced and rated by
// LvEncodeParams, each picture handed to the owner as an LvFrame (NAL units
// with 4-byte big-endian lengths; SPS and PPS as the parameter sets of every
// keyframe). Live settings: zero latency, no B-frames, High profile, a
// keyframe at least every 2 s. Bit rate and frame rate change in place; a
// new size starts a new session with a keyframe. It never fails towards its
// caller: what goes wrong is counted in dropped().
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "engine/lv_picture.h"
#include "transport/lv_frame.h"
#include "transport/lv_layer.h"
#include "transport/lv_values.h"

namespace tarn::liveview {

struct LvEncodeParams {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t bitrate = 0; // bit/s
    double fps = 0;
    double keyframeInterval = 2.0; // seconds
    bool operator==(const LvEncodeParams&) const = default;

    static LvEncodeParams make(LvLayer layer, std::int64_t sourceWidth, std::int64_t sourceHeight, LvThermal thermal,
                               double fps);
};

class LvEncoder {
public:
    struct Info {
        std::int64_t width = 0;
        std::int64_t height = 0;
        double fps = 0;
        bool operator==(const Info&) const = default;
    };
    using Output = std::function<void(const LvFrame&)>;

    explicit LvEncoder(Output output);
    ~LvEncoder();
    LvEncoder(const LvEncoder&) = delete;
    LvEncoder& operator=(const LvEncoder&) = delete;

    void setDemand(LvLayerSet demand);
    void setThermal(LvThermal thermal);
    void requestKeyframe(LvLayer layer);
    void invalidate();
    // The next picture of every layer is encoded whatever its time: a new
    // source's first picture, which would otherwise fall to pacing and lose
    // the keyframe asked for with it.
    void resetPacing();
    // Any thread; calls are serialised. The output runs on the calling thread
    // after the encoder's locks are released.
    void encode(const LvPictureRef& picture, double ptsSeconds, double fps);

    Info info();
    std::int64_t dropped() const { return dropped_.load(); }

    // Inspection: the parameters a layer's session runs with, and which
    // session it is (a number that grows with every session made).
    struct LayerView {
        LvEncodeParams params;
        std::uint64_t session = 0;
    };
    std::optional<LayerView> layer(LvLayer layer);

    // Encoder threads per session (0: libx264 chooses); for benches.
    static void setThreadsForTesting(int threads);

private:
    struct Control {
        LvLayerSet demand;
        LvLayerSet forceKeyframe;
        LvThermal thermal = LvThermal::nominal;
        bool invalidated = false;
    };
    struct LayerState;
    std::unique_ptr<LayerState> makeLayer(LvLayer layer, const LvEncodeParams& params, std::int64_t sourceWidth,
                                          std::int64_t sourceHeight, LvThermal thermal);

    const Output output_;
    std::mutex controlMutex_;
    Control control_;
    std::mutex layersMutex_;
    std::map<LvLayer, std::unique_ptr<LayerState>> layers_;
    std::uint64_t sessions_ = 0;
    std::atomic<std::int64_t> dropped_{0};
    std::mutex infoMutex_;
    Info info_;
};

} // namespace tarn::liveview
