/*
 * Drives the views the way an app does: scripts build and change trees in a real JavaScript
 * runtime, and the tests then compare layout frames, Qt widgets and the events that scripts
 * received. The Screen fixture owns the application, window, registry and runtime. Changes made by
 * a script reach the widgets later, so a test calls settle before it looks at frames or widgets,
 * and waitFor when it expects an event back in JavaScript. Results come back as strings, so
 * numbers and booleans are compared as text.
 */
#include "host/host_views.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>

#include <gtest/gtest.h>

#include "core/logger.h"
#include "core/notification_center.h"
#include "host/js_runtime.h"
#include "host/screen_view_controller.h"
#include "host/split_view_host.h"
#include "host/tabs_host.h"
#include "host/test_modules.h"
#include "testing/temp_dir.h"
#include "ui/application.h"
#include "ui/idiom.h"
#include "ui/qt_backend.h"
#include "ui/qt_view.h"
#include "ui/window.h"

using namespace tarn;
using namespace tarn::host;
using namespace tarn::host::test;

namespace {

// A shown main window whose screen holds JavaScript's views.
struct Screen {
    // Members are destroyed in reverse order, so the runtime, which was given the registry and a
    // raw pointer to the root controller, goes first and the application last.
    ui::Application app;
    ui::Window window;
    std::shared_ptr<RootScreenViewController> root = std::make_shared<RootScreenViewController>();
    ModuleRegistry registry;
    std::unique_ptr<JSRuntime> rt;

    Screen() {
        // The window system is chosen before launching finishes, and the window gets its root
        // controller before it is shown. The registry is filled before the runtime is built from
        // it, so scripts find the modules from the start.
        ui::useQtWindowSystem(app);
        app.finishLaunching();
        window.setRootViewController(root);
        window.makeKeyAndVisible();
        ui::qtWindowOf(window)->resize(800, 600);
        registerHostPackages(registry);
        registry.registerModule<test::TestModule>("TestModule");
        rt = std::make_unique<JSRuntime>(registry, root.get());
    }
    std::string eval(const std::string& code) {
        // Two layers: the optional tells whether an answer has come at all, the Expected whether
        // it is a value or an error. Both failures become a string starting with "ERROR:", so a
        // comparison in a test prints the reason.
        std::optional<Expected<std::string, ModuleError>> out;
        rt->evaluate(code, [&](Expected<std::string, ModuleError> r) { out = std::move(r); });
        EXPECT_TRUE(waitUntil([&] { return out.has_value(); }, 5000));
        if (!out) return "ERROR:timeout";
        return *out ? out->value() : "ERROR:" + out->error().message;
    }
    // Lets the main thread apply what JavaScript sent (views, children, layout).
    void settle() {
        // The empty script is a round trip: once its answer is here, the scripts before it have
        // run. Events are then processed three times, because handling one can post another.
        eval("0");
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
    }
    bool waitFor(const std::string& expr) {
        // The text must be exactly "true", so the expression has to yield a boolean; a truthy
        // number such as 3 would wait until the time is up.
        return waitUntil([&] { return eval(expr) == "true"; }, 5000);
    }
    NativeUIView& view(const std::string& jsVar) {
        // Goes from the JavaScript object to the native view by its id. The variable must hold a
        // live view: an "ERROR:" text is not a number and std::stoi throws on it.
        const int id = std::stoi(eval(jsVar + ".id"));
        NativeView* v = rt->host()->view(id);
        EXPECT_NE(v, nullptr) << jsVar;
        return NativeUIView::viewFor(*v);
    }
    // Relative to the superview and in doubles, whereas geometry below is what the Qt widget
    // really has, in whole pixels. Comparing both shows whether the layout reached the widget.
    ui::Rect frame(const std::string& jsVar) { return view(jsVar).frame(); }
    QRect geometry(const std::string& jsVar) { return view(jsVar).widget()->geometry(); }
    ui::Size screenSize() { return root->view().frame().size; }
};

ui::Rect R(double x, double y, double w, double h) { return ui::Rect{{x, y}, {w, h}}; }

} // namespace

