#pragma once
// ShowcaseModel: what the sign-in showcase shows, filled from the view's
// props and read by the carousel and every slide. A write equal to what is
// stored notifies nobody. Icons and pictures load from URIs off the main
// thread, scaled down to what the slides draw, and are only ever added under
// their key (within a byte budget), never replaced by a later URI for the
// same key.
#include <QImage>
#include <QSize>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "showcase/showcase_content.h"

namespace tarn::showcase {

struct ShowcaseSlide {
    std::string id;
    std::string title;
    std::optional<std::string> iconUri;
    std::optional<std::string> symbol;
    bool operator==(const ShowcaseSlide&) const = default;
};

enum class ShowcaseField { Landscape, Dark, Slides, Copy, Icons, Images };

// Fetches one picture; `done` runs on the main thread with the picture or a
// null image. Tests give their own.
using ShowcasePictureFetch = std::function<void(const std::string& uri, std::function<void(const QImage&)> done)>;

// Pictures are decoded to cover this many pixels, whatever their source.
inline const QSize kShowcasePicturePixels{256, 256};
// What the model keeps of icons and pictures together; later ones past it are not kept.
inline constexpr std::size_t kShowcaseModelPictureBytes = 32u << 20;

// Which URIs the showcase loads at all: https, http to a loopback address or
// "localhost", data:.
bool showcasePictureUriAllowed(const std::string& uri);
// The loader of the program: the remote-image loader for http(s), data:
// decoded on a worker; anything else fails at once.
ShowcasePictureFetch showcaseDefaultFetch();

class ShowcaseModel {
public:
    explicit ShowcaseModel(ShowcasePictureFetch fetch = showcaseDefaultFetch());
    ~ShowcaseModel();
    ShowcaseModel(const ShowcaseModel&) = delete;
    ShowcaseModel& operator=(const ShowcaseModel&) = delete;

    // Called after every write that changed an observed field.
    void setObserver(std::function<void(ShowcaseField)> observer) { observer_ = std::move(observer); }

    void setLandscape(bool v);
    void setDark(bool v);
    void setCopy(std::map<std::string, std::string> copy);
    void applySlides(std::vector<ShowcaseSlide> slides);
    void applyImages(std::map<std::string, std::string> uris);

    bool landscape() const { return landscape_; }
    bool dark() const { return dark_; }
    const std::vector<ShowcaseSlide>& slides() const { return slides_; }
    const std::map<std::string, std::string>& copy() const { return copy_; }
    const std::map<std::string, QImage>& icons() const { return icons_; }
    const std::map<std::string, QImage>& images() const { return images_; }

    // The text under `key`, empty when missing.
    const std::string& copyText(const std::string& key) const;
    std::vector<ShowcaseColor> palette(const std::string& key) const;
    DemoProject project(const std::string& id, double seed) const;
    // A picture by key, or null.
    const QImage* image(const std::string& key) const;
    const QImage* icon(const std::string& id) const;

    // Loads started so far, for tests.
    int loadsStarted() const { return loadsStarted_; }
    // The bytes of the icons and pictures kept.
    std::size_t keptBytes() const { return keptBytes_; }

private:
    void load(const std::string& key, const std::string& uri, bool icon);
    void notify(ShowcaseField f) {
        if (observer_) observer_(f);
    }

    ShowcasePictureFetch fetch_;
    std::function<void(ShowcaseField)> observer_;
    std::shared_ptr<ShowcaseModel*> self_;
    bool landscape_ = false;
    bool dark_ = true;
    std::vector<ShowcaseSlide> slides_;
    std::map<std::string, std::string> copy_;
    std::map<std::string, QImage> icons_;
    std::map<std::string, QImage> images_;
    std::map<std::string, std::string> imageUris_;
    int loadsStarted_ = 0;
    std::size_t keptBytes_ = 0;
};

} // namespace tarn::showcase
