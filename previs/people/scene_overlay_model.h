#pragma once
// The overlay of flat markers over the 3-D view: the items (label chips and
// note clouds), one state per item (rounded screen position, scale and
// stacking order) and the per-frame placements. Every setter compares
// first, so a still camera writes nothing and views redraw only on a real
// change. Main thread only.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "wire/view_records.h"

namespace tarn::previs {

struct SceneOverlayNote {
    std::string text;
    std::optional<std::string> color; // hexadecimal
    friend bool operator==(const SceneOverlayNote&, const SceneOverlayNote&) = default;
};

struct SceneOverlayItem {
    std::string id; // "label:", "note:", "ghost:" or "peer:" and the source's id
    std::string objectId;
    std::variant<NativeLabel, SceneOverlayNote> content;
    friend bool operator==(const SceneOverlayItem&, const SceneOverlayItem&) = default;
};

struct SceneOverlayPosition {
    glm::dvec2 point{0.0};
    double scale = 1;
    friend bool operator==(const SceneOverlayPosition&, const SceneOverlayPosition&) = default;
};

struct SceneOverlayPlacement {
    glm::dvec2 point{0.0};
    double scale = 1;
    float depth = 0; // distance, for ordering only; larger is farther
    friend bool operator==(const SceneOverlayPlacement&, const SceneOverlayPlacement&) = default;
};

struct SceneOverlayItemState {
    std::optional<SceneOverlayPosition> position; // none: not drawn
    int order = 0;                                // larger is drawn above
};

using SceneOverlayPlacements = std::unordered_map<std::string, SceneOverlayPlacement>;

class SceneOverlayModel {
public:
    enum class Change { items, visible, position, order };
    // Hears every real change; the id names the state for position and order.
    std::function<void(Change, const std::string& id)> onChange;

    const std::vector<SceneOverlayItem>& items() const { return items_; }
    bool visible() const { return visible_; }
    void setVisible(bool v);
    void setItems(std::vector<SceneOverlayItem> items);
    void applyPlacements(const SceneOverlayPlacements& placements);
    SceneOverlayItemState& state(const std::string& id);
    const SceneOverlayItemState* findState(const std::string& id) const;
    const std::vector<std::string>& lastOrder() const { return lastOrder_; }
    std::size_t stateCount() const { return states_.size(); }
    // Real changes written so far (items, visibility, positions, orders).
    std::uint64_t writes() const { return writes_; }

private:
    void changed(Change c, const std::string& id);

    std::vector<SceneOverlayItem> items_;
    bool visible_ = true;
    std::map<std::string, std::unique_ptr<SceneOverlayItemState>> states_;
    std::vector<std::string> lastOrder_;
    std::vector<std::pair<float, const std::string*>> sortScratch_;
    std::vector<std::string> orderScratch_;
    std::uint64_t writes_ = 0;
};

// An opaque sRGB colour (0…1) from six hexadecimal digits after spaces and
// tabs around it and one leading "#" are removed; none for anything else.
std::optional<glm::vec3> sceneOverlayColor(std::string_view hex);

// Rounding of a placement: whole points, halves away from zero; scale to hundredths.
SceneOverlayPosition roundedPosition(const SceneOverlayPlacement& p);

} // namespace tarn::previs
