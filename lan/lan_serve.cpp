// tarn-lan-serve FOLDER: a transfer server on 127.0.0.1 for trying the LAN
// client by hand. Serves the folder's files (read once at start, links
// skipped), answers the health probe and takes uploads; prints the port and
// the pin of the certificate it made for this run. Not shipped.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "lan/https_test_server.h"

namespace fs = std::filesystem;
using tarn::lan::testing::HttpsTestServer;
using tarn::lan::testing::ScriptedResponse;
using tarn::lan::testing::TestCertificate;

namespace {
// A signal handler may write this type; main polls it.
volatile std::sig_atomic_t stopRequested = 0;

std::string contentType(const fs::path& p) {
    // The comparison is case-sensitive, so ".PNG" gets the general binary type.
    const std::string ext = p.extension().string();
    if (ext == ".html" || ext == ".htm") return "text/html; charset=utf-8";
    if (ext == ".js") return "text/javascript; charset=utf-8";
    if (ext == ".json") return "application/json";
    if (ext == ".css") return "text/css; charset=utf-8";
    if (ext == ".png") return "image/png";
    if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
    return "application/octet-stream";
}
} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "použití: tarn-lan-serve SLOŽKA\n";
        // Wrong usage exits with 2, a missing folder with 1.
        return 2;
    }
    const fs::path root(argv[1]);
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
        std::cerr << "Složka " << root << " neexistuje.\n";
        return 1;
    }
    const TestCertificate cert = TestCertificate::selfSigned();
    HttpsTestServer server(cert);
    ScriptedResponse health;
    health.body = R"({"ok": true, "version": 2})";
    health.headers = {{"Content-Type", "application/json"}};
    server.route("/v1/health", health);
    int files = 0;
    // With the error_code forms a folder that cannot be read ends the walk instead of throwing,
    // and what was found so far is served.
    for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec)) {
        // is_regular_file follows links, so the link check has to be made as well.
        if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
        std::ifstream in(it->path(), std::ios::binary);
        ScriptedResponse r;
        r.body.assign(std::istreambuf_iterator<char>(in), {});
        r.headers = {{"Content-Type", contentType(it->path())}};
        // The path relative to the root, with forward slashes, becomes the request target:
        // ROOT/sub/a.js is served as /sub/a.js.
        const std::string target = "/" + fs::relative(it->path(), root, ec).generic_string();
        server.route(target, r);
        // "index.html" has 10 characters, so /sub/index.html is also served as /sub/ and
        // /index.html as /.
        if (it->path().filename() == "index.html") server.route(target.substr(0, target.size() - 10), r);
        ++files;
    }
    // Printed once the routes are in place; endl flushes, so the address and pin show up even
    // through a pipe while the server runs.
    std::cout << "https://127.0.0.1:" << server.port() << "/  (" << files << " souborů)\n"
              << "otisk certifikátu: " << cert.pinHex << std::endl;
    // The handlers only set the flag. The loop below sees it within about 200 ms, and the server
    // is stopped from main.
    std::signal(SIGINT, [](int) { stopRequested = 1; });
    std::signal(SIGTERM, [](int) { stopRequested = 1; });
    while (!stopRequested) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    server.stop();
    return 0;
}
