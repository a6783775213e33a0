/*
 * Runs an AssetDownloader against a loopback HTTP server and a temporary cache folder, and checks
 * the results, the files left on disk, the requests the server counted and the log. The fixture
 * turns the callback of fetch() into a future, so a test can start several downloads, look at the
 * state in between and then collect the results. Held routes fix the order of events: the server
 * keeps its answer until releaseHeld(), which keeps a download in flight while the test acts. Each
 * test builds its own downloader after preparing what its constructor must see.
 */
#include "assets/asset_downloader.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include "assets/asset_failure.h"
#include "assets/loopback_http_server.h"
#include "core/app_paths.h"
#include "core/logger.h"
#include "testing/temp_dir.h"

namespace tarn::previs {
namespace {

using testing::LoopbackHttpServer;
namespace fs = std::filesystem;

// Waits at most 30 s, so a callback that does not come fails the test instead of hanging it. That
// failure is also kTimedOut, the code of a real time-out; a test for time-outs must tell the two
// apart by the elapsed time.
FetchResult wait(std::future<FetchResult>& f) {
    if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        return unexpected(AssetError::urlError(url_error::kTimedOut, "test wait"));
    return f.get();
}

class AssetDownloaderTest : public ::testing::Test {
protected:
    // Each call gives fresh defaults with the cache inside the temporary folder. The folder itself
    // is not created here, so a downloader starts without one unless the test makes it.
    AssetDownloader::Options options() {
        AssetDownloader::Options o;
        o.cacheDirectory = dir_.path() / "previs-assets";
        return o;
    }
    std::future<FetchResult> start(AssetDownloader& d, const std::string& url) {
        // std::function needs a copyable callable and std::promise can only be moved, hence the
        // shared pointer. The callback must come once: a second set_value throws.
        auto p = std::make_shared<std::promise<FetchResult>>();
        auto f = p->get_future();
        d.fetch(url, [p](FetchResult r) { p->set_value(std::move(r)); });
        return f;
    }
    FetchResult fetch(AssetDownloader& d, const std::string& url) {
        auto f = start(d, url);
        return wait(f);
    }
    // Counts the direct entries of a folder. A missing folder sets `ec` and gives 0, so an
    // expected 0 holds whether or not the cache folder was made.
    std::size_t filesIn(const fs::path& dir) {
        std::error_code ec;
        std::size_t n = 0;
        for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
        return n;
    }

