/*
 * Loads images from http, https and file URLs, decodes them near their shown size and caches them
 * by recent use. load answers from the cache at once, or posts fetch to the pool and returns to
 * the main thread to remember the image and call done. fetch picks downloadBody or readConfined by
 * scheme and passes the bytes to decodeBytes, with LoaderLimits bounding each step. The cache has
 * no lock and belongs to the main thread; the ticket and alive_ decide whether a late result still
 * counts.
 */
#include "images/remote_image_loader.h"

#include <QBuffer>
#include <QImageReader>
#include <QUrl>

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/app_paths.h"
#include "core/check.h"
#include "core/logger.h"
#include "core/scheduler.h"
#include "core/thread_pool.h"

namespace tarn::images {

namespace {

const Logger& log() {
    static const Logger l("cz.tarn.app", "Images");
    return l;
}

struct Body {
    std::string data;
    std::size_t limit = 0;
    // Lets the log name the size as the cause, where curl would report only a failed write.
    bool tooBig = false;
    const std::atomic<bool>* cancelled = nullptr;
};

size_t writeBody(char* ptr, size_t size, size_t count, void* user) {
    auto* body = static_cast<Body*>(user);
    const size_t n = size * count;
    // Checked before appending, so data never passes the limit: with a limit of 100 and 90 held,
    // 10 more fit and 11 abort.
    if (body->data.size() + n > body->limit) {
        body->tooBig = true;
        return 0; // aborts the transfer
    }
    body->data.append(ptr, n);
    return n;
}

int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* body = static_cast<Body*>(user);
    // Nonzero stops the transfer. curl calls this while no data arrives too, so cancelling need
    // not wait for the next chunk.
    return body->cancelled && body->cancelled->load() ? 1 : 0;
}

std::optional<std::string> downloadBody(const std::string& url, const LoaderLimits& limits, const FetchRules& rules,
                                        const std::atomic<bool>* cancelled) {
    static std::once_flag once;
    // Pool threads can get here together, and the global setup must run once before any handle is
    // made.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return std::nullopt;
    Body body;
    body.limit = limits.maxBodyBytes;
    body.cancelled = cancelled;
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Applied to the first URL and to redirects alike, so with httpsOnly a redirect to http fails.
    const char* protocols = rules.httpsOnly ? "https" : "http,https";
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, rules.followRedirects ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    if (!rules.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, rules.caFile.c_str());
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps curl from using signals for timeouts, which does not work well with several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, limits.connectTimeoutSeconds);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, limits.totalTimeoutSeconds);
    // Refuses early when the size is announced; writeBody covers bodies whose length is not known
    // beforehand.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBodyBytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &body);
    // Without this curl would not call the progress function, and cancelling would have no effect
    // on the transfer.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    const CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // curl reports success for a 404 as well, so the status is checked apart. A 204 passes unless
    // only200 is set.
    const bool statusOk = rules.only200 ? status == 200 : status >= 200 && status <= 299;
    if (rc != CURLE_OK || !statusOk) {
        log().notice("obrázek se nenačetl: ", privateValue(url), " (",
                     body.tooBig ? "příliš velký" : curl_easy_strerror(rc), ", HTTP ", status, ")");
        return std::nullopt;
    }
    // A member is not moved implicitly on return; without the move the whole body would be copied.
    return std::move(body.data);
}

std::optional<std::string> readConfined(const std::string& url, const LoaderLimits& limits) {
    auto file = openConfined(url, ConfinedOpen::ReadFile);
    if (!file) {
        log().notice("obrázek mimo povolené složky: ", privateValue(url));
        return std::nullopt;
    }
    std::string data;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(file->fd.get(), buffer, sizeof buffer);
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        // A file over the limit is refused whole, not cut short; one of exactly the limit passes.
        if (data.size() + static_cast<std::size_t>(n) > limits.maxBodyBytes) return std::nullopt;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    return data;
}

QImage decodeBytes(const std::string& bytes, QSize pixels, const LoaderLimits& limits) {
    // Shares the memory of bytes without copying, so bytes must stay alive and unchanged until the
    // read is done.
    QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    reader.setAllocationLimit(limits.decodeAllocationMiB);
    const QSize size = reader.size();
    if (!reader.canRead() || !size.isValid() || size.isEmpty()) return {};
    // Uses the size read ahead of the full decode. The product is 64-bit because 50000 by 50000
    // would overflow an int.
    if (static_cast<std::int64_t>(size.width()) * size.height() > limits.maxPixels) return {};
    if (pixels.isValid() && !pixels.isEmpty()) {
        // Covers the shown size, never enlarged. The scaled size is in the
        // stored orientation; a quarter turn swaps the sides it must cover.
        if (reader.transformation() & QImageIOHandler::TransformationRotate90) pixels.transpose();
        // The larger ratio makes both sides cover the target: 4000x3000 shown at 400x400 gives
        // max(0.1, 0.133), so 533x400.
        const double factor = std::max(double(pixels.width()) / size.width(), double(pixels.height()) / size.height());
        if (factor < 1)
            reader.setScaledSize(QSize(std::max(1, int(std::lround(size.width() * factor))),
                                       std::max(1, int(std::lround(size.height() * factor)))));
    }
    QImage image = reader.read();
    if (image.isNull()) return {};
    return image;
}

