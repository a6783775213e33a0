/*
 * Draws pictures from a slot in a Qt widget and feeds that slot from two sides. A tile passes its
 * camera, layer and window state to a render view, while the local preview acquires a capture
 * source on a queue and converts its pictures itself. Producers put a picture in the slot and then
 * request a repaint, which is posted to the main queue. The preview's acquisition state belongs to
 * the main queue, and a generation number tells a current result from one that was overtaken.
 */
#include "engine/lv_qt_views.h"

#include <QImage>
#include <QPainter>

extern "C" {
#include <libswscale/swscale.h>
}

#include "core/json_fields.h"
#include "core/logger.h"
#include "core/scheduler.h"
#include "engine/lv_engine.h"

namespace tarn::liveview {

namespace {

const Logger& viewsLog() {
    static const Logger log("cz.tarn.app", "liveview");
    return log;
}

// Draws the newest picture aspect-fit on black.
class LvPictureWidget : public QWidget {
public:
    explicit LvPictureWidget(std::shared_ptr<LvPictureSlot> slot) : slot_(std::move(slot)) {
        // Qt then skips clearing the background, which is why paintEvent() must fill the whole
        // widget.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        const LvDecodedPictureRef picture = slot_->take();
        // Without a picture the widget stays black.
        if (!picture || picture->width < 1 || picture->height < 1) return;
        // The image reads the picture's pixels in place; `picture` keeps them alive while it draws.
        const QImage image(picture->pixels.data(), picture->width, picture->height, picture->stride,
                           QImage::Format_RGB32);
        // The smaller ratio makes both sides fit: 1280x720 in 800x600 gives min(0.625, 0.833), so
        // 800x450 is drawn with 75 pixels of black above and below.
        const double scale =
            std::min(static_cast<double>(width()) / image.width(), static_cast<double>(height()) / image.height());
        const QSizeF shown(image.width() * scale, image.height() * scale);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(
            QRectF((width() - shown.width()) / 2, (height() - shown.height()) / 2, shown.width(), shown.height()),
            image);
    }

private:
    std::shared_ptr<LvPictureSlot> slot_;
};

// One repaint waiting at a time; pictures in between are simply newer.
std::function<void()> viewsRepaint(std::shared_ptr<QPointer<QWidget>> widget,
                                   std::shared_ptr<std::atomic<bool>> posted) {
    return [widget, posted] {
        // The first caller sets the flag and posts; later callers return until that task has run.
        if (posted->exchange(true)) return;
        onMain([widget, posted] {
            // Cleared before update(), so a picture arriving from here on can post its own
            // repaint. The QPointer is null once the widget is deleted, and the task then does
            // nothing.
            posted->store(false);
            if (QWidget* w = widget->data()) w->update();
        });
    };
}

// A value that is not a string counts as empty, which clears the camera or source and selects the
// preview layer.
std::string viewsText(const Json& j) { return j.is_string() ? j.get<std::string>() : std::string(); }

// Frees the scaler context with the last copy of the handler that shares it.
struct ViewsScaler {
    SwsContext* sws = nullptr;
    ~ViewsScaler() { sws_freeContext(sws); }
};

// NV12 to 32-bit RGB for the preview, on the capture thread.
LvDecodedPictureRef viewsPreviewPicture(const LvPicture& p, SwsContext*& sws) {
    // BGRA bytes match QImage's Format_RGB32 on a little-endian machine, so painting needs no
    // further conversion.
    sws = sws_getCachedContext(sws, p.width, p.height, AV_PIX_FMT_NV12, p.width, p.height, AV_PIX_FMT_BGRA, SWS_POINT,
                               nullptr, nullptr, nullptr);
    if (!sws) return nullptr;
    auto out = std::make_shared<LvDecodedPicture>();
    out->width = p.width;
    out->height = p.height;
    out->stride = p.width * 4;
    out->pixels.resize(static_cast<std::size_t>(out->stride) * static_cast<std::size_t>(p.height));
    const std::uint8_t* src[2] = {p.y(), p.uv()};
    const int srcStride[2] = {p.width, p.width};
    std::uint8_t* dst[1] = {out->pixels.data()};
    const int dstStride[1] = {out->stride};
    sws_scale(sws, src, srcStride, 0, p.height, dst, dstStride);
    return out;
}

} // namespace

QWidget* lvMakePictureWidget(std::shared_ptr<LvPictureSlot> slot) { return new LvPictureWidget(std::move(slot)); }

// ---- LiveViewTile ----

LiveViewTile::LiveViewTile(LvEngine& engine)
    : render_(std::make_unique<LvTileRenderView>(engine.bus(), viewsRepaint(widget_, repaintPosted_))) {}

LiveViewTile::~LiveViewTile() {
    // Removal: leave the bus; the decoder is reset and goes with the view.
    render_->detach();
}

QWidget* LiveViewTile::createWidget() {
    auto* w = new LvPictureWidget(render_->pictures());
    *widget_ = w;
    return w;
}

void LiveViewTile::setCameraId(const std::string& text) {
    cameraId_ = text.empty() ? std::nullopt : std::optional(text);
    render_->show(cameraId_, layer_);
}

void LiveViewTile::setLayer(const std::string& text) {
    // Text other than "full" means the preview layer.
    layer_ = text == "full" ? LvLayer::full : LvLayer::preview;
    render_->show(cameraId_, layer_);
}

void LiveViewTile::didMoveToWindow() { render_->setInWindow(window() != nullptr); }

void LiveViewTile::declare(host::ViewBuilder<LiveViewTile>& v) {
    using host::ArgType;
    v.prop("cameraId", ArgType::String, [](LiveViewTile& t, const Json& j) { t.setCameraId(viewsText(j)); });
    v.prop("layer", ArgType::String, [](LiveViewTile& t, const Json& j) { t.setLayer(viewsText(j)); });
}

// ---- LiveViewLocalPreview ----

LiveViewLocalPreview::LiveViewLocalPreview(LvCaptureRegistry& registry, TaskQueue* acquireQueue)
    : registry_(registry), acquireQueue_(acquireQueue) {
    // A single worker, so acquisitions run one after another in the order they were posted.
    if (!acquireQueue_) {
        pool_ = std::make_unique<ThreadPool>("cz.tarn.app.liveview.preview", 1);
        acquireQueue_ = pool_.get();
    }
}

// Must run on the main queue, like the posted results, so none of them can be halfway through when
// the members go. With a queue passed in nothing is joined here; a late result finds alive_ false
// and touches only the registry, which must therefore outlive it.
LiveViewLocalPreview::~LiveViewLocalPreview() {
    sourceId_.reset();
    detach();
    *alive_ = false;
    pool_.reset(); // joins an acquisition in flight; its result is given back on the main queue
}

QWidget* LiveViewLocalPreview::createWidget() {
    auto* w = new LvPictureWidget(pictures_);
    *widget_ = w;
    return w;
}

void LiveViewLocalPreview::setSourceId(const std::string& text) {
    const std::optional<std::string> id = text.empty() ? std::nullopt : std::optional(text);
    if (id == sourceId_) return;
    sourceId_ = id;
    update();
}

void LiveViewLocalPreview::didMoveToWindow() { update(); }

// Brings what is held or pending in line with the wanted source, which is none outside a window.
// At most one of held_ and pending_ is set, so together they name the current source, and repeated
// calls with the same wish change nothing.
void LiveViewLocalPreview::update() {
    const std::optional<std::string> wanted = window() ? sourceId_ : std::nullopt;
    const std::optional<std::string> current = held_ ? held_ : pending_;
    if (!wanted) {
        if (current) detach();
        return;
    }
    if (wanted == current) return;
    detach();
    // The first request takes generation 2, after detach() made it 1. A switch to another source
    // makes it 4, so the first result, still carrying 2, no longer matches.
    const std::uint64_t generation = ++*generation_;
    pending_ = wanted;
    LvCaptureRegistry* registry = &registry_;
    // Only the acquisition runs on the queue; members are touched back on the main queue, after
    // `alive` has been checked.
    acquireQueue_->post([this, registry, id = *wanted, generation, alive = alive_, gen = generation_] {
        auto source = registry->acquire(id);
        onMain([this, registry, id, generation, alive, gen, source = std::move(source)] {
            if (!source) {
                viewsLog().error("Live View: místní náhled nejde spustit: ", source.error().message);
                // sourceId_ stays set, so the next window change tries again, while setting the
                // same id does not.
                if (*alive && *gen == generation) pending_.reset();
                return;
            }
            // `alive` is tested first because pending_ cannot be read once the view is gone. The
            // acquisition did succeed, so it has to be given back here.
            if (!*alive || *gen != generation || pending_ != id) {
                registry->giveBack(id);
                return;
            }
            pending_.reset();
            held_ = id;
            heldSource_ = *source;
            previewToken_ = heldSource_->addPreview(previewHandler());
        });
    });
}

// The handler captures shared objects and not `this`, so a picture delivered during teardown still
// finds its slot and scaler.
LvPixelHandler LiveViewLocalPreview::previewHandler() const {
    auto scaler = std::make_shared<ViewsScaler>();
    auto repaint = viewsRepaint(widget_, repaintPosted_);
    return [slot = pictures_, repaint = std::move(repaint), scaler](const LvPictureRef& p, double) {
        if (auto picture = viewsPreviewPicture(*p, scaler->sws)) {
            slot->put(picture);
            repaint();
        }
    };
}

// The preview handler is removed before the source is given back, while heldSource_ still keeps it
// alive. Raising the generation also cancels a pending acquisition. With nothing held, this only
// clears and counts up.
void LiveViewLocalPreview::detach() {
    if (heldSource_) heldSource_->removePreview(previewToken_);
    heldSource_.reset();
    if (held_) registry_.giveBack(*held_);
    held_.reset();
    pending_.reset();
    ++*generation_;
}

void LiveViewLocalPreview::declare(host::ViewBuilder<LiveViewLocalPreview>& v) {
    v.prop("sourceId", host::ArgType::String,
           [](LiveViewLocalPreview& p, const Json& j) { p.setSourceId(viewsText(j)); });
}

} // namespace tarn::liveview