    // The downloaders are locals of the test bodies and are destroyed before these members, so
    // their running downloads end while the server and the folder still exist.
    testutil::TempDir dir_;
    LoopbackHttpServer server_;
};

TEST_F(AssetDownloaderTest, OverlappingSignedFetchesMakeOneDownloadThenHitTheCache) {
    // The explicit length 8 counts the bytes of the body: "PK", two control bytes and "rest".
    // Holding the answer keeps the first download unfinished until the second caller has joined
    // it.
    server_.route("/m/chair.usdz", {200, std::string("PK\x03\x04rest", 8), /*held=*/true});
    AssetDownloader d(options());
    auto first = start(d, server_.url("/m/chair.usdz?sig=1"));
    auto second = start(d, server_.url("/m/chair.usdz?sig=2"));
    // Read right after the second start(): a fetch must enter its waiter in the table before it
    // returns, and the differing `sig` values must give one key.
    EXPECT_EQ(d.inflightCount(), 1u);
    server_.releaseHeld();
    const auto a = wait(first);
    const auto b = wait(second);
    ASSERT_TRUE(a) << a.error().description();
    ASSERT_TRUE(b) << b.error().description();
    EXPECT_EQ(a->file, b->file);
    EXPECT_FALSE(a->fromCache);
    // The second caller joined a running download, which does not count as a cache hit.
    EXPECT_FALSE(b->fromCache);
    EXPECT_EQ(a->file, d.cacheFileURL(server_.url("/m/chair.usdz")));
    EXPECT_EQ(server_.hits("/m/chair.usdz"), 1);
    // Read as soon as both waiters have heard, so the key must leave the table before the
    // callbacks run.
    EXPECT_EQ(d.inflightCount(), 0u);

    const auto third = fetch(d, server_.url("/m/chair.usdz?sig=3"));
    ASSERT_TRUE(third);
    EXPECT_TRUE(third->fromCache);
    EXPECT_EQ(server_.hits("/m/chair.usdz"), 1);
    EXPECT_EQ(filesIn(options().cacheDirectory), 1u); // no ".part" left behind
}

TEST_F(AssetDownloaderTest, SixConnectionsPerHostWhileOtherHostsGoOn) {
    // "127.0.0.1" and "localhost" are two hosts to the downloader, one server here.
    const std::string numeric = "http://127.0.0.1:" + std::to_string(server_.port());
    const std::string named = "http://localhost:" + std::to_string(server_.port());
    // The port is part of the key, and the query is not. An https URL without a port gets 443, as
    // the next check shows.
    EXPECT_EQ(AssetDownloader::hostKey(numeric + "/a.jpg?sig=x"), "127.0.0.1:" + std::to_string(server_.port()));
    EXPECT_EQ(AssetDownloader::hostKey("https://Example.COM/a.jpg"), "example.com:443");
    EXPECT_EQ(AssetDownloader::hostKey("not a url"), "");

    AssetDownloader d(options());
    std::vector<std::future<FetchResult>> held;
    // Eight downloads exceed the 6 connections of one host but not the 24 threads, so it is the
    // host limit that stops the last two.
    for (int i = 0; i < 8; ++i) {
        const std::string path = "/held" + std::to_string(i) + ".jpg";
        server_.route(path, {200, "jpeg", /*held=*/true});
        held.push_back(start(d, numeric + path));
    }
    // Sums the requests that have reached the server. Held requests must count on arrival, or the
    // sum would stay 0 until the release.
    const auto requested = [&] {
        int n = 0;
        for (int i = 0; i < 8; ++i) n += server_.hits("/held" + std::to_string(i) + ".jpg");
        return n;
    };
    // Another host's download finishes while the first host's six are held.
    server_.route("/other.jpg", {200, "jpeg"});
    const auto other = fetch(d, named + "/other.jpg");
    ASSERT_TRUE(other) << other.error().description();
    // Polls for up to 2 s (100 times 20 ms), because the downloads start on pool threads at their
    // own pace.
    for (int i = 0; i < 100 && requested() < 6; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // room for a seventh, were there one
    EXPECT_EQ(requested(), 6);
    // Queued downloads count as in flight: 6 running and 2 waiting make 8.
    EXPECT_EQ(d.inflightCount(), 8u);

    // The two queued requests reach the server after this call, so the release must also let later
    // requests through.
    server_.releaseHeld();
    for (auto& f : held) {
        const auto r = wait(f);
        EXPECT_TRUE(r) << r.error().description();
    }
    EXPECT_EQ(requested(), 8);
    EXPECT_EQ(d.inflightCount(), 0u);
}

TEST_F(AssetDownloaderTest, RejectedBodiesLeaveNothingInTheCache) {
    // An empty body is refused whatever the extension. A USDZ body must also begin with the right
    // signature: "abc" is refused as .usdz and accepted as .jpg, the extension is compared without
    // regard to case, and "/model", having none, is treated as usdz.
    server_.route("/empty.jpg", {200, ""});
    server_.route("/short.usdz", {200, "abc"});
    server_.route("/SHORT.USDZ", {200, "<ht"});
    server_.route("/model", {200, "<html>"});
    server_.route("/short.jpg", {200, "abc"});
    AssetDownloader d(options());
    struct Case {
        const char* path;
        int code; // 0: accepted
    } cases[] = {
        {"/empty.jpg?sig=1", url_error::kZeroByteResource},
        {"/short.usdz", url_error::kCannotParseResponse},
        {"/SHORT.USDZ", url_error::kCannotParseResponse},
        {"/model?sig=1", url_error::kCannotParseResponse},
        {"/short.jpg", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto r = fetch(d, server_.url(c.path));
        if (c.code == 0) {
            ASSERT_TRUE(r);
            EXPECT_TRUE(fs::exists(r->file));
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, AssetError::Kind::Url);
        EXPECT_EQ(r.error().code, c.code);
        EXPECT_EQ(AssetFailure::classify(r.error()), AssetFailure::transient());
        EXPECT_FALSE(fs::exists(d.cacheFileURL(server_.url(c.path))));
    }
    // Asks again for a refused URL: the refusal is not remembered as a cached file, and the user
    // gets a Czech text. The one file counted below is the accepted /short.jpg.
    EXPECT_EQ(fetch(d, server_.url("/short.usdz")).error().description(), "Stažený soubor není USDZ");
    EXPECT_EQ(filesIn(options().cacheDirectory), 1u);
}

TEST_F(AssetDownloaderTest, StatusCodesClassifyAndNeverCarryTheSignature) {
    AssetDownloader d(options());
    ScopedLogCapture logs;
    struct Case {
        int status;
        AssetFailure::Kind kind;
    } cases[] = {{403, AssetFailure::Kind::Expired},
                 {404, AssetFailure::Kind::Permanent},
                 {429, AssetFailure::Kind::Transient},
                 {503, AssetFailure::Kind::Transient}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const std::string path = "/s" + std::to_string(c.status) + ".usdz";
        // The body starts like a USDZ file, so it is the status that must refuse it.
        server_.route(path, {c.status, "PK\x03\x04 error page"});
        const std::string url = server_.url(path + "?sig=topsecret");
        const auto r = fetch(d, url);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().description(), "HTTP " + std::to_string(c.status));
        const auto failure = AssetFailure::classify(r.error());
        EXPECT_EQ(failure.kind, c.kind);
        // An expired failure carries the whole URL, signature included, so that it can be told
        // from a newer one. The signature must stay out of the description and the log instead.
        if (c.kind == AssetFailure::Kind::Expired) {
            EXPECT_EQ(failure.url, url);
        }
        EXPECT_FALSE(fs::exists(d.cacheFileURL(url)));
    }
    for (const auto& rec : logs.records()) EXPECT_EQ(rec.message.find("topsecret"), std::string::npos);
}

TEST_F(AssetDownloaderTest, TransportFailures) {
    // 4096 bytes against a limit of 1024 set below, and an answer after 4 s against a time-out of
    // 1 s. The 4 s are well inside the 30 s of wait(), so kTimedOut can come only from the
    // downloader.
    server_.route("/big.jpg", {200, std::string(4096, 'x')});
    server_.route("/slow.jpg", {200, "late", false, /*delaySeconds=*/4});
    auto o = options();
    o.maxBytes = 1024;
    o.requestTimeoutSeconds = 1;
    AssetDownloader d(o);

    const auto big = fetch(d, server_.url("/big.jpg"));
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().code, url_error::kDataLengthExceedsMaximum);

    const auto slow = fetch(d, server_.url("/slow.jpg"));
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().code, url_error::kTimedOut);
    EXPECT_EQ(AssetFailure::classify(slow.error()), AssetFailure::transient());

