// The shown window and its own decorations.
#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWindow>
#include <QWindowStateChangeEvent>

#include <algorithm>
#include <cmath>

#include "core/json_fields.h"
#include "core/notification_center.h"
#include "ui/application.h"
#include "ui/navigation_controller.h"
#include "ui/qt_backend.h"
#include "ui/qt_live_windows.h"
#include "ui/qt_menus.h"
#include "ui/qt_text_field.h"
#include "ui/qt_view.h"
#include "ui/scene.h"
#include "ui/window.h"

namespace tarn::ui {

namespace {
// Dynamic property holding the name that QtFrameView::className() reports in place of Qt's own
// class name.
constexpr const char* kClassNameProperty = "tarnClassName";
constexpr int kButtonSize = 14;
// Where the buttons sit until someone places them: in a row, centred 30 below the top.
constexpr int kButtonLeft = 20;
// With buttons 14 wide, a step of 20 leaves gaps of 6.
constexpr int kButtonStep = 20;
constexpr int kButtonCentreY = 30;
constexpr int kMenuGap = 16;

void postWindowNotification(const char* name, Window& w) {
    NotificationCenter::defaultCenter().post(name, nullptr, &w);
}

// Lightness runs from 0 to 255, so this splits the range in the middle.
bool darkPalette(const QWidget& w) { return w.palette().color(QPalette::Window).lightness() < 128; }
} // namespace

// One of the three window buttons: a coloured disc that shows its sign under the mouse.
class WindowButtonWidget : public QAbstractButton {
public:
    WindowButtonWidget(WindowButton which, QWidget* parent) : QAbstractButton(parent), which_(which) {
        setProperty(kClassNameProperty, "TarnWindowButton");
        setFixedSize(kButtonSize, kButtonSize);
        // Makes Qt repaint the button when the mouse enters or leaves, which the sign in
        // paintEvent() depends on.
        setAttribute(Qt::WA_Hover);
        // A click on a window button leaves the keyboard focus where it was, in the content.
        setFocusPolicy(Qt::NoFocus);
        // Indexed by the enum's value, like the colours in paintEvent(), so the order of both
        // tables must follow WindowButton.
        static const char* const names[] = {"Zavřít", "Minimalizovat", "Zvětšit"};
        setAccessibleName(QString::fromUtf8(names[int(which)]));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        static const QColor colours[] = {QColor(0xff, 0x5f, 0x57), QColor(0xfe, 0xbc, 0x2e), QColor(0x28, 0xc8, 0x40)};
        QColor fill = isEnabled() ? colours[int(which_)] : QColor(0xc8, 0xc8, 0xc8);
        p.setPen(QPen(fill.darker(115), 0.8));
        p.setBrush(fill);
        // Inset by half a pixel for the outline: at size 14 the circle runs from 0.5 to 13.5, and
        // the 0.8 wide pen stays within 0.1 to 13.9.
        p.drawEllipse(QRectF(0.5, 0.5, width() - 1.0, height() - 1.0));
        if (!isEnabled() || !underMouse()) return;
        p.setPen(QPen(QColor(0, 0, 0, 150), 1.3, Qt::SolidLine, Qt::RoundCap));
        const QPointF c(width() / 2.0, height() / 2.0);
        const double r = 3.2;
        if (which_ == WindowButton::Close) {
            p.drawLine(c + QPointF(-r, -r), c + QPointF(r, r));
            p.drawLine(c + QPointF(-r, r), c + QPointF(r, -r));
        } else {
            // Both remaining buttons share this stroke; the upright one below turns the minus into
            // a plus for zoom.
            p.drawLine(c + QPointF(-r, 0), c + QPointF(r, 0));
            if (which_ == WindowButton::Zoom) p.drawLine(c + QPointF(0, -r), c + QPointF(0, r));
        }
    }

private:
    WindowButton which_;
};

// The title bar: its empty parts move the window, a double click zooms it.
class TitlebarView : public QWidget {
public:
    TitlebarView(QtWindow& window, QWidget* parent) : QWidget(parent), window_(window) {
        setProperty(kClassNameProperty, "TarnTitlebarView");
    }

protected:
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) window_.beginMove(e->globalPosition().toPoint());
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) window_.toggleZoom();
    }
    void paintEvent(QPaintEvent*) override {
        // The scene is asked on each paint, so a changed title needs only an update() of this
        // view, which applySceneSettings() makes.
        auto* scene = window_.model().windowScene();
        if (!scene || !scene->titlebar() || scene->titlebar()->titleVisibility() != TitleVisibility::Visible) return;
        if (scene->title().empty()) return;
        QPainter p(this);
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(rect(), Qt::AlignCenter, QString::fromStdString(scene->title()));
    }

