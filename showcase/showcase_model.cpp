/*
 * Keeps the showcase's slides, texts and pictures and tells one observer which field changed. New
 * slide and picture lists start loads through the fetch function, and each answer comes back to a
 * callback that stores the picture and notifies. The default fetch decodes data: URIs on a worker
 * and leaves the rest to the remote image loader. The model takes no locks, so writes and answers
 * belong on the main thread.
 */
#include "showcase/showcase_model.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <QByteArray>
#include <QUrl>

#include "core/scheduler.h"
#include "core/thread_pool.h"
#include "images/remote_image_loader.h"

namespace tarn::showcase {

namespace {

// Plain http only to this machine: "localhost" or a loopback address written as one.
bool showcaseModelLoopbackHost(const QString& host) {
    if (host == "localhost") return true;
    const std::string literal = host.toStdString();
    in_addr v4{};
    if (::inet_pton(AF_INET, literal.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, literal.c_str(), &v6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

// A data: URI's bytes (base64 or percent-encoded), capped like a download.
std::optional<std::string> showcaseModelDataBytes(const std::string& uri, std::size_t cap) {
    const auto comma = uri.find(',');
    if (comma == std::string::npos) return std::nullopt;
    // Skips the five characters of "data:", which the caller has already checked for.
    const std::string head = uri.substr(5, comma - 5);
    // fromRawData copies nothing: payload borrows uri's buffer and must not outlive it.
    const QByteArray payload =
        QByteArray::fromRawData(uri.data() + comma + 1, static_cast<qsizetype>(uri.size() - comma - 1));
    const bool base64 = head.size() >= 7 && head.compare(head.size() - 7, 7, ";base64") == 0;
    const QByteArray bytes = base64 ? QByteArray::fromBase64(payload) : QByteArray::fromPercentEncoding(payload);
    if (static_cast<std::size_t>(bytes.size()) > cap) return std::nullopt;
    return bytes.toStdString();
}

} // namespace

bool showcasePictureUriAllowed(const std::string& uri) {
    if (uri.rfind("data:", 0) == 0) return uri.find(',') != std::string::npos;
    const QUrl url(QString::fromStdString(uri), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == "https") return true;
    return scheme == "http" && showcaseModelLoopbackHost(url.host());
}

ShowcasePictureFetch showcaseDefaultFetch() {
    return [](const std::string& uri, std::function<void(const QImage&)> done) {
        if (!showcasePictureUriAllowed(uri)) {
            // A refused URI is answered at once, before the fetch returns, while a data: URI is
            // answered later.
            done(QImage());
            return;
        }
        auto& loader = images::RemoteImageLoader::shared();
        if (uri.rfind("data:", 0) == 0) {
            // One thread decodes the inline pictures one after another, so a long list does not
            // unpack many at full size together.
            static ThreadPool* pool = new ThreadPool("showcase-decode", 1); // lives as long as the process
            const images::LoaderLimits limits = loader.limits();
            pool->post([uri, limits, done = std::move(done)]() mutable {
                QImage img;
                // Scaled while decoding like a downloaded picture; the header's size is checked first.
                if (auto bytes = showcaseModelDataBytes(uri, limits.maxBodyBytes))
                    img = images::RemoteImageLoader::decode(*bytes, kShowcasePicturePixels, limits);
                // Runs for a failed decode too, with img still null, so the caller gets its answer
                // either way.
                onMain([img, done = std::move(done)] { done(img); });
            });
            return;
        }
        // Big enough for any tile the slides draw at the screen's density.
        loader.load(uri, kShowcasePicturePixels, std::move(done));
    };
}

ShowcaseModel::ShowcaseModel(ShowcasePictureFetch fetch)
    : fetch_(std::move(fetch)), self_(std::make_shared<ShowcaseModel*>(this)) {}

// Callbacks reach the model only through this pointer, so an answer that comes after destruction
// finds null or an expired weak pointer.
ShowcaseModel::~ShowcaseModel() { *self_ = nullptr; }

void ShowcaseModel::setLandscape(bool v) {
    if (v == landscape_) return;
    landscape_ = v;
    notify(ShowcaseField::Landscape);
}

void ShowcaseModel::setDark(bool v) {
    if (v == dark_) return;
    dark_ = v;
    notify(ShowcaseField::Dark);
}

void ShowcaseModel::setCopy(std::map<std::string, std::string> copy) {
    if (copy == copy_) return;
    copy_ = std::move(copy);
    notify(ShowcaseField::Copy);
}

void ShowcaseModel::applySlides(std::vector<ShowcaseSlide> slides) {
    if (slides == slides_) return;
    slides_ = std::move(slides);
    notify(ShowcaseField::Slides);
    for (const ShowcaseSlide& s : slides_) {
        // Pictures go by slide id, so a slide that has its icon ignores a new URI. One whose load
        // failed or is still running is asked for again when the list changes.
        if (icons_.count(s.id) || !s.iconUri) continue;
        load(s.id, *s.iconUri, true);
    }
}

void ShowcaseModel::applyImages(std::map<std::string, std::string> uris) {
    // No notification here: observers hear of Images only once a picture is stored.
    if (uris == imageUris_) return;
    imageUris_ = std::move(uris);
    for (const auto& [key, uri] : imageUris_) {
        // A new URI for a key that already has its picture is not loaded.
        if (images_.count(key)) continue;
        load(key, uri, false);
    }
}

void ShowcaseModel::load(const std::string& key, const std::string& uri, bool icon) {
    if (!showcasePictureUriAllowed(uri)) return;
    ++loadsStarted_;
    std::weak_ptr<ShowcaseModel*> weak = self_;
    fetch_(uri, [weak, key, icon](const QImage& img) {
        auto self = weak.lock();
        if (!self || !*self || img.isNull()) return;
        ShowcaseModel& m = **self;
        auto& target = icon ? m.icons_ : m.images_;
        const auto bytes = static_cast<std::size_t>(img.sizeInBytes());
        auto it = target.find(key);
        // Two loads for one key can both finish if the list changed in between; the older
        // picture's bytes are taken off first so they are not counted twice.
        const std::size_t replaced = it == target.end() ? 0 : static_cast<std::size_t>(it->second.sizeInBytes());
        // Past the budget a picture is not kept: its slide draws the placeholder.
        if (m.keptBytes_ - replaced + bytes > kShowcaseModelPictureBytes) return;
        m.keptBytes_ = m.keptBytes_ - replaced + bytes;
        target[key] = img;
        m.notify(icon ? ShowcaseField::Icons : ShowcaseField::Images);
    });
}

const std::string& ShowcaseModel::copyText(const std::string& key) const {
    // Gives the returned reference something lasting to point to when the key is missing.
    static const std::string empty;
    auto it = copy_.find(key);
    return it == copy_.end() ? empty : it->second;
}

std::vector<ShowcaseColor> ShowcaseModel::palette(const std::string& key) const {
    return showcasePaletteFromText(copyText(key));
}

DemoProject ShowcaseModel::project(const std::string& id, double seed) const {
    // For id "reklama" the keys are p.reklama.name, p.reklama.type and p.reklama.cover; missing
    // ones leave their fields empty.
    const std::string p = "p." + id;
    return {copyText(p + ".name"), copyText(p + ".type"), palette(p + ".cover"), seed};
}

const QImage* ShowcaseModel::image(const std::string& key) const {
    // Map entries stay in place when others are added, so the pointer lasts as long as the model,
    // though a later load for the key can change the picture behind it.
    auto it = images_.find(key);
    return it == images_.end() ? nullptr : &it->second;
}

const QImage* ShowcaseModel::icon(const std::string& id) const {
    auto it = icons_.find(id);
    return it == icons_.end() ? nullptr : &it->second;
}

} // namespace tarn::showcase
