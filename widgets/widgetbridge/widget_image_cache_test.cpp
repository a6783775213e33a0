// The picture cache through the real JavaScript host against a loopback
// HTTPS server whose certificate a throw-away CA signs; the widget host's
// own reader must open what the app stored.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QPainter>

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <arpa/inet.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>

#include "core/app_paths.h"
#include "core/json_fields.h"
#include "host/js_runtime.h"
#include "host/module_registry.h"
#include "host/test_modules.h"
#include "lan/https_test_server.h"
#include "testing/allocation_meter.h"
#include "testing/temp_dir.h"
#include "widgetbridge/tarn_shared_files_module.h"
#include "widgetbridge/widget_image_cache.h"
#include "widgetcore/widget_actions.h"
#include "widgethost/wq_icons.h"

namespace tarn::widgets {
namespace {

namespace fs = std::filesystem;
using lan::testing::answer;
using lan::testing::HttpsTestServer;
using lan::testing::ScriptedResponse;
using lan::testing::TestCertificate;

// Copies the exported bytes out before freeing them, since the buffer belongs to GnuTLS and must
// go back through gnutls_free. Resetting the datum leaves no dangling pointer and lets the caller
// reuse the same variable for the next export.
std::string takeDatum(gnutls_datum_t& d) {
    std::string s(reinterpret_cast<const char*>(d.data), d.size);
    gnutls_free(d.data);
    d = {};
    return s;
}

// A CA and a leaf it signs for 127.0.0.1 (IP address in the alternative names).
struct TestPki {
    // The trust anchor: the fixture writes it to a file and names that file in `rules.caFile`.
    std::string caPem;
    // What the server presents. It holds the leaf and its key but not the CA, so a client has to
    // get the CA from elsewhere to accept it.
    TestCertificate leaf;

    // Builds the CA first because its key signs both certificates. Each certificate gets all its
    // fields and extensions before gnutls_x509_crt_sign2, as the signature covers them and a later
    // change would not be part of what was signed.
    static TestPki make() {
        // Fills in what the CA and the leaf have in common and leaves the certificate unsigned,
        // since extensions and issuer differ between the two. Both handles belong to the caller,
        // who must deinit them.
        auto newCert = [](gnutls_x509_crt_t& crt, gnutls_x509_privkey_t& key, const char* cn, unsigned char serial) {
            gnutls_x509_privkey_init(&key);
            gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0);
            gnutls_x509_crt_init(&crt);
            gnutls_x509_crt_set_version(crt, 3);
            // Both certificates have the same issuer, so their serials must differ: the last byte
            // makes them 01020301 and 01020302.
            unsigned char s[4] = {1, 2, 3, serial};
            gnutls_x509_crt_set_serial(crt, s, sizeof s);
            const std::time_t now = std::time(nullptr);
            // Valid from an hour ago until a day from now, so the certificate already holds when
            // the first handshake comes, even if the clock steps back a little.
            gnutls_x509_crt_set_activation_time(crt, now - 3600);
            gnutls_x509_crt_set_expiration_time(crt, now + 86400);
            gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, cn, unsigned(std::strlen(cn)));
            gnutls_x509_crt_set_key(crt, key);
        };
        gnutls_x509_crt_t ca = nullptr, leaf = nullptr;
        gnutls_x509_privkey_t caKey = nullptr, leafKey = nullptr;
        newCert(ca, caKey, "Tarn test CA", 1);
        // Marks the certificate as a CA; -1 sets no limit on the path length. Without this a
        // verifier would not accept it as the issuer of the leaf.
        gnutls_x509_crt_set_basic_constraints(ca, 1, -1);
        gnutls_x509_crt_set_key_usage(ca, GNUTLS_KEY_KEY_CERT_SIGN | GNUTLS_KEY_CRL_SIGN);
        // Subject and issuer are the same certificate here, which makes the CA self-signed.
        gnutls_x509_crt_sign2(ca, ca, caKey, GNUTLS_DIG_SHA256, 0);
        newCert(leaf, leafKey, "127.0.0.1", 2);
        unsigned char ip[4];
        inet_pton(AF_INET, "127.0.0.1", ip);
        // The entry holds the address as four raw bytes in network order, not as text. The test
        // URLs name the server by IP address, and that is matched against this kind of entry
        // rather than against a DNS name.
        gnutls_x509_crt_set_subject_alt_name(leaf, GNUTLS_SAN_IPADDRESS, ip, sizeof ip, GNUTLS_FSAN_SET);
        gnutls_x509_crt_set_key_usage(leaf, GNUTLS_KEY_DIGITAL_SIGNATURE);
        gnutls_x509_crt_sign2(leaf, ca, caKey, GNUTLS_DIG_SHA256, 0);
        TestPki out;
        gnutls_datum_t d{};
        gnutls_x509_crt_export2(ca, GNUTLS_X509_FMT_PEM, &d);
        out.caPem = takeDatum(d);
        gnutls_x509_crt_export2(leaf, GNUTLS_X509_FMT_PEM, &d);
        out.leaf.certPem = takeDatum(d);
        gnutls_x509_privkey_export2(leafKey, GNUTLS_X509_FMT_PEM, &d);
        out.leaf.keyPem = takeDatum(d);
        // The PEM copies in `out` are independent of these handles, so all four can go now.
        gnutls_x509_crt_deinit(ca);
        gnutls_x509_crt_deinit(leaf);
        gnutls_x509_privkey_deinit(caKey);
        gnutls_x509_privkey_deinit(leafKey);
        return out;
    }
};

