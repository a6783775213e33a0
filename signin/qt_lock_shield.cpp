/*
 * Covers windows with a painted shield for the app lock and tells the lock state what the windows
 * do. QtLockScenes watches the application's events, passes showing, activation, minimising and
 * hiding to the observed state, and makes a QtLockShield for a window when asked, handed out
 * behind a QtLockShieldWindow. The shields share one model: its change handler renders them again,
 * and a typed password leaves through its onUnlock. The maps of shields and remembered focus hold
 * guarded pointers, so a deleted widget reads as null.
 */
#include "signin/qt_lock_shield.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "core/user_defaults.h"
#include "signin/owner_auth.h"
#include "signin/qt_owner_password_dialog.h"
#include "signin/qt_secret_field.h"

namespace tarn::signin {
namespace {

// The badge is a third of the icon, 44 of 132, and keeps that ratio when fitHeader shrinks the
// icon.
constexpr int kShieldIconSize = 132;
constexpr int kShieldBadgeSize = 44;
constexpr int kShieldButtonMaxWidth = 360;
constexpr int kShieldHeaderMaxWidth = 400;
// Below this the icon is left out rather than drawn over the texts.
constexpr int kShieldIconMinSide = 32;
constexpr double kShieldBreathSeconds = 2.2;
constexpr double kShieldReferenceEpoch = 978307200.0; // 2001-01-01 00:00:00 UTC

// The gradient reaches its last stop at 1.4 of the ellipse's radii: a step is
// this much squared distance.
constexpr double kShieldLevelScale = (kLockShieldLevels - 1) / (1.4 * 1.4);

// Texts from JavaScript are shown as typed: never markup, and a button's
// '&' is no mnemonic.
QString shieldButtonText(const std::string& text) {
    return QString::fromStdString(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// Taken from the wall clock and a fixed moment, so shields on several windows swing in step
// whenever each was made.
double shieldSecondsSinceReference() {
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - kShieldReferenceEpoch;
}

// A scene's shield as the lock state sees it.
class QtLockShieldWindow final : public LockShieldWindow {
public:
    // The shield is a child of the window it covers and can be deleted with it. The guarded
    // pointer then turns null, and each call here becomes a no-op or reports a hidden shield.
    explicit QtLockShieldWindow(QtLockShield* shield) : shield_(shield) {}
    ~QtLockShieldWindow() override {
        // Deferred, since the lock state may drop this object while one of the shield's own
        // handlers is still running.
        if (shield_) shield_->deleteLater();
    }
    bool isHidden() const override { return !shield_ || shield_->isHidden(); }
    void show() override {
        if (!shield_) return;
        // A fade still running would leave the shield partly transparent, so it ends first. render
        // comes last because it starts the frames and moves the focus only on a visible shield.
        shield_->stopFade();
        shield_->setGeometry(shield_->coveredWindow()->rect());
        shield_->show();
        shield_->raise();
        shield_->render();
    }
    void hide() override {
        if (!shield_) return;
        shield_->stopFade();
        shield_->hide();
    }
    void fadeOut(double seconds) override {
        if (shield_) shield_->startFade(seconds);
    }
    // On a desktop one window is active at a time; what each window keeps
    // is its focus widget, so the shield is "key" when it holds that.
    bool isKey() const override {
        if (!shield_) return false;
        QWidget* focus = shield_->coveredWindow()->focusWidget();
        return focus && (focus == shield_ || shield_->isAncestorOf(focus));
    }
    void makeKey() override {
        if (!shield_) return;
        // Without a visible field the shield itself takes the focus, so keys still end there and
        // not in the window behind.
        if (shield_->passwordField()->isVisible()) {
            shield_->passwordField()->setFocus(Qt::OtherFocusReason);
        } else {
            shield_->setFocus(Qt::OtherFocusReason);
        }
    }
    void setScheme(const std::string& scheme) override {
        if (shield_) shield_->setScheme(scheme);
    }

private:
    QPointer<QtLockShield> shield_;
};

// The dialog asking for the password before the lock goes on, as the lock state holds it.
class QtOwnerPasswordPrompt final : public OwnerPasswordPrompt {
public:
    explicit QtOwnerPasswordPrompt(QtOwnerPasswordDialog* dialog) : dialog_(dialog) {}
    ~QtOwnerPasswordPrompt() override {
        if (!dialog_) return;
        // The handlers go first, so nothing the dialog does while hiding or waiting for deletion
        // reaches the lock state any more.
        dialog_->onSubmit = nullptr;
        dialog_->onCancel = nullptr;
        dialog_->hide();
        dialog_->deleteLater(); // it may be the one calling back
    }
    // The destructor takes the dialog down, so a copy going away would close it under the other
    // holder.
    QtOwnerPasswordPrompt(const QtOwnerPasswordPrompt&) = delete;
    QtOwnerPasswordPrompt& operator=(const QtOwnerPasswordPrompt&) = delete;
    void setChecking(bool on) override {
        if (dialog_) dialog_->setChecking(on);
    }
    void setMessage(const std::string& message) override {
        if (dialog_) dialog_->setMessage(message);
    }

private:
    QPointer<QtOwnerPasswordDialog> dialog_;
};

} // namespace

// Four stops from the centre of the ellipse outwards. The outermost colour is the same in both
// schemes.
LockShieldPalette lockShieldPalette(bool dark) {
    if (dark) return {{QColor(0, 0, 0), QColor(7, 5, 20), QColor(47, 90, 155), QColor(197, 227, 255)}};
    return {{QColor(255, 255, 255), QColor(226, 238, 251), QColor(174, 206, 239), QColor(197, 227, 255)}};
}

// Runs between -0.03 and 0.03 once in ten seconds: 0 at 0 s, 0.03 at 2.5 s, -0.03 at 7.5 s. This
// small range keeps the two moving stops in order between 0 and 1, so no span between stops
// shrinks to nothing.
double lockShieldSwing(double seconds) { return 0.03 * std::sin(2 * std::numbers::pi * seconds / 10.0); }

double lockShieldColourShift(const LockShieldPalette& palette, double from, double to) {
    // Between two stops a colour moves with the stops' places: by its stops'
    // difference over their span for each unit the span's ends move, most
    // where the span is narrowest.
    const double lo = std::min(from, to), hi = std::max(from, to);
    // The spans between the stops 0, 0.4 + swing, 0.72 + swing and 1, each at its narrowest over
    // the move: the first at the lower swing, the last at the higher. The middle one moves as a
    // whole and keeps its 0.32.
    const double spans[3] = {0.4 + lo, 0.32, 0.28 - hi};
    double steepest = 0;
    for (int k = 0; k < 3; ++k) {
        const QColor& a = palette.stops[k];
        const QColor& b = palette.stops[k + 1];
        const int diff =
            std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
        steepest = std::max(steepest, diff / spans[k]);
    }
    // An upper bound in colour levels. In the dark palette the last pair differs by 150 in red, so
    // a swing from 0 to 0.002 gives 0.002 * 150 / 0.278, about 1.08: enough for a redraw.
    return (hi - lo) * steepest;
}

LockShieldColours lockShieldColours(const LockShieldPalette& palette, double swing) {
    // The distance of each step from the centre, made once.
    static const auto distances = [] {
        // Steps are even in squared distance, which spares a square root for each pixel; the root
        // is taken here instead. The last entry is 1, the place of the last stop.
        std::array<double, kLockShieldLevels> d{};
        for (int i = 0; i < kLockShieldLevels; ++i)
            d[static_cast<std::size_t>(i)] = std::sqrt(static_cast<double>(i) / (kLockShieldLevels - 1));
        return d;
    }();
    const double stops[4] = {0.0, 0.4 + swing, 0.72 + swing, 1.0};
    LockShieldColours colours{};
    int k = 0;
    for (int i = 0; i < kLockShieldLevels; ++i) {
        const double t = distances[static_cast<std::size_t>(i)];
        while (k < 2 && t > stops[k + 1]) ++k; // the distances grow
        // With no swing, a distance of 0.56 lies halfway between 0.4 and 0.72, so f is 0.5 and the
        // dark red goes from 7 and 47 to 27.
        const double span = stops[k + 1] - stops[k];
        const double f = span > 0 ? std::clamp((t - stops[k]) / span, 0.0, 1.0) : 1.0;
        const QColor& a = palette.stops[k];
        const QColor& b = palette.stops[k + 1];
        auto mix = [f](int x, int y) { return static_cast<int>(std::lround(x + (y - x) * f)); };
        colours[static_cast<std::size_t>(i)] =
            qRgb(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()));
    }
    return colours;
}

// The window becomes the parent, and its events are watched to keep the shield at its size.
// reduceMotion is called unchecked from painting and the timer, so it must hold a function.
QtLockShield::QtLockShield(QWidget* window, TarnLockShieldModel& model, std::function<bool()> reduceMotion)
    : QWidget(window), model_(model), reduceMotion_(std::move(reduceMotion)) {
    setObjectName("TarnLockShield");
    setFocusPolicy(Qt::StrongFocus);
    // The shield paints its whole exposed area itself, so Qt need not clear it first.
    setAttribute(Qt::WA_NoSystemBackground);
    // Mouse events the shield or its children leave unhandled stop here instead of going up to the
    // covered window.
    setAttribute(Qt::WA_NoMousePropagation);
    setAccessibleName(QString::fromStdString(model_.config().title));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 0, 24, 24);
    column->setSpacing(0);
    column->addSpacing(24);
    column->addStretch(1);
    header_ = new QWidget(this);
    iconSide_ = kShieldIconSize;
    // The header is an empty place holder: paintEvent draws the icon over its geometry. The 8
    // leaves room for the badge's overhang, the 24 is the gap above the title.
    header_->setFixedSize(iconSide_ + 8, iconSide_ + 8 + 24);
    header_->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(header_, 0, Qt::AlignHCenter);
    title_ = new QLabel(this);
    title_->setTextFormat(Qt::PlainText);
    title_->setWordWrap(true);
    title_->setAlignment(Qt::AlignCenter);
    title_->setMaximumWidth(kShieldHeaderMaxWidth);
    QFont titleFont = title_->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.8);
    titleFont.setBold(true);
    title_->setFont(titleFont);
    column->addWidget(title_, 0, Qt::AlignHCenter);
    column->addSpacing(8);
    subtitle_ = new QLabel(this);
    subtitle_->setTextFormat(Qt::PlainText);
    subtitle_->setWordWrap(true);
    subtitle_->setAlignment(Qt::AlignCenter);
    subtitle_->setMaximumWidth(kShieldHeaderMaxWidth);
    column->addWidget(subtitle_, 0, Qt::AlignHCenter);
    column->addSpacing(24);
    column->addStretch(1);

