/*
 * Reports long presses on claimed tabs. A filter on the application sees the events of each tab
 * bar and forwards the pointer ones to a press observer kept on that bar. When a hold completes,
 * the observer's callback finds the tab under the point and sends the event if the module's set of
 * claimed titles contains its text. JavaScript replaces that set through attach.
 */
#include "tab-gestures/tarn_tab_gestures_module.h"

#include <QApplication>
#include <QTabBar>

#include "core/json_fields.h"
#include "tab-gestures/press_observer.h"
#include "ui/qt_input_cover.h"

namespace tarn::components {

// Gives every tab bar of the application its long-press observer on the
// bar's first press, and passes the bar's pointer events to it.
class TabPressWatcher : public QObject {
public:
    // Filtering at the application catches bars created later too, with no registration.
    explicit TabPressWatcher(TarnTabGesturesModule& module) : module_(module) { qApp->installEventFilter(this); }
    ~TabPressWatcher() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        auto* bar = qobject_cast<QTabBar*>(watched);
        // A bar whose input is blocked must not start a press, so its events do not reach the
        // observer.
        if (!bar || ui::inputBlocked(bar)) return false;
        const auto type = e->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease &&
            type != QEvent::MouseButtonDblClick && type != QEvent::TouchBegin && type != QEvent::TouchUpdate &&
            type != QEvent::TouchEnd && type != QEvent::TouchCancel)
            return false;
        observerFor(bar).handleEvent(e);
        // The bar still handles the event itself, so ordinary tab switching goes on.
        return false;
    }

private:
    PressObserver& observerFor(QTabBar* bar) {
        const char* key = "tarnTabPressObserver";
        // The observer is found again through a property on the bar. The type and parent checks
        // accept it only if it is a press observer belonging to this very bar.
        if (auto* existing = bar->property(key).value<QObject*>())
            if (auto* o = dynamic_cast<PressObserver*>(existing); o && o->parent() == bar) return *o;
        QPointer<QTabBar> weakBar(bar);
        // The final false turns off the observer's own filter; with it on, each event would be
        // handled twice, once there and once from this watcher.
        auto* o = new PressObserver( // owned by the bar
            bar, TarnTabGesturesModule::kHoldSeconds, TarnTabGesturesModule::kSlopPoints,
            [this, weakBar](QPointF windowPoint) {
                QTabBar* b = weakBar.data();
                if (!b) return false;
                // The hold gives a window point, while tabAt wants the bar's own coordinates and
                // answers -1 where there is no tab.
                const int index = b->tabAt(b->mapFrom(b->window(), windowPoint).toPoint());
                if (index < 0) return false;
                const std::string title = b->tabText(index).toStdString();
                // The claims are read when the hold completes, so a later attach takes effect on
                // existing observers.
                if (!module_.claimedTitles().count(title)) return false;
                module_.sendEvent("onTabLongPress", Json{{"title", title}, {"index", index}});
                return true;
            },
            false);
        bar->setProperty(key, QVariant::fromValue<QObject*>(o));
        return *o;
    }

    TarnTabGesturesModule& module_;
};

TarnTabGesturesModule::TarnTabGesturesModule() : watcher_(std::make_unique<TabPressWatcher>(*this)) {}

// Defined here because the unique_ptr needs the complete TabPressWatcher to delete it, and the
// header only declares the class.
TarnTabGesturesModule::~TarnTabGesturesModule() = default;

host::ModuleDefinition TarnTabGesturesModule::definition() {
    host::ModuleDefinition d("TarnTabGestures");
    d.events({"onTabLongPress"});
    // The handler is put on the main queue because the hold callback reads the same set there.
    d.asyncFunction(
        "attach", {host::arg(host::ArgType::StringArray)},
        [this](const host::Args& a, host::Promise p) {
            // The new set is built in full and then replaces the old one: repeated titles
            // collapse, and an empty array withdraws all claims.
            std::set<std::string> titles;
            for (const auto& t : a[0]) titles.insert(t.get<std::string>());
            claimedTitles_ = std::move(titles);
            p.resolve();
        },
        host::Queue::Main);
    return d;
}

} // namespace tarn::components
