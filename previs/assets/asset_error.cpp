/*
 * Builds errors through one factory per common kind, each setting the fields that kind uses and
 * leaving the rest at their defaults, and turns them into text for people.
 */
#include "assets/asset_error.h"

namespace tarn::previs {

AssetError AssetError::http(int status, std::string url) {
    AssetError e;
    e.kind = Kind::Http;
    e.status = status;
    e.url = std::move(url);
    return e;
}

AssetError AssetError::unreadable(bool fromCache, std::string underlying) {
    AssetError e;
    e.kind = Kind::Unreadable;
    e.fromCache = fromCache;
    e.message = std::move(underlying);
    return e;
}

AssetError AssetError::urlError(int code, std::string message) {
    AssetError e;
    e.kind = Kind::Url;
    e.code = code;
    e.message = std::move(message);
    return e;
}

AssetError AssetError::fileSystem(int code, std::string message) {
    AssetError e;
    e.kind = Kind::FileSystem;
    e.code = code;
    e.message = std::move(message);
    return e;
}

AssetError AssetError::cancelled() {
    AssetError e;
    e.kind = Kind::TaskCancelled;
    return e;
}

// An Http error gives its status alone, since its URL may hold a signature.
std::string AssetError::description() const {
    switch (kind) {
    case Kind::Http: return "HTTP " + std::to_string(status);
    case Kind::Unreadable: return "Soubor nejde přečíst: " + message;
    case Kind::TaskCancelled: return message.empty() ? "Zrušeno" : message;
    case Kind::Url:
    case Kind::FileSystem:
    case Kind::Other:
        // Without a message the code stands in: urlError(kTimedOut) reads "Chyba -1001".
        if (!message.empty()) return message;
        return "Chyba " + std::to_string(code);
    }
    // Reached only when `kind` holds a value outside the enumeration.
    return message;
}

} // namespace tarn::previs
