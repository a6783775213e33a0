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

namespace tarn::signin {
namespace {

constexpr int kShieldIconSize = 132;
constexpr int kShieldBadgeSize = 44;
constexpr int kShieldButtonMaxWidth = 360;
constexpr int kShieldHeaderMaxWidth = 400;
constexpr double kShieldReferenceEpoch = 978307200.0; // 2001-01-01 00:00:00 UTC

double shieldSecondsSinceReference() {
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - kShieldReferenceEpoch;
}

// A scene's shield as the lock state sees it.
class QtLockShieldWindow final : public LockShieldWindow {
public:
    explicit QtLockShieldWindow(QtLockShield* shield) : shield_(shield) {}
    ~QtLockShieldWindow() override {
        if (shield_) shield_->deleteLater();
    }
    bool isHidden() const override { return !shield_ || shield_->isHidden(); }
    void show() override {
        if (!shield_) return;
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

} // namespace

LockShieldPalette lockShieldPalette(bool dark) {
    if (dark) return {{QColor(0, 0, 0), QColor(7, 5, 20), QColor(47, 90, 155), QColor(197, 227, 255)}};
    return {{QColor(255, 255, 255), QColor(226, 238, 251), QColor(174, 206, 239), QColor(197, 227, 255)}};
}

double lockShieldSwing(double seconds) { return 0.03 * std::sin(2 * std::numbers::pi * seconds / 10.0); }

QtLockShield::QtLockShield(QWidget* window, TarnLockShieldModel& model, std::function<bool()> reduceMotion)
    : QWidget(window), model_(model), reduceMotion_(std::move(reduceMotion)) {
    setObjectName("TarnLockShield");
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_NoMousePropagation);
    setAccessibleName(QString::fromStdString(model_.config().title));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 0, 24, 24);
    column->setSpacing(0);
    column->addSpacing(24);
    column->addStretch(1);
    header_ = new QWidget(this);
    header_->setFixedSize(kShieldIconSize + 8, kShieldIconSize + 8 + 24);
    header_->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(header_, 0, Qt::AlignHCenter);
    title_ = new QLabel(this);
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
    subtitle_->setWordWrap(true);
    subtitle_->setAlignment(Qt::AlignCenter);
    subtitle_->setMaximumWidth(kShieldHeaderMaxWidth);
    column->addWidget(subtitle_, 0, Qt::AlignHCenter);
    column->addSpacing(24);
    column->addStretch(1);

    password_ = new QLineEdit(this);
    password_->setEchoMode(QLineEdit::Password);
    password_->setPlaceholderText(QStringLiteral("Heslo"));
    password_->setAccessibleName(QStringLiteral("Heslo"));
    password_->setMaximumWidth(kShieldButtonMaxWidth);
    password_->setMinimumWidth(240);
    column->addWidget(password_, 0, Qt::AlignHCenter);
    message_ = new QLabel(this);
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
    keep(spinner_);
    keep(button_);
    keep(password_);
    keep(message_);

    QObject::connect(button_, &QPushButton::clicked, this, [this] { submit(); });
    QObject::connect(password_, &QLineEdit::returnPressed, this, [this] { submit(); });

    frames_ = new QTimer(this);
    frames_->setInterval(16);
    QObject::connect(frames_, &QTimer::timeout, this, [this] { update(); });
    breathingStart_ = shieldSecondsSinceReference();
    window->installEventFilter(this);
    QResizeEvent sized(window->size(), window->size());
    eventFilter(window, &sized);
    hide();
}

QtLockShield::~QtLockShield() = default;

void QtLockShield::submit() {
    if (!model_.interactive() || model_.authenticating()) return;
    std::string password = password_->text().toStdString();
    password_->clear();
    if (model_.onUnlock) model_.onUnlock(std::move(password));
}

void QtLockShield::render() {
    const auto& c = model_.config();
    title_->setText(QString::fromStdString(c.title));
    subtitle_->setText(QString::fromStdString(c.subtitle));
    button_->setText(QString::fromStdString(c.unlockLabel));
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
    if (model_.promptCount() != prompted_ && interactive && isVisible()) {
        prompted_ = model_.promptCount();
        password_->setFocus(Qt::OtherFocusReason);
    }
    const bool animate = isVisible() && !reduceMotion_();
    if (animate && !frames_->isActive()) frames_->start();
    if (!animate) frames_->stop();
    update();
}

void QtLockShield::setScheme(const std::string& scheme) {
    scheme_ = scheme;
    render();
}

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
    stopFade();
    opacity_ = new QGraphicsOpacityEffect(this);
    opacity_->setOpacity(1.0);
    setGraphicsEffect(opacity_);
    fade_ = new QPropertyAnimation(opacity_, "opacity", this);
    fade_->setDuration(static_cast<int>(seconds * 1000));
    fade_->setStartValue(1.0);
    fade_->setEndValue(0.0);
    fade_->start();
}

