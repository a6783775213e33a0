#pragma once
// The desktop side of the window chrome: every desktop window of the
// application gets content under a transparent title bar, content corners
// of radius 26, a clear background, and its three window buttons in a row
// or (after "TarnSemaforVertical" with "vertical": true) in a column at the
// top left corner. The About window gets only the transparent title bar.
// Frames are in y-down coordinates: the title-bar container meets the top
// of its parent.
#include <functional>
#include <optional>
#include <vector>

#include "ui/desktop_window.h"

namespace tarn::shell {

inline constexpr const char* kAboutWindowTitleKey = "cz.tarn.aboutWindowTitle";
inline constexpr double kContentCornerRadius = 26;

struct TarnMacVibrancy {
    // Dresses every window of the window source; on its first call it also
    // starts following "TarnSemaforVertical". Main thread.
    static void apply();
    static bool vertical();
    // Starts following "TarnSemaforVertical" (once per process). The
    // application delegate calls it at launch, so a layout asked for before
    // the first pass is not lost.
    static void followLayoutRequests();

    // Where the windows come from: by default the application's desktop
    // windows; none when there is no application to ask.
    using WindowSource = std::function<std::optional<std::vector<ui::DesktopWindow*>>()>;
    static void setWindowSource(WindowSource source);
    // Forgets everything learnt so far (tests): the layout, the natural
    // title-bar height, the dressed windows, the logged placements.
    static void reset();
};

} // namespace tarn::shell
