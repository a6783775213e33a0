#include "ui/qt_input_cover.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include "core/scheduler.h"
#include "ui/qt_cover_accessible.h"

namespace tarn::ui {

namespace {

InputCover* gInputCover = nullptr;
// What the cover last said, and the application's own choice of dialogs before it covered.
bool gCoverWasCovering = false;
bool gNativeDialogsWereOff = false;

bool isInputEvent(QEvent::Type t) {
    switch (t) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::NativeGesture:
    case QEvent::Gesture:
    case QEvent::InputMethod: return true;
    default: return false;
    }
}

// Input Qt hands to widgets and actions directly; a window passes, as Qt
// hands its input on to the widget under it, which is asked then.
class InputCoverFilter final : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!isInputEvent(event->type()) || qobject_cast<QWindow*>(watched)) return false;
        return inputBlocked(watched);
    }
};

void installCoverFilter() {
    static QPointer<InputCoverFilter> filter;
    if (filter) return;
    filter = new InputCoverFilter;
    filter->setParent(qApp); // goes with the application
    qApp->installEventFilter(filter);
}

} // namespace

void setInputCover(InputCover* cover) {
    TARN_DCHECK_ON_MAIN_THREAD();
    if (cover && qApp) {
        installCoverFilter();
        installCoverAccessibility();
    }
    gInputCover = cover;
    inputCoverChanged();
}

void inputCoverChanged() {
    TARN_DCHECK_ON_MAIN_THREAD();
    const bool covering = gInputCover && gInputCover->covering();
    if (covering == gCoverWasCovering || !qApp) return;
    gCoverWasCovering = covering;
    // A native dialog is another program's window, in front of which nothing of ours can stand.
    if (covering) {
        gNativeDialogsWereOff = QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs);
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
    } else {
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, gNativeDialogsWereOff);
    }
    coverAccessibilityChanged(covering);
}

void inputCoverGrew(QWidget* part) {
    TARN_DCHECK_ON_MAIN_THREAD();
    if (gInputCover && gInputCover->covering()) coverAccessibilityGrew(part);
}

InputCover* inputCover() { return gInputCover; }

bool inputBlocked(const QObject* target) {
    InputCover* cover = gInputCover;
    if (!cover || !cover->covering()) return false;
    if (!target) return true;
    if (auto* w = qobject_cast<const QWidget*>(target)) return !cover->isPartOfCover(w);
    if (auto* window = qobject_cast<const QWindow*>(target)) {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->windowHandle() == window) return !cover->isPartOfCover(top);
    }
    return true; // actions and shortcuts belong to the application
}

} // namespace tarn::ui
