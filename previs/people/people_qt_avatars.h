#pragma once
// Collaborators' avatar images for the overlay chips: fetched only over
// http or https through the previs asset download cache, with a small size
// cap, decoded and cut to a square off the main thread. Anything else (other
// schemes, a refused or failed download, an image too large) shows initials.
#include <QImage>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/weak_ptr.h"

namespace tarn::previs {

class AssetDownloader;

class AvatarImages {
public:
    static constexpr std::uint64_t kMaxBytes = 2u << 20; // 2 MiB: far above any avatar
    static constexpr int kMaxSide = 4096;                // larger pictures are not decoded
    static constexpr int kSide = 64;                     // pixels kept per avatar

    enum class State { loading, ready, failed };

    // The downloader must refuse bodies above kMaxBytes (sharedDownloader() does).
    explicit AvatarImages(AssetDownloader& downloader = sharedDownloader());
    ~AvatarImages();
    AvatarImages(const AvatarImages&) = delete;
    AvatarImages& operator=(const AvatarImages&) = delete;

    // The asset cache's downloader with the avatar size cap.
    static AssetDownloader& sharedDownloader();
    // An http or https address with no blanks: the only ones fetched.
    static bool isFetchable(std::string_view url);

    // The image once loaded; starts the fetch on the first ask. Null while
    // loading, after a failure, and for addresses that are not fetched.
    const QImage* image(const std::string& url);
    std::optional<State> state(const std::string& url) const;
    // On the main queue whenever an image arrives or fails.
    std::function<void()> onChange;

    // Reads, checks and squares one downloaded file; a null image when unusable.
    static QImage decode(const std::string& path);

private:
    struct Entry {
        State state = State::loading;
        QImage image;
    };
    AssetDownloader& downloader_;
    std::map<std::string, Entry> entries_;
    WeakPtrFactory<AvatarImages> weakFactory_{this}; // last member: invalidated first
};

// Up to two initials of a name, upper case ("Eva Nováková" → "EN"); "?" for none.
QString initialsOf(const QString& name);

} // namespace tarn::previs
