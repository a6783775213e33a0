#pragma once
// The app lock's configuration: seven texts with Czech defaults, stored as
// one JSON object that is used whole or not at all.
#include <optional>
#include <string>

#include "core/json_fwd.h"

namespace tarn::signin {

inline constexpr const char* kLockEnabledKey = "tarn.appLock.native.enabled";
inline constexpr const char* kLockConfigKey = "tarn.appLock.native.config";
inline constexpr const char* kLockIconFileName = "tarn-app-lock-icon.png";

struct TarnLockConfig {
    std::string title = "Tarn je zamčená";
    std::string subtitle = "Odemkni pomocí Face ID nebo kódu zařízení.";
    std::string unlockLabel = "Odemknout";
    std::string unlockAccessibilityLabel = "Odemknout pomocí Face ID";
    std::string reason = "Odemknout Tarn";
    std::string scheme = "system"; // "light", "dark"; anything else follows the system
    std::string symbol = "faceid";

    bool operator==(const TarnLockConfig&) const = default;
};

// The compact JSON text of the seven keys.
std::string encodeLockConfig(const TarnLockConfig& config);
// The stored text back; none unless all seven keys hold strings.
std::optional<TarnLockConfig> decodeLockConfig(const std::string& text);
// What user defaults hold under kLockConfigKey, or the defaults as a whole.
TarnLockConfig storedLockConfig(const std::optional<Json>& stored);

// One configure call: it always describes the whole configuration.
struct LockConfigureOptions {
    bool enabled = false;
    TarnLockConfig config;
    std::optional<std::string> iconUri;
};
LockConfigureOptions parseLockConfigureOptions(const Json& options);

} // namespace tarn::signin