// A quality of -1 leaves the choice to Qt. The result of save is not looked at: a format Qt cannot
// write gives an empty string, which shows up later as a picture that was not stored.
std::string encoded(const QImage& image, const char* format, int quality = -1) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return out.toStdString();
}

// A JPEG with an EXIF APP1 segment carrying only the orientation.
std::string withExifOrientation(std::string jpeg, std::uint16_t orientation) {
    // Big-endian TIFF header: the byte order mark, the number 42 and the offset 8 of the first
    // directory, which follows at once. The explicit lengths here and below are needed because the
    // literals contain zero bytes, where a plain C string would end.
    std::string tiff("MM\0*\0\0\0\x08", 8);
    tiff += std::string("\0\x01", 2);                   // one entry
    tiff += std::string("\x01\x12\0\x03\0\0\0\x01", 8); // Orientation, SHORT, 1
    // The value field is four bytes wide and a SHORT sits at its start, so orientation 6 becomes
    // 00 06 00 00.
    tiff += char(orientation >> 8), tiff += char(orientation & 0xff), tiff += std::string(2, '\0');
    tiff += std::string(4, '\0'); // no next IFD
    const std::string payload = std::string("Exif\0\0", 6) + tiff;
    // A JPEG segment length counts its own two bytes but not the marker. Here the TIFF part is 26
    // bytes and the payload 32, so the length is 34, written as 00 22.
    const std::size_t len = payload.size() + 2;
    std::string app1 = "\xFF\xE1";
    app1 += char(len >> 8), app1 += char(len & 0xff);
    // Offset 2 is just behind the start-of-image marker, ahead of the segments the encoder wrote.
    jpeg.insert(2, app1 + payload);
    return jpeg;
}

// A 40 × 30 PNG, encoded on the first call and copied out afterwards, so routes and files made
// from it hold identical bytes.
std::string smallPicture() {
    static const std::string bytes = [] {
        QImage img(40, 30, QImage::Format_RGB32);
        img.fill(Qt::darkCyan);
        return encoded(img, "PNG");
    }();
    return bytes;
}

// A single colour compresses to very little, so even large sizes make small bodies.
QImage solid(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::red);
    return img;
}

// Dereferences the container without a check, so the tests need a shared container to exist.
fs::path imagesDir() { return *sharedContainer() / kWidgetImagesFolder; }

// A folder that cannot be opened sets `ec` and gives an empty set, so a missing folder and an
// empty one look the same to the tests.
std::set<std::string> imageFiles() {
    std::set<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(imagesDir(), ec), end; !ec && it != end; it.increment(ec))
        out.insert(it->path().filename().string());
    return out;
}

