#include "lan/https_test_server.h"

#include <arpa/inet.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tarn::lan::testing {

namespace {

void check(int rc, const char* what) {
    if (rc < 0) throw std::runtime_error(std::string(what) + ": " + gnutls_strerror(rc));
}

// Copies by size, since DER can hold zero bytes, then frees the GnuTLS buffer; the datum must be
// refilled before it is read again.
std::string take(gnutls_datum_t& d) {
    std::string s(reinterpret_cast<const char*>(d.data), d.size);
    gnutls_free(d.data);
    return s;
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

const char* reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Writing to a socket the client has closed would raise SIGPIPE and end the test process; with
// MSG_NOSIGNAL the send returns an error instead.
ssize_t pushNoSignal(gnutls_transport_ptr_t fd, const void* data, size_t size) {
    return ::send(static_cast<int>(reinterpret_cast<intptr_t>(fd)), data, size, MSG_NOSIGNAL);
}

// Counts the handshake once the client's Finished has arrived: a client that
// refuses the certificate right after may close before the server returns.
int onHandshakeMessage(gnutls_session_t session, unsigned type, unsigned when, unsigned incoming,
                       const gnutls_datum_t*) {
    // The server's own outgoing Finished must not count, or one handshake could add two.
    if (type == GNUTLS_HANDSHAKE_FINISHED && when == GNUTLS_HOOK_POST && incoming)
        ++*static_cast<std::atomic<int>*>(gnutls_session_get_ptr(session));
    return 0;
}

} // namespace

// Builds a fresh P-256 key and a certificate for it, and returns both as PEM. The pin is the
// SHA-256 of the DER bytes, the form a client receives in the handshake, not of the PEM text.
TestCertificate TestCertificate::selfSigned() {
    gnutls_x509_privkey_t key = nullptr;
    gnutls_x509_crt_t crt = nullptr;
    check(gnutls_x509_privkey_init(&key), "privkey_init");
    check(gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0),
          "privkey_generate");
    check(gnutls_x509_crt_init(&crt), "crt_init");
    check(gnutls_x509_crt_set_version(crt, 3), "set_version");
    unsigned char serial[8];
    check(gnutls_rnd(GNUTLS_RND_NONCE, serial, sizeof serial), "rnd");
    // A DER integer is signed, so clearing the top bit keeps the random serial positive: 0x9c
    // becomes 0x1c.
    serial[0] &= 0x7f;
    check(gnutls_x509_crt_set_serial(crt, serial, sizeof serial), "set_serial");
    std::time_t now = std::time(nullptr);
    check(gnutls_x509_crt_set_activation_time(crt, now - 3600), "activation");
    check(gnutls_x509_crt_set_expiration_time(crt, now + 86400), "expiration");
    check(gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, "127.0.0.1", 9), "dn");
    check(gnutls_x509_crt_set_key(crt, key), "set_key");
    // The certificate is its own issuer. Signing comes last because the signature covers the
    // version, serial, dates, name and key set above.
    check(gnutls_x509_crt_sign2(crt, crt, key, GNUTLS_DIG_SHA256, 0), "sign");

    TestCertificate out;
    gnutls_datum_t d{};
    check(gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_PEM, &d), "export pem");
    out.certPem = take(d);
    check(gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_DER, &d), "export der");
    std::string der = take(d);
    check(gnutls_x509_privkey_export2(key, GNUTLS_X509_FMT_PEM, &d), "export key");
    out.keyPem = take(d);
    check(gnutls_hash_fast(GNUTLS_DIG_SHA256, der.data(), der.size(), out.sha256.data()), "hash");
    static constexpr char kHex[] = "0123456789abcdef";
    for (auto b : out.sha256) {
        out.pinHex += kHex[b >> 4];
        out.pinHex += kHex[b & 15];
    }
    gnutls_x509_crt_deinit(crt);
    gnutls_x509_privkey_deinit(key);
    return out;
}

// Names compare without regard to case, and the first match wins when a header is repeated.
std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
    std::string want = lower(std::string(name));
    for (const auto& [n, v] : headers)
        if (lower(n) == want) return v;
    return std::nullopt;
}

struct HttpsTestServer::Tls {
    gnutls_certificate_credentials_t creds = nullptr;
    ~Tls() {
        if (creds) gnutls_certificate_free_credentials(creds);
    }
};

