#pragma once
// PressObserver: a long press on a widget. A touch (a mouse button or a
// finger) that stays within `slop` of where it went down for `duration`
// seconds asks `onHold` with that point, in window coordinates; true begins
// the gesture, false fails it. A second touch in the same touch-down, moving
// beyond `slop` or lifting early fails it too.
#include <functional>

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include "core/task_handle.h"
#include "ui/view.h"

namespace tarn::components {

class PressObserver : public QObject {
public:
    using State = ui::GestureRecognizer::State;
    using Hold = std::function<bool(QPointF windowPoint)>;

    // Watches `view`'s own mouse and touch events unless `watch` is false
    // (then its owner passes them to handleEvent).
    PressObserver(QWidget* view, double duration, double slop, Hold onHold, bool watch = true);

    State state() const { return state_; }
    QPointF start() const { return start_; }
    bool holdPending() const { return timer_.pending(); }
    QWidget* view() const { return view_; }

    // Touch handling, points in the window's coordinates.
    void touchesBegan(int count, QPointF windowPoint);
    void touchesMoved(QPointF windowPoint);
    void touchesEnded();
    void touchesCancelled();
    void reset();

    // A recogniser on `other` waits for this press to fail when `other` is the view or lies inside it.
    bool shouldBeRequiredToFailBy(const QWidget* other) const;

    // The mouse and touch events of the view; answers whether it took part in a press.
    bool handleEvent(QEvent* e);

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void hold();
    void cancelHold();
    bool inWindow() const;
    QPointF windowPoint(QPointF global) const;

    QPointer<QWidget> view_;
    double duration_;
    double slop_;
    Hold onHold_;
    QPointF start_;
    TaskHandle timer_;
    State state_ = State::Possible;
    int touches_ = 0;
};

} // namespace tarn::components