TEST(HostViews, TreesLayOutAndFollowTheWindow) {
    Screen s;
    ASSERT_EQ(s.eval(R"(
        var root = Tarn.createView('View', { style: { flexDirection: 'row', padding: 10 } });
        var a = Tarn.createView('View', { style: { width: 100 } });
        var b = Tarn.createView('View', { style: { flexGrow: 1, margin: 5 } });
        root.appendChild(a);
        root.appendChild(b);
        root.mount();
        'ok')"),
              "ok");
    s.settle();
    ui::Size size = s.screenSize();
    ASSERT_GT(size.width, 0);
    // The mounted root fills the screen.
    EXPECT_EQ(s.frame("root"), R(0, 0, size.width, size.height));
    // The padding of 10 takes 20 from the height, and "a" starts right behind it.
    EXPECT_EQ(s.frame("a"), R(10, 10, 100, size.height - 20));
    // "a" ends at 110 and the margin of 5 puts "b" at 115. Its width is what remains after 100 for
    // "a", 10 for its own margins and 20 for the padding, so 670 on a screen 800 wide. Its height
    // loses 20 and 10.
    EXPECT_EQ(s.frame("b"), R(115, 15, size.width - 130, size.height - 30));
    EXPECT_EQ(s.geometry("a"), QRect(10, 10, 100, int(size.height) - 20));

    ui::qtWindowOf(s.window)->resize(1000, 700);
    s.settle();
    const ui::Size bigger = s.screenSize();
    EXPECT_GT(bigger.width, size.width);
    // Only the growing view takes up the new space; its origin stays.
    EXPECT_EQ(s.frame("b"), R(115, 15, bigger.width - 130, bigger.height - 30));
    EXPECT_EQ(s.geometry("b").width(), int(bigger.width) - 130);

    // Reorder, remove, restyle.
    EXPECT_EQ(s.eval("root.insertChild(b, 0); root.children.map(c => c === a ? 'a' : 'b').join()"), "b,a");
    s.settle();
    // Now first, "b" starts at 10 + 5.
    EXPECT_EQ(s.frame("b"), R(15, 15, bigger.width - 130, bigger.height - 30));
    // "b" ends at the width minus 115; its right margin brings "a" to the width minus 110, which
    // leaves 100 for "a" and 10 for the padding.
    EXPECT_EQ(s.frame("a"), R(bigger.width - 110, 10, 100, bigger.height - 20));
    EXPECT_EQ(s.eval("root.removeChild(a); a.setProps({ style: { position: 'absolute', left: 1, top: 2, width: 3, "
                     "height: 4 } });"
                     "b.appendChild(a); a.parent === b"),
              "true");
    s.settle();
    // With "a" gone from the row, only padding and margins are subtracted, 20 + 10. As an absolute
    // child "a" takes no room inside "b" either.
    EXPECT_EQ(s.frame("b"), R(15, 15, bigger.width - 30, bigger.height - 30));
    // The frame is measured from "b", its new parent, not from the root.
    EXPECT_EQ(s.frame("a"), R(1, 2, 3, 4));

    // Mistakes in the tree are refused at once.
    EXPECT_EQ(s.eval("try { a.insertChild(root); 'no' } catch (e) { e.code }"), "ERR_CHILD");
    // The root has one child left, "b", so the valid positions are 0 and 1, the latter meaning the
    // end.
    EXPECT_EQ(s.eval("try { root.insertChild(a, 5); 'no' } catch (e) { e.code + ' ' + e.message }"),
              "ERR_CHILD_INDEX Pozice 5 je mimo 0…1.");
    // In range but not a whole number, so it is refused rather than rounded.
    EXPECT_EQ(s.eval("try { root.insertChild(a, 0.5); 'no' } catch (e) { e.code }"), "ERR_CHILD_INDEX");
    // "a" is in the tree, but under "b"; only the direct parent can remove it.
    EXPECT_EQ(s.eval("try { root.removeChild(a); 'no' } catch (e) { e.code }"), "ERR_CHILD");
    // A destroyed view cannot be put back into a tree.
    EXPECT_EQ(s.eval("a.destroy(); try { root.appendChild(a); 'no' } catch (e) { e.code }"), "ERR_CHILD");
}

