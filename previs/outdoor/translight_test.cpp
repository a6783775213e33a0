/*
 * Runs the backdrops against a loopback HTTP server, with pictures made in memory. Rig ties a
 * virtual main queue, a temporary cache folder, a retry hub and a Translights instance together. A
 * test sets a route, calls show() to build a face and start its fetch, then settle() to run
 * main-queue work until the fetches end, and finally looks at the face's material and the server's
 * hit count. The hit counts tell a cached or joined download from a new one. One test goes through
 * a SceneStore instead of calling update() itself.
 */
#include "outdoor/translight.h"

#include <QBuffer>
#include <QImage>
#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "assets/loopback_http_server.h"
#include "core/notification_center.h"
#include "core/scheduler.h"
#include "outdoor/scene_outdoor.h"
#include "scene/components.h"
#include "store/factory_entity_kit.h"
#include "store/scene_store.h"
#include "store/store_test_support.h"
#include "testing/allocation_meter.h"
#include "testing/temp_dir.h"

namespace tarn::previs {
namespace {

using testing::LoopbackHttpServer;

// An RGBA picture whose bytes step by 7 and wrap at 256, so it is not one flat colour.
std::string pngOf(int w, int h) {
    std::vector<unsigned char> px(static_cast<std::size_t>(w) * h * 4);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>(i * 7);
    std::string out;
    stbi_write_png_to_func(
        [](void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size); },
        &out, w, h, 4, px.data(), w * 4);
    return out;
}

// A w × h RGB PNG written a row at a time, never whole in memory: the first
// row a ramp from red to blue, every later row the same (PNG's "up" filter
// over zeros), so even a huge one is a small file.
std::string streamedPng(std::uint32_t w, std::uint32_t h) {
    // The length is given because the string is binary; the header bytes further down contain
    // zeros, which would end a plain C string early.
    std::string out("\x89PNG\r\n\x1a\n", 8);
    auto be32 = [](std::string& to, std::uint32_t v) {
        for (int i = 3; i >= 0; --i) to.push_back(static_cast<char>(v >> (8 * i)));
    };
    // A PNG chunk is length, type, data and checksum. The length counts the data alone, while the
    // checksum covers type and data, hence the joined body.
    auto chunk = [&](const char* type, const std::string& data) {
        be32(out, static_cast<std::uint32_t>(data.size()));
        const std::string body = type + data;
        out += body;
        be32(out, static_cast<std::uint32_t>(
                      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
    };
    std::string header;
    be32(header, w);
    be32(header, h);
    header += std::string("\x08\x02\x00\x00\x00", 5);
    chunk("IHDR", header);
    z_stream z{};
    deflateInit(&z, 6);
    std::string compressed;
    // Each row is one filter byte followed by three bytes per pixel.
    std::vector<unsigned char> row(1 + static_cast<std::size_t>(w) * 3), buffer(1 << 16);
    auto feed = [&](int flush) {
        z.next_in = row.data();
        z.avail_in = static_cast<uInt>(row.size());
        // A full output buffer means deflate may have more to give, so it is called again until it
        // leaves room.
        do {
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            deflate(&z, flush);
            compressed.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - z.avail_out);
        } while (z.avail_out == 0);
    };
    // The first pixel is 255 red and 0 blue, the last 0 red and 255 blue. The filter byte stays 0,
    // so this row is stored as it is.
    for (std::uint32_t x = 0; x < w; ++x) {
        row[1 + x * 3] = static_cast<unsigned char>(255 - x * 255 / (w - 1));
        row[1 + x * 3 + 2] = static_cast<unsigned char>(x * 255 / (w - 1));
    }
    // Z_FINISH must come with the very last row, which is this one when the picture has a single
    // row.
    feed(h == 1 ? Z_FINISH : Z_NO_FLUSH);
    std::fill(row.begin(), row.end(), 0);
    row[0] = 2; // up: each row as the one above
    for (std::uint32_t y = 1; y < h; ++y) feed(y + 1 == h ? Z_FINISH : Z_NO_FLUSH);
    deflateEnd(&z);
    chunk("IDAT", compressed);
    chunk("IEND", "");
    return out;
}

// Member order matters: lights is declared last and so destroyed first, while the clock, folder,
// hub and server it uses still exist. The hub gets no path monitor, so tests set off retries
// themselves.
struct Rig {
    VirtualClock clock;
    ScopedMainQueue useClock{clock};
    testutil::TempDir dir;
    NotificationCenter center;
    AssetRetryHub hub{[] { return std::unique_ptr<PathMonitor>(); }, center};
    LoopbackHttpServer server;
    std::unique_ptr<Translights> lights;

    explicit Rig(long requestTimeout = 60) {
        Translights::Options o;
        o.downloads.cacheDirectory = dir.path() / "translight";
        o.requestTimeoutSeconds = requestTimeout;
        o.hub = &hub;
        lights = std::make_unique<Translights>(o);
    }
    // Runs main-queue work until nothing is in flight; `longestTurnMs` gets
    // the longest the main queue was held by one run of its work.
    void settle(double* longestTurnMs = nullptr) {
        auto turn = [&] {
            const auto start = std::chrono::steady_clock::now();
            clock.runPending();
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if (longestTurnMs) *longestTurnMs = std::max(*longestTurnMs, ms);
        };
        // Only a hang guard: a loaded machine may take long over a 25 MiB picture.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(180);
        while (std::chrono::steady_clock::now() < until) {
            // Runs before the count is read, so that a fetch started by queued work is seen as in
            // flight.
            turn();
            if (lights->inFlightCount() == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        turn();
    }
    // The caller must keep the returned root: Translights holds waiting faces only weakly, and a
    // dropped one would never get its picture.
    scene::EntityRef show(const std::string& url, float gain = 1) {
        auto root = Translights::make(2, 1, gain);
        lights->update(NativeTranslight{url, 2, 1, gain}, root);
        return root;
    }
};

// Null when the face, its model or an unlit material is missing. The pointer leads into the
// component, so ask again after an update that replaces the materials.
const scene::UnlitMaterial* faceMaterial(const scene::EntityRef& root) {
    auto face = root->findEntity("translight:face");
    const auto* model = face ? face->get<scene::ModelComponent>() : nullptr;
    return model && !model->materials.empty() ? std::get_if<scene::UnlitMaterial>(&model->materials[0]) : nullptr;
}

TEST(Translight, PanelsMaterialsAndAddresses) {
    // Zero and negative sizes are both clamped to 0.01, so half the height and half the width are
    // 0.005.
    auto tiny = Translights::make(0, -1, 1);
    auto face = tiny->findEntity("translight:face");
    auto back = tiny->findEntity("translight:back");
    ASSERT_TRUE(face && back);
    EXPECT_FLOAT_EQ(face->position(tiny.get()).y, 0.005f);
    EXPECT_FLOAT_EQ(back->position(tiny.get()).z, 0.002f);
    EXPECT_FLOAT_EQ(face->get<scene::ModelComponent>()->mesh->bounds().max.x, 0.005f);
    EXPECT_FALSE(face->get<scene::DynamicLightShadowComponent>()->castsShadow);

    struct Case {
        bool texture;
        float gain, tint;
    };
    auto tex = scene::TextureResource::makeRgba8(1, 1, {255, 255, 255, 255}, scene::TextureSemantic::color, false);
    ASSERT_TRUE(tex);
    // Without a texture 0.5 × 0.18 = 0.09, and with one the gain is used as it is. Negative and
    // NaN gains both end at 0, while alpha stays 1.
    for (const Case& c : {Case{false, 0.5f, 0.09f}, Case{true, 2, 2}, Case{false, -1, 0}, Case{true, NAN, 0}}) {
        const auto m = Translights::material(c.texture ? *tex : nullptr, c.gain);
        EXPECT_FLOAT_EQ(m.color.r, c.tint) << c.gain;
        EXPECT_EQ(m.color.a, 1);
    }
    for (const char* ok : {"https://a.example/p.jpg", "http://127.0.0.1:9/x.png?sig=1"})
        EXPECT_TRUE(Translights::validatedUrl(ok)) << ok;
    for (const char* bad :
         {"HTTPS://a.example/p.jpg", "ftp://a.example/p.jpg", "file:///etc/passwd", "a.example/p", "https:/a", ""})
        EXPECT_FALSE(Translights::validatedUrl(bad)) << bad;
}

TEST(Translight, KeepsEightTexturesOldestOut) {
    Rig rig;
    // Nine stores for eight places: the ninth, k8, pushes out k0, the first one stored.
    for (int i = 0; i < 9; ++i) {
        auto tex = scene::TextureResource::makeRgba8(1, 1, {1, 2, 3, 4}, scene::TextureSemantic::color, false);
        rig.lights->storeTexture("k" + std::to_string(i), *tex);
    }
    EXPECT_FALSE(rig.lights->texture("k0"));
    EXPECT_TRUE(rig.lights->texture("k1"));
    EXPECT_TRUE(rig.lights->texture("k8"));
}

TEST(Translight, SignedVariantsShareOneDownloadAndFailuresAreNotRefetched) {
    Rig rig;
    rig.server.route("/big.png", {200, pngOf(3000, 1500)});
    auto a = rig.show(rig.server.url("/big.png?sig=a"));
    // The addresses differ only in the query, so both have the same key and the second face joins
    // the first one's download. Each face keeps its own gain on the shared texture.
    auto b = rig.show(rig.server.url("/big.png?sig=b"), 2);
    EXPECT_EQ(rig.lights->inFlightCount(), 1u);
    rig.settle();
    EXPECT_EQ(rig.server.hits("/big.png"), 1);
    ASSERT_TRUE(faceMaterial(a) && faceMaterial(a)->texture);
    EXPECT_EQ(faceMaterial(a)->texture, faceMaterial(b)->texture);
    EXPECT_EQ(faceMaterial(b)->color.r, 2);
    // 3000 × 1500 is scaled by 2048 / 3000, which gives 2048 × 1024.
    EXPECT_EQ(faceMaterial(a)->texture->width(), 2048) << "decoded to at most 2048 pixels";
    EXPECT_EQ(faceMaterial(a)->texture->height(), 1024);

    rig.server.route("/gone.png", {404, "no"});
    auto c = rig.show(rig.server.url("/gone.png"));
    rig.settle();
    EXPECT_EQ(rig.server.hits("/gone.png"), 1);
    EXPECT_FALSE(faceMaterial(c)->texture);
    EXPECT_FLOAT_EQ(faceMaterial(c)->color.r, 0.18f);
    // The same address again is held back by failedUrls_. The retry then finds nothing due, since
    // a 404 is not recorded as transient.
    rig.lights->update(NativeTranslight{rig.server.url("/gone.png"), 2, 1, 1}, c);
    rig.lights->retryAssets(true);
    rig.settle();
    EXPECT_EQ(rig.server.hits("/gone.png"), 1) << "a 404 stays failed, even through the retry hub";
    // The key is the same as before but the full address is not, so the remembered failure does
    // not stop this fetch.
    rig.lights->update(NativeTranslight{rig.server.url("/gone.png?sig=new"), 2, 1, 1}, c);
    rig.settle();
    EXPECT_EQ(rig.server.hits("/gone.png"), 2) << "a new signature is tried";
}

// Large pictures are decoded straight to at most 2048 pixels: a 16000 ×
// 12000 PNG never takes its full size (768 MB as RGBA) in memory, nor holds
// the main thread while it is decoded, and a photograph keeps its shape.
TEST(Translight, LargePicturesAreDecodedScaledWithinAFixedPeakOffTheMainThread) {
    const std::string huge = streamedPng(16000, 12000);
    ASSERT_LT(huge.size(), Translights::kMaxBytes);
    std::optional<Expected<scene::TextureResourceRef, std::string>> picture;
    std::size_t peak = 0;
    {
        testutil::AllocationMeter meter;
        picture = Translights::decode(huge);
        peak = meter.peakBytes();
    }
    ASSERT_TRUE(*picture) << picture->error();
    const auto& tex = **picture;
    EXPECT_EQ(tex->width(), 2048);
    EXPECT_EQ(tex->height(), 1536);
    EXPECT_TRUE(tex->mipmapped());
    const auto& px = tex->bytes();
    // Row 768 is the middle of the 1536 rows. The checks allow for scaling, which blends
    // neighbouring columns and may pull the ends slightly below 255.
    const std::size_t middleRow = static_cast<std::size_t>(768) * 2048 * 4;
    EXPECT_GT(px[middleRow + 0], 240);            // red on the left
    EXPECT_GT(px[middleRow + 2047 * 4 + 2], 240); // blue on the right
    // The scaled picture takes 2048 × 1536 × 4 bytes, 12 MiB, so 64 MiB leaves room for working
    // copies and mipmaps but not for the full-size picture.
    if (testutil::AllocationMeter::available()) EXPECT_LT(peak, 64u << 20) << peak;

    Rig rig;
    rig.server.route("/huge.png", {200, huge});
    auto backdrop = rig.show(rig.server.url("/huge.png"));
    const auto fetched = std::chrono::steady_clock::now();
    double longestTurn = 0;
    rig.settle(&longestTurn);
    const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - fetched).count();
    ASSERT_TRUE(faceMaterial(backdrop) && faceMaterial(backdrop)->texture);
    EXPECT_EQ(faceMaterial(backdrop)->texture->width(), 2048);
    // Measured against the whole time, not a fixed number of milliseconds, so a slow machine does
    // not fail it. Decoding on the main queue would make one turn take up much of the total.
    EXPECT_LT(longestTurn, took / 4) << "the main queue was held " << longestTurn << " ms of " << took << " ms";

    QImage photo(3000, 2000, QImage::Format_RGB32);
    photo.fill(QColor(30, 160, 60));
    QByteArray jpeg;
    QBuffer sink(&jpeg);
    ASSERT_TRUE(sink.open(QIODevice::WriteOnly) && photo.save(&sink, "JPEG", 90));
    auto decoded = Translights::decode(jpeg.toStdString());
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ((*decoded)->width(), 2048);
    // 2000 × 2048 / 3000 is 1365.3, which becomes 1365.
    EXPECT_EQ((*decoded)->height(), 1365);

    auto refused = Translights::decode("not a picture");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Translight: obrázek nejde přečíst");
}

TEST(Translight, BodiesAreCappedWhileStreamingAndRedirectsStayOnTheWeb) {
    Rig rig;
    std::string exact = pngOf(4, 4);
    // Padding brings the body to exactly kMaxBytes while the picture in it stays readable; the
    // next route adds one byte and goes over.
    exact.resize(Translights::kMaxBytes, '\0'); // trailing bytes after the picture's end
    rig.server.route("/exact.png", {200, exact});
    rig.server.route("/over.png", {200, exact + "x"});
    rig.server.route("/empty.png", {200, ""});
    rig.server.route("/to-file", {302, "", false, 0, "file:///etc/hostname"});
    rig.server.route("/to-ftp", {302, "", false, 0, "ftp://127.0.0.1/x.png"});
    auto ok = rig.show(rig.server.url("/exact.png"));
    auto over = rig.show(rig.server.url("/over.png"));
    auto empty = rig.show(rig.server.url("/empty.png"));
    auto file = rig.show(rig.server.url("/to-file"));
    auto ftp = rig.show(rig.server.url("/to-ftp"));
    rig.settle();
    EXPECT_TRUE(faceMaterial(ok)->texture) << "exactly 25 MiB is accepted";
    for (const auto& refused : {over, empty, file, ftp}) EXPECT_FALSE(faceMaterial(refused)->texture);
    // The four refusals have four different paths, so each leaves its own entry; the accepted
    // picture leaves none.
    EXPECT_EQ(rig.lights->failedUrls().size(), 4u);
}

TEST(Translight, ATimedOutFetchIsRetriedByTheHub) {
    // Requests time out after one second, sooner than the slow route answers.
    Rig rig(1);
    rig.server.route("/slow.png", {200, pngOf(8, 8), false, 3});
    auto face = rig.show(rig.server.url("/slow.png"));
    rig.settle();
    EXPECT_FALSE(faceMaterial(face)->texture);
    // A timeout is transient, so the face stays on the waiting list and the address is kept for
    // the hub as well as in failedUrls_.
    EXPECT_EQ(rig.lights->failedUrls().size(), 1u);
    // The same path now answers without the delay. The trigger starts the second fetch with no new
    // update() call, and its success clears the failure entry.
    rig.server.route("/slow.png", {200, pngOf(8, 8)});
    rig.hub.trigger("test");
    rig.settle();
    EXPECT_EQ(rig.server.hits("/slow.png"), 2);
    ASSERT_TRUE(faceMaterial(face)->texture) << "the waiting face got the picture";
    EXPECT_TRUE(rig.lights->failedUrls().empty());
}

TEST(Translight, AStoreBuildsAndUpdatesItsBackdrops) {
    Rig rig;
    rig.server.route("/sky.png", {200, pngOf(16, 8)});
    // The kit gets contentBuilder(), so the store itself creates the backdrop under the prop's
    // content and starts the download.
    FactoryEntityKit kit(nullptr, rig.lights->contentBuilder());
    storetest::FakeModelSource models;
    storetest::FakeFileSource files;
    SceneStore store{StoreServices{&kit, &models, &files, nullptr, nullptr, &rig.clock, [] { return 0.5; }}};
    SceneOutdoor outdoor(store, rig.lights.get());
    store.applyEnv(NativeEnv{});
    NativeObject prop;
    prop.id = "backdrop";
    prop.kind = "prop";
    prop.translight = NativeTranslight{rig.server.url("/sky.png?sig=1"), 6, 3, 1};
    store.upsert({prop});
    rig.settle();
    auto& node = *store.nodes.at("backdrop");
    ASSERT_TRUE(node.content);
    auto face = node.content->findEntity("translight:face");
    ASSERT_TRUE(face);
    const auto* m = std::get_if<scene::UnlitMaterial>(&face->get<scene::ModelComponent>()->materials[0]);
    ASSERT_TRUE(m && m->texture);
    EXPECT_EQ(m->color.r, 1);

    prop.translight->gain = 3;
    // Only the query changes, so the key still finds the stored texture: the new gain is applied
    // at once and the server sees no second request.
    prop.translight->url = rig.server.url("/sky.png?sig=2");
    store.upsert({prop});
    rig.settle();
    EXPECT_EQ(rig.server.hits("/sky.png"), 1) << "a new signature of a cached picture";
    // Fetched again because the update replaced the materials the old pointer led to. The face is
    // the one found before, so this also shows that the entity was updated in place and not
    // rebuilt.
    m = std::get_if<scene::UnlitMaterial>(&face->get<scene::ModelComponent>()->materials[0]);
    EXPECT_EQ(m->color.r, 3);
    EXPECT_TRUE(m->texture);
}

} // namespace
} // namespace tarn::previs
