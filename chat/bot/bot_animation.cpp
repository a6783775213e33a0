/*
 * Computes the drawn state of the character for one moment: body pose, eyes, sleep letters and
 * shadow. The pose and the letters are pure functions of time, while the driver adds what depends
 * on earlier frames: the running blink, the gaze that eases towards the pointer and the last
 * resolved palette. Each frame() call moves that state on, so it should run once per drawn frame
 * with rising times. A still frame takes the rest pose with open eyes and no gaze.
 */
#include "bot/bot_animation.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tarn::bot {
namespace {

constexpr double kPi = std::numbers::pi;

struct BotEyeStyle {
    double offX, offY, rx, ry, rotL, rotR, factorL, factorR;
};

BotEyeStyle botEyeStyle(BotFaceMood mood) {
    switch (mood) {
    case BotFaceMood::listening: return {0, 0, 6, 6, 0, 0, 1, 1};
    case BotFaceMood::thinking: return {2.6, -3, 5.28, 5.28, 0, 0, 1, 1};
    case BotFaceMood::working: return {0, 0, 7.44, 4.08, 0, 0, 1, 1};
    case BotFaceMood::happy: return {0, 0.5, 6.72, 6.72, 0, 0, 1, 1};
    case BotFaceMood::surprised: return {0, -1, 8.16, 8.64, 0, 0, 1, 1};
    case BotFaceMood::curious: return {0, 0, 6, 6, 0, 0, 0.86, 1.28};
    case BotFaceMood::sad: return {0, 2.6, 5.04, 6.72, 14, -14, 1, 1};
    case BotFaceMood::sleeping: return {0, 1.5, 7.2, 1.32, 0, 0, 1, 1};
    }
    // Reached only by a value outside the enumerators, which then looks like listening.
    return {0, 0, 6, 6, 0, 0, 1, 1};
}

bool botBlinks(BotFaceMood mood) {
    return mood != BotFaceMood::working && mood != BotFaceMood::happy && mood != BotFaceMood::sleeping;
}

} // namespace

std::optional<BotMotion> botMotionFrom(std::string_view raw) {
    if (raw == "full") return BotMotion::full;
    if (raw == "calm") return BotMotion::calm;
    if (raw == "none") return BotMotion::none;
    return std::nullopt;
}

namespace BotCharacterSpec {

BotPose pose(BotFaceMood mood, bool calm, double t) {
    // Calm replaces the movement of every mood with the same slow breathing.
    if (calm) {
        const double b = std::sin(2 * t);
        return {1 - 0.006 * b, 1 + 0.012 * b, 0, 0};
    }
    switch (mood) {
    case BotFaceMood::listening:
        return {1 - 0.008 * std::sin(2 * t), 1 + 0.016 * std::sin(2 * t), 0, 1.2 * std::sin(0.7 * t)};
    case BotFaceMood::thinking: return {1, 1 + 0.012 * std::sin(1.6 * t), 0, 4 * std::sin(0.9 * t)};
    case BotFaceMood::working: return {1, 1 + 0.012 * std::sin(14 * t), -2.2 * std::abs(std::sin(7 * t)), 0};
    case BotFaceMood::happy: {
        // A hop every 1.25 s. The sine is positive up to u = 0.8 and peaks at u = 0.4 (t = 0.5 s,
        // ty = -9); max() cuts off its negative rest. From u = 0.78 to the end `c` squashes the
        // body for the landing and is back at 0 when the cycle restarts.
        const double u = std::fmod(t, 1.25) / 1.25;
        const double b = std::max(0.0, std::sin(1.25 * kPi * u));
        const double c = u > 0.78 ? std::sin(kPi * (u - 0.78) / 0.22) : 0;
        return {1 + 0.07 * c - 0.02 * b, 1 - 0.09 * c + 0.04 * b, -9 * b, 0};
    }
    case BotFaceMood::surprised: {
        // One short jump in the first 0.35 s of each 3.2 s, then rest.
        const double s = std::fmod(t, 3.2);
        const double b = s < 0.35 ? std::sin(kPi * s / 0.35) : 0;
        return {1 - 0.03 * b, 1 + 0.06 * b, -3 * b, 0};
    }
    case BotFaceMood::curious: return {1, 1 + 0.012 * std::sin(2.2 * t), 0, 2 * std::sin(1.1 * t) - 7};
    case BotFaceMood::sad: return {1.015, 0.97 + 0.01 * std::sin(t), 1, 0};
    case BotFaceMood::sleeping: return {1 - 0.012 * std::sin(1.3 * t), 1 + 0.028 * std::sin(1.3 * t), 0, 0};
    }
    return {};
}

std::array<BotSleepZ, 3> sleepZ(double t) {
    std::array<BotSleepZ, 3> out{};
    const double s = 0.45 * t;
    for (int k = 0; k < 3; ++k) {
        // The letters run a third of a cycle apart and each cycle lasts 1 / 0.45 ≈ 2.2 s. The
        // opacity is 0 at both ends of p, which hides the jump from the top back to the start.
        const double p = std::fmod(k / 3.0 + s, 1.0);
        out[static_cast<std::size_t>(k)] = {70 + 14 * p + 2 * k, 30 - 26 * p, 9.0 + 2 * k, 0.9 * std::sin(kPi * p)};
    }
    return out;
}

} // namespace BotCharacterSpec

// Members are initialised in the order the class declares them, so the first draw sets the phase
// (0 to 10 s) and the second the first blink (600 to 3000 ms).
BotCharacterDriver::BotCharacterDriver(std::function<double()> uniform, double startSeconds)
    : uniform_(std::move(uniform)),
      phase_(10 * uniform_()),
      start_(startSeconds),
      nextBlinkMs_(600 + 2400 * uniform_()) {}

