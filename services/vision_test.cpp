/*
 * Checks the text recognition and classification code against inputs whose right answer is known
 * beforehand. The grouping, path and JSON helpers are called directly with small values; the
 * recogniser gets pictures, JPEGs and PDFs that Qt has just drawn, and its text is compared with
 * the drawn words. One test goes through the script runtime, so promises and error codes are
 * covered too. Tests that need files write them to a temporary directory of their own and share no
 * state. The last one also runs the tesseract program with its "ces" language data as a second
 * opinion.
 */
#include <sys/stat.h>

#include <QBuffer>
#include <QFont>
#include <QImage>
#include <QImageWriter>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>

#include <fstream>

#include <gtest/gtest.h>
#include <libexif/exif-data.h>

#include "core/logger.h"
#include "host/wrong_type_test_support.h"
#include "services/services_test_support.h"
#include "services/vision.h"
#include "testing/temp_dir.h"

namespace tarn::services {
namespace {

using testing::ServicesRuntime;

// `y` is the bottom edge, so a piece's centre is y + h / 2: 0.50 with height 0.1 is centred at
// 0.55. The width is fixed because the line rules tested here do not depend on it.
VisionPiece visionTestPiece(const char* text, double x, double y, double h) { return {text, x, y, 0.1, h}; }

// Each case gives pieces in recognition order and the lines expected from them. In "the smaller
// height decides" the centres are 0.65 and 0.56, so 0.09 apart: over 0.6 × 0.02 = 0.012, though
// under 0.6 × 0.3 = 0.18, which would have joined them. In the chained case the centres are 0.55,
// 0.50 and 0.45; "3" is 0.05 from "2" but 0.10 from "1", so it starts a new line.
TEST(VisionGrouping, ReadingOrderAndLineRules) {
    struct Case {
        const char* name;
        std::vector<VisionPiece> pieces;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"right fragment recognised first joins the left one",
         {visionTestPiece("vpravo", 0.6, 0.50, 0.1), visionTestPiece("vlevo", 0.1, 0.51, 0.1)},
         {"vlevo  vpravo"}},
        // Centres 0.06 apart, 0.6 × the smaller height 0.1 = 0.06: separate lines.
        {"centres 0.6 × height apart are two lines",
         {visionTestPiece("a", 0.1, 0.50, 0.1), visionTestPiece("b", 0.5, 0.44, 0.1)},
         {"a", "b"}},
        {"just under 0.6 × height is one line",
         {visionTestPiece("a", 0.5, 0.50, 0.1), visionTestPiece("b", 0.1, 0.4401, 0.1)},
         {"b  a"}},
        {"the smaller height decides",
         {visionTestPiece("big", 0.1, 0.50, 0.3), visionTestPiece("small", 0.5, 0.50 + 0.05, 0.02)},
         {"big", "small"}},
        {"top of the image first",
         {visionTestPiece("dole", 0.1, 0.1, 0.05), visionTestPiece("nahoře", 0.1, 0.8, 0.05)},
         {"nahoře", "dole"}},
        // The line's first piece is the reference, not the last one added.
        {"chained pieces compare with the line's first",
         {visionTestPiece("1", 0.1, 0.50, 0.1), visionTestPiece("2", 0.3, 0.45, 0.1),
          visionTestPiece("3", 0.5, 0.40, 0.1)},
         {"1  2", "3"}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(groupVisionLines(c.pieces), c.lines) << c.name;
}

TEST(VisionFiles, FileRuleAndClassificationList) {
    // Percent escapes are decoded only in the URL form; a plain path passes through unchanged,
    // spaces included.
    EXPECT_EQ(visionFilePath("file:///tmp/a%20b.png"), "/tmp/a b.png");
    EXPECT_EQ(visionFilePath("/tmp/a b.png"), "/tmp/a b.png");
    // Does not parse as a URL: the text after the prefix is the path.
    EXPECT_EQ(visionFilePath("file:///tmp/100%.png"), "/tmp/100%.png");
    EXPECT_EQ(visionFilePath("relative.png"), "relative.png");

    std::vector<VisionLabel> labels;
    labels.reserve(20);
    // l0 sits exactly on the 0.05 limit and must stay, while l2 at 0.049 must go. Confidences
    // otherwise rise with the index, so l0 coming first shows that the given order is kept and not
    // sorted by confidence.
    for (int i = 0; i < 20; ++i) labels.push_back({"l" + std::to_string(i), i == 2 ? 0.049 : 0.05 + i / 100.0});
    const std::string json = classificationJSON(labels);
    // `rfind` with position 0 matches only at the start, so this is a prefix test.
    EXPECT_EQ(json.rfind(R"([{"identifier":"l0","confidence":0.05},{"identifier":"l1",)", 0), 0u) << json;
    EXPECT_EQ(json.find("\"l2\""), std::string::npos);
    // The limit of 15 counts what is left after filtering: without l2 the list is l0, l1 and l3 to
    // l15. Cutting to 15 before filtering would end at l14.
    EXPECT_NE(json.find("\"l15\""), std::string::npos);
    EXPECT_EQ(json.find("\"l16\""), std::string::npos);
    EXPECT_EQ(classificationJSON({}), "[]");
}

// Text in `colour` (black by default), `size` pixels high, at (x, baseline).
void drawVisionText(QPainter& p, const QString& text, int x, int baseline, int size, QColor colour = Qt::black) {
    // The size is set in pixels, not points, so the height follows the device's own units and not
    // its reported resolution. Font and pen stay set on the painter afterwards.
    QFont font("DejaVu Sans");
    font.setPixelSize(size);
    p.setFont(font);
    p.setPen(colour);
    p.drawText(x, baseline, text);
}

// What the tesseract command line reads of a file, trimmed.
std::string visionCommandLineText(const std::filesystem::path& file) {
    QProcess tesseract;
    tesseract.start("tesseract", {QString::fromStdString(file.string()), "stdout", "-l", "ces"});
    // A program that cannot start or runs past 60 seconds yields a text that no test expects, so
    // the comparison fails with a readable reason.
    if (!tesseract.waitForFinished(60000)) return "(tesseract did not run)";
    return QString::fromUtf8(tesseract.readAllStandardOutput()).trimmed().toStdString();
}

QImage visionTextImage(const std::vector<std::pair<QString, QPoint>>& texts, QSize size, int pixelSize) {
    QImage image(size, QImage::Format_RGB32);
    // A new QImage has uninitialised pixels; without the fill the text would stand on random
    // content.
    image.fill(Qt::white);
    QPainter p(&image);
    for (const auto& [text, at] : texts) drawVisionText(p, text, at.x(), at.y(), pixelSize);
    return image;
}

// Gives the same labels for whatever file it is asked about and never fails, so an error from
// classifyJSON in a test must come from the module itself.
struct FixedClassifier : ImageClassifier {
    std::vector<VisionLabel> labels;
    Result<std::vector<VisionLabel>> classify(const std::filesystem::path&) override { return labels; }
};

TEST(VisionModule, WrongArgumentTypesAreRefused) {
    host::test::expectWrongTypesRefused(
        TarnVisionModule().definition(),
        {{"", "classifyJSON", Json::array({7})}, {"", "recognizeText", Json::array({Json::object()})}});
}

TEST(VisionModule, RecognisesTwoFragmentsOnOneLineAndRefusesNonFiles) {
    testutil::TempDir dir;
    const auto png = dir / "line.png";
    // Two fragments far apart on one line, Czech and English.
    ASSERT_TRUE(visionTextImage({{"Žluťoučký kůň", {60, 120}}, {"Hello world", {1000, 122}}}, {1600, 200}, 48)
                    .save(QString::fromStdString(png.string())));
    // Nothing writes to this pipe, so an ordinary blocking open for reading would never return. It
    // has to be refused by its file type before that.
    const auto fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(dir / "notes.txt") << "not an image";

    ServicesRuntime r;
    auto classifier = std::make_shared<FixedClassifier>();
    // With 0.9 each label passes the 0.05 limit, so only the cap of 15 can shorten the list.
    for (int i = 0; i < 20; ++i) classifier->labels.push_back({"label" + std::to_string(i), 0.9});
    r.registry.registerModule("TarnVision", [classifier] { return std::make_unique<TarnVisionModule>(classifier); });
    r.start();
    const std::string d = dir.path().string();
    // The script only starts the calls and returns 'ok'; the outcomes arrive in `out` later. A
    // failed recognition also lands in out.text, so the wait ends and the comparison shows the
    // message. The empty name makes the path the directory itself.
    ASSERT_EQ(r.eval("var V = Tarn.modules.TarnVision, out = {errs: {}};"
                     "V.recognizeText('file://" +
                     png.string() +
                     "').then(t => out.text = t, e => out.text = e.message);"
                     "for (const f of ['fifo', 'notes.txt', 'missing.png', ''])"
                     "  V.recognizeText('" +
                     d +
                     "/' + f).catch(e => out.errs[f] = e.name + '|' + e.message);"
                     "V.classifyJSON('" +
                     png.string() +
                     "').then(j => out.labels = JSON.parse(j).length);"
                     "V.classifyJSON('" +
                     d +
                     "/notes.txt').catch(e => out.notImage = e.code);"
                     "V.classifyJSON(42).catch(e => out.badArg = e.code); 'ok'"),
              "ok");
    // Recognition under the sanitizers on a loaded machine takes its time.
    ASSERT_TRUE(host::test::waitUntil(
        [&] {
            // Waits for each outcome, including the four refusals. If one of those files were
            // accepted, the count would stay below 4 and the wait would time out.
            return r.eval("out.text !== undefined && Object.keys(out.errs).length === 4 && out.labels !== undefined "
                          "&& out.notImage !== undefined && out.badArg !== undefined") == "true";
        },
        60000));
    EXPECT_EQ(r.eval("out.text"), "Žluťoučký kůň  Hello world");
    for (const char* f : {"fifo", "notes.txt", "missing.png", ""})
        EXPECT_EQ(r.eval(std::string("out.errs['") + f + "']"), "TarnVisionError|file") << f;
    EXPECT_EQ(r.eval("out.labels"), "15");
    EXPECT_EQ(r.eval("out.notImage"), "ERR_FILE");
    EXPECT_NE(r.eval("out.badArg"), "undefined");
}

// A picture whose data breaks off: Czech for the person, Qt's words and the path for the log.
TEST(VisionModule, DamagedPictureIsRefusedInCzech) {
    testutil::TempDir dir;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(visionTextImage({{"Klapka", {20, 80}}}, {400, 120}, 48).save(&buffer, "PNG"));
    const auto broken = dir / "broken.png";
    // Half of the bytes keep the PNG's header but lose pixel data, so the failure comes while
    // decoding and not while detecting the format. The std::string carries its length, so zero
    // bytes are written too.
    std::ofstream(broken, std::ios::binary) << png.left(png.size() / 2).toStdString();
    ScopedLogCapture log;
    auto text = TextRecognizer().recognizeText(broken);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().code, "ERR_FILE");
    EXPECT_EQ(text.error().message, "Obrázek nelze přečíst: obrázek je poškozený");
    EXPECT_TRUE(log.contains(broken.string()));
    EXPECT_TRUE(log.contains("Unable to read image data"));
}

// A JPEG of `image` whose EXIF orientation is `orientation`.
std::string visionJpeg(const QImage& image, int orientation) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "JPEG");
    writer.setQuality(95);
    EXPECT_TRUE(writer.write(image));
    std::string jpeg = bytes.toStdString();
    // Builds an EXIF block holding just the orientation tag. The entry must join its directory
    // before it is initialised, since libexif takes the byte order from the parent data. The
    // directory then holds its own reference, which is why the local one can be released.
    ExifData* data = exif_data_new();
    exif_data_set_byte_order(data, EXIF_BYTE_ORDER_MOTOROLA);
    ExifEntry* e = exif_entry_new();
    exif_content_add_entry(data->ifd[EXIF_IFD_0], e);
    exif_entry_initialize(e, EXIF_TAG_ORIENTATION);
    exif_set_short(e->data, EXIF_BYTE_ORDER_MOTOROLA, static_cast<ExifShort>(orientation));
    exif_entry_unref(e);
    unsigned char* block = nullptr;
    unsigned size = 0;
    exif_data_save_data(data, &block, &size);
    exif_data_unref(data);
    std::string app1 = "\xFF\xE1";
    // The segment length is big-endian and counts its own two bytes but not the marker: a block of
    // 100 bytes is stored as 102, 0x00 0x66.
    app1 += char((size + 2) >> 8);
    app1 += char((size + 2) & 0xFF);
    app1.append(reinterpret_cast<const char*>(block), size);
    free(block);
    // Offset 2 is right behind the JPEG's two-byte start marker, where readers look for the EXIF
    // segment.
    return jpeg.insert(2, app1);
}

