// Patches to the JavaScript layer, debounced, and the report of the element
// at the top of the visible text, throttled while scrolling.
#include "editor/sp_patch_sender.h"

#include <unordered_set>

#include "editor/tarn_screenplay_view.h"

namespace tarn {

using text::TextRange;

namespace {

constexpr double kSPPatchDelay = 0.1;

constexpr double kSPVisibleThrottle = 0.15;

} // namespace

void SPPatchSender::schedulePatch() {
    emitTask_ = afterOnMain(kSPPatchDelay, [this] { flushPatch(); });
}

void SPPatchSender::flushPatch() {
    emitTask_.cancel();
    text::TextStorage& storage = textView().storage();
    std::vector<SPElement> current = document().readElements();
    // Ids are made unique before the patch is built; a repeat is rare, so it
    // is looked for in the read-back rather than in every paragraph.
    bool repeated = false;
    {
        std::unordered_set<std::string_view> seen;
        seen.reserve(current.size());
        for (const SPElement& e : current)
            if (!seen.insert(e.id).second) repeated = true;
    }
    if (repeated) {
        {
            text::TextStorage::Transaction t(storage);
            spEnsureUniqueIds(storage, document().tail(), document().ids(), styler());
        }
        document().dropReadBack();
        current = document().readElements();
    }
    document().refreshDualSides(current);
    const SPPatch patch = spDiffElements(document().known(), current);
    if (patch.isEmpty()) return;
    // Encoded before `known` moves on: a patch that cannot be sent stays
    // pending, and the next flush carries its changes again.
    auto encoded = patchEncoder_(patch);
    if (!encoded) {
        log().error("Změny editoru nelze zakódovat, zůstávají k odeslání: ", encoded.error().describe());
        return;
    }
    view().dispatch("onEditorPatch", Json{{"patch", std::move(*encoded)}});
    document().setKnown(std::move(current));
}

void SPPatchSender::reportVisibleElement(bool force) {
    lastVisibleAt_ = mainQueue().now();
    const SPPoint probe{host().containerInsets().left + 2, host().contentOffset().y + host().contentInset().top + 1};
    const auto offset = host().closestPosition(probe);
    if (!offset) return;
    const SPCaretParagraph p = document().paragraphAt(*offset);
    if (!p.meta) return;
    const std::int64_t within = std::max<std::int64_t>(0, *offset - p.start);
    if (!force && lastVisible_ && lastVisible_->first == p.meta->id && lastVisible_->second == within) return;
    lastVisible_ = std::make_pair(p.meta->id, within);
    log().debug("Viditelný prvek ", p.meta->id, " +", within);
    view().dispatch("onEditorVisible", Json{{"elementId", p.meta->id}, {"offset", within}});
}

void SPPatchSender::reportVisibleElementSoon() {
    visibleTask_ = afterOnMain(0, [this] {
        visibleTask_ = TaskHandle();
        host().layoutTextViewIfNeeded();
        reportVisibleElement(true);
    });
}

void SPPatchSender::didScroll(SPScrollView view) {
    if (smart().entityCards()) smart().entityCards()->didScroll();
    if (view == SPScrollView::horizontal) {
        geometry().updateScrollIndicators();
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

void SPPatchSender::didEndDragging(SPScrollView view, bool willDecelerate) {
    if (view == SPScrollView::text && !willDecelerate) reportVisibleElement(false);
}

void SPPatchSender::didEndDecelerating(SPScrollView view) {
    if (view == SPScrollView::text) reportVisibleElement(false);
}

void SPPatchSender::didEndScrollingAnimation(SPScrollView view) {
    if (view == SPScrollView::text) reportVisibleElement(false);
}

} // namespace tarn
