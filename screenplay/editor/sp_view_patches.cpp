// Patches to the JavaScript layer, debounced, and the report of the element
// at the top of the visible text, throttled while scrolling.
#include "editor/tarn_screenplay_view.h"

namespace tarn {

namespace {

constexpr double kSPPatchDelay = 0.1;
constexpr double kSPVisibleThrottle = 0.15;

} // namespace

void TarnScreenplayView::schedulePatch() {
    emitTask_ = afterOnMain(kSPPatchDelay, [this] { flushPatch(); });
}

void TarnScreenplayView::flushPatch() {
    emitTask_.cancel();
    text::TextStorage& storage = textView_.storage();
    {
        text::TextStorage::Transaction t(storage);
        spEnsureUniqueIds(storage, tail_, ids_, styler_);
    }
    std::vector<SPElement> current = spReadElements(storage, tail_, notes_);
    refreshDualSides(current);
    const SPPatch patch = spDiffElements(known_, current);
    if (patch.isEmpty()) return;
    // Encoded before `known` moves on: a patch that cannot be sent stays
    // pending, and the next flush carries its changes again.
    auto encoded = patchEncoder_(patch);
    if (!encoded) {
        log().error("Změny editoru nelze zakódovat, zůstávají k odeslání: ", encoded.error().describe());
        return;
    }
    dispatch("onEditorPatch", Json{{"patch", std::move(*encoded)}});
    known_ = std::move(current);
}

void TarnScreenplayView::reportVisibleElement(bool force) {
    lastVisibleAt_ = mainQueue().now();
    const SPPoint probe{host_->containerInsets().left + 2, host_->contentOffset().y + host_->contentInset().top + 1};
    const auto offset = host_->closestPosition(probe);
    if (!offset) return;
    const SPCaretParagraph p = paragraphAt(*offset);
    if (!p.meta) return;
    const std::int64_t within = std::max<std::int64_t>(0, *offset - p.start);
    if (!force && lastVisible_ && lastVisible_->first == p.meta->id && lastVisible_->second == within) return;
    lastVisible_ = std::make_pair(p.meta->id, within);
    log().debug("Viditelný prvek ", p.meta->id, " +", within);
    dispatch("onEditorVisible", Json{{"elementId", p.meta->id}, {"offset", within}});
}

void TarnScreenplayView::didScroll(SPScrollView view) {
    if (entityCards_) entityCards_->didScroll();
    if (view == SPScrollView::horizontal) {
        updateScrollIndicators();
        return;
    }
    if (mainQueue().now() - lastVisibleAt_ >= kSPVisibleThrottle) {
        reportVisibleElement(false);
        return;
    }
    if (!visibleTask_.pending())
        visibleTask_ = afterOnMain(kSPVisibleThrottle, [this] {
            visibleTask_ = TaskHandle();
            reportVisibleElement(false);
        });
}

void TarnScreenplayView::didEndDragging(SPScrollView view, bool willDecelerate) {
    if (view == SPScrollView::text && !willDecelerate) reportVisibleElement(false);
}

void TarnScreenplayView::didEndDecelerating(SPScrollView view) {
    if (view == SPScrollView::text) reportVisibleElement(false);
}

void TarnScreenplayView::didEndScrollingAnimation(SPScrollView view) {
    if (view == SPScrollView::text) reportVisibleElement(false);
}

} // namespace tarn
