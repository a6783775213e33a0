/*
 * Fetches remote assets into a disk cache and opens local files through a confined open. A fetch
 * is answered at once from the cache, joins a download of the same key already under way, or
 * becomes a job that starts or waits for a free connection to its host. A pool thread downloads
 * into a part file, renames it once it passes the checks, hands its connection on and then answers
 * everyone waiting for the key. The mutex guards the tables of waiters and hosts; callbacks are
 * called with it released.
 */
#include "assets/asset_downloader.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QUuid>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>

#include "assets/asset_key.h"
#include "assets/sha256.h"
#include "core/logger.h"
#include "core/system_error_text.h"
#include "core/transfer_error_text.h"

namespace tarn::previs {

namespace fs = std::filesystem;

namespace {

// curl_global_init has to precede the use of curl handles, and the flag keeps a second downloader
// from repeating it.
void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The unsigned parameter matters: std::tolower is undefined for negative char values.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Transport errors as URL-error codes with a Czech text of ours; curl's own
// generic text goes to the log (neither names the URL or its signed query).
AssetError transportError(CURLcode code) {
    static const Logger log("cz.tarn.scene3d", "assets");
    log.notice("Stahování assetu selhalo: ", curl_easy_strerror(code));
    // Stands for codes without a case below; the text is still chosen by the curl code itself.
    int mapped = url_error::kUnknown;
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT: mapped = url_error::kTimedOut; break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: mapped = url_error::kCannotFindHost; break;
    case CURLE_COULDNT_CONNECT: mapped = url_error::kCannotConnectToHost; break;
    case CURLE_UNSUPPORTED_PROTOCOL: mapped = url_error::kUnsupportedURL; break;
    case CURLE_URL_MALFORMAT: mapped = url_error::kBadURL; break;
    case CURLE_TOO_MANY_REDIRECTS: mapped = url_error::kHTTPTooManyRedirects; break;
    case CURLE_FILESIZE_EXCEEDED: mapped = url_error::kDataLengthExceedsMaximum; break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE: mapped = url_error::kSecureConnectionFailed; break;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING: mapped = url_error::kNetworkConnectionLost; break;
    default: break;
    }
    return AssetError::urlError(mapped, transferErrorText(code));
}

// Carries the reason of a failure out of the write callback, which can tell curl only that it did
// not take the data. The descriptor is borrowed from download().
struct Sink {
    int fd = -1;
    std::uint64_t written = 0;
    std::uint64_t limit = 0;
    bool tooLarge = false;
    int writeError = 0; // errno of a failed write; curl may change errno before we read it
};

size_t writeBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    // Also catches a body whose length the server did not announce. With a limit of 100 and 90
    // written, a block of 20 is refused whole; a body of exactly 100 passes.
    if (sink->written + n > sink->limit) {
        sink->tooLarge = true;
        return 0;
    }
    size_t done = 0;
    // write() may take fewer bytes than offered, so the rest is offered again; an interrupted call
    // is simply repeated.
    while (done < n) {
        const ssize_t w = ::write(sink->fd, data + done, n - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            sink->writeError = errno;
            return 0;
        }
        done += static_cast<size_t>(w);
    }
    sink->written += n;
    return n;
}

// A cache file the system would not write: Czech for the caller, the system's words and the path for the log.
AssetError assetFileError(const Logger& log, std::string_view what, const fs::path& path, int err) {
    return AssetError::fileSystem(file_error::kWriteUnknown, systemError({}, what, path, err, log).message);
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

} // namespace

AssetDownloader& AssetDownloader::shared() {
    static AssetDownloader instance;
    return instance;
}

// Thread count 0 becomes 1. curl is set up and old parts are swept before a fetch can post a job
// to the pool.
AssetDownloader::AssetDownloader(Options options)
    : options_(std::move(options)), pool_("previs-assets", std::max(1u, options_.threads)) {
    initCurlOnce();
    sweepStaleParts();
}

// Only our own names: the folder may hold files we did not write.
void AssetDownloader::sweepStaleParts() {
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    // Seconds converted to the file clock's own unit, so that they compare with a difference of
    // file times.
    const auto stale =
        std::chrono::duration_cast<fs::file_time_type::duration>(std::chrono::duration<double>(kStalePartSeconds));
    // The error_code forms keep a missing or unreadable folder from throwing: the loop just ends.
    for (auto it = fs::directory_iterator(options_.cacheDirectory, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(kPartPrefix, 0) != 0 || it->path().extension() != ".part") continue;
        std::error_code fileEc;
        if (!it->is_regular_file(fileEc) || fileEc) continue;
        const auto written = it->last_write_time(fileEc);
        // A part written recently may belong to a download still running, for instance in another
        // process, so only old ones go.
        if (fileEc || now - written < stale) continue;
        if (fs::remove(it->path(), fileEc) && !fileEc) log_.info("Nedokončené stahování ", name, " smazáno");
    }
}

