#pragma once
// The disk cache of downloaded previs assets (models, HDRIs, texture
// images): one file per asset key in the caches folder "previs-assets",
// at most one download per key however many callers wait for it.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "assets/asset_error.h"
#include "core/app_paths.h"
#include "core/expected.h"
#include "core/logger.h"
#include "core/thread_pool.h"

namespace tarn::previs {

struct FetchedAsset {
    std::filesystem::path file; // the cache file, or the opened local file's /proc name
    bool fromCache = false;
    // For file URLs: the confined open that `file` names; keep it while reading.
    std::shared_ptr<const ConfinedFile> opened;
};

using FetchResult = Expected<FetchedAsset, AssetError>;
using FetchCallback = std::function<void(FetchResult)>;

class AssetDownloader {
public:
    // Larger downloads are refused (URL error -1103): no previs model,
    // HDRI or texture comes near it, and a runaway body cannot fill the disk.
    static constexpr std::uint64_t kDefaultMaxBytes = 2ull << 30; // 2 GiB
    // Downloads write through "previs-download-<uuid>.part"; one older than
    // this was left by a process that died mid-download (a live one writes
    // at least every request time-out) and is removed when a downloader starts.
    static constexpr const char* kPartPrefix = "previs-download-";
    static constexpr double kStalePartSeconds = 600;

    struct Options {
        std::filesystem::path cacheDirectory = defaultCacheDirectory();
        std::uint64_t maxBytes = kDefaultMaxBytes;
        long requestTimeoutSeconds = 90;   // allowed without received data, connecting included
        long resourceTimeoutSeconds = 600; // the whole download
        unsigned connectionsPerHost = 6;   // downloads running at once to one host (name and port)
        unsigned threads = 24;             // downloads running at once in all; the rest queue
    };

    static AssetDownloader& shared();

    AssetDownloader() : AssetDownloader(Options{}) {}
    explicit AssetDownloader(Options options);
    // Waits for running downloads; their callers still hear from them.
    ~AssetDownloader();
    AssetDownloader(const AssetDownloader&) = delete;
    AssetDownloader& operator=(const AssetDownloader&) = delete;

    // "previs-assets" in the caches folder.
    static std::filesystem::path defaultCacheDirectory();
    const std::filesystem::path& cacheDirectory() const { return options_.cacheDirectory; }
    // The digest of the asset key, "." and the URL's extension ("usdz" when none).
    std::filesystem::path cacheFileURL(std::string_view url) const;

    // A hit, a file URL or an immediate refusal calls `done` before returning;
    // a download calls it on the download's thread.
    void fetch(const std::string& url, FetchCallback done);
    // Deletes the cache file of `url` (a file that proved unreadable).
    void discardCachedFile(std::string_view url);

    std::size_t inflightCount() const;
    // "host:port" of an http(s) URL, lower-case; empty when it does not parse.
    static std::string hostKey(const std::string& url);

private:
    struct Job {
        std::string url, key;
        std::filesystem::path cacheFile;
    };
    struct Host {
        unsigned running = 0;
        std::deque<Job> waiting;
    };
    // Runs the job when its host has a free connection, else queues it (mutex_ held).
    void startOrQueue(Job job);
    void sweepStaleParts();
    void run(Job job);

    FetchResult download(const std::string& url, const std::filesystem::path& cacheFile) const;
    void finish(const std::string& key, const std::filesystem::path& cacheFile, FetchResult result);

    Options options_;
    Logger log_{"cz.tarn.scene3d", "assets"};
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::vector<FetchCallback>> inflight_; // asset key → waiters
    std::unordered_map<std::string, Host> hosts_;                          // host key → its downloads
    ThreadPool pool_;                                                      // last: joined before the table goes
};

} // namespace tarn::previs
