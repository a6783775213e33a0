#pragma once
// The live view's native views: LiveViewTile shows one camera of the frame
// bus, drawn aspect-fit on black from the decoder's newest picture (made on
// the decoder's queue, so painting copies nothing); LiveViewLocalPreview
// shows a local capture source, held from the registry while its "sourceId"
// asks for it, acquisitions that come back late (a newer generation) given
// back at once.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <QPointer>
#include <QWidget>

#include "core/task_queue.h"
#include "core/thread_pool.h"
#include "engine/lv_capture_source.h"
#include "engine/lv_tile_render_view.h"
#include "host/module_definition.h"
#include "host/native_ui_view.h"

namespace tarn::liveview {

class LvEngine;

// The widget a tile or preview draws with: the slot's newest picture, aspect-fit on black.
QWidget* lvMakePictureWidget(std::shared_ptr<LvPictureSlot> slot);

class LiveViewTile : public host::NativeUIView {
public:
    explicit LiveViewTile(LvEngine& engine);
    ~LiveViewTile() override;
    static void declare(host::ViewBuilder<LiveViewTile>& v);

    void setCameraId(const std::string& text);
    void setLayer(const std::string& text);
    void didMoveToWindow() override;
    LvTileRenderView& renderView() { return *render_; }

protected:
    QWidget* createWidget() override;

private:
    std::shared_ptr<QPointer<QWidget>> widget_ = std::make_shared<QPointer<QWidget>>();
    std::shared_ptr<std::atomic<bool>> repaintPosted_ = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<LvTileRenderView> render_;
    std::optional<std::string> cameraId_;
    LvLayer layer_ = LvLayer::preview;
};

class LiveViewLocalPreview : public host::NativeUIView {
public:
    // `acquireQueue` runs the registry's blocking acquisitions; a pool of its own by default.
    explicit LiveViewLocalPreview(LvCaptureRegistry& registry, TaskQueue* acquireQueue = nullptr);
    ~LiveViewLocalPreview() override;
    static void declare(host::ViewBuilder<LiveViewLocalPreview>& v);

    void setSourceId(const std::string& text);
    void didMoveToWindow() override;
    std::optional<std::string> held() const { return held_; }
    std::optional<std::string> pending() const { return pending_; }
    std::shared_ptr<LvPictureSlot> pictures() const { return pictures_; }

protected:
    QWidget* createWidget() override;

private:
    void update();
    void detach();
    LvPixelHandler previewHandler() const;

    LvCaptureRegistry& registry_;
    std::unique_ptr<ThreadPool> pool_;
    TaskQueue* acquireQueue_ = nullptr;
    std::shared_ptr<QPointer<QWidget>> widget_ = std::make_shared<QPointer<QWidget>>();
    std::shared_ptr<std::atomic<bool>> repaintPosted_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<LvPictureSlot> pictures_ = std::make_shared<LvPictureSlot>();
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
    std::optional<std::string> sourceId_;
    std::optional<std::string> pending_;
    std::optional<std::string> held_;
    std::shared_ptr<LvCaptureSource> heldSource_;
    std::uint64_t previewToken_ = 0;
    std::shared_ptr<std::uint64_t> generation_ = std::make_shared<std::uint64_t>(0);
};

} // namespace tarn::liveview
