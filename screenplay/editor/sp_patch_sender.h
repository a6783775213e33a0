#pragma once
// Patches to the JavaScript layer, debounced after each burst of changes, and
// the report of the element at the top of the visible text, throttled while
// scrolling.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "core/scheduler.h"
#include "document/sp_json.h"
#include "editor/sp_assist.h"
#include "editor/sp_geometry.h"
#include "editor/sp_layout_host.h"
#include "editor/sp_view_part.h"

namespace tarn {

// spDiffElements of two lists with unique ids, working only on the stretch
// between their longest equal prefix and suffix: the same patch, at the cost
// of comparing the ends instead of indexing every element.
SPPatch spDiffElementsAround(const std::vector<SPElement>& oldElements, const std::vector<SPElement>& newElements);

class SPPatchSender final : public SPViewPart {
public:
    using SPViewPart::SPViewPart;

    void schedulePatch();
    void flushPatch();
    // Encodes and sends a patch now; false (logged) when it cannot be encoded.
    bool sendPatch(const SPPatch& patch);
    bool patchPending() const { return emitTask_.pending(); }
    // What flushPatch encodes with; replaceable so a failing encoder can be tried.
    using PatchEncoder = std::function<json::JsonResult<std::string>(const SPPatch&)>;
    void setPatchEncoder(PatchEncoder encoder) { patchEncoder_ = std::move(encoder); }

    void reportVisibleElement(bool force);
    // A forced report once the main queue comes round again (after a relayout).
    void reportVisibleElementSoon();

    // The scroll views' notices.
    void didScroll(SPScrollView view);
    void didEndDragging(SPScrollView view, bool willDecelerate);
    void didEndDecelerating(SPScrollView view);
    void didEndScrollingAnimation(SPScrollView view);

private:
    TaskHandle emitTask_;
    std::optional<std::pair<std::string, std::int64_t>> lastVisible_;
    double lastVisibleAt_ = kSPDistantPast;
    TaskHandle visibleTask_;
    PatchEncoder patchEncoder_ = [](const SPPatch& p) { return spEncodePatch(p); };
};

} // namespace tarn
