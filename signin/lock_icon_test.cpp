/*
 * Checks a lock icon's way from its address to the stored picture: which addresses are let
 * through, which downloads are refused, and what size and colour come out. Fetches run over real
 * loopback sockets against a small server whose thread sends a canned HTTP response. Each server
 * serves a single fetch and must outlive it. The download test drives the whole chain through the
 * fetcher, while the others call the single steps directly.
 */
#include "signin/lock_icon.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <thread>

#include "testing/temp_dir.h"

namespace tarn::signin {
namespace {

// Answers every connection on 127.0.0.1 with one fixed response.
class LockIconTestServer {
public:
    explicit LockIconTestServer(std::string response) : response_(std::move(response)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0) return;
        // Binding to port 0 let the kernel pick a free port, so it has to be read back. The socket
        // already listens, so a client connecting before the thread reaches accept waits in the
        // queue.
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            char buf[4096];
            (void)::recv(c, buf, sizeof buf, 0);
            std::size_t sent = 0;
            while (sent < response_.size()) {
                // MSG_NOSIGNAL turns a client that hangs up early into an error return; otherwise
                // SIGPIPE could end the whole test program.
                auto n = ::send(c, response_.data() + sent, response_.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            ::close(c);
        });
    }
    // On Linux the shutdown wakes a thread still blocked in accept, so the join ends even when no
    // fetch ever connected.
    ~LockIconTestServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        if (thread_.joinable()) thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    std::string response_;
    int fd_ = -1; // a failed bind leaves port 0: the fetches fail and the tests with them
    int port_ = 0;
    std::thread thread_;
};

std::string lockIconHttp(int status, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

std::string lockIconPng(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(QColor(200, 30, 30));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png.toStdString();
}

TEST(LockIcon, OnlyHttpsOrLoopbackHttp) {
    const std::pair<const char*, bool> cases[] = {
        {"https://tarn.cz/icon.png", true},
        {"http://127.0.0.1:8080/i.png", true},
        {"http://localhost/i.png", true},
        {"http://[::1]/i.png", true},
        {"http://tarn.cz/icon.png", false},
        {"file:///etc/passwd", false},
        {"data:image/png;base64,AAAA", false},
        {"ftp://tarn.cz/i.png", false},
        {"not a url", false},
        {"", false},
        {"http://127.0.0.2/i.png", false},
    };
    for (auto [uri, ok] : cases) EXPECT_EQ(lockIconAddressAllowed(uri), ok) << uri;
    auto refused = fetchLockIconBytes("file:///etc/passwd");
    ASSERT_FALSE(refused);
}

TEST(LockIcon, DownloadsRendersAndStoresA528SquarePng) {
    LockIconTestServer server(lockIconHttp(200, lockIconPng(40, 20)));
    testutil::TempDir dir;
    // Nothing here creates "sub", so storing has to make the folder itself.
    auto file = dir / "sub" / "tarn-app-lock-icon.png";
    std::optional<QImage> shown;
    LockIconFetcher fetcher(file, [&](const QImage& i) { shown = i; });
    fetcher.fetch(server.url("/icon.png"));
    // Waits for both the callback and the file, in either order, while Qt events keep running;
    // after five seconds the assertions report what is missing.
    QElapsedTimer t;
    t.start();
    while ((!shown || !std::filesystem::exists(file)) && t.elapsed() < 5000) QApplication::processEvents();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->size(), QSize(kLockIconPixels, kLockIconPixels));
    auto stored = loadStoredLockIcon(file);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), QSize(528, 528));
    // Fitted with its proportions kept and centred, 40x20 would become 528x264 and cover rows 132
    // to 395, leaving row 20 without the red.
    EXPECT_EQ(QColor(stored->pixel(500, 20)), QColor(200, 30, 30)) << "stretched over the whole square";
}

TEST(LockIcon, RefusesErrorsOversizeBodiesAndNonImages) {
    {
        // The body is a valid PNG, so only the status can cause the refusal.
        LockIconTestServer server(lockIconHttp(404, lockIconPng(4, 4)));
        EXPECT_FALSE(fetchLockIconBytes(server.url("/missing.png")));
    }
    {
        LockIconTestServer server(lockIconHttp(200, std::string(64 * 1024, 'x')));
        auto r = fetchLockIconBytes(server.url("/big.png"), 1024);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "ikona je příliš velká");
    }
    {
        LockIconTestServer server(lockIconHttp(302, ""));
        EXPECT_FALSE(fetchLockIconBytes(server.url("/moved.png")));
    }
    EXPECT_FALSE(renderLockIcon("<html>chyba</html>"));
    EXPECT_FALSE(loadStoredLockIcon("/nonexistent/tarn-app-lock-icon.png"));
}

} // namespace
} // namespace tarn::signin
