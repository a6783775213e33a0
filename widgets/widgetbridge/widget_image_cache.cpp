#include "widgetbridge/widget_image_cache.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>
#include <QImageReader>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/app_paths.h"
#include "core/json_fields.h"
#include "widgetcore/widget_actions.h"

namespace tarn::widgets {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kWidgetImageMaxBody = 12u << 20;
constexpr int kWidgetImageMinSide = 16;
constexpr int kWidgetImageMaxSide = 1200;
constexpr int kWidgetImageJpegQuality = 82;

// Pixels one call may hold decoded at once: the largest picture accepted
// (6000 × 6000) with room for smaller ones beside it. Sixty pictures decoded
// whole at once would otherwise take gigabytes.
constexpr std::int64_t kWidgetImageDecodePixels = 48'000'000;

int widgetImageSide(int v) { return std::clamp(v, kWidgetImageMinSide, kWidgetImageMaxSide); }

// The formats pictures on the web come in; others (TIFF, bitmaps…) are refused unread.
bool widgetImageFormatAccepted(const QByteArray& format) {
    return format == "jpeg" || format == "png" || format == "webp" || format == "gif";
}

// The pixels a picture may take while it is decoded, from its header alone:
// the whole picture (some formats decode whole before scaling) and the copy
// covering the box. Nothing for a format not accepted or a size not read.
std::optional<std::int64_t> widgetImageDecodeCost(const std::string& data, int tw, int th,
                                                  const images::LoaderLimits& limits) {
    QByteArray bytes = QByteArray::fromRawData(data.data(), static_cast<qsizetype>(data.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (!widgetImageFormatAccepted(reader.format())) return std::nullopt;
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) return std::nullopt;
    const std::int64_t whole = std::int64_t{size.width()} * size.height();
    if (whole > limits.maxPixels) return std::nullopt;
    const double s = std::min(std::max(double(tw) / size.width(), double(th) / size.height()), 1.0);
    return whole + static_cast<std::int64_t>(std::ceil(double(whole) * s * s));
}

// Decoding waits until its pixels fit in what the call's other pictures leave.
class WidgetImagePixelBudget {
public:
    explicit WidgetImagePixelBudget(std::int64_t pixels) : free_(pixels) {}

    // Pixels held until it goes.
    class Share {
    public:
        Share(WidgetImagePixelBudget* budget, std::int64_t pixels) : budget_(budget), pixels_(pixels) {
            if (budget_) budget_->take(pixels_);
        }
        ~Share() {
            if (budget_) budget_->give(pixels_);
        }
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;

    private:
        WidgetImagePixelBudget* budget_;
        std::int64_t pixels_;
    };

private:
    void take(std::int64_t pixels) {
        std::unique_lock lock(mutex_);
        freed_.wait(lock, [&] { return free_ >= pixels; });
        free_ -= pixels;
    }
    void give(std::int64_t pixels) {
        {
            std::lock_guard lock(mutex_);
            free_ += pixels;
        }
        freed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable freed_;
    std::int64_t free_;
};

int widgetImageInt(const Json& v, int fallback) {
    if (!v.is_number()) return fallback;
    const double d = v.get<double>();
    if (!std::isfinite(d)) return fallback;
    // Far beyond the clamp either way; keeps the cast defined.
    return static_cast<int>(std::clamp(std::trunc(d), -1e6, 1e6));
}

// The folder, made when missing; none when the container is missing or the
// name is taken by anything but a real folder (never follow a link out).
std::optional<fs::path> widgetImagesFolder(bool create) {
    auto container = sharedContainer();
    if (!container) return std::nullopt;
    fs::path dir = *container / kWidgetImagesFolder;
    std::error_code ec;
    if (create && fs::create_directory(dir, ec))
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    const auto st = fs::symlink_status(dir, ec);
    if (ec || st.type() != fs::file_type::directory) return std::nullopt;
    return dir;
}

std::optional<std::string> renderWidgetImageWithin(const std::string& data, int width, int height, bool png,
                                                   const WidgetImageFetch& fetch, WidgetImagePixelBudget* budget) {
    const int tw = widgetImageSide(width);
    const int th = widgetImageSide(height);
    const auto cost = widgetImageDecodeCost(data, tw, th, fetch.limits);
    if (!cost) return std::nullopt;
    const WidgetImagePixelBudget::Share share(budget, *cost);
    const QImage thumb = images::RemoteImageLoader::decode(data, QSize(tw, th), fetch.limits);
    if (thumb.isNull()) return std::nullopt;
    const double a = double(tw) / th;
    const double w = thumb.width();
    const double h = thumb.height();
    const double cw = std::min(h * a, w);
    const double ch = std::min(w / a, h);
    const int x = int(std::floor((w - cw) * 0.5));
    const int y = int(std::floor((h - ch) * 0.5));
    const int cwi = int(std::floor(cw));
    const int chi = int(std::floor(ch));
    if (cwi < 1 || chi < 1) return std::nullopt; // a sliver thinner than a pixel
    const QImage cropped = thumb.copy(x, y, cwi, chi);
    if (cropped.isNull()) return std::nullopt;
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    if (!cropped.save(&buffer, png ? "PNG" : "JPEG", png ? -1 : kWidgetImageJpegQuality)) return std::nullopt;
    return out.toStdString();
}

std::optional<std::pair<std::string, std::string>> cacheOneWidgetImage(const fs::path& dir, const WidgetImageRequest& r,
                                                                       const std::set<std::string>& hosts,
                                                                       const WidgetImageFetch& fetch,
                                                                       WidgetImagePixelBudget& budget) {
    const std::string name = widgetImageFileName(r.key, r.png);
    const fs::path file = dir / name;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(file, ec))) return std::pair{r.key, name};
    auto body = downloadWidgetImage(r.url, hosts, fetch);
    if (!body) return std::nullopt;
    auto bytes = renderWidgetImageWithin(*body, r.width, r.height, r.png, fetch, &budget);
    body.reset();
    if (!bytes) return std::nullopt;
    if (!writeFileAtomically(file, *bytes)) return std::nullopt;
    return std::pair{r.key, name};
}

} // namespace