TEST(HostViews, MistakesThrowInJavaScriptAndAreLogged) {
    // Capturing starts before the screen exists, so nothing logged by the scripts is missed.
    ScopedLogCapture logs;
    Screen s;
    struct Case {
        const char* code;
        const char* thrown;
    };
    // The expected text is the error code, a space and the message. The cases cover unknown props,
    // styles and events, wrong types, and values of the right general type that still do not fit,
    // such as 1.5 for an index or a number inside a list of titles.
    const Case cases[] = {
        {"Tarn.createView('View', { colour: 1 })", "ERR_NO_PROP Pohled View nemá vlastnost colour."},
        {"Tarn.createView('TextInput', { value: 5 })",
         "ERR_PROP_TYPE Vlastnost TextInput.value má být text, je číslo."},
        {"Tarn.createView('View', {}).setProps({ style: { width: '10px' } })",
         "ERR_PROP_VALUE Pohled View: Styl: width má být nezáporné číslo."},
        {"Tarn.createView('View', { style: { float: 'left' } })",
         "ERR_PROP_VALUE Pohled View: Styl: neznámá vlastnost float."},
        {"Tarn.createView('TabsHost', { tabTitles: ['A', 1] })",
         "ERR_PROP_TYPE Vlastnost TabsHost.tabTitles má být pole textů, je pole."},
        {"Tarn.createView('TabsHost', { selectedIndex: 1.5 })",
         "ERR_PROP_TYPE Vlastnost TabsHost.selectedIndex má být celé číslo, je číslo."},
        {"Tarn.createView('TextInput', {}).addListener('onChangeTxt', () => {})",
         "ERR_NO_EVENT Pohled TextInput nemá událost onChangeTxt."},
        {"Tarn.modules.TestModule.addListener('onNothing', () => {})",
         "ERR_NO_EVENT Modul TestModule nemá událost onNothing."},
    };
    for (const auto& c : cases) {
        // If the call does not throw, the script yields 'no error', which matches none of the
        // cases.
        EXPECT_EQ(s.eval(std::string("try { ") + c.code + "; 'no error' } catch (e) { e.code + ' ' + e.message }"),
                  c.thrown);
        // Drops the code, since only the message is looked for in the log. For "ERR_NO_PROP
        // Pohled…" the first space is at 11, so the message starts at 12.
        const std::string message = std::string(c.thrown).substr(std::string(c.thrown).find(' ') + 1);
        EXPECT_TRUE(logs.contains(message)) << message;
    }
    // Declared events and the host's pointer events are fine.
    EXPECT_EQ(s.eval("var t = Tarn.createView('TextInput', {}); t.addListener('onChangeText', () => {});"
                     "t.addListener('onPointerDown', () => {}); 'ok'"),
              "ok");
}

TEST(HostViews, StandardGlobals) {
    Screen s;
    ASSERT_EQ(s.eval(R"(
        var order = [];
        setTimeout(() => order.push('timeout'), 0);
        setImmediate((x, y) => order.push('immediate ' + x + y), 1, 2);
        queueMicrotask(() => order.push('microtask'));
        var ticks = 0;
        var iv = setInterval(() => { if (++ticks === 3) clearInterval(iv); }, 5);
        var finallyRan = [];
        Promise.resolve(7).finally(() => finallyRan.push('ok')).then(v => finallyRan.push(v));
        Promise.reject(new Error('x')).finally(() => finallyRan.push('rejected')).catch(e => finallyRan.push(e.message));
        'ok')"),
              "ok");
    // Waiting for both conditions covers the timers and the interval; the promise callbacks are
    // microtasks and have run by then.
    ASSERT_TRUE(s.waitFor("ticks === 3 && order.length === 3"));
    // Microtasks run when the script ends, before a timer gets its turn, even though this one was
    // queued last.
    EXPECT_EQ(s.eval("order[0]"), "microtask");
    // Which of the timeout and the immediate comes first is left open, so the two are sorted. The
    // "12" is the arguments 1 and 2 joined as text, which shows that extra arguments are passed
    // on.
    EXPECT_EQ(s.eval("order.slice(1).sort().join()"), "immediate 12,timeout");
    // A finally callback changes neither outcome: the value 7 and the error 'x' pass through it.
    // The two chains interleave, so the entries are sorted, and the digit comes before the
    // letters.
    EXPECT_EQ(s.eval("finallyRan.sort().join()"), "7,ok,rejected,x");
    QApplication::processEvents();
    EXPECT_EQ(s.eval("ticks"), "3") << "the interval stopped";
    // The nested array as it is, then flattened by one level, which leaves [3] inside, then
    // completely.
    EXPECT_EQ(s.eval("JSON.stringify([[1, [2, [3]]], [1, [2, [3]]].flat(), [1, [2, [3]]].flat(Infinity)])"),
              "[[1,[2,[3]]],[1,2,[3]],[1,2,3]]");
    // flatMap removes one level only, so the inner [10] and [20] remain arrays.
    EXPECT_EQ(s.eval("JSON.stringify([1, 2].flatMap(x => [x, [x * 10]]))"), "[1,[10],2,[20]]");
    EXPECT_EQ(s.eval("JSON.stringify(Object.fromEntries([['a', 1], ['b', [2]]]))"), "{\"a\":1,\"b\":[2]}");
    // A string of code is not accepted as a callback.
    EXPECT_EQ(s.eval("try { setTimeout('code', 1); 'no' } catch (e) { e instanceof TypeError }"), "true");
}

