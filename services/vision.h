#pragma once
// TarnVision: text recognition of an image or of a PDF's first pages
// (tesseract, poppler), and image classification through a classifier
// that this desktop has no model for.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/expected.h"
#include "host/native_module.h"

namespace tarn::services {

// One recognised fragment; `box` is normalised to 0…1 with the origin at the bottom-left.
struct VisionPiece {
    std::string text;
    double x = 0, y = 0, width = 0, height = 0;
};

struct VisionLabel {
    std::string identifier;
    double confidence = 0;
};

class ImageClassifier {
public:
    virtual ~ImageClassifier() = default;
    // Labels of a decoded image file (any thread).
    virtual Result<std::vector<VisionLabel>> classify(const std::filesystem::path& file) = 0;
};

// The desktop's classifier: there is no on-device model, so no labels.
std::shared_ptr<ImageClassifier> makeDesktopImageClassifier();

// The file a call names: a file URL, else the text without a leading "file://".
std::filesystem::path visionFilePath(const std::string& text);

// Reading order: pieces by vertical centre from the top, into lines of close
// centres, each line left to right joined by two spaces.
std::vector<std::string> groupVisionLines(std::vector<VisionPiece> pieces);

// The classification list's JSON: labels of at least 0.05, the first 15.
std::string classificationJSON(const std::vector<VisionLabel>& labels);

struct VisionLimits {
    std::uint64_t maxFileBytes = 512ull << 20;
    // A rasterised page is rendered at a lower resolution beyond this.
    std::uint64_t maxPagePixels = 40'000'000;
    int maxImagePixelsMiB = 512; // QImageReader's allocation limit
};

// Text recognition with tesseract; keeps a few loaded engines (loading the
// language models costs more than a page). Thread-safe.
class TextRecognizer {
public:
    explicit TextRecognizer(VisionLimits limits = {});
    ~TextRecognizer();
    TextRecognizer(const TextRecognizer&) = delete;
    TextRecognizer& operator=(const TextRecognizer&) = delete;

    // The text of an image or PDF file, lines joined by line feeds; errors
    // carry the module's "file" error or the engine's failure.
    Result<std::string> recognizeText(const std::filesystem::path& file);
    struct Engines; // idle loaded engines, kept for the next calls

private:
    VisionLimits limits_;
    std::unique_ptr<Engines> engines_;
};

class TarnVisionModule : public host::NativeModule {
public:
    explicit TarnVisionModule(std::shared_ptr<ImageClassifier> classifier = nullptr);
    host::ModuleDefinition definition() override;

private:
    std::shared_ptr<ImageClassifier> classifier_;
    std::shared_ptr<TextRecognizer> recognizer_;
};

} // namespace tarn::services
