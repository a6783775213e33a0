#pragma once
// The navigation package's screen: the view controller that shows one
// screen of the JavaScript application. Its "will appear" method can be
// replaced by the application, which keeps the previous one to call first.
#include <functional>

#include "host/module_host.h"
#include "ui/view_controller.h"

namespace tarn::host {

class ScreenViewController : public ui::ViewController {
public:
    using WillAppear = std::function<void(ScreenViewController& screen, bool animated)>;

    void viewWillAppear(bool animated) override;

    // The method every screen runs when it is about to appear (main thread).
    static WillAppear willAppearMethod();
    static void replaceWillAppearMethod(WillAppear method);
};

// The main window's screen, where JavaScript places its root views.
class RootScreenViewController : public ScreenViewController, public RootViewContainer {
public:
    void mount(NativeView& view) override;
    void unmount(NativeView& view) override;
    bool isShowing() const override;
};

} // namespace tarn::host