TEST(HostViews, AnimationFramesWaitWhileTheWindowIsHidden) {
    Screen s;
    ASSERT_EQ(
        s.eval(
            "var frames = []; requestAnimationFrame(t => frames.push(t)); requestAnimationFrame(t => frames.push(t));"
            "var gone = requestAnimationFrame(() => frames.push('cancelled')); cancelAnimationFrame(gone); 'ok'"),
        "ok");
    // Three frames were requested, but the cancelled one must not add an entry.
    ASSERT_TRUE(s.waitFor("frames.length === 2"));
    EXPECT_EQ(s.eval("typeof frames[0] === 'number' && frames[0] === frames[1]"), "true") << "one frame, one time";

    ui::qtWindowOf(s.window)->hide();
    QApplication::processEvents();
    ASSERT_EQ(s.eval("requestAnimationFrame(t => frames.push(t)); 'ok'"), "ok");
    // The condition never holds, so this simply lets 300 ms pass, many times the length of a
    // frame, before the count is checked.
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(s.eval("frames.length"), "2") << "no frame while hidden";
    ui::qtWindowOf(s.window)->show();
    // The request made while hidden is kept, not dropped, and is served once the window is back.
    ASSERT_TRUE(s.waitFor("frames.length === 3"));
    EXPECT_EQ(s.eval("frames[2] > frames[1]"), "true");
}

TEST(HostViews, TextInputTextAndScrollView) {
    Screen s;
    ASSERT_EQ(s.eval(R"(
        var root = Tarn.createView('View', {});
        var input = Tarn.createView('TextInput', { value: 'ahoj', placeholder: 'Jméno' });
        var typed = [];
        input.addListener('onChangeText', e => typed.push(e.text));
        var scroll = Tarn.createView('ScrollView', { style: { height: 100 } });
        for (let i = 0; i < 20; i++)
          scroll.appendChild(Tarn.createView('Text', { text: 'Řádek ' + i, style: { height: 30 } }));
        root.appendChild(input);
        root.appendChild(scroll);
        root.mount();
        'ok')"),
              "ok");
    s.settle();
    auto& input = dynamic_cast<TextInputView&>(s.view("input"));
    auto* edit = dynamic_cast<QLineEdit*>(input.widget());
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), "ahoj");
    EXPECT_EQ(edit->placeholderText(), "Jméno");
    EXPECT_EQ(edit->echoMode(), QLineEdit::Normal);
    // The style gives no height, so a positive one must come from the line edit's own measure.
    EXPECT_GT(input.frame().size.height, 0) << "measured by its widget";
    ASSERT_EQ(s.eval("input.setProps({ secureTextEntry: true }); 'ok'"), "ok");
    s.settle();
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password) << "a password is never shown";
    // Changing the echo mode must leave the text alone.
    EXPECT_EQ(edit->text(), "ahoj");
    ASSERT_EQ(s.eval("input.setProps({ secureTextEntry: false }); 'ok'"), "ok");
    s.settle();
    EXPECT_EQ(edit->echoMode(), QLineEdit::Normal);

    // Focus makes it the first responder; typing reaches JavaScript.
    edit->setFocus();
    QApplication::processEvents();
    EXPECT_TRUE(input.isFirstResponder());
    QKeyEvent key(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x");
    QApplication::sendEvent(edit, &key);
    ASSERT_TRUE(s.waitFor("typed.length === 1"));
    // setText left the cursor at the end, so the typed "x" follows "ahoj".
    EXPECT_EQ(s.eval("typed[0]"), "ahojx");
    // The text is still being composed and has not been committed; a non-empty preedit is what
    // hasMarkedText reports.
    QInputMethodEvent compose("č", {});
    QApplication::sendEvent(edit, &compose);
    EXPECT_TRUE(input.hasMarkedText());

    auto& scroll = dynamic_cast<ScrollView&>(s.view("scroll"));
    EXPECT_EQ(scroll.frame().size.height, 100);
    // Twenty rows of 30 make 600, six times the visible height, at the width of the scroll view.
    EXPECT_EQ(scroll.content().frame().size, (ui::Size{scroll.frame().size.width, 600}));
    auto* area = dynamic_cast<QScrollArea*>(scroll.widget());
    ASSERT_NE(area, nullptr);
    ASSERT_NE(area->widget(), nullptr);
    EXPECT_EQ(area->widget()->height(), 600);
    // The content is 600 high in a view of 100, so 200 lies well inside the range and is not
    // clamped.
    area->verticalScrollBar()->setValue(200);
    // A changed text asks for a new layout. The content is then only resized, not moved, so the
    // scroll position survives.
    ASSERT_EQ(s.eval("scroll.children[0].setProps({ text: 'první' }); 'ok'"), "ok");
    s.settle();
    EXPECT_EQ(area->verticalScrollBar()->value(), 200) << "a re-layout keeps the scroll position";
}