    // These schemes must fail as permanent: asking again with the same URL cannot change its
    // scheme.
    for (const char* url : {"ftp://127.0.0.1/a.usdz", "gopher://127.0.0.1/a.usdz", "dict://127.0.0.1/a"}) {
        SCOPED_TRACE(url);
        const auto r = fetch(d, url);
        ASSERT_FALSE(r);
        EXPECT_EQ(AssetFailure::classify(r.error()), AssetFailure::permanent());
    }
    // Neither the oversized nor the timed-out download may leave a partial file behind.
    EXPECT_EQ(filesIn(o.cacheDirectory), 0u);
}

// A loopback listener whose accept queue is full: the kernel drops further
// SYNs, so a connect hangs as it does to a black-holed host.
class FullListener {
public:
    // Binds to port 0 so that the kernel picks a free port, then reads it back with getsockname.
    // Any failure leaves port_ at 0, which the test checks before it uses the listener.
    FullListener() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listener_, 0) != 0) return;
        if (::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return;
        port_ = ntohs(a.sin_port);
        // Non-blocking: the first is queued, the others wait like the download will.
        for (int& fd : fillers_) {
            fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            // A non-blocking connect that cannot finish at once reports EINPROGRESS, the expected
            // state here. Another error means the queue may not be full, so the port is withdrawn.
            if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) port_ = 0;
        }
    }
    // After an early return the fillers are still -1; closing that only fails with EBADF.
    ~FullListener() {
        for (int fd : fillers_) ::close(fd);
        ::close(listener_);
    }
    int port() const { return port_; }