TEST(VisionModule, StoredOrientationIsAppliedAndUnknownValuesReadUpright) {
    testutil::TempDir dir;
    const QImage upright = visionTextImage({{"Klapka dvě", {40, 110}}}, {640, 160}, 64);
    // Stored turned a quarter to the left; orientation 6 turns it back.
    std::ofstream(dir / "turned.jpg", std::ios::binary) << visionJpeg(upright.transformed(QTransform().rotate(-90)), 6);
    // EXIF defines orientations 1 to 8, so 9 has no meaning and the picture must be read as
    // stored.
    std::ofstream(dir / "nine.jpg", std::ios::binary) << visionJpeg(upright, 9);
    TextRecognizer recognizer;
    for (const char* name : {"turned.jpg", "nine.jpg"}) {
        auto text = recognizer.recognizeText(dir / name);
        ASSERT_TRUE(text) << name << ": " << text.error().message;
        EXPECT_EQ(*text, "Klapka dvě") << name;
    }
}

TEST(VisionModule, PdfTextLayerOrBitmapOfTheFirstThreePages) {
    testutil::TempDir dir;
    const auto pdf = dir / "doc.pdf";
    {
        // The inner scope ends the painter and then the writer, which completes the PDF on disk
        // before it is read.
        QPdfWriter writer(QString::fromStdString(pdf.string()));
        writer.setPageSize(QPageSize(QPageSize::A5));
        // At 72 dots per inch one unit is one point, so the coordinates and text sizes below are
        // points on a page of about 420 × 595.
        writer.setResolution(72);
        QPainter p(&writer);
        // 1: a text layer of 21 characters or more, taken as it stands.
        drawVisionText(p, "Natáčecí den číslo jedna", 30, 80, 18);
        writer.newPage();
        // 2: an image only, recognised from the bitmap.
        p.drawImage(QRect(30, 60, 360, 60), visionTextImage({{"Scan page", {20, 90}}}, {600, 120}, 64));
        writer.newPage();
        // 3: 20 characters of text layer are too few: recognised from the bitmap.
        drawVisionText(p, "Kamera dvě na place!", 30, 80, 20);
        writer.newPage();
        drawVisionText(p, "Page four must not be read at all", 30, 80, 18);
        writer.newPage();
        drawVisionText(p, "Page five must not be read at all", 30, 80, 18);
    }
    auto text = TextRecognizer().recognizeText(pdf);
    ASSERT_TRUE(text) << text.error().message;
    // Pages are joined by one line feed, and nothing from pages four and five follows.
    EXPECT_EQ(*text, "Natáčecí den číslo jedna\nScan page\nKamera dvě na place!");
}

