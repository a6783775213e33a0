#pragma once
// One tile's H.264 decoder on libavcodec. Frames wait for a keyframe (at the
// start, after a decoding error, after a layer switch on a delta frame); the
// decoder is rebuilt only when a keyframe brings other parameter sets; a
// tile that cannot use its frames asks for a keyframe at most every 0.5 s.
// Decoded pictures are turned into 32-bit RGB on the decoder's own queue, so
// the tile only draws them. Pictures larger than the cap are refused.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/task_queue.h"
#include "transport/lv_frame.h"
#include "transport/lv_layer.h"

namespace tarn::liveview {

// Pixels as QImage::Format_RGB32 wants them (0xffRRGGBB words).
struct LvDecodedPicture {
    int width = 0;
    int height = 0;
    int stride = 0;
    std::vector<std::uint8_t> pixels;
    std::uint64_t ptsMicros = 0;
    LvLayer layer = LvLayer::preview;
};
using LvDecodedPictureRef = std::shared_ptr<const LvDecodedPicture>;

inline constexpr std::int64_t kLvMaxDecodedPixels = 8192LL * 8192LL;

class LvTileDecoder {
public:
    using Show = std::function<void(const LvDecodedPictureRef&)>;
    using NeedKeyframe = std::function<void(LvLayer)>;
    struct Options {
        std::function<std::uint64_t()> clock; // monotonic nanoseconds; the system's by default
        std::int64_t maxPixels = kLvMaxDecodedPixels;
        TaskQueue* queue = nullptr; // a serial queue of the tile pool by default
    };

    LvTileDecoder(Show show, NeedKeyframe onNeedKeyframe);
    LvTileDecoder(Show show, NeedKeyframe onNeedKeyframe, Options options);
    ~LvTileDecoder();
    LvTileDecoder(const LvTileDecoder&) = delete;
    LvTileDecoder& operator=(const LvTileDecoder&) = delete;

    // Any thread: hand over and return.
    void decode(const LvFrame& frame);
    void reset();

    // The same on the caller's thread, for the decoder's queue and tests.
    void decodeNow(const LvFrame& frame);
    void resetNow();
    bool waitingForKeyframe() const;
    std::optional<LvLayer> currentLayer() const;
    int formatsMade() const;

private:
    struct Core;
    std::shared_ptr<Core> core_;
    std::shared_ptr<TaskQueue> ownQueue_;
    TaskQueue* queue_ = nullptr;
};

} // namespace tarn::liveview
