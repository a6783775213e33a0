// The application's modules on a shown main window, driven through the
// JavaScript engine: keys and clicks reach the views the bundle composed.
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>

#include <gtest/gtest.h>

#include "app_modules.h"
#include "bridge/tarn_scene_menu_view.h"
#include "context-menu/tarn_context_menu_view.h"
#include "host/js_runtime.h"
#include "host/native_ui_view.h"
#include "host/screen_view_controller.h"
#include "host/test_modules.h"
#include "shell/app_delegate.h"
#include "ui/application.h"
#include "ui/qt_backend.h"
#include "ui/qt_view.h"
#include "ui/window.h"

using namespace tarn;
using tarn::host::test::waitUntil;

namespace {

// Runs the registered modules on a real Qt window and lets each test act on both sides of the
// bridge: scripts go in through the runtime, while keys and clicks go in as Qt events. A test
// composes its screen with one script, settles, sends events to the widgets, and then reads back
// what the script's listeners recorded. Events and their JavaScript effects need not coincide, so
// an expected effect is polled for, while an effect that must not happen is checked after
// settling.
struct App {
    host::ModuleRegistry registry;
    ui::Application app;
    ui::Window window;
    std::shared_ptr<host::RootScreenViewController> root = std::make_shared<host::RootScreenViewController>();
    // Declared last, so it is destroyed first: the runtime is built from the registry and a bare
    // pointer to the root controller, and both outlive it this way.
    std::unique_ptr<host::JSRuntime> rt;

    // The modules are registered before the runtime is built from the registry, and the window is
    // already shown at 900 by 600 when the first script can mount anything.
    App() {
        registerAppModules(registry);
        ui::useQtWindowSystem(app);
        // The delegate answers the menu views' key commands.
        app.setDelegate(std::make_shared<shell::AppDelegate>(registry, [] {}));
        window.setRootViewController(root);
        window.makeKeyAndVisible();
        ui::qtWindowOf(window)->resize(900, 600);
        ui::qtWindowOf(window)->activateWindow();
        rt = std::make_unique<host::JSRuntime>(registry, root.get());
    }
    // Turns the callback of evaluate into a plain return value by waiting until it has filled the
    // optional. Failures come back as text starting with "ERROR:", so a comparison with the
    // expected string fails and prints the reason; a timeout also records a test failure.
    std::string eval(const std::string& code) {
        std::optional<Expected<std::string, host::ModuleError>> out;
        rt->evaluate(code, [&](Expected<std::string, host::ModuleError> r) { out = std::move(r); });
        EXPECT_TRUE(waitUntil([&] { return out.has_value(); }, 5000));
        if (!out) return "ERROR:timeout";
        return *out ? out->value() : "ERROR:" + out->error().message;
    }
    // The empty script makes a round trip through the engine first, and then the Qt queue is run
    // three times, since handling one event can post others.
    void settle() {
        eval("0");
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
    }
    // Compares with the text "true", so the expression has to yield a boolean. One that throws
    // counts as not yet true and is tried again until the time runs out.
    bool waitFor(const std::string& expr) {
        return waitUntil([&] { return eval(expr) == "true"; }, 5000);
    }
    // Goes from a script variable to its native view by the numeric id both sides share. The
    // variable must be a global of an earlier script; an error text instead of a number makes stoi
    // throw.
    host::NativeUIView& view(const std::string& jsVar) {
        return host::NativeUIView::viewFor(*rt->host()->view(std::stoi(eval(jsVar + ".id"))));
    }
    // Keys go where the desktop sends them: the focus widget, else the window.
    void press(Qt::Key key, Qt::KeyboardModifiers mods, const QString& text) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : ui::qtWindowOf(window);
        QKeyEvent down(QEvent::KeyPress, key, mods, text);
        QApplication::sendEvent(target, &down);
        QKeyEvent up(QEvent::KeyRelease, key, mods, text);
        QApplication::sendEvent(target, &up);
    }
};

