/*
 * Tests the module from the JavaScript side. Runtime registers TarnLan with a scripted path
 * source, the tests evaluate script text, and promise results and events gather in the script
 * globals out, prog and links, which the tests poll because they arrive asynchronously. One test
 * covers refused chunk arguments; the other runs a probe and transfers against a local HTTPS
 * server and then sends interface changes.
 */
#include "lan/tarn_lan_module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/app_paths.h"
#include "host/js_runtime.h"
#include "host/module_registry.h"
#include "host/test_modules.h"
#include "lan/https_test_server.h"

namespace tarn::lan {
namespace {

namespace fs = std::filesystem;
using host::test::waitUntil;
using testing::certificate;
using testing::HttpsTestServer;
using testing::ScriptedResponse;
using testing::TestCertificate;

// Reports one path when started; the test then sends more.
class ScriptedPathSource final : public LanPathSource {
public:
    // The function behind out_ is shared with the test, which can thus send paths after the module
    // has taken ownership of this source.
    explicit ScriptedPathSource(std::shared_ptr<std::function<void(LanPath)>> out) : out_(std::move(out)) {}
    void start(std::function<void(LanPath)> onPath) override {
        *out_ = onPath;
        // Reports from within start, so a watcher has a path as soon as it runs; the tests expect
        // this one to read as "wifi".
        onPath(LanPath{true, false, true, false});
    }
    // An empty function tells the test that the source is not running.
    void stop() override { *out_ = nullptr; }

private:
    std::shared_ptr<std::function<void(LanPath)>> out_;
};

// The registry is declared before the runtime built on it, and so is destroyed after it. Tests
// read *path to see whether the watcher has started and call it to send a change.
struct Runtime {
    host::ModuleRegistry registry;
    std::unique_ptr<host::JSRuntime> rt;
    std::shared_ptr<std::function<void(LanPath)>> path = std::make_shared<std::function<void(LanPath)>>();
    Runtime() {
        // The factory captures its own copy of the shared pointer, not the Runtime.
        registry.registerModule("TarnLan", [p = path] {
            return std::unique_ptr<host::NativeModule>(new TarnLanModule(std::make_unique<ScriptedPathSource>(p)));
        });
        rt = std::make_unique<host::JSRuntime>(registry);
    }
    // A time-out is recorded with EXPECT because ASSERT macros return without a value and do not
    // compile in a function that returns a string.
    std::string eval(const std::string& code, int ms = 20000) {
        std::string r = host::test::evalScript(*rt, code, ms);
        EXPECT_NE(r, "ERROR:timeout");
        return r;
    }
    // Evaluates the expression afresh on each poll; it has to yield a boolean, since the result is
    // compared with the text "true".
    bool waitFor(const std::string& expr, int ms = 20000) {
        return waitUntil([&] { return eval(expr) == "true"; }, ms);
    }
};

// Dumping as JSON adds quotes and escapes, so a path can be pasted into script text as a literal.
std::string q(const std::string& s) { return json::dumpJson(Json(s)); }

TEST(TarnLanModule, ChunkArgumentsAreCheckedBeforeAnyFileOrNetwork) {
    Runtime r;
    ASSERT_EQ(r.eval("var L = Tarn.modules.TarnLan; var out = []; 'ok'"), "ok");
    EXPECT_EQ(r.eval("String(L.available)"), "true");
    // NaN and infinities arrive as null; 2^63 as a number no int64 holds.
    const char* cases[] = {"1.5, 10", "0, NaN", "9223372036854775808, 1", "-Infinity, 1", "1.5, NaN"};
    // The file does not exist, so getting the message about offset and length shows that the
    // numbers were judged before the file was opened.
    for (const char* c : cases)
        r.eval(std::string("L.uploadChunk('a', 'https://127.0.0.1:1/x', '/nonexistent/file', ") + c +
               ", {}, '00').catch(e => out.push(e.code + '|' + e.message)); 'ok'");
    // -2^63 is a whole number that both a double and an int64 hold exactly, so it passes the
    // number check and is refused as a range, with a different message.
    r.eval("L.uploadChunk('a', 'https://127.0.0.1:1/x', '/nonexistent/file', -9223372036854775808, 1, {}, " +
           q(certificate().pinHex) + ").catch(e => out.push(e.code + '|' + e.message)); 'ok'");
    // Five cases from the loop and the one after it make six refusals.
    ASSERT_TRUE(r.waitFor("out.length === 6"));
    // The calls run on the host's pool, so their refusals may come in any order.
    std::vector<std::string> got, want(5, "E_LAN_INVALID_ARGUMENT|Offset a délka musí být celá čísla");
    want.push_back("E_LAN_INVALID_ARGUMENT|Neplatný rozsah části souboru");
    for (int i = 0; i < 6; ++i) got.push_back(r.eval("out[" + std::to_string(i) + "]"));
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
}

TEST(TarnLanModule, TransfersProgressCancelAndInterfaceThroughTheHost) {
    HttpsTestServer server(certificate());
    server.route("/v1/health", ScriptedResponse{503, "busy", {}, 0, false, std::nullopt});
    // The bytes FF and FE cannot occur in UTF-8; each comes back as one U+FFFD, written EF BF BD
    // in the expectation below.
    server.route("/up", ScriptedResponse{200, std::string("ok \xff\xfe", 5), {}, 0, false, std::nullopt});
    server.route("/file", ScriptedResponse{200, std::string(300000, 'x'), {}, 0, false, std::nullopt});
    const fs::path root = AppPaths::caches() / "lan-module-test";
    // Clears what an earlier, aborted run may have left behind.
    fs::remove_all(root);
    fs::create_directories(root);
    // The temporary stream closes at the end of this statement, so the ten bytes are on disk
    // before the upload reads them.
    std::ofstream(root / "src.bin") << std::string(10, 'a');
    const std::string base = "https://127.0.0.1:" + std::to_string(server.port());
    const std::string pin = q(certificate().pinHex);

    Runtime r;
    ASSERT_EQ(r.eval("var L = Tarn.modules.TarnLan; var out = {}; var prog = [], links = [];"
                     "L.addListener('onProgress', e => prog.push(e.id + ':' + e.bytes + '/' + e.total)); 'ok'"),
              "ok");
    // The predicate stays false, so this simply waits 300 ms: that nothing starts cannot be polled
    // for, and a wrongly started watcher needs time to show.
    waitUntil([] { return false; }, 300); // the main queue runs any hook
    EXPECT_FALSE(*r.path) << "a progress listener alone does not start the interface watcher";
    ASSERT_EQ(r.eval("L.addListener('onInterfaceChange', e => links.push(e.type)); 'ok'"), "ok");
    // The calls are issued from one script without waiting for one another. cancel('c') comes
    // before the download of the same id, which must still end as cancelled.
    r.eval("L.probe('127.0.0.1', " + std::to_string(server.port()) + ", " + pin +
           ", 2000).then(v => out.probe = JSON.stringify([v.ok, v.error, typeof v.latencyMs]));"
           "L.uploadChunk('u', " +
           q(base + "/up") + ", " + q((root / "src.bin").string()) + ", 0, 10, {'X-A': 'b'}, " + pin +
           ").then(v => out.up = v.status + '|' + v.body);"
           "L.download('d', " +
           q(base + "/file") + ", " + q((root / "dst.bin").string()) + ", " + pin +
           ").then(v => out.down = v.status + '|' + v.uri);"
           "L.cancel('c'); L.download('c', " +
           q(base + "/file") + ", " + q((root / "c.bin").string()) + ", " + pin +
           ").catch(e => out.cancelled = e.name + '|' + e.code + '|' + e.message);"
           "L.getInterfaceType().then(t => out.type = t); 'ok'");
    // Just the expected way of settling fills a key, so a download 'c' that resolved would leave
    // out.cancelled undefined and end in a time-out here.
    ASSERT_TRUE(r.waitFor("['probe','up','down','cancelled','type'].every(k => out[k] !== undefined)"));
    // Latency varies from run to run, so its type is compared instead of its value.
    EXPECT_EQ(r.eval("out.probe"), R"([false,"http_503","number"])");
    EXPECT_EQ(r.eval("out.up"), "200|ok \xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(r.eval("out.down"), "200|file://" + (root / "dst.bin").string());
    EXPECT_EQ(r.eval("out.cancelled"), "TarnLanError|E_LAN_CANCELLED|Přenos byl zrušen");
    EXPECT_EQ(r.eval("out.type"), "wifi");
    // Progress events travel apart from the promises, so the final reports are polled for even
    // though the transfers have resolved.
    EXPECT_TRUE(r.waitFor("prog.indexOf('u:10/10') >= 0 && prog.indexOf('d:300000/300000') >= 0"));
    EXPECT_FALSE(fs::exists(root / "c.bin"));

    // Interface events: the first report reached the listener; a change follows.
    ASSERT_TRUE(r.waitFor("links.length === 1"));
    (*r.path)(LanPath{true, true, true, false});
    // Comparing the joined list checks the order and also that the change produced a single event.
    ASSERT_TRUE(r.waitFor("links.join() === 'wifi,wired'"));
    fs::remove_all(root);
}

} // namespace
} // namespace tarn::lan