private:
    QtWindow& window_;
};

// The title bar's band across the whole window, under the buttons' container:
// when the buttons stand in a column and their container is narrow, the empty
// rest of the bar still moves the window. Its class name is not a title-bar
// container's, so the window dressing never resizes it.
class WindowDragArea : public QWidget {
public:
    explicit WindowDragArea(QtWindow& window) : QWidget(&window), window_(window) {
        setProperty(kClassNameProperty, "TarnWindowDragArea");
    }

protected:
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton) return;
        // The corners and edges still resize, as everywhere else on the window.
        const QPoint inWindow = window_.mapFromGlobal(e->globalPosition().toPoint());
        // Edges are tested before moving, because this band covers the window's top corners, and a
        // press there would otherwise drag the window instead of resizing it.
        if (Qt::Edges edges = window_.edgesAt(inWindow))
            return window_.beginResize(edges, e->globalPosition().toPoint());
        window_.beginMove(e->globalPosition().toPoint());
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) window_.toggleZoom();
    }

private:
    QtWindow& window_;
};

// Holds the title bar's view with the buttons and paints the bar's background. Its geometry steers
// the rest of the frame: layoutFrame() and buttonsInColumn() read from it whether the bar spans
// the window or is a narrow column.
class TitlebarContainer : public QWidget {
public:
    TitlebarContainer(QtWindow& window) : QWidget(&window), window_(window) {
        setProperty(kClassNameProperty, "TarnTitlebarContainer");
    }

protected:
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) window_.beginMove(e->globalPosition().toPoint());
    }
    void paintEvent(QPaintEvent*) override {
        if (window_.transparentTitlebar_) return;
        QPainter p(this);
        // A factor below 100 makes darker() lighten, so 80 sets the bar off from a dark window by
        // a lighter tone and 106 from a light one by a slightly darker tone.
        p.fillRect(rect(), palette().color(QPalette::Window).darker(darkPalette(*this) ? 80 : 106));
    }

private:
    QtWindow& window_;
};

// The navigation item in the title bar: the document's icon and title, and
// a chevron when the title has a menu, which a click opens. Elsewhere it is
// title bar: a press moves the window, a double click zooms it.
class NavigationTitleView : public QWidget {
public:
    explicit NavigationTitleView(QtWindow& window) : QWidget(&window), window_(window) {
        setProperty(kClassNameProperty, "TarnNavigationTitle");
        QFont f = font();
        f.setWeight(QFont::DemiBold);
        setFont(f);
    }

    void showItem(const QString& title, const QImage& icon, bool hasMenu) {
        // Comparing cache keys tells whether the image is the same without looking at its pixels.
        // Unchanged items return here and cause no repaint, though updates may come often.
        if (title == title_ && icon.cacheKey() == icon_.cacheKey() && hasMenu == hasMenu_) return;
        title_ = title;
        icon_ = icon;
        hasMenu_ = hasMenu;
        setAccessibleName(title);
        setCursor(hasMenu ? Qt::PointingHandCursor : Qt::ArrowCursor);
        updateGeometry();
        update();
    }
    const QString& title() const { return title_; }
    bool hasMenu() const { return hasMenu_; }

    // Must reserve the same parts as paintEvent() uses. A title 100 wide with icon and menu gives
    // 100 + 2, plus 16 + 6 for the icon, 6 + 10 for the chevron and 12 of padding: 152.
    QSize sizeHint() const override {
        // A little over the advance: eliding measures the glyphs' ink too.
        int w = fontMetrics().horizontalAdvance(title_) + 2;
        if (!icon_.isNull()) w += kIcon + (title_.isEmpty() ? 0 : kGap);
        if (hasMenu_) w += kGap + kChevron;
        return QSize(w + 2 * kPad, kHeight);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        int x = kPad;
        if (!icon_.isNull()) {
            p.drawImage(QRectF(x, (height() - kIcon) / 2.0, kIcon, kIcon), icon_);
            x += kIcon + kGap;
        }
        const QColor ink = palette().color(QPalette::WindowText);
        p.setPen(ink);
        // What remains after icon, padding and chevron. At the hinted width of 152 the text starts
        // at 28 and gets 152 - 28 - 6 - 16 = 102, so nothing is elided; a narrower widget shortens
        // the title and keeps the chevron's room.
        const int textWidth = std::max(0, width() - x - kPad - (hasMenu_ ? kGap + kChevron : 0));
        const QString shown = fontMetrics().elidedText(title_, Qt::ElideRight, textWidth);
        p.drawText(QRect(x, 0, textWidth, height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
        if (!hasMenu_) return;
        // Placed after the text as shown, not at the right edge, so that the chevron stays close
        // to an elided title.
        const double cx = x + fontMetrics().horizontalAdvance(shown) + kGap + kChevron / 2.0, cy = height() / 2.0 + 1;
        p.setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(cx - 4, cy - 2), QPointF(cx, cy + 2), QPointF(cx + 4, cy - 2)}));
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton) return;
        if (hasMenu_) return window_.openTitleMenu();
        window_.beginMove(e->globalPosition().toPoint());
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        // With a menu, the first press of a double click has already opened it, so zooming is left
        // to titles without one.
        if (e->button() == Qt::LeftButton && !hasMenu_) window_.toggleZoom();
    }