// The app's module on the real JavaScript host, trusting the test CA.
class WidgetImageCacheTest : public ::testing::Test {
protected:
    // Keys, CA file and server are made once for the whole suite. Tests therefore share one server
    // and its request record, which is why several of them compare counts with a value taken
    // beforehand.
    static void SetUpTestSuite() {
        pki = new TestPki(TestPki::make());
        caFile = new testutil::TempDir();
        std::ofstream(*caFile / "ca.pem") << pki->caPem;
        server = new HttpsTestServer(pki->leaf);
    }
    static void TearDownTestSuite() {
        // Reverse order of creation: the server goes before the certificates it was started with.
        delete server;
        delete caFile;
        delete pki;
    }
    void SetUp() override {
        // A file left from an earlier run would be taken as already stored and its download
        // skipped, so each test starts without the folder.
        clearWidgetImages();
        WidgetImageFetch fetch;
        // Only the CA file is changed; limits and the other rules keep their defaults, so the
        // tests exercise the HTTPS, redirect, status and size rules the app gets by default.
        fetch.rules.caFile = (*caFile / "ca.pem").string();
        // The factory captures `fetch` by value because it outlives this function.
        registry.registerModule("TarnSharedFiles", [fetch] {
            return std::unique_ptr<host::NativeModule>(new TarnSharedFilesModule(WidgetActionHost::shared(), fetch));
        });
        rt = std::make_unique<host::JSRuntime>(registry);
    }
    void TearDown() override {
        // The runtime goes first, so the folder is cleared after the module's host has been torn
        // down.
        rt.reset();
        clearWidgetImages();
    }
    static std::string url(const std::string& path) {
        return "https://127.0.0.1:" + std::to_string(server->port()) + path;
    }
    // Counts exact matches of the request target over all the server has recorded, earlier tests
    // included. A path that several tests use needs a before-and-after comparison.
    static int hits(const std::string& path) {
        int n = 0;
        for (const auto& r : server->requests()) n += r.target == path;
        return n;
    }
    // Runs a promise-valued expression; its value as JSON text, or "ERROR:<code>".
    std::string awaitScript(const std::string& expression) {
        // The script starts the promise, parks its outcome in the global `settled` and itself
        // evaluates to 0, so anything but "0" means the expression threw before it returned a
        // promise. JSON.stringify(undefined) gives undefined, hence the 'null' fallback: without
        // it a promise resolved with nothing would look unsettled for ever.
        EXPECT_EQ(host::test::evalScript(*rt, "globalThis.settled = undefined; (" + expression +
                                                  ").then(d => { settled = JSON.stringify(d) ?? 'null'; },"
                                                  " e => { settled = 'ERROR:' + e.code; }); 0"),
                  "0");
        std::string out;
        host::test::waitUntil(
            [&] {
                // Polls the global until one of the two handlers has set it. If the wait runs out,
                // `out` is still "undefined", which is not JSON and so fails in cache() as well.
                out = host::test::evalScript(*rt, "String(settled)");
                return out != "undefined";
            },
            60000);
        return out;
    }
    // cacheWidgetImages(requests, hosts) from JavaScript; the dictionary it resolves with.
    Json cache(const Json& requests, const Json& hosts = Json::array({"127.0.0.1"})) {
        // JSON text is also a valid JavaScript literal, so both arguments can be pasted into the
        // call as they are.
        const std::string r = awaitScript("Tarn.modules.TarnSharedFiles.cacheWidgetImages(" + requests.dump() + ", " +
                                          hosts.dump() + ")");
        // A rejection arrives as "ERROR:…", which does not parse, so the expectation fails and
        // prints the code. The empty object lets the calling test carry on without a crash.
        auto parsed = json::parseJson(r);
        EXPECT_TRUE(parsed) << r;
        return parsed ? *parsed : Json::object();
    }
    static Json request(const std::string& key, const std::string& path, int w = 64, int h = 64, bool png = false) {
        return Json{{"key", key}, {"url", url(path)}, {"width", w}, {"height", h}, {"png", png}};
    }

    // Static because the suite-wide functions have no fixture object; they are set before the
    // first test and freed after the last.
    static inline TestPki* pki = nullptr;
    static inline testutil::TempDir* caFile = nullptr;
    static inline HttpsTestServer* server = nullptr;
    // Declared before `rt`, so that on destruction the runtime built on it goes first.
    host::ModuleRegistry registry;
    std::unique_ptr<host::JSRuntime> rt;
};