    password_ = new QLineEdit(this);
    makeSecretField(password_);
    password_->setPlaceholderText(QStringLiteral("Heslo"));
    password_->setAccessibleName(QStringLiteral("Heslo"));
    password_->setMaximumWidth(kShieldButtonMaxWidth);
    password_->setMinimumWidth(240);
    column->addWidget(password_, 0, Qt::AlignHCenter);
    message_ = new QLabel(this);
    message_->setTextFormat(Qt::PlainText);
    message_->setAlignment(Qt::AlignCenter);
    column->addWidget(message_, 0, Qt::AlignHCenter);
    column->addSpacing(8);
    button_ = new QPushButton(this);
    button_->setMaximumWidth(kShieldButtonMaxWidth);
    button_->setMinimumSize(240, 44);
    button_->setDefault(true);
    column->addWidget(button_, 0, Qt::AlignHCenter);
    spinner_ = new QProgressBar(this);
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setMaximumSize(kShieldButtonMaxWidth, 6);
    column->addWidget(spinner_, 0, Qt::AlignHCenter);
    // Keeps the button's place when the spinner or the button is invisible.
    auto keep = [](QWidget* w) {
        QSizePolicy p = w->sizePolicy();
        p.setRetainSizeWhenHidden(true);
        w->setSizePolicy(p);
    };
    // Hiding the field or the spinner thus moves nothing, and fitHeader can count their heights
    // whether they show or not.
    keep(spinner_);
    keep(button_);
    keep(password_);
    keep(message_);

