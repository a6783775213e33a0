/*
 * Connects one tile to the frame bus and a decoder, and reads camera ids. show() and setInWindow()
 * store what is wanted, then attach() adjusts the registration: update it, create it or remove it.
 * Frames go from the bus to the decoder's queue; pictures come back through the shared slot,
 * followed by the repaint call.
 */
#include "engine/lv_tile_render_view.h"

#include <charconv>

namespace tarn::liveview {

void LvPictureSlot::put(LvDecodedPictureRef picture) {
    std::lock_guard lock(mutex_);
    picture_ = std::move(picture);
}

LvDecodedPictureRef LvPictureSlot::take() const {
    std::lock_guard lock(mutex_);
    return picture_;
}

std::optional<std::uint32_t> lvReadCameraId(const std::string& text) {
    std::string_view v = text;
    bool negative = false;
    if (!v.empty() && (v.front() == '+' || v.front() == '-')) {
        negative = v.front() == '-';
        v.remove_prefix(1);
    }
    if (v.empty()) return std::nullopt;
    std::uint32_t n = 0;
    // from_chars accepts no sign for an unsigned type, hence the parsing above; "-0" still reads
    // as 0.
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc{} || end != v.data() + v.size()) return std::nullopt;
    if (negative && n != 0) return std::nullopt;
    return n;
}

LvTileRenderView::LvTileRenderView(LvFrameBus& bus, std::function<void()> repaint)
    : bus_(bus), repaint_(std::move(repaint)) {}

LvTileRenderView::~LvTileRenderView() {
    if (token_) bus_.unregister(*token_);
}

void LvTileRenderView::show(const std::optional<std::string>& cameraId, LvLayer layer) {
    const std::optional<std::uint32_t> camera = cameraId ? lvReadCameraId(*cameraId) : std::nullopt;
    // Another layer of the same camera keeps the decoder, which itself waits for that layer's
    // keyframe.
    if (camera == camera_) {
        if (layer == layer_) return;
        layer_ = layer;
        attach();
        return;
    }
    camera_ = camera;
    layer_ = layer;
    reset();
    attach();
}

void LvTileRenderView::setInWindow(bool inWindow) {
    inWindow_ = inWindow;
    attach();
}

void LvTileRenderView::detach() {
    if (token_) bus_.unregister(*token_);
    token_.reset();
    if (decoder_) decoder_->reset();
}

void LvTileRenderView::reset() {
    if (token_) bus_.unregister(*token_);
    token_.reset();
    if (decoder_) decoder_->reset();
    decoder_.reset();
}

void LvTileRenderView::attach() {
    if (inWindow_ && camera_ && token_) {
        bus_.update(*token_, *camera_, layer_);
        return;
    }
    if (inWindow_ && camera_) {
        if (!decoder_) {
            // The callbacks capture the slot, the repaint function and the bus, not this view,
            // because a queued job may outlive it. The bus must outlive those jobs.
            const std::uint32_t camera = *camera_;
            LvFrameBus* bus = &bus_;
            decoder_ = std::make_shared<LvTileDecoder>(
                [slot = pictures_, repaint = repaint_](const LvDecodedPictureRef& picture) {
                    slot->put(picture);
                    if (repaint) repaint();
                },
                [bus, camera](LvLayer layer) { bus->requestKeyframe(camera, layer); });
        }
        token_ = bus_.registerTile(*camera_, layer_, [decoder = decoder_](const LvFrame& f) { decoder->decode(f); });
        return;
    }
    if (token_) bus_.unregister(*token_);
    token_.reset();
}

} // namespace tarn::liveview
