/*
 * Turns Qt mouse, pen and touch input around a root view into pointer events for the JavaScript
 * views in it. PointerHandler filters the events of the whole application, keeps those sent to its
 * own window, finds the view under the position and sends it a payload through ModuleHost. Mouse
 * moves also go through a hovered view remembered between events, which yields enter and leave;
 * pens and touches are looked up anew each time. The filter never consumes an event, so the
 * widgets still get their input.
 */
#include "host/pointer_events.h"
#include "core/json_fields.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMouseEvent>
#include <QTabletEvent>
#include <QTouchEvent>
#include <QWindow>

#include <atomic>

#include "host/module_host.h"
#include "host/native_ui_view.h"
#include "ui/qt_input_cover.h"

namespace tarn::host {

namespace {
std::atomic<bool> gPointerEvents{false};

// The number of the one button that changed. It is not the bit order of buttonBits: the middle
// button is 1 here but 4 there.
int buttonIndex(Qt::MouseButton b) {
    switch (b) {
    case Qt::LeftButton: return 0;
    case Qt::MiddleButton: return 1;
    case Qt::RightButton: return 2;
    case Qt::BackButton: return 3;
    case Qt::ForwardButton: return 4;
    default: return -1;
    }
}

// The DOM's bit order: primary 1, secondary 2, auxiliary 4, back 8, forward 16.
int buttonBits(Qt::MouseButtons b) {
    // Left and right held together give 1 + 2 = 3.
    int bits = 0;
    if (b & Qt::LeftButton) bits |= 1;
    if (b & Qt::RightButton) bits |= 2;
    if (b & Qt::MiddleButton) bits |= 4;
    if (b & Qt::BackButton) bits |= 8;
    if (b & Qt::ForwardButton) bits |= 16;
    return bits;
}

constexpr int kMousePointerId = 1;
constexpr int kPenPointerId = 2;
// Qt's point id is added to this, so touch point 3 becomes 103 and stays clear of the mouse and
// pen ids.
constexpr int kFirstTouchPointerId = 100;
} // namespace

void setPointerEventsEnabled(bool on) { gPointerEvents.store(on); }
bool pointerEventsEnabled() { return gPointerEvents.load(); }

PointerHandler::PointerHandler(QWidget* root, std::weak_ptr<ModuleHost> host) : root_(root), host_(std::move(host)) {
    // The window receives every pointer event, also hovering over widgets that do not track the mouse.
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

PointerHandler::~PointerHandler() {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

std::optional<int> PointerHandler::viewAt(QPointF windowPos) const {
    // The host is held weakly, so input that comes after its end finds no view.
    auto host = host_.lock();
    if (!host || !root_) return std::nullopt;
    // With the root view 50 below the window's top, window position (50, 80) becomes (50, 30).
    const QPoint inRoot = root_->mapFrom(root_->window(), windowPos.toPoint());
    if (!root_->rect().contains(inRoot)) return std::nullopt;
    // Over a bare part of the root view childAt finds nothing, and the search starts at the root
    // widget itself.
    QWidget* hit = root_->childAt(inRoot);
    // The view shown by the widget hit or the nearest of its parents.
    for (QWidget* w = hit ? hit : root_.data(); w; w = w->parentWidget())
        if (auto id = host->findView([w](NativeView& v) { return widgetOf(v) == w; })) return id;
    return std::nullopt;
}

// QWidget::isAncestorOf leaves out the widget itself, hence the separate test for the root.
bool PointerHandler::insideRoot(const QWidget* w) const { return w && root_ && (w == root_ || root_->isAncestorOf(w)); }

QWidget* PointerHandler::shownWidget(int id) const {
    auto host = host_.lock();
    NativeView* v = host ? host->view(id) : nullptr;
    QWidget* w = v ? widgetOf(*v) : nullptr;
    return insideRoot(w) ? w : nullptr;
}

void PointerHandler::setHovered(std::optional<int> id) {
    // The old connection goes first, or the end of a view the mouse left earlier would clear the
    // new hover.
    QObject::disconnect(hoveredGone_);
    hovered_ = id;
    hoveredWidget_ = id ? shownWidget(*id) : nullptr;
    if (!hoveredWidget_) {
        hovered_.reset();
        return;
    }
    // A view destroyed under the mouse is forgotten at once: nothing is sent for it.
    hoveredGone_ = QObject::connect(hoveredWidget_, &QObject::destroyed, this, [this] { setHovered(std::nullopt); });
}

void PointerHandler::send(const char* event, const Pointer& p, std::optional<int> target) {
    auto host = host_.lock();
    if (!host || !root_) return;
    // Without a target the view under the pointer now gets the event, so a release may reach
    // another view than its press did. A leave names its target, as the pointer is already
    // elsewhere.
    if (!target) target = viewAt(p.windowPos);
    if (!target) return;
    // Coordinates map only through widgets still inside the root view.
    QWidget* shown = shownWidget(*target);
    if (!shown) return;
    // The page position is relative to the root view, the local one to the target: in a view 200
    // from the root's left edge, pageX 250 is x 50.
    const QPointF page = root_->mapFrom(root_->window(), p.windowPos);
    const QPointF local = shown->mapFrom(root_->window(), p.windowPos);
    host->sendPointerEvent(*target, event,
                           Json{{"pointerId", p.id},
                                {"pointerType", p.type},
                                {"isPrimary", p.primary},
                                {"x", local.x()},
                                {"y", local.y()},
                                {"pageX", page.x()},
                                {"pageY", page.y()},
                                {"button", p.button},
                                {"buttons", p.buttons},
                                {"pressure", p.pressure},
                                {"timestamp", QDateTime::currentMSecsSinceEpoch()}});
}

void PointerHandler::hover(const Pointer& p) {
    std::optional<int> now = viewAt(p.windowPos);
    if (now != hovered_) {
        // The leave is sent while hovered_ still names the old view. setHovered may end with no
        // view if the new one's widget is not inside the root, so hovered_ is tested again before
        // the enter and the move.
        if (hovered_) send(kPointerLeave, p, hovered_);
        setHovered(now);
        if (hovered_) send(kPointerEnter, p, hovered_);
    }
    if (hovered_) send(kPointerMove, p, hovered_);
}

bool PointerHandler::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) { // every event of the program passes here: the cheap test first
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
    case QEvent::Leave:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: break;
    // Handled before the window test below, because this event goes to the moved widget and not to
    // the window.
    case QEvent::ParentChange:
        // The hovered view, or a view holding it, was taken out of the root view: forget it.
        if (hovered_ && !insideRoot(hoveredWidget_)) setHovered(std::nullopt);
        return false;
    default: return false;
    }
    if (!root_ || !root_->isVisible()) return false;
    // Nothing reaches JavaScript from behind a cover (the app lock's shield).
    if (ui::inputBlocked(root_)) return false;
    auto* window = qobject_cast<QWindow*>(watched);
    // Qt gives input to the QWindow first and then to widgets. Taking only the window's event
    // reports it once and with window coordinates. The handle is asked for each time, so the root
    // view may move to another window.
    if (!window || window != root_->window()->windowHandle()) return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove: {
        auto* me = static_cast<QMouseEvent*>(event);
        // Touches and pens the platform also reports as mouse events come through their own events.
        if (me->source() != Qt::MouseEventNotSynthesized) return false;
        // Qt gives no pressure for a mouse: a held button counts as 0.5, none as 0.
        Pointer p{kMousePointerId, "mouse", me->position(), -1, buttonBits(me->buttons()), me->buttons() ? 0.5 : 0.0};
        if (event->type() == QEvent::MouseMove) {
            hover(p);
        } else {
            p.button = buttonIndex(me->button());
            send(event->type() == QEvent::MouseButtonPress ? kPointerDown : kPointerUp, p);
        }
        return false;
    }
    case QEvent::Leave:
        // A Leave event has no position, so the coordinates sent are those of the window's corner
        // (0, 0).
        if (hovered_) send(kPointerLeave, Pointer{kMousePointerId, "mouse", {}, -1, 0, 0.0}, hovered_);
        setHovered(std::nullopt);
        return false;
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease: {
        auto* te = static_cast<QTabletEvent*>(event);
        Pointer p{kPenPointerId, "pen", te->position(), -1, buttonBits(te->buttons()), te->pressure()};
        if (event->type() == QEvent::TabletMove) {
            // Pen moves do not go through hover, so a pen gives neither enter nor leave.
            send(kPointerMove, p);
        } else {
            p.button = buttonIndex(te->button());
            send(event->type() == QEvent::TabletPress ? kPointerDown : kPointerUp, p);
        }
        return false;
    }
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
        auto* te = static_cast<QTouchEvent*>(event);
        const auto& points = te->points();
        for (const QEventPoint& point : points) {
            Pointer p{kFirstTouchPointerId + point.id(), "touch", point.position(), 0, 1, point.pressure()};
            // Primary is the first point in this event's list, not a finger remembered from
            // earlier events.
            p.primary = &point == &points.front();
            const char* name = kPointerMove;
            // A cancel overrides the state of each point, even a stationary one.
            if (event->type() == QEvent::TouchCancel)
                name = kPointerCancel;
            else if (point.state() == QEventPoint::State::Pressed)
                name = kPointerDown;
            else if (point.state() == QEventPoint::State::Released)
                name = kPointerUp;
            else if (point.state() == QEventPoint::State::Stationary)
                continue;
            // These compare addresses, not text, which works because name is only set from the
            // same inline constants. A lifted or cancelled touch holds no button, and a move
            // changes none.
            if (name == kPointerUp || name == kPointerCancel) p.buttons = 0;
            if (name == kPointerMove) p.button = -1;
            send(name, p);
        }
        return false;
    }
    default: return false;
    }
}

} // namespace tarn::host