private:
    static constexpr int kHeight = 28, kPad = 6, kIcon = 16, kGap = 6, kChevron = 10;
    QtWindow& window_;
    QString title_;
    QImage icon_;
    bool hasMenu_ = false;
};

// A frame widget as the window chrome sees it.
class QtFrameView : public FrameView {
public:
    QtFrameView(QtWindow& owner, QWidget* w) : owner_(owner), widget_(w) {}

    std::string className() const override {
        // The widget may be deleted while chrome code still holds this object; the methods then
        // answer with empty values or do nothing.
        if (!widget_) return {};
        QVariant name = widget_->property(kClassNameProperty);
        // Widgets that were given no name of their own report their Qt class instead.
        return name.isValid() ? name.toString().toStdString() : widget_->metaObject()->className();
    }
    FrameView* superview() const override {
        // The chain ends at the top-level window, even if Qt has given that window a parent.
        if (!widget_ || widget_->isWindow() || !widget_->parentWidget()) return nullptr;
        return owner_.frameViewOf(widget_->parentWidget());
    }
    std::optional<Rect> frame() const override {
        if (!widget_) return std::nullopt;
        QRect g = widget_->geometry();
        return Rect{{double(g.x()), double(g.y())}, {double(g.width()), double(g.height())}};
    }
    void setFrame(const Rect& r) override {
        if (!widget_) return;
        widget_->setGeometry(
            QRect(qRound(r.origin.x), qRound(r.origin.y), qRound(r.size.width), qRound(r.size.height)));
        // Moving a frame widget changes where the menu bar, title, drag band and content belong,
        // so the whole frame is laid out again. layoutFrame() sets widget geometry directly and
        // does not come back here.
        owner_.layoutFrame();
    }
    FrameView* hitTest(Point point) override {
        if (!widget_) return nullptr;
        QPoint p(int(point.x), int(point.y));
        if (!widget_->rect().contains(p)) return nullptr;
        // childAt() finds the innermost visible child and returns null over an empty part, in
        // which case this widget itself is the hit.
        QWidget* child = widget_->childAt(p);
        return owner_.frameViewOf(child ? child : widget_.data());
    }

private:
    QtWindow& owner_;
    QPointer<QWidget> widget_;
};

// The order matters: the buttons, menu bar and navigation title are made first because
// applySceneSettings() and layoutFrame() use them unchecked, and the content is set before the
// chrome is raised above it.
QtWindow::QtWindow(Window& model) : model_(model), textField_(std::make_unique<QtTextFieldResponder>(model)) {
    liveWindows().insert(this);
    setProperty(kClassNameProperty, "TarnDesktopWindow");
    // The system's frame is left out because the window draws its own title bar and buttons, which
    // is also why moving and resizing are handled here.
    setWindowFlag(Qt::FramelessWindowHint, true);
    setMouseTracking(false);

    dragArea_ = new WindowDragArea(*this);
    container_ = new TitlebarContainer(*this);
    titlebarView_ = new TitlebarView(*this, container_);
    container_->setGeometry(0, 0, 1280, kTitlebarHeight);
    titlebarView_->setGeometry(0, 0, 1280, kTitlebarHeight);
    for (int n = 0; n < 3; ++n) {
        auto which = WindowButton(n);
        auto* b = new WindowButtonWidget(which, titlebarView_);
        // The discs start at x 20, 40 and 60, with their top at 30 - 7 = 23.
        b->move(kButtonLeft + kButtonStep * n, kButtonCentreY - kButtonSize / 2);
        buttons_[n] = b;
        QObject::connect(b, &QAbstractButton::clicked, this, [this, which] {
            if (which == WindowButton::Close)
                close();
            else if (which == WindowButton::Miniaturize)
                showMinimized();
            else
                toggleZoom();
        });
    }
    menuBar_ = new QMenuBar(this);
    // Keeps the menu bar inside the window, where layoutFrame() places it, even on a desktop that
    // offers a shared one.
    menuBar_->setNativeMenuBar(false);
    menuBar_->setStyleSheet(QStringLiteral("QMenuBar { background: transparent; }"));
    navTitle_ = new NavigationTitleView(*this);
    navTitle_->hide();
    // The notification is not narrowed to this window, so the handler looks up its own window's
    // navigation item afresh and can ignore what was posted.
    navObserver_ =
        NotificationCenter::defaultCenter().addObserver(kNavigationItemDidChangeNotification, Delivery::Immediate,
                                                        [this](const Notification&) { updateNavigationTitle(); });

    resize(kPreferredWidth, kPreferredHeight);
    setCentralWidget(widgetOf(model));
    // Later calls end up on top: the drag band lies over the content, the button container over
    // the band, and the menu bar over both.
    dragArea_->raise();
    container_->raise();
    menuBar_->raise();
    updateContentMargins();
    applySceneSettings();
    if (Application* app = Application::shared()) fillMenuBar(*menuBar_, app->mainMenuSystem().root());
    layoutFrame();
}