TEST(HostViews, ButtonShowsItsTitleAndReportsPresses) {
    Screen s;
    ASSERT_EQ(s.eval(R"(
        var root = Tarn.createView('View', {});
        var input = Tarn.createView('TextInput', {});
        var button = Tarn.createView('Button', { title: 'Uložit', style: { alignSelf: 'flex-start' } });
        var presses = 0;
        button.addListener('onPress', () => presses++);
        root.appendChild(input);
        root.appendChild(button);
        root.mount();
        'ok')"),
              "ok");
    s.settle();
    auto* push = dynamic_cast<QPushButton*>(s.view("button").widget());
    ASSERT_NE(push, nullptr);
    EXPECT_EQ(push->text(), "Uložit");
    // The lower bound shows that the title fits; the upper one that alignSelf keeps the button
    // from stretching to the width of the column.
    EXPECT_GE(s.frame("button").size.width, push->sizeHint().width()) << "measured by its widget";
    EXPECT_LT(s.frame("button").size.width, 400) << "not stretched across the screen";
    // A click presses it and leaves the focus in the field.
    s.view("input").widget()->setFocus();
    QApplication::processEvents();
    const QPointF at = QRectF(push->rect()).center();
    // Qt emits clicked on a release inside a button that was pressed before, so both events are
    // needed. The release has no button held any more, hence NoButton.
    QMouseEvent press(QEvent::MouseButtonPress, at, push->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, push->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(push, &press);
    QApplication::sendEvent(push, &release);
    ASSERT_TRUE(s.waitFor("presses === 1"));
    EXPECT_TRUE(s.view("input").widget()->hasFocus());
    ASSERT_EQ(s.eval("button.setProps({ title: 'Hotovo' }); 'ok'"), "ok");
    s.settle();
    EXPECT_EQ(push->text(), "Hotovo");
}

TEST(HostViews, TabsHostPropsAndEvents) {
    // The idiom is shared by the whole process, so it is set before the screen is built and put
    // back to Pad at the end for the tests that follow.
    ui::setCurrentIdiom(ui::UserInterfaceIdiom::Mac);
    Screen s;
    ASSERT_EQ(s.eval(R"(
        var tabs = Tarn.createView('TabsHost', { tabTitles: ['Kalendář', 'Úkoly'], selectedIndex: 1 });
        var selected = [];
        tabs.addListener('onTabSelect', e => selected.push(e.index));
        tabs.appendChild(Tarn.createView('Text', { text: 'první' }));
        tabs.appendChild(Tarn.createView('Text', { text: 'druhý' }));
        tabs.mount();
        'ok')"),
              "ok");
    s.settle();
    auto& tabs = dynamic_cast<TabsHostView&>(s.view("tabs"));
    EXPECT_EQ(tabs.controller().viewControllers().size(), 2u);
    EXPECT_EQ(tabs.controller().selectedIndex(), 1u);
    auto* bar = dynamic_cast<QTabBar*>(ui::widgetOf(tabs.controller().tabBar()));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->count(), 2);
    EXPECT_EQ(bar->tabText(0), "Kalendář");
    EXPECT_EQ(bar->currentIndex(), 1);
    // The selected tab's content fills the space under the bar.
    ui::View& content = tabs.controller().selectedViewController()->view();
    // The content starts where the bar ends, and the two heights add up to the view, leaving no
    // gap and no overlap.
    EXPECT_EQ(content.frame().origin.y, tabs.controller().tabBar().frame().size.height);
    EXPECT_EQ(content.frame().size.height + tabs.controller().tabBar().frame().size.height, tabs.frame().size.height);

    // Emitting the bar's own signal stands in for the user's click. Both sides must follow:
    // JavaScript hears index 0 and the controller selects it.
    emit bar->tabBarClicked(0);
    ASSERT_TRUE(s.waitFor("selected.join() === '0'"));
    EXPECT_EQ(tabs.controller().selectedIndex(), 0u);

    // Three props in one call, to see that they work together: the sidebar is asked for while the
    // bar is hidden.
    ASSERT_EQ(s.eval("tabs.setProps({ tabBarHidden: true, controllerMode: 'tabSidebar', selectedIndex: 1 }); 'ok'"),
              "ok");
    s.settle();
    EXPECT_TRUE(tabs.controller().isTabBarHidden());
    EXPECT_TRUE(tabs.controller().tarnWantsTabSidebar());
    EXPECT_EQ(tabs.controller().mode(), ui::TabBarMode::TabBar) << "hidden: the sidebar mode waits";
    EXPECT_EQ(tabs.controller().selectedIndex(), 1u);
    // The one entry is the earlier click. Events report the user's choice; echoing a prop back
    // could send a script round in a circle.
    EXPECT_EQ(s.eval("selected.length"), "1") << "a prop is no user's choice";
    ui::setCurrentIdiom(ui::UserInterfaceIdiom::Pad);
}

