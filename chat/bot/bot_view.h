#pragma once
// The bot character on screen: the still and paused rules, one frame
// painted in six layers (shadow, body, gloss, rim, eyes, sleeping letters),
// and the widget that ticks while it may move.
#include <QElapsedTimer>
#include <QRectF>
#include <QTimer>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bot/bot_animation.h"
#include "bot/bot_environment.h"

class QPainter;

namespace tarn::bot {

struct BotRunInputs {
    BotMotion motion = BotMotion::full;
    bool reduceMotion = false;
    bool lowPower = false;
    bool appActive = true;
    bool background = false;
    bool onScreen = false;
};
// Drawn in its static pose.
bool botStill(const BotRunInputs& in);
// The timeline stops; the last frame stays.
bool botPaused(const BotRunInputs& in);

// The design-box rectangle fitted into the view: tight for avatars.
QRectF botViewBox(bool tight);
// Milliseconds between frames: at most 30 per second when calm, else the display's rate.
int botFrameIntervalMs(BotMotion motion, double displayHz);

// Which layers to paint: the body (shadow, fill, gloss, rim), the face
// (eyes, sleeping letters), or both.
enum class BotLayers { all, body, face };

void drawBotFrame(QPainter& p, const BotFrame& frame, const BotShapeGeometry& geometry,
                  const BotResolvedPalette& palette, const QRectF& viewBox, const QSizeF& size,
                  BotLayers layers = BotLayers::all);

// The same, with the body of an upright, unlifted pose (calm breathing, or
// still) taken from a process-wide cache of pictures and only the face
// painted anew: many small avatars then cost a blit and two ellipses each.
void drawBotFrameCached(QPainter& p, const BotFrame& frame, const BotShapeGeometry& geometry,
                        const BotResolvedPalette& palette, const QRectF& viewBox, const QSizeF& size, double dpr);

// That cache holds at most kBotBodyCacheBytes; a view whose picture would be
// larger than kBotBodyPictureMaxBytes (512 × 512 device pixels) is drawn in
// full each time instead.
inline constexpr std::size_t kBotBodyCacheBytes = std::size_t{64} << 20;
inline constexpr std::size_t kBotBodyPictureMaxBytes = std::size_t{1} << 20;

struct BotInputs {
    BotShapeKind shape = BotShapeKind::circle;
    std::string colorHex = "#0A84FF";
    BotFaceMood mood = BotFaceMood::listening;
    bool interactive = true;
    BotMotion motion = BotMotion::full;
    bool tight = false;
    bool operator==(const BotInputs&) const = default;
};

class BotCharacterWidget : public QWidget {
public:
    BotCharacterWidget(BotEnvironment& env, std::function<double()> clock = {}, std::function<double()> uniform = {},
                       QWidget* parent = nullptr);
    ~BotCharacterWidget() override;

    void setInputs(const BotInputs& inputs);
    const BotInputs& inputs() const { return inputs_; }
    BotRunInputs runInputs() const;
    bool ticking() const { return tickMs_ > 0; }
    int intervalMs() const { return tickMs_; }
    const BotFrame& lastFrame() const { return frame_; }
    BotCharacterDriver& driver() { return driver_; }
    // Recomputes the frame at the clock's time.
    void step();
    // A frame of the shared timer: step and repaint.
    void tick();

protected:
    void paintEvent(QPaintEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    double now() const;
    void reconsider();
    void tickEvery(int ms);

    BotEnvironment& env_;
    std::function<double()> clock_;
    QElapsedTimer elapsed_;
    BotCharacterDriver driver_;
    BotInputs inputs_;
    BotFrame frame_;
    bool haveFrame_ = false;
    bool onScreen_ = false;
    int token_ = 0;
    int tickMs_ = 0; // the shared timer it ticks with, 0 while paused
};

} // namespace tarn::bot