void QtLockShield::stopFade() {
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
    const auto palette = lockShieldPalette(dark());
    const double w = reduceMotion_() ? 0.0 : lockShieldSwing(seconds);
    const int width = std::max(1, this->width());
    const int height = std::max(1, this->height());
    if (background_.size() != QSize(width, height)) background_ = QImage(width, height, QImage::Format_RGB32);

    // An ellipse over the whole window: a unit circle scaled to its size, centred
    // at (0.5, 0.15) of it, the last stop at 1.4. The squared distance is a sum of
    // a column's and a row's part, and the colour a table over it, so a frame of
    // the swing costs one add and one lookup per pixel.
    constexpr int kLevels = 4096;
    const double stops[4] = {0.0, 0.4 + w, 0.72 + w, 1.0};
    std::array<QRgb, kLevels> colours{};
    for (int i = 0; i < kLevels; ++i) {
        const double t = std::sqrt(static_cast<double>(i) / (kLevels - 1));
        int k = 0;
        while (k < 2 && t > stops[k + 1]) ++k;
        const double span = stops[k + 1] - stops[k];
        const double f = span > 0 ? std::clamp((t - stops[k]) / span, 0.0, 1.0) : 1.0;
        const QColor& a = palette.stops[k];
        const QColor& b = palette.stops[k + 1];
        auto mix = [f](int x, int y) { return static_cast<int>(std::lround(x + (y - x) * f)); };
        colours[static_cast<std::size_t>(i)] =
            qRgb(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()));
    }
    const double cx = width * 0.5, cy = height * 0.15, sx = width / 2.0, sy = height / 2.0;
    constexpr double kScale = (kLevels - 1) / (1.4 * 1.4);
    std::vector<float> columns(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x) {
        const double u = (x + 0.5 - cx) / sx;
        columns[static_cast<std::size_t>(x)] = static_cast<float>(u * u * kScale);
    }
    for (int y = 0; y < height; ++y) {
        const double v = (y + 0.5 - cy) / sy;
        const float row = static_cast<float>(v * v * kScale);
        auto* out = reinterpret_cast<QRgb*>(background_.scanLine(y));
        // The ellipse's centre is the middle column: the right half mirrors the left.
        const int half = (width + 1) / 2;
        for (int x = 0; x < half; ++x) {
            const float level = std::min(columns[static_cast<std::size_t>(x)] + row, static_cast<float>(kLevels - 1));
            out[x] = colours[static_cast<std::size_t>(level)];
        }
        for (int x = half; x < width; ++x) out[x] = out[width - 1 - x];
    }
    p.drawImage(QPointF(0, 0), background_);
}

void QtLockShield::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double now = shieldSecondsSinceReference();
    paintBackground(p, now);

    // The icon breathes once through 1.05 and back, 2.2 s each way.
    double scale = 1.0;
    if (!reduceMotion_()) {
        double e = now - breathingStart_;
        if (e >= 0 && e < 4.4) {
            double k = e < 2.2 ? e / 2.2 : (4.4 - e) / 2.2;
            scale = 1.0 + 0.05 * (0.5 - 0.5 * std::cos(std::numbers::pi * k));
        }
    }
    const QRectF h = header_->geometry();
    const QPointF centre(h.center().x() - 4, h.top() + kShieldIconSize / 2.0);
    const double side = kShieldIconSize * scale;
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
    p.restore();

    // The lock badge over the lower right edge.
    const QRectF badge(iconRect.center().x() + kShieldIconSize / 2.0 - kShieldBadgeSize + 4,
                       iconRect.center().y() + kShieldIconSize / 2.0 - kShieldBadgeSize + 4, kShieldBadgeSize,
                       kShieldBadgeSize);
    p.setPen(QPen(QColor(255, 255, 255, 140), 1));
    p.setBrush(dark() ? QColor(40, 50, 70, 220) : QColor(245, 248, 252, 230));
    p.drawEllipse(badge);
    const QColor glyph = dark() ? QColor(255, 255, 255) : QColor(0, 0, 0);
    const QPointF c = badge.center();
    p.setPen(QPen(glyph, 2.2));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(c.x() - 6, c.y() - 11, 12, 14), 0, 180 * 16);
    p.drawLine(QPointF(c.x() - 6, c.y() - 4), QPointF(c.x() - 6, c.y()));
    p.drawLine(QPointF(c.x() + 6, c.y() - 4), QPointF(c.x() + 6, c.y()));
    p.setPen(Qt::NoPen);
    p.setBrush(glyph);
    p.drawRoundedRect(QRectF(c.x() - 9, c.y() - 2, 18, 13), 2.5, 2.5);
}

bool QtLockShield::eventFilter(QObject* o, QEvent* e) {
    if (o == parentWidget() && e->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        // Wrapped labels take their width from here, up to the header's 400.
        const int text = std::max(0, std::min(kShieldHeaderMaxWidth, parentWidget()->width() - 48));
        title_->setFixedWidth(text);
        subtitle_->setFixedWidth(text);
        raise();
    }
    if (o == parentWidget() && e->type() == QEvent::ChildAdded && isVisible()) {
        // A child added later would otherwise sit above the shield.
        QTimer::singleShot(0, this, [self = QPointer<QtLockShield>(this)] {
            if (self) self->raise();
        });
    }
    return QWidget::eventFilter(o, e);
}

