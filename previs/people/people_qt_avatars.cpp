/*
 * Turns avatar addresses into small square images, kept in a map by address. The first image()
 * call for an address adds a loading entry and starts the download; the callback decodes the file
 * and posts the result to the main queue, where it is stored and onChange is called. The map has
 * no lock, so image() and state() belong on the main queue's thread as well. A failed entry stays
 * in the map and is not fetched again.
 */
#include "people/people_qt_avatars.h"

#include <QImageReader>

#include <algorithm>
#include <cctype>

#include "assets/asset_downloader.h"
#include "core/scheduler.h"

namespace tarn::previs {

AvatarImages::AvatarImages(AssetDownloader& downloader) : downloader_(downloader) {}

AvatarImages::~AvatarImages() = default;

AssetDownloader& AvatarImages::sharedDownloader() {
    static AssetDownloader downloader([] {
        AssetDownloader::Options o;
        o.maxBytes = kMaxBytes;
        o.requestTimeoutSeconds = 30;
        o.resourceTimeoutSeconds = 60;
        o.connectionsPerHost = 2;
        o.threads = 2;
        return o;
    }());
    return downloader;
}

bool AvatarImages::isFetchable(std::string_view url) {
    auto startsWithNoCase = [&](std::string_view prefix) {
        if (url.size() <= prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
        return true;
    };
    if (!startsWithNoCase("http://") && !startsWithNoCase("https://")) return false;
    // Rejects control characters, space and DEL. Without the cast, bytes above 0x7f could be
    // negative and UTF-8 addresses would be rejected too.
    for (char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
    return true;
}

QImage AvatarImages::decode(const std::string& path) {
    QImageReader reader(QString::fromStdString(path));
    // The size comes from the header before any pixels are decoded, so a huge picture costs no
    // memory. A file that reports no size is refused.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kMaxSide || size.height() > kMaxSide) return {};
    QImage image = reader.read();
    if (image.isNull()) return {};
    const int side = std::min(image.width(), image.height());
    // Cuts the middle square: a 120 by 80 picture keeps 80 by 80 starting at x = 20, and is then
    // scaled to 64 by 64.
    image = image.copy((image.width() - side) / 2, (image.height() - side) / 2, side, side);
    return image.scaled(kSide, kSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

const QImage* AvatarImages::image(const std::string& url) {
    if (!isFetchable(url)) return nullptr;
    auto it = entries_.find(url);
    if (it != entries_.end()) return it->second.state == State::ready ? &it->second.image : nullptr;
    // Added before the fetch, so asking again while it loads does not start a second download.
    entries_[url] = Entry{};
    auto weak = weakFactory_.getWeakPtr();
    // Decoding happens where the download finishes; the result crosses to the main queue.
    downloader_.fetch(url, [weak, url](FetchResult result) {
        QImage decoded;
        if (result) decoded = decode(result->file.string());
        onMain([weak, url, decoded = std::move(decoded)] {
            AvatarImages* self = weak.get();
            if (!self) return;
            AvatarImages& me = *self;
            auto e = me.entries_.find(url);
            if (e == me.entries_.end()) return;
            e->second.state = decoded.isNull() ? State::failed : State::ready;
            e->second.image = decoded;
            if (me.onChange) me.onChange();
        });
    });
    it = entries_.find(url);
    return it->second.state == State::ready ? &it->second.image : nullptr;
}

std::optional<AvatarImages::State> AvatarImages::state(const std::string& url) const {
    auto it = entries_.find(url);
    if (it == entries_.end()) return std::nullopt;
    return it->second.state;
}

QString initialsOf(const QString& name) {
    QString out;
    int taken = 0;
    for (const QString& word : name.split(QChar(' '), Qt::SkipEmptyParts)) {
        // The first whole character, not half a surrogate pair.
        const int n = word.size() > 1 && word.at(0).isHighSurrogate() ? 2 : 1;
        out += word.left(n).toUpper();
        if (++taken == 2) break;
    }
    return out.isEmpty() ? QStringLiteral("?") : out;
}

} // namespace tarn::previs