AssetDownloader::~AssetDownloader() {
    // Comes first because the pool's jobs use this object and its tables through `this`.
    pool_.shutdown();
    // Downloads still queued for a connection never start: their callers hear so.
    std::unordered_map<std::string, std::vector<FetchCallback>> left;
    {
        std::lock_guard lock(mutex_);
        // Taken out under the lock and called after it, so a callback that comes back to this
        // object does not lock the mutex twice.
        left.swap(inflight_);
        hosts_.clear();
    }
    for (auto& [_, waiters] : left) {
        for (auto& w : waiters) w(unexpected(AssetError::urlError(url_error::kCancelled, "cancelled")));
    }
}

fs::path AssetDownloader::defaultCacheDirectory() {
    fs::path caches = AppPaths::caches();
    if (caches.empty()) {
        if (auto tmp = AppPaths::temporary()) caches = *tmp;
    }
    return caches / "previs-assets";
}

// The name comes from the asset key, so URLs with equal keys share one file. Without an extension
// it gets "usdz", which also makes download() demand a ZIP header, as that test looks at this
// name.
fs::path AssetDownloader::cacheFileURL(std::string_view url) const {
    std::string ext = urlPathExtension(url);
    if (ext.empty()) ext = "usdz";
    return options_.cacheDirectory / (sha256Hex(assetKey(url)) + "." + ext);
}

std::size_t AssetDownloader::inflightCount() const {
    std::lock_guard lock(mutex_);
    return inflight_.size();
}

// `done` may run before this returns, for a local file or a cache hit; otherwise a pool thread
// calls it, or the destructor when the download never started.
void AssetDownloader::fetch(const std::string& url, FetchCallback done) {
    if (isFileURL(url)) {
        // Local files only from the application's own folders.
        auto opened = openConfined(url, ConfinedOpen::ReadFile);
        if (!opened) {
            done(unexpected(AssetError::urlError(url_error::kNoPermissionsToReadFile, opened.error().message)));
            return;
        }
        // The result shares ownership of the opened file, which therefore lives as long as any
        // copy of the result.
        auto file = std::make_shared<const ConfinedFile>(std::move(*opened));
        done(FetchedAsset{file->procPath(), false, file});
        return;
    }
    const fs::path cacheFile = cacheFileURL(url);
    std::error_code ec;
    // Downloads get this name only by the final rename, so a half-written one is never found here.
    // If the test itself fails, the asset is downloaded.
    if (fs::exists(cacheFile, ec)) {
        done(FetchedAsset{cacheFile, true, nullptr});
        return;
    }
    const std::string key = assetKey(url);
    {
        std::lock_guard lock(mutex_);
        auto it = inflight_.find(key);
        if (it != inflight_.end()) {
            // One transfer serves all callers of the key, whether it is running or still waiting
            // for its host.
            it->second.push_back(std::move(done));
            return;
        }
        // This entry marks the key as taken until finish() removes it, so it must be added under
        // the same lock as the lookup.
        inflight_[key].push_back(std::move(done));
        startOrQueue(Job{url, key, cacheFile});
    }
}