void QtLockShield::mousePressEvent(QMouseEvent* e) { e->accept(); }
void QtLockShield::mouseReleaseEvent(QMouseEvent* e) { e->accept(); }
void QtLockShield::mouseDoubleClickEvent(QMouseEvent* e) { e->accept(); }
void QtLockShield::wheelEvent(QWheelEvent* e) { e->accept(); }
void QtLockShield::contextMenuEvent(QContextMenuEvent* e) { e->accept(); }
void QtLockShield::keyPressEvent(QKeyEvent* e) { e->accept(); }
void QtLockShield::keyReleaseEvent(QKeyEvent* e) { e->accept(); }

bool QtLockShield::focusNextPrevChild(bool next) {
    if (!isVisible()) return QWidget::focusNextPrevChild(next); // hiding: the focus leaves the shield
    std::vector<QWidget*> stops;
    for (QWidget* w : {static_cast<QWidget*>(password_), static_cast<QWidget*>(button_)})
        if (w->isVisible() && w->isEnabled()) stops.push_back(w);
    if (stops.empty()) return true; // the focus stays on the shield
    auto at = std::find(stops.begin(), stops.end(), focusWidget());
    std::size_t i = at == stops.end() ? 0 : static_cast<std::size_t>(at - stops.begin());
    if (at != stops.end()) i = (i + (next ? 1 : stops.size() - 1)) % stops.size();
    stops[i]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

QtLockScenes::QtLockScenes() = default;

QtLockScenes::~QtLockScenes() {
    if (ui::inputCover() == this) ui::setInputCover(nullptr);
    if (qApp) qApp->removeEventFilter(this);
}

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

bool QtLockScenes::isPartOfCover(const QWidget* widget) const {
    // Up through windows too: a pop-up the shield's field opens is the shield's.
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (dynamic_cast<const QtLockShield*>(w) && shieldOf(w->parentWidget()) == w) return true;
    return false;
}

bool QtLockScenes::isSceneWindow(const QWidget* w) {
    if (!w || !w->isWindow() || dynamic_cast<const QtLockShield*>(w)) return false;
    const auto type = w->windowType();
    return type == Qt::Window || type == Qt::Dialog;
}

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
    shields_[window] = shield;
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
    known_[focus] = focus;
    return focus;
}

bool QtLockScenes::isShieldWindow(LockSceneId scene, LockWindowId window) {
    auto* shield = shieldOf(static_cast<const QWidget*>(scene));
    auto it = known_.find(window);
    QWidget* w = it == known_.end() ? nullptr : it->second.data();
    return shield && w && (w == shield || shield->isAncestorOf(w));
}

void QtLockScenes::endEditing(LockSceneId scene) {
    auto* window = static_cast<const QWidget*>(scene);
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    QWidget* focus = window->focusWidget();
    auto* shield = shieldOf(window);
    if (focus && !(shield && (focus == shield || shield->isAncestorOf(focus)))) focus->clearFocus();
}

void QtLockScenes::makeKey(LockSceneId scene, LockWindowId window) { restoreFocus(scene, window); }

void QtLockScenes::restoreFocus(LockSceneId, LockWindowId window) {
    auto it = known_.find(window);
    if (it == known_.end()) return;
    QPointer<QWidget> w = it->second;
    known_.erase(it);
    if (w) w->setFocus(Qt::OtherFocusReason); // an inactive window gets it back when activated
}

bool QtLockScenes::reduceMotion() { return UserDefaults::standard().boolValue("reduceMotion"); }

QtLockShield* QtLockScenes::shieldOf(const QWidget* window) const {
    auto it = shields_.find(window);
    return it == shields_.end() ? nullptr : it->second.data();
}

void QtLockScenes::setIcon(const QImage& icon) {
    icon_ = icon;
    for (auto& [window, shield] : shields_) {
        if (shield) shield->setIcon(icon);
    }
}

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
                bool all = true;
                for (auto scene : connectedWindowScenes())
                    all = all && static_cast<const QWidget*>(scene)->isMinimized();
                if (all) state_->sceneDidEnterBackground(widget);
            } else if (state_->locked()) {
                state_->sceneWillEnterForeground(widget);
            }
            break;
        case QEvent::Hide:
            if (!widget->isMinimized()) {
                state_->sceneDidDisconnect(widget);
                shields_.erase(widget);
            }
            break;
        default: break;
        }
    }
    if (type == QEvent::FocusIn && covering() && !isPartOfCover(widget)) {
        // Something behind the shield took the focus (a view focusing itself):
        // the shield takes it back, so typing stays in its field.
        if (QtLockShield* shield = shieldOf(widget->window()); shield && shield->isVisible()) {
            QTimer::singleShot(0, shield, [this, window = QPointer<QWidget>(widget->window())] {
                if (!window || !covering()) return;
                if (QtLockShield* s = shieldOf(window); s && s->isVisible()) {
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
