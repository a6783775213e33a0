/*
 * Turns pictures and PDFs into plain text with tesseract and poppler, and offers this to
 * JavaScript as TarnVision, next to a call that classifies images. A file is read into memory
 * under a size cap and then takes the PDF path or the image path. A PDF page with enough text of
 * its own is used as it is; other pages are rendered, and bitmaps from both paths end in
 * visionRecognizeLines, which turns words into runs and runs into lines from top to bottom. Loaded
 * engines are the shared state: idle ones wait under a mutex, and a call takes one out for its own
 * use.
 */
#include "services/vision.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>
// tesseract's C interface: the program binds its functions on first use, which its C++ classes' tables would prevent.
#include <tesseract/capi.h>

#include "core/app_paths.h"
#include "core/grapheme_count.h"
#include "core/json_fields.h"
#include "core/logger.h"
#include "core/system_error_text.h"

namespace tarn::services {

// A loaded tesseract engine (TextRecognizer::Engines keeps idle ones).
struct VisionEngineDelete {
    void operator()(TessBaseAPI* api) const { TessBaseAPIDelete(api); }
};
using VisionEngine = std::unique_ptr<TessBaseAPI, VisionEngineDelete>;

namespace {

const Logger& visionLog() {
    static const Logger log("cz.tarn.app", "TarnVision");
    return log;
}

// imageReadErrorText reads QImageReader's error by its value.
static_assert(QImageReader::InvalidDataError == 4 && QImageReader::UnsupportedFormatError == 3);

// On a scale of 0 to 1, while tesseract reports 0 to 100; visionPieces divides before it compares.
constexpr double kVisionMinConfidence = 0.2;
constexpr double kVisionPdfScale = 2.5; // pixels per point
constexpr int kVisionPdfPages = 3;
// Counted in graphemes: a page whose own text has 20 or fewer, such as a lone page number on a
// scan, is rendered and recognized instead.
constexpr std::size_t kVisionTextLayerMin = 21;

Error visionFileError() { return Error{"ERR_TARNVISION", "file", "TarnVisionError"}; }

// Only regular files, opened without blocking (a FIFO or a device must not
// hang the call), and no larger than the cap.
Result<QByteArray> visionReadRegularFile(const std::filesystem::path& file, std::uint64_t maxBytes) {
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    // The checks use the open descriptor and not the path, so they hold for the very file that is
    // read even if the path is replaced meanwhile.
    if (!fd || ::fstat(fd.get(), &st) != 0) {
        return unexpected(systemError("ERR_FILE", "Soubor nelze otevřít", file, errno, visionLog()));
    }
    if (!S_ISREG(st.st_mode)) return unexpected(Error{"ERR_FILE", "Soubor nelze přečíst: nejde o běžný soubor"});
    // Tested before the buffer is allocated, so the cap bounds the memory as well as the reading.
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        return unexpected(Error{"ERR_FILE", "Soubor nelze přečíst: je příliš velký"});
    }
    QByteArray bytes;
    bytes.resize(static_cast<qsizetype>(st.st_size));
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return unexpected(systemError("ERR_FILE", "Soubor nelze přečíst", file, errno, visionLog()));
        // The file became shorter after fstat; the buffer is cut to what was read. Bytes added
        // after fstat are not read.
        if (n == 0) break;
        done += n;
    }
    bytes.resize(done);
    return bytes;
}

// Installed tesseract data of the preferred languages, in preference order.
std::string visionLanguages() {
    // Worked out once per process, so language data installed later is noticed only after a
    // restart. With Czech and English present the result is "ces+eng", the form tesseract expects;
    // with none it is empty.
    static const std::string langs = [] {
        std::vector<std::filesystem::path> dirs;
        if (const char* env = std::getenv("TESSDATA_PREFIX"); env && *env) {
            dirs.emplace_back(env);
            dirs.emplace_back(std::filesystem::path(env) / "tessdata");
        }
        dirs.emplace_back("/usr/share/tesseract-ocr/5/tessdata");
        dirs.emplace_back("/usr/share/tesseract-ocr/4.00/tessdata");
        std::string out;
        for (const char* code : {"ces", "eng", "deu"}) {
            for (const auto& d : dirs) {
                std::error_code ec;
                if (std::filesystem::is_regular_file(d / (std::string(code) + ".traineddata"), ec)) {
                    if (!out.empty()) out += '+';
                    out += code;
                    // One hit is enough: going on through the folders would add the same language
                    // twice.
                    break;
                }
            }
        }
        return out;
    }();
    return langs;
}