TEST(HostViews, SplitViewPropsAndEvents) {
    Screen s;
    // The order of the children decides their columns: sidebar, main, inspector.
    ASSERT_EQ(s.eval(R"(
        var split = Tarn.createView('SplitView', { preferredDisplayMode: 'oneBesideSecondary', inspector: true });
        var changes = [];
        split.addListener('onDisplayModeWillChange', e => changes.push(e.from + '>' + e.to));
        split.addListener('onCollapse', () => changes.push('collapse'));
        var side = Tarn.createView('View', {});
        var main = Tarn.createView('View', {});
        var inspector = Tarn.createView('View', {});
        split.appendChild(side);
        split.appendChild(main);
        split.appendChild(inspector);
        split.mount();
        'ok')"),
              "ok");
    s.settle();
    auto& split = dynamic_cast<SplitViewHostView&>(s.view("split"));
    ASSERT_EQ(split.controller().viewControllers().size(), 3u);
    // Mounting itself is a change, from showing only the secondary column to the preferred mode,
    // and it is reported.
    ASSERT_TRUE(s.waitFor("changes.join() === 'secondaryOnly>oneBesideSecondary'"));
    const double width = split.frame().size.width;
    auto column = [&](std::size_t i) { return split.controller().viewControllers()[i]->view().frame(); };
    EXPECT_EQ(column(0), R(0, 0, 280, split.frame().size.height));
    EXPECT_EQ(column(1).origin.x, 280);
    // The sidebar takes 280 and the other two columns share the rest, 520 of a view 800 wide. How
    // they divide it is left open.
    EXPECT_EQ(column(1).size.width + column(2).size.width, width - 280);

    ASSERT_EQ(s.eval("split.setProps({ preferredDisplayMode: 'secondaryOnly' }); 'ok'"), "ok");
    ASSERT_TRUE(s.waitFor("changes.length === 2"));
    EXPECT_EQ(s.eval("changes[1]"), "oneBesideSecondary>secondaryOnly");
    // The event announces a change that is about to happen, so the columns are checked only after
    // the layout has settled.
    s.settle();
    EXPECT_TRUE(split.controller().viewControllers()[0]->view().isHidden());
    // With the sidebar hidden, the main column moves to the left edge.
    EXPECT_EQ(column(1).origin.x, 0);

    // The tab bar's request for its sidebar opens this one.
    NotificationCenter::defaultCenter().post(kToggleSplitSidebarNotification);
    ASSERT_TRUE(s.waitFor("changes.length === 3"));
    EXPECT_EQ(s.eval("changes[2]"), "secondaryOnly>oneBesideSecondary");
    split.controller().setCollapsed(true);
    // Three display mode changes come before it, so the collapse is the entry at index 3.
    ASSERT_TRUE(s.waitFor("changes[3] === 'collapse'"));
}

namespace {
// Where a view's widget really is in the window, and whether it can be seen.
struct Seen {
    QRect rect;
    bool visible = false;
};
Seen seen(Screen& s, const std::string& jsVar) {
    QWidget* w = s.view(jsVar).widget();
    QWidget* top = ui::qtWindowOf(s.window);
    // The position is mapped through the real widget parents, which also shows a widget left under
    // the wrong one. isVisibleTo asks whether it would be seen if the main window is, so a hidden
    // ancestor in between counts.
    return Seen{QRect(w->mapTo(top, QPoint(0, 0)), w->size()), w->isVisibleTo(top)};
}
// The frames of a view and its superviews, added up to the window.
QRect framed(Screen& s, const std::string& jsVar) {
    ui::View* v = &s.view(jsVar);
    const ui::Size size = v->frame().size;
    double x = 0, y = 0;
    // Stops at the window, whose own place inside the main window is added from its widget below.
    // A text at 5 in a box at 10 comes to 15, plus that offset. Rounding happens once, on the sum.
    for (; v && v != &s.window; v = v->superview()) x += v->frame().origin.x, y += v->frame().origin.y;
    QWidget* top = ui::qtWindowOf(s.window);
    const QPoint origin = ui::widgetOf(s.window)->mapTo(top, QPoint(0, 0));
    return QRect(origin.x() + int(std::lround(x)), origin.y() + int(std::lround(y)), int(std::lround(size.width)),
                 int(std::lround(size.height)));
}
} // namespace

