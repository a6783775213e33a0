#pragma once
// Time into the character's look: one BotFrame per drawn frame from the
// frame time, mood, motion and pointer, with a small driver that keeps the
// time origin, the blink schedule, the smoothed gaze and the last palette.
#include <QPointF>
#include <QSizeF>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bot/bot_shapes.h"

namespace tarn::bot {

enum class BotMotion { full, calm, none };
std::optional<BotMotion> botMotionFrom(std::string_view raw);

struct BotPose {
    double sx = 1, sy = 1, ty = 0, rot = 0;
};

struct BotEye {
    double cx = 0, cy = 0, rx = 0, ry = 0, rot = 0;
};

struct BotSleepZ {
    double x = 0, y = 0, size = 0, opacity = 0;
};

struct BotFrame {
    BotPose pose;
    double foot = 0;
    double eyeY = 0;
    double shadowRx = 0;
    double shadowOpacity = 0;
    std::array<BotEye, 2> eyes{};
    bool dome = false;
    std::vector<BotSleepZ> sleepZ;
};

namespace BotCharacterSpec {
BotPose pose(BotFaceMood mood, bool calm, double t);
std::array<BotSleepZ, 3> sleepZ(double t);
} // namespace BotCharacterSpec

class BotCharacterDriver {
public:
    // `uniform` gives numbers in [0, 1); `startSeconds` is the clock's reading at creation.
    BotCharacterDriver(std::function<double()> uniform, double startSeconds);

    const BotResolvedPalette& palette(const std::string& hex, BotFaceMood mood);
    // `seconds` on the same clock as the start.
    BotFrame frame(double seconds, BotShapeKind shape, BotFaceMood mood, BotMotion motion, bool still, bool interactive,
                   QSizeF size);

    std::optional<QPointF> pointer;

    double phase() const { return phase_; }
    double blinkAtMs() const { return blinkAtMs_; }
    double nextBlinkMs() const { return nextBlinkMs_; }
    QPointF gaze() const { return gaze_; }
    int paletteResolutions() const { return resolutions_; }

private:
    std::function<double()> uniform_;
    double phase_;
    double start_;
    double blinkAtMs_ = -1;
    double nextBlinkMs_;
    QPointF gaze_;
    std::optional<double> lastFrameS_;
    std::optional<std::pair<std::string, BotResolvedPalette>> cachedPalette_;
    int resolutions_ = 0;
};

} // namespace tarn::bot
