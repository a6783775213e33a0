#pragma once
// The widgets' pictures: each one the JavaScript layer names is downloaded
// once (HTTPS from the allowed hosts only, no redirects, 200 only, capped),
// scaled to cover its box, centre-cropped and stored in "WidgetImages" under
// a name hashed from its key, so no key can reach outside the folder.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json_fwd.h"
#include "images/remote_image_loader.h"

namespace tarn::widgets {

inline constexpr char kWidgetImagesFolder[] = "WidgetImages";
inline constexpr std::size_t kWidgetImageMaxRequests = 60;

struct WidgetImageRequest {
    std::string key;
    std::string url;
    int width = 0;
    int height = 0;
    bool png = false;

    // Fields absent from the object, or of another type, keep their defaults.
    static WidgetImageRequest fromJson(const Json& object);
};

// How the downloads go; tests point `rules.caFile` at their own CA, or
// hand the bodies over themselves (`body`, after the URL's checks).
struct WidgetImageFetch {
    images::LoaderLimits limits = defaultLimits();
    images::FetchRules rules = defaultRules();
    std::function<std::optional<std::string>(const std::string& url)> body;

    static images::LoaderLimits defaultLimits();
    static images::FetchRules defaultRules();
};

// Hex of the first 16 bytes of the key's SHA-256, then ".png" or ".jpg".
std::string widgetImageFileName(const std::string& key, bool png);

std::optional<std::string> downloadWidgetImage(const std::string& url, const std::set<std::string>& allowedHosts,
                                               const WidgetImageFetch& fetch = {});
// The picture covering the box (each side clamped to 16…1200), centre-cropped
// to its shape and encoded; nothing when the bytes are no picture.
std::optional<std::string> renderWidgetImage(const std::string& data, int width, int height, bool png,
                                             const WidgetImageFetch& fetch = {});

// Key → file name of every picture stored after the call; files the list no
// longer names are deleted. Only the first 60 requests are handled.
std::map<std::string, std::string> cacheWidgetImages(const std::vector<WidgetImageRequest>& requests,
                                                     const std::vector<std::string>& allowedHosts,
                                                     const WidgetImageFetch& fetch = {});
// Empties and removes "WidgetImages"; nothing else in the shared folder.
void clearWidgetImages();

} // namespace tarn::widgets