TEST(WidgetImageFileName, IsTheHexOfHalfTheKeysSha256WithTheFormat) {
    // SHA-256("") = e3b0c442 98fc1c14 9afbf4c8 996fb924 …
    EXPECT_EQ(widgetImageFileName("", false), "e3b0c44298fc1c149afbf4c8996fb924.jpg");
    EXPECT_EQ(widgetImageFileName("", true), "e3b0c44298fc1c149afbf4c8996fb924.png");
    // A key that looks like a path still names one plain file in the folder.
    const std::string escape = widgetImageFileName("../../.config/autostart/x.desktop", false);
    // Sixteen bytes make 32 hex digits, and the extension adds four.
    EXPECT_EQ(escape.size(), 36u);
    EXPECT_EQ(escape.find('/'), std::string::npos);
}

TEST_F(WidgetImageCacheTest, CachedPictureIsWrittenPrivateAndTheWidgetHostReadsIt) {
    server->route("/cover.png", answer(200, smallPicture()));
    // The box has the shape of the 40 × 30 source: both sides scale by 0.8, so the result is
    // exactly 32 × 24 with nothing cropped.
    const Json got = cache(Json::array({request("project:1", "/cover.png", 32, 24, true)}));
    const std::string name = widgetImageFileName("project:1", true);
    ASSERT_EQ(got, (Json{{"project:1", name}}));
    struct stat st {};
    ASSERT_EQ(::stat((imagesDir() / name).c_str(), &st), 0);
    // Read and write for the owner and nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto picture = widgetImage(name);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->size(), QSize(32, 24));
    EXPECT_EQ(imageFiles(), (std::set<std::string>{name})); // no temporary left behind

    // Stored once per key: the next call neither downloads nor needs the host.
    const int before = hits("/cover.png");
    // Same key and format but another URL and no allowed hosts. It still succeeds because
    // cacheOneWidgetImage looks for the file before it looks at the URL; the key alone, not the
    // URL, decides whether a picture is fetched again.
    EXPECT_EQ(cache(Json::array({request("project:1", "/gone.png", 32, 24, true)}), Json::array()), got);
    EXPECT_EQ(hits("/cover.png"), before);
    EXPECT_EQ(hits("/gone.png"), 0);

    // Cookies are neither kept nor sent.
    server->route("/sets-cookie.png", answer(200, smallPicture(), {{"Set-Cookie", "session=abc; Path=/"}}));
    server->route("/after.png", answer(200, smallPicture()));
    EXPECT_EQ(cache(Json::array({request("c1", "/sets-cookie.png")})).size(), 1u);
    EXPECT_EQ(cache(Json::array({request("c2", "/after.png")})).size(), 1u);
    // Covers the server's whole record, not just the two requests above.
    for (const auto& r : server->requests()) EXPECT_FALSE(r.header("Cookie")) << r.target;
}

TEST_F(WidgetImageCacheTest, RefusedUrlsNeverReachTheServerAndLeaveNoFile) {
    // The route exists so that a URL slipping past the checks would be served and stored, and the
    // test would notice.
    server->route("/a.png", answer(200, smallPicture()));
    const std::string port = std::to_string(server->port());
    struct Case {
        const char* what;
        std::string url;
        Json hosts;
    };
    const std::vector<Case> cases = {
        {"plain http", "http://127.0.0.1:" + port + "/a.png", Json::array({"127.0.0.1"})},
        {"other scheme", "ftp://127.0.0.1:" + port + "/a.png", Json::array({"127.0.0.1"})},
        {"host not allowed", url("/a.png"), Json::array({"cdn.example.com"})},
        {"no hosts allowed", url("/a.png"), Json::array()},
        {"user part posing as the host", "https://cdn.example.com@127.0.0.1:" + port + "/a.png",
         Json::array({"cdn.example.com"})},
        {"not a URL", "https://[::1/a.png", Json::array({"127.0.0.1"})},
        {"empty", "", Json::array({"127.0.0.1"})},
    };
    const std::size_t before = server->requests().size();
    for (const auto& c : cases) {
        // The same key serves all cases, which works only because none of them stores a file.
        const Json got = cache(Json::array({Json{{"key", "k"}, {"url", c.url}}}), c.hosts);
        EXPECT_EQ(got, Json::object()) << c.what;
        EXPECT_TRUE(imageFiles().empty()) << c.what;
    }
    // The total is compared rather than one path's hits, so a request to any path would show.
    EXPECT_EQ(server->requests().size(), before);
}

