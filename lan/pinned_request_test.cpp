/*
 * Runs the probe and the pinned request against a local HTTPS test server with scripted answers.
 * Each test sets up routes, sends real requests over loopback, and checks both the outcome and
 * what the server saw. The server's side matters most where the point is what was not sent or not
 * read: after a wrong pin, a redirect or an endless body. The pin normally comes from the server's
 * own certificate, so a pin mismatch occurs only where a test brings another one.
 */
#include "lan/pinned_request.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "core/logger.h"
#include "lan/https_test_server.h"
#include "lan/lan_probe.h"

namespace tarn::lan {
namespace {

using testing::answer;
using testing::certificate;
using testing::HttpsTestServer;
using testing::ScriptedResponse;
using testing::TestCertificate;

// Sets no deadline and no idle limit, so a test that could stall has to add its own.
PinnedRequest get(std::string url, std::size_t maxBody = 65536) {
    PinnedRequest r;
    r.url = std::move(url);
    r.maxBody = maxBody;
    return r;
}

// A loopback port where nothing listens.
int closedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in addr is 0, so the kernel picks a free one, and getsockname reads back which.
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// The route is replaced before each probe, so one server serves all rows. "ok" must be the JSON
// value true: 1, the string "true" and an array are all bad_response. The 503 row has a good body,
// which shows that the status is judged first. Latency is set even for failures, because a server
// did answer.
TEST(LanProbe, AnswersOfTheServer) {
    HttpsTestServer server(certificate());
    struct Case {
        ScriptedResponse response;
        bool ok;
        std::optional<std::string> error;
    } cases[] = {
        {answer(200, R"({"ok": true, "version": 2})"), true, std::nullopt},
        {answer(200, R"({"ok":1})"), false, "bad_response"},
        {answer(200, R"({"ok":"true"})"), false, "bad_response"},
        {answer(200, "[true]"), false, "bad_response"},
        {answer(200, "<html>"), false, "bad_response"},
        {answer(503, R"({"ok": true})"), false, "http_503"},
        {answer(301, "", {{"Location", "https://127.0.0.1:1/v1/health"}}), false, "http_301"},
    };
    for (const auto& c : cases) {
        server.route("/v1/health", c.response);
        auto out = probe("127.0.0.1", server.port(), certificate().pinHex, 5000);
        EXPECT_EQ(out.ok, c.ok) << c.response.body;
        EXPECT_EQ(out.error, c.error) << c.response.body;
        EXPECT_TRUE(out.latencyMs.has_value());
    }
    auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().method, "GET");
    EXPECT_EQ(requests.front().header("Accept"), "application/json");
    EXPECT_EQ(requests.size(), std::size(cases)); // the 301 was not followed
}

// Covers a port without a listener and arguments that are refused. None of them got an answer, so
// latency stays empty.
TEST(LanProbe, FailuresCarryOnlyTheirWord) {
    HttpsTestServer server(certificate());
    server.route("/v1/health", answer(200, R"({"ok": true})"));
    struct Case {
        std::string host;
        std::int64_t port;
        std::string pin;
        std::string error;
    } cases[] = {
        {"127.0.0.1", closedPort(), certificate().pinHex, "unreachable"},
        {"127.0.0.1", server.port(), certificate().pinHex.substr(1), "invalid_argument"},
        {"127.0.0.1/x", server.port(), certificate().pinHex, "invalid_argument"},
        {"", server.port(), certificate().pinHex, "invalid_argument"},
        {"127.0.0.1", 0, certificate().pinHex, "invalid_argument"},
        {"127.0.0.1", 65536, certificate().pinHex, "invalid_argument"},
    };
    for (const auto& c : cases) {
        auto out = probe(c.host, c.port, c.pin, 2000);
        EXPECT_FALSE(out.ok);
        EXPECT_EQ(out.error, c.error) << c.host << ":" << c.port;
        EXPECT_FALSE(out.latencyMs.has_value());
    }
}

TEST(LanProbe, SilentServerTimesOutAtTheClampedDeadline) {
    HttpsTestServer server(certificate());
    ScriptedResponse silent;
    silent.silent = true;
    server.route("/v1/health", silent);
    // Started before the probe, so elapsed covers the whole call and can't come out shorter than
    // the deadline itself.
    auto start = std::chrono::steady_clock::now();
    auto out = probe("127.0.0.1", server.port(), certificate().pinHex, 50);
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(out.error, "timeout");
    EXPECT_FALSE(out.latencyMs.has_value());
    // The bound is 10 ms below the clamped deadline, to leave room for timer rounding. An
    // unclamped 50 ms would fall well short of it.
    EXPECT_GE(elapsed, std::chrono::milliseconds(190)); // 50 is raised to 200
    EXPECT_EQ(server.requests().size(), 1u);            // it was the answer that never came
}

// The server presents its usual certificate while the client expects the pin of a freshly made
// one.
TEST(PinnedRequest, WrongPinStopsBeforeAnyRequestByte) {
    HttpsTestServer server(certificate());
    server.route("/v1/health", answer(200, R"({"ok": true})"));
    const TestCertificate other = TestCertificate::selfSigned();
    auto pin = LanPin::parse(other.pinHex);
    ASSERT_TRUE(pin.has_value());
    ScopedLogCapture logs;
    auto r = performPinned(get("https://127.0.0.1:" + std::to_string(server.port()) + "/v1/health"), *pin);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), failure(kPinning, msg::kPinMismatch));
    // The mismatch is logged once, and the two checks below make sure that neither the expected
    // nor the actual fingerprint gets into the log.
    EXPECT_EQ(logs.count("LAN: certifikát serveru nesouhlasí s připnutým otiskem"), 1u);
    EXPECT_FALSE(logs.contains(other.pinHex));
    EXPECT_FALSE(logs.contains(certificate().pinHex));
    server.stop();
    // One finished handshake together with zero request bytes shows where the stop came. Zero
    // bytes alone would also fit a connection that never got that far.
    EXPECT_EQ(server.handshakes(), 1);
    EXPECT_EQ(server.requestBytes(), 0);
    EXPECT_TRUE(server.requests().empty());
}