    QObject::connect(button_, &QPushButton::clicked, this, [this] { submit(); });
    QObject::connect(password_, &QLineEdit::returnPressed, this, [this] { submit(); });

    frames_ = new QTimer(this);
    frames_->setInterval(16);
    QObject::connect(frames_, &QTimer::timeout, this, [this] { tick(); });
    breathingStart_ = shieldSecondsSinceReference();
    window->installEventFilter(this);
    // A made-up resize goes through the filter, so the geometry, the label widths and the icon's
    // size are right before the first real one.
    QResizeEvent sized(window->size(), window->size());
    eventFilter(window, &sized);
    // Hidden explicitly, as Qt would otherwise show this child along with its window.
    hide();
}

QtLockShield::~QtLockShield() = default;

void QtLockShield::submit() {
    // Checked before the field is read, so Return or a click during a running check leaves the
    // typed text alone.
    if (!model_.interactive() || model_.authenticating()) return;
    std::string password = takeSecret(password_);
    if (model_.onUnlock) {
        model_.onUnlock(std::move(password));
    } else {
        // With no handler there is nobody to pass the password to, so this copy is wiped here.
        wipeSecret(password);
    }
}

// Brings every widget in line with the model and may be called at any time and repeatedly. It also
// starts or stops the frame timer, so a change of visibility or of the motion setting takes effect
// here.
void QtLockShield::render() {
    const auto& c = model_.config();
    title_->setText(QString::fromStdString(c.title));
    subtitle_->setText(QString::fromStdString(c.subtitle));
    button_->setText(shieldButtonText(c.unlockLabel));
    button_->setAccessibleName(QString::fromStdString(c.unlockAccessibilityLabel));
    setAccessibleName(QString::fromStdString(c.title));
    button_->setEnabled(!model_.authenticating());
    password_->setEnabled(!model_.authenticating());
    spinner_->setVisible(model_.authenticating());
    const bool interactive = model_.interactive();
    button_->setVisible(interactive);
    password_->setVisible(interactive);
    message_->setVisible(interactive && !model_.message().empty());
    message_->setText(QString::fromStdString(model_.message()));
    const QColor text = dark() ? QColor(255, 255, 255) : QColor(0, 0, 0);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, text);
    title_->setPalette(pal);
    subtitle_->setPalette(pal);
    message_->setPalette(pal);
    // Each new prompt takes the focus once. While the shield is hidden the count is not marked as
    // seen, so the render after showing still does it; later renders leave the focus where the
    // user put it.
    if (model_.promptCount() != prompted_ && interactive && isVisible()) {
        prompted_ = model_.promptCount();
        password_->setFocus(Qt::OtherFocusReason);
    }
    const bool animate = isVisible() && !reduceMotion_();
    if (animate && !frames_->isActive()) frames_->start();
    if (!animate) frames_->stop();
    fitHeader();
    update();
}