// Everything is a global var so that later evals can reach the views and the records: returns
// counts, clicked holds "x,y" strings and pressed holds action ids. The closing 'ok' is the value
// of the script, which tells a test that all of it ran.
constexpr const char* kScreen = R"(
    var root = Tarn.createView('View', { style: { padding: 8 } });
    var form = Tarn.createView('TarnReturnKeyView', { enabled: true });
    var input = Tarn.createView('TextInput', { placeholder: 'Název' });
    var returns = 0;
    form.addListener('onReturn', () => returns++);
    form.appendChild(input);
    var area = Tarn.createView('View', { style: { flexGrow: 1 } });
    var clicks = Tarn.createView('TarnSecondaryClickView', { style: { flexGrow: 1 } });
    var clicked = [];
    clicks.addListener('onSecondaryClick', e => clicked.push(e.x + ',' + e.y));
    area.appendChild(clicks);
    var menu = Tarn.createView('MenuView', { title: 'Akce', actions: [
      { id: 'duplicate', title: 'Duplikovat', keyInput: 'd', keyModifiers: ['cmd', 'shift'] },
      { title: 'Více', subactions: [{ id: 'rename', title: 'Přejmenovat', keyInput: 'r', keyModifiers: ['cmd'] }] } ] });
    var pressed = [];
    menu.addListener('onPressAction', e => pressed.push(e.event));
    root.appendChild(form);
    root.appendChild(menu);
    root.appendChild(area);
    root.mount();
    'ok')";

} // namespace

TEST(AppScreen, ReturnInATextInputInsideTheReturnKeyView) {
    App a;
    ASSERT_EQ(a.eval(kScreen), "ok");
    a.settle();
    auto* edit = dynamic_cast<QLineEdit*>(a.view("input").widget());
    ASSERT_NE(edit, nullptr);
    // Counts the field's own signal beside the script's counter, which shows which of the two
    // received a given Return.
    int fieldSawReturn = 0;
    QObject::connect(edit, &QLineEdit::returnPressed, [&] { ++fieldSawReturn; });
    edit->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(a.view("input").isFirstResponder());

    a.press(Qt::Key_Return, Qt::NoModifier, "\r");
    ASSERT_TRUE(a.waitFor("returns === 1"));
    EXPECT_EQ(fieldSawReturn, 0) << "the view takes Return before the field";

    // While an input method composes, Return is the input method's.
    QInputMethodEvent compose("ř", {});
    // An event with preedit text and no commit string leaves the field composing, which is the
    // state the next Return has to meet.
    QApplication::sendEvent(edit, &compose);
    a.press(Qt::Key_Return, Qt::NoModifier, "\r");
    a.settle();
    EXPECT_EQ(a.eval("returns"), "1");
    QInputMethodEvent commit;
    commit.setCommitString("ř");
    // Committing ends the composition; otherwise the Return sent after disabling the view would
    // still meet a composing field.
    QApplication::sendEvent(edit, &commit);

    ASSERT_EQ(a.eval("form.setProps({ enabled: false }); 'ok'"), "ok");
    a.settle();
    // Taken as a baseline here, so the last check concerns only the Return sent with the view
    // disabled.
    const int before = fieldSawReturn;
    a.press(Qt::Key_Return, Qt::NoModifier, "\r");
    a.settle();
    EXPECT_EQ(a.eval("returns"), "1");
    EXPECT_EQ(fieldSawReturn, before + 1) << "disabled: the field has its Return";
}

TEST(AppScreen, SecondaryClickInsideAnAreaThatFillsItsContainer) {
    App a;
    ASSERT_EQ(a.eval(kScreen), "ok");
    a.settle();
    host::NativeUIView& clicks = a.view("clicks");
    host::NativeUIView& area = a.view("area");
    // Rules out a collapsed layout, in which two empty frames would be equal and the next check
    // would prove nothing.
    ASSERT_GT(area.frame().size.height, 100);
    EXPECT_EQ(clicks.frame(), (ui::Rect{{0, 0}, area.frame().size})) << "the click view fills its container";

    // The right click lands on whatever widget is under it in the window.
    QWidget* top = ui::qtWindowOf(a.window);
    const QPoint inClicks(12, 30);
    const QPoint inWindow = clicks.widget()->mapTo(top, inClicks);
    QWidget* hit = top->childAt(inWindow);
    // The event is sent straight to the widget found, so this check is what proves that nothing
    // else covers the click view at that point.
    ASSERT_EQ(hit, clicks.widget());
    QContextMenuEvent right(QContextMenuEvent::Mouse, hit->mapFrom(top, inWindow), top->mapToGlobal(inWindow));
    QApplication::sendEvent(hit, &right);
    ASSERT_TRUE(a.waitFor("clicked.length === 1"));
    // The listener reports coordinates of the click view itself: the point (12, 30) was mapped to
    // the window and back, and padding or the views above do not shift it.
    EXPECT_EQ(a.eval("clicked[0]"), "12,30");
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "no menu shows";
}