// Returns null when no engine can be created or its language data cannot be loaded. Loading is
// slow, which is why visionRecognizeLines keeps engines for reuse.
VisionEngine visionNewEngine() {
    VisionEngine api(TessBaseAPICreate());
    if (!api) return nullptr;
    // No dictionary correction: what is on the page is what comes out.
    char loadSystem[] = "load_system_dawg", loadFreq[] = "load_freq_dawg", off[] = "0";
    // Passed to the initialization because the word lists are loaded there; setting these
    // variables afterwards would come too late. An empty language list becomes null, which
    // tesseract takes as its default language.
    char* names[] = {loadSystem, loadFreq};
    char* values[] = {off, off};
    const std::string langs = visionLanguages();
    if (TessBaseAPIInit4(api.get(), nullptr, langs.empty() ? nullptr : langs.c_str(), tesseract::OEM_DEFAULT, nullptr,
                         0, names, values, 2, 0) != 0) {
        return nullptr;
    }
    return api;
}

struct VisionIteratorDelete {
    void operator()(TessResultIterator* it) const { TessResultIteratorDelete(it); }
};
struct VisionTextDelete {
    void operator()(char* text) const { TessDeleteText(text); }
};

// Whether what can be seen of a picture is light on the whole (its grey
// level weighted by how opaque each pixel is).
bool visionInkIsLight(const QImage& source) {
    // This format keeps colours unmultiplied by alpha, so the weighting below applies alpha once.
    // An opaque white pixel adds 255 to both sums, and a fully transparent one adds nothing
    // whatever its hidden colour.
    const QImage argb = source.convertToFormat(QImage::Format_ARGB32);
    double weight = 0, grey = 0;
    for (int y = 0; y < argb.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            const int alpha = qAlpha(row[x]);
            weight += alpha;
            grey += static_cast<double>(alpha) * qGray(row[x]);
        }
    }
    // A picture with nothing visible has weight 0 and counts as dark, which avoids the division
    // and gives a white backdrop.
    return weight > 0 && grey / weight > 127.5;
}

// The picture as tesseract reads it: opaque, with what is see-through put on a
// backdrop its content stands out from: white behind dark text, black behind
// light text (on white, white text would vanish; dropping alpha would leave
// dark text on black).
QImage visionOpaque(const QImage& source) {
    // Both ways out give RGB888, the three bytes per pixel that visionPieces tells tesseract to
    // expect.
    if (!source.hasAlphaChannel()) return source.convertToFormat(QImage::Format_RGB888);
    QImage canvas(source.size(), QImage::Format_RGB32);
    canvas.fill(visionInkIsLight(source) ? Qt::black : Qt::white);
    QPainter painter(&canvas);
    painter.drawImage(0, 0, source);
    painter.end();
    return canvas.convertToFormat(QImage::Format_RGB888);
}