// Any HTTP status counts as a result here: 302, 200 and 404 all come back with has_value() true.
TEST(PinnedRequest, RedirectIsTheAnswerAndBodyIsCapped) {
    HttpsTestServer server(certificate());
    server.route("/moved", answer(302, "", {{"Location", "/target"}}));
    // 10 bytes more than the cap used below, so 1048586 are offered and 1048576 kept, with the
    // status still 200.
    server.route("/big", answer(200, std::string(1048576 + 10, 'b')));
    auto pin = LanPin::parse(certificate().pinHex);
    ASSERT_TRUE(pin.has_value());
    std::string base = "https://127.0.0.1:" + std::to_string(server.port());

    auto moved = performPinned(get(base + "/moved"), *pin);
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved->status, 302);
    auto big = performPinned(get(base + "/big", 1048576), *pin);
    ASSERT_TRUE(big.has_value());
    EXPECT_EQ(big->status, 200);
    EXPECT_EQ(big->body.size(), 1048576u);
    auto missing = performPinned(get(base + "/nothing"), *pin);
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->status, 404);

    auto requests = server.requests();
    // One request for each of the three calls. Following the redirect would have added a fourth,
    // to "/target".
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& req : requests) EXPECT_NE(req.target, "/target");
    EXPECT_FALSE(requests[0].header("Expect").has_value());
}

// The answer starts with status 200 but its body breaks off. finish looks at curl's code before
// the status, so the caller gets a failure and not a short body.
TEST(PinnedRequest, CutConnectionIsUnreachable) {
    HttpsTestServer server(certificate());
    ScriptedResponse cut = answer(200, std::string(4096, 'c'));
    cut.cutAfter = 100;
    server.route("/cut", cut);
    auto pin = LanPin::parse(certificate().pinHex);
    ASSERT_TRUE(pin.has_value());
    auto r = performPinned(get("https://127.0.0.1:" + std::to_string(server.port()) + "/cut"), *pin);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, kUnreachable);
}