TEST(AppScreen, MenuViewShortcutsWorkWithTheMenuClosed) {
    App a;
    ASSERT_EQ(a.eval(kScreen), "ok");
    a.settle();
    // With the focus in the text field, as with no focus at all.
    auto* edit = dynamic_cast<QLineEdit*>(a.view("input").widget());
    edit->setFocus();
    QApplication::processEvents();
    // Control with Shift matches the action declared with 'cmd' and 'shift'.
    a.press(Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier, "D");
    ASSERT_TRUE(a.waitFor("pressed.join() === 'duplicate'"));
    EXPECT_EQ(edit->text(), "") << "the shortcut is no typing";
    // This action sits in the submenu, so shortcuts have to be found in nested actions as well.
    a.press(Qt::Key_R, Qt::ControlModifier, "r");
    ASSERT_TRUE(a.waitFor("pressed.join() === 'duplicate,rename'"));
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);

    // Without its modifiers the key is typing; a hidden or removed menu offers nothing.
    a.press(Qt::Key_D, Qt::NoModifier, "d");
    ASSERT_EQ(a.eval("root.removeChild(menu); 'ok'"), "ok");
    a.settle();
    a.press(Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier, "D");
    a.settle();
    // Still the two earlier actions: neither the plain key nor the shortcut after the menu's
    // removal added a third. The field holds only the "d" typed without modifiers.
    EXPECT_EQ(a.eval("pressed.length"), "2");
    EXPECT_EQ(edit->text(), "d");
}

// The components' and the previs scene's context-menu views share a name:
// each is reached by its module's name, and the bare name stays the components'.
TEST(AppScreen, TwoContextMenuViewsOfTheSameNameInOneScreen) {
    App a;
    // The bare view is created but never appended, as only the class its name resolves to matters
    // here.
    ASSERT_EQ(a.eval(R"(
        var root = Tarn.createView('View', { style: { flexGrow: 1 } });
        var titled = Tarn.createView('TarnContextMenu.TarnContextMenuView', { style: { flexGrow: 1 } });
        var scene = Tarn.createView('TarnScene3D.TarnContextMenuView', { menuRegions: null, style: { flexGrow: 1 } });
        var bare = Tarn.createView('TarnContextMenuView', {});
        root.appendChild(titled);
        root.appendChild(scene);
        root.mount(); 'ok')"),
              "ok");
    a.settle();
    auto* titled = a.rt->host()->view(std::stoi(a.eval("titled.id")));
    auto* scene = a.rt->host()->view(std::stoi(a.eval("scene.id")));
    auto* bare = a.rt->host()->view(std::stoi(a.eval("bare.id")));
    EXPECT_NE(dynamic_cast<components::TarnContextMenuView*>(titled), nullptr);
    EXPECT_NE(dynamic_cast<previs::TarnSceneMenuView*>(scene), nullptr);
    EXPECT_NE(dynamic_cast<components::TarnContextMenuView*>(bare), nullptr);
    // Each takes its own events.
    EXPECT_EQ(a.eval("scene.addListener('onMenuAction', () => 0); 'ok'"), "ok");
    // A script that throws would give an error text here, so 'ok' means the listener was accepted.
    // The two views are given different event names.
    EXPECT_EQ(a.eval("titled.addListener('onMenuSelect', () => 0); 'ok'"), "ok");
}
