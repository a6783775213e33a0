#pragma once
// A Qt widget that shows rendered frames of an entity tree: the Qt side of
// the renderer, kept in its own library so the renderer stays free of Qt.
#include <QImage>
#include <QWidget>

#include <memory>

#include "gpu/device.h"
#include "render/renderer.h"
#include "scene/entity.h"

namespace tarn::render {

class SceneView : public QWidget {
public:
    // The device must outlive the view.
    explicit SceneView(gpu::Device& device, QWidget* parent = nullptr);
    ~SceneView() override;

    void setScene(scene::EntityRef root, scene::EntityRef camera);
    RenderOptions& options() { return options_; }
    // Draws one frame at the widget's size (in device pixels) and shows it;
    // false (the last frame stays) when it could not be drawn.
    bool renderFrame();
    const QImage& frame() const { return frame_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    gpu::Device& device_;
    std::unique_ptr<Renderer> renderer_;
    scene::EntityRef root_;
    scene::EntityRef camera_;
    RenderOptions options_;
    gpu::TextureRef color_;
    gpu::TextureRef depth_;
    QImage frame_;
};

} // namespace tarn::render
