// Previs asset downloads over loopback: a 50 MB file through the download
// cache beside the curl command-line tool fetching the same file in the same
// run; a cache hit beside a bare stat of the same file; 16 concurrent
// fetches of one key and the requests they make.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "assets/asset_downloader.h"
#include "assets/loopback_http_server.h"
#include "bench_ratio.h"

// Measures the download cache against simpler references: curl for a full download, stat for a
// hit, and a single request for sixteen fetches at once. The rows share one loopback server, one
// downloader and one scratch directory, each created on first use, so cached files and request
// counts carry over from row to row. A row therefore removes or fills the cache entry it depends
// on, or takes a difference of counts, before it measures.
extern char** environ;

namespace {

using tarn::previs::AssetDownloader;
using tarn::previs::FetchResult;
using tarn::previs::testing::LoopbackHttpServer;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Creates the directory once, on the first call; the process id in its name keeps runs at the same
// time apart.
fs::path scratch() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("tarn-assets-bench-" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// The static flag makes the routes register once, on the first call. The bodies are 52,428,800 and
// 1,048,576 bytes.
LoopbackHttpServer& server() {
    static LoopbackHttpServer s;
    static bool routed = [] {
        s.route("/big.bin", {200, std::string(50u << 20, 'x')});
        s.route("/mid.jpg", {200, std::string(1u << 20, 'y')});
        return true;
    }();
    (void)routed;
    return s;
}

AssetDownloader& downloader() {
    static AssetDownloader d([] {
        AssetDownloader::Options o;
        o.cacheDirectory = scratch() / "previs-assets";
        return o;
    }());
    return d;
}

// Turns the callback into a blocking call: get() returns only after the callback has set the
// value, which is true when the result holds a file.
bool fetchAndWait(const std::string& url) {
    std::promise<bool> done;
    auto f = done.get_future();
    downloader().fetch(url, [&](FetchResult r) { done.set_value(bool(r)); });
    return f.get();
}

// Runs curl as a child process and waits for it. With -f an HTTP error gives a non-zero exit
// status, so true means that the file was fetched.
bool curlFetch(const std::string& url, const fs::path& out) {
    const std::string o = out.string();
    const char* argv[] = {"curl", "-s", "-f", "-o", o.c_str(), url.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_Download50MB(benchmark::State& state) {
    const std::string url = server().url("/big.bin");
    const fs::path cacheFile = downloader().cacheFileURL(url);
    double ours = 0, curl = 0;
    for (auto _ : state) {
        // Without this the second iteration would be a cache hit and no download. It runs before
        // t0, so the deletion is not timed.
        fs::remove(cacheFile);
        auto t0 = Clock::now();
        if (!fetchAndWait(url)) state.SkipWithError("download failed");
        auto t1 = Clock::now();
        // The curl time includes starting the process and writing its output file.
        if (!curlFetch(url, scratch() / "curl.bin")) state.SkipWithError("curl failed");
        auto t2 = Clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        curl += std::chrono::duration<double>(t2 - t1).count();
        // Only our download counts as the row's time; curl's goes into the counters alone.
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    const double mb = 50.0 * double(state.iterations());
    state.counters["MBps"] = mb / ours;
    state.counters["curl_MBps"] = mb / curl;
    state.counters["ratio"] = curl / ours; // our rate over curl's, ≥ 0.9 wanted
    state.SetLabel("ours / curl, MB a second, " +
                   tarn::bench::verdict(mb / ours, mb / curl, tarn::bench::Better::Higher));
}
BENCHMARK(BM_Download50MB)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_CacheHit(benchmark::State& state) {
    const std::string url = server().url("/mid.jpg?sig=1");
    if (!fetchAndWait(url)) state.SkipWithError("download failed");
    const std::string path = downloader().cacheFileURL(url).string();
    // The reference: one stat of the cache file.
    const int n = 20000;
    auto s0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        struct stat st;
        benchmark::DoNotOptimize(::stat(path.c_str(), &st));
    }
    const double statSeconds = std::chrono::duration<double>(Clock::now() - s0).count() / n;
    for (auto _ : state) {
        bool hit = false;
        // The callback writes to a local that is read on the next line, so this relies on a hit
        // calling back before fetch returns.
        downloader().fetch(url, [&](FetchResult r) { hit = r && r->fromCache; });
        benchmark::DoNotOptimize(hit);
    }
    // Times the hits a second time, over the same 20,000 rounds as the stat loop, so that both
    // averages are formed alike.
    auto h0 = Clock::now();
    for (int i = 0; i < n; ++i) downloader().fetch(url, [](FetchResult) {});
    const double hitSeconds = std::chrono::duration<double>(Clock::now() - h0).count() / n;
    state.counters["stat_ns"] = statSeconds * 1e9;
    state.counters["hit_ns"] = hitSeconds * 1e9;
    state.counters["ref_over_ours"] = statSeconds / hitSeconds; // the share of a hit that is the stat
    state.SetLabel("one stat's time / a hit's, " +
                   tarn::bench::verdict(hitSeconds, statSeconds, tarn::bench::Better::Lower));
}
BENCHMARK(BM_CacheHit);

void BM_SixteenConcurrentFetches(benchmark::State& state) {
    const std::string base = "/mid.jpg";
    // The server has already counted the requests of earlier rows, so only the difference from
    // here on is used.
    int before = server().hits(base);
    for (auto _ : state) {
        fs::remove(downloader().cacheFileURL(server().url(base)));
        std::vector<std::future<bool>> waits;
        std::vector<std::shared_ptr<std::promise<bool>>> promises;
        for (int i = 0; i < 16; ++i) {
            // A promise cannot be copied; the shared pointer lets the callback be copied and keeps
            // the promise alive until it has run.
            auto p = std::make_shared<std::promise<bool>>();
            waits.push_back(p->get_future());
            // The sixteen URLs differ only in their query, while the file removed above belongs to
            // the URL without one: the row expects them to share one cache key.
            downloader().fetch(server().url(base + "?sig=" + std::to_string(i)),
                               [p](FetchResult r) { p->set_value(bool(r)); });
        }
        for (auto& w : waits)
            if (!w.get()) state.SkipWithError("fetch failed");
    }
    // 20 requests over 20 iterations give 1, a full join; if none joined, 320 would give 16 and
    // the counter below 0.0625.
    const double requests = double(server().hits(base) - before) / double(state.iterations());
    state.counters["requests_per_16"] = requests;
    state.counters["ref_over_ours"] = 1.0 / requests; // 1 when every fetch joined one download
    state.SetLabel("one request / ours, " + tarn::bench::verdict(requests, 1, tarn::bench::Better::Lower));
}
BENCHMARK(BM_SixteenConcurrentFetches)->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