WidgetImageRequest WidgetImageRequest::fromJson(const Json& o) {
    WidgetImageRequest r;
    if (!o.is_object()) return r;
    if (auto it = o.find("key"); it != o.end() && it->is_string()) r.key = it->get<std::string>();
    if (auto it = o.find("url"); it != o.end() && it->is_string()) r.url = it->get<std::string>();
    if (auto it = o.find("width"); it != o.end()) r.width = widgetImageInt(*it, r.width);
    if (auto it = o.find("height"); it != o.end()) r.height = widgetImageInt(*it, r.height);
    if (auto it = o.find("png"); it != o.end() && it->is_boolean()) r.png = it->get<bool>();
    return r;
}

images::LoaderLimits WidgetImageFetch::defaultLimits() {
    images::LoaderLimits l;
    l.maxBodyBytes = kWidgetImageMaxBody;
    l.connectTimeoutSeconds = 20;
    l.totalTimeoutSeconds = 20;
    return l;
}

images::FetchRules WidgetImageFetch::defaultRules() {
    images::FetchRules r;
    r.httpsOnly = true;
    r.followRedirects = false;
    r.only200 = true;
    return r;
}

std::string widgetImageFileName(const std::string& key, bool png) {
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(key), QCryptographicHash::Sha256).left(16);
    return digest.toHex().toStdString() + (png ? ".png" : ".jpg");
}

std::optional<std::string> downloadWidgetImage(const std::string& url, const std::set<std::string>& allowedHosts,
                                               const WidgetImageFetch& fetch) {
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme() != QLatin1String("https")) return std::nullopt;
    const std::string host = parsed.host(QUrl::FullyEncoded).toStdString();
    if (host.empty() || !allowedHosts.contains(host)) return std::nullopt;
    if (fetch.body) return fetch.body(url);
    // curl gets the URL as checked here, so both read the same host.
    return images::RemoteImageLoader::download(parsed.toString(QUrl::FullyEncoded).toStdString(), fetch.limits,
                                               fetch.rules);
}

std::optional<std::string> renderWidgetImage(const std::string& data, int width, int height, bool png,
                                             const WidgetImageFetch& fetch) {
    return renderWidgetImageWithin(data, width, height, png, fetch, nullptr);
}

std::map<std::string, std::string> cacheWidgetImages(const std::vector<WidgetImageRequest>& requests,
                                                     const std::vector<std::string>& allowedHosts,
                                                     const WidgetImageFetch& fetch) {
    const std::set<std::string> hosts(allowedHosts.begin(), allowedHosts.end());
    auto dir = widgetImagesFolder(true);
    if (!dir) return {};

    // All at once, each on its own thread, decoding within one budget; pairs are kept in finishing order.
    WidgetImagePixelBudget budget(kWidgetImageDecodePixels);
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> finished;
    {
        std::vector<std::jthread> children;
        const std::size_t n = std::min(requests.size(), kWidgetImageMaxRequests);
        children.reserve(n);
        for (std::size_t i = 0; i < n; ++i)
            children.emplace_back([&, i] {
                auto pair = cacheOneWidgetImage(*dir, requests[i], hosts, fetch, budget);
                if (!pair) return;
                std::lock_guard lock(mutex);
                finished.push_back(std::move(*pair));
            });
    }
    std::map<std::string, std::string> result;
    for (auto& [key, name] : finished) result[key] = name;

    // The folder keeps only what this list names, requests past the 60th included.
    std::set<std::string> keep;
    for (const auto& r : requests) keep.insert(widgetImageFileName(r.key, r.png));
    std::error_code ec;
    for (fs::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (keep.contains(it->path().filename().string())) continue;
        std::error_code rm;
        fs::remove(it->path(), rm); // a folder inside is none of ours and stays unless empty
    }
    return result;
}

void clearWidgetImages() {
    auto dir = widgetImagesFolder(false);
    if (!dir) return;
    std::error_code ec;
    for (fs::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code rm;
        fs::remove(it->path(), rm);
    }
    fs::remove(*dir, ec);
}

} // namespace tarn::widgets