QtWindow::~QtWindow() {
    liveWindows().erase(this);
    // The frame views refer back to this window, so they go before its other parts.
    frameViews_.clear();
    // The content belongs to the model window.
    if (QWidget* content = takeCentralWidget()) content->setParent(nullptr);
}

// Makes one FrameView per widget and hands back the same one on later calls, so callers may
// compare pointers. The window owns them; a caller must not delete what it gets.
FrameView* QtWindow::frameViewOf(QWidget* w) {
    if (!w) return nullptr;
    auto& slot = frameViews_[w];
    if (!slot) slot = std::make_unique<QtFrameView>(*this, w);
    return slot.get();
}

std::optional<std::string> QtWindow::title() const {
    // With a scene its title counts even when empty; falling back to the model's title for an
    // empty one happens only for the desktop's listing, in applySceneSettings().
    if (const WindowScene* scene = model_.windowScene()) return scene->title();
    return model_.title();
}

void QtWindow::applySceneSettings() {
    WindowScene* scene = model_.windowScene();
    QSize minimum(0, 0);
    // The limits start from Qt's widest range on each call, so restrictions that a scene no longer
    // sets are lifted again.
    QSize maximum(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    allowsFullScreen_ = true;
    bool miniaturizable = true;
    if (scene) {
        if (auto* r = scene->sizeRestrictions()) {
            minimum = QSize(int(r->minimumSize().width), int(r->minimumSize().height));
            // A maximum of zero or less leaves that direction unlimited; width and height are
            // judged separately.
            if (r->maximumSize().width > 0) maximum.setWidth(int(r->maximumSize().width));
            if (r->maximumSize().height > 0) maximum.setHeight(int(r->maximumSize().height));
            allowsFullScreen_ = r->allowsFullScreen();
        }
        if (auto* b = scene->windowingBehaviors()) miniaturizable = b->isMiniaturizable();
    }
    if (minimumSize() != minimum) setMinimumSize(minimum);
    if (maximumSize() != maximum) setMaximumSize(maximum);
    buttons_[int(WindowButton::Miniaturize)]->setEnabled(miniaturizable);
    // Equal limits mean a fixed size. toggleZoom() and edgesAt() make the same test, so button,
    // double click and edges agree.
    buttons_[int(WindowButton::Zoom)]->setEnabled(minimum != maximum);
    // The desktop lists the window by its scene's title, or its own, or the program's name.
    std::string text = scene && !scene->title().empty() ? scene->title() : model_.title();
    QString qtitle = QString::fromStdString(text.empty() ? "Tarn" : text);
    if (windowTitle() != qtitle) setWindowTitle(qtitle);
    titlebarView_->update();
    updateNavigationTitle();
}

void QtWindow::updateNavigationTitle() {
    ViewController* owner = navigationItemShownIn(model_);
    // Looked up anew each time, because the controller whose item the title bar shows can change;
    // without one the title simply disappears.
    if (!owner) {
        navTitle_->hide();
        return;
    }
    const NavigationItem& item = owner->navigationItem();
    QString title;
    QImage icon;
    if (const auto& props = item.documentProperties()) {
        title = QString::fromStdString(props->title);
        // The icon is held in a std::any. The pointer form of any_cast gives null for an absent or
        // different type instead of throwing, and the title then shows without a picture.
        if (const auto* picture = std::any_cast<QImage>(&props->icon)) icon = *picture;
    }
    navTitle_->showItem(title, icon, static_cast<bool>(item.titleMenuProvider()));
    navStyle_ = item.style();
    // Shown before the layout, since layoutFrame() skips a title that is hidden.
    navTitle_->show();
    layoutFrame();
}

void QtWindow::openTitleMenu() {
    // The item is looked up again at the click, and each step that yields nothing ends quietly
    // without a menu.
    ViewController* owner = navigationItemShownIn(model_);
    if (!owner) return;
    // A copy: choosing an item may dress the controller anew.
    const NavigationItem::TitleMenuProvider provider = owner->navigationItem().titleMenuProvider();
    if (!provider) return;
    std::shared_ptr<Menu> menu = provider({});
    if (!menu) return;
    // The menu's title heads it, as menus with a title show it.
    if (!menu->title.empty())
        menu = makeMenu("", "", "", 0, {makeMenu(menu->title, "", "", MenuOption::DisplayInline, menu->children)});
    popUpMenu(*menu, navTitle_, navTitle_->mapToGlobal(QPoint(0, navTitle_->height() + 2)));
}

// isVisible() also needs the window itself to be shown, so this gives null before the window opens
// even if a title is set.
QWidget* QtWindow::navigationTitle() const { return navTitle_->isVisible() ? navTitle_ : nullptr; }

void QtWindow::setFullSizeContent(bool on) {
    fullSize_ = on;
    updateContentMargins();
}

void QtWindow::setTitlebarAppearsTransparent(bool on) {
    transparentTitlebar_ = on;
    // The flag is read only while the container paints, so a repaint is enough and no layout
    // changes.
    container_->update();
}

// True when the container is narrower than the window and reaches below the usual bar. QRect's
// bottom is its last pixel, so bottom + 1 is where the container ends; the 1 taken from the width
// forgives a rounding difference.
bool QtWindow::buttonsInColumn() const {
    const QRect c = container_->geometry();
    return c.width() < width() - 1 && c.bottom() + 1 > kTitlebarHeight;
}

void QtWindow::updateContentMargins() {
    // Content under a full-size title bar starts at the top; otherwise below
    // the bar. A column of buttons taller than the bar makes the bar as tall
    // as the column, and the content moves down by the difference, so that
    // what the content shows at the bar's usual height stays clear of the
    // lowest button.
    int top = fullSize_ ? 0 : kTitlebarHeight;
    // A container that ends 30 below the usual bar height gives a top margin of 30.
    if (fullSize_ && buttonsInColumn()) top = container_->geometry().bottom() + 1 - kTitlebarHeight;
    // Setting margins starts a new layout of the content, so equal values are left alone.
    if (contentsMargins().top() != top) setContentsMargins(0, top, 0, 0);
}

void QtWindow::setCornerRadius(double radius) {
    cornerRadius_ = radius;
    updateMask();
}

void QtWindow::setMasksToBounds(bool on) {
    masksToBounds_ = on;
    updateMask();
}

void QtWindow::updateMask() {
    // A maximized or full-screen window fills its area and keeps square corners. The radius stays
    // stored, so the rounding returns with the normal size.
    const bool round = masksToBounds_ && cornerRadius_ > 0 && !isMaximized() && !isFullScreen();
    if (!round) {
        if (!mask().isEmpty()) clearMask();
        return;
    }
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), cornerRadius_, cornerRadius_);
    // A mask is made of whole pixels, either in or out. It is cut for the present size, so it has
    // to be made again after a resize, which layoutFrame() does.
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void QtWindow::setBackgroundColor(Color color) {
    // Kept as given, alpha included; only the fill painted below is made opaque.
    backgroundColor_ = color;
    // Nothing on an X desktop without a compositor shows through a window,
    // so a clear window shows the desktop's window material instead.
    QColor fill = color.alpha > 0 ? QColor::fromRgbF(float(color.red), float(color.green), float(color.blue), 1.0f)
                                  : (darkPalette(*this) ? QColor::fromRgbF(0.16f, 0.16f, 0.16f)
                                                        : QColor::fromRgbF(0.95f, 0.95f, 0.95f));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, fill);
    setPalette(pal);
}

