/*
 * Tests the model at two levels. With a hand-driven fetch the test decides when and with what each
 * load is answered, which covers notifications, repeated lists, late answers and the byte budget.
 * With the default fetch, real PNGs come from a small loopback server or from data: URIs, and the
 * test must run the event loop until the answers arrive. The server counts its requests, so a test
 * can also show that something was not fetched.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "showcase/showcase_model.h"
#include "testing/allocation_meter.h"

namespace tarn::showcase {
namespace {

// One request per connection on loopback; fixed answers by path, requests counted.
class ShowcaseTestServer {
public:
    struct Answer {
        int status = 200;
        std::string body;
    };
    explicit ShowcaseTestServer(std::map<std::string, Answer> routes) : routes_(std::move(routes)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port was left at 0, so the system picks a free one and test runs do not collide;
        // getsockname then reads it back for url().
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ADD_FAILURE() << "bind";
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        ::listen(fd_, 16);
        // Started last, when the socket is already listening and the port is known, so run() sees
        // finished fields.
        thread_ = std::thread([this] { run(); });
    }
    // The order matters: shutdown wakes the accept the thread is blocked in, run() then returns,
    // and join can finish. Joining first would wait forever.
    ~ShowcaseTestServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int requests() const { return requests_.load(); }

private:
    void run() {
        while (true) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            // Counted on accept, before the path is known, so requests for missing paths count
            // too.
            ++requests_;
            std::string request;
            char buf[4096];
            // A request may come in several parts; the blank line marks the end of its headers.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                request.append(buf, static_cast<std::size_t>(n));
            }
            // In "GET /ok.png HTTP/1.1" the path is what stands between the first two spaces.
            const auto sp = request.find(' ');
            const std::string path = request.substr(sp + 1, request.find(' ', sp + 1) - sp - 1);
            auto it = routes_.find(path);
            const Answer r = it == routes_.end() ? Answer{404, "no"} : it->second;
            const std::string all = "HTTP/1.1 " + std::to_string(r.status) +
                                    " X\r\nContent-Length: " + std::to_string(r.body.size()) +
                                    "\r\nConnection: close\r\n\r\n" + r.body;
            // send may take only part of the data, so the rest is sent in further rounds.
            // MSG_NOSIGNAL keeps a client that hangs up early from ending the test process with
            // SIGPIPE.
            for (std::size_t sent = 0; sent < all.size();) {
                const ssize_t n = ::send(c, all.data() + sent, all.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            ::close(c);
        }
    }
    std::map<std::string, Answer> routes_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<int> requests_{0};
    std::thread thread_;
};

std::string showcaseTestPng(int w, int h, QColor color) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(color);
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "PNG");
    return bytes.toStdString();
}

// Runs the event loop so that answers meant for the main thread can arrive. Running out of time is
// not a failure here: callers check the result themselves, and a condition that is never true
// simply waits out the given time.
void pumpUntil(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
}

// A fetch that records what was asked and answers when told.
struct ManualFetch {
    std::vector<std::pair<std::string, std::function<void(const QImage&)>>> asked;
    // The returned function keeps a pointer to this object, so the ManualFetch has to outlive
    // every load asked through it. The tests declare it before the model for that reason.
    ShowcasePictureFetch fn() {
        return [this](const std::string& uri, std::function<void(const QImage&)> done) {
            asked.emplace_back(uri, std::move(done));
        };
    }
};

TEST(ShowcaseModel, EqualWritesNotifyNobody) {
    ManualFetch fetch;
    ShowcaseModel m(fetch.fn());
    std::vector<ShowcaseField> seen;
    m.setObserver([&](ShowcaseField f) { seen.push_back(f); });
    EXPECT_FALSE(m.landscape());
    EXPECT_TRUE(m.dark());
    // These five writes equal what a new model holds: portrait, dark, and empty copy, slides and
    // pictures.
    m.setLandscape(false);
    m.setDark(true);
    m.setCopy({});
    m.applySlides({});
    m.applyImages({});
    EXPECT_TRUE(seen.empty());

    m.setLandscape(true);
    m.setDark(false);
    m.setCopy({{"a", "1"}});
    m.setCopy({{"a", "1"}});
    const std::vector<ShowcaseSlide> slides{{"smeny", "Směny", std::nullopt, "clock"},
                                            {"ukoly", "Úkoly", std::nullopt, std::nullopt}};
    m.applySlides(slides);
    m.applySlides(slides);
    // Four entries for six writes, because the second copy and the second slide list equal the
    // first.
    EXPECT_EQ(seen, (std::vector<ShowcaseField>{ShowcaseField::Landscape, ShowcaseField::Dark, ShowcaseField::Copy,
                                                ShowcaseField::Slides}));
    // Any field of any slide counts; an absent symbol differs from an empty one.
    auto changed = slides;
    // The slide had no symbol at all, and an optional holding "" does not equal an empty optional.
    changed[1].symbol = "";
    m.applySlides(changed);
    EXPECT_EQ(seen.back(), ShowcaseField::Slides);
    EXPECT_EQ(seen.size(), 5u);

    EXPECT_EQ(m.copyText("a"), "1");
    EXPECT_EQ(m.copyText("missing"), "");
    m.setCopy({{"p.reklama.name", "Reklama"}, {"p.reklama.type", "TVC"}, {"p.reklama.cover", "#FF0000,bad,#0000FF"}});
    const DemoProject p = m.project("reklama", 12.4);
    EXPECT_EQ(p.name, "Reklama");
    EXPECT_EQ(p.type, "TVC");
    EXPECT_EQ(p.palette.size(), 2u);
    EXPECT_DOUBLE_EQ(p.seed, 12.4);
    // With no texts under its keys a project still comes back, with empty fields rather than an
    // error.
    const DemoProject none = m.project("klip", 47.1);
    EXPECT_TRUE(none.name.empty() && none.type.empty() && none.palette.empty());
}

TEST(ShowcaseModel, IconLoadsFollowTheSlideList) {
    ManualFetch fetch;
    ShowcaseModel m(fetch.fn());
    int icons = 0;
    m.setObserver([&](ShowcaseField f) { icons += f == ShowcaseField::Icons; });
    // Only "a" can lead to a fetch: "b" has no URI, and the text of "c" is not a URL with a host.
    m.applySlides({{"a", "A", "https://example.test/a.png", std::nullopt},
                   {"b", "B", std::nullopt, "clock"},
                   {"c", "C", "not a url", std::nullopt},
                   {"d", "D", "file:///etc/passwd", std::nullopt},
                   {"e", "E", "http://example.test/e.png", std::nullopt}});
    // Plain http off loopback and file: are refused before any fetch.
    ASSERT_EQ(fetch.asked.size(), 1u);
    EXPECT_EQ(fetch.asked[0].first, "https://example.test/a.png");
    QImage red(4, 4, QImage::Format_ARGB32);
    red.fill(Qt::red);
    // Answers the load by hand; the callback runs within this call, so the count can be checked
    // right after it.
    fetch.asked[0].second(red);
    EXPECT_EQ(icons, 1);
    ASSERT_NE(m.icon("a"), nullptr);

    // The same list again starts nothing; a changed title reloads only slides without an icon.
    m.applySlides(m.slides());
    EXPECT_EQ(fetch.asked.size(), 1u);
    // "a" already has its icon, so its new URI is passed over and only "f" is asked for.
    m.applySlides({{"a", "A2", "https://example.test/new.png", std::nullopt},
                   {"f", "F", "https://example.test/f.png", std::nullopt}});
    ASSERT_EQ(fetch.asked.size(), 2u);
    EXPECT_EQ(fetch.asked[1].first, "https://example.test/f.png");
    // A failed load stays absent; a load ending after the model is gone stores nothing.
    fetch.asked[1].second(QImage());
    EXPECT_EQ(m.icon("f"), nullptr);
    EXPECT_EQ(icons, 1);
    auto late = [&] {
        ManualFetch f2;
        std::function<void(const QImage&)> done;
        {
            ShowcaseModel gone(f2.fn());
            gone.applyImages({{"k", "data:image/png;base64,AAAA"}});
            // Copies the callback out so that it outlives the model. When it runs below, its weak
            // pointer no longer leads to a model, and the test passes by nothing being touched.
            done = f2.asked.at(0).second;
        }
        done(red);
    };
    late();
    // Removed slides keep their icon.
    m.applySlides({});
    // An icon stays under its id even when no slide uses it, so a slide that returns needs no new
    // load.
    EXPECT_NE(m.icon("a"), nullptr);
}

TEST(ShowcaseModel, PictureLoadsAgainstALoopbackServer) {
    // The 404 answer carries a valid PNG on purpose: only its status can be the reason that no
    // picture appears.
    ShowcaseTestServer server({{"/ok.png", {200, showcaseTestPng(8, 6, Qt::green)}},
                               {"/blue.png", {200, showcaseTestPng(8, 6, Qt::blue)}},
                               {"/error.png", {404, showcaseTestPng(8, 6, Qt::red)}},
                               {"/page", {200, "<html>nope</html>"}}});
    ShowcaseModel m;
    int notified = 0;
    m.setObserver([&](ShowcaseField f) { notified += f == ShowcaseField::Images; });
    const std::string data = "data:image/png;base64," +
                             QByteArray::fromStdString(showcaseTestPng(3, 3, Qt::yellow)).toBase64().toStdString();
    m.applyImages({{"ok", server.url("/ok.png")},
                   {"error", server.url("/error.png")},
                   {"page", server.url("/page")},
                   {"inline", data},
                   {"file", "file:///usr/share/pixmaps/debian-logo.png"}});
    // Waits for both sides, since the inline picture never reaches the server and the two failing
    // loads never reach images().
    pumpUntil([&] { return m.images().size() >= 2 && server.requests() >= 3; });
    pumpUntil([] { return false; }, 200); // let the failures come in too
    ASSERT_NE(m.image("ok"), nullptr);
    EXPECT_EQ(m.image("ok")->pixelColor(0, 0), QColor(Qt::green));
    ASSERT_NE(m.image("inline"), nullptr);
    // The decoding size of 256 is no minimum: a picture of 3 by 3 is not enlarged.
    EXPECT_EQ(m.image("inline")->size(), QSize(3, 3));
    EXPECT_EQ(m.image("error"), nullptr) << "a status other than 2xx gives no picture";
    EXPECT_EQ(m.image("page"), nullptr) << "a body that is no picture gives none";
    EXPECT_EQ(m.image("file"), nullptr);
    EXPECT_EQ(server.requests(), 3);
    // One notification for "ok" and one for "inline"; the failed loads and the refused file: URI
    // cause none.
    EXPECT_EQ(notified, 2);

    // The same dictionary starts nothing; a new URI for a loaded key is not fetched.
    m.applyImages(std::map<std::string, std::string>{{"ok", server.url("/ok.png")},
                                                     {"error", server.url("/error.png")},
                                                     {"page", server.url("/page")},
                                                     {"inline", data},
                                                     {"file", "file:///usr/share/pixmaps/debian-logo.png"}});
    // This map differs from the stored one and gets past the equality check, so it is the picture
    // already held for "ok" that stops the load.
    m.applyImages({{"ok", server.url("/blue.png")}});
    pumpUntil([] { return false; }, 300);
    EXPECT_EQ(server.requests(), 3);
    EXPECT_EQ(m.image("ok")->pixelColor(0, 0), QColor(Qt::green));
}

TEST(ShowcaseModel, WhichUrisAreLoaded) {
    for (const char* ok : {"https://example.test/a.png", "http://127.0.0.1:8080/a.png", "http://localhost/a.png",
                           "http://127.8.9.10/a.png", "http://[::1]/a.png", "http://[::ffff:127.0.0.1]/a.png",
                           "data:image/png;base64,AAAA", "HTTPS://Example.test/x"})
        EXPECT_TRUE(showcasePictureUriAllowed(ok)) << ok;
    // The last hosts only look local: names that begin with 127 or localhost are still ordinary
    // names, and ::2 is not the loopback address.
    for (const char* no :
         {"http://example.test/a.png", "http://192.168.1.2/a.png", "file:///etc/passwd", "ftp://x/y", "", "not a url",
          "data:nocomma", "https:///nohost", "javascript:alert(1)", "http://127.example.org/a.png",
          "http://127.0.0.1.example.org/a.png", "http://localhost.example.org/a.png", "http://[::2]/a.png"})
        EXPECT_FALSE(showcasePictureUriAllowed(no)) << no;
}

} // namespace
} // namespace tarn::showcase

namespace tarn::showcase {
namespace {

// Twenty keys of a big picture given inline: each is decoded scaled, like a
// downloaded one, and the heap never holds more than a couple at full size.
TEST(ShowcaseModel, LargeDataPicturesAreScaledAndStayUnderAFixedPeak) {
    // Unpacked, 2500 × 2500 pixels of 4 bytes take 25,000,000 bytes, so twenty at once would need
    // 500 MB.
    const std::string data =
        "data:image/png;base64," +
        QByteArray::fromStdString(showcaseTestPng(2500, 2500, Qt::darkCyan)).toBase64().toStdString();
    std::map<std::string, std::string> uris;
    // The URI is the same for each key, yet each key is loaded and decoded on its own, because
    // loads are not shared between keys.
    for (int i = 0; i < 20; ++i) uris["k" + std::to_string(i)] = data;
    testutil::AllocationMeter meter;
    {
        ShowcaseModel m;
        m.applyImages(uris);
        // Allows a full minute because the twenty decodes run one after another on a single
        // worker.
        pumpUntil([&] { return m.images().size() == 20; }, 60000);
        ASSERT_EQ(m.images().size(), 20u);
        for (const auto& [key, img] : m.images()) EXPECT_EQ(img.size(), QSize(256, 256)) << key;
        // That is 262,144 bytes a picture and 5,242,880 together, far below the budget, so none
        // may be dropped.
        EXPECT_EQ(m.keptBytes(), 20u * 256 * 256 * 4);
    }
    // The limit is 67,108,864 bytes: two pictures at full size fit under it with 50,000,000, three
    // would not. Where the meter is not available the peak goes unchecked.
    if (testutil::AllocationMeter::available()) EXPECT_LT(meter.peakBytes(), 64u << 20);
}

// Whatever the pictures' source, the model keeps no more than its budget.
TEST(ShowcaseModel, PicturesPastTheByteBudgetAreNotKept) {
    ManualFetch f;
    ShowcaseModel m(f.fn());
    std::map<std::string, std::string> uris;
    for (int i = 0; i < 12; ++i) uris["k" + std::to_string(i)] = "https://example.test/" + std::to_string(i);
    m.applyImages(uris);
    ASSERT_EQ(f.asked.size(), 12u);
    // The hand-driven fetch passes this on unscaled, which makes the budget reachable with few
    // pictures: 2000 · 1000 · 4 is 8,000,000 bytes each.
    QImage big(2000, 1000, QImage::Format_ARGB32); // 8 MB
    big.fill(Qt::red);
    for (auto& [uri, done] : f.asked) done(big);
    // 33,554,432 / 8,000,000 leaves 4 whole pictures; the fifth would bring the total to
    // 40,000,000 and is turned away, as are the rest.
    EXPECT_EQ(m.images().size(), kShowcaseModelPictureBytes / 8'000'000);
    EXPECT_LE(m.keptBytes(), kShowcaseModelPictureBytes);
    // A small one still fits where a big one did not.
    m.applyImages({{"small", "https://example.test/small"}});
    QImage small(16, 16, QImage::Format_ARGB32);
    small.fill(Qt::blue);
    // The small load was asked last, so it is at the back. Its 1,024 bytes bring the total to
    // 32,001,024, still within the budget.
    f.asked.back().second(small);
    EXPECT_NE(m.image("small"), nullptr);
}

} // namespace
} // namespace tarn::showcase