// Read as drawn: dark and light text on see-through pictures, as the
// tesseract command line reads them, and a page of two columns column after
// column, as a reader (and pdftotext) takes them.
TEST(VisionModule, TransparentPicturesAndColumnsReadAsDrawn) {
    testutil::TempDir dir;
    for (const auto& [name, colour] : {std::pair{"black.png", QColor(Qt::black)}, {"white.png", QColor(Qt::white)}}) {
        // Painted premultiplied, so the file holds the text's own colour at the
        // edges as drawing programs write it (Qt's plain ARGB32 keeps them grey).
        QImage clear(QSize(640, 160), QImage::Format_ARGB32_Premultiplied);
        // Transparent pixels hold black with zero alpha. Black text would vanish if alpha were
        // simply dropped, and white text if the picture were laid on white, so the two colours
        // together rule out either shortcut.
        clear.fill(Qt::transparent);
        QPainter p(&clear);
        drawVisionText(p, "Klapka dvě", 40, 110, 64, colour);
        p.end();
        ASSERT_TRUE(clear.save(QString::fromStdString((dir / name).string())));
    }

    const auto pdf = dir / "columns.pdf";
    {
        QPdfWriter writer(QString::fromStdString(pdf.string()));
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setResolution(72);
        QPainter p(&writer);
        const char* left[] = {"Levý sloupec začíná zde", "a pokračuje druhým řádkem", "a končí třetím."};
        const char* right[] = {"Pravý sloupec přijde potom", "se svým druhým řádkem", "a svým koncem."};
        // Both columns share the baselines 80, 95 and 110, so reading straight across would mix
        // them line by line.
        for (int i = 0; i < 3; ++i) {
            drawVisionText(p, left[i], 40, 80 + 15 * i, 12);
            drawVisionText(p, right[i], 320, 80 + 15 * i, 12);
        }
    }
    // Each reads as the command line reads the same file: the drawn words.
    TextRecognizer recognizer;
    for (const char* name : {"black.png", "white.png"}) {
        const std::string commandLine = visionCommandLineText(dir / name);
        // The program's own result is checked against the drawn words first; otherwise two equally
        // wrong or empty readings would count as agreement.
        EXPECT_EQ(commandLine, "Klapka dvě") << name;
        auto text = recognizer.recognizeText(dir / name);
        ASSERT_TRUE(text) << name << ": " << text.error().message;
        EXPECT_EQ(*text, commandLine) << name;
    }
    auto text = recognizer.recognizeText(pdf);
    ASSERT_TRUE(text) << text.error().message;
    // The empty line marks the change from the left column to the right one.
    EXPECT_EQ(*text, "Levý sloupec začíná zde\na pokračuje druhým řádkem\na končí třetím.\n\n"
                     "Pravý sloupec přijde potom\nse svým druhým řádkem\na svým koncem.");
}

} // namespace
} // namespace tarn::services
