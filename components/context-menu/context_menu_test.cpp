/*
 * Checks the context menu in two layers. The item tests turn JSON into menu elements and compare a
 * text dump, then send key commands through the application to see which view reports them. The
 * view tests mount the component in a module screen, send Qt mouse and context menu events to its
 * widget, and read back the events that script receives. An item's choice travels one of two ways:
 * a plain action calls the callback given to menuElements, while a key command carries a token and
 * an id in its property list.
 */
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "component_screen_test_util.h"
#include "context-menu/menu_items.h"
#include "context-menu/tarn_context_menu_view.h"
#include "core/json_fields.h"
#include "core/scheduler.h"
#include "host/wrong_type_test_support.h"
#include "shell/app_delegate.h"
#include "ui/application.h"

namespace tarn::components {
namespace {

// Puts the elements under an untitled root menu, dumps that, and replaces each occurrence of the
// token with T, so the expected text does not depend on the token's value.
std::string menuDump(const std::vector<ui::MenuElementPtr>& elements, const std::string& token) {
    std::string d = ui::dumpMenu(*ui::makeMenu("", "", "", 0, elements));
    for (std::string::size_type at; (at = d.find(token)) != std::string::npos;) d.replace(at, token.size(), "T");
    return d;
}

// Each item tries one rule. Flags count only as JSON booleans, so "yes" does not make Smazat
// destructive and "true" does not make Text inline a group. "Cmd" is not the modifier "cmd", so
// Velké keeps a bare B. "Tab" gives no key command, unlike "Enter". Items with neither id nor
// children, Nic and bez id, vanish.
const char* kContextItems = R"([
  {"id": "copy", "title": "Kopírovat", "keyInput": "c", "keyModifiers": ["cmd"]},
  {"id": "dup", "title": "Duplikovat", "keyInput": "a", "keyModifiers": ["cmd", "shift"], "subtitle": "kopie"},
  {"id": "cap", "title": "Velké", "keyInput": "b", "keyModifiers": ["Cmd"]},
  {"id": "tab", "title": "Tabulátor", "keyInput": "Tab"},
  {"id": "enter", "title": "Potvrdit", "keyInput": "Enter"},
  {"title": "Nic"},
  {"id": "sub", "title": "Sdílet", "destructive": true, "children": [
    {"id": "mail", "title": "E-mailem"}, {"title": "bez id"}]},
  {"title": "Vložené", "inline": true, "children": [{"id": "del", "title": "Smazat", "destructive": "yes"}]},
  {"title": "Text inline", "inline": "true", "children": []},
  {"id": "rm", "title": "Odstranit", "destructive": true}
])";

TEST(ContextMenuItems, ItemsBecomeSubmenusKeyCommandsAndActions) {
    VirtualClock clock;
    ScopedMainQueue use{clock};
    host::ModuleRegistry registry;
    ui::Application app;
    // Key commands are built only while the application delegate offers their action; the end of
    // this test takes the delegate away and gets a plain action for an item with a key.
    app.setDelegate(std::make_shared<shell::AppDelegate>(registry, [] {}));
    std::vector<std::string> chosen;
    const auto elements =
        menuElements(Json::parse(kContextItems), "TOKEN", [&](const std::string& id) { chosen.push_back(id); });
    EXPECT_EQ(menuDump(elements, "TOKEN"), R"(menu ""
  "Kopírovat" ⌘C -> tarnMenuKeyCommand: {"t":"T","id":"copy"}
  "Duplikovat" ⇧⌘A -> tarnMenuKeyCommand: {"t":"T","id":"dup"}
  "Velké" B -> tarnMenuKeyCommand: {"t":"T","id":"cap"}
  "Tabulátor" -> (handler)
  "Potvrdit" ↩ -> tarnMenuKeyCommand: {"t":"T","id":"enter"}
  menu "Sdílet"
    "E-mailem" -> (handler)
  group "Vložené"
    "Smazat" -> (handler)
  menu "Text inline"
  "Odstranit" -> (handler) destructive
)");
    // Index 4 is Potvrdit. Nic, next in the JSON, yields no element, so from there on the indices
    // no longer match the item positions.
    auto enter = std::dynamic_pointer_cast<ui::KeyCommand>(elements[4]);
    ASSERT_TRUE(enter);
    EXPECT_EQ(enter->input, "\r");
    // The dump leaves subtitles out, so this one is read from the element itself.
    EXPECT_EQ(std::dynamic_pointer_cast<ui::Command>(elements[1])->subtitle, "kopie");
    EXPECT_EQ(std::dynamic_pointer_cast<ui::Command>(elements.back())->attributes, ui::MenuAttribute::Destructive);
    // A plain action holds its own handler, which passes the item's id to the callback given
    // above.
    std::dynamic_pointer_cast<ui::Command>(elements.back())->handler();
    EXPECT_EQ(chosen, std::vector<std::string>{"rm"});

    // Without the delegate's action, every item with an id is a plain action.
    app.setDelegate(nullptr);
    EXPECT_EQ(menuDump(menuElements(Json::parse(R"([{"id": "k", "title": "K", "keyInput": "k"}])"), "T", {}), "T"),
              "menu \"\"\n  \"K\" -> (handler)\n");
}

