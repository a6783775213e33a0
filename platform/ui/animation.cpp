/*
 * Runs an animation's changes at once and schedules its completion for the time the animation
 * would end. Both public entry points fill an Animation and hand it to one helper, which also
 * informs the single observer.
 */
#include "ui/animation.h"

#include "core/scheduler.h"

namespace tarn::ui {

namespace {
std::function<void(const Animation&)>& observer() {
    static std::function<void(const Animation&)> o;
    return o;
}

void run(const Animation& a, const std::function<void()>& changes, AnimationCompletion completion) {
    // The observer is called before the changes, so it still sees the old model values.
    if (observer()) observer()(a);
    if (changes) changes();
    if (!completion) return;
    // The animation runs to its end; its completion is not cancelled.
    afterOnMain(a.delay + a.duration, [completion = std::move(completion)] { completion(true); }).detach();
}
} // namespace

void animate(double duration, double delay, unsigned options, const std::function<void()>& changes,
             AnimationCompletion completion) {
    // Zero damping marks the animation as having no spring.
    run(Animation{duration, delay, options, 0, 0}, changes, std::move(completion));
}

void animateSpring(double duration, double delay, double damping, double velocity, unsigned options,
                   const std::function<void()>& changes, AnimationCompletion completion) {
    run(Animation{duration, delay, options, damping, velocity}, changes, std::move(completion));
}

void setAnimationObserver(std::function<void(const Animation&)> o) { observer() = std::move(o); }

} // namespace tarn::ui
