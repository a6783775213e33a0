#pragma once
// The carousel's state: which slide shows, since when, and when the next one
// comes. Time is seconds on a monotonic clock the owner passes in, so tests
// drive it by hand. Five seconds a slide; a tap on the left third goes back.
#include <optional>

namespace tarn::showcase {

constexpr double kSlideSeconds = 5.0;
constexpr double kProgressInterval = 1.0 / 30;
constexpr double kSlideChangeSeconds = 0.35;
constexpr double kSlideChangeSecondsReduced = 0.2;
constexpr double kSmallestSlideScale = 0.1;
constexpr double kDotHeight = 6;
constexpr double kDotWidth = 6;
constexpr double kCurrentDotWidth = 24;
constexpr double kDotSpacing = 6;

class ShowcaseCarousel {
public:
    // The carousel comes on screen: the first run of the timer starts.
    void start(double now, int count);
    // The carousel comes on screen again: the slide's timer and its dot's fill run anew.
    void resume(double now);
    // The carousel leaves the screen: the timer stops.
    void pause() { deadline_.reset(); }
    // The slide list changed length (or went from none to some).
    void slidesChanged(int count, double now);
    // +1 or -1 with wrap; nothing on an empty list.
    void advance(int step, double now);
    // Runs the timer: advances when the slide's time is up. True when it did.
    bool tick(double now);
    // A tap at x in an area `width` wide.
    void tap(double x, double width, double now);

    int index() const { return index_; }
    int count() const { return count_; }
    double slideStart() const { return slideStart_; }
    std::optional<double> deadline() const { return deadline_; }
    bool hasCurrent() const { return index_ >= 0 && index_ < count_; }
    // When the slide last changed (for the cross-fade), and from which index.
    double changedAt() const { return changedAt_; }
    int previousIndex() const { return previous_; }

private:
    void setIndex(int index, double now, bool animated);

    int index_ = 0;
    int count_ = 0;
    int previous_ = -1;
    double slideStart_ = 0;
    double changedAt_ = -1e9;
    std::optional<double> deadline_;
};

// The current dot's fill width at `elapsed` seconds into the slide.
double progressFillWidth(double elapsed);
// The dot at position i: its width and its opacity against the current index.
double dotWidth(int i, int index);
double dotOpacity(int i, int index);
double dotsRowWidth(int count);
// How far the dots' spring (response 0.4 s, damping 0.8) has carried them
// `seconds` after an index change: 0 at the start, settling at 1.
double dotSpringProgress(double seconds);
// The uniform scale of a slide designed w × h in an area W × H.
double slideScale(double areaWidth, double areaHeight, double designWidth, double designHeight);

} // namespace tarn::showcase
