/*
 * Keeps the hub-full failure and the set of known codes as function-local statics, built on the
 * first call and handed out by reference from then on.
 */
#include "transport/lv_failure.h"

namespace tarn::liveview {

const LvFailure& LvFailure::hubFull() {
    static const LvFailure failure{"E_LV_HUB_FULL", "Hub je plný (12 diváků / 8 kamer)."};
    return failure;
}

const std::set<std::string>& LvFailure::knownCodes() {
    static const std::set<std::string> codes{
        "E_LV_UNAVAILABLE",   "E_LV_PERMISSION",  "E_LV_PASS_INVALID", "E_LV_PASS_EXPIRED",
        "E_LV_HUB_UNTRUSTED", "E_LV_KICKED",      "E_LV_NETWORK",      "E_LV_SOURCE",
        "E_LV_HUB_FULL",      "E_LV_NOT_ALLOWED", "E_LV_PASS_REVOKED",
    };
    return codes;
}

} // namespace tarn::liveview
