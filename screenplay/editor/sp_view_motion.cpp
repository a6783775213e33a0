// Zoom around an anchor, the pinch, and the side-inset transition.
#include <algorithm>
#include <cmath>

#include "editor/tarn_screenplay_view.h"

namespace tarn {

// Records where the page or the text stands before the insets change; runSideAnimation later
// measures the same thing again and animates the difference. Nothing starts before the first load,
// while the width itself is changing by more than half a point, or when the host cannot take a
// snapshot.
std::optional<TarnScreenplayView::SPSideStart> TarnScreenplayView::beginSideAnimation() {
    const double w = viewWidth();
    if (!hasLoaded_ || w <= 0 || std::fabs(w - lastWidth_) > 0.5) return std::nullopt;
    if (!host_->captureSideSnapshot()) return std::nullopt;
    SPSideStart start;
    if (viewMode_ == SPViewMode::pages) start.page = anchorPage();
    start.textLeft = toViewCoordinates({host_->containerInsets().left, 0, 0, 0}).x;
    return start;
}

std::optional<std::pair<std::size_t, SPRect>> TarnScreenplayView::anchorPage() const {
    // The middle of the area between the insets: height 800 with insets 100 and 200 gives 350,
    // halfway between 100 and 600.
    const double m = (viewHeight() + props_.insetTop - props_.insetBottom) / 2;
    std::optional<std::pair<std::size_t, SPRect>> kept;
    double keptDistance = 0;
    for (std::size_t i = 0; i < pageViews_.size(); ++i) {
        const SPRect f = toViewCoordinates(pageViews_[i].frame);
        // Zero when the middle line crosses the page, otherwise the gap to its nearer edge. On a
        // tie the earlier page is kept.
        const double distance = f.minY() > m ? f.minY() - m : f.maxY() < m ? m - f.maxY() : 0;
        if (!kept || distance < keptDistance) {
            kept = std::make_pair(i, f);
            keptDistance = distance;
        }
        // Pages run downwards, so those after the first one below the line can only be farther
        // away.
        if (distance == 0 || f.minY() > m) break;
    }
    return kept;
}

void TarnScreenplayView::runSideAnimation(const SPSideStart& start) {
    SPSideTransition t;
    // The layout may have fewer pages by now, so the remembered index is checked before use.
    if (start.page && start.page->first < pageViews_.size() && start.page->second.width > 0) {
        const SPRect old = start.page->second;
        const SPRect now = toViewCoordinates(pageViews_[start.page->first].frame);
        if (now.width <= 0) {
            host_->cancelSideTransition();
            return;
        }
        const double k = old.width / now.width;
        const SPPoint c{viewWidth() / 2, viewHeight() / 2};
        // Makes the new page start exactly over the old one, scaling about the view's centre. With
        // centre 500, old x 100 and width 600, new x 200 and width 400, k is 1.5 and the shift is
        // -400 + 450 = 50, so the left edge lands on 500 - 450 + 50 = 100.
        t.scrollStart = SPTransform{k, old.x - c.x - k * (now.x - c.x), old.y - c.y - k * (now.y - c.y)};
        t.snapshotEnd = t.scrollStart.inverted();
        t.snapshotBelow = true;
    } else {
        const double d = toViewCoordinates({host_->containerInsets().left, 0, 0, 0}).x - start.textLeft;
        t.scrollStart = SPTransform{1, -d, 0};
        t.snapshotEnd = SPTransform{1, d, 0};
        t.fade = true;
    }
    if (t.scrollStart.isIdentity() && !t.fade) {
        host_->cancelSideTransition();
        return;
    }
    host_->runSideTransition(t);
}

void TarnScreenplayView::cancelSideAnimation() { host_->cancelSideTransition(); }

// Keeps the text under the anchor in place across a change of scale. The content point, its line's
// top and the left inset are all read before reconfigure(), which replaces the layout they belong
// to.
void TarnScreenplayView::zoomRelayout(std::optional<SPPoint> anchor) {
    const SPPoint a = anchor ? *anchor : SPPoint{viewWidth() / 2, host_->contentInset().top + 8};
    // Without an anchor of its own, a view at its top stays at the top of
    // page 1: on the first load nothing is laid out yet to anchor on.
    const bool atTop = !anchor && host_->contentOffset().y <= 1 - host_->contentInset().top;
    const double oldScale = styler_.scale;
    const SPPoint content{host_->horizontalOffset() + a.x, host_->contentOffset().y + a.y};
    const auto position = host_->closestPosition(content);
    const std::optional<double> y0 = position ? host_->lineTop(*position) : std::nullopt;
    const double oldLeft = host_->containerInsets().left;
    reconfigure();
    if (oldScale <= 0) return;
    const double ratio = styler_.scale / oldScale;
    std::optional<double> y1;
    if (position && y0) y1 = host_->lineTop(*position);
    // Only the distance within the line is scaled; the line's new top is measured. With content.y
    // 1000, old top 980, new top 1500 and ratio 1.5, the target is 20 * 1.5 + 1500 = 1530.
    const double target = y1 ? (content.y - *y0) * ratio + *y1 : content.y * ratio;
    const double top = host_->contentInset().top;
    const double y = atTop ? -top : std::clamp(target - a.y, -top, scrollClampMax());
    host_->setContentOffset({host_->contentOffset().x, y}, false);
    const double maxX = std::max(0.0, host_->horizontalContentSize().width - viewWidth());
    // The inset is taken out before scaling and the new one added after, as it need not grow with
    // the text.
    const double x = (content.x - oldLeft) * ratio + host_->containerInsets().left - a.x;
    host_->setHorizontalOffset(std::clamp(x, 0.0, maxX));
    visibleTask_ = afterOnMain(0, [this] {
        visibleTask_ = TaskHandle();
        host_->layoutTextViewIfNeeded();
        reportVisibleElement(true);
    });
}

void TarnScreenplayView::pinchBegan(SPPoint location) {
    if (viewMode_ != SPViewMode::pages) return;
    pinchBase_ = zoom_;
    pinchAnchor_ = location;
}

void TarnScreenplayView::pinchChanged(double scale, SPPoint locationInScroller) {
    if (viewMode_ != SPViewMode::pages) return;
    const double target = std::clamp(scale * pinchBase_, 0.5, 3.0);
    // The gesture only transforms the view already laid out at zoom_, so the factor is relative to
    // that and not to pinchBase_.
    const double k = target / zoom_;
    const SPRect frame = host_->textViewFrame();
    const SPPoint p{locationInScroller.x - (frame.x + frame.width / 2), locationInScroller.y - (frame.y + frame.height / 2)};
    // The shift cancels the movement that scaling about the centre gives the pinched point: at 100
    // with k 1.5 it would go to 150, and -50 brings it back.
    host_->setTextViewTransform(SPTransform{k, (1 - k) * p.x, (1 - k) * p.y});
}

void TarnScreenplayView::pinchEnded(double scale, std::optional<SPPoint> location) {
    if (viewMode_ != SPViewMode::pages) return;
    host_->setTextViewTransform(SPTransform{});
    const double z = std::clamp(scale * pinchBase_, 0.5, 3.0);
    // The transform is already reset here, so a negligible pinch just returns to the current
    // layout without a relayout or an event.
    if (std::fabs(z - zoom_) <= 0.01) return;
    zoom_ = std::round(z * 100) / 100;
    zoomRelayout(location ? location : pinchAnchor_);
    dispatch("onEditorZoom", Json{{"zoom", zoom_}});
}

} // namespace tarn