TEST(ContextMenuItems, OnlyTheViewThatBuiltACommandReportsIt) {
    VirtualClock clock;
    ScopedMainQueue use{clock};
    host::ModuleRegistry registry;
    ui::Application app;
    app.setDelegate(std::make_shared<shell::AppDelegate>(registry, [] {}));
    std::vector<std::string> events;
    TarnContextMenuView a, b;
    a.setEventSink([&](const std::string& e, const Json& p) { events.push_back("a:" + e + json::dumpJson(p)); });
    b.setEventSink([&](const std::string& e, const Json& p) { events.push_back("b:" + e + json::dumpJson(p)); });
    // Both views answer to the same application action, so the token is all that tells their
    // commands apart.
    ASSERT_NE(a.keyToken(), b.keyToken());
    const Json items = Json::parse(R"([{"id": "delete", "title": "Smazat", "keyInput": "Backspace"}])");
    // The callback is empty, so an event can come only by way of the key command. The fatal
    // assertion inside leaves just this lambda, and a failed cast then shows up as a missing event
    // too.
    auto fire = [&](TarnContextMenuView& v) {
        auto elements = menuElements(items, v.keyToken(), {});
        auto kc = std::dynamic_pointer_cast<ui::KeyCommand>(elements[0]);
        ASSERT_TRUE(kc);
        app.sendAction(kc->action, nullptr, kc.get()); // up the chain to the application delegate
        // The virtual clock moves only when told to, so work waiting on the main queue runs here,
        // before the events are compared.
        clock.runPending();
    };
    // The view made second fires first: if the first view took every command, or both answered
    // each one, the list below would differ.
    fire(b);
    fire(a);
    EXPECT_EQ(events,
              (std::vector<std::string>{R"(b:onMenuSelect{"id":"delete"})", R"(a:onMenuSelect{"id":"delete"})"}));
    // Property lists of other shapes are nobody's.
    EXPECT_FALSE(menuKeyCommandId(std::any(Json("text")), a.keyToken()));
    EXPECT_FALSE(menuKeyCommandId(std::any(Json{{"t", a.keyToken()}, {"id", 3}}), a.keyToken()));
    EXPECT_FALSE(menuKeyCommandId(std::any(Json{{"t", a.keyToken()}}), a.keyToken()));
    // An empty id is still a string, so it is returned as it is and stays distinct from the
    // refusals above, which give no value.
    EXPECT_EQ(menuKeyCommandId(std::any(Json{{"t", a.keyToken()}, {"id", ""}}), a.keyToken()), "");
}

