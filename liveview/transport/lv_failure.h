#pragma once
// The live view's one error value: an "E_LV_" code and a Czech sentence.
#include <set>
#include <string>

namespace tarn::liveview {

struct LvFailure {
    std::string code;
    std::string message;

    bool operator==(const LvFailure&) const = default;

    // "E_LV_HUB_FULL"; the numbers are the hub's fixed viewer and camera limits.
    static const LvFailure& hubFull();
    // The codes a hub's bye may carry through to the user; any other becomes E_LV_NETWORK.
    static const std::set<std::string>& knownCodes();
};

} // namespace tarn::liveview
