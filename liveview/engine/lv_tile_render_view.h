#pragma once
// What a live-view tile shows and how it meets the frame bus, without the
// widget: the camera and layer, the registration while the tile is in a
// window, the decoder (kept across leaving the window, dropped when the
// camera changes) and the newest decoded picture for the widget to draw.
// Main thread only, except the picture slot and the repaint call, which the
// decoder's queue uses.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/lv_tile_decoder.h"
#include "transport/lv_frame_bus.h"

namespace tarn::liveview {

// The newest picture, handed from the decoder's queue to the widget without a copy.
class LvPictureSlot {
public:
    void put(LvDecodedPictureRef picture);
    LvDecodedPictureRef take() const;

private:
    mutable std::mutex mutex_;
    LvDecodedPictureRef picture_;
};

class LvTileRenderView {
public:
    // `repaint` runs on the decoder's queue after each new picture.
    LvTileRenderView(LvFrameBus& bus, std::function<void()> repaint);
    ~LvTileRenderView();
    LvTileRenderView(const LvTileRenderView&) = delete;
    LvTileRenderView& operator=(const LvTileRenderView&) = delete;

    // The camera id as text: a decimal unsigned 32-bit number, else no camera.
    void show(const std::optional<std::string>& cameraId, LvLayer layer);
    void setInWindow(bool inWindow);
    // Leaves the bus and resets the decoder, keeping camera and layer (the tile's removal).
    void detach();

    std::shared_ptr<LvPictureSlot> pictures() const { return pictures_; }
    std::optional<std::uint32_t> camera() const { return camera_; }
    LvLayer layer() const { return layer_; }
    std::optional<std::uint64_t> token() const { return token_; }
    bool hasDecoder() const { return decoder_ != nullptr; }

private:
    void attach();
    void reset();

    LvFrameBus& bus_;
    std::function<void()> repaint_;
    std::shared_ptr<LvPictureSlot> pictures_ = std::make_shared<LvPictureSlot>();
    std::shared_ptr<LvTileDecoder> decoder_;
    std::optional<std::uint64_t> token_;
    std::optional<std::uint32_t> camera_;
    LvLayer layer_ = LvLayer::preview;
    bool inWindow_ = false;
};

// "12" and "+12" read; "abc", "", "-1" and 2^32 do not.
std::optional<std::uint32_t> lvReadCameraId(const std::string& text);

} // namespace tarn::liveview