// Exercises the text match in handshakeCut. If curl stopped passing on GnuTLS's message, the
// failure would lose this message and the test would show it.
TEST(PinnedRequest, HandshakeCutIsANetworkError) {
    HttpsTestServer server(certificate());
    server.cutHandshakes();
    auto pin = LanPin::parse(certificate().pinHex);
    ASSERT_TRUE(pin.has_value());
    auto r = performPinned(get("https://127.0.0.1:" + std::to_string(server.port()) + "/"), *pin);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, kNetwork);
    EXPECT_EQ(r.error().message, msg::kHandshakeCut);
}

// A header too large for libcurl is reported as what it is, whether one line or many.
TEST(PinnedRequest, OversizedResponseHeaderSaysSo) {
    HttpsTestServer server(certificate());
    // One header line of 204800 bytes.
    ScriptedResponse oneLine = answer(200, "ok", {{"X-Big", std::string(200 * 1024, 'a')}});
    server.route("/line", oneLine);
    ScriptedResponse many = answer(200, "ok");
    // Each line is only about 1 KB, but the 400 values add up to 400000 bytes, so it is the total
    // that is too large.
    for (int i = 0; i < 400; ++i) many.headers.emplace_back("X-H" + std::to_string(i), std::string(1000, 'a'));
    server.route("/many", many);
    auto pin = LanPin::parse(certificate().pinHex);
    ASSERT_TRUE(pin.has_value());
    for (const char* path : {"/line", "/many"}) {
        SCOPED_TRACE(path);
        auto r = performPinned(get("https://127.0.0.1:" + std::to_string(server.port()) + path), *pin);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), failure(kNetwork, msg::kHeaderTooLarge));
    }
}

// A gigabyte of answer is read only up to what is kept of it; the answer stands.
TEST(PinnedRequest, EndlessBodiesAreReadOnlyToTheirCap) {
    constexpr std::int64_t kGiB = std::int64_t{1} << 30;
    HttpsTestServer server(certificate());
    ScriptedResponse error = answer(500, "oops:");
    error.filler = kGiB;
    server.route("/error", error);
    ScriptedResponse fine = answer(200, "");
    fine.filler = kGiB;
    server.route("/fine", fine);
    auto pin = LanPin::parse(certificate().pinHex);
    ASSERT_TRUE(pin.has_value());
    const std::string base = "https://127.0.0.1:" + std::to_string(server.port());

    // A real file, so that the download row has a valid descriptor and a stray write would leave a
    // trace.
    auto sinkFile = std::tmpfile();
    struct Case {
        const char* path;
        std::size_t maxBody;
        bool download;
        long status;
        std::size_t kept;
    } cases[] = {
        {"/error", 65536, false, 500, 65536},    // a probe's error page
        {"/fine", 1048576, false, 200, 1048576}, // an upload's oversize answer
        {"/error", 65536, true, 500, 0},         // a download's error page
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The counter runs on across the rows, so each one measures its own difference. The limit
        // below is 64 MiB, a sixteenth of the gigabyte on offer.
        const std::int64_t before = server.responseBodyBytes();
        PinnedRequest req = get(base + c.path, c.maxBody);
        // Ends a row that stalls, so the test can't hang.
        req.idleSeconds = 30;
        // The sink allows 2 GiB, twice what the server offers, so its size limit can't be what
        // ends the transfer.
        if (c.download) req.download = DownloadSink{::fileno(sinkFile), kGiB * 2};
        auto r = performPinned(req, *pin);
        ASSERT_TRUE(r.has_value()) << r.error().message;
        EXPECT_EQ(r->status, c.status);
        EXPECT_EQ(r->body.size(), c.kept);
        // The download row keeps an empty body, which has no first five bytes to compare.
        if (c.kept > 5) {
            EXPECT_EQ(r->body.substr(0, 5), c.status == 500 ? "oops:" : "fffff");
        }
        // What the sockets held besides; far from the gigabyte.
        EXPECT_LT(server.responseBodyBytes() - before, 64 << 20);
    }
    // The stream and the descriptor share one file position, so 0 means that no byte of the error
    // page was written to the file.
    EXPECT_EQ(std::ftell(sinkFile), 0);
    std::fclose(sinkFile);
}

} // namespace
} // namespace tarn::lan
