#pragma once
// The window chrome pass: dresses every window of the application. It runs
// after window and scene notifications, once after launch and every 2 s.
// First the scenes (size, title bar, title, backgrounds, the host's screen
// insets), then the desktop windows (TarnMacVibrancy). It reads before it
// writes: apart from the minimum size, a value already as wanted is left.
#include "ui/geometry.h"

namespace tarn::shell {

inline constexpr ui::Size kMinimumWindowSize{960, 640};
inline constexpr double kScreenTopInset = 64.0;

void applyWindowChrome();

} // namespace tarn::shell
