#include "host/js_queue.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

namespace tarn::host {

JsQueue::JsQueue() : state_(std::make_shared<State>()) {}

void JsQueue::attach(QObject* target) {
    std::lock_guard lock(state_->mutex);
    state_->target = target;
}

QObject* JsQueue::detach() {
    std::lock_guard lock(state_->mutex);
    QObject* target = state_->target;
    state_->target = nullptr;
    return target;
}

void JsQueue::State::post(std::function<void()> fn) {
    std::lock_guard lock(mutex);
    if (target) QMetaObject::invokeMethod(target, std::move(fn), Qt::QueuedConnection);
}

void JsQueue::post(std::function<void()> fn) { state_->post(std::move(fn)); }

TaskHandle JsQueue::postDelayed(double seconds, std::function<void()> fn) {
    std::weak_ptr<State> weak = state_;
    return postDelayedThroughMain(
        seconds,
        [weak](std::function<void()> task) {
            if (auto s = weak.lock()) s->post(std::move(task));
        },
        std::move(fn));
}

bool JsQueue::runsTasksInCurrentSequence() const {
    std::lock_guard lock(state_->mutex);
    return state_->target && state_->target->thread() == QThread::currentThread();
}

} // namespace tarn::host
