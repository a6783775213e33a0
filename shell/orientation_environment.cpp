/*
 * Answers questions about the device, its screen and window sizes for a desktop, from uname, Qt
 * and window notifications. Screen and geometry both come from the scene's first window that has a
 * Qt window behind it, so they describe the same one. Geometry changes are reported by filtering
 * application-wide window notifications down to one scene.
 */
#include "shell/orientation_environment.h"

#include <sys/utsname.h>

#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/notification_center.h"
#include "core/utf.h"
#include "ui/application.h"
#include "ui/qt_backend.h"
#include "ui/window.h"

namespace tarn::shell {

std::string deviceModelIdentifier() {
    if (const char* sim = std::getenv("SIMULATOR_MODEL_IDENTIFIER"); sim && *sim) return sim;
    utsname u{};
    if (::uname(&u) != 0) return {};
    // The length is bounded by the array, so a name that fills it without a terminator is not read
    // past its end.
    std::size_t n = ::strnlen(u.machine, sizeof u.machine);
    // Invalid sequences become U+FFFD.
    return utf16ToUtf8(utf8ToUtf16(std::string_view(u.machine, n)));
}

namespace {
QMainWindow* firstQtWindow(const ui::WindowScene& scene) {
    for (ui::Window* w : scene.windows())
        if (QMainWindow* q = ui::qtWindowOf(*w)) return q;
    return nullptr;
}
} // namespace

OrientationScreen DesktopOrientationEnvironment::screen(const ui::WindowScene& scene) const {
    QScreen* s = nullptr;
    if (QMainWindow* q = firstQtWindow(scene)) s = q->screen();
    // A scene with no Qt window yet gets the primary screen. Without any screen the result has a
    // null identity.
    if (!s && qGuiApp) s = QGuiApplication::primaryScreen();
    if (!s) return {};
    QRect g = s->geometry();
    return {s, ui::Size{static_cast<double>(g.width()), static_cast<double>(g.height())}};
}

EffectiveGeometry DesktopOrientationEnvironment::effectiveGeometry(const ui::WindowScene& scene) const {
    EffectiveGeometry g;
    if (QMainWindow* q = firstQtWindow(scene))
        g.size = ui::Size{static_cast<double>(q->width()), static_cast<double>(q->height())};
    return g;
}

Registration DesktopOrientationEnvironment::observeEffectiveGeometry(ui::WindowScene& scene,
                                                                     std::function<void()> changed) {
    // The returned pointer owns the tokens, so the caller must keep it: dropping the last copy
    // destroys them.
    auto tokens = std::make_shared<std::vector<ObserverToken>>();
    // The scene is held as a bare pointer that does not keep it alive, so the handler looks it up
    // by address among the connected scenes first. A notification whose object is not a
    // ui::Window* is ignored.
    auto handler = [scenePtr = &scene, changed](const Notification& n) {
        auto* const* window = std::any_cast<ui::Window*>(&n.object);
        if (!window || !*window) return;
        ui::Application* app = ui::Application::shared();
        if (!app) return;
        // Only a scene that is still connected is looked at.
        auto scenes = app->connectedScenes();
        if (std::find(scenes.begin(), scenes.end(), static_cast<ui::Scene*>(scenePtr)) == scenes.end()) return;
        if ((*window)->windowScene() == scenePtr) changed();
    };
    for (const char* name : {ui::kWindowDidResizeNotification, ui::kWindowDidEnterFullScreenNotification,
                             ui::kWindowDidExitFullScreenNotification})
        tokens->push_back(NotificationCenter::defaultCenter().addObserver(name, Delivery::Immediate, handler));
    return tokens;
}

} // namespace tarn::shell
