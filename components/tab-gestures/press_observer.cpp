/*
 * Turns mouse and touch events into the states of a single long press. Events arrive through the
 * observer's own filter or from an owner calling handleEvent, which converts points to window
 * coordinates and calls the touch methods. The first touch arms a timer on the main queue, and
 * moving too far, lifting or cancelling drops it. When it fires, the hold callback decides between
 * Began and Failed. The touch count stays above zero until the press ends, so a failed press
 * cannot start again while it is still down.
 */
#include "tab-gestures/press_observer.h"

#include <cmath>

#include <QMouseEvent>
#include <QTouchEvent>

#include "core/scheduler.h"

namespace tarn::components {

PressObserver::PressObserver(QWidget* view, double duration, double slop, Hold onHold, bool watch)
    : QObject(view), view_(view), duration_(duration), slop_(slop), onHold_(std::move(onHold)) {
    if (watch && view) view->installEventFilter(this);
}

bool PressObserver::inWindow() const { return view_ && view_->isVisible(); }

// Assigning an empty handle drops the pending hold, so the callback is not asked later.
void PressObserver::cancelHold() { timer_ = TaskHandle(); }

void PressObserver::touchesBegan(int count, QPointF windowPoint) {
    // A press that ended (or never began) starts over with the first touch.
    if (touches_ == 0 && state_ != State::Possible) state_ = State::Possible;
    touches_ += count;
    // A press already failed or begun ignores further touches until the count returns to zero.
    if (state_ != State::Possible) return;
    if (count != 1 || !inWindow()) {
        cancelHold();
        state_ = State::Failed;
        return;
    }
    // A single extra touch while still waiting lands here too: the hold starts over at the new
    // point with the full duration.
    start_ = windowPoint;
    cancelHold();
    timer_ = afterOnMain(duration_, [this] { hold(); });
}

void PressObserver::hold() {
    timer_ = TaskHandle();
    if (state_ != State::Possible) return;
    // Without a callback the press fails just as if it had been refused.
    state_ = onHold_ && onHold_(start_) ? State::Began : State::Failed;
}

void PressObserver::touchesMoved(QPointF windowPoint) {
    // Once the hold has been decided, movement changes nothing.
    if (state_ != State::Possible || !inWindow()) return;
    const QPointF d = windowPoint - start_;
    if (std::hypot(d.x(), d.y()) > slop_) { // exactly `slop` keeps the press
        cancelHold();
        state_ = State::Failed;
    }
}

void PressObserver::touchesEnded() {
    touches_ = 0;
    cancelHold();
    // Ending while still Possible means the touch was lifted before the hold time, which counts as
    // a failure.
    state_ = state_ == State::Began || state_ == State::Changed ? State::Ended : State::Failed;
}

void PressObserver::touchesCancelled() {
    touches_ = 0;
    cancelHold();
    state_ = state_ == State::Began || state_ == State::Changed ? State::Cancelled : State::Failed;
}

void PressObserver::reset() {
    cancelHold();
    touches_ = 0;
    state_ = State::Possible;
}

bool PressObserver::shouldBeRequiredToFailBy(const QWidget* other) const {
    // isAncestorOf is false for the widget itself, hence the separate comparison.
    return view_ && other && (other == view_ || view_->isAncestorOf(other));
}

// From the global position: events made by hand carry no window position.
QPointF PressObserver::windowPoint(QPointF global) const {
    return view_ ? view_->window()->mapFromGlobal(global) : global;
}

bool PressObserver::handleEvent(QEvent* e) {
    switch (e->type()) {
    case QEvent::MouseButtonPress:
    // Qt sends a double click in place of the second press, so it has to start a press as well.
    case QEvent::MouseButtonDblClick: {
        auto* m = static_cast<QMouseEvent*>(e);
        touchesBegan(1, windowPoint(m->globalPosition()));
        return true;
    }
    case QEvent::MouseMove: {
        auto* m = static_cast<QMouseEvent*>(e);
        // With mouse tracking on, moves also come while no button is down; those belong to no
        // press.
        if (m->buttons() == Qt::NoButton) return false;
        touchesMoved(windowPoint(m->globalPosition()));
        return true;
    }
    case QEvent::MouseButtonRelease:
        // buttons() no longer includes the button just released, so the press ends when the last
        // one goes up.
        if (static_cast<QMouseEvent*>(e)->buttons() == Qt::NoButton) touchesEnded();
        return true;
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd: {
        auto* t = static_cast<QTouchEvent*>(e);
        int pressed = 0;
        QPointF at, moved;
        bool anyMoved = false;
        // One touch event may carry several points. New ones are counted together, so two fingers
        // landing at once give a count of 2 and fail the press, and of the moved ones the last is
        // measured.
        for (const QEventPoint& p : t->points()) {
            if (p.state() == QEventPoint::Pressed) {
                ++pressed;
                at = windowPoint(p.globalPosition());
            } else if (p.state() == QEventPoint::Updated) {
                anyMoved = true;
                moved = windowPoint(p.globalPosition());
            }
        }
        // Presses go first so that a move in the same event is measured from the new start; the
        // end goes last because it closes the press.
        if (pressed > 0) touchesBegan(pressed, at);
        if (anyMoved) touchesMoved(moved);
        if (e->type() == QEvent::TouchEnd) touchesEnded();
        return true;
    }
    case QEvent::TouchCancel: touchesCancelled(); return true;
    default: return false;
    }
}

bool PressObserver::eventFilter(QObject* watched, QEvent* e) {
    if (watched == view_) handleEvent(e);
    return false; // the view still gets its events
}

} // namespace tarn::components