FrameView* QtWindow::standardWindowButton(WindowButton which) { return frameViewOf(buttons_[int(which)]); }

// Derives the places of the menu bar, navigation title and drag band from the present geometry of
// the container and buttons, so it can be called again after any change. Geometry is set only
// where it differs, which keeps repeated calls from causing needless events.
void QtWindow::layoutFrame() {
    // A container that spans the window stretches with it, as the desktop's own title bar would.
    const QRect c = container_->geometry();
    // The menu bar goes beside the buttons: after a row of them, or beside a narrow container.
    int x = kMenuGap;
    if (c.width() < width() - 1) {
        // A container at 0 that is 60 wide puts the menu bar at 60 + 8 = 68.
        x = c.x() + c.width() + kMenuGap / 2;
    } else {
        // Mapped to the window because the buttons sit inside nested widgets and may have been
        // moved. In their first places the last one ends at 74, so the menu bar starts at 74 + 16
        // = 90.
        for (auto* b : buttons_) x = std::max(x, b->mapTo(this, QPoint(b->width(), 0)).x() + kMenuGap);
    }
    // Set before the title is placed, whose start depends on whether the menu bar is visible.
    menuBar_->setVisible(model_.showsMenuBar());
    const QSize hint = menuBar_->sizeHint();
    // Centred on the buttons' line: a bar 24 high starts at 30 - 12 = 18, and one higher than 60
    // is held at the window's top.
    const int y = std::max(0, kButtonCentreY - hint.height() / 2);
    // In a narrow window the bar shrinks to the room left, down to zero, and never gets a negative
    // width.
    const int w = std::max(0, std::min(hint.width(), width() - x - kMenuGap));
    const QRect target(x, y, w, hint.height());
    if (menuBar_->geometry() != target) menuBar_->setGeometry(target);
    // The navigation title, in the bar's room beside the menu bar: centred
    // there in the navigator style, at its start in the others.
    if (!navTitle_->isHidden()) {
        // The test above is isHidden(), not isVisible(), so that the title also gets its place
        // before the window is first shown.
        const QSize want = navTitle_->sizeHint();
        const int after = (menuBar_->isVisible() ? target.right() + 1 : x) + kMenuGap;
        const int room = width() - kMenuGap - after;
        // In a window 1000 wide with `after` at 300, the room is 1000 - 16 - 300 = 684. A title
        // 152 wide starts at 300 + 266 = 566 in the navigator style and at 300 otherwise; one
        // wider than the room starts at 300 and is cut to fit.
        const int left =
            after + (navStyle_ == NavigationItemStyle::Navigator ? std::max(0, (room - want.width()) / 2) : 0);
        const QRect title(left, kButtonCentreY - want.height() / 2,
                          std::max(0, std::min(want.width(), width() - left - kMenuGap)), want.height());
        if (navTitle_->geometry() != title) navTitle_->setGeometry(title);
        navTitle_->raise();
    }
    // Beside a column the band reaches down as far as the column does.
    const bool column = buttonsInColumn();
    const QRect band(0, 0, width(), column ? c.bottom() + 1 : std::min(c.height(), kTitlebarHeight));
    if (dragArea_->geometry() != band) dragArea_->setGeometry(band);
    // A container as wide as the window takes the presses itself, so the band is needed only
    // beside a narrower one.
    dragArea_->setVisible(c.width() < width() - 1);
    updateContentMargins();
    menuBar_->raise();
    // The mask depends on the window's size, and resizeEvent() relies on this call to renew it.
    updateMask();
}

