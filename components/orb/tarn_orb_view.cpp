#include "orb/tarn_orb_view.h"

#include <cmath>

#include <QPainter>
#include <QTimerEvent>

#include "core/json_fields.h"
#include "orb/orb_gpu.h"
#include "orb/orb_shader.h"

namespace tarn::components {

// Not opaque: what lies behind is drawn first, so each frame replaces the last.
OrbWidget::OrbWidget() { clock_.start(); }

void OrbWidget::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (!timer_) timer_ = startTimer(1000 / 60, Qt::PreciseTimer);
}

void OrbWidget::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    if (timer_) killTimer(timer_);
    timer_ = 0;
}

void OrbWidget::timerEvent(QTimerEvent* e) {
    if (e->timerId() == timer_) update();
}

void OrbWidget::paintEvent(QPaintEvent*) {
    const qreal dpr = devicePixelRatioF();
    const int w = static_cast<int>(std::lround(width() * dpr)), h = static_cast<int>(std::lround(height() * dpr));
    if (w <= 0 || h <= 0) return;
    const float t = time();
    auto image = OrbGpu::shared().render(w, h, t);
    frame_ = image ? std::move(*image) : renderOrbReference(w, h, t);
    frame_.setDevicePixelRatio(dpr);
    ++frames_;
    QPainter(this).drawImage(QPointF(0, 0), frame_);
}

TarnOrbView::TarnOrbView() {
    setBackgroundColor(ui::Color::clear());
    setOpaque(false);
}

QWidget* TarnOrbView::createWidget() {
    orb_ = new OrbWidget(); // owned by ui::View
    return orb_;
}

host::ModuleDefinition TarnOrbModule::definition() {
    host::ModuleDefinition d("TarnOrb");
    // Read when JavaScript asks: the device starts then, not when the app does.
    d.lazyConstant("available", [] { return Json(OrbGpu::shared().available()); });
    d.view<TarnOrbView>("TarnOrbView", [](host::ViewBuilder<TarnOrbView>&) {});
    return d;
}

} // namespace tarn::components