// Only the last colour and mood are kept. The returned reference is good until a call with another
// pair replaces the entry.
const BotResolvedPalette& BotCharacterDriver::palette(const std::string& hex, BotFaceMood mood) {
    std::string key = hex + "|" + botRaw(mood);
    if (!cachedPalette_ || cachedPalette_->first != key) {
        cachedPalette_.emplace(std::move(key), BotResolvedPalette(BotCharacterSpec::palette(hex, mood)));
        ++resolutions_;
    }
    return cachedPalette_->second;
}

BotFrame BotCharacterDriver::frame(double seconds, BotShapeKind shape, BotFaceMood mood, BotMotion motion, bool still,
                                   bool interactive, QSizeF size) {
    const double elapsed = seconds - start_;
    // The random phase shifts the movement only; blinks and gaze steps run on `elapsed`.
    const double t = phase_ + elapsed;
    const BotShapeSpec& spec = botShapeSpec(shape);
    BotFrame f;
    f.pose = still ? BotPose{} : BotCharacterSpec::pose(mood, motion == BotMotion::calm, t);
    // 1 at the top of the happy hop. The sad pose sits at ty = 1, so lift becomes -1/9 and the
    // shadow grows slightly.
    const double lift = std::min(1.0, f.pose.ty / -9.0);

    double open = 1;
    if (botBlinks(mood) && !still) {
        const double nowMs = 1000 * elapsed;
        // -1 means that no blink is running. A blink starts at the time of this frame and not when
        // it was due, so a late frame still shows it from the beginning.
        if (blinkAtMs_ < 0 && nowMs > nextBlinkMs_) blinkAtMs_ = nowMs;
        if (blinkAtMs_ >= 0) {
            const double d = nowMs - blinkAtMs_;
            if (d >= 0 && d < 150) {
                // Halfway, at 75 ms, the eye is down to 1 - 0.86 = 0.14 of its height.
                open = 1 - 0.86 * std::sin(kPi * d / 150);
            } else if (d >= 150) {
                blinkAtMs_ = -1;
                nextBlinkMs_ = nowMs + 2200 + 3600 * uniform_();
            }
        }
    }

    QPointF target;
    if (mood == BotFaceMood::curious && interactive && !still && pointer) {
        const double dx = pointer->x() - 0.5 * size.width();
        const double dy = pointer->y() - 0.45 * size.height();
        const double dist = std::sqrt(dx * dx + dy * dy);
        // Near the centre the direction is not normalised, which avoids dividing by a distance of
        // zero.
        if (dist <= 1) {
            target = {3 * dx / 260, 2.4 * dy / 260};
        } else {
            // The pull grows with distance up to 260 and then stays: 130 to the right gives 1.5,
            // 520 gives 3.
            const double k = std::min(dist / 260, 1.0);
            target = {3 * k * dx / dist, 2.4 * k * dy / dist};
        }
    }

    double m = 1;
    if (lastFrameS_) {
        const double dt = elapsed - *lastFrameS_;
        // Counts the time passed in sixtieths of a second, each closing 18 % of the remaining
        // distance, so the easing does not depend on the frame rate. A pause of 0.1 s or more
        // counts as six steps, and time running backwards as none.
        m = dt < 0.1 ? 60 * std::max(dt, 0.0) : 6;
    }
    lastFrameS_ = elapsed;
    gaze_ = still ? QPointF() : gaze_ + (target - gaze_) * (1 - std::pow(0.82, m));

    const BotEyeStyle style = botEyeStyle(mood);
    QPointF off = gaze_ + QPointF(style.offX, style.offY);
    // Negative means unset; the pulsing height of a working eye replaces the usual one below.
    double ryWorking = -1;
    if (mood == BotFaceMood::working && motion == BotMotion::full && !still) {
        off.rx() += 3 * std::sin(3.2 * t);
        ryWorking = std::max((1 + 0.08 * std::sin(6 * t)) * 4.08, 0.5);
    }
    for (int i = 0; i < 2; ++i) {
        const double factor = i == 0 ? style.factorL : style.factorR;
        BotEye& eye = f.eyes[static_cast<std::size_t>(i)];
        eye.cx = 50 + (i == 0 ? -spec.eyeDx : spec.eyeDx) + off.x();
        eye.cy = spec.eyeY + off.y();
        eye.rx = style.rx * factor;
        eye.ry = ryWorking >= 0 ? ryWorking : std::max(open * style.ry * factor, 0.5);
        eye.rot = i == 0 ? style.rotL : style.rotR;
    }

    if (mood == BotFaceMood::sleeping) {
        // At 0.3 the middle letter stands at p = 1/3 + 0.135 ≈ 0.468, about halfway up, and it is
        // the only one left visible.
        auto letters = BotCharacterSpec::sleepZ(still ? 0.3 : t);
        if (still) {
            letters[0].opacity = 0;
            letters[1].opacity = 0.8;
            letters[2].opacity = 0;
        }
        f.sleepZ.assign(letters.begin(), letters.end());
    }
    f.dome = mood == BotFaceMood::happy;
    f.foot = spec.foot;
    f.eyeY = spec.eyeY;
    f.shadowRx = (1 - 0.25 * lift) * 28 * f.pose.sx;
    f.shadowOpacity = (1 - 0.4 * lift) * 0.2;
    return f;
}

} // namespace tarn::bot