// True for the first 4.4 s after construction, once out and back. The lower bound matters when the
// system clock is set back.
bool QtLockShield::breathing(double now) const {
    const double e = now - breathingStart_;
    return !reduceMotion_() && e >= 0 && e < 2 * kShieldBreathSeconds;
}

void QtLockShield::tick() {
    // The swing is slow: a pixel's colour moves by a whole level a few times a
    // second at most, so most frames would draw the same picture again. While
    // the icon breathes, the icon alone is drawn in between.
    const double now = shieldSecondsSinceReference();
    if (backgroundStale(now)) {
        update();
    } else if (breathing(now) || breathing(now - 0.1)) {
        update(iconGroupRect().adjusted(-8, -8, 8, 8).toAlignedRect());
    }
}

bool QtLockShield::backgroundStale(double seconds) const {
    // The first paint, a new size or a switched scheme make the kept image useless whatever the
    // swing.
    if (!paintedOnce_ || background_.size() != size() || paintedDark_ != dark()) return true;
    const double w = reduceMotion_() ? 0.0 : lockShieldSwing(seconds);
    // Measured from the swing that was painted, not from the last frame, so moves too small to see
    // add up until they reach a level.
    return lockShieldColourShift(lockShieldPalette(paintedDark_), paintedSwing_, w) >= 1.0;
}

void QtLockShield::fitHeader() {
    // The texts, the field and the button keep their room; the icon takes what is left, up to its size.
    auto height = [](const QWidget* w) {
        // The wrapped labels have a fixed width, so their minimum width is the one they wrap at.
        return w->hasHeightForWidth() ? w->heightForWidth(std::max(1, w->minimumWidth())) : w->sizeHint().height();
    };
    // These numbers repeat the spacings and the bottom margin set in the constructor; a change
    // there needs the same change here.
    const int others = 24 + height(title_) + 8 + height(subtitle_) + 24 + password_->sizeHint().height() +
                       height(message_) + 8 + std::max(button_->minimumHeight(), button_->sizeHint().height()) +
                       spinner_->sizeHint().height() + 24;
    // With 420 taken by the others, a height of 700 leaves 248 and the icon gets its full 132; 500
    // leaves 48, which is used as it is; 480 leaves 28, under the minimum, so the icon goes.
    int side = std::clamp(this->height() - others - 8 - 24, 0, kShieldIconSize);
    if (side < kShieldIconMinSide) side = 0;
    // Nothing more happens for the same size, so the calls from render and each resize do not lay
    // the column out again.
    if (side == iconSide_) return;
    iconSide_ = side;
    if (side == 0) {
        header_->setFixedSize(0, 0);
    } else {
        header_->setFixedSize(side + 8, side + 8 + 24);
    }
    update();
}

QRectF QtLockShield::iconGroupRect() const {
    if (iconSide_ == 0) return {};
    const QRectF h = header_->geometry();
    // The icon at rest, moved 4 left of the header's centre to balance the badge. At full size the
    // badge runs from 92 to 136 from the icon's left edge, 4 beyond its right. paintEvent places
    // both by the same figures.
    const QRectF icon(h.center().x() - 4 - iconSide_ / 2.0, h.top(), iconSide_, iconSide_);
    const double badge = iconSide_ * (double(kShieldBadgeSize) / kShieldIconSize);
    return icon.united(QRectF(icon.right() - badge + 4, icon.bottom() - badge + 4, badge, badge));
}

void QtLockShield::setScheme(const std::string& scheme) {
    scheme_ = scheme;
    render();
}

// Any scheme other than "dark" or "light" follows the application's palette, read anew on each
// call.
bool QtLockShield::dark() const {
    if (scheme_ == "dark") return true;
    if (scheme_ == "light") return false;
    return QApplication::palette().color(QPalette::Window).lightness() < 128;
}

void QtLockShield::setIcon(QImage icon) {
    icon_ = std::move(icon);
    update();
}

void QtLockShield::startFade(double seconds) {
    // An earlier fade is removed first, so there is one effect and one animation at most and the
    // new fade starts from full opacity.
    stopFade();
    opacity_ = new QGraphicsOpacityEffect(this);
    opacity_->setOpacity(1.0);
    setGraphicsEffect(opacity_);
    fade_ = new QPropertyAnimation(opacity_, "opacity", this);
    // In milliseconds, so 0.5 s becomes 500. The end of the animation hides nothing: the shield
    // stays a visible widget at opacity 0 until hide is called.
    fade_->setDuration(static_cast<int>(seconds * 1000));
    fade_->setStartValue(1.0);
    fade_->setEndValue(0.0);
    fade_->start();
}

