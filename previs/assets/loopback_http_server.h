#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests and benchmarks: fixed
// responses by path (the query is ignored), a hit count per path, and
// responses that wait until the test lets them go. One connection per
// request; every wait is bounded.
#include <atomic>
#include <cstdint>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tarn::previs::testing {

class LoopbackHttpServer {
public:
    struct Response {
        Response(int status = 200, std::string body = {}, bool held = false, double delaySeconds = 0,
                 std::string location = {})
            : status(status),
              body(std::move(body)),
              held(held),
              delaySeconds(delaySeconds),
              location(std::move(location)) {}
        int status = 200;
        std::string body;
        bool held = false;                 // waits for releaseHeld() (at most 10 s)
        double delaySeconds = 0;           // before the body
        std::string location;              // a Location header, for redirects
        std::int64_t announcedLength = -1; // the Content-Length sent, when not the body's own
        double bytesPerSecond = 0;         // the body trickles out at this rate (0: at once)
    };

    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    void route(const std::string& path, Response response);
    // "http://127.0.0.1:<port>" + pathAndQuery.
    std::string url(std::string_view pathAndQuery) const;
    int port() const { return port_; }
    int hits(const std::string& path) const;
    void releaseHeld();

private:
    void acceptLoop();
    void serve(int fd);

    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> active_{0};
    mutable std::mutex mutex_;
    std::map<std::string, Response> routes_;
    std::map<std::string, int> hits_;
    std::promise<void> release_;
    std::shared_future<void> released_;
    bool releasedOnce_ = false;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

} // namespace tarn::previs::testing
