#pragma once
// A shown window with the JavaScript host and one module registered, for
// driving a module's views the way the screens do.
#include <string>
#include <type_traits>

#include <QApplication>
#include <gtest/gtest.h>

#include "host/host_views.h"
#include "host/js_runtime.h"
#include "host/screen_view_controller.h"
#include "host/test_modules.h"
#include "ui/application.h"
#include "ui/qt_backend.h"
#include "ui/window.h"

namespace tarn::host::test {

struct ModuleScreen {
    ui::Application app;
    ui::Window window;
    std::shared_ptr<RootScreenViewController> root = std::make_shared<RootScreenViewController>();
    ModuleRegistry registry;
    std::unique_ptr<JSRuntime> rt;

    template <class Module>
    explicit ModuleScreen(std::type_identity<Module>, const std::string& name) {
        ui::useQtWindowSystem(app);
        app.finishLaunching();
        window.setRootViewController(root);
        window.makeKeyAndVisible();
        ui::qtWindowOf(window)->resize(480, 640);
        registerHostPackages(registry);
        registry.registerModule<Module>(name);
        rt = std::make_unique<JSRuntime>(registry, root.get());
    }
    std::string eval(const std::string& code) {
        // The limit only catches a hang: a loaded machine may take seconds.
        std::string r = evalScript(*rt, code, 60000);
        EXPECT_NE(r, "ERROR:timeout");
        return r;
    }
    void settle() {
        eval("0");
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
    }
    // Creates `view` as the JavaScript variable `v` with `props`, records
    // each of `events` into `events`, and mounts it.
    void mount(const std::string& view, const std::string& props, const std::string& eventNames) {
        ASSERT_EQ(eval("var events = []; var v = Tarn.createView('" + view + "', { " + props +
                       (props.empty() ? "" : ", ") + "style: { flexGrow: 1 } });[" + eventNames +
                       "].forEach(n => v.addListener(n, e => events.push(n + ':' + JSON.stringify(e))));"
                       "v.mount(); 'ok'"),
                  "ok");
        settle();
    }
    template <class V>
    V& view() {
        const int id = std::stoi(eval("v.id"));
        NativeView* nv = rt->host()->view(id);
        EXPECT_NE(nv, nullptr);
        return dynamic_cast<V&>(*nv);
    }
    std::string events() {
        settle();
        // One step: an event arriving between a read and a clear would be lost.
        return eval("events.splice(0).join(' ')");
    }
};

} // namespace tarn::host::test