void QtLockShield::stopFade() {
    // The animation goes before the effect it drives. Taking the effect off also brings the shield
    // back to full opacity.
    if (fade_) {
        fade_->stop();
        delete fade_;
        fade_ = nullptr;
    }
    if (opacity_) {
        setGraphicsEffect(nullptr); // deletes the effect
        opacity_ = nullptr;
    }
}

void QtLockShield::paintBackground(QPainter& p, double seconds) const {
    drawBackground(p, seconds, QRect(0, 0, width(), height()));
}

// Copies the exposed area from the kept image and paints that image anew only when it is stale. A
// new image always covers the whole shield, even for a small area, so later calls can copy any
// part of it.
void QtLockShield::drawBackground(QPainter& p, double seconds, const QRect& area) const {
    if (!backgroundStale(seconds)) {
        p.drawImage(area, background_, area); // no pixel would change: only what is exposed
        return;
    }
    const double w = reduceMotion_() ? 0.0 : lockShieldSwing(seconds);
    const int width = std::max(1, this->width());
    const int height = std::max(1, this->height());
    if (background_.size() != QSize(width, height)) background_ = QImage(width, height, QImage::Format_RGB32);

    // An ellipse over the whole window: a unit circle scaled to its size,
    // centred at (0.5, 0.15) of it. Each pixel's step depends on the size
    // only, so it is worked out once per size; a new picture is then a lookup
    // per pixel, and the right half mirrors the left around the centre column.
    const int half = (width + 1) / 2;
    if (levelsSize_ != QSize(width, height)) {
        levelsSize_ = QSize(width, height);
        levels_.resize(static_cast<std::size_t>(half) * static_cast<std::size_t>(height));
        // The centre lies 0.15 down and the vertical radius is half the height, so the bottom edge
        // is 1.7 radii away, past the 1.4 of the last stop.
        const double cx = width * 0.5, cy = height * 0.15, sx = width / 2.0, sy = height / 2.0;
        std::vector<double> columns(static_cast<std::size_t>(half));
        for (int x = 0; x < half; ++x) {
            const double u = (x + 0.5 - cx) / sx;
            // The squared distance is a sum of a column's part and a row's part, so each is worked
            // out once and a pixel costs one addition. The cap below keeps every step within the
            // colour table.
            columns[static_cast<std::size_t>(x)] = u * u * kShieldLevelScale;
        }
        for (int y = 0; y < height; ++y) {
            const double v = (y + 0.5 - cy) / sy;
            const double row = v * v * kShieldLevelScale;
            std::uint16_t* out = levels_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(half);
            for (int x = 0; x < half; ++x)
                out[x] = static_cast<std::uint16_t>(
                    std::min(columns[static_cast<std::size_t>(x)] + row, double(kLockShieldLevels - 1)));
        }
    }
    // What the image shows is noted with the image itself; backgroundStale compares against these
    // values, so they must change together.
    paintedDark_ = dark();
    paintedSwing_ = w;
    paintedOnce_ = true;
    const LockShieldColours colours = lockShieldColours(lockShieldPalette(paintedDark_), w);
    for (int y = 0; y < height; ++y) {
        const std::uint16_t* in = levels_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(half);
        // Valid because the image's 32-bit format stores each pixel as one QRgb.
        auto* out = reinterpret_cast<QRgb*>(background_.scanLine(y));
        for (int x = 0; x < half; ++x) out[x] = colours[in[x]];
        // Reads only from the left half, which the loop before has already filled for this row.
        for (int x = half; x < width; ++x) out[x] = out[width - 1 - x];
    }
    p.drawImage(area, background_, area);
}

