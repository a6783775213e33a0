/*
 * Lays a pair of fading strips over the scroll areas of a Qt application and shows each strip
 * while content lies beyond its edge. The installer puts one event filter on the application and
 * also walks the widgets that are already visible; both routes end in attachScrollEdges, which
 * makes the strips once per area and listens to its vertical scroll bar. From then on
 * updateScrollEdges places, hides and raises them. Strips are found again by object name, so no
 * table of areas is kept. The accessibility identifier is stored as an object name too, which is
 * how an area gets its top-edge mark.
 */
#include "scroll-edge/scroll_edge.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollBar>

#include "core/json_fields.h"
#include "core/scheduler.h"
#include "host/native_ui_view.h"

namespace tarn::components {
namespace {

constexpr int kScrollEdgeHeight = 16;
constexpr double kNearTop = 2; // points beyond the resting top that still count as at the top
constexpr const char* kTopEdgeName = "tarn.scrollEdge.top";
constexpr const char* kBottomEdgeName = "tarn.scrollEdge.bottom";

int gScrollEdgeInstalls = 0;

// The soft style: the window's colour fading into the content.
class ScrollEdgeFade : public QWidget {
public:
    ScrollEdgeFade(QWidget* parent, bool top) : QWidget(parent), top_(top) {
        setObjectName(top ? kTopEdgeName : kBottomEdgeName);
        // The strip lies over live content, so mouse input has to pass through it, and Qt must not
        // fill a background under the fade.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QColor base = scrollEdgeBackdrop();
        QColor clear = base;
        // Both ends share one colour and differ only in alpha, 220 at the outer edge and 0 towards
        // the content.
        clear.setAlpha(0);
        base.setAlpha(220);
        QLinearGradient g(0, 0, 0, height());
        g.setColorAt(0, top_ ? base : clear);
        g.setColorAt(1, top_ ? clear : base);
        p.fillRect(rect(), g);
    }

private:
    // The colour behind the content: a clear background (a view's default)
    // shows its first opaque ancestor's, never black.
    QColor scrollEdgeBackdrop() const {
        // Starts at the strip itself and skips every colour that is not fully opaque; the
        // application's palette is the last resort.
        for (const QWidget* w = this; w; w = w->parentWidget())
            if (const QColor c = w->palette().color(QPalette::Window); c.alpha() == 255) return c;
        return QApplication::palette().color(QPalette::Window);
    }

    bool top_;
};

bool scrollEdgeMarked(const QWidget& area) {
    if (area.objectName() == kNoTopEdgeIdentifier) return true;
    const QWidget* parent = area.parentWidget();
    return parent && parent->objectName() == kNoTopEdgeIdentifier;
}

void updateScrollEdges(QAbstractScrollArea& area) {
    // Direct children only, so the strips of a scroll area nested inside this one are not taken
    // for its own.
    auto* top = area.findChild<ScrollEdgeFade*>(kTopEdgeName, Qt::FindDirectChildrenOnly);
    auto* bottom = area.findChild<ScrollEdgeFade*>(kBottomEdgeName, Qt::FindDirectChildrenOnly);
    if (!top || !bottom) return;
    const QRect port = area.viewport()->geometry();
    top->setGeometry(port.x(), port.y(), port.width(), kScrollEdgeHeight);
    // QRect::bottom() is the last row inside, hence the + 1: a viewport at 0 with height 100 has
    // bottom 99, and the strip covers rows 84 to 99.
    bottom->setGeometry(port.x(), port.bottom() + 1 - kScrollEdgeHeight, port.width(), kScrollEdgeHeight);
    const QScrollBar* bar = area.verticalScrollBar();
    // Counted from the bar's minimum, which need not be 0. At offset 2 a marked area still hides
    // its top strip and at 3 shows it; an unmarked one shows it from 1.
    const double offset = bar->value() - bar->minimum();
    // Shown while content lies beyond the edge; a marked view keeps the top clear near the top.
    const bool topHidden = scrollEdgeMarked(area) ? kNearTop >= offset : offset <= 0;
    const bool bottomHidden = bar->value() >= bar->maximum();
    // isHidden reads the strip's own flag, whatever its ancestors' state, so the comparison also
    // holds while the area is off screen.
    if (top->isHidden() != topHidden) top->setHidden(topHidden);
    if (bottom->isHidden() != bottomHidden) bottom->setHidden(bottomHidden);
    top->raise();
    bottom->raise();
}

void attachScrollEdges(QAbstractScrollArea& area) {
    // An area is shown and resized many times; without this check each time would add another pair
    // of strips and connections.
    if (area.findChild<ScrollEdgeFade*>(kTopEdgeName, Qt::FindDirectChildrenOnly)) return updateScrollEdges(area);
    new ScrollEdgeFade(&area, true); // owned by the area
    new ScrollEdgeFade(&area, false);
    QAbstractScrollArea* a = &area;
    auto refresh = [a] { updateScrollEdges(*a); };
    QObject::connect(area.verticalScrollBar(), &QScrollBar::valueChanged, &area, refresh);
    // The range changes without the value when content grows or shrinks, and that alone can bring
    // the bottom strip in or out.
    QObject::connect(area.verticalScrollBar(), &QScrollBar::rangeChanged, &area, refresh);
    updateScrollEdges(area);
}

// Sees every scroll area of the application as it is shown or resized.
class ScrollEdgeWatcher : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        const auto type = e->type();
        if (type != QEvent::Show && type != QEvent::Resize && type != QEvent::LayoutRequest) return false;
        if (auto* area = qobject_cast<QAbstractScrollArea*>(watched)) attachScrollEdges(*area);
        // False lets the event go on to its receiver; the filter only looks.
        return false;
    }
};

} // namespace

void addAccessibilityIdentifierProp(host::ModuleRegistry& registry) {
    registry.addCommonViewProp(host::CommonViewProp{
        "accessibilityIdentifier",
        [](const Json& v) -> std::optional<std::string> {
            // No value means accepted, a text is the refusal. Null is accepted and clears the name
            // in the setter below.
            if (v.is_string() || v.is_null()) return std::nullopt;
            return "accessibilityIdentifier má být text.";
        },
        [](host::NativeView& view, const Json& v) {
            QWidget* w = host::NativeUIView::viewFor(view).ui::QtViewWidget::widget();
            if (w) w->setObjectName(v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString());
        }});
}

void installScrollEdgeEffects() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    ++gScrollEdgeInstalls;
    qApp->installEventFilter(new ScrollEdgeWatcher(qApp)); // for the life of the application
    // Areas already on screen had their Show event before the filter existed, so they are attached
    // here.
    for (QWidget* w : QApplication::allWidgets())
        if (auto* area = qobject_cast<QAbstractScrollArea*>(w); area && area->isVisible()) attachScrollEdges(*area);
}

int scrollEdgeInstalls() { return gScrollEdgeInstalls; }

QWidget* scrollEdgeEffect(QAbstractScrollArea& area, bool top) {
    return area.findChild<ScrollEdgeFade*>(top ? kTopEdgeName : kBottomEdgeName, Qt::FindDirectChildrenOnly);
}

TarnScrollEdgeModule::TarnScrollEdgeModule() {
    // Every new instance asks; only the first install takes effect.
    onMain([] { installScrollEdgeEffects(); });
}

// The definition is empty because constructing the module is what installs the effects.
host::ModuleDefinition TarnScrollEdgeModule::definition() { return host::ModuleDefinition("TarnScrollEdge"); }

} // namespace tarn::components