// The default port is filled in, so over https a host "CDN" without a port and "cdn:443" both give
// "cdn:443" and share one limit. URLs that do not parse share the empty key.
std::string AssetDownloader::hostKey(const std::string& url) {
    std::unique_ptr<CURLU, void (*)(CURLU*)> parsed(curl_url(), curl_url_cleanup);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
    char* host = nullptr;
    char* port = nullptr;
    std::string key;
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(parsed.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
        key = lower(host) + ":" + port;
    curl_free(host);
    curl_free(port);
    return key;
}

// Call with the mutex held. The running count is raised here and not when the job starts, so jobs
// still queued in the pool count against the host's limit, which is at least 1.
void AssetDownloader::startOrQueue(Job job) {
    Host& host = hosts_[hostKey(job.url)];
    if (host.running >= std::max(1u, options_.connectionsPerHost)) {
        host.waiting.push_back(std::move(job));
        return;
    }
    ++host.running;
    pool_.post([this, job = std::move(job)]() mutable { run(std::move(job)); });
}

void AssetDownloader::run(Job job) {
    // The transfer runs without the lock, so other fetches can go on meanwhile.
    FetchResult result = download(job.url, job.cacheFile);
    {
        // The connection goes to the host's next waiting download, if any.
        std::lock_guard lock(mutex_);
        const std::string hostName = hostKey(job.url);
        auto it = hosts_.find(hostName);
        if (it != hosts_.end()) {
            Host& host = it->second;
            // A waiting job inherits the connection, so the count stays as it is. With a limit of
            // 2 and three jobs, the first to end starts the third and leaves 2; the next two ends
            // bring it to 1 and then 0, and the host is dropped.
            if (!host.waiting.empty()) {
                Job next = std::move(host.waiting.front());
                host.waiting.pop_front();
                pool_.post([this, next = std::move(next)]() mutable { run(std::move(next)); });
            } else if (--host.running == 0) {
                hosts_.erase(it);
            }
        }
    }
    // The connection is passed on before the callbacks, so a slow one does not hold up the host's
    // next download.
    finish(job.key, job.cacheFile, std::move(result));
}

void AssetDownloader::finish(const std::string& key, const fs::path& cacheFile, FetchResult result) {
    if (result) log_.debug("Asset stažen do cache: ", cacheFile.filename().string());
    std::vector<FetchCallback> waiters;
    {
        std::lock_guard lock(mutex_);
        auto it = inflight_.find(key);
        if (it != inflight_.end()) {
            // Once the entry is gone, a callback may fetch the same key again: after a success it
            // finds the cached file, after a failure it starts a new download.
            waiters = std::move(it->second);
            inflight_.erase(it);
        }
    }
    for (auto& w : waiters) w(result);
}

void AssetDownloader::discardCachedFile(std::string_view url) {
    // A local file is the caller's own and not a cached copy, so it is left alone.
    if (isFileURL(url)) return;
    const fs::path file = cacheFileURL(url);
    std::error_code ec;
    if (fs::remove(file, ec) && !ec) log_.info("Asset ", file.filename().string(), " smazán z cache (poškozený)");
}

FetchResult AssetDownloader::download(const std::string& url, const fs::path& cacheFile) const {
    if (auto made = ensureDirectory(options_.cacheDirectory); !made)
        return unexpected(AssetError::fileSystem(file_error::kWriteUnknown, made.error().message));

    // The part lies in the cache folder itself, so the rename stays within one directory. The
    // random name keeps parallel downloads apart, and the prefix lets the sweep recognise it.
    const fs::path part = options_.cacheDirectory /
                          (kPartPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString() + ".part");
    // O_EXCL insists on a new file, never one already under the name or a link. Reading is needed
    // too, as the header is read back below.
    FileDescriptor fd(::open(part.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return unexpected(assetFileError(log_, "Soubor pro stažení nelze vytvořit", part, errno));

    // Wrapped in a lambda so that every early return passes the one clean-up at the end.
    auto result = [&]() -> FetchResult {
        std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
        if (!curl) return unexpected(AssetError::urlError(url_error::kUnknown, "curl"));
        Sink sink{fd.get(), 0, options_.maxBytes};
        CURL* c = curl.get();
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects have their own list, so a server cannot send the transfer on to another scheme
        // such as file.
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, 16L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
        // Keeps curl from using signals for time-outs, which does not suit transfers on several
        // threads.
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_TIMEOUT, options_.resourceTimeoutSeconds);
        // Connecting receives nothing either: a host that never answers gets
        // the request time-out, not curl's own minutes.
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options_.requestTimeoutSeconds);
        // With the next option, gives up when less than 1 byte a second arrives for the whole
        // request time-out. CURLOPT_TIMEOUT above limits the transfer as a whole, however steadily
        // it runs.
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, options_.requestTimeoutSeconds);
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options_.maxBytes));
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &writeBody);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
        curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024L);
        const CURLcode code = curl_easy_perform(c);
        // The sink is asked before curl's code, because both of its failures reach curl as the
        // same write error.
        if (sink.tooLarge)
            return unexpected(AssetError::urlError(url_error::kDataLengthExceedsMaximum, "Soubor je příliš velký"));
        if (sink.writeError != 0)
            return unexpected(assetFileError(log_, "Stažený soubor nelze zapsat", part, sink.writeError));
        if (code != CURLE_OK) return unexpected(transportError(code));

        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        // curl counts an HTTP error page as a successful transfer, and its body is already in the
        // part file; this keeps it out of the cache.
        if (status < 200 || status > 299) return unexpected(AssetError::http(static_cast<int>(status), url));

        struct stat st {};
        if (::fstat(fd.get(), &st) != 0 || st.st_size <= 0)
            return unexpected(AssetError::urlError(url_error::kZeroByteResource));
        if (lower(cacheFile.extension().string()) == ".usdz") {
            unsigned char head[4] = {};
            // Reads from offset 0 without regard to the file position, which stands at the end
            // after the writes. A file under 4 bytes gives a short count and is refused.
            const ssize_t n = ::pread(fd.get(), head, sizeof head, 0);
            if (n < 0) return unexpected(assetFileError(log_, "Stažený soubor nelze přečíst", part, errno));
            static constexpr unsigned char kZip[4] = {0x50, 0x4B, 0x03, 0x04};
            if (n != 4 || std::memcmp(head, kZip, 4) != 0)
                return unexpected(AssetError::urlError(url_error::kCannotParseResponse, "Stažený soubor není USDZ"));
        }
        // A complete file replaces whatever is under the name in one step.
        std::error_code ec;
        fs::rename(part, cacheFile, ec);
        if (ec) return unexpected(assetFileError(log_, "Stažený soubor nelze uložit do cache", cacheFile, ec.value()));
        return FetchedAsset{cacheFile, false, nullptr};
    }();
    fd.reset();
    // After a success the part's name is gone through the rename. If removal fails here, a later
    // sweep can still take the file once it is old enough.
    if (!result) {
        std::error_code ignored;
        fs::remove(part, ignored);
    }
    return result;
}

} // namespace tarn::previs
