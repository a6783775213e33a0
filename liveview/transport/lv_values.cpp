/*
 * Converts the shared enumerations to their texts and back, with one array of names for each type.
 * Both directions use the enumerator's position as the index, so an array must follow the
 * declaration order of its enum.
 */
#include "transport/lv_values.h"

#include "transport/lv_snapshot.h"

#include <array>
#include <cstddef>
#include <utility>

namespace tarn::liveview {
namespace {

// LvRole::sender is 2 and so reads "sender"; a role inserted in the enum needs its text at the
// same place here.
constexpr std::array<std::string_view, 4> kRoles{"idle", "hub", "sender", "viewer"};
constexpr std::array<std::string_view, 3> kKinds{"builtin", "external", "sony"};
constexpr std::array<std::string_view, 4> kThermals{"nominal", "fair", "serious", "critical"};

// Compares whole texts, case included: "external" is found at index 1 and cast to
// LvSourceKind::external, while "External" gives no value.
template <class E, std::size_t N>
std::optional<E> fromRaw(const std::array<std::string_view, N>& names, std::string_view raw) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == raw) return static_cast<E>(i);
    return std::nullopt;
}

} // namespace

// The index is not range-checked, so the value must be a declared enumerator.
std::string_view rawValue(LvRole role) { return kRoles[static_cast<std::size_t>(role)]; }
std::string_view rawValue(LvSourceKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }
std::string_view rawValue(LvThermal thermal) { return kThermals[static_cast<std::size_t>(thermal)]; }

std::optional<LvRole> lvRoleFromRaw(std::string_view raw) { return fromRaw<LvRole>(kRoles, raw); }
std::optional<LvSourceKind> lvSourceKindFromRaw(std::string_view raw) { return fromRaw<LvSourceKind>(kKinds, raw); }
std::optional<LvThermal> lvThermalFromRaw(std::string_view raw) { return fromRaw<LvThermal>(kThermals, raw); }

} // namespace tarn::liveview

namespace tarn::liveview {
namespace {
constexpr std::array<std::string_view, 4> kTileStates{"connecting", "live", "stalled", "unresponsive"};
} // namespace

std::string_view rawValue(LvTileState state) { return kTileStates[static_cast<std::size_t>(state)]; }
std::optional<LvTileState> lvTileStateFromRaw(std::string_view raw) { return fromRaw<LvTileState>(kTileStates, raw); }

} // namespace tarn::liveview