// Pieces of one bitmap whose mean word confidence is at least 0.2.
Result<std::vector<VisionPiece>> visionPieces(TessBaseAPI* api, const QImage& source, int dpi) {
    const QImage image = visionOpaque(source);
    if (image.isNull() || image.width() < 1 || image.height() < 1) return std::vector<VisionPiece>{};
    TessBaseAPISetPageSegMode(api, tesseract::PSM_AUTO);
    // The row length is passed separately because QImage pads rows to four bytes: a width of 101
    // pixels needs 303 bytes but takes 304.
    TessBaseAPISetImage(api, image.constBits(), image.width(), image.height(), 3,
                        static_cast<int>(image.bytesPerLine()));
    if (dpi > 0) TessBaseAPISetSourceResolution(api, dpi);
    if (TessBaseAPIRecognize(api, nullptr) != 0) return unexpected(Error{"ERR_OCR", "Rozpoznávání textu selhalo"});
    // Words into fragments: a text line splits where a gap between words is
    // wider than twice the line's height (separate columns, labels far apart).
    std::vector<VisionPiece> pieces;
    std::unique_ptr<TessResultIterator, VisionIteratorDelete> it(TessBaseAPIGetIterator(api));
    if (!it) return pieces;
    // This is a view of the same iterator, not a copy: it moves along with each Next on the result
    // iterator and must not be freed on its own.
    const TessPageIterator* page = TessResultIteratorGetPageIterator(it.get());
    const double w = image.width(), h = image.height();
    struct Run {
        std::string text;
        int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        double confidenceSum = 0;
        int words = 0;
    } run;
    auto flush = [&] {
        // The mean decides for the whole run, so a weak word survives among better ones:
        // confidences of 10 and 40 give 0.25 and both words stay.
        if (run.words > 0 && run.confidenceSum / run.words / 100.0 >= kVisionMinConfidence) {
            // Coordinates become fractions of the picture, with y measured from the bottom up. In
            // a picture 1000 pixels high, a run from 100 to 140 gets y = 0.86 and height 0.04.
            // groupVisionLines relies on this direction.
            pieces.push_back({run.text, run.x1 / w, 1.0 - run.y2 / h, (run.x2 - run.x1) / w, (run.y2 - run.y1) / h});
        }
        run = Run{};
    };
    const auto level = tesseract::RIL_WORD;
    int lineHeight = 0;
    do {
        // Done before the word is looked at, so a new line ends the previous run even when its
        // first word turns out to be empty. If the line has no box, the height is 0 and any gap
        // wider than 0 splits.
        if (TessPageIteratorIsAtBeginningOf(page, tesseract::RIL_TEXTLINE)) {
            flush();
            int lx1 = 0, ly1 = 0, lx2 = 0, ly2 = 0;
            lineHeight =
                TessPageIteratorBoundingBox(page, tesseract::RIL_TEXTLINE, &lx1, &ly1, &lx2, &ly2) ? ly2 - ly1 : 0;
        }
        // No text or no box at this word (past the end, a picture block): nothing to take.
        std::unique_ptr<char, VisionTextDelete> raw(TessResultIteratorGetUTF8Text(it.get(), level));
        int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        // In a do-while loop, continue jumps to the condition, so the iterator still advances and
        // the loop cannot stay on this word.
        if (!raw || !TessPageIteratorBoundingBox(page, level, &x1, &y1, &x2, &y2)) continue;
        const std::string word = QString::fromUtf8(raw.get()).trimmed().toStdString();
        if (word.empty()) continue;
        // With a line height of 30, a gap of 60 pixels keeps the words together and one of 61
        // starts a new run.
        if (run.words > 0 && x1 - run.x2 > 2 * lineHeight) flush();
        if (run.words == 0) {
            run.x1 = x1, run.y1 = y1, run.x2 = x2, run.y2 = y2;
        } else {
            run.x1 = std::min(run.x1, x1), run.y1 = std::min(run.y1, y1);
            run.x2 = std::max(run.x2, x2), run.y2 = std::max(run.y2, y2);
        }
        run.text += (run.words > 0 ? " " : "") + word;
        run.confidenceSum += TessResultIteratorConfidence(it.get(), level);
        ++run.words;
    } while (TessResultIteratorNext(it.get(), level));
    // The last run has no following line to end it.
    flush();
    return pieces;
}

} // namespace

// An engine is either in this list or owned by one running call, so recognition needs no lock. The
// list limits only what is kept: more simultaneous calls create further engines.
struct TextRecognizer::Engines {
    static constexpr std::size_t kKept = 2;
    std::mutex mutex;
    std::vector<VisionEngine> idle;
};