TEST(TarnContextMenuView, RightClickOpensTheMenuAndClicksReportCountAndModifiers) {
    test::ComponentScreen s(std::type_identity<TarnContextMenuModule>{}, "TarnContextMenu");
    EXPECT_EQ(s.eval("String(Tarn.modules.TarnContextMenu.supportsClicks)"), "true");
    s.mount("TarnContextMenu.TarnContextMenuView", "menuTitle: 'Záběr', items: []", "'onMenuSelect', 'onItemClick'");
    auto& v = s.view<TarnContextMenuView>();
    QWidget* area = v.ui::QtViewWidget::widget();
    ASSERT_NE(area, nullptr);
    // Leaves room for the click positions used below, the farthest being (30, 40).
    area->resize(200, 100);

    // Right click: with no items no menu; with items the menu, whose choice reports its id.
    auto rightClick = [&] {
        // `seen` is returned straight after sendEvent, so the popup has to be read and closed
        // while that call is still running. The timer is therefore set first and fires in the
        // menu's own event loop.
        QStringList seen;
        QObject guard; // no menu: the timer goes with it, never to touch `seen` later
        QTimer::singleShot(0, &guard, [&] {
            if (auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                for (QAction* a : popup->actions()) seen.append(a->text());
                // The title takes entry 0 and První entry 1, so entry 2 is Druhá, whose id is b.
                popup->actions().value(2)->trigger();
                popup->close();
            }
        });
        QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(20, 20), area->mapToGlobal(QPoint(20, 20)));
        QApplication::sendEvent(area, &e);
        return seen;
    };
    // The title alone, set at mount, is not enough to open a menu.
    EXPECT_TRUE(rightClick().isEmpty());
    s.eval("v.setProps({ items: [{ id: 'a', title: 'První' }, { id: 'b', title: 'Druhá' }] }); 0");
    s.settle();
    EXPECT_EQ(rightClick(),
              (QStringList{QString::fromUtf8("Záběr"), QString::fromUtf8("První"), QString::fromUtf8("Druhá")}));
    EXPECT_EQ(s.events(), R"(onMenuSelect:{"id":"b"})");

    // Clicks: off by default; on twice installs one pair; off and on again a new pair.
    QTest::mouseClick(area, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    // Reading the events also takes them: the menu choice read above does not come back here.
    EXPECT_EQ(s.events(), "");
    s.eval("v.setProps({ clickEvents: true }); v.setProps({ clickEvents: true }); 0");
    s.settle();
    EXPECT_EQ(v.clickInstalls(), 1);
    QTest::mouseClick(area, Qt::LeftButton, Qt::ShiftModifier | Qt::AltModifier, QPoint(30, 40));
    QTest::mouseClick(area, Qt::LeftButton, Qt::MetaModifier, QPoint(5, 6));    // the control key
    QTest::mouseClick(area, Qt::LeftButton, Qt::ControlModifier, QPoint(5, 6)); // the command key here
    // The payload has no field for the control key, so the second click reads like one without
    // modifiers. The last two clicks share a position and still count 1 each.
    EXPECT_EQ(s.events(), R"(onItemClick:{"count":1,"shift":true,"command":false,"option":true,"x":30,"y":40} )"
                          R"(onItemClick:{"count":1,"shift":false,"command":false,"option":false,"x":5,"y":6} )"
                          R"(onItemClick:{"count":1,"shift":false,"command":true,"option":false,"x":5,"y":6})");
    // A double click (press, release, double-click press, release): one from each recogniser.
    for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                           QEvent::MouseButtonRelease}) {
        const QPointF at(7, 8);
        // Qt wants the button that changed and, after it, the buttons still held, which on a
        // release are none.
        QMouseEvent e(t, at, area->mapToGlobal(at), Qt::LeftButton,
                      t == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(area, &e);
    }
    // Two events for the whole sequence: the first release reports count 1, and the second press
    // and release add count 2 without another 1.
    EXPECT_EQ(s.events(), R"(onItemClick:{"count":1,"shift":false,"command":false,"option":false,"x":7,"y":8} )"
                          R"(onItemClick:{"count":2,"shift":false,"command":false,"option":false,"x":7,"y":8})");
    s.eval("v.setProps({ clickEvents: false }); 0");
    s.settle();
    QTest::mouseClick(area, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_EQ(s.events(), "");
    s.eval("v.setProps({ clickEvents: true }); 0");
    s.settle();
    // The counter runs over the view's life: turning clicks off does not lower it, and turning
    // them on again adds one.
    EXPECT_EQ(v.clickInstalls(), 2);
}

// Most of the values look convertible, such as "true" for a flag, "12" for a radius or "[]" for a
// list, so the test also shows that text is not coerced.
TEST(TarnContextMenuView, WrongPropTypesAreRefused) {
    host::test::expectWrongTypesRefused(TarnContextMenuModule().definition(),
                                        {
                                            {"TarnContextMenuView", "clickEvents", "true"},
                                            {"TarnContextMenuView", "menuTitle", 1},
                                            {"TarnContextMenuView", "items", "[]"},
                                            {"TarnContextMenuView", "previewCornerRadius", "12"},
                                        });
}

} // namespace
} // namespace tarn::components
