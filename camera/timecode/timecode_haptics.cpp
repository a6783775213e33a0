/*
 * Chooses a window from a list and reports which feedback a kind maps to, without playing
 * anything. The shared object remembers the window it was last bound to and counts the changes.
 */
#include "timecode/timecode_haptics.h"

#include "core/scheduler.h"
#include "ui/application.h"
#include "ui/scene.h"

namespace tarn::timecode {

ui::Window* feedbackTargetWindow(const std::vector<ui::Window*>& windows) {
    for (ui::Window* w : windows)
        if (w && w->isKeyWindow()) return w;
    return windows.empty() ? nullptr : windows.front();
}

std::vector<ui::Window*> connectedWindows() {
    std::vector<ui::Window*> out;
    ui::Application* app = ui::Application::shared();
    if (!app) return out;
    for (ui::Scene* scene : app->connectedScenes())
        if (auto* ws = dynamic_cast<ui::WindowScene*>(scene))
            out.insert(out.end(), ws->windows().begin(), ws->windows().end());
    return out;
}

TimecodeHaptics& TimecodeHaptics::shared() {
    static TimecodeHaptics haptics;
    return haptics;
}

Feedback TimecodeHaptics::play(const std::string& kind, const std::vector<ui::Window*>& windows) {
    // bound_ and bindings_ have no lock, so calls belong on the main thread.
    TARN_DCHECK_ON_MAIN_THREAD();
    ui::Window* target = feedbackTargetWindow(windows);
    if (!target) return Feedback::None;
    // Repeated calls for the same window keep the binding, so the count grows only when the target
    // changes.
    if (bound_.get() != target) {
        bound_ = ui::Responder::weak(target);
        ++bindings_;
    }
    if (kind == "medium") return Feedback::Medium;
    if (kind == "success") return Feedback::Success;
    // Any other name counts as heavy.
    return Feedback::Heavy;
}

} // namespace tarn::timecode