private:
    int listener_ = -1;
    int port_ = 0;
    int fillers_[3] = {-1, -1, -1};
};

TEST_F(AssetDownloaderTest, AHostThatNeverAnswersTimesOutAtTheRequestLimit) {
    FullListener silent;
    ASSERT_NE(silent.port(), 0);
    auto o = options();
    // The limit must cover connecting too, since no connection is ever made here.
    o.requestTimeoutSeconds = 1;
    AssetDownloader d(o);
    const auto started = std::chrono::steady_clock::now();
    const auto r = fetch(d, "http://127.0.0.1:" + std::to_string(silent.port()) + "/m/chair.usdz");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, url_error::kTimedOut) << r.error().description();
    // Tells the downloader's time-out of about 1 s from the one wait() reports after 30 s; 10 s
    // leaves room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST_F(AssetDownloaderTest, StalePartFilesOfOursAreSweptAtStart) {
    const fs::path cache = options().cacheDirectory;
    fs::create_directories(cache);
    // One hour is 3600 s, well past kStalePartSeconds (600). A file goes only when prefix, ".part"
    // ending and age all match; the rows below each break one of these, and the last breaks two.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    struct File {
        std::string name;
        bool old;
        bool stays;
    } files[] = {
        {std::string(AssetDownloader::kPartPrefix) + "1b4e28ba-2fa1-11d2-883f-0016d3cca427.part", true, false},
        {std::string(AssetDownloader::kPartPrefix) + "a-fresh-one.part", false, true}, // a download running now
        {"1b4e28ba-2fa1-11d2-883f-0016d3cca427.part", true, true},                     // not our name
        {std::string(AssetDownloader::kPartPrefix) + "notes.txt", true, true},
        {"0123abcd.usdz", true, true}, // a cached model
    };
    for (const auto& f : files) {
        std::ofstream(cache / f.name) << "x";
        // Set after the stream has closed, because writing would move the time back to now.
        if (f.old) fs::last_write_time(cache / f.name, old);
    }
    // The files are checked right after construction, so the sweep must be done before the
    // constructor returns.
    AssetDownloader d(options());
    for (const auto& f : files) EXPECT_EQ(fs::exists(cache / f.name), f.stays) << f.name;
}

