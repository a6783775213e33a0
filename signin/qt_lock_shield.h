#pragma once
// The lock's shields on Qt: one overlay per top-level window, raised over
// everything in it, holding the keyboard focus. While the application is
// locked they are its input cover: keys, clicks, menus and shortcuts reach
// only the shields, never what is underneath.
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <array>
#include <map>
#include <memory>
#include <vector>

#include "signin/app_lock_state.h"
#include "ui/qt_input_cover.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QGraphicsOpacityEffect;
class QPropertyAnimation;

namespace tarn::signin {

// The four gradient stops of the shield's background.
struct LockShieldPalette {
    QColor stops[4];
};
LockShieldPalette lockShieldPalette(bool dark);
// The swing of the two middle stops at `seconds` since 2001-01-01 UTC.
double lockShieldSwing(double seconds);

// The gradient's colours by squared distance from its centre, in steps.
inline constexpr int kLockShieldLevels = 4096;
using LockShieldColours = std::array<QRgb, kLockShieldLevels>;
LockShieldColours lockShieldColours(const LockShieldPalette& palette, double swing);
// How far, in levels of a colour channel, a pixel's colour can move at most
// when the swing goes from one value to another.
double lockShieldColourShift(const LockShieldPalette& palette, double from, double to);

class QtLockShield final : public QWidget {
public:
    QtLockShield(QWidget* window, TarnLockShieldModel& model, std::function<bool()> reduceMotion);
    ~QtLockShield() override;

    void render(); // from the model
    void setScheme(const std::string& scheme);
    bool dark() const;
    void setIcon(QImage icon);
    void startFade(double seconds);
    void stopFade();
    QLineEdit* passwordField() const { return password_; }
    QPushButton* unlockButton() const { return button_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* subtitleLabel() const { return subtitle_; }
    QWidget* coveredWindow() const { return parentWidget(); }
    // Where the icon and its badge are drawn; empty while the window is too
    // low to show them beside the texts.
    QRectF iconGroupRect() const;
    // Draws the background as it is `seconds` after the reference date.
    void paintBackground(QPainter& p, double seconds) const;
    // Counts paints, so a test or a benchmark sees how often the shield draws.
    std::uint64_t paintCount() const { return paints_; }

protected:
    void paintEvent(QPaintEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    // Input that lands on the shield ends there: nothing passes to the window below.
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    // Tab moves between the shield's own field and button only.
    bool focusNextPrevChild(bool next) override;

private:
    void submit();
    bool fieldTakesKeys() const;
    // The background within `area`, made anew only when its colours or size changed.
    void drawBackground(QPainter& p, double seconds, const QRect& area) const;
    // Whether the background at `seconds` would differ from the one drawn by a level.
    bool backgroundStale(double seconds) const;
    // A frame tick: draws again only when the picture has changed.
    void tick();
    bool breathing(double now) const;
    // Sizes the icon to the room the texts and the button leave.
    void fitHeader();

    TarnLockShieldModel& model_;
    std::function<bool()> reduceMotion_;
    std::string scheme_ = "system";
    QImage icon_;
    mutable QImage background_;                 // the gradient, redrawn into the same memory each frame
    mutable std::vector<std::uint16_t> levels_; // each pixel's step of the gradient, for the left half
    mutable QSize levelsSize_;
    mutable double paintedSwing_ = 0; // what the background was drawn with
    mutable bool paintedDark_ = false;
    mutable bool paintedOnce_ = false;
    int iconSide_ = 0;
    std::uint64_t paints_ = 0;
    QWidget* header_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLabel* message_ = nullptr;
    QPushButton* button_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    QTimer* frames_ = nullptr;
    QGraphicsOpacityEffect* opacity_ = nullptr;
    QPropertyAnimation* fade_ = nullptr;
    std::uint64_t prompted_ = 0;
    double breathingStart_ = 0;
    bool forwardingKey_ = false;
};

// Scenes are the application's top-level windows; a window's key widget is
// its focus widget. While locked, the scenes are the application's input
// cover, and a covered widget that takes the focus gives it back.
class QtLockScenes final : public LockScenes, public QObject, public ui::InputCover {
public:
    QtLockScenes();
    ~QtLockScenes() override;

    // Connects window show, activation, minimising and closing to the state,
    // and covers the application's input while it is locked; null stops.
    void observe(TarnAppLockState* state);

    // ui::InputCover
    bool covering() const override;
    bool isPartOfCover(const QWidget* widget) const override;

    std::vector<LockSceneId> connectedWindowScenes() override;
    std::unique_ptr<LockShieldWindow> makeShieldWindow(LockSceneId scene, TarnLockShieldModel& model,
                                                       const std::string& scheme) override;
    LockWindowId keyWindow(LockSceneId scene) override;
    bool isShieldWindow(LockSceneId scene, LockWindowId window) override;
    void endEditing(LockSceneId scene) override;
    void makeKey(LockSceneId scene, LockWindowId window) override;
    void restoreFocus(LockSceneId scene, LockWindowId window) override;
    bool reduceMotion() override;
    void lockChanged(bool locked) override;
    std::unique_ptr<OwnerPasswordPrompt> askOwnerPassword(std::function<void(std::string password)> submit,
                                                          std::function<void()> cancel) override;

    QtLockShield* shieldOf(const QWidget* window) const;
    void setIcon(const QImage& icon);

protected:
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    friend class QtLockShieldWindow;
    static bool isSceneWindow(const QWidget* w);
    TarnAppLockState* state_ = nullptr;
    std::map<const QWidget*, QPointer<QtLockShield>> shields_;
    std::map<LockWindowId, QPointer<QWidget>> known_; // previous focus widgets, guarded
    QImage icon_;
};

} // namespace tarn::signin
