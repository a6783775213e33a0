#pragma once
// The mesh-gradient background on Qt Widgets: redrawn at 60 Hz while
// animated and shown, still at the seed's phase otherwise.
#include <array>
#include <functional>

#include <QImage>
#include <QTimer>
#include <QWidget>

#include "mesh-gradient/mesh_gradient_motion.h"

namespace tarn::components {

class MeshGradientWidget : public QWidget {
public:
    explicit MeshGradientWidget(QWidget* parent = nullptr);

    void setSettings(MeshGradientSettings s);
    const MeshGradientSettings& settings() const { return settings_; }
    // Unix time in seconds; the wall clock unless a test gives its own.
    void setClock(std::function<double()> unixNow) { now_ = std::move(unixNow); }

    bool ticking() const { return timer_.isActive(); }
    int framesPainted() const { return frames_; }
    // The phase time the next frame is drawn at.
    double phase() const;

protected:
    void paintEvent(QPaintEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    void updateTimer();

    MeshGradientSettings settings_;
    std::function<double()> now_;
    QTimer timer_;
    QImage frame_;
    // The points of the last frame drawn, kept for a phase whose points are not numbers.
    std::array<paint::MeshPoint, 9> lastPoints_ = meshPointsAt("waves", 0);
    int frames_ = 0;
};

} // namespace tarn::components
