/*
 * Sorts a load error by what a retry could achieve, first by kind and then by status or code, with
 * transient as the answer for codes not listed.
 */
#include "assets/asset_failure.h"

namespace tarn::previs {

AssetFailure AssetFailure::classify(const AssetError& e) {
    using K = AssetError::Kind;
    switch (e.kind) {
    case K::TaskCancelled: return cancelled();
    case K::Http:
        // The URL goes along so that the caller can tell whether it has a newer one.
        if (e.status == 401 || e.status == 403 || e.status == 410) return expired(e.url);
        if (e.status == 408 || e.status == 429 || (e.status >= 500 && e.status <= 599)) return transient();
        // Other statuses end here, such as 404 or 600.
        return permanent();
    case K::Unreadable: return unreadable(e.fromCache);
    case K::Url:
        switch (e.code) {
        case url_error::kCancelled: return cancelled();
        case url_error::kFileDoesNotExist:
        case url_error::kBadURL:
        case url_error::kUnsupportedURL:
        case url_error::kFileIsDirectory:
        case url_error::kNoPermissionsToReadFile: return permanent();
        default: return transient();
        }
    case K::FileSystem:
        switch (e.code) {
        case file_error::kNoSuchFile:
        case file_error::kReadNoSuchFile:
        case file_error::kReadInvalidFileName: return permanent();
        default: return transient();
        }
    case K::Other: return transient();
    }
    return transient();
}

} // namespace tarn::previs