HttpsTestServer::HttpsTestServer(TestCertificate cert) : cert_(std::move(cert)), tls_(std::make_unique<Tls>()) {
    check(gnutls_certificate_allocate_credentials(&tls_->creds), "credentials");
    gnutls_datum_t c{reinterpret_cast<unsigned char*>(cert_.certPem.data()),
                     static_cast<unsigned>(cert_.certPem.size())};
    gnutls_datum_t k{reinterpret_cast<unsigned char*>(cert_.keyPem.data()), static_cast<unsigned>(cert_.keyPem.size())};
    check(gnutls_certificate_set_x509_key_mem(tls_->creds, &c, &k, GNUTLS_X509_FMT_PEM), "key_mem");

    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 16) != 0)
        throw std::runtime_error("listen on 127.0.0.1 failed");
    // The address left the port at 0, so the kernel chose a free one; the socket is asked which.
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

HttpsTestServer::~HttpsTestServer() {
    stop();
    ::close(listenFd_);
}

// The acceptor is joined first because it alone adds to workers_, which has no lock; after that
// the list can be walked. A second call, as from the destructor, finds nothing joinable.
void HttpsTestServer::stop() {
    stop_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& w : workers_)
        if (w.joinable()) w.join();
}

void HttpsTestServer::route(const std::string& path, ScriptedResponse response) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(response);
}

std::vector<ReceivedRequest> HttpsTestServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Returns a copy, so the lock is not held while the response is sent. The key is the whole request
// target: /a?x=1 does not match a route for /a and gets the 404.
ScriptedResponse HttpsTestServer::responseFor(const std::string& target) const {
    std::lock_guard lock(mutex_);
    auto it = routes_.find(target);
    if (it != routes_.end()) return it->second;
    ScriptedResponse missing;
    missing.status = 404;
    missing.body = "not found";
    return missing;
}