TEST_F(WidgetImageCacheTest, OnlyAPictureWithStatus200IsKept) {
    server->route("/redirect", answer(302, "", {{"Location", url("/target.png")}}));
    server->route("/target.png", answer(200, smallPicture()));
    // A good picture under 201, so the status alone can be the reason it is dropped; the next two
    // routes turn that round, with status 200 and bytes that do not decode.
    server->route("/created.png", answer(201, smallPicture()));
    server->route("/text", answer(200, "not a picture at all"));
    // The first 40 bytes cover the PNG signature and its 33-byte header part but no complete pixel
    // data.
    server->route("/truncated.png", answer(200, smallPicture().substr(0, 40)));
    const Json got = cache(Json::array({request("missing", "/missing.png"), request("redirect", "/redirect"),
                                        request("created", "/created.png"), request("text", "/text"),
                                        request("truncated", "/truncated.png"), request("good", "/target.png")}));
    EXPECT_EQ(got, (Json{{"good", widgetImageFileName("good", false)}}));
    EXPECT_EQ(imageFiles(), (std::set<std::string>{widgetImageFileName("good", false)}));
    // The one hit belongs to the "good" request; following the redirect would have made it two.
    EXPECT_EQ(hits("/target.png"), 1); // the redirect was not followed
    EXPECT_EQ(hits("/missing.png"), 1);
}

TEST_F(WidgetImageCacheTest, BodyCapIsTwelveMebibytesCountedWhileStreaming) {
    // Written out apart from the cache's own constant, so changing that limit fails here.
    constexpr std::int64_t kCap = 12 * 1024 * 1024;
    ScriptedResponse exact = answer(200, "");
    exact.filler = kCap;
    ScriptedResponse over = answer(200, "");
    over.filler = kCap + 1;
    ScriptedResponse huge = answer(200, "");
    // Four GiB, far more than should ever be sent: the transfer has to break off partway.
    huge.filler = std::int64_t(4) << 30;
    server->route("/exact", exact);
    server->route("/over", over);
    server->route("/huge", huge);
    WidgetImageFetch fetch;
    fetch.rules.caFile = (*caFile / "ca.pem").string();
    const std::set<std::string> hosts{"127.0.0.1"};
    // Calls the download directly, since these bodies are no pictures and cacheWidgetImages would
    // drop them whatever their size. Exactly the cap passes; one byte more does not.
    auto body = downloadWidgetImage(url("/exact"), hosts, fetch);
    ASSERT_TRUE(body);
    EXPECT_EQ(std::int64_t(body->size()), kCap);
    EXPECT_FALSE(downloadWidgetImage(url("/over"), hosts, fetch));
    const std::int64_t sentBefore = server->responseBodyBytes();
    EXPECT_FALSE(downloadWidgetImage(url("/huge"), hosts, fetch));
    // The server may have sent more than the client accepted, because data sits in socket buffers.
    // Twice the cap, 24 MiB, leaves room for that and is still far below 4 GiB.
    EXPECT_LT(server->responseBodyBytes() - sentBefore, 2 * kCap);
    // Without the test CA the server is not trusted.
    EXPECT_FALSE(downloadWidgetImage(url("/exact"), hosts, WidgetImageFetch{}));
}

