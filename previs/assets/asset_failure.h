#pragma once
// What a failed asset load means for retrying it.
#include <string>

#include "assets/asset_error.h"

namespace tarn::previs {

struct AssetFailure {
    enum class Kind {
        Expired,    // only a new URL helps (`url`)
        Unreadable, // arrived but not a model (`fromCache`)
        Cancelled,
        Permanent, // retrying the same URL cannot help
        Transient, // a retry later may succeed
    };
    Kind kind = Kind::Transient;
    std::string url;
    bool fromCache = false;

    static AssetFailure expired(std::string url) { return {Kind::Expired, std::move(url), false}; }
    static AssetFailure unreadable(bool fromCache) { return {Kind::Unreadable, {}, fromCache}; }
    static AssetFailure cancelled() { return {Kind::Cancelled, {}, false}; }
    static AssetFailure permanent() { return {Kind::Permanent, {}, false}; }
    static AssetFailure transient() { return {Kind::Transient, {}, false}; }

    static AssetFailure classify(const AssetError& error);

    friend bool operator==(const AssetFailure& a, const AssetFailure& b) {
        if (a.kind != b.kind) return false;
        if (a.kind == Kind::Expired) return a.url == b.url;
        if (a.kind == Kind::Unreadable) return a.fromCache == b.fromCache;
        return true;
    }
};

} // namespace tarn::previs
