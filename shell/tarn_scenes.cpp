/*
 * Decides which kind of scene a new window request becomes and keeps the application to one main
 * window. The configuration chosen for a session names the delegate that registerTarnScenes bound
 * to it, so the names must match in both places. A second main window request still connects as a
 * scene, but its delegate forwards its links and activities, ends its own session and brings the
 * main one forward.
 */
#include "shell/tarn_scenes.h"

#include "core/logger.h"

#include "shell/tarn_about_window.h"
#include "shell/tarn_orientation_module.h"

namespace tarn::shell {

ui::SceneConfiguration TarnScenes::configuration(ui::SceneSession& session, const ui::ConnectionOptions& options) {
    const auto role = session.role();
    if (role != ui::SceneSessionRole::WindowApplication) return {kDefaultConfiguration, role};
    // Must come before the main-window check; otherwise an About request made while the main
    // window is open would become an extra window and close itself.
    for (const auto& a : options.userActivities)
        if (a.activityType == kAboutActivityType) return {kAboutConfiguration, role};
    // The session being configured is excluded so that it cannot count as its own main window.
    if (mainSession(&session)) return {kExtraWindowConfiguration, role};
    return {kDefaultConfiguration, role};
}

ui::SceneSession* TarnScenes::mainSession(const ui::SceneSession* excluding) {
    ui::Application* app = ui::Application::shared();
    if (!app) return nullptr;
    for (const auto& s : app->openSessions()) {
        if (s.get() == excluding || s->role() != ui::SceneSessionRole::WindowApplication) continue;
        if (s->configuration().name == kDefaultConfiguration) return s.get();
    }
    return nullptr;
}

void TarnExtraWindowSceneDelegate::willConnect(ui::Scene&, ui::SceneSession& session,
                                               const ui::ConnectionOptions& options) {
    ui::Application* app = ui::Application::shared();
    if (!app) return;
    ui::SceneSession* main = TarnScenes::mainSession(&session);
    ui::Scene* mainScene = main ? main->scene() : nullptr;
    ui::SceneDelegate* mainDelegate = mainScene ? mainScene->delegate() : nullptr;
    // Without a connected main scene nothing is handed over, but the extra session is still ended.
    // The hand-over comes before that request, while the options are in use.
    if (mainDelegate) {
        if (!options.urlContexts.empty() && mainDelegate->respondsToOpenURLContexts())
            mainDelegate->openURLContexts(*mainScene, options.urlContexts);
        if (mainDelegate->respondsToContinueUserActivity())
            for (const auto& a : options.userActivities) mainDelegate->continueUserActivity(*mainScene, a);
    }
    app->requestSceneSessionDestruction(&session);
    // Null excludes nothing; the extra session cannot match because its configuration name
    // differs.
    if (ui::SceneSession* front = TarnScenes::mainSession(nullptr)) app->requestSceneSessionActivation(front);
}

void registerTarnScenes(ui::Application& app) {
    // Inside this namespace the name means the shell's own delegate, not ui::SceneDelegate.
    app.registerSceneConfiguration(kDefaultConfiguration, [] { return std::make_unique<SceneDelegate>(); });
    app.registerSceneConfiguration(kExtraWindowConfiguration,
                                   [] { return std::make_unique<TarnExtraWindowSceneDelegate>(); });
    app.registerSceneConfiguration(kAboutConfiguration, [] { return std::make_unique<TarnAboutSceneDelegate>(); });
}

void SceneDelegate::openURLContexts(ui::Scene& scene, const std::vector<ui::URLContext>& contexts) {
    // Links carry the user's own data: the line shows that one came, not what it says.
    static const Logger log("cz.tarn.app", "scenes");
    for (const auto& c : contexts) log.debug("Otevírá se odkaz ", privateValue(c.url));
    HostSceneDelegate::openURLContexts(scene, contexts);
}

std::optional<std::uint32_t> SceneDelegate::supportedInterfaceOrientations(ui::WindowScene& scene) {
    return TarnOrientationScene::supportedOrientations(scene);
}

} // namespace tarn::shell