TEST_F(WidgetImageCacheTest, CoverScaleCropsTheCentreAndNeverEnlarges) {
    // 4000 × 3000, its left 600 columns black: the thumbnail is 267 × 200 and
    // the 200 × 200 crop starts at x = 33, so only its first few columns are dark.
    QImage big(4000, 3000, QImage::Format_RGB32);
    big.fill(Qt::white);
    // The painter is a temporary that ends with this statement, so it has finished with the image
    // before the image is encoded.
    QPainter(&big).fillRect(0, 0, 600, 3000, Qt::black);
    server->route("/big.jpg", answer(200, encoded(big, "JPEG", 60)));
    QImage small(100, 50, QImage::Format_RGB32);
    small.fill(Qt::red);
    server->route("/small.png", answer(200, encoded(solid(100, 50), "PNG")));
    server->route("/wide.png", answer(200, encoded(solid(2400, 100), "PNG")));
    // How the sizes come about: "small" is not enlarged, so 100 × 50 is cropped to the box's
    // square, 50 × 50. "wide" is clamped to 1200 × 16; 2400 × 100 scales by 0.5 to 1200 × 50 and
    // loses rows above and below to leave 16. "sliver" would be 50 × 16 / 1200 = 0.67 columns
    // wide, which rounds down to none.
    const Json got =
        cache(Json::array({request("big", "/big.jpg", 200, 200), request("small", "/small.png", 400, 400),
                           request("wide", "/wide.png", 5000, 0, true), request("sliver", "/small.png", 16, 1200)}));
    auto out = widgetImage(got.value("big", ""));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size(), QSize(200, 200));
    // The 600 black columns shrink to about 40, and the crop drops the first 33, so about 7 stay
    // dark. Columns 2 and 12 lie clear of that edge, and the loose limits allow for JPEG blur.
    EXPECT_LT(qGray(out->pixel(2, 100)), 60);
    EXPECT_GT(qGray(out->pixel(12, 100)), 200);
    // A smaller source keeps its scale and is only cropped to the box's shape.
    EXPECT_EQ(widgetImage(got.value("small", ""))->size(), QSize(50, 50));
    // Width 5000 is a 1200-pixel box, height 0 a 16-pixel one.
    EXPECT_EQ(widgetImage(got.value("wide", ""))->size(), QSize(1200, 16));
    // 100 × 50 to the shape 16 : 1200 leaves less than a column: nothing.
    EXPECT_FALSE(got.contains("sliver"));
    EXPECT_EQ(got.size(), 3u);
}

TEST_F(WidgetImageCacheTest, ExifQuarterTurnIsMeasuredSwappedAndStoredUpright) {
    // Stored 300 × 200, left half red, right half blue; orientation 6 shows it
    // turned a quarter clockwise: 200 × 300, red on top.
    QImage stored(300, 200, QImage::Format_RGB32);
    stored.fill(Qt::blue);
    QPainter(&stored).fillRect(0, 0, 150, 200, Qt::red);
    server->route("/turned.jpg", answer(200, withExifOrientation(encoded(stored, "JPEG", 90), 6)));
    // The box has the shape of the upright picture, 200 × 300 at half size, so nothing is cropped
    // and the seam between the colours falls at row 75. PNG output avoids a second lossy encoding
    // before the colours are checked.
    const Json got = cache(Json::array({request("turned", "/turned.jpg", 100, 150, true)}));
    auto out = widgetImage(got.value("turned", ""));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size(), QSize(100, 150));
    // Rows 10 and 140 lie well away from the seam, one in each half.
    EXPECT_GT(qRed(out->pixel(50, 10)), 200);
    EXPECT_LT(qBlue(out->pixel(50, 10)), 60);
    EXPECT_GT(qBlue(out->pixel(50, 140)), 200);
    EXPECT_LT(qRed(out->pixel(50, 140)), 60);
}

