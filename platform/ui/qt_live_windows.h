#pragma once
// The Qt windows alive now: each adds itself when made and leaves when
// destroyed; the application's event filter takes only their events.
#include <set>

namespace tarn::ui {

class QtWindow;

inline std::set<QtWindow*>& liveWindows() {
    static std::set<QtWindow*> windows;
    return windows;
}

} // namespace tarn::ui