void QtLockShield::paintEvent(QPaintEvent* e) {
    ++paints_;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double now = shieldSecondsSinceReference();
    drawBackground(p, now, e->rect());
    if (iconSide_ == 0) return;

    // The icon breathes once through 1.05 and back, 2.2 s each way.
    double scale = 1.0;
    if (breathing(now)) {
        const double e = now - breathingStart_;
        const double k =
            e < kShieldBreathSeconds ? e / kShieldBreathSeconds : (2 * kShieldBreathSeconds - e) / kShieldBreathSeconds;
        // The cosine eases both ends: the scale is 1 at the start, 1.025 after 1.1 s, 1.05 after
        // 2.2 s and back at 1 after 4.4 s.
        scale = 1.0 + 0.05 * (0.5 - 0.5 * std::cos(std::numbers::pi * k));
    }
    const QRectF h = header_->geometry();
    const QPointF centre(h.center().x() - 4, h.top() + iconSide_ / 2.0);
    const double side = iconSide_ * scale;
    const QRectF iconRect(centre.x() - side / 2, centre.y() - side / 2, side, side);
    QPainterPath circle;
    circle.addEllipse(iconRect);
    p.save();
    p.setClipPath(circle);
    if (!icon_.isNull()) {
        // Fills the circle, cropping what is over.
        QSizeF s = QSizeF(icon_.size()).scaled(iconRect.size(), Qt::KeepAspectRatioByExpanding);
        QRectF target(iconRect.center().x() - s.width() / 2, iconRect.center().y() - s.height() / 2, s.width(),
                      s.height());
        p.drawImage(target, icon_);
    } else {
        p.fillPath(circle, dark() ? QColor(255, 255, 255, 40) : QColor(255, 255, 255, 150));
    }
    // Lifts the circle's clip, since the badge reaches past the circle's edge.
    p.restore();

    // The lock badge over the lower right edge, scaled with the icon.
    const double badgeScale = double(iconSide_) / kShieldIconSize;
    const double badgeSide = kShieldBadgeSize * badgeScale;
    // Reckoned from the resting size, so the badge stays still while the icon breathes.
    const QPointF c(iconRect.center().x() + iconSide_ / 2.0 - badgeSide / 2 + 4,
                    iconRect.center().y() + iconSide_ / 2.0 - badgeSide / 2 + 4);
    // The badge is drawn at its full size about its centre and scaled there.
    p.translate(c);
    p.scale(badgeScale, badgeScale);
    const double r = kShieldBadgeSize / 2.0;
    p.setPen(QPen(QColor(255, 255, 255, 140), 1));
    p.setBrush(dark() ? QColor(40, 50, 70, 220) : QColor(245, 248, 252, 230));
    p.drawEllipse(QRectF(-r, -r, 2 * r, 2 * r));
    const QColor glyph = dark() ? QColor(255, 255, 255) : QColor(0, 0, 0);
    p.setPen(QPen(glyph, 2.2));
    p.setBrush(Qt::NoBrush);
    // Qt counts angles in sixteenths of a degree, so this is the upper half of the ellipse. Its
    // ends lie at y -4, where the two lines take over, and the body covers their lower ends.
    p.drawArc(QRectF(-6, -11, 12, 14), 0, 180 * 16);
    p.drawLine(QPointF(-6, -4), QPointF(-6, 0));
    p.drawLine(QPointF(6, -4), QPointF(6, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glyph);
    p.drawRoundedRect(QRectF(-9, -2, 18, 13), 2.5, 2.5);
}

bool QtLockShield::eventFilter(QObject* o, QEvent* e) {
    if (o == parentWidget() && e->type() == QEvent::Resize) {
        // The shield is in no layout of the window, so it follows the size by hand.
        setGeometry(parentWidget()->rect());
        // Wrapped labels take their width from here, up to the header's 400.
        const int text = std::max(0, std::min(kShieldHeaderMaxWidth, parentWidget()->width() - 48));
        title_->setFixedWidth(text);
        subtitle_->setFixedWidth(text);
        fitHeader();
        raise();
    }
    if (o == parentWidget() && e->type() == QEvent::ChildAdded && isVisible()) {
        // A child added later would otherwise sit above the shield.
        QTimer::singleShot(0, this, [self = QPointer<QtLockShield>(this)] {
            if (self) self->raise();
        });
    }
    // The base class does not consume the event, so the window handles its own resize as usual.
    return QWidget::eventFilter(o, e);
}

void QtLockShield::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (!reduceMotion_() && !frames_->isActive()) frames_->start();
}

void QtLockShield::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    frames_->stop(); // a hidden shield costs nothing
}

// False while a password is being checked, as render then disables the field.
bool QtLockShield::fieldTakesKeys() const { return password_->isVisible() && password_->isEnabled(); }

// A click anywhere on the shield leaves the typing in the password field.
void QtLockShield::mousePressEvent(QMouseEvent* e) {
    e->accept();
    if (fieldTakesKeys()) password_->setFocus(Qt::MouseFocusReason);
}
void QtLockShield::mouseReleaseEvent(QMouseEvent* e) { e->accept(); }
void QtLockShield::mouseDoubleClickEvent(QMouseEvent* e) { e->accept(); }
void QtLockShield::wheelEvent(QWheelEvent* e) { e->accept(); }
void QtLockShield::contextMenuEvent(QContextMenuEvent* e) { e->accept(); }

// Keys that reach the shield itself go on to the field when it takes them;
// one the field leaves comes back here and ends.
void QtLockShield::keyPressEvent(QKeyEvent* e) {
    // Accepted on every path, or the key would travel on to the covered window.
    e->accept();
    // A key the field ignores is passed by Qt to its parent, this shield, while sendEvent is still
    // running. Without the flag it would be sent to the field again without end.
    if (forwardingKey_ || !fieldTakesKeys()) return;
    forwardingKey_ = true;
    password_->setFocus(Qt::OtherFocusReason);
    QCoreApplication::sendEvent(password_, e);
    forwardingKey_ = false;
    e->accept();
}
void QtLockShield::keyReleaseEvent(QKeyEvent* e) { e->accept(); }

