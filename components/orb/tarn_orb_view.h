#pragma once
// TarnOrbView: the animated orb, drawn 60 times a second while shown, on the
// GPU when the device could be made and by the C++ formula otherwise. No
// props, no events. The TarnOrb module tells JavaScript with "available"
// whether the GPU pipeline was built.
#include <QElapsedTimer>
#include <QWidget>

#include "host/module_definition.h"
#include "host/native_module.h"
#include "host/native_ui_view.h"

namespace tarn::components {

class OrbWidget : public QWidget {
public:
    OrbWidget();
    // Seconds since the view was made: views made at other times show other phases.
    float time() const { return static_cast<float>(clock_.nsecsElapsed() * 1e-9); }
    // The last picture drawn, in device pixels.
    const QImage& frame() const { return frame_; }
    int frames() const { return frames_; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    QElapsedTimer clock_;
    QImage frame_;
    int frames_ = 0;
    int timer_ = 0;
    void timerEvent(QTimerEvent* e) override;
};

class TarnOrbView : public host::NativeUIView {
public:
    TarnOrbView();
    OrbWidget* orbWidget() const { return orb_; }

protected:
    QWidget* createWidget() override;

private:
    OrbWidget* orb_ = nullptr;
};

class TarnOrbModule : public host::NativeModule {
public:
    host::ModuleDefinition definition() override;
};

} // namespace tarn::components
