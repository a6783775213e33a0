/*
 * Brings the connected scenes and then the desktop windows to the wanted look in one repeatable
 * pass that keeps no state of its own. Each scene is dressed from the outside in: the scene
 * itself, its windows, their root views and direct host subviews, and last the controllers below
 * each root. Since nothing is remembered, whatever was changed between two passes is simply found
 * and set again.
 */
#include "shell/window_chrome.h"

#include <vector>

#include "host/native_module.h"
#include "host/screen_view_controller.h"
#include "shell/tarn_mac_vibrancy.h"
#include "shell/tarn_scenes.h"
#include "ui/application.h"
#include "ui/window.h"

namespace tarn::shell {

namespace {
// The JavaScript host's own views: its native views, and surfaces by name.
bool isHostView(const ui::View& v) {
    return dynamic_cast<const host::NativeView*>(&v) != nullptr || v.className().find("Surface") != std::string::npos;
}

void clearBackground(ui::View& v) {
    // An unset background stays unset; only a set colour other than clear is replaced.
    if (v.backgroundColor() && *v.backgroundColor() != ui::Color::clear()) v.setBackgroundColor(ui::Color::clear());
}

void insetScreens(ui::ViewController& root) {
    std::vector<ui::ViewController*> stack{&root};
    while (!stack.empty()) {
        ui::ViewController* vc = stack.back();
        stack.pop_back();
        // Only the top is compared: {64, 5, 6, 7} stays whole, while {0, 5, 6, 7} becomes {64, 0,
        // 0, 0}.
        if (dynamic_cast<host::ScreenViewController*>(vc) && vc->additionalSafeAreaInsets().top != kScreenTopInset)
            vc->setAdditionalSafeAreaInsets(ui::EdgeInsets{kScreenTopInset, 0, 0, 0});
        for (const auto& child : vc->children()) stack.push_back(child.get());
        if (ui::ViewController* presented = vc->presentedViewController()) stack.push_back(presented);
    }
}

void dressScene(ui::WindowScene& scene) {
    if (auto* r = scene.sizeRestrictions()) r->setMinimumSize(kMinimumWindowSize);
    if (auto* t = scene.titlebar()) {
        if (t->titleVisibility() != ui::TitleVisibility::Hidden) t->setTitleVisibility(ui::TitleVisibility::Hidden);
        if (t->toolbar()) t->setToolbar(nullptr);
    }
    if (!scene.title().empty()) scene.setTitle("");
    // The loop walks a copy, so a setter that changes the scene's window list cannot invalidate
    // it.
    for (ui::Window* w : std::vector<ui::Window*>(scene.windows())) {
        ui::ViewController* root = w->rootViewController();
        if (!root) continue;
        if (w->backgroundColor()) w->setBackgroundColor(std::nullopt);
        if (w->isOpaque()) w->setOpaque(false);
        ui::View& rootView = root->view();
        clearBackground(rootView);
        for (ui::View* sub : std::vector<ui::View*>(rootView.subviews())) {
            if (!isHostView(*sub)) continue;
            clearBackground(*sub);
            if (sub->isOpaque()) sub->setOpaque(false);
        }
        insetScreens(*root);
    }
}
} // namespace

void applyWindowChrome() {
    if (ui::Application* app = ui::Application::shared()) {
        for (ui::Scene* s : app->connectedScenes()) {
            auto* ws = dynamic_cast<ui::WindowScene*>(s);
            if (!ws) continue;
            // The About window dresses itself.
            if (s->session().configuration().name == kAboutConfiguration) continue;
            dressScene(*ws);
        }
    }
    // Runs even without an application object, as the desktop windows are reached separately.
    TarnMacVibrancy::apply();
}

} // namespace tarn::shell