void HttpsTestServer::acceptLoop() {
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        // The 20 ms timeout bounds how long stop() waits for this loop; a timeout or a poll error
        // just goes round again.
        if (::poll(&p, 1, 20) <= 0) continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connections_;
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void HttpsTestServer::serve(int fd) {
    // Drops the client mid-handshake: waits up to five seconds for its first bytes, takes at most
    // 512 and closes without answering. Such a connection counts in connections_ but not in
    // handshakes_.
    if (cutHandshakes_) {
        pollfd hello{fd, POLLIN, 0};
        ::poll(&hello, 1, 5000);
        char discard[512];
        [[maybe_unused]] auto n = ::recv(fd, discard, sizeof discard, MSG_DONTWAIT);
        ::close(fd);
        return;
    }
    gnutls_session_t session = nullptr;
    gnutls_init(&session, GNUTLS_SERVER);
    gnutls_set_default_priority(session);
    gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, tls_->creds);
    gnutls_transport_set_int(session, fd);
    gnutls_transport_set_push_function(session, pushNoSignal);
    // The hook finds its counter through the session pointer, so both must be set before the
    // handshake starts.
    gnutls_session_set_ptr(session, &handshakes_);
    gnutls_handshake_set_hook_function(session, GNUTLS_HANDSHAKE_FINISHED, GNUTLS_HOOK_POST, onHandshakeMessage);
    // Generous: a loaded test machine can take seconds over a handshake.
    gnutls_handshake_set_timeout(session, 60000);
    int rc;
    do {
        // Non-fatal results, such as an interrupted call, are retried. A fatal error leaves rc
        // negative, which skips the request loop and goes to the cleanup.
        rc = gnutls_handshake(session);
    } while (rc < 0 && !gnutls_error_is_fatal(rc) && !stop_);

    // Waits for readable data, giving up when the server stops.
    auto readable = [&] {
        while (!stop_) {
            // GnuTLS may already hold decrypted bytes from a record read earlier; poll would then
            // see an idle socket although data is ready.
            if (gnutls_record_check_pending(session) > 0) return true;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) return true;
        }
        return false;
    };
    auto send = [&](std::string_view bytes) {
        while (!bytes.empty()) {
            auto n = gnutls_record_send(session, bytes.data(), bytes.size());
            // The retry passes the same bytes again, as GnuTLS expects after an interrupted send;
            // a partial send moves the view forward by n.
            if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) continue;
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    };

    if (rc == 0) {
        std::string buffer;
        char chunk[16384];
        bool open = true;
        while (open && !stop_) {
            // Head of one request.
            std::size_t headEnd;
            while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
                if (!readable()) {
                    open = false;
                    break;
                }
                auto n = gnutls_record_recv(session, chunk, sizeof chunk);
                if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) continue;
                if (n <= 0) {
                    open = false;
                    break;
                }
                requestBytes_ += n;
                buffer.append(chunk, static_cast<std::size_t>(n));
            }
            if (!open) break;
            ReceivedRequest req;
            std::string head = buffer.substr(0, headEnd);
            // What stays in the buffer is the start of the body or of the next request.
            buffer.erase(0, headEnd + 4);
            std::size_t lineEnd = head.find("\r\n");
            std::string requestLine = head.substr(0, lineEnd);
            auto sp1 = requestLine.find(' ');
            auto sp2 = requestLine.find(' ', sp1 + 1);
            req.method = requestLine.substr(0, sp1);
            // For GET /a HTTP/1.1 the spaces are at 3 and 6, so the target is the 2 characters
            // from position 4.
            req.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
            std::size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
            while (pos < head.size()) {
                auto end = head.find("\r\n", pos);
                if (end == std::string::npos) end = head.size();
                std::string line = head.substr(pos, end - pos);
                auto colon = line.find(':');
                if (colon != std::string::npos) {
                    std::string value = line.substr(colon + 1);
                    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
                    req.headers.emplace_back(line.substr(0, colon), value);
                }
                pos = end + 2;
            }
            std::size_t bodyLength = 0;
            if (auto cl = req.header("Content-Length")) bodyLength = std::stoull(*cl);
            while (buffer.size() < bodyLength) {
                if (!readable()) {
                    open = false;
                    break;
                }
                auto n = gnutls_record_recv(session, chunk, sizeof chunk);
                if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) continue;
                if (n <= 0) {
                    open = false;
                    break;
                }
                requestBytes_ += n;
                buffer.append(chunk, static_cast<std::size_t>(n));
            }
            if (!open) break;
            req.body = buffer.substr(0, bodyLength);
            buffer.erase(0, bodyLength);
            ScriptedResponse r = responseFor(req.target);
            {
                // Recorded before a reply byte goes out, so a test that has its response finds the
                // request in requests(); silent and cut replies are recorded too.
                std::lock_guard lock(mutex_);
                requests_.push_back(std::move(req));
            }
            // Holds the connection open without sending a byte until the server stops, so the
            // client sees no answer at all.
            if (r.silent) {
                while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                break;
            }
            if (r.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(r.delayMs));
            std::string response = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) + "\r\n";
            response +=
                "Content-Length: " + std::to_string(static_cast<std::int64_t>(r.body.size()) + r.filler) + "\r\n";
            for (const auto& [n, v] : r.headers) response += n + ": " + v + "\r\n";
            response += "\r\n";
            // The head has promised the full length: with a 10-byte body, no filler and cutAfter
            // 4, the client is told 10, gets 4 and sees the connection close. A cutAfter at or
            // past the body's size cuts nothing.
            if (r.cutAfter && *r.cutAfter < r.body.size()) {
                send(response + r.body.substr(0, *r.cutAfter));
                break;
            }
            // The head, then the body as it is: a large body is not copied again.
            if (!send(response) || !send(r.body)) break;
            // Counts body bytes handed to TLS, without the head; a cut or failed body adds
            // nothing.
            responseBodyBytes_ += static_cast<std::int64_t>(r.body.size());
            const std::string block(65536, 'f');
            bool sent = true;
            // One 64 KiB block is sent repeatedly, so a huge filler takes little memory: 100000
            // bytes go out as 65536 and then 34464. The stop flag is checked between blocks.
            for (std::int64_t left = r.filler; left > 0 && sent && !stop_; left -= 65536) {
                auto n = static_cast<std::size_t>(std::min<std::int64_t>(left, 65536));
                sent = send(std::string_view(block).substr(0, n));
                if (sent) responseBodyBytes_ += static_cast<std::int64_t>(n);
            }
            if (!sent) break;
        }
    }
    gnutls_deinit(session);
    ::close(fd);
}

// Made on first use and kept for the whole process, so the key is generated once and the pin stays
// the same.
const TestCertificate& certificate() {
    static const TestCertificate cert = TestCertificate::selfSigned();
    return cert;
}

ScriptedResponse answer(int status, std::string body, int delayMs) {
    ScriptedResponse r;
    r.status = status;
    r.body = std::move(body);
    r.delayMs = delayMs;
    return r;
}

ScriptedResponse answer(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers) {
    ScriptedResponse r = answer(status, std::move(body));
    r.headers = std::move(headers);
    return r;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace tarn::lan::testing
