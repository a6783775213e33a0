#pragma once
// The program's own images: "TarnAboutIcon" and "KorvaneWordmark", drawn
// at the asked height (device pixels follow the screen's ratio).
#include <QPixmap>

#include <string>

namespace tarn::shell {

// A null pixmap for a name the program has no image for.
QPixmap assetImage(const std::string& name, int height, qreal devicePixelRatio = 1.0);

} // namespace tarn::shell