void QtWindow::toggleZoom() {
    if (minimumSize() == maximumSize()) return;
    isMaximized() ? showNormal() : showMaximized();
}

// Tells which edges a press at `pos`, in window coordinates, would resize: none, one, or two for a
// corner. Windows of fixed size, maximized or in full screen have none.
Qt::Edges QtWindow::edgesAt(QPoint pos) const {
    Qt::Edges edges;
    if (minimumSize() == maximumSize() || isMaximized() || isFullScreen()) return edges;
    if (!rect().contains(pos)) return edges;
    if (pos.x() < kResizeBorder) edges |= Qt::LeftEdge;
    if (pos.x() >= width() - kResizeBorder) edges |= Qt::RightEdge;
    if (pos.y() < kResizeBorder) edges |= Qt::TopEdge;
    if (pos.y() >= height() - kResizeBorder) edges |= Qt::BottomEdge;
    // Rounded corners cut the corner squares away: a corner is grabbed along
    // its curve and along both edges near it, inside the shape.
    const bool rounded = masksToBounds_ && cornerRadius_ > 0;
    const int radius = rounded ? int(std::ceil(cornerRadius_)) : 0;
    // A corner reaches at least the usual distance, and further when the rounding is larger, so
    // that the whole curve lies within it.
    const int reach = std::max(kCornerReach, radius);
    const bool nearLeft = pos.x() < reach, nearRight = pos.x() >= width() - reach;
    const bool nearTop = pos.y() < reach, nearBottom = pos.y() >= height() - reach;
    if (!(nearLeft || nearRight) || !(nearTop || nearBottom)) return edges;
    // On an edge and close to a corner is enough: a point at the left border within reach of the
    // top gives left and top together.
    bool corner = edges != Qt::Edges();
    if (!corner && radius > 0) {
        // The centre of the circle that rounds this corner. With radius 20 at the top left it is
        // (20, 20); the point (8, 8), taken at its pixel's middle, lies about 16.3 away, beyond
        // the limit of 16 less the border, and so grabs the corner.
        const double cx = nearLeft ? radius : width() - radius;
        const double cy = nearTop ? radius : height() - radius;
        const double dx = pos.x() + 0.5 - cx, dy = pos.y() + 0.5 - cy;
        // Only the quarter of the circle that faces the corner counts; beside or below it the
        // window's straight sides begin.
        const bool inCurve = (nearLeft ? dx < 0 : dx > 0) && (nearTop ? dy < 0 : dy > 0);
        corner = inCurve && std::hypot(dx, dy) >= radius - kResizeBorder - 4;
    }
    if (!corner) return edges;
    // In a window narrower or lower than twice the reach both sides are near, and left and top
    // win.
    return (nearLeft ? Qt::LeftEdge : Qt::RightEdge) | (nearTop ? Qt::TopEdge : Qt::BottomEdge);
}

