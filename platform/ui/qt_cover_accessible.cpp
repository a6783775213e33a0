#include "ui/qt_cover_accessible.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <vector>

#include "ui/qt_input_cover.h"

namespace tarn::ui {
namespace {

// The widget an object belongs to: itself, or the nearest widget above it.
const QWidget* coverOwnerWidget(const QObject* object) {
    for (const QObject* o = object; o; o = o->parent())
        if (o->isWidgetType()) return static_cast<const QWidget*>(o);
    return nullptr;
}

// An action that belongs to no widget belongs to the application, which the cover covers.
bool coverHides(const QObject* object) { return inputBlocked(coverOwnerWidget(object)); }

// A covered widget or action: hidden, empty, without children or actions.
class CoveredAccessible final : public QAccessibleObject {
public:
    explicit CoveredAccessible(QObject* object) : QAccessibleObject(object) {}
    QAccessibleInterface* parent() const override {
        QObject* o = object();
        QObject* up = o ? o->parent() : nullptr;
        if (o && o->isWidgetType() && static_cast<QWidget*>(o)->isWindow()) up = nullptr;
        return QAccessible::queryAccessibleInterface(up ? up : qApp);
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text) const override { return {}; }
    QAccessible::Role role() const override { return QAccessible::Client; }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.invisible = true;
        s.offscreen = true;
        s.disabled = true;
        return s;
    }
};

// A covered window: itself, with only the cover's own widgets inside.
class CoveredWindowAccessible final : public QAccessibleWidget {
public:
    explicit CoveredWindowAccessible(QWidget* window)
        : QAccessibleWidget(window, window->windowType() == Qt::Dialog ? QAccessible::Dialog : QAccessible::Window) {}
    int childCount() const override { return static_cast<int>(uncovered().size()); }
    QAccessibleInterface* child(int index) const override {
        const auto children = uncovered();
        if (index < 0 || index >= static_cast<int>(children.size())) return nullptr;
        return QAccessible::queryAccessibleInterface(children[static_cast<std::size_t>(index)]);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto children = uncovered();
        for (std::size_t i = 0; i < children.size(); ++i)
            if (child && child->object() == children[i]) return static_cast<int>(i);
        return -1;
    }

private:
    std::vector<QWidget*> uncovered() const {
        std::vector<QWidget*> out;
        for (QObject* o : widget()->children()) {
            if (!o->isWidgetType()) continue;
            auto* w = static_cast<QWidget*>(o);
            if (!w->isWindow() && !w->isHidden() && !inputBlocked(w)) out.push_back(w);
        }
        return out;
    }
};

// The objects given one of the interfaces above, to drop when the cover goes.
std::vector<QPointer<QObject>>& coverMadeFor() {
    static std::vector<QPointer<QObject>> made;
    return made;
}

// The objects Qt made an interface of its own for, to drop when the cover
// comes; one whose address was taken by another since counts as gone.
QHash<QObject*, QPointer<QObject>>& coverLeftToQt() {
    static QHash<QObject*, QPointer<QObject>> left;
    return left;
}

QAccessibleInterface* coverAccessibleFactory(const QString&, QObject* object) {
    if (!object || !(object->isWidgetType() || qobject_cast<QAction*>(object))) return nullptr;
    if (!coverHides(object)) {
        coverLeftToQt().insert(object, object);
        return nullptr;
    }
    coverMadeFor().emplace_back(object);
    if (object->isWidgetType() && static_cast<QWidget*>(object)->isWindow())
        return new CoveredWindowAccessible(static_cast<QWidget*>(object));
    return new CoveredAccessible(object);
}

bool madeByCover(QAccessibleInterface* iface) {
    return dynamic_cast<CoveredAccessible*>(iface) || dynamic_cast<CoveredWindowAccessible*>(iface);
}

void notifyCoverTree(QObject* object, QAccessible::Event type) {
    QAccessibleEvent event(object, type);
    QAccessible::updateAccessibility(&event);
}

// Drops the cached interfaces of `objects` made for the state they are not
// in; the first ones of the windows' trees are announced gone.
void dropStaleInterfaces(const std::vector<QObject*>& objects) {
    std::vector<QAccessible::Id> drop;
    for (QObject* o : objects) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(o);
        if (!iface || madeByCover(iface) == coverHides(o)) continue;
        const auto* w = o->isWidgetType() ? static_cast<QWidget*>(o) : nullptr;
        if (w && (w->isWindow() || (w->parentWidget() && w->parentWidget()->isWindow())))
            notifyCoverTree(o, QAccessible::ObjectDestroyed);
        drop.push_back(QAccessible::uniqueId(iface));
    }
    for (QAccessible::Id id : drop) QAccessible::deleteAccessibleInterface(id);
}

} // namespace

void installCoverAccessibility() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(coverAccessibleFactory); // asked before Qt's own, installed earlier
}

void coverAccessibilityChanged(bool covering) {
    if (!qApp) return;
    // What clients may hold of the ending state: covered objects' own
    // interfaces when covering starts, the cover's when it ends.
    std::vector<QObject*> stale;
    if (covering) {
        auto& left = coverLeftToQt();
        for (auto it = left.begin(); it != left.end();) {
            QObject* o = it.value().data();
            if (o != it.key()) {
                it = left.erase(it);
                continue;
            }
            if (coverHides(o)) {
                stale.push_back(o);
                it = left.erase(it);
                continue;
            }
            ++it;
        }
    } else {
        for (const QPointer<QObject>& o : std::exchange(coverMadeFor(), {}))
            if (o) stale.push_back(o);
    }
    dropStaleInterfaces(stale);
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible()) notifyCoverTree(top, QAccessible::ObjectReorder);
    notifyCoverTree(qApp, QAccessible::ObjectReorder);
}

void coverAccessibilityGrew(QWidget* part) {
    if (!qApp || !part) return;
    std::vector<QObject*> objects{part};
    for (QWidget* w : part->findChildren<QWidget*>()) objects.push_back(w);
    dropStaleInterfaces(objects);
    notifyCoverTree(part->window(), QAccessible::ObjectReorder);
}

} // namespace tarn::ui
