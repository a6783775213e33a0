#pragma once
// Haptic feedback for the timecode module. The desktop has no feedback
// hardware: the generators are bound to a window as elsewhere and play nothing.
#include <string>
#include <vector>

#include "core/weak_ptr.h"
#include "ui/window.h"

namespace tarn::timecode {

enum class Feedback { None, Heavy, Medium, Success };

// The first key window of the list, else its first window; none when empty.
ui::Window* feedbackTargetWindow(const std::vector<ui::Window*>& windows);
// The windows of the application's window scenes, scene by scene.
std::vector<ui::Window*> connectedWindows();

class TimecodeHaptics {
public:
    static TimecodeHaptics& shared();

    // Plays `kind` for the target window of `windows`; what was played.
    Feedback play(const std::string& kind, const std::vector<ui::Window*>& windows);
    ui::Window* boundWindow() const { return bound_.get(); }
    // How many times generators were bound to a window.
    int bindings() const { return bindings_; }

private:
    WeakPtr<ui::Window> bound_;
    int bindings_ = 0;
};

} // namespace tarn::timecode