namespace {

// The lines of one bitmap in reading order, on an idle engine or a new one.
Result<std::vector<std::string>> visionRecognizeLines(TextRecognizer::Engines& engines, const QImage& image, int dpi) {
    VisionEngine api;
    {
        std::lock_guard lock(engines.mutex);
        if (!engines.idle.empty()) {
            api = std::move(engines.idle.back());
            engines.idle.pop_back();
        }
    }
    if (!api) api = visionNewEngine();
    if (!api) return unexpected(Error{"ERR_OCR", "Rozpoznávání textu nelze spustit (chybí data tesseractu)"});
    auto pieces = visionPieces(api.get(), image, dpi);
    // Drops the picture and the results before the engine is put aside, but keeps the loaded
    // language data. The pieces hold their own strings and stay valid.
    TessBaseAPIClear(api.get());
    {
        std::lock_guard lock(engines.mutex);
        // When two engines are already idle, this one is not moved and is freed as the function
        // returns, after the lock is released. An engine goes back even if its recognition failed.
        if (engines.idle.size() < TextRecognizer::Engines::kKept) engines.idle.push_back(std::move(api));
    }
    if (!pieces) return unexpected(pieces.error());
    return groupVisionLines(std::move(*pieces));
}

// The marker may follow other bytes, so the first 1024 are searched. A picture can contain it by
// chance, so this is only a hint that opening the document has to confirm.
bool visionLooksLikePdf(const QByteArray& bytes) { return bytes.left(1024).contains("%PDF-"); }

// Sets opened to false for a damaged or locked document, which lets the caller try the bytes as a
// picture. Once the document is open, pages that cannot be used are skipped, but a failed
// recognition fails the whole call, including text already collected.
Result<std::string> visionRecognizePdf(TextRecognizer::Engines& engines, const QByteArray& bytes,
                                       const VisionLimits& limits, bool& opened) {
    static std::once_flag quiet;
    // The handler is global to poppler, so it is set once; without it, messages about faulty files
    // would go to the standard error output.
    std::call_once(quiet, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
    std::unique_ptr<poppler::document> doc(
        poppler::document::load_from_raw_data(bytes.constData(), static_cast<int>(bytes.size())));
    opened = doc && !doc->is_locked();
    if (!opened) return std::string{};
    std::vector<std::string> entries;
    const int pages = std::min(doc->pages(), kVisionPdfPages);
    for (int i = 0; i < pages; ++i) {
        std::unique_ptr<poppler::page> page(doc->create_page(i));
        if (!page) continue;
        // In reading order (a column after column), not as the lines lie across the page.
        const std::vector<char> utf8 =
            page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
        const std::string text =
            QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).trimmed().toStdString();
        if (graphemeCount(text) >= kVisionTextLayerMin) {
            entries.push_back(text);
            continue;
        }
        const poppler::rectf box = page->page_rect(poppler::media_box);
        // Written as a negated condition so that sizes that are not numbers are skipped too, since
        // every comparison with NaN is false.
        if (!(box.width() > 1 && box.height() > 1 && box.width() < 5000 && box.height() < 5000)) continue;
        // Large pages render at a lower resolution instead of a huge bitmap.
        double scale = kVisionPdfScale;
        const double pixels = box.width() * box.height() * scale * scale;
        if (pixels > static_cast<double>(limits.maxPagePixels)) {
            // Pixels grow with the square of the scale, hence the root. A page with four times the
            // permitted pixels gets half the scale: 1.25 instead of 2.5, or 90 dpi instead of 180.
            scale *= std::sqrt(static_cast<double>(limits.maxPagePixels) / pixels);
        }
        poppler::page_renderer renderer;
        renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
        renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
        renderer.set_paper_color(0xffffffff);
        const poppler::image raster = renderer.render_page(page.get(), 72.0 * scale, 72.0 * scale);
        if (!raster.is_valid() || raster.format() != poppler::image::format_argb32) continue;
        // The QImage only wraps poppler's memory, so raster has to live until recognition is done.
        const QImage bitmap(reinterpret_cast<const uchar*>(raster.const_data()), raster.width(), raster.height(),
                            raster.bytes_per_row(), QImage::Format_ARGB32);
        auto lines = visionRecognizeLines(engines, bitmap, static_cast<int>(std::lround(72.0 * scale)));
        if (!lines) return unexpected(lines.error());
        entries.insert(entries.end(), lines->begin(), lines->end());
    }
    std::string out;
    for (const auto& e : entries) out.append(out.empty() ? "" : "\n").append(e);
    return out;
}

// Knows no labels: any file gives an empty list, which reaches JavaScript as "[]" and not as an
// error.
class DesktopImageClassifier : public ImageClassifier {
public:
    Result<std::vector<VisionLabel>> classify(const std::filesystem::path&) override {
        return std::vector<VisionLabel>{};
    }
};

} // namespace

std::shared_ptr<ImageClassifier> makeDesktopImageClassifier() { return std::make_shared<DesktopImageClassifier>(); }

std::filesystem::path visionFilePath(const std::string& text) {
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (url.isValid() && url.isLocalFile()) return url.toLocalFile().toStdString();
    constexpr std::string_view prefix = "file://";
    if (text.starts_with(prefix)) return text.substr(prefix.size());
    return text;
}

std::vector<std::string> groupVisionLines(std::vector<VisionPiece> pieces) {
    auto midY = [](const VisionPiece& p) { return p.y + p.height / 2; };
    // Larger y is higher on the page, so the descending order puts the top line first. Pieces at
    // the same height keep their order.
    std::stable_sort(pieces.begin(), pieces.end(),
                     [&](const VisionPiece& a, const VisionPiece& b) { return midY(a) > midY(b); });
    std::vector<std::vector<VisionPiece>> lines;
    for (auto& p : pieces) {
        if (!lines.empty()) {
            const VisionPiece& first = lines.back().front();
            // Compared with the line's first piece and not its latest, so a slanted row cannot
            // drift into the next line step by step. With heights 0.04 and 0.05 the centres must
            // be less than 0.024 apart.
            if (std::abs(midY(first) - midY(p)) < 0.6 * std::min(first.height, p.height)) {
                lines.back().push_back(std::move(p));
                continue;
            }
        }
        lines.push_back({std::move(p)});
    }
    std::vector<std::string> out;
    for (auto& line : lines) {
        std::stable_sort(line.begin(), line.end(),
                         [](const VisionPiece& a, const VisionPiece& b) { return a.x < b.x; });
        std::string text;
        // Two spaces mark the gap between pieces, while words within a piece have one.
        for (const auto& p : line) text.append(text.empty() ? "" : "  ").append(p.text);
        out.push_back(std::move(text));
    }
    return out;
}