TEST_F(WidgetImageCacheTest, OnlySixtyRequestsAreHandledAndCleanupFollowsTheWholeList) {
    server->route("/p.png", answer(200, smallPicture()));
    // Stored by an earlier snapshot: the first 60 keys, and one the list drops.
    fs::create_directories(imagesDir());
    Json requests = Json::array();
    for (int i = 0; i < 60; ++i) {
        const std::string key = "k" + std::to_string(i);
        // The name ends in .jpg though the bytes are a PNG. That makes no difference here: the
        // cache checks that a file exists and does not open it.
        ASSERT_TRUE(writeFileAtomically(imagesDir() / widgetImageFileName(key, false), smallPicture()));
        requests.push_back(request(key, "/p.png"));
    }
    const std::string dropped = widgetImageFileName("old", false);
    ASSERT_TRUE(writeFileAtomically(imagesDir() / dropped, smallPicture()));
    // The 61st is never fetched; a 62nd whose file exists is not reported but stays.
    requests.push_back(request("k60", "/p.png"));
    const std::string kept62 = widgetImageFileName("k61", true);
    ASSERT_TRUE(writeFileAtomically(imagesDir() / kept62, smallPicture()));
    requests.push_back(request("k61", "/p.png", 64, 64, true));
    const int before = hits("/p.png");
    const Json got = cache(requests);
    EXPECT_EQ(got.size(), 60u);
    EXPECT_FALSE(got.contains("k60"));
    EXPECT_FALSE(got.contains("k61"));
    // The first 60 were found on disk and the last two lie past the limit, so nothing was
    // downloaded.
    EXPECT_EQ(hits("/p.png"), before);
    const auto files = imageFiles();
    // The 60 JPEG names and k61's PNG. k60 is on the list too, but being on it only protects a
    // file and does not create one.
    EXPECT_EQ(files.size(), 61u);
    EXPECT_TRUE(files.contains(kept62));
    EXPECT_FALSE(files.contains(dropped));

    // The same key as JPEG and as PNG: two files; the stored JPEG is reported at once.
    const Json both = cache(Json::array({request("k1", "/p.png"), request("k1", "/p.png", 64, 64, true)}));
    // The result is keyed by the request's key, so two pictures under one key leave one entry,
    // that of whichever finished last.
    EXPECT_EQ(both.size(), 1u);
    EXPECT_EQ(imageFiles(), (std::set<std::string>{widgetImageFileName("k1", false), widgetImageFileName("k1", true)}));
    // Only the PNG was missing, hence a single download. The files of the other keys went in the
    // cleanup, as this shorter list no longer names them.
    EXPECT_EQ(hits("/p.png"), before + 1);

    // An empty list empties the folder.
    EXPECT_EQ(cache(Json::array()), Json::object());
    EXPECT_TRUE(imageFiles().empty());
}

TEST_F(WidgetImageCacheTest, ClearRemovesOnlyTheCachesFiles) {
    server->route("/c.png", answer(200, smallPicture()));
    ASSERT_EQ(cache(Json::array({request("c", "/c.png")})).size(), 1u);
    const fs::path container = *sharedContainer();
    ASSERT_TRUE(writeWidgetSnapshot("{}"));
    // Neighbours of the picture folder in the same container, there to show that clearing leaves
    // them alone.
    fs::create_directories(container / "SharedImages");
    ASSERT_TRUE(writeFileAtomically(container / "SharedImages" / "a.jpg", "x"));
    // This call returns directly rather than through a promise, so it needs no awaitScript.
    EXPECT_EQ(host::test::evalScript(*rt, "String(Tarn.modules.TarnSharedFiles.clearWidgetImages())"), "null");
    EXPECT_FALSE(fs::exists(imagesDir()));
    EXPECT_TRUE(fs::exists(container / "widget-data-v2.json"));
    EXPECT_TRUE(fs::exists(container / "SharedImages" / "a.jpg"));
    fs::remove_all(container / "SharedImages");
    // A folder of that name that is a link elsewhere is never emptied through the link.
    testutil::TempDir elsewhere;
    ASSERT_TRUE(writeFileAtomically(elsewhere / "keep.jpg", "x"));
    // The name is free because the clear above removed the folder. widgetImagesFolder asks for the
    // status of the link itself, sees something other than a directory and returns nothing, so
    // both calls below stop before listing anything.
    fs::create_directory_symlink(elsewhere.path(), imagesDir());
    EXPECT_EQ(cache(Json::array()), Json::object());
    clearWidgetImages();
    EXPECT_TRUE(fs::exists(elsewhere / "keep.jpg"));
    // Removes the link and not its target. TearDown would leave it, as clearWidgetImages does not
    // touch a link, and the tests after this one would then have no folder to store in.
    fs::remove(imagesDir());
}

// The formats pictures on the web come in are stored; others are refused
// before they are decoded.
TEST_F(WidgetImageCacheTest, OnlyTheWebsPictureFormatsAreDecoded) {
    // The rows marked true also need Qt to be able to write and read that format where the tests
    // run.
    const struct {
        const char* format;
        bool stored;
    } cases[] = {{"JPEG", true}, {"PNG", true}, {"WEBP", true}, {"TIFF", false}, {"BMP", false}};
    Json requests = Json::array();
    for (const auto& c : cases) {
        // The format name serves as path and as key, so each row can be looked up by it in the
        // result.
        server->route(std::string("/p.") + c.format, answer(200, encoded(solid(64, 48), c.format)));
        requests.push_back(request(c.format, std::string("/p.") + c.format, 32, 32));
    }
    const Json got = cache(requests);
    for (const auto& c : cases) EXPECT_EQ(got.contains(c.format), c.stored) << c.format;
}

