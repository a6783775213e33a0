/*
 * Holds the overlay items with one state per id and reports real changes to a single listener.
 * setItems settles which states survive; applyPlacements then runs per frame, first writing
 * rounded positions and then the stacking order. Both compare with what is stored and pass through
 * changed, which counts the write and calls the listener after the new value is in place. A
 * separate reader turns the text of a colour into its channels.
 */
#include "people/scene_overlay_model.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "wire/colors.h"

namespace tarn::previs {

void SceneOverlayModel::changed(Change c, const std::string& id) {
    ++writes_;
    if (onChange) onChange(c, id);
}

void SceneOverlayModel::setVisible(bool v) {
    if (v == visible_) return;
    visible_ = v;
    changed(Change::visible, {});
}

void SceneOverlayModel::setItems(std::vector<SceneOverlayItem> items) {
    // The sequence counts too: the same items in another order are a change.
    if (items == items_) return;
    std::map<std::string, std::unique_ptr<SceneOverlayItemState>> kept;
    for (const auto& item : items) {
        auto it = states_.find(item.id);
        if (it != states_.end())
            kept[item.id] = std::move(it->second);
        else if (!kept.count(item.id))
            kept[item.id] = std::make_unique<SceneOverlayItemState>();
    }
    // States whose id is gone are destroyed here, so references to them end; a survivor keeps its
    // address because just its unique_ptr moves.
    states_ = std::move(kept);
    // With no remembered order, the next non-empty placements run the order pass again and number
    // the new items.
    lastOrder_.clear();
    items_ = std::move(items);
    changed(Change::items, {});
}

// Adds a state when the id has none, unlike findState, which leaves the map as it is.
SceneOverlayItemState& SceneOverlayModel::state(const std::string& id) {
    auto& slot = states_[id];
    if (!slot) slot = std::make_unique<SceneOverlayItemState>();
    return *slot;
}

const SceneOverlayItemState* SceneOverlayModel::findState(const std::string& id) const {
    auto it = states_.find(id);
    return it == states_.end() ? nullptr : it->second.get();
}

SceneOverlayPosition roundedPosition(const SceneOverlayPlacement& p) {
    return {{std::round(p.point.x), std::round(p.point.y)}, std::round(p.scale * 100) / 100};
}

void SceneOverlayModel::applyPlacements(const SceneOverlayPlacements& placements) {
    for (const auto& item : items_) {
        SceneOverlayItemState& s = state(item.id);
        // Stays empty for an item without placement, which clears its position but leaves its
        // order alone.
        std::optional<SceneOverlayPosition> next;
        if (auto it = placements.find(item.id); it != placements.end()) next = roundedPosition(it->second);
        if (next == s.position) continue;
        s.position = next;
        // The listener runs while items_ is being walked, so it must not call setItems from here.
        changed(Change::position, item.id);
    }
    // Far to near, ties by id: the nearest gets the highest order.
    sortScratch_.clear();
    // The pointers refer to the keys of `placements` and hold just for this call; lastOrder_
    // therefore takes copies.
    for (const auto& [id, p] : placements) sortScratch_.emplace_back(p.depth, &id);
    std::sort(sortScratch_.begin(), sortScratch_.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first > b.first;
        return *a.second < *b.second;
    });
    // Compares ids, not depths: markers may move nearer or farther without a write while their
    // sequence holds.
    bool same = sortScratch_.size() == lastOrder_.size();
    for (std::size_t k = 0; same && k < sortScratch_.size(); ++k) same = *sortScratch_[k].second == lastOrder_[k];
    if (same) return;
    orderScratch_.clear();
    for (const auto& e : sortScratch_) orderScratch_.push_back(*e.second);
    // Swapping keeps both buffers allocated for later frames.
    lastOrder_.swap(orderScratch_);
    for (std::size_t k = 0; k < lastOrder_.size(); ++k) {
        SceneOverlayItemState& s = state(lastOrder_[k]);
        const int order = static_cast<int>(k);
        if (s.order == order) continue;
        s.order = order;
        changed(Change::order, lastOrder_[k]);
    }
}

// "ffffff" with a line break behind it survives the trimming and is refused by the isspace check;
// "# ffffff" passes that check, as its space is inside, and is left to parseHexColor.
std::optional<glm::vec3> sceneOverlayColor(std::string_view hex) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!hex.empty() && blank(hex.front())) hex.remove_prefix(1);
    while (!hex.empty() && blank(hex.back())) hex.remove_suffix(1);
    // Only spaces and tabs are trimmed here; the shared reader would also take line breaks.
    if (!hex.empty() &&
        (std::isspace(static_cast<unsigned char>(hex.front())) || std::isspace(static_cast<unsigned char>(hex.back()))))
        return std::nullopt;
    return parseHexColor(hex);
}

} // namespace tarn::previs
