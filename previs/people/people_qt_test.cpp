/*
 * Checks chip and cloud painting, initials, address filtering, avatar downloads and the layer
 * itself, with no window shown. The painting tests draw into transparent images and judge the
 * pixels or the sizes. The download tests run a real downloader against a loopback server; its
 * results wait on the main queue, so settle() has to run that queue by hand. Each image() call
 * that starts a fetch must therefore be followed by settle() before the result is checked.
 */
#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "assets/asset_downloader.h"
#include "assets/loopback_http_server.h"
#include "core/scheduler.h"
#include "people/people_qt_avatars.h"
#include "people/people_qt_overlay.h"
#include "testing/temp_dir.h"

namespace tarn::previs {
namespace {

std::string png(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 40));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// The rightmost column holding a dark text pixel.
int lastDarkColumn(const QImage& im) {
    // Stays -1 when no pixel matches. The limits accept the near-black title colour and pass over
    // the pale glass, whose grey is close to white.
    int last = -1;
    for (int y = 0; y < im.height(); ++y)
        for (int x = 0; x < im.width(); ++x)
            if (qAlpha(im.pixel(x, y)) > 200 && qGray(im.pixel(x, y)) < 90) last = std::max(last, x);
    return last;
}

QImage chipImage(const NativeLabel& l) {
    const QSize size = labelChipSize(l);
    QImage im(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it is cleared before anything is painted or
    // measured.
    im.fill(Qt::transparent);
    QPainter p(&im);
    paintLabelChip(p, l, nullptr);
    return im;
}

TEST(PeopleQt, CollaboratorTextIsNeverMarkup) {
    for (const char* markup : {"<b>AB</b>", "<img src=\"file:///etc/passwd\">AB", "AB&amp;&lt;"}) {
        NativeLabel l;
        l.id = "peer:x";
        l.title = markup;
        // A copy that differs only in its title, so any difference in width comes from the title
        // text.
        NativeLabel bare = l;
        bare.title = "AB";
        const QImage withTags = chipImage(l), plain = chipImage(bare);
        // The tags and entities are drawn as they stand, so the text runs well past the bare "AB".
        EXPECT_GT(lastDarkColumn(withTags), lastDarkColumn(plain) + 15) << markup;
    }
    const std::string noteText = "<h1>Pozor</h1>";
    QImage cloud(noteCloudSize(noteText), QImage::Format_ARGB32_Premultiplied);
    cloud.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is read below.
        QPainter p(&cloud);
        paintNoteCloud(p, noteText, std::nullopt);
    }
    // A heading would be drawn large and would not fit; plain text leaves the top rows of the bubble clear.
    EXPECT_GE(lastDarkColumn(cloud), 0);
    // The text has 14 characters, tags included: 14 * 7.2 + 24 = 124.8, which the integer size
    // cuts to 124.
    EXPECT_EQ(noteCloudSize(noteText).width(), static_cast<int>(noteCloudWidth(14)));
}

TEST(PeopleQt, ChipLinesAndCloudWidth) {
    NativeLabel l;
    l.id = "label:a";
    l.title = "Kamera A";
    const int oneLine = labelChipSize(l).height();
    l.secondaryTitle = "";
    // An empty secondary title must take no room, not even the gap of 4 before it.
    EXPECT_EQ(labelChipSize(l), labelChipSize(NativeLabel{"label:a", "Kamera A", {}, {}, {}, {}}));
    l.subtitle = "režie";
    EXPECT_GT(labelChipSize(l).height(), oneLine);
    struct Case {
        std::size_t n;
        double w;
    } cases[] = {{0, 64}, {5, 64}, {10, 96}, {24, 196.8}, {30, 200}};
    // The cases cover both limits and the slope between them: 5 characters would give 60 and are
    // raised to 64, 24 give 196.8, and 30 would give 240 and stop at 200.
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(noteCloudWidth(c.n), c.w) << c.n;
}

TEST(PeopleQt, InitialsAndFetchableAddresses) {
    struct Case {
        const char* name;
        const char* initials;
    } names[] = {{"Eva Nováková", "EN"}, {"  petr  ", "P"}, {"", "?"}, {"anna b c", "AB"}, {"\xC4\x8D\x65k", "Č"}};
    // Extra blanks make no empty words, and words after the second are ignored. In the last name
    // \x65 stands for a plain e, which straight after \x8D would be read as one more hex digit.
    for (const auto& c : names) EXPECT_EQ(initialsOf(QString::fromUtf8(c.name)), QString::fromUtf8(c.initials));
    struct Url {
        const char* url;
        bool fetched;
    } urls[] = {
        {"https://example.cz/a.png", true},
        {"HTTP://example.cz/a.png", true},
        {"file:///etc/passwd", false},
        {"ftp://example.cz/a.png", false},
        {"data:image/png;base64,AAAA", false},
        {"javascript:alert(1)", false},
        {"https://a b/c.png", false},
        {"http://", false},
        {"/tmp/a.png", false},
    };
    // Upper-case schemes pass, while a space anywhere or nothing after the prefix fails.
    for (const auto& c : urls) EXPECT_EQ(AvatarImages::isFetchable(c.url), c.fetched) << c.url;
}

// Members are destroyed in reverse order, so the server stops first, the main queue is released
// before its clock, and the folder with the cache goes last.
class AvatarFetch : public ::testing::Test {
protected:
    AssetDownloader::Options options(std::uint64_t maxBytes) {
        AssetDownloader::Options o;
        // The cache sits in the fixture's own temporary folder, so no test finds an image that
        // another one downloaded.
        o.cacheDirectory = dir / "cache";
        o.maxBytes = maxBytes;
        return o;
    }
    // Runs the main queue until the address is no longer loading (at most 10 s).
    std::optional<AvatarImages::State> settle(AvatarImages& avatars, const std::string& url) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (avatars.state(url) == AvatarImages::State::loading && std::chrono::steady_clock::now() < end) {
            clock.runPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // After a timeout this is still loading, so the caller's check fails instead of the test
        // hanging.
        return avatars.state(url);
    }
    testutil::TempDir dir;
    VirtualClock clock;
    ScopedMainQueue use{clock};
    testing::LoopbackHttpServer server;
};

TEST_F(AvatarFetch, HttpImagesArriveOthersShowInitials) {
    AssetDownloader downloader(options(AvatarImages::kMaxBytes));
    AvatarImages avatars(downloader);
    int changes = 0;
    avatars.onChange = [&] { ++changes; };
    server.route("/eva.png", {200, png(120, 80)});
    const std::string url = server.url("/eva.png");
    EXPECT_EQ(avatars.image(url), nullptr); // loading
    EXPECT_EQ(settle(avatars, url), AvatarImages::State::ready);
    ASSERT_NE(avatars.image(url), nullptr);
    // The served picture is 120 by 80, so this also shows that it was squared.
    EXPECT_EQ(avatars.image(url)->size(), QSize(AvatarImages::kSide, AvatarImages::kSide));
    EXPECT_EQ(changes, 1);
    // The three image() calls above led to one request; the later ones were answered from the map.
    EXPECT_EQ(server.hits("/eva.png"), 1);

    // A local file is never read, whatever it holds.
    const auto local = dir / "local.png";
    QImage(8, 8, QImage::Format_RGB32).save(QString::fromStdString(local.string()));
    EXPECT_EQ(avatars.image("file://" + local.string()), nullptr);
    // No state at all, rather than failed: the address is turned down before an entry is made.
    EXPECT_EQ(avatars.state("file://" + local.string()), std::nullopt);
}

TEST_F(AvatarFetch, OversizedOrBrokenImagesFail) {
    // The cap is below the 5000-byte body but well above the one-colour wide picture once
    // compressed, so that one is refused for its side length and not for its bytes.
    AssetDownloader downloader(options(4000));
    AvatarImages avatars(downloader);
    struct Case {
        const char* path;
        std::string body;
    } cases[] = {
        {"/big-file.png", std::string(5000, 'x')},         // above the byte cap
        {"/huge.png", png(AvatarImages::kMaxSide + 1, 2)}, // too many pixels
        {"/garbage.png", "not an image"},
        {"/missing.png", ""},
    };
    for (const auto& c : cases) server.route(c.path, {std::string(c.path) == "/missing.png" ? 404 : 200, c.body});
    for (const auto& c : cases) {
        const std::string url = server.url(c.path);
        // Only starts the download; the null it returns is of no interest yet.
        avatars.image(url);
        EXPECT_EQ(settle(avatars, url), AvatarImages::State::failed) << c.path;
        // Asking again after a failure still gives null and does not start another download.
        EXPECT_EQ(avatars.image(url), nullptr) << c.path;
    }
}

TEST(PeopleQtLayer, PassesPointerEventsAndDrawsNothingWhenHidden) {
    SceneOverlayModel model;
    NativeLabel l;
    l.id = "a";
    l.title = "A";
    model.setItems({{"label:a", "a", l}});
    // The placement is matched to the item by id. Without one the item has no position and
    // paintEvent would skip it.
    model.applyPlacements({{"label:a", {{50, 50}, 1, 1}}});
    SceneOverlayLayer layer(model, nullptr);
    layer.resize(100, 100);
    EXPECT_TRUE(layer.testAttribute(Qt::WA_TransparentForMouseEvents));
    auto drawn = [&] {
        QImage im(100, 100, QImage::Format_ARGB32_Premultiplied);
        im.fill(Qt::transparent);
        // Leaves out the window background, which would otherwise count as drawn pixels.
        layer.render(&im, QPoint(), QRegion(), QWidget::DrawChildren);
        int n = 0;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x) n += qAlpha(im.pixel(x, y)) > 0;
        return n;
    };
    EXPECT_GT(drawn(), 100);
    // A hidden model makes paintEvent return before it paints, though the item and its placement
    // are still there.
    model.setVisible(false);
    EXPECT_EQ(drawn(), 0);
}

} // namespace
} // namespace tarn::previs
