#pragma once
// View animations on the main queue. The changes take effect at once (the
// model holds the end values); the completion runs when the animation would
// end, after its delay and duration. Observers see every animation started.
#include <functional>

namespace tarn::ui {

namespace AnimationOption {
inline constexpr unsigned AllowUserInteraction = 1u << 1;
inline constexpr unsigned BeginFromCurrentState = 1u << 2;
inline constexpr unsigned CurveEaseIn = 1u << 16;
inline constexpr unsigned CurveEaseOut = 2u << 16;
} // namespace AnimationOption

struct Animation {
    double duration = 0;
    double delay = 0;
    unsigned options = 0;
    double springDamping = 0; // 0: no spring
    double springVelocity = 0;
};

using AnimationCompletion = std::function<void(bool finished)>;

void animate(double duration, double delay, unsigned options, const std::function<void()>& changes,
             AnimationCompletion completion = {});
void animateSpring(double duration, double delay, double damping, double velocity, unsigned options,
                   const std::function<void()>& changes, AnimationCompletion completion = {});

// Sees each animation as it starts (tests); empty to stop.
void setAnimationObserver(std::function<void(const Animation&)> observer);

} // namespace tarn::ui
