#pragma once
// A loopback HTTPS/1.1 server on GnuTLS for the LAN client's tests: a
// certificate made at test time, scripted routes, keep-alive, and counts of
// connections, handshakes and request bytes. Listens on 127.0.0.1 only.
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tarn::lan::testing {

struct TestCertificate {
    std::string certPem;
    std::string keyPem;
    std::array<std::uint8_t, 32> sha256{}; // of the certificate's DER bytes
    std::string pinHex;                    // the same, in lower-case hex

    // A self-signed P-256 leaf for 127.0.0.1.
    static TestCertificate selfSigned();
};

struct ScriptedResponse {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    int delayMs = 0;                     // before answering
    bool silent = false;                 // never answers
    std::optional<std::size_t> cutAfter; // close after this many body bytes
    std::int64_t filler = 0;             // then this many generated body bytes (a huge body, not held)
};

struct ReceivedRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::optional<std::string> header(std::string_view name) const;
};

class HttpsTestServer {
public:
    explicit HttpsTestServer(TestCertificate cert);
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    int port() const { return port_; }
    // Unknown paths answer 404.
    void route(const std::string& path, ScriptedResponse response);
    // Every connection from now on is closed once the client's hello has arrived.
    void cutHandshakes() { cutHandshakes_ = true; }

    // Ends every connection and waits for them; the counts stay readable.
    void stop();

    int connections() const { return connections_; }
    int handshakes() const { return handshakes_; }
    std::int64_t requestBytes() const { return requestBytes_; }
    std::int64_t responseBodyBytes() const { return responseBodyBytes_; }
    std::vector<ReceivedRequest> requests() const;

private:
    struct Tls;
    void acceptLoop();
    void serve(int fd);
    ScriptedResponse responseFor(const std::string& target) const;

    TestCertificate cert_;
    std::unique_ptr<Tls> tls_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> handshakes_{0};
    std::atomic<std::int64_t> requestBytes_{0};
    std::atomic<std::int64_t> responseBodyBytes_{0};
    std::atomic<bool> cutHandshakes_{false};
    mutable std::mutex mutex_;
    std::map<std::string, ScriptedResponse> routes_;
    std::vector<ReceivedRequest> requests_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

// One self-signed certificate for the whole test run.
const TestCertificate& certificate();
// A scripted answer, optionally held back for a while or with headers.
ScriptedResponse answer(int status, std::string body, int delayMs = 0);
ScriptedResponse answer(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers);
std::string readFile(const std::filesystem::path& p);

} // namespace tarn::lan::testing