// The minimum wins over the free area. A preferred 1200 in an area 1000 wide gives 1000; with a
// minimum of 1100 it gives 1100, starting at the area's left edge and running over on the right.
QRect QtWindow::fitToScreen(const QRect& available, QSize preferred, QSize minimum) {
    const int w = std::max(std::min(preferred.width(), available.width()), minimum.width());
    const int h = std::max(std::min(preferred.height(), available.height()), minimum.height());
    const int x = available.x() + std::max(0, (available.width() - w) / 2);
    const int y = available.y() + std::max(0, (available.height() - h) / 2);
    return QRect(x, y, w, h);
}

void QtWindow::showEdgeCursor(QPoint pos) {
    const Qt::Edges e = edgesAt(pos);
    if (!e) {
        // The cursor is reset only if it was set here, so a cursor chosen elsewhere for the window
        // stays.
        if (edgeCursor_) unsetCursor();
        edgeCursor_ = false;
        return;
    }
    Qt::CursorShape shape = Qt::SizeHorCursor;
    if ((e & Qt::TopEdge && e & Qt::LeftEdge) || (e & Qt::BottomEdge && e & Qt::RightEdge))
        shape = Qt::SizeFDiagCursor;
    else if ((e & Qt::TopEdge && e & Qt::RightEdge) || (e & Qt::BottomEdge && e & Qt::LeftEdge))
        shape = Qt::SizeBDiagCursor;
    else if (e & (Qt::TopEdge | Qt::BottomEdge))
        shape = Qt::SizeVerCursor;
    setCursor(shape);
    edgeCursor_ = true;
}

void QtWindow::beginMove(QPoint globalPos) {
    if (isMaximized() || isFullScreen()) return;
    // The window system does the move itself where it can. Otherwise the window follows the mouse
    // by hand, through the drag state set below and mouseMoveEvent().
    if (windowHandle() && windowHandle()->startSystemMove()) return;
    drag_ = Drag::Move;
    dragStart_ = globalPos;
    // The start geometry is kept and each move is reckoned from it, so no rounding or clamping
    // adds up along the way.
    dragGeometry_ = geometry();
    // The press went to a child widget; the grab brings the following moves and the release to the
    // window, also when the mouse leaves it.
    grabMouse();
}

// Works like beginMove(): the system's resize first, and a drag by hand if that is refused.
// WindowDragArea passes edges from edgesAt(), which are never empty when it calls this.
void QtWindow::beginResize(Qt::Edges edges, QPoint globalPos) {
    if (windowHandle() && windowHandle()->startSystemResize(edges)) return;
    drag_ = Drag::Resize;
    dragEdges_ = edges;
    dragStart_ = globalPos;
    dragGeometry_ = geometry();
    grabMouse();
}

void QtWindow::mouseMoveEvent(QMouseEvent* e) {
    if (drag_ == Drag::None) return QMainWindow::mouseMoveEvent(e);
    // Reckoned in screen coordinates, because the window itself shifts under the mouse during the
    // drag.
    const QPoint delta = e->globalPosition().toPoint() - dragStart_;
    if (drag_ == Drag::Move) {
        move(dragGeometry_.topLeft() + delta);
        return;
    }
    QRect g = dragGeometry_;
    // The edge opposite the dragged one stays put and the limits are counted from it. A window
    // from 100 to 499 with a minimum width of 300 lets its left edge go no further than 499 + 1 -
    // 300 = 200, so a drag of 150 stops there and does not push the window along.
    const QSize lo = minimumSize(), hi = maximumSize();
    // QRect's right and bottom are the last pixel: a width w ends at left + w - 1.
    if (dragEdges_ & Qt::LeftEdge)
        g.setLeft(std::clamp(g.left() + delta.x(), g.right() + 1 - hi.width(), g.right() + 1 - lo.width()));
    if (dragEdges_ & Qt::RightEdge)
        g.setRight(std::clamp(g.right() + delta.x(), g.left() + lo.width() - 1, g.left() + hi.width() - 1));
    if (dragEdges_ & Qt::TopEdge)
        g.setTop(std::clamp(g.top() + delta.y(), g.bottom() + 1 - hi.height(), g.bottom() + 1 - lo.height()));
    if (dragEdges_ & Qt::BottomEdge)
        g.setBottom(std::clamp(g.bottom() + delta.y(), g.top() + lo.height() - 1, g.top() + hi.height() - 1));
    setGeometry(g);
}

