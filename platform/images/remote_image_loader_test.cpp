// The loader against a loopback HTTP server and files in and out of the
// application's folders.
#include "images/remote_image_loader.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <thread>

#include "core/app_paths.h"

namespace tarn::images {
namespace {

// One request per connection; fixed responses by path.
class TinyHttpServer {
public:
    struct Response {
        int status = 200;
        std::string contentType;
        std::string body;
    };
    // Port 0 in the zeroed address lets the kernel choose a free port, and getsockname() then
    // reads back which one, so parallel runs do not collide. The socket listens before the thread
    // starts, so a client may connect as soon as the constructor returns.
    explicit TinyHttpServer(std::map<std::string, Response> routes) : routes_(std::move(routes)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ADD_FAILURE() << "bind";
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        ::listen(fd_, 16);
        thread_ = std::thread([this] { run(); });
    }
    // shutdown() wakes the thread out of a blocking accept(), which then fails and ends run(). The
    // join comes last because the thread uses the routes and the descriptor until it returns.
    ~TinyHttpServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    // Serves one connection at a time on the server's thread; a second client waits in the listen
    // backlog until the first response is sent.
    void run() {
        while (!stop_) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            std::string request;
            char buf[4096];
            // A request may arrive in pieces, so this reads on until the blank line that ends the
            // headers. A client that hangs up early leaves the loop with what came so far.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                request.append(buf, static_cast<std::size_t>(n));
            }
            const auto sp = request.find(' ');
            // The path lies between the first two spaces: in "GET /ok.png HTTP/1.1" they are at 3
            // and 11, so 7 characters are taken from index 4. An empty request gives an empty path
            // and so a 404.
            const std::string path = request.substr(sp + 1, request.find(' ', sp + 1) - sp - 1);
            auto it = routes_.find(path);
            const Response r = it == routes_.end() ? Response{404, "text/plain", "no"} : it->second;
            std::string head = "HTTP/1.1 " + std::to_string(r.status) +
                               " X\r\nContent-Length: " + std::to_string(r.body.size()) + "\r\nConnection: close\r\n";
            if (!r.contentType.empty()) head += "Content-Type: " + r.contentType + "\r\n";
            head += "\r\n";
            const std::string all = head + r.body;
            for (std::size_t sent = 0; sent < all.size();) {
                // send() may take only part of a large body, hence the loop. MSG_NOSIGNAL turns a
                // client that hung up, as one may at its body cap, into an error here instead of a
                // SIGPIPE that would end the test process.
                const ssize_t n = ::send(c, all.data() + sent, all.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            ::close(c);
        }
    }
    std::map<std::string, Response> routes_;
    int fd_ = -1;
    int port_ = 0;
    // Atomic because the destructor sets it while the server's thread reads it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Encodes a one-colour picture in memory, so the tests need no image files and can choose the
// exact pixel size.
std::string png(int w, int h, QColor color = Qt::red) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(color);
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "PNG");
    return bytes.toStdString();
}

// Loads through the queue and waits for the callback (at most 10 s).
QImage loadAndWait(RemoteImageLoader& loader, const std::string& url, QSize size) {
    bool done = false;
    QImage out;
    // The ticket must stay in a variable: dropping it would keep the callback from running. It
    // also protects the locals captured by reference, since after a timeout it goes away with
    // them.
    auto ticket = loader.load(url, size, [&](const QImage& img) {
        out = img;
        done = true;
    });
    QElapsedTimer t;
    t.start();
    while (!done && t.elapsed() < 10000) {
        // The callback is delivered on the main queue, which is this thread, so the events have to
        // be processed here; merely sleeping would never see it. For a cached picture `done` is
        // already true and the loop is skipped.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    EXPECT_TRUE(done) << url;
    return out;
}

// Each picture served for a failure is a real PNG, so that only the limit or rule under test can
// refuse it: /gone.png fails by its status, /big.png by its length and /wide.png by its 160,000
// pixels against 90,000 allowed.
TEST(RemoteImageLoader, SuccessAndEveryFailureKeepsThePlaceholder) {
    LoaderLimits limits;
    limits.maxPixels = 300 * 300;
    limits.maxBodyBytes = 1 << 20;
    TinyHttpServer server({
        {"/ok.png", {200, "image/png", png(200, 100)}},
        {"/page", {200, "text/html", "<html><body>not a picture</body></html>"}},
        {"/big.png", {200, "image/png", png(64, 64) + std::string((1 << 20) + 10, 'x')}},
        {"/wide.png", {200, "image/png", png(400, 400)}},
        {"/gone.png", {500, "image/png", png(10, 10)}},
    });
    ASSERT_TRUE(ensureDirectory(AppPaths::caches()));
    const auto inside = AppPaths::caches() / "photo.png";
    std::ofstream(inside, std::ios::binary) << png(20, 20);
    const char* outsideName = "/tmp/tarn-images-outside.png";
    std::ofstream(outsideName, std::ios::binary) << png(20, 20);

    RemoteImageLoader loader(limits);
    const QImage ok = loadAndWait(loader, server.url("/ok.png"), QSize(50, 50));
    ASSERT_FALSE(ok.isNull());
    // To cover 50 × 50, a 200 × 100 picture needs the larger of the factors 50/200 and 50/100, so
    // it is halved to 100 × 50.
    EXPECT_EQ(ok.size(), QSize(100, 50)) << "scaled down to cover the shown size";
    EXPECT_EQ(loadAndWait(loader, "file://" + inside.string(), QSize(40, 40)).size(), QSize(20, 20))
        << "never enlarged";

    const struct {
        const char* what;
        std::string url;
    } failures[] = {
        {"404", server.url("/missing.png")},
        {"500", server.url("/gone.png")},
        {"html", server.url("/page")},
        {"oversized body", server.url("/big.png")},
        {"too many pixels", server.url("/wide.png")},
        {"refused scheme", "ftp://127.0.0.1/ok.png"},
        {"data url", "data:image/png;base64,AAAA"},
        {"file outside the roots", std::string("file://") + outsideName},
        {"relative path", "photo.png"},
        {"not a url", "http://[::1"},
    };
    // loadAndWait also expects the callback to have run, so a failure has to report a null image
    // and not just stay silent.
    for (const auto& f : failures) EXPECT_TRUE(loadAndWait(loader, f.url, QSize(50, 50)).isNull()) << f.what;
    std::remove(outsideName);
}

TEST(RemoteImageLoader, CacheStaysWithinItsBudget) {
    TinyHttpServer server({{"/a.png", {200, "image/png", png(40, 40)}},
                           {"/b.png", {200, "image/png", png(40, 40)}},
                           {"/c.png", {200, "image/png", png(40, 40)}}});
    LoaderLimits limits;
    // A 40 × 40 picture at 4 bytes a pixel takes 6,400 bytes. The budget of 12,900 therefore holds
    // two, and the third must push one out.
    limits.cacheBytes = 2 * 40 * 40 * 4 + 100; // two pictures
    RemoteImageLoader loader(limits);
    for (const char* p : {"/a.png", "/b.png", "/c.png"}) ASSERT_FALSE(loadAndWait(loader, server.url(p), {}).isNull());
    EXPECT_LE(loader.cacheBytes(), limits.cacheBytes);
    EXPECT_EQ(loader.cacheCount(), 2u);
    EXPECT_TRUE(loader.cached(server.url("/a.png"), {}).isNull()) << "the least recently used went first";
    EXPECT_FALSE(loader.cached(server.url("/c.png"), {}).isNull());
    // A cached picture comes at once.
    bool now = false;
    EXPECT_EQ(loader.load(server.url("/c.png"), {}, [&](const QImage&) { now = true; }), nullptr);
    EXPECT_TRUE(now);
}

TEST(RemoteImageLoader, CacheKeepsAtMostItsEntriesAndDecodingStaysInItsAllocation) {
    TinyHttpServer server({{"/a.png", {200, "image/png", png(8, 8)}},
                           {"/b.png", {200, "image/png", png(8, 8)}},
                           {"/c.png", {200, "image/png", png(8, 8)}},
                           {"/big.png", {200, "image/png", png(1200, 1200)}}});
    LoaderLimits limits;
    // Three 8 × 8 pictures are far below the default byte budget, so only the entry limit can
    // evict one here.
    limits.cacheEntries = 2;
    limits.decodeAllocationMiB = 2; // 1200 × 1200 × 4 bytes is more
    RemoteImageLoader loader(limits);
    for (const char* p : {"/a.png", "/b.png", "/c.png"}) ASSERT_FALSE(loadAndWait(loader, server.url(p), {}).isNull());
    EXPECT_EQ(loader.cacheCount(), 2u);
    EXPECT_TRUE(loader.cached(server.url("/a.png"), {}).isNull());
    // At full size the pixels need 5,760,000 bytes against 2 MiB allowed, while 1200 × 1200 is
    // well within the default pixel limit, so it is the allocation limit that refuses.
    EXPECT_TRUE(loadAndWait(loader, server.url("/big.png"), {}).isNull());
    // Scaled while decoding, the same picture fits.
    EXPECT_EQ(loadAndWait(loader, server.url("/big.png"), QSize(100, 100)).size(), QSize(100, 100));
}

TEST(RemoteImageLoader, CancelledLoadNeverCallsBack) {
    TinyHttpServer server({{"/a.png", {200, "image/png", png(10, 10)}}});
    RemoteImageLoader loader;
    bool called = false;
    auto ticket = loader.load(server.url("/a.png"), {}, [&](const QImage&) { called = true; });
    ASSERT_TRUE(ticket);
    // No events have been processed since load(), so a callback waiting on the main queue cannot
    // have run before this.
    ticket->cancel();
    // This second load keeps the main queue turning, which gives a callback of the cancelled load
    // the chance to show itself.
    const QImage other = loadAndWait(loader, server.url("/a.png"), QSize(5, 5));
    EXPECT_FALSE(other.isNull());
    EXPECT_FALSE(called);
}

} // namespace
} // namespace tarn::images
