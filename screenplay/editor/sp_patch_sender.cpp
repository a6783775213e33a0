// Patches to the JavaScript layer, debounced, and the report of the element
// at the top of the visible text, throttled while scrolling.
#include "editor/sp_patch_sender.h"

#include <algorithm>
#include <unordered_set>

#include "editor/sp_editor.h"

namespace tarn {

using text::TextRange;

namespace {

constexpr double kSPPatchDelay = 0.1;

constexpr double kSPVisibleThrottle = 0.15;

} // namespace

void SPPatchSender::schedulePatch() {
    emitTask_ = afterOnMain(kSPPatchDelay, [this] { flushPatch(); });
}

namespace {

// The longest equal prefix and, after it, the longest equal suffix.
std::pair<std::size_t, std::size_t> equalEnds(const std::vector<SPElement>& a, const std::vector<SPElement>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t m = 0;
    while (m < n && a[m] == b[m]) ++m;
    std::size_t h = 0;
    while (h < n - m && a[a.size() - 1 - h] == b[b.size() - 1 - h]) ++h;
    return {m, h};
}

std::vector<SPElement> slice(const std::vector<SPElement>& v, std::size_t m, std::size_t h) {
    return std::vector<SPElement>(v.begin() + static_cast<std::ptrdiff_t>(m), v.end() - static_cast<std::ptrdiff_t>(h));
}

// With unique ids, an element of either middle cannot share its id with one
// of the equal ends, so the middles alone decide upserts, removals and
// whether the order changed; the typing tag follows from those.
SPPatch diffAround(const std::vector<SPElement>& oldElements, const std::vector<SPElement>& newElements, std::size_t m,
                   std::size_t h) {
    SPPatch patch = spDiffElements(slice(oldElements, m, h), slice(newElements, m, h));
    if (patch.order) {
        std::vector<std::string> order;
        order.reserve(newElements.size());
        for (const SPElement& e : newElements) order.push_back(e.id);
        patch.order = std::move(order);
    }
    return patch;
}

} // namespace

SPPatch spDiffElementsAround(const std::vector<SPElement>& oldElements, const std::vector<SPElement>& newElements) {
    const auto [m, h] = equalEnds(oldElements, newElements);
    return diffAround(oldElements, newElements, m, h);
}

void SPPatchSender::flushPatch() {
    emitTask_.cancel();
    text::TextStorage& storage = textView().storage();
    // Ids are made unique before the patch is built; a repeat is rare, so it
    // is looked for in the read-back's count of ids rather than in every paragraph.
    if (document().readBackRepeatsIds()) {
        {
            text::TextStorage::Transaction t(storage);
            spEnsureUniqueIds(storage, document().tail(), document().ids(), styler());
        }
        document().dropReadBack();
    }
    document().refreshDualSides(document().readBack());
    // Restyling dual sides leaves the elements as they were.
    const std::vector<SPElement>& current = document().readBack();
    const std::vector<SPElement>& known = document().known();
    const auto [m, h] = document().knownEqualEnds();
    const SPPatch patch = diffAround(known, current, m, h);
    if (patch.isEmpty()) return;
    // Sent before `known` moves on: a patch that cannot be encoded stays
    // pending, and the next flush carries its changes again.
    if (!sendPatch(patch)) return;
    document().adoptReadBackAsKnown(m, h);
}

bool SPPatchSender::sendPatch(const SPPatch& patch) {
    auto encoded = patchEncoder_(patch);
    if (!encoded) {
        log().error("Změny editoru nelze zakódovat, zůstávají k odeslání: ", encoded.error().describe());
        return false;
    }
    view().dispatch("onEditorPatch", Json{{"patch", std::move(*encoded)}});
    return true;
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