std::string classificationJSON(const std::vector<VisionLabel>& labels) {
    Json list = Json::array();
    for (const auto& l : labels) {
        // The negated form also drops a confidence that is not a number. The labels are not sorted
        // here: the first 15 that pass are kept in the order the classifier gave them.
        if (!(l.confidence >= 0.05)) continue;
        list.push_back({{"identifier", l.identifier}, {"confidence", l.confidence}});
        if (list.size() == 15) break;
    }
    return list.dump();
}

TextRecognizer::TextRecognizer(VisionLimits limits) : limits_(limits), engines_(std::make_unique<Engines>()) {}
// Defined here because destroying the engines needs the complete Engines type.
TextRecognizer::~TextRecognizer() = default;

Result<std::string> TextRecognizer::recognizeText(const std::filesystem::path& file) {
    const VisionLimits& limits = limits_;
    auto bytes = visionReadRegularFile(file, limits.maxFileBytes);
    if (!bytes) return unexpected(visionFileError());
    if (visionLooksLikePdf(*bytes)) {
        bool opened = false;
        auto text = visionRecognizePdf(*engines_, *bytes, limits, opened);
        // An opened document's result is final, even an empty text. Otherwise the same bytes are
        // tried as a picture below.
        if (opened || !text) return text;
    }
    QBuffer buffer(&*bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true); // the stored EXIF orientation; unknown values read as upright
    // The limit is static in QImageReader and so applies to every reader in the process, not just
    // this one.
    reader.setAllocationLimit(limits.maxImagePixelsMiB);
    if (!reader.canRead()) return unexpected(visionFileError());
    QImage image = reader.read();
    if (image.isNull()) {
        return unexpected(imageReadError("ERR_FILE", "Obrázek nelze přečíst", file, reader.error(),
                                         reader.errorString().toStdString(), visionLog()));
    }
    // Dots per metre to dots per inch: 11811 gives 300. Without a stored resolution it stays 0,
    // and visionPieces then leaves the choice to tesseract.
    const int dpi = image.dotsPerMeterX() > 0 ? static_cast<int>(std::lround(image.dotsPerMeterX() * 0.0254)) : 0;
    auto lines = visionRecognizeLines(*engines_, image, dpi);
    if (!lines) return unexpected(lines.error());
    std::string out;
    for (const auto& l : *lines) out.append(out.empty() ? "" : "\n").append(l);
    return out;
}

TarnVisionModule::TarnVisionModule(std::shared_ptr<ImageClassifier> classifier)
    : classifier_(classifier ? std::move(classifier) : makeDesktopImageClassifier()),
      recognizer_(std::make_shared<TextRecognizer>()) {}

host::ModuleDefinition TarnVisionModule::definition() {
    using host::ArgType;
    return host::ModuleDefinition("TarnVision")
        .asyncFunction(
            "classifyJSON", {host::arg(ArgType::String)},
            [classifier = classifier_](const host::Args& a, host::Promise p) {
                const auto file = visionFilePath(a.string(0));
                // The classifier sees only a readable image.
                auto bytes = visionReadRegularFile(file, VisionLimits{}.maxFileBytes);
                if (!bytes) return p.reject(bytes.error());
                QBuffer buffer(&*bytes);
                buffer.open(QIODevice::ReadOnly);
                if (!QImageReader(&buffer).canRead()) return p.reject(Error{"ERR_FILE", "Soubor není obrázek"});
                auto labels = classifier->classify(file);
                if (!labels) return p.reject(labels.error());
                p.resolve(Json(classificationJSON(*labels)));
            },
            host::Queue::Background)
        .asyncFunction(
            "recognizeText", {host::arg(ArgType::String)},
            [recognizer = recognizer_](const host::Args& a, host::Promise p) {
                auto text = recognizer->recognizeText(visionFilePath(a.string(0)));
                if (!text) return p.reject(text.error());
                p.resolve(Json(*text));
            },
            host::Queue::Background);
}

} // namespace tarn::services
