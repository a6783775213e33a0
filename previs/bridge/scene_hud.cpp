/*
 * Formats one sample of the statistics as three text lines, or four when a GPU time was measured.
 * Triangles and decimals go through one QLocale; the light counts are printed plainly.
 */
#include "bridge/scene_hud.h"

#include <QLocale>

namespace tarn::previs {

std::vector<std::string> sceneHudLines(const NativeStats& stats, const std::string& locale) {
    const QLocale loc(QString::fromStdString(locale));
    // With cs_CZ, 59.94 at 0 decimals reads 60 and 0.75 at 2 decimals reads 0,75.
    auto number = [&](double v, int decimals) { return loc.toString(v, 'f', decimals).toStdString(); };
    std::vector<std::string> lines;
    lines.push_back(number(stats.fps, 0) + " fps · 1 % " + number(stats.low1, 0));
    lines.push_back(loc.toString(static_cast<qlonglong>(stats.triangles)).toStdString() + " △ · " +
                    std::to_string(stats.lights) + " světel · " + std::to_string(stats.shadowedLights) + " se stínem");
    lines.push_back(stats.quality + " · měřítko " + number(stats.renderScale, 2));
    if (stats.gpuMs) lines.push_back("GPU " + number(*stats.gpuMs, 1) + " ms · " + stats.post);
    return lines;
}

} // namespace tarn::previs