// Sixty large pictures at once stay under a fixed peak: TIFFs are refused
// before decoding, and pictures decoded whole before they are scaled (WebP)
// take their turns within the call's pixel budget. The bodies come from
// memory, so only decoding counts.
TEST(WidgetImageCache, LargePicturesStayUnderAFixedPeak) {
    if (!testutil::AllocationMeter::available()) GTEST_SKIP() << "needs the sanitizer's allocator hooks";
    std::map<std::string, std::string> bodies;
    {
        // Image and buffer live in this block alone, so the 144 MB of pixels (6000 × 6000 × 4
        // bytes) are released before the first meter is made.
        QImage big = solid(6000, 6000);
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        // Uses the writer itself because QImage::save has no parameter for the compression.
        QImageWriter writer(&buffer, "TIFF");
        writer.setCompression(1); // LZW: 250 kB that decode to 144 MB
        ASSERT_TRUE(writer.write(big));
        bodies["https://cdn.example.org/big.tiff"] = buffer.data().toStdString();
        bodies["https://cdn.example.org/big.webp"] = encoded(big.copy(0, 0, 4000, 4000), "WEBP");
    }
    WidgetImageFetch fetch;
    // Replaces the network but not the URL checks: downloadWidgetImage still wants https and an
    // allowed host before it calls this. It runs on several threads at once, which is fine as the
    // map is only read.
    fetch.body = [&bodies](const std::string& url) { return std::optional(bodies.at(url)); };
    // Each request gets its own key, such as big.webp0 and big.webp1, for the same URL. With one
    // key they would share a file name, and a request could find the file stored and skip
    // decoding.
    const auto requests = [](const char* file, int n) {
        std::vector<WidgetImageRequest> out;
        out.reserve(std::size_t(n));
        for (int i = 0; i < n; ++i)
            out.push_back({file + std::to_string(i), std::string("https://cdn.example.org/") + file, 200, 200, false});
        return out;
    };
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    {
        testutil::AllocationMeter meter;
        // Sixty bodies of about 250 kB come to some 15 MB, which fits under the limit; even one
        // picture decoded to 144 MB would not.
        EXPECT_TRUE(cacheWidgetImages(requests("big.tiff", 60), {"cdn.example.org"}, fetch).empty());
        EXPECT_LT(meter.peakBytes(), 64 * kMiB);
    }
    {
        testutil::AllocationMeter meter;
        // Each picture costs 16,000,000 pixels plus about 40,000 for its scaled copy. Two take
        // some 32,080,000 of the 48,000,000, leaving about 15,920,000, so the third has to wait.
        EXPECT_EQ(cacheWidgetImages(requests("big.webp", 4), {"cdn.example.org"}, fetch).size(), 4u);
        // 4000 × 4000 decoded whole is 64 MB: two at a time, not four at once.
        EXPECT_LT(meter.peakBytes(), 200 * kMiB);
    }
    // This test has no fixture to clear the folder for it, so it removes the stored pictures
    // itself.
    clearWidgetImages();
}

TEST_F(WidgetImageCacheTest, ElementsThatAreNotObjectsRejectTheCall) {
    // The rejection comes from the module: WidgetImageRequest::fromJson on its own turns a
    // non-object into a request with default fields.
    EXPECT_EQ(awaitScript("Tarn.modules.TarnSharedFiles.cacheWidgetImages([1], ['127.0.0.1'])"),
              "ERROR:ERR_ARGUMENT_TYPE");
    // Absent or mistyped fields keep their defaults.
    const auto req = WidgetImageRequest::fromJson(Json{{"key", "a"}, {"width", 120.0}, {"height", "9"}, {"png", 1}});
    EXPECT_EQ(req.key, "a");
    EXPECT_EQ(req.url, "");
    // Any JSON number is accepted and cut to a whole one, so 120.0 counts. The string "9" is not
    // converted and leaves the height at 0, just as the number 1 does not pass for a boolean.
    EXPECT_EQ(req.width, 120);
    EXPECT_EQ(req.height, 0);
    EXPECT_FALSE(req.png);
}

} // namespace
} // namespace tarn::widgets
