#include "mesh-gradient/mesh_gradient_widget.h"

#include <QDateTime>
#include <QPainter>

namespace tarn::components {

MeshGradientWidget::MeshGradientWidget(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    now_ = [] { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; };
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1000 / 60);
    connect(&timer_, &QTimer::timeout, this, [this] { update(); });
}

void MeshGradientWidget::setSettings(MeshGradientSettings s) {
    settings_ = std::move(s);
    updateTimer();
    update();
}

double MeshGradientWidget::phase() const { return meshPhase(settings_, meshSecondsSince2001(now_())); }

void MeshGradientWidget::updateTimer() {
    // No frames for a still mesh or one nobody sees.
    if (settings_.animated && isVisible())
        timer_.start();
    else
        timer_.stop();
}

void MeshGradientWidget::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    updateTimer();
}

void MeshGradientWidget::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    updateTimer();
}

void MeshGradientWidget::paintEvent(QPaintEvent*) {
    if (width() <= 0 || height() <= 0) return;
    // The mesh is smooth everywhere: a quarter of the pixels, scaled up, looks
    // the same and keeps a full-window background within a 60 Hz frame.
    const QSize raster((width() + 1) / 2, (height() + 1) / 2);
    if (frame_.size() != raster) frame_ = QImage(raster, QImage::Format_ARGB32_Premultiplied);
    paint::MeshGradient mesh = meshGradientAt(settings_, phase());
    // A speed so great the phase overflows: the mesh stays where it was.
    if (meshPointsFinite(mesh.points))
        lastPoints_ = mesh.points;
    else
        mesh.points = lastPoints_;
    paint::rasterizeMeshGradient(mesh, reinterpret_cast<std::uint32_t*>(frame_.bits()), frame_.width(), frame_.height(),
                                 static_cast<int>(frame_.bytesPerLine() / 4));
    QPainter p(this);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(rect(), frame_);
    ++frames_;
}

} // namespace tarn::components
