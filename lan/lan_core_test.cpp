/*
 * Tests LanCore against a real TLS server on loopback, from pin parsing to the stored file. The
 * fixture gives each test its own server and core, and run() turns the asynchronous perform() into
 * a blocking call. The tests check results together with the server's counters, so they also show
 * whether a connection was opened or reused. Slow routes answer after 3000 ms, which leaves time
 * to cancel a transfer while it runs.
 */
#include "lan/lan_core.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>

#include "core/app_paths.h"
#include "core/scheduler.h"
#include "lan/https_test_server.h"
#include "lan/lan_probe.h"
#include "lan/lan_transfers.h"

namespace tarn::lan {
namespace {

namespace fs = std::filesystem;
using testing::answer;
using testing::certificate;
using testing::HttpsTestServer;
using testing::readFile;
using testing::ScriptedResponse;
using testing::TestCertificate;

// Reports no path at all, so the watcher inside the core has nothing to act on during these tests.
class NoPathSource final : public LanPathSource {
public:
    void start(std::function<void(LanPath)>) override {}
    void stop() override {}
};

// Member order matters: core_ is declared last and so destroyed first, while the clock it was
// given by reference and the server still exist.
class LanCoreTest : public ::testing::Test {
protected:
    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(server_.port()) + path;
    }
    PinnedRequest get(const std::string& path) const {
        PinnedRequest r;
        r.url = url(path);
        return r;
    }
    LanPin pin() const { return *LanPin::parse(certificate().pinHex); }

    // Runs a request through the core and waits for its one completion.
    LanResult<LanHTTPResult> run(PinnedRequest request, const LanPin& p, std::optional<std::string> id) {
        // The completion refers to this local promise; that holds because get() blocks until the
        // completion has set it. A second completion would make set_value throw.
        std::promise<LanResult<LanHTTPResult>> promise;
        auto future = promise.get_future();
        core_.perform(std::move(request), p, std::move(id),
                      [&promise](LanResult<LanHTTPResult> r) { promise.set_value(std::move(r)); });
        return future.get();
    }

    HttpsTestServer server_{certificate()};
    VirtualClock clock_;
    LanCore core_{clock_, std::make_unique<NoPathSource>()};
};

// Rewrites a hex pin in upper case with separators: a colon between bytes, and a spaced colon
// after every fourth byte. For example "abcdef0123" becomes "AB:CD:EF:01 : 23", since i % 8 is 0
// at i = 8. Expects an even number of digits.
std::string spaced(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        if (i) out += i % 8 ? ":" : " : ";
        out += static_cast<char>(std::toupper(hex[i]));
        out += static_cast<char>(std::toupper(hex[i + 1]));
    }
    return out;
}

TEST_F(LanCoreTest, PinsWrittenApartShareOneSessionAndItsConnection) {
    server_.route("/a", answer(200, "one"));
    auto lower = *LanPin::parse(certificate().pinHex);
    auto upper = *LanPin::parse(spaced(certificate().pinHex));
    auto first = run(get("/a"), lower, std::nullopt);
    auto second = run(get("/a"), upper, std::nullopt);
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->body, "one");
    EXPECT_EQ(core_.sessionCount(), 1u);
    // One handshake for two requests shows that both ran over the same connection, not merely
    // through the same session object.
    EXPECT_EQ(server_.handshakes(), 1) << "the second request reuses the pooled connection";
}

TEST_F(LanCoreTest, CancelByIdBeforeAndDuringTheTransfer) {
    server_.route("/slow", answer(200, "late", 3000));
    server_.route("/fast", answer(200, "ok"));

    // Before start: the transfer fails at once without a connection; the id is used up.
    core_.cancel("t1");
    auto early = run(get("/fast"), pin(), "t1");
    ASSERT_FALSE(early.has_value());
    EXPECT_EQ(early.error(), (LanFailure{"E_LAN_CANCELLED", "Přenos byl zrušen"}));
    EXPECT_EQ(server_.connections(), 0);
    EXPECT_TRUE(run(get("/fast"), pin(), "t1").has_value());

    // During: a duplicate id is refused and the first goes on until cancelled.
    std::promise<LanResult<LanHTTPResult>> promise;
    auto slow = promise.get_future();
    // perform() registers "t2" before it returns, so the duplicate below is refused without any
    // wait for the server.
    core_.perform(get("/slow"), pin(), "t2", [&](LanResult<LanHTTPResult> r) { promise.set_value(std::move(r)); });
    auto duplicate = run(get("/fast"), pin(), "t2");
    ASSERT_FALSE(duplicate.has_value());
    EXPECT_EQ(duplicate.error(), (LanFailure{"E_LAN_INVALID_ARGUMENT", "Přenos se stejným ID už běží"}));
    core_.cancel("t2");
    // The id is freed before the completion runs, so once get() returns "t2" can be used again
    // without a race.
    auto cancelled = slow.get();
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_EQ(cancelled.error().code, "E_LAN_CANCELLED");
    // The id is free again once the transfer ended.
    EXPECT_TRUE(run(get("/fast"), pin(), "t2").has_value());
}

