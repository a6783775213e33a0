/*
 * Runs a replaceable method when a screen is about to appear, and mounts native views in a root
 * screen. One method is shared by the whole process; a replacement can fetch the current one first
 * and call it in turn.
 */
#include "host/screen_view_controller.h"

#include <QWidget>

#include "host/native_ui_view.h"
#include "ui/qt_view.h"

namespace tarn::host {

namespace {
ScreenViewController::WillAppear& method() {
    static ScreenViewController::WillAppear m = [](ScreenViewController& screen, bool animated) {
        // The qualified call runs the base class's version; a virtual call would come back here
        // without end.
        screen.ui::ViewController::viewWillAppear(animated);
    };
    return m;
}
} // namespace

void ScreenViewController::viewWillAppear(bool animated) {
    auto m = method(); // a copy: the method may be replaced while it runs
    m(*this, animated);
}

ScreenViewController::WillAppear ScreenViewController::willAppearMethod() { return method(); }

void ScreenViewController::replaceWillAppearMethod(WillAppear m) {
    // An empty function is ignored, as calling it would throw.
    if (m) method() = std::move(m);
}

// A view that has only a widget comes in its holder.
void RootScreenViewController::mount(NativeView& v) { view().addSubview(NativeUIView::viewFor(v)); }

void RootScreenViewController::unmount(NativeView& v) {
    NativeUIView& uv = NativeUIView::viewFor(v);
    if (uv.superview() == &view()) uv.removeFromSuperview();
}

bool RootScreenViewController::isShowing() const {
    if (!isViewLoaded()) return false;
    auto& self = const_cast<RootScreenViewController&>(*this);
    if (!ui::hasWidget(self.view())) return false;
    QWidget* w = ui::widgetOf(self.view());
    // Qt can still count a minimized window as visible, so that is tested separately.
    return w->isVisible() && !w->window()->isMinimized();
}

} // namespace tarn::host
