#pragma once
// Small enumerations the whole live view shares, with their raw texts.
#include <optional>
#include <string>
#include <string_view>

namespace tarn::liveview {

enum class LvRole { idle, hub, sender, viewer };
enum class LvSourceKind { builtin, external, sony };
enum class LvThermal { nominal, fair, serious, critical };

std::string_view rawValue(LvRole role);
std::string_view rawValue(LvSourceKind kind);
std::string_view rawValue(LvThermal thermal);

// A text that is none of the raw values gives no value.
std::optional<LvRole> lvRoleFromRaw(std::string_view raw);
std::optional<LvSourceKind> lvSourceKindFromRaw(std::string_view raw);
std::optional<LvThermal> lvThermalFromRaw(std::string_view raw);

// One local video source as listed for the JavaScript layer.
struct LvSourceInfo {
    std::string id;
    LvSourceKind kind = LvSourceKind::builtin;
    std::string name;
    std::optional<std::string> position; // "back" or "front" for the device's own cameras
    bool continuity = false;

    bool operator==(const LvSourceInfo&) const = default;
};

} // namespace tarn::liveview
