#include "host/screen_view_controller.h"

#include <QLayout>
#include <QWidget>

#include "host/native_ui_view.h"

namespace tarn::host {

namespace {
ScreenViewController::WillAppear& method() {
    static ScreenViewController::WillAppear m = [](ScreenViewController& screen, bool animated) {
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
    if (m) method() = std::move(m);
}

void RootScreenViewController::mount(NativeView& v) {
    if (auto* uv = dynamic_cast<ui::View*>(&v)) {
        view().addSubview(*uv);
        return;
    }
    // A view shown only by a widget sits in the screen's layout.
    QWidget* w = v.widget();
    if (!w) return;
    QWidget* content = view().widget();
    w->setParent(content);
    if (auto* l = content->layout()) l->addWidget(w);
    w->show();
}

void RootScreenViewController::unmount(NativeView& v) {
    if (auto* uv = dynamic_cast<ui::View*>(&v)) {
        if (uv->superview() == &view()) uv->removeFromSuperview();
        return;
    }
    QWidget* w = v.widget();
    if (!w || !view().hasWidget() || w->parentWidget() != view().widget()) return;
    if (auto* l = view().widget()->layout()) l->removeWidget(w);
    w->hide();
    w->setParent(nullptr);
}

} // namespace tarn::host