TEST_F(AssetDownloaderTest, RedirectsStayOnHttp) {
    AssetDownloader d(options());
    server_.route("/final.jpg", {200, "img"});
    server_.route("/r.jpg", {302, "", false, 0, server_.url("/final.jpg")});
    // A redirect must not reach local files, even though file URLs are accepted when a caller
    // passes them directly.
    server_.route("/to-file.jpg", {302, "", false, 0, "file:///etc/hostname"});
    const auto followed = fetch(d, server_.url("/r.jpg"));
    ASSERT_TRUE(followed) << followed.error().description();
    EXPECT_EQ(server_.hits("/final.jpg"), 1);
    const auto refused = fetch(d, server_.url("/to-file.jpg"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, AssetError::Kind::Url);
}

TEST_F(AssetDownloaderTest, FileURLsOnlyInsideTheApplicationsFolders) {
    AssetDownloader d(options());
    const fs::path inside = AppPaths::caches() / "local-model.usdz";
    ASSERT_TRUE(ensureDirectory(AppPaths::caches()));
    std::ofstream(inside) << "PK\x03\x04";
    const auto ok = fetch(d, "file://" + inside.string());
    ASSERT_TRUE(ok) << ok.error().description();
    // A local file is neither downloaded nor a cache hit.
    EXPECT_FALSE(ok->fromCache);
    ASSERT_TRUE(ok->opened);
    EXPECT_EQ(ok->opened->path, inside);
    // `file` is a /proc name of the descriptor held by `opened`, so `ok` must outlive this read.
    std::ifstream in(ok->file);
    std::string head(4, '\0');
    in.read(head.data(), 4);
    EXPECT_EQ(head, std::string("PK\x03\x04", 4));

    // The second URL begins with the caches folder but climbs two levels above it, so comparing
    // the beginning of the path is not enough.
    for (const std::string& url : {std::string("file:///etc/hostname"),
                                   "file://" + (AppPaths::caches() / ".." / ".." / "outside.usdz").string()}) {
        SCOPED_TRACE(url);
        const auto r = fetch(d, url);
        ASSERT_FALSE(r);
        EXPECT_EQ(AssetFailure::classify(r.error()), AssetFailure::permanent());
    }
}

TEST_F(AssetDownloaderTest, DiscardRemovesTheCacheFileSoTheNextFetchDownloadsAgain) {
    server_.route("/t.png", {200, "png"});
    AssetDownloader d(options());
    ASSERT_TRUE(fetch(d, server_.url("/t.png?sig=a")));
    ScopedLogCapture logs;
    // Another signature than the one fetched: discarding must go by the same key as caching.
    d.discardCachedFile(server_.url("/t.png?sig=b"));
    EXPECT_TRUE(logs.contains("smazán z cache (poškozený)"));
    d.discardCachedFile(server_.url("/t.png")); // nothing there: silent
    EXPECT_EQ(logs.count("smazán z cache"), 1u);
    const auto again = fetch(d, server_.url("/t.png"));
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->fromCache);
    // The second request proves that the file was really gone and was downloaded anew.
    EXPECT_EQ(server_.hits("/t.png"), 2);
}

TEST_F(AssetDownloaderTest, ADownloadReplacesAFileCreatedMeanwhile) {
    server_.route("/x.jpg", {200, "fresh", true});
    AssetDownloader d(options());
    auto f = start(d, server_.url("/x.jpg"));
    // The downloader may not have made the folder yet, and the stream below would fail silently
    // without it. The fetch has already missed the cache, so the "stale" file appears between the
    // lookup and the storing of the download.
    ASSERT_TRUE(ensureDirectory(options().cacheDirectory));
    std::ofstream(d.cacheFileURL(server_.url("/x.jpg"))) << "stale";
    server_.releaseHeld();
    const auto r = wait(f);
    ASSERT_TRUE(r);
    std::ifstream in(r->file);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "fresh");
}

// A folder where the cache file goes: Czech for the screen, the system's words and the path in the log.
TEST_F(AssetDownloaderTest, ACacheFileThatCannotBeWrittenIsSaidInCzech) {
    server_.route("/y.jpg", {200, "fresh", true});
    AssetDownloader d(options());
    ScopedLogCapture logs;
    auto f = start(d, server_.url("/y.jpg"));
    const fs::path cacheFile = d.cacheFileURL(server_.url("/y.jpg"));
    // Makes the cache folder as well, and puts a non-empty folder at the very path of the cache
    // file, so the finished download cannot take its place.
    fs::create_directories(cacheFile / "inside");
    server_.releaseHeld();
    const auto r = wait(f);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, AssetError::Kind::FileSystem);
    // The message names no path and no system error; both are looked for in the log below.
    EXPECT_EQ(r.error().message, "Stažený soubor nelze uložit do cache: na místě souboru je složka");
    EXPECT_TRUE(logs.contains(cacheFile.string()));
    EXPECT_TRUE(logs.contains(std::strerror(EISDIR)));
}

} // namespace
} // namespace tarn::previs
