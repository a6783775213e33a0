/*
 * Hands tasks to a thread's Qt event loop through a replaceable target kept in shared state. One
 * mutex covers attaching, detaching and posting; delayed tasks join the same path once their time
 * comes.
 */
#include "host/js_queue.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include "host/js_bridge.h"

namespace tarn::host {

JsThreadTarget threadTargetOf(QObject* anchor) {
    return {
        [anchor](std::function<void()> fn) { QMetaObject::invokeMethod(anchor, std::move(fn), Qt::QueuedConnection); },
        [anchor] { return anchor->thread() == QThread::currentThread(); }};
}

JsQueue::JsQueue() : state_(std::make_shared<State>()) {}

void JsQueue::attach(JsThreadTarget target) {
    std::lock_guard lock(state_->mutex);
    state_->target = std::move(target);
}

void JsQueue::detach() {
    std::lock_guard lock(state_->mutex);
    state_->target = {};
}

// The target is called under the lock, so once detach() returns no post can still be using the old
// anchor. The target must only queue: a task run right here that posted again would deadlock.
void JsQueue::State::post(std::function<void()> fn) {
    std::lock_guard lock(mutex);
    if (target.post) target.post(std::move(fn));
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
    return state_->target.isCurrent && state_->target.isCurrent();
}

} // namespace tarn::host
