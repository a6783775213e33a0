#pragma once
// The application's window scenes: one main window; a later window request
// becomes an extra scene that hands its URLs and user activities to the main
// window and goes away; the About request gets the About window's scene.
#include <memory>

#include "host/host_app_delegate.h"
#include "ui/application.h"

namespace tarn::shell {

inline constexpr const char* kDefaultConfiguration = "Default Configuration";
inline constexpr const char* kExtraWindowConfiguration = "TarnExtraWindow";
inline constexpr const char* kAboutConfiguration = "TarnAbout";
inline constexpr const char* kAboutActivityType = "cz.tarn.about";

struct TarnScenes {
    static ui::SceneConfiguration configuration(ui::SceneSession& session, const ui::ConnectionOptions& options);
    // The main window's open session other than `excluding`; none when there is none.
    static ui::SceneSession* mainSession(const ui::SceneSession* excluding);
};

// The main window: the host's scene delegate shows the JavaScript root view.
class SceneDelegate : public host::HostSceneDelegate {
public:
    // Logs each link at debug level (as private), then hands them on.
    void openURLContexts(ui::Scene& scene, const std::vector<ui::URLContext>& contexts) override;
    // The orientation module's answer for the scene.
    std::optional<std::uint32_t> supportedInterfaceOrientations(ui::WindowScene& scene) override;
};

class TarnExtraWindowSceneDelegate : public ui::SceneDelegate {
public:
    void willConnect(ui::Scene& scene, ui::SceneSession& session, const ui::ConnectionOptions& options) override;
    std::shared_ptr<ui::Window> window; // never set: the extra scene shows nothing
};

// The scene manifest: each configuration name with its delegate class.
void registerTarnScenes(ui::Application& app);

} // namespace tarn::shell