// Keeps Tab within the shield by going round the field and the button; the base class would also
// move on to widgets of the covered window.
bool QtLockShield::focusNextPrevChild(bool next) {
    if (!isVisible()) return QWidget::focusNextPrevChild(next); // hiding: the focus leaves the shield
    std::vector<QWidget*> stops;
    for (QWidget* w : {static_cast<QWidget*>(password_), static_cast<QWidget*>(button_)})
        if (w->isVisible() && w->isEnabled()) stops.push_back(w);
    if (stops.empty()) return true; // the focus stays on the shield
    auto at = std::find(stops.begin(), stops.end(), focusWidget());
    std::size_t i = at == stops.end() ? 0 : static_cast<std::size_t>(at - stops.begin());
    // Adding the size less one steps back without going below zero: with two stops, going back
    // from 0 gives 1. If neither stop has the focus, the first one gets it.
    if (at != stops.end()) i = (i + (next ? 1 : stops.size() - 1)) % stops.size();
    stops[i]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

QtLockScenes::QtLockScenes() = default;

QtLockScenes::~QtLockScenes() {
    // Another cover may have been set since; only our own is taken back.
    if (ui::inputCover() == this) ui::setInputCover(nullptr);
    // The application object may already be gone when this is destroyed at exit.
    if (qApp) qApp->removeEventFilter(this);
}

// Starts or, with null, ends the watching. The state is not owned and is used for each event, so
// null must be passed before it goes away. An application must exist. Repeating a call does no
// harm, as Qt keeps a filter installed once.
void QtLockScenes::observe(TarnAppLockState* state) {
    state_ = state;
    if (state) {
        qApp->installEventFilter(this);
        ui::setInputCover(this);
    } else {
        qApp->removeEventFilter(this);
        if (ui::inputCover() == this) ui::setInputCover(nullptr);
    }
}

bool QtLockScenes::covering() const { return state_ && state_->locked(); }

// Only the shield registered for its window counts, so one that was replaced and awaits deletion
// is not part of the cover.
bool QtLockScenes::isPartOfCover(const QWidget* widget) const {
    // Up through windows too: a pop-up the shield's field opens is the shield's.
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (dynamic_cast<const QtLockShield*>(w) && shieldOf(w->parentWidget()) == w) return true;
    return false;
}

bool QtLockScenes::isSceneWindow(const QWidget* w) {
    if (!w || !w->isWindow() || dynamic_cast<const QtLockShield*>(w)) return false;
    // Every window a person works in, tool windows and sheets too; pop-ups
    // close when the lock engages and tooltips take no input.
    switch (w->windowType()) {
    case Qt::Popup:
    case Qt::ToolTip:
    case Qt::Desktop:
    case Qt::ForeignWindow: return false;
    default: return true;
    }
}

// Minimised windows are in the list too, as Qt calls them visible; the check for all windows being
// minimised relies on it.
std::vector<LockSceneId> QtLockScenes::connectedWindowScenes() {
    std::vector<LockSceneId> out;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (isSceneWindow(w) && w->isVisible()) out.push_back(w);
    }
    return out;
}

std::unique_ptr<LockShieldWindow> QtLockScenes::makeShieldWindow(LockSceneId scene, TarnLockShieldModel& model,
                                                                 const std::string& scheme) {
    auto* window = const_cast<QWidget*>(static_cast<const QWidget*>(scene));
    auto* shield = new QtLockShield(window, model, [this] { return reduceMotion(); });
    shield->setScheme(scheme);
    shield->setIcon(icon_);
    // Registered before the cover is reported as grown, so a lookup made from there already finds
    // the new shield.
    shields_[window] = shield;
    ui::inputCoverGrew(shield);
    // One model for every shield: a change re-renders them all.
    model.onChange = [this] {
        for (auto& [w, s] : shields_) {
            if (s) s->render();
        }
    };
    return std::make_unique<QtLockShieldWindow>(shield);
}

LockWindowId QtLockScenes::keyWindow(LockSceneId scene) {
    auto* window = static_cast<const QWidget*>(scene);
    QWidget* focus = window->focusWidget();
    if (!focus) return nullptr;
    // The id is a bare address. The guarded pointer kept beside it later tells whether that widget
    // still exists, and a new widget at the same address replaces the entry.
    known_[focus] = focus;
    return focus;
}

bool QtLockScenes::isShieldWindow(LockSceneId scene, LockWindowId window) {
    auto* shield = shieldOf(static_cast<const QWidget*>(scene));
    auto it = known_.find(window);
    QWidget* w = it == known_.end() ? nullptr : it->second.data();
    // An id that keyWindow did not record, or whose widget is gone, is answered with false and not
    // dereferenced.
    return shield && w && (w == shield || shield->isAncestorOf(w));
}

void QtLockScenes::endEditing(LockSceneId scene) {
    auto* window = static_cast<const QWidget*>(scene);
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    QWidget* focus = window->focusWidget();
    auto* shield = shieldOf(window);
    // Typing behind the shield ends, but a focus already within the shield is left alone.
    if (focus && !(shield && (focus == shield || shield->isAncestorOf(focus)))) focus->clearFocus();
}

void QtLockScenes::makeKey(LockSceneId scene, LockWindowId window) { restoreFocus(scene, window); }