// Changes from JavaScript reach the widgets in the next turn, without a resize.
TEST(HostViews, InsertsRemovesAndReordersReachTheScreen) {
    Screen s;
    struct Shape {
        const char* name;
        const char* build; // mounts `root`; `a` and `b` take the new children
    };
    // The shapes differ in what could hide a missed update: a box of fixed height, empty views
    // that start without a size, a row, deep nesting with centring, and a scroll view, whose
    // children sit in an inner content view.
    const Shape shapes[] = {
        {"padded column, fixed-height box and a plain box", R"(
            var root = Tarn.createView('View', { style: { padding: 10 } });
            var boxA = Tarn.createView('View', { style: { height: 120 } });
            var a = Tarn.createView('View', {}); boxA.appendChild(a);
            var boxB = Tarn.createView('View', {});
            var b = Tarn.createView('View', {}); boxB.appendChild(b);
            root.appendChild(boxA); root.appendChild(boxB);)"},
        {"empty plain views straight in the root", R"(
            var root = Tarn.createView('View', {});
            var a = Tarn.createView('View', {}); var b = Tarn.createView('View', {});
            root.appendChild(a); root.appendChild(b);)"},
        {"row with space-between", R"(
            var root = Tarn.createView('View', {});
            var row = Tarn.createView('View', { style: { flexDirection: 'row', justifyContent: 'space-between' } });
            var a = Tarn.createView('View', {}); var b = Tarn.createView('View', {});
            row.appendChild(a); row.appendChild(b); root.appendChild(row);)"},
        {"deep plain nesting under a centred column", R"(
            var root = Tarn.createView('View', { style: { alignItems: 'center', justifyContent: 'center' } });
            var mid = Tarn.createView('View', {}); var a = Tarn.createView('View', {});
            var inner = Tarn.createView('View', { style: { margin: 4 } }); var b = Tarn.createView('View', {});
            inner.appendChild(b); mid.appendChild(a); mid.appendChild(inner); root.appendChild(mid);)"},
        {"scroll view content", R"(
            var root = Tarn.createView('View', {});
            var scroll = Tarn.createView('ScrollView', { style: { flexGrow: 1 } });
            var a = Tarn.createView('View', {}); var b = Tarn.createView('View', { style: { padding: 3 } });
            scroll.appendChild(a); scroll.appendChild(b); root.appendChild(scroll);)"},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        // One screen serves all shapes, so the previous tree is destroyed first. The typeof test
        // covers the first round, when `root` does not exist yet.
        ASSERT_EQ(s.eval(std::string("if (typeof root !== 'undefined') root.destroy();") + shape.build +
                         "root.mount(); 'ok'"),
                  "ok");
        s.settle();
        waitUntil([] { return false; }, 50); // well after mount, as a person would type
        // "a" gets one text and "b" two, so "b" can be reordered and shortened while "a" shows
        // whether its neighbour is left intact.
        ASSERT_EQ(s.eval("var t1 = Tarn.createView('Text', { text: 'první poznámka' }); a.appendChild(t1);"
                         "var t2 = Tarn.createView('Text', { text: 'druhá' }); b.appendChild(t2);"
                         "var t3 = Tarn.createView('Text', { text: 'třetí' }); b.appendChild(t3); 'ok'"),
                  "ok");
        s.settle();
        for (const char* t : {"t1", "t2", "t3"}) {
            const Seen v = seen(s, t);
            EXPECT_TRUE(v.visible) << t;
            // The minimum sizes catch a widget that exists but was left collapsed, which
            // visibility alone would not show.
            EXPECT_GT(v.rect.height(), 10) << t;
            EXPECT_GT(v.rect.width(), 20) << t;
            // The widget must be where the layout says it is; a correct frame with a stale widget
            // fails here.
            EXPECT_EQ(v.rect, framed(s, t)) << t;
        }
        EXPECT_LT(seen(s, "t2").rect.top(), seen(s, "t3").rect.top());

        // Reorder: the third note goes first.
        ASSERT_EQ(s.eval("b.insertChild(t3, 0); 'ok'"), "ok");
        s.settle();
        EXPECT_GT(seen(s, "t2").rect.top(), seen(s, "t3").rect.top());
        EXPECT_EQ(seen(s, "t2").rect, framed(s, "t2"));
        EXPECT_EQ(seen(s, "t3").rect, framed(s, "t3"));

        // Remove: the rest moves up and the gone one is not shown.
        QWidget* gone = s.view("t3").widget();
        const int topBefore = seen(s, "t2").rect.top();
        ASSERT_EQ(s.eval("b.removeChild(t3); 'ok'"), "ok");
        s.settle();
        EXPECT_FALSE(gone->isVisible());
        // This holds in the centred shape too. If the removed line is 16 high, "t2" moves up by 16
        // inside "b", while the shorter column is centred 8 lower, which leaves 8 upwards.
        EXPECT_LT(seen(s, "t2").rect.top(), topBefore);
        EXPECT_EQ(seen(s, "t2").rect, framed(s, "t2"));
        EXPECT_TRUE(seen(s, "t1").visible);
    }
}

