/*
 * Keeps the carousel's index and deadline and computes the sizes drawn from them; nothing here
 * runs by itself, so the owner has to keep calling tick. When the deadline has passed, tick goes
 * through advance to setIndex, which sets the next deadline, and a tap takes the same way. The
 * free functions hold no state.
 */
#include "showcase/showcase_carousel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tarn::showcase {

void ShowcaseCarousel::start(double now, int count) {
    count_ = std::max(0, count);
    slideStart_ = now;
    deadline_ = now + kSlideSeconds;
}

// Wherever the slide's 5 s start anew, so does its dot's fill: a full dot would say the slide is about to go.
void ShowcaseCarousel::resume(double now) {
    slideStart_ = now;
    deadline_ = now + kSlideSeconds;
}

void ShowcaseCarousel::setIndex(int index, double now, bool animated) {
    if (index == index_) return;
    // Without animation there is no index to fade from, which -1 marks; changedAt_ then keeps its
    // old time.
    previous_ = animated ? index_ : -1;
    if (animated) changedAt_ = now;
    index_ = index;
    // A new index starts a new run of the timer.
    deadline_ = now + kSlideSeconds;
}

void ShowcaseCarousel::slidesChanged(int count, double now) {
    const int old = count_;
    count_ = std::max(0, count);
    if (old == count_) return;
    if (old == 0 && count_ > 0) {
        // A list that arrives after the first run found none would otherwise never advance.
        previous_ = -1;
        index_ = 0;
        slideStart_ = now;
        deadline_ = now + kSlideSeconds;
        return;
    }
    // With index 4 of 5 and only 3 slides left, it jumps to 0 without a fade.
    if (index_ >= count_) {
        setIndex(0, now, false);
        slideStart_ = now;
    }
}

void ShowcaseCarousel::advance(int step, double now) {
    if (count_ == 0) return;
    // The remainder of a negative number is negative, so the count is added: from 0 back among 3,
    // -1 + 3 gives 2.
    setIndex(((index_ + step) % count_ + count_) % count_, now, true);
    slideStart_ = now;
}

bool ShowcaseCarousel::tick(double now) {
    if (!deadline_ || now < *deadline_) return false;
    // Cleared first, as setIndex sets a new deadline only when the index changes. With a single
    // slide the timer therefore stays off.
    deadline_.reset();
    const int before = index_;
    advance(+1, now);
    return count_ > 0 || before != index_;
}

void ShowcaseCarousel::tap(double x, double width, double now) { advance(x < width / 3 ? -1 : +1, now); }

double progressFillWidth(double elapsed) {
    double w = 0;
    if (elapsed >= 0) w = std::min(elapsed / kSlideSeconds, 1.0) * kCurrentDotWidth;
    // Never narrower than a plain dot: 1 s gives 4.8, raised to 6; 2.5 s gives 12.
    return std::max(w, kDotWidth);
}

double dotWidth(int i, int index) { return i == index ? kCurrentDotWidth : kDotWidth; }
double dotOpacity(int i, int index) { return i < index ? 0.55 : 0.22; }

double dotsRowWidth(int count) {
    if (count <= 0) return 0;
    // Three dots take 24 + 2 × 6 + 2 × 6 = 48.
    return kCurrentDotWidth + (count - 1) * kDotWidth + (count - 1) * kDotSpacing;
}

double dotSpringProgress(double seconds) {
    // Written as a negation so that NaN gives 0 too.
    if (!(seconds > 0)) return 0;
    constexpr double kResponse = 0.4, kDamping = 0.8;
    const double omega = 2 * std::numbers::pi / kResponse;
    const double damped = omega * std::sqrt(1 - kDamping * kDamping);
    const double decay = std::exp(-kDamping * omega * seconds);
    // Damping below 1 lets the value pass slightly beyond 1 before it settles.
    return 1 - decay * (std::cos(damped * seconds) + kDamping * omega / damped * std::sin(damped * seconds));
}

double slideScale(double areaWidth, double areaHeight, double designWidth, double designHeight) {
    // Starting at 1 means a slide is never enlarged: 1000 × 1000 in 800 × 600 gives 0.6.
    double s = 1;
    if (designHeight > 0) s = std::min(s, areaHeight / designHeight);
    if (designWidth > 0) s = std::min(s, areaWidth / designWidth);
    if (!std::isfinite(s)) s = 1;
    return std::max(s, kSmallestSlideScale);
}

} // namespace tarn::showcase
