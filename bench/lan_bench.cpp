// The LAN transfer client over loopback, beside the curl tool moving the
// same bytes from the same HTTPS server in the same run (median of 3). A
// download lands on disk before ours reports it (fsync, then the rename):
// curl's file is synced the same way before its time stops.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <vector>

#include "bench_ratio.h"
#include "core/app_paths.h"
#include "core/scheduler.h"
#include "lan/https_test_server.h"
#include "lan/lan_core.h"
#include "lan/lan_probe.h"
#include "lan/lan_transfers.h"

// Measures LAN downloads, uploads, chunk staging, connection reuse and probes against an HTTPS
// server in this same process. The certificate, server and fixture are statics built on first use,
// so the benchmarks share one client core and its connections, and may run in any selection.
// Asynchronous client calls are made blocking with promises, so a timed section ends when the
// completion arrives. For whole-file transfers curl is started as a child process with the
// environment declared here.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tarn;
using namespace tarn::lan;
using Clock = std::chrono::steady_clock;

// 256 MiB, or 268,435,456 bytes.
constexpr std::size_t kBytes = std::size_t{256} << 20;

// One certificate for the whole process: the server presents it, the client pins it and curl
// trusts it from a file. A second one would match neither the pin nor that file.
const testing::TestCertificate& certificate() {
    static const testing::TestCertificate cert = testing::TestCertificate::selfSigned();
    return cert;
}

testing::HttpsTestServer& server() {
    static testing::HttpsTestServer s(certificate());
    return s;
}

// Never calls the callback it is given, so the core receives no path changes during a run.
class NoPath final : public LanPathSource {
    void start(std::function<void(LanPath)>) override {}
    void stop() override {}
};

struct Fixture {
    Fixture() {
        fs::create_directories(root);
        std::ofstream(root / "cert.pem") << certificate().certPem;
        std::string body(kBytes, '\0');
        // Marks the start of each 4,096-byte block with the low byte of its index, so the body is
        // not one long run of zeros. Block 1 gets 1, and block 256, at 1 MiB, wraps back to 0.
        for (std::size_t i = 0; i < body.size(); i += 4096) body[i] = static_cast<char>(i >> 12);
        { std::ofstream(root / "upload.bin", std::ios::binary) << body; }
        testing::ScriptedResponse big;
        // The body is moved only after upload.bin has been written from it. The other way round,
        // the file would be written from a moved-from string.
        big.body = std::move(body);
        server().route("/big.bin", std::move(big));
        testing::ScriptedResponse ok;
        ok.body = "stored";
        server().route("/up", ok);
        testing::ScriptedResponse health;
        health.body = R"({"ok": true})";
        server().route("/v1/health", health);
    }
    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(server().port()) + path;
    }
    fs::path root = AppPaths::caches() / "lan-bench";
    VirtualClock clock;
    // Members are initialised in the order they are declared, so the clock exists before the core
    // takes it, and it is destroyed after the core.
    LanCore core{clock, std::make_unique<NoPath>()};
};

Fixture& fixture() {
    // The constructor calls certificate() and server(), so those statics are complete before this
    // one and are destroyed after it. The server therefore outlives the client core.
    static Fixture f;
    return f;
}