// The size is part of the key, so one URL shown at two sizes takes two entries.
std::string cacheKey(const std::string& url, QSize pixels) {
    return url + "#" + std::to_string(pixels.width()) + "x" + std::to_string(pixels.height());
}

} // namespace

RemoteImageLoader::RemoteImageLoader(LoaderLimits limits)
    : limits_(limits), pool_(std::make_unique<ThreadPool>("tarn-images", 2)), alive_(std::make_shared<bool>(true)) {}

RemoteImageLoader::~RemoteImageLoader() {
    // Dropped before the pool stops, so tasks not yet begun return early and results waiting on
    // the main thread leave this object alone.
    alive_.reset();
    pool_->shutdown();
}

RemoteImageLoader& RemoteImageLoader::shared() {
    static RemoteImageLoader* loader = new RemoteImageLoader(); // lives as long as the process
    return *loader;
}

QImage RemoteImageLoader::fetch(const std::string& url, QSize pixels, const LoaderLimits& limits,
                                const std::atomic<bool>* cancelled) {
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    if (!parsed.isValid()) return {};
    const QString scheme = parsed.scheme().toLower();
    std::optional<std::string> bytes;
    if (scheme == "http" || scheme == "https")
        bytes = downloadBody(url, limits, {}, cancelled);
    else if (scheme == "file")
        bytes = readConfined(url, limits);
    else
        log().notice("obrázek s nepovoleným schématem: ", privateValue(url));
    // Asked again after the transfer, to spare the decoding of an image nobody waits for.
    if (!bytes || (cancelled && cancelled->load())) return {};
    return decodeBytes(*bytes, pixels, limits);
}

std::optional<std::string> RemoteImageLoader::download(const std::string& url, const LoaderLimits& limits,
                                                       const FetchRules& rules, const std::atomic<bool>* cancelled) {
    return downloadBody(url, limits, rules, cancelled);
}

QImage RemoteImageLoader::decode(const std::string& bytes, QSize pixels, const LoaderLimits& limits) {
    return decodeBytes(bytes, pixels, limits);
}

// On a cache hit done runs before the return, and the ticket is null. Otherwise done runs later on
// the main thread, with a null image on failure, and not at all once the ticket is cancelled.
std::shared_ptr<ImageLoad> RemoteImageLoader::load(const std::string& url, QSize pixels,
                                                   std::function<void(const QImage&)> done) {
    TARN_DCHECK_ON_MAIN_THREAD();
    const std::string key = cacheKey(url, pixels);
    if (QImage hit = cached(url, pixels); !hit.isNull()) {
        if (done) done(hit);
        return nullptr;
    }
    auto ticket = std::make_shared<ImageLoad>();
    // Weak, because a task holding alive_ itself would hide the loader's destruction.
    std::weak_ptr<bool> alive = alive_;
    const LoaderLimits limits = limits_;
    pool_->post([this, alive, ticket, url, pixels, limits, key, done = std::move(done)]() mutable {
        if (ticket->cancelled() || alive.expired()) return;
        QImage image = fetch(url, pixels, limits, &ticket->cancelledFlag());
        onMain([this, alive, ticket, key, image = std::move(image), done = std::move(done)] {
            if (!alive.lock() || ticket->cancelled()) return;
            // Failures are not cached, so the next load of the same image tries again.
            if (!image.isNull()) remember(key, image);
            if (done) done(image);
        });
    });
    return ticket;
}

QImage RemoteImageLoader::cached(const std::string& url, QSize pixels) {
    auto it = index_.find(cacheKey(url, pixels));
    if (it == index_.end()) return {};
    // Moves the hit to the front as most recent; splice keeps the iterators in index_ valid.
    lru_.splice(lru_.begin(), lru_, it->second);
    return it->second->second;
}

void RemoteImageLoader::remember(const std::string& key, const QImage& image) {
    const auto bytes = static_cast<std::size_t>(image.sizeInBytes());
    // An image larger than the whole cache would push out everything, itself included.
    if (bytes > limits_.cacheBytes) return;
    // Two loads of one key can be under way together; the later result replaces the earlier and
    // its bytes are taken off first.
    if (auto it = index_.find(key); it != index_.end()) {
        cacheBytes_ -= static_cast<std::size_t>(it->second->second.sizeInBytes());
        lru_.erase(it->second);
        index_.erase(it);
    }
    lru_.emplace_front(key, image);
    index_[key] = lru_.begin();
    cacheBytes_ += bytes;
    // Drops the least recently used until both limits hold: at 120 of 100 bytes, losing a 40-byte
    // entry leaves 80 and stops.
    while ((cacheBytes_ > limits_.cacheBytes || lru_.size() > limits_.cacheEntries) && !lru_.empty()) {
        cacheBytes_ -= static_cast<std::size_t>(lru_.back().second.sizeInBytes());
        // The key is read from the list's last node, so this must come before pop_back destroys
        // it.
        index_.erase(lru_.back().first);
        lru_.pop_back();
    }
}

} // namespace tarn::images