void QtWindow::mouseReleaseEvent(QMouseEvent* e) {
    if (drag_ == Drag::None) return QMainWindow::mouseReleaseEvent(e);
    drag_ = Drag::None;
    // Ends the grab taken by beginMove() or beginResize(); without it the window would go on
    // taking the mouse from everything else.
    releaseMouse();
}

void QtWindow::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    // Placement happens on the first showing only, so a window hidden and shown again keeps the
    // place the user gave it.
    if (placed_) return;
    placed_ = true;
    QScreen* screen = this->screen();
    if (!screen) return;
    // The free area leaves out panels and docks where the desktop reports them.
    const QRect area = screen->availableGeometry();
    // A window of fixed size (the About window) opens in the middle of its screen.
    if (minimumSize() == maximumSize()) {
        move(area.center() - QPoint(width() / 2, height() / 2));
        return;
    }
    // Others fit the screen's free area, so that no part opens off screen.
    setGeometry(fitToScreen(area, size(), minimumSize()));
}

void QtWindow::changeEvent(QEvent* e) {
    QMainWindow::changeEvent(e);
    // This event comes both when the window gains and when it loses activation; only the gain is
    // passed on.
    if (e->type() == QEvent::ActivationChange && isActiveWindow()) {
        // The model may already be key, for instance when the program itself asked for it, and is
        // then not told again; the notifications are posted either way.
        if (!model_.isKeyWindow()) model_.makeKey();
        postWindowNotification(kWindowDidBecomeKeyNotification, model_);
        postWindowNotification(kWindowDidBecomeMainNotification, model_);
    } else if (e->type() == QEvent::WindowStateChange) {
        auto old = static_cast<QWindowStateChangeEvent*>(e)->oldState();
        auto now = windowState();
        if ((now & Qt::WindowFullScreen) && !allowsFullScreen_) {
            // A window that may not fill the screen is put back at once, and returning here keeps
            // the entry from being announced.
            showNormal();
            return;
        }
        updateMask();
        // Old and new state are compared flag by flag, so a change of maximizing alone announces
        // nothing here.
        if (!(old & Qt::WindowFullScreen) && (now & Qt::WindowFullScreen))
            postWindowNotification(kWindowDidEnterFullScreenNotification, model_);
        if ((old & Qt::WindowFullScreen) && !(now & Qt::WindowFullScreen))
            postWindowNotification(kWindowDidExitFullScreenNotification, model_);
        if ((old & Qt::WindowMinimized) && !(now & Qt::WindowMinimized))
            postWindowNotification(kWindowDidDeminiaturizeNotification, model_);
    }
}

void QtWindow::resizeEvent(QResizeEvent* e) {
    const int oldWidth = e->oldSize().width();
    QMainWindow::resizeEvent(e);
    QRect c = container_->geometry();
    // A container as wide as the window was keeps spanning it; one that has been narrowed keeps
    // its size. The title bar's view follows by the same rule. A first resize has no valid old
    // width and stretches nothing.
    if (oldWidth > 0 && c.width() == oldWidth) {
        container_->setGeometry(c.x(), c.y(), width(), c.height());
        if (titlebarView_->width() == oldWidth) titlebarView_->resize(width(), titlebarView_->height());
    }
    layoutFrame();
    // Posted after the layout, so that observers find the frame in its new places.
    postWindowNotification(kWindowDidResizeNotification, model_);
}

void QtWindow::closeEvent(QCloseEvent* e) {
    // Closing a window ends its scene, as the Close command does.
    e->ignore();
    // With the event ignored, Qt leaves the window open; it goes away when the scene's session is
    // ended or, without an application or scene, when the model is hidden.
    Application* app = Application::shared();
    if (app && model_.windowScene())
        app->requestSceneSessionDestruction(&model_.windowScene()->session());
    else
        model_.setHidden(true);
}

} // namespace tarn::ui