// Runs a program found through PATH and waits for it. True means a normal exit with status 0; a
// failed start, another status or death by a signal gives false.
bool run(std::vector<std::string> args) {
    std::vector<char*> argv;
    // The pointers refer to the strings' own buffers, so `args` must not change until the spawn is
    // done.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Needs at least one value. Three samples give the middle one, and an even count gives the upper
// of the two middle ones.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <class F>
double seconds(F&& f) {
    auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Turns a call with a completion into a blocking one. The completion must run exactly once, since
// a second set_value would throw, and it must come from inside `start` or from another thread,
// because this one is blocked in get(). The same wait keeps the promise alive for as long as it
// can be used.
LanResult<LanHTTPResult> wait(const std::function<void(LanCore::Completion)>& start) {
    std::promise<LanResult<LanHTTPResult>> done;
    auto f = done.get_future();
    start([&](LanResult<LanHTTPResult> r) { done.set_value(std::move(r)); });
    return f.get();
}

void BM_Download(benchmark::State& state) {
    Fixture& fx = fixture();
    const std::string cert = (fx.root / "cert.pem").string();
    std::vector<double> ours, theirs;
    int n = 0;
    for (auto _ : state) {
        // A fresh id for each transfer, so no two in this benchmark share one.
        const std::string id = "d" + std::to_string(n++);
        double t = seconds([&] {
            auto r = wait([&](LanCore::Completion done) {
                download(fx.core, id, fx.url("/big.bin"), (fx.root / "ours.bin").string(), certificate().pinHex,
                         nullptr, std::move(done));
            });
            // Two failures are told apart: no result at all, and an answer with a status other
            // than 200.
            if (!r || r->status != 200) state.SkipWithError("download failed");
        });
        double c = seconds([&] {
            const std::string file = (fx.root / "curl.bin").string();
            // With -f an HTTP error becomes a failing exit status, which run() reports. sync runs
            // inside the timed section so that curl's file is also on disk when the clock stops.
            if (!run({"curl", "-s", "-f", "--cacert", cert, "-o", file, fx.url("/big.bin")}) || !run({"sync", file}))
                state.SkipWithError("curl and sync failed");
        });
        ours.push_back(t);
        theirs.push_back(c);
        // Only our time goes to the library as the iteration's time. curl's appears in the
        // counters alone.
        state.SetIterationTime(t);
    }
    const double mb = double(kBytes) / 1048576.0;
    state.counters["MBps"] = mb / median(ours);
    state.counters["curl_sync_MBps"] = mb / median(theirs);
    // Both sides move the same bytes, so the ratio of rates is the inverse ratio of times: 0.5 s
    // for ours and 0.4 s for curl give 0.8.
    state.counters["ratio"] = median(theirs) / median(ours); // our rate over curl's, ≥ 0.9 wanted
    state.SetLabel("ours / curl + sync, MB a second, " +
                   tarn::bench::verdict(mb / median(ours), mb / median(theirs), tarn::bench::Better::Higher));
}
BENCHMARK(BM_Download)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_UploadWholeFile(benchmark::State& state) {
    Fixture& fx = fixture();
    const std::string cert = (fx.root / "cert.pem").string();
    const std::string file = (fx.root / "upload.bin").string();
    std::vector<double> ours, theirs;
    int n = 0;
    for (auto _ : state) {
        const std::string id = "u" + std::to_string(n++);
        double t = seconds([&] {
            auto r = wait([&](LanCore::Completion done) {
                // Offset 0 with the full length sends the whole file as a single chunk.
                uploadChunk(fx.core, id, fx.url("/up"), file, ChunkRange{0, std::int64_t(kBytes)}, {},
                            certificate().pinHex, nullptr, std::move(done));
            });
            if (!r || r->status != 200) state.SkipWithError("upload failed");
        });
        double c = seconds([&] {
            // -T sends the file as the request body, and the server's short reply is thrown away.
            if (!run({"curl", "-s", "-f", "--cacert", cert, "-T", file, "-o", "/dev/null", fx.url("/up")}))
                state.SkipWithError("curl failed");
        });
        ours.push_back(t);
        theirs.push_back(c);
        state.SetIterationTime(t);
    }
    const double mb = double(kBytes) / 1048576.0;
    state.counters["MBps"] = mb / median(ours);
    state.counters["curl_MBps"] = mb / median(theirs);
    state.counters["ratio"] = median(theirs) / median(ours); // our rate over curl's
    state.SetLabel("ours / curl, MB a second, " +
                   tarn::bench::verdict(mb / median(ours), mb / median(theirs), tarn::bench::Better::Higher));
}
BENCHMARK(BM_UploadWholeFile)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// 8 MiB chunks of the file: staged into a part file, then sent. The staging
// share is shown apart (staging alone over the whole chunk).
void BM_StagedChunk8MiB(benchmark::State& state) {
    Fixture& fx = fixture();
    const std::string file = (fx.root / "upload.bin").string();
    double staging = 0, total = 0;
    int n = 0;
    for (auto _ : state) {
        // The second 8 MiB of the file, so reading has to start at an offset other than zero.
        const ChunkRange range{std::int64_t(8) << 20, std::int64_t(8) << 20};
        // Staging is timed by itself first and its result dropped. uploadChunk below then handles
        // the same range from the start, so `total` is the time of a whole chunk and the share
        // compares the two.
        staging += seconds([&] {
            auto p = prepareUpload(fx.url("/up"), file, range, {}, certificate().pinHex, nullptr);
            if (!p) state.SkipWithError("staging failed");
        });
        const std::string id = "s" + std::to_string(n++);
        double t = seconds([&] {
            auto r = wait([&](LanCore::Completion done) {
                uploadChunk(fx.core, id, fx.url("/up"), file, range, {}, certificate().pinHex, nullptr,
                            std::move(done));
            });
            if (!r) state.SkipWithError("upload failed");
        });
        total += t;
        state.SetIterationTime(t);
    }
    state.counters["MBps"] = 8.0 * double(state.iterations()) / total;
    state.counters["staging_share"] = staging / total;
}
BENCHMARK(BM_StagedChunk8MiB)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// 100 chunks of one pin, 4 at a time: connections are pooled (at most 4).
void BM_HundredChunksOnePin(benchmark::State& state) {
    Fixture& fx = fixture();
    const std::string file = (fx.root / "upload.bin").string();
    int round = 0;
    int handshakes = 0;
    for (auto _ : state) {
        // The server is shared with the other benchmarks, so only the growth of its counter
        // belongs to this round.
        const int before = server().handshakes();
        // 25 batches of 4 make the 100 chunks.
        for (int batch = 0; batch < 25; ++batch) {
            std::vector<std::future<LanResult<LanHTTPResult>>> running;
            std::vector<std::shared_ptr<std::promise<LanResult<LanHTTPResult>>>> promises;
            for (int i = 0; i < 4; ++i) {
                // The completion holds its own shared pointer, so the promise lives until the
                // callback is done with it.
                auto p = std::make_shared<std::promise<LanResult<LanHTTPResult>>>();
                running.push_back(p->get_future());
                // Ids stay distinct over rounds and batches: chunk 3 of batch 1 in round 0 is
                // "c0-7".
                const std::string id = "c" + std::to_string(round) + "-" + std::to_string(batch * 4 + i);
                // Each batch sends the first four 64 KiB pieces of the file. Piece 3 starts at
                // 196,608.
                uploadChunk(fx.core, id, fx.url("/up"), file, ChunkRange{std::int64_t(i) << 16, 65536}, {},
                            certificate().pinHex, nullptr,
                            [p](LanResult<LanHTTPResult> r) { p->set_value(std::move(r)); });
            }
            // The next batch starts only when all four have answered, so no more than 4 chunks are
            // in flight.
            for (auto& f : running)
                if (!f.get()) state.SkipWithError("chunk failed");
        }
        handshakes = server().handshakes() - before;
        ++round;
    }
    state.counters["handshakes"] = handshakes;
    // Two handshakes give 2.0 and eight give 0.5. Connections left over from earlier benchmarks
    // may bring the count to 0, and the max then avoids dividing by zero.
    state.counters["ref_over_ours"] = 4.0 / std::max(handshakes, 1); // 1 or more: at most 4 handshakes
    state.SetLabel("the 4 pooled connections' handshakes / ours, " +
                   tarn::bench::verdict(handshakes, 4, tarn::bench::Better::Lower));
}
BENCHMARK(BM_HundredChunksOnePin)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_WarmProbe(benchmark::State& state) {
    Fixture& fx = fixture();
    // One blocking probe. The promise is captured by reference, which holds because get() waits
    // for the callback before the lambda returns.
    auto once = [&] {
        std::promise<ProbeOutcome> done;
        auto f = done.get_future();
        probe(fx.core, "127.0.0.1", server().port(), certificate().pinHex, 2000,
              [&](ProbeOutcome o) { done.set_value(std::move(o)); });
        return f.get();
    };
    once(); // warm: the session and its connection exist
    std::vector<double> times;
    for (auto _ : state) {
        double t = seconds([&] {
            if (!once().ok) state.SkipWithError("probe failed");
        });
        times.push_back(t);
    }
    // Sorted once for both percentiles. With 200 samples p50 is index 100 and p99 is index 198,
    // the second slowest.
    std::sort(times.begin(), times.end());
    state.counters["p50_ms"] = times[times.size() / 2] * 1e3;
    state.counters["p99_ms"] = times[std::min(times.size() - 1, times.size() * 99 / 100)] * 1e3;
    const double p99 = times[std::min(times.size() - 1, times.size() * 99 / 100)] * 1e3;
    // A p99 of 2.5 ms gives 2.0, and one of 10 ms gives 0.5.
    state.counters["ref_over_ours"] = 5.0 / p99; // ≥ 1: p99 under 5 ms
    state.SetLabel("the 5 ms budget / our p99, " + tarn::bench::verdict(p99, 5, tarn::bench::Better::Lower));
}
BENCHMARK(BM_WarmProbe)->Iterations(200)->Unit(benchmark::kMillisecond);

} // namespace

// Supplies main. The shared statics need no setup there, since the first benchmark to use them
// builds them.
BENCHMARK_MAIN();
