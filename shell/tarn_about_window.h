#pragma once
// The About window: icon, product name, version and build, a legal notice
// with the current year, the maker's wordmark with its link, and link
// buttons whose commands go to JavaScript like menu commands. Its texts come
// from the "about" section of the menu model, with Czech defaults. It opens
// only on the application's own request.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json_fields.h"
#include "ui/application.h"
#include "ui/qt_view.h"
#include "ui/view.h"
#include "ui/window.h"

namespace tarn::shell {

inline constexpr ui::Size kAboutWindowSize{560, 300};
inline constexpr const char* kMakerName = "Korvane";
// The maker's web site: a setting of the program.
inline constexpr const char* kMakerWebAddress = "https://korvane.cz";
inline constexpr const char* kMakerWebDomain = "korvane.cz";

struct TarnAboutInfo {
    struct Link {
        std::string id;
        std::string title;
        std::optional<std::string> symbol; // kept, not shown
        bool operator==(const Link&) const = default;
    };

    std::string title = "O aplikaci Tarn";
    std::string versionFormat = "Verze {v} ({b})";
    std::string copyrightFormat = "© {y} Korvane. Všechna práva vyhrazena.";
    std::vector<Link> links;

    // From the stored menu model; the defaults where it says nothing usable.
    static TarnAboutInfo load();
    static TarnAboutInfo fromModel(const Json& model);

    // The version line from the bundle's "CFBundleShortVersionString" and "CFBundleVersion".
    std::string versionText(const Json& infoDictionary) const;
    std::string versionText() const;
    // The legal notice for a year, and for the current one (digits of the user's locale).
    std::string copyrightText(const std::string& year) const;
    std::string copyrightText() const;
};

// The window's content, drawn with widgets.
class TarnAboutView : public ui::View, public ui::QtViewWidget {
public:
    explicit TarnAboutView(TarnAboutInfo info) : info(std::move(info)) {}
    const TarnAboutInfo info;
    // The About background: grey 0.95 in light appearance, 0.16 in dark.
    static ui::Color backgroundColor(bool dark);

protected:
    QWidget* createWidget() override;
};

struct TarnAboutWindow {
    // Brings the About window forward, or asks for its scene.
    static void open();
    // An About scene has been asked for and has not connected yet (main thread).
    static bool requested();
    static void resetRequest();
};

class TarnAboutSceneDelegate : public ui::SceneDelegate {
public:
    void willConnect(ui::Scene& scene, ui::SceneSession& session, const ui::ConnectionOptions& options) override;
    void didDisconnect(ui::Scene& scene) override;
    std::shared_ptr<ui::Window> window;
};

} // namespace tarn::shell
