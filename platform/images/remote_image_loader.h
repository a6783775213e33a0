#pragma once
// Pictures named by a URL from outside: "http"/"https" with TLS verified, or
// a "file:" inside the application's folders. Bodies are capped, a status
// other than 2xx or a body that is no picture is a failure, and pictures
// larger than the pixel limit are refused before decoding. Decoding runs off
// the main thread and scales down to the size shown; results are kept in a
// byte-bounded cache. Callers live on the main thread.
#include <QImage>
#include <QSize>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace tarn {
class ThreadPool;
} // namespace tarn

namespace tarn::images {

struct LoaderLimits {
    std::size_t cacheBytes = 48u << 20;
    std::size_t maxBodyBytes = 10u << 20;
    std::int64_t maxPixels = 6000LL * 6000LL;
    // What the decoder may allocate, whatever the picture's header claims.
    int decodeAllocationMiB = 256;
    // Pictures the cache keeps, beside its byte budget.
    std::size_t cacheEntries = SIZE_MAX;
    long connectTimeoutSeconds = 10;
    long totalTimeoutSeconds = 30;
};

// How one download may go, beyond the limits.
struct FetchRules {
    bool httpsOnly = false;
    bool followRedirects = true;
    bool only200 = false; // any other status fails, other 2xx included
    std::string caFile;   // PEM trusted instead of the system's store, for tests
};

// A pending load; dropping or cancelling it keeps its callback from running.
class ImageLoad {
public:
    void cancel() { cancelled_.store(true); }
    bool cancelled() const { return cancelled_.load(); }
    const std::atomic<bool>& cancelledFlag() const { return cancelled_; }

private:
    std::atomic<bool> cancelled_{false};
};

class RemoteImageLoader {
public:
    explicit RemoteImageLoader(LoaderLimits limits = {});
    ~RemoteImageLoader();
    RemoteImageLoader(const RemoteImageLoader&) = delete;
    RemoteImageLoader& operator=(const RemoteImageLoader&) = delete;

    // The one loader of the program's views.
    static RemoteImageLoader& shared();

    // `done` runs on the main queue with the picture scaled to cover `pixels`
    // (never enlarged), or a null image on failure. A cached picture is
    // delivered at once, before load returns. Returns null then.
    std::shared_ptr<ImageLoad> load(const std::string& url, QSize pixels, std::function<void(const QImage&)> done);

    // The cache, for the views' first paint and for tests.
    QImage cached(const std::string& url, QSize pixels);
    std::size_t cacheBytes() const { return cacheBytes_; }
    std::size_t cacheCount() const { return lru_.size(); }
    const LoaderLimits& limits() const { return limits_; }

    // Fetches and decodes on the calling thread; for the pool and tests.
    static QImage fetch(const std::string& url, QSize pixels, const LoaderLimits& limits,
                        const std::atomic<bool>* cancelled = nullptr);

    // The body of an http(s) URL through the loader's client: TLS verified,
    // no cookies, capped while streaming. Nothing on any failure.
    static std::optional<std::string> download(const std::string& url, const LoaderLimits& limits,
                                               const FetchRules& rules = {},
                                               const std::atomic<bool>* cancelled = nullptr);
    // Decodes straight to a size covering `pixels` (never enlarged, EXIF
    // orientation applied) within the limits; null when it is no picture.
    static QImage decode(const std::string& bytes, QSize pixels, const LoaderLimits& limits);

private:
    void remember(const std::string& key, const QImage& image);

    LoaderLimits limits_;
    std::unique_ptr<ThreadPool> pool_;
    std::shared_ptr<bool> alive_;
    std::list<std::pair<std::string, QImage>> lru_; // most recent first
    std::unordered_map<std::string, std::list<std::pair<std::string, QImage>>::iterator> index_;
    std::size_t cacheBytes_ = 0;
};

} // namespace tarn::images