TEST(HostViews, TextTakesItsOneLineWidthAndWrapsOnlyWhenNarrower) {
    Screen s;
    ASSERT_EQ(s.eval(R"(
        var root = Tarn.createView('View', { style: { padding: 10 } });
        var row = Tarn.createView('View', { style: { flexDirection: 'row', justifyContent: 'space-between' } });
        var header = Tarn.createView('Text', { text: 'Natáčecí plán na pondělí 14. 3.' });
        var side = Tarn.createView('Text', { text: 'Upravit' });
        row.appendChild(header); row.appendChild(side);
        var narrow = Tarn.createView('View', { style: { width: 120 } });
        var wrapped = Tarn.createView('Text', { text: 'Natáčecí plán na pondělí 14. 3.' });
        narrow.appendChild(wrapped);
        var two = Tarn.createView('Text', { text: 'první řádek\ndruhý a delší řádek' });
        root.appendChild(row); root.appendChild(narrow); root.appendChild(two);
        root.mount(); 'ok')"),
              "ok");
    s.settle();
    auto* label = dynamic_cast<QLabel*>(s.view("header").widget());
    ASSERT_NE(label, nullptr);
    const QFontMetrics fm(label->font());
    // The font's line height is the unit for the checks below, so they do not depend on which font
    // is installed.
    const int oneLine = fm.height();
    const ui::Rect header = s.frame("header");
    EXPECT_GE(header.size.width, fm.horizontalAdvance(label->text()));
    // At most a few pixels wider than the text: the label takes what it needs, not the space left
    // in the row.
    EXPECT_LT(header.size.width, fm.horizontalAdvance(label->text()) + 8);
    EXPECT_EQ(header.size.height, oneLine) << "one line with room to spare";
    EXPECT_EQ(s.frame("side").size.height, oneLine);
    // The frame is relative to the row, which is the screen width less the padding of 10 on both
    // sides, so its right edge lies at the width minus 20.
    EXPECT_EQ(s.frame("side").origin.x + s.frame("side").size.width, s.screenSize().width - 20) << "space between";
    // Asks with the widget's whole-pixel width. A layout width cut below the text's real width
    // would make the label wrap although the frame is one line high.
    EXPECT_EQ(label->heightForWidth(s.geometry("header").width()), oneLine) << "the widget draws it on one line";
    // Narrower than the text: it wraps to the width it is given.
    EXPECT_EQ(s.frame("wrapped").size.width, 120);
    // The same text as the header, now limited to 120, needs more than one line.
    EXPECT_GT(s.frame("wrapped").size.height, oneLine);
    // Lines of its own: as wide as the longest.
    auto* twoLabel = dynamic_cast<QLabel*>(s.view("two").widget());
    // At least two lines but fewer than three: the line break in the text counts, and the longer
    // line does not wrap again.
    EXPECT_GE(s.frame("two").size.height, 2 * oneLine);
    EXPECT_LT(s.frame("two").size.height, 3 * oneLine);
    EXPECT_EQ(twoLabel->heightForWidth(s.geometry("two").width()), int(s.frame("two").size.height));
}

TEST(HostViews, UnsizedNavigationViewsFillTheirParent) {
    Screen s;
    ASSERT_EQ(s.eval(R"(
        var root = Tarn.createView('View', { style: { padding: 10, alignItems: 'center' } });
        var header = Tarn.createView('View', { style: { height: 40, width: 100 } });
        var split = Tarn.createView('SplitView', { preferredDisplayMode: 'oneBesideSecondary' });
        split.appendChild(Tarn.createView('View', {}));
        split.appendChild(Tarn.createView('View', {}));
        root.appendChild(header); root.appendChild(split);
        root.mount(); 'ok')"),
              "ok");
    s.settle();
    const ui::Size screen = s.screenSize();
    // It starts below the padding and the header, 10 + 40 = 50, and leaves 10 at the bottom, hence
    // the height minus 60. The width fills the parent although alignItems is 'center', which would
    // otherwise shrink a view to its content.
    EXPECT_EQ(s.frame("split"), R(10, 50, screen.width - 20, screen.height - 60));
    EXPECT_EQ(s.geometry("split").height(), int(screen.height) - 60);

    // A size or a grow from the style wins; tabs fill the same way.
    ASSERT_EQ(s.eval("split.setProps({ style: { height: 100, width: 300 } });"
                     "var tabs = Tarn.createView('TabsHost', { tabTitles: ['A'] });"
                     "tabs.appendChild(Tarn.createView('View', {})); root.appendChild(tabs); 'ok'"),
              "ok");
    s.settle();
    // A size from the style replaces the filling in both directions.
    EXPECT_EQ(s.frame("split").size, (ui::Size{300, 100}));
    // The split view now ends at 50 + 100 = 150, so the tabs start there and get the rest: the
    // height minus 150 and the bottom padding of 10.
    EXPECT_EQ(s.frame("tabs"), R(10, 150, screen.width - 20, screen.height - 160));
}
