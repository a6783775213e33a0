/*
 * Turns the lock's texts into one JSON string and back, and reads a configure call into the same
 * struct. A single table of key and member pairs drives all three, so the stored form and the
 * options cannot disagree about a text's key. Stored text is taken strictly, whole or not at all,
 * while call options are taken field by field.
 */
#include "signin/lock_config.h"

#include <array>
#include <utility>

#include "core/json_fields.h"

namespace tarn::signin {
namespace {

using LockConfigField = std::pair<const char*, std::string TarnLockConfig::*>;

// A key added here becomes required in stored text, so text saved without it no longer decodes.
constexpr std::array<LockConfigField, 7> kLockConfigFields{{
    {"title", &TarnLockConfig::title},
    {"subtitle", &TarnLockConfig::subtitle},
    {"unlockLabel", &TarnLockConfig::unlockLabel},
    {"unlockAccessibilityLabel", &TarnLockConfig::unlockAccessibilityLabel},
    {"reason", &TarnLockConfig::reason},
    {"scheme", &TarnLockConfig::scheme},
    {"symbol", &TarnLockConfig::symbol},
}};

} // namespace

std::string encodeLockConfig(const TarnLockConfig& config) {
    Json j = Json::object();
    for (const auto& [key, field] : kLockConfigFields) j[key] = config.*field;
    return j.dump();
}

std::optional<TarnLockConfig> decodeLockConfig(const std::string& text) {
    auto parsed = json::parseJson(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    TarnLockConfig config;
    for (const auto& [key, field] : kLockConfigFields) {
        auto it = parsed->find(key);
        if (it == parsed->end() || !it->is_string()) return std::nullopt;
        config.*field = it->get<std::string>();
    }
    return config;
}

TarnLockConfig storedLockConfig(const std::optional<Json>& stored) {
    if (stored && stored->is_string()) {
        if (auto config = decodeLockConfig(stored->get<std::string>())) return *config;
    }
    return {};
}

// Starts from the defaults, so a missing or mistyped field falls back alone: a title of 5 keeps
// the default title while a valid scheme beside it is still taken.
LockConfigureOptions parseLockConfigureOptions(const Json& options) {
    LockConfigureOptions out;
    if (!options.is_object()) return out;
    if (auto it = options.find("enabled"); it != options.end() && it->is_boolean()) out.enabled = it->get<bool>();
    for (const auto& [key, field] : kLockConfigFields) {
        if (auto it = options.find(key); it != options.end() && it->is_string())
            out.config.*field = it->get<std::string>();
    }
    if (auto it = options.find("iconUri"); it != options.end() && it->is_string()) out.iconUri = it->get<std::string>();
    return out;
}

} // namespace tarn::signin
