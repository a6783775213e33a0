#include "ui/qt_backend.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPointer>
#include <QWindowStateChangeEvent>

#include "core/notification_center.h"
#include "ui/application.h"
#include "ui/qt_input_cover.h"
#include "ui/qt_keys.h"
#include "ui/qt_live_windows.h"
#include "ui/qt_menus.h"
#include "ui/qt_text_field.h"
#include "ui/qt_view.h"
#include "ui/scene.h"
#include "ui/window.h"

namespace tarn::ui {

namespace {

QtWindow* liveWindowOf(QObject* o) {
    auto* w = qobject_cast<QWidget*>(o);
    if (!w) return nullptr;
    auto* top = dynamic_cast<QtWindow*>(w->window());
    return top && liveWindows().count(top) ? top : nullptr;
}
// A window shown on the desktop.
class QtWindowPeer final : public WindowPeer {
public:
    explicit QtWindowPeer(Window& model) : window_(model) {}
    QtWindow& window() { return window_; }

    void show() override { window_.show(); }
    void hide() override { window_.hide(); }
    void miniaturize() override { window_.showMinimized(); }
    void toggleZoom() override { window_.isMaximized() ? window_.showNormal() : window_.showMaximized(); }
    void toggleFullScreen() override { window_.isFullScreen() ? window_.showNormal() : window_.showFullScreen(); }
    void deminiaturize() override {
        if (!window_.isMinimized()) return;
        window_.setWindowState((window_.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        window_.show();
        window_.raise();
        window_.activateWindow();
    }
    void activate() override {
        if (window_.isActiveWindow()) return;
        window_.raise();
        window_.activateWindow();
    }
    void raise() override { window_.raise(); }
    void setTitle(const std::string& title) override { window_.setWindowTitle(QString::fromStdString(title)); }
    void menuBarChanged() override { window_.layoutFrame(); }
    void applySceneSettings() override { window_.applySceneSettings(); }
    DesktopWindow& desktopWindow() override { return window_; }

private:
    QtWindow window_;
};
} // namespace

void useQtWindowSystem(Application& app) { app.setWindowSystem(std::make_unique<QtApplicationHooks>(app)); }

QtWindow* qtWindowOf(const Window& window) {
    auto* peer = dynamic_cast<QtWindowPeer*>(window.windowPeer());
    return peer ? &peer->window() : nullptr;
}

std::unique_ptr<WindowPeer> QtApplicationHooks::makeWindowPeer(Window& window) {
    return std::make_unique<QtWindowPeer>(window);
}

void QtApplicationHooks::terminate() {
    // Every scene ends as its window's closing would end it; then the program
    // ends. Qt's own quit asks the windows first and gives up when one
    // refuses, as ours do (closing ends the scene instead).
    const auto sessions = app_.openSessions();
    for (const auto& session : sessions) app_.requestSceneSessionDestruction(session.get());
    QCoreApplication::exit(0);
}

QtApplicationHooks::QtApplicationHooks(Application& app) : app_(app) {
    QApplication::setQuitOnLastWindowClosed(false);
    qApp->installEventFilter(this);
    app.mainMenuSystem().onRebuilt([weak = weakFactory_.getWeakPtr()](const MenuPtr& root) {
        if (!weak) return;
        for (QtWindow* w : liveWindows()) {
            fillMenuBar(*w->tarnMenuBar(), root);
            w->layoutFrame(); // the menu bar is as wide as its menus
        }
    });
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, this,
                     [this](Qt::ApplicationState s) { app_.setActive(s == Qt::ApplicationActive); });
}

QtApplicationHooks::~QtApplicationHooks() {
    weakFactory_.invalidateWeakPtrs(); // before the QObject base goes
    if (qApp) qApp->removeEventFilter(this);
}

void QtApplicationHooks::sceneDestroyed() {
    for (Scene* s : app_.connectedScenes())
        if (auto* ws = dynamic_cast<WindowScene*>(s))
            for (Window* w : ws->windows())
                if (!w->isHidden()) return;
    QMetaObject::invokeMethod(
        qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

bool QtApplicationHooks::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::MouseButtonPress &&
        type != QEvent::MouseMove && type != QEvent::FocusIn && type != QEvent::FocusOut && type != QEvent::InputMethod)
        return false;
    if (type == QEvent::MouseMove) {
        // Hovering near a window edge shows the resize cursor.
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->buttons() != Qt::NoButton) return false;
        if (QtWindow* top = liveWindowOf(watched); top && top->drag() == QtWindow::Drag::None)
            top->showEdgeCursor(top->mapFromGlobal(me->globalPosition().toPoint()));
        return false;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    QtWindow* top = liveWindowOf(watched);
    if (!widget || !top) return false;
    switch (type) {
    case QEvent::FocusIn: top->textField().focusIn(widget); return false;
    case QEvent::FocusOut: top->textField().focusOut(widget, static_cast<QFocusEvent*>(event)->reason()); return false;
    case QEvent::InputMethod:
        top->textField().composing(widget, !static_cast<QInputMethodEvent*>(event)->preeditString().isEmpty());
        return false;
    default: break;
    }
    if (type == QEvent::MouseButtonPress) {
        auto* me = static_cast<QMouseEvent*>(event);
        // Only the widget that was hit, not the parents the event is passed on to.
        if (widget->childAt(me->position().toPoint())) return false;
        // The window's edges resize it, whatever lies under them.
        const QPoint inWindow = top->mapFromGlobal(me->globalPosition().toPoint());
        if (me->button() == Qt::LeftButton) {
            if (Qt::Edges edges = top->edgesAt(inWindow)) {
                top->beginResize(edges, me->globalPosition().toPoint());
                return true;
            }
        }
        if (inputBlocked()) return false; // the window's views are covered
        View* hit = viewOfWidget(widget);
        QPointF p = me->scenePosition();
        top->model().sendTouchesBegan({Touch{hit ? hit : &top->model(), Point{p.x(), p.y()}}});
        return false;
    }
    // Keys go first to the focus widget (or the window) and then to its parents: take them once.
    QWidget* first = QApplication::focusWidget();
    if (widget != (first && first->window() == top ? first : top)) return false;
    // While covered, keys stay with the cover's own field; none reaches a responder or key command.
    if (inputBlocked()) return false;
    auto* ke = static_cast<QKeyEvent*>(event);
    if (!top->model().isKeyWindow()) top->model().makeKey();
    Press press{keyFromQt(*ke)};
    if (type == QEvent::KeyPress) return app_.sendPressesBegan({press});
    if (ke->isAutoRepeat()) return false; // the key is still down
    return app_.sendPressesEnded({press});
}

} // namespace tarn::ui