TEST_F(LanCoreTest, OnlyTheLast64EarlyCancelsAreKept) {
    server_.route("/fast", answer(200, "ok"));
    // Cancels id0 to id64, 65 ids in all. The last push makes the queue one longer than its limit
    // of 64, so id0, the oldest, is dropped.
    for (int i = 0; i < 65; ++i) core_.cancel("id" + std::to_string(i));
    EXPECT_TRUE(run(get("/fast"), pin(), "id0").has_value()) << "pushed out by newer ids";
    auto last = run(get("/fast"), pin(), "id64");
    ASSERT_FALSE(last.has_value());
    EXPECT_EQ(last.error().code, "E_LAN_CANCELLED");
}

// Waits until the server has recorded the request, so that shutdown meets a transfer in progress
// and not one still connecting. The pool is empty afterwards, and the next request with the same
// pin and id builds a fresh session.
TEST_F(LanCoreTest, ShutdownCancelsRunningTransfersAndALaterRequestGetsANewSession) {
    server_.route("/slow", answer(200, "late", 3000));
    server_.route("/fast", answer(200, "ok"));
    std::promise<LanResult<LanHTTPResult>> promise;
    auto slow = promise.get_future();
    core_.perform(get("/slow"), pin(), "x", [&](LanResult<LanHTTPResult> r) { promise.set_value(std::move(r)); });
    while (server_.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    core_.shutdown();
    auto result = slow.get();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, "E_LAN_CANCELLED");
    EXPECT_EQ(core_.sessionCount(), 0u);
    EXPECT_TRUE(run(get("/fast"), pin(), "x").has_value());
    EXPECT_EQ(core_.sessionCount(), 1u);
}

TEST_F(LanCoreTest, ProbeAndTransfersRunThroughTheCore) {
    server_.route("/v1/health", answer(200, R"({"ok": true, "version": 2})"));
    std::promise<ProbeOutcome> probed;
    probe(core_, "127.0.0.1", server_.port(), certificate().pinHex, 2000,
          [&](ProbeOutcome o) { probed.set_value(std::move(o)); });
    auto outcome = probed.get_future().get();
    EXPECT_TRUE(outcome.ok);
    EXPECT_FALSE(outcome.error.has_value());

    const fs::path root = AppPaths::caches() / "lan-core-test";
    // Clears what an earlier aborted run may have left, which would upset the count of directory
    // entries at the end.
    fs::remove_all(root);
    fs::create_directories(root);
    std::ofstream(root / "old.bin") << "old";
    server_.route("/file", answer(200, "new contents"));
    server_.route("/missing", answer(404, "no"));
    // Downloads to the same destination each time, old.bin, and blocks until the completion, which
    // refers to the local promise, has run.
    auto fetch = [&](const std::string& path, const std::string& id) {
        std::promise<LanResult<LanHTTPResult>> done;
        download(core_, id, url(path), (root / "old.bin").string(), certificate().pinHex, nullptr,
                 [&](LanResult<LanHTTPResult> r) { done.set_value(std::move(r)); });
        return done.get_future().get();
    };
    // A 404 is a completed HTTP exchange, so it comes back as a result with a status and not as a
    // failure. The existing file must keep its contents and no fileURL is given.
    auto missing = fetch("/missing", "d1");
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->status, 404);
    EXPECT_FALSE(missing->fileURL.has_value());
    EXPECT_EQ(readFile(root / "old.bin"), "old");
    auto stored = fetch("/file", "d2");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->fileURL, "file://" + (root / "old.bin").string());
    EXPECT_EQ(readFile(root / "old.bin"), "new contents");
    // Exactly one entry, old.bin itself, may remain after a refused and a successful download.
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1) << "no temporary file left";
    fs::remove_all(root);
}

} // namespace
} // namespace tarn::lan
