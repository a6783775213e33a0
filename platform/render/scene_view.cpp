/*
 * Draws an entity tree into offscreen GPU textures, copies the pixels into a QImage and lets Qt
 * paint that image. Setting a scene only stores the refs; renderFrame does the GPU work, blocks
 * until it ends and queues a repaint. Painting never touches the GPU, so it can run at any time
 * and shows the last finished frame.
 */
#include "render/scene_view.h"

#include <QPainter>

#include <algorithm>

#include "render/texture_readback.h"
#include "scene/scene_error.h"

namespace tarn::render {

SceneView::SceneView(gpu::Device& device, QWidget* parent) : QWidget(parent), device_(device) {
    // On failure renderer_ stays null and every renderFrame call returns false.
    if (auto r = Renderer::create(device_)) renderer_ = std::move(*r);
    // Qt no longer clears the background, so paintEvent must cover the whole rect on both paths.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

SceneView::~SceneView() = default;

void SceneView::setScene(scene::EntityRef root, scene::EntityRef camera) {
    root_ = std::move(root);
    camera_ = std::move(camera);
}

bool SceneView::renderFrame() {
    if (!renderer_ || !root_ || !camera_) return false;
    const qreal ratio = devicePixelRatioF();
    const int w = std::clamp(static_cast<int>(width() * ratio), 1, scene::maxTextureSide);
    const int h = std::clamp(static_cast<int>(height() * ratio), 1, scene::maxTextureSide);
    if (!color_ || color_->width() != w || color_->height() != h) {
        const auto usage = gpu::usageRenderTarget | gpu::usageShaderRead;
        auto color = device_.makeTexture(gpu::TextureDescriptor::texture2D(gpu::PixelFormat::rgba8Unorm, w, h, usage));
        auto depth =
            device_.makeTexture(gpu::TextureDescriptor::texture2D(gpu::PixelFormat::depth32Float, w, h, usage));
        // The members change only once both textures exist, so checking color_ alone also vouches
        // for the size of depth_.
        if (!color || !depth) return false;
        color_ = *color;
        depth_ = *depth;
    }
    auto cb = renderer_->render(*root_, *camera_, RenderTarget{color_, depth_}, options_);
    if (!cb) return false;
    (*cb)->waitUntilCompleted();
    if ((*cb)->status() != gpu::CommandBufferStatus::completed) return false;
    auto image = readTexture(*color_);
    if (!image) return false;
    QImage out(w, h, QImage::Format_RGBA8888);
    for (int y = 0; y < h; ++y) {
        uchar* line = out.scanLine(h - 1 - y); // GL rows run bottom up
        for (int x = 0; x < w; ++x) {
            // Adding 0.5 rounds to nearest: 0.5 becomes 128, and 1.0 gives 255.5, cut to 255.
            for (int c = 0; c < 4; ++c) line[x * 4 + c] = static_cast<uchar>(image->at(x, y, c) * 255.0f + 0.5f);
        }
    }
    out.setDevicePixelRatio(ratio);
    frame_ = std::move(out);
    update();
    return true;
}

void SceneView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (frame_.isNull()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    painter.drawImage(rect(), frame_);
}

} // namespace tarn::render