void QtLockScenes::restoreFocus(LockSceneId, LockWindowId window) {
    auto it = known_.find(window);
    if (it == known_.end()) return;
    QPointer<QWidget> w = it->second;
    // Each remembered focus is given back once. The pointer is copied out first, because erasing
    // ends the iterator and setting the focus can run handlers that come back here.
    known_.erase(it);
    if (w) w->setFocus(Qt::OtherFocusReason); // an inactive window gets it back when activated
}

// Read from the defaults on each call, so a change shows at the next frame or render.
bool QtLockScenes::reduceMotion() { return UserDefaults::standard().boolValue("reduceMotion"); }

void QtLockScenes::lockChanged(bool) { ui::inputCoverChanged(); }

std::unique_ptr<OwnerPasswordPrompt> QtLockScenes::askOwnerPassword(std::function<void(std::string)> submit,
                                                                    std::function<void()> cancel) {
    QWidget* parent = QApplication::activeWindow();
    // A pop-up or other window that is no scene cannot carry the dialog, so the first visible
    // scene window stands in. With none the dialog has no parent.
    if (!parent || !isSceneWindow(parent)) {
        parent = nullptr;
        for (auto scene : connectedWindowScenes()) {
            parent = const_cast<QWidget*>(static_cast<const QWidget*>(scene));
            break;
        }
    }
    auto* dialog = new QtOwnerPasswordDialog(parent, currentUserName());
    // Set before the dialog is shown, so an early answer finds its handler. The returned prompt
    // takes the dialog down when destroyed, so the caller must keep it as long as the question
    // stands.
    dialog->onSubmit = std::move(submit);
    dialog->onCancel = std::move(cancel);
    dialog->show();
    dialog->activateWindow();
    return std::make_unique<QtOwnerPasswordPrompt>(dialog);
}

QtLockShield* QtLockScenes::shieldOf(const QWidget* window) const {
    auto it = shields_.find(window);
    return it == shields_.end() ? nullptr : it->second.data();
}

// Kept for shields made later as well as given to those that exist.
void QtLockScenes::setIcon(const QImage& icon) {
    icon_ = icon;
    for (auto& [window, shield] : shields_) {
        if (shield) shield->setIcon(icon);
    }
}

// Sees every event of the application but only watches: it returns false on each path, so delivery
// goes on. Anything that moves focus or stacking is put off until the current event is done.
bool QtLockScenes::eventFilter(QObject* o, QEvent* e) {
    if (!state_) return false;
    const auto type = e->type();
    auto* widget = qobject_cast<QWidget*>(o);
    if (!widget) return false;
    if (isSceneWindow(widget)) {
        switch (type) {
        case QEvent::Show: state_->sceneWillConnect(widget); break;
        case QEvent::WindowActivate: state_->sceneDidActivate(widget); break;
        case QEvent::WindowStateChange:
            if (widget->isMinimized()) {
                // The app counts as in the background only when no scene window is left open:
                // minimising one of two changes nothing.
                bool all = true;
                for (auto scene : connectedWindowScenes())
                    all = all && static_cast<const QWidget*>(scene)->isMinimized();
                if (all) state_->sceneDidEnterBackground(widget);
            } else if (state_->locked()) {
                state_->sceneWillEnterForeground(widget);
            }
            break;
        case QEvent::Hide:
            // Hiding because of minimising is no disconnect, so the shield stays registered.
            // Otherwise the state is told first, while the shield can still be looked up, and the
            // entry is dropped afterwards.
            if (!widget->isMinimized()) {
                state_->sceneDidDisconnect(widget);
                shields_.erase(widget);
            }
            break;
        default: break;
        }
    }
    if (type == QEvent::ZOrderChange && widget->parentWidget()) {
        // A sibling raised over a shown shield (the menu bar, laid out again) goes back under it.
        if (QtLockShield* shield = shieldOf(widget->parentWidget()); shield && shield != widget && shield->isVisible())
            QTimer::singleShot(0, shield, [self = QPointer<QtLockShield>(shield)] {
                if (self && self->isVisible()) self->raise();
            });
    }
    if (type == QEvent::FocusIn && covering() && !isPartOfCover(widget)) {
        // Something behind the shield took the focus (a view focusing itself):
        // the shield takes it back, so typing stays in its field.
        if (QtLockShield* shield = shieldOf(widget->window()); shield && shield->isVisible()) {
            QTimer::singleShot(0, shield, [this, window = QPointer<QWidget>(widget->window())] {
                // Asked again when the call runs, since the lock may have opened or the window
                // closed in the meantime.
                if (!window || !covering()) return;
                if (QtLockShield* s = shieldOf(window); s && s->isVisible()) {
                    // While the field is hidden or disabled, as during a check, the shield itself
                    // takes the focus and swallows the keys.
                    QWidget* field = s->passwordField();
                    (field->isVisible() && field->isEnabled() ? field : static_cast<QWidget*>(s))
                        ->setFocus(Qt::OtherFocusReason);
                }
            });
        }
    }
    return false;
}

} // namespace tarn::signin
