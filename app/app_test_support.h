#pragma once
// The application as it runs, for tests: the shell's delegate and menus, the
// host on a shown main window with its pointer handler beside it, and input
// sent where the desktop sends it.
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWindow>

#include <functional>
#include <memory>
#include <string>

#include "app_modules.h"
#include "core/user_defaults.h"
#include "host/js_runtime.h"
#include "host/native_ui_view.h"
#include "host/pointer_events.h"
#include "host/screen_view_controller.h"
#include "host/test_modules.h"
#include "shell/app_delegate.h"
#include "shell/menu_model.h"
#include "ui/application.h"
#include "ui/qt_backend.h"
#include "ui/qt_view.h"
#include "ui/window.h"

namespace tarn::apptest {

struct RunningApp {
    host::ModuleRegistry registry;
    ui::Application app;
    ui::Window window;
    std::shared_ptr<host::RootScreenViewController> root = std::make_shared<host::RootScreenViewController>();
    std::unique_ptr<host::JSRuntime> rt;
    std::unique_ptr<host::PointerHandler> pointer;

    // `registerMore` replaces or adds modules before the host makes them.
    explicit RunningApp(const std::function<void(host::ModuleRegistry&)>& registerMore = {}) {
        // Each test sets the menu bar's model anew, so the menu is built from it.
        UserDefaults::standard().remove(shell::kMenuModelKey);
        registerAppModules(registry);
        if (registerMore) registerMore(registry);
        ui::useQtWindowSystem(app);
        app.setDelegate(std::make_shared<shell::AppDelegate>(registry, [] {}));
        window.setRootViewController(root);
        window.makeKeyAndVisible();
        top()->resize(900, 600);
        top()->activateWindow();
        rt = std::make_unique<host::JSRuntime>(registry, root.get());
        // As the scene delegate makes it, beside every window's touch handling.
        pointer = std::make_unique<host::PointerHandler>(ui::widgetOf(root->view()), rt->host());
    }
    ~RunningApp() {
        pointer.reset();
        rt.reset();
    }

    std::string eval(const std::string& code) { return host::test::evalScript(*rt, code); }
    // What is on its way to JavaScript has arrived.
    void settle() {
        eval("0");
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        eval("0");
    }
    bool waitFor(const std::string& expr) {
        return host::test::waitUntil([&] { return eval(expr) == "true"; }, 5000);
    }
    QWidget* top() { return ui::qtWindowOf(window); }
    QWidget* widgetOf(const std::string& jsVar) {
        return host::NativeUIView::viewFor(*rt->host()->view(std::stoi(eval(jsVar + ".id")))).widget();
    }
    QPoint centreOf(QWidget* w) { return w->mapTo(top(), w->rect().center()); }

    // The mouse as the desktop reports it: to the window, which hands it to the widget there.
    void mouse(QEvent::Type type, QPoint inWindow, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent e(type, inWindow, inWindow, top()->mapToGlobal(inWindow), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(top()->windowHandle(), &e);
    }
    void click(QPoint inWindow) {
        mouse(QEvent::MouseButtonPress, inWindow, Qt::LeftButton, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, inWindow, Qt::LeftButton, Qt::NoButton);
    }
    void moveTo(QPoint inWindow) { mouse(QEvent::MouseMove, inWindow, Qt::NoButton, Qt::NoButton); }

    // Keys go where the desktop sends them: the focus widget, else the window.
    void press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : top();
        QKeyEvent down(QEvent::KeyPress, key, mods, text);
        QApplication::sendEvent(target, &down);
        QKeyEvent up(QEvent::KeyRelease, key, mods, text);
        QApplication::sendEvent(target, &up);
    }
    // Letters, digits and '-' as typed on the keyboard.
    void type(const QString& text) {
        for (QChar c : text) {
            const int code = c.isLetter()  ? Qt::Key_A + (c.toLower().unicode() - u'a')
                             : c.isDigit() ? Qt::Key_0 + (c.unicode() - u'0')
                                           : c.unicode();
            press(Qt::Key(code), c.isUpper() ? Qt::ShiftModifier : Qt::NoModifier, QString(c));
        }
    }
};

} // namespace tarn::apptest
