#pragma once
// Dual dialogue: which dialogue blocks stand side by side.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "document/sp_element.h"

namespace tarn {

struct SPDualItem {
    std::string id;
    SPElementType type = SPElementType::action;
    bool dual = false;
    bool pageBreak = false;
};

enum class SPDualSide : std::uint8_t { left, right };
std::string_view rawName(SPDualSide side);

using SPDualSides = std::unordered_map<std::string, SPDualSide>;

std::int64_t spDialogueBlockStart(const std::vector<SPDualItem>& items, std::int64_t index);
std::optional<std::int64_t> spDialogueBlockEnd(const std::vector<SPDualItem>& items, std::int64_t index);
std::int64_t spDualLeftPartner(const std::vector<SPDualItem>& items, std::int64_t index);
SPDualSides spDualSides(const std::vector<SPDualItem>& items);

struct SPDualToggle {
    std::string id; // the character paragraph whose dual flag the toggle sets
    bool isNew;     // true: makes a new pair; false: undoes one

    bool operator==(const SPDualToggle&) const = default;
};
std::optional<SPDualToggle> spDualPartner(const std::vector<SPDualItem>& items, std::int64_t index);

} // namespace tarn
