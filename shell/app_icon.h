#pragma once
// Tarn's icon (the mountain lake of the About window) for the windows and
// for the desktop entry, drawn at the sizes desktops ask for.
#include <QIcon>

namespace tarn::shell {

inline constexpr int kAppIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

QIcon applicationIcon();

} // namespace tarn::shell
