/*
 * Serves canned HTTP responses over a loopback socket, with one accepting thread and one more
 * thread per connection. The constructor binds and starts acceptLoop(), which hands an accepted
 * socket to serve(); that reads one request, counts the hit, copies the matching route and writes
 * it out. Routes and hit counts are shared with the caller's thread under mutex_. A held response
 * blocks on a shared future that releaseHeld() fulfils once, for good. The destructor raises
 * stopping_, releases held responses and joins the threads.
 */
#include "assets/loopback_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace tarn::previs::testing {

namespace {
constexpr std::size_t kMaxConnections = 64; // open at once
constexpr std::size_t kMaxRequestBytes = 16 * 1024;

const char* reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 404: return "Not Found";
    default: return "Status";
    }
}

// send() may take only part of the buffer, so the loop advances until nothing is left.
// MSG_NOSIGNAL turns a client that hung up into an error return instead of a SIGPIPE.
bool sendAll(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}
} // namespace

LoopbackHttpServer::LoopbackHttpServer() : released_(release_.get_future().share()) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error("socket");
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname() reads back below.
    addr.sin_port = 0;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 64) != 0) {
        ::close(listenFd_);
        throw std::runtime_error("bind");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    stopping_ = true;
    releaseHeld();
    // The acceptor must finish first, since it is the thread that appends to connections_. It
    // polls for 50 ms at a time, so it notices stopping_ soon.
    acceptor_.join();
    for (auto& t : connections_) t.join();
    ::close(listenFd_);
}

void LoopbackHttpServer::route(const std::string& path, Response response) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(response);
}

std::string LoopbackHttpServer::url(std::string_view pathAndQuery) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(pathAndQuery);
}

int LoopbackHttpServer::hits(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = hits_.find(path);
    return it == hits_.end() ? 0 : it->second;
}

void LoopbackHttpServer::releaseHeld() {
    std::lock_guard lock(mutex_);
    // A promise throws if set twice, and both a test and the destructor may get here.
    if (!releasedOnce_) {
        releasedOnce_ = true;
        release_.set_value();
    }
}

void LoopbackHttpServer::acceptLoop() {
    while (!stopping_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        if (active_ >= static_cast<int>(kMaxConnections)) {
            ::close(fd);
            continue;
        }
        // Counted before the thread exists, so the next pass of the loop already sees this
        // connection against the limit.
        ++active_;
        connections_.emplace_back([this, fd] {
            serve(fd);
            --active_;
        });
    }
}

void LoopbackHttpServer::serve(int fd) {
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    std::string request;
    char buf[2048];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < kMaxRequestBytes) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
    }
    std::string path;
    if (const auto sp = request.find(' '); sp != std::string::npos) {
        const auto end = request.find(' ', sp + 1);
        // For "GET /a.jpg?v=2 HTTP/1.1", sp is 3 and end is 14, so 10 characters are taken and the
        // cut at '?' leaves "/a.jpg".
        path = request.substr(sp + 1, end == std::string::npos ? std::string::npos : end - sp - 1);
        if (const auto q = path.find_first_of("?#"); q != std::string::npos) path.resize(q);
    }
    Response response{404, "missing"};
    {
        // The hit counts before any wait, so a test can see a held request arrive. The response is
        // copied so that the lock is free during the wait and the sending.
        std::lock_guard lock(mutex_);
        ++hits_[path];
        if (auto it = routes_.find(path); it != routes_.end()) response = it->second;
    }
    if (response.held) released_.wait_for(std::chrono::seconds(10));
    const std::string head =
        "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\nContent-Length: " +
        std::to_string(response.announcedLength >= 0 ? static_cast<std::uint64_t>(response.announcedLength)
                                                     : response.body.size()) +
        (response.location.empty() ? "" : "\r\nLocation: " + response.location) + "\r\nConnection: close\r\n\r\n";
    if (sendAll(fd, head.data(), head.size())) {
        if (response.delaySeconds > 0 && !stopping_)
            std::this_thread::sleep_for(std::chrono::duration<double>(response.delaySeconds));
        if (response.bytesPerSecond > 0) {
            // Tenths of a second's worth at a time, until the body is out or the client has gone.
            const auto step = std::max<std::size_t>(1, static_cast<std::size_t>(response.bytesPerSecond / 10));
            // 1000 bytes per second gives 100 bytes every 100 ms. The minimum step of 1 keeps the
            // loop advancing at very low rates.
            for (std::size_t at = 0; at < response.body.size() && !stopping_; at += step) {
                if (!sendAll(fd, response.body.data() + at, std::min(step, response.body.size() - at))) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        } else {
            sendAll(fd, response.body.data(), response.body.size());
        }
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

} // namespace tarn::previs::testing
