/*
 * Checks the menu view from three sides: the elements it builds from JSON actions, the routing of
 * fired commands by token, and key events sent to Qt widgets. The tests built on Menus use a
 * virtual clock that holds queued deliveries until runPending, so the test decides when a
 * notification arrives. The last two use FieldAndMenu, where processEvents turns the loop instead.
 */
#include "shell/tarn_menu_view.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

#include <gtest/gtest.h>
#include "core/json_fields.h"

#include "core/scheduler.h"
#include "host/host_views.h"
#include "shell/app_delegate.h"
#include "ui/application.h"
#include "ui/qt_backend.h"
#include "ui/view_controller.h"
#include "ui/window.h"

using namespace tarn;
using namespace tarn::shell;

namespace {
// clock comes first because use is built from it, and app last, so it is destroyed while the queue
// is still in place. The delegate set here is what makes key commands available; without one the
// view builds plain items.
struct Menus {
    VirtualClock clock;
    ScopedMainQueue use{clock};
    host::ModuleRegistry registry;
    ui::Application app;
    Menus() {
        app.setDelegate(std::make_shared<AppDelegate>(registry, [] {}));
    }
};

// The dump of a view's menu with its token replaced by "T".
std::string dump(TarnMenuView& v) {
    std::string d = ui::dumpMenu(*v.menu());
    // The loop ends because the "T" put in can't contain the 36-character token again.
    std::string::size_type at;
    while ((at = d.find(v.keyToken())) != std::string::npos) d.replace(at, v.keyToken().size(), "T");
    return d;
}
} // namespace

TEST(TarnMenuView, KeyInputsBecomeKeyCommands) {
    Menus m;
    TarnMenuView v;
    // 36 characters: upper-case hexadecimal in groups of 8, 4, 4, 4 and 12.
    const std::string token = v.keyToken();
    ASSERT_EQ(token.size(), 36u);
    for (std::size_t i = 0; i < token.size(); ++i) {
        // The groups put the dashes at 8, then 8 + 1 + 4 = 13, 18 and 23; 32 digits and 4 dashes
        // make 36.
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        EXPECT_TRUE(dash ? token[i] == '-'
                         : std::isxdigit(static_cast<unsigned char>(token[i])) && !std::islower(token[i]))
            << token;
    }
    // The items probe the rules of buildElement. An empty or non-text keyInput, an unknown or
    // wrongly cased name ("F5", "enter") and a missing id give a plain item. Modifiers that aren't
    // understood are ignored instead: the text "cmd" and the entry "Cmd" leave T and C bare, and a
    // repeated "cmd" counts once.
    v.setActions(Json::parse(R"([
      {"id": "k", "title": "K", "keyInput": "k", "keyModifiers": ["cmd"]},
      {"id": "K", "title": "Velké K", "keyInput": "K"},
      {"id": "e", "title": "Prázdná", "keyInput": ""},
      {"id": "n", "title": "Číslo", "keyInput": 5},
      {"id": "f5", "title": "F5", "keyInput": "F5"},
      {"id": "enter", "title": "Enter", "keyInput": "Enter"},
      {"id": "lower", "title": "enter", "keyInput": "enter"},
      {"id": "text", "title": "Text", "keyInput": "t", "keyModifiers": "cmd"},
      {"id": "cap", "title": "Cmd", "keyInput": "c", "keyModifiers": ["Cmd"]},
      {"id": "twice", "title": "Dvakrát", "keyInput": "d", "keyModifiers": ["cmd", "cmd", "shift"]},
      {"title": "Bez id", "keyInput": "b"},
      {"title": "Víc", "keyInput": "v", "subactions": [{"id": "in", "title": "Uvnitř", "keyInput": "ArrowUp", "subtitle": "s"}]}
    ])"));
    // "Víc" names a keyInput but has subactions, so it becomes a submenu, and its child passes
    // through buildElement again to get its own command. The subtitle "s" doesn't appear in the
    // dump.
    EXPECT_EQ(dump(v), R"(menu ""
  "K" ⌘K -> tarnMenuKeyCommand: {"t":"T","id":"k"}
  "Velké K" ⇧K -> tarnMenuKeyCommand: {"t":"T","id":"K"}
  "Prázdná" -> (handler)
  "Číslo" -> (handler)
  "F5" -> (handler)
  "Enter" ↩ -> tarnMenuKeyCommand: {"t":"T","id":"enter"}
  "enter" -> (handler)
  "Text" T -> tarnMenuKeyCommand: {"t":"T","id":"text"}
  "Cmd" C -> tarnMenuKeyCommand: {"t":"T","id":"cap"}
  "Dvakrát" ⇧⌘D -> tarnMenuKeyCommand: {"t":"T","id":"twice"}
  "Bez id" -> (handler)
  menu "Víc"
    "Uvnitř" ↑ -> tarnMenuKeyCommand: {"t":"T","id":"in"}
)");
    // The dump shows ⇧K for this item, yet the command itself keeps the capital "K" as its input
    // and has no modifier flags; the shift comes from the letter's case.
    auto velke = std::dynamic_pointer_cast<ui::KeyCommand>(v.menu()->children[1]);
    ASSERT_TRUE(velke);
    EXPECT_EQ(velke->input, "K");
    EXPECT_EQ(velke->modifierFlags, 0u);
    // Setting the actions again keeps the token.
    v.setActions(Json::parse(R"([{"id": "k", "title": "K", "keyInput": "k"}])"));
    EXPECT_EQ(v.keyToken(), token);
    EXPECT_NE(ui::dumpMenu(*v.menu()).find(token), std::string::npos);
}

TEST(TarnMenuView, WithoutTheDelegatesActionEveryItemIsPlain) {
    // With no delegate menuKeyCommandsAvailable() is false, so the same description that gives ⌘K
    // in the test above gives a plain item.
    ui::Application app; // no delegate
    TarnMenuView v;
    v.setActions(Json::parse(R"([{"id": "k", "title": "K", "keyInput": "k", "keyModifiers": ["cmd"]}])"));
    EXPECT_EQ(ui::dumpMenu(*v.menu()), "menu \"\"\n  \"K\" -> (handler)\n");
}

TEST(TarnMenuView, OnlyTheViewThatBuiltACommandReportsIt) {
    Menus m;
    std::vector<std::string> events;
    // Both views get the same actions and both items share the id "delete", so the token alone
    // tells whose command fired.
    TarnMenuView a, b;
    a.setEventSink([&](const std::string& e, const Json& p) { events.push_back("a:" + e + json::dumpJson(p)); });
    b.setEventSink([&](const std::string& e, const Json& p) { events.push_back("b:" + e + json::dumpJson(p)); });
    const Json actions = Json::parse(R"([{"id": "delete", "title": "Smazat", "keyInput": "Backspace"},
                                         {"id": "delete", "title": "Také smazat", "keyInput": "x"}])");
    a.setActions(actions);
    b.setActions(actions);
    auto fire = [&](TarnMenuView& v, std::size_t i) {
        auto kc = std::dynamic_pointer_cast<ui::KeyCommand>(v.menu()->children[i]);
        m.app.sendAction(kc->action, nullptr, kc.get()); // up the chain to the application delegate
        m.clock.runPending();
    };
    fire(b, 0);
    fire(a, 1);
    EXPECT_EQ(events, (std::vector<std::string>{R"(b:onPressAction{"event":"delete"})",
                                                R"(a:onPressAction{"event":"delete"})"}));
    // Property lists of other shapes are nobody's.
    events.clear();
    auto& center = NotificationCenter::defaultCenter();
    // In turn: JSON that isn't an object, an id that isn't text, a missing id, a std::string where
    // Json is expected, and no object at all. The second and third carry the right token, so the
    // shape alone stops them.
    center.post(kMenuKeyCommandNotification, nullptr, Json("delete"));
    center.post(kMenuKeyCommandNotification, nullptr, Json{{"t", a.keyToken()}, {"id", 5}});
    center.post(kMenuKeyCommandNotification, nullptr, Json{{"t", a.keyToken()}});
    center.post(kMenuKeyCommandNotification, nullptr, std::string("not json"));
    center.post(kMenuKeyCommandNotification);
    m.clock.runPending();
    EXPECT_TRUE(events.empty());
    // The view answers the action itself when it reaches it through the chain; another view's command is ignored.
    auto kcOfB = std::dynamic_pointer_cast<ui::KeyCommand>(b.menu()->children[0]);
    a.perform(kMenuKeyCommandSelector, kcOfB.get());
    EXPECT_TRUE(events.empty());
    auto kcOfA = std::dynamic_pointer_cast<ui::KeyCommand>(a.menu()->children[0]);
    // No runPending here: the selector action calls handleMenuKeyCommand directly, so the event is
    // recorded before perform returns.
    a.perform(kMenuKeyCommandSelector, kcOfA.get());
    EXPECT_EQ(events, std::vector<std::string>{R"(a:onPressAction{"event":"delete"})"});
}

TEST(TarnMenuView, AViewGoneBeforeTheDeliveryHearsNothing) {
    Menus m;
    std::vector<std::string> events;
    // A second, living observer of the same notification: it hears the post but finds a token that
    // isn't its own, so it adds nothing to events either.
    TarnMenuView other;
    other.setEventSink([&](const std::string& e, const Json&) { events.push_back(e); });
    auto& center = NotificationCenter::defaultCenter();
    {
        TarnMenuView v;
        v.setEventSink([&](const std::string& e, const Json&) { events.push_back("gone:" + e); });
        EXPECT_EQ(center.observerCount(kMenuKeyCommandNotification), 2u);
        // Posted while v is alive but left in the queue; v is destroyed at the closing brace,
        // before runPending gets to the delivery.
        center.post(kMenuKeyCommandNotification, nullptr, Json{{"t", v.keyToken()}, {"id", "x"}});
    }
    EXPECT_EQ(center.observerCount(kMenuKeyCommandNotification), 1u); // removed at teardown
    m.clock.runPending();
    EXPECT_TRUE(events.empty());
}

namespace {
// A shown window holding a text field and a menu view, on the Qt event loop.
struct FieldAndMenu {
    host::ModuleRegistry registry;
    ui::Application app;
    ui::Window window;
    std::shared_ptr<ui::ViewController> root = std::make_shared<ui::ViewController>();
    TarnMenuView menu;
    host::TextInputView field;
    std::vector<std::string> pressed;
    FieldAndMenu() {
        // The delegate has to be in place before setActions below, because buildElement asks for
        // key command support while it builds an element.
        app.setDelegate(std::make_shared<AppDelegate>(registry, [] {}));
        ui::useQtWindowSystem(app);
        app.finishLaunching();
        window.setRootViewController(root);
        window.makeKeyAndVisible();
        ui::qtWindowOf(window)->resize(600, 400);
        menu.setEventSink([this](const std::string& e, const Json& p) {
            if (e == "onPressAction") pressed.push_back(p.value("event", ""));
        });
        menu.setActions(Json::parse(R"([
          {"id": "delete", "title": "Smazat", "keyInput": "Backspace", "keyModifiers": ["cmd"]},
          {"id": "back", "title": "Zpět", "keyInput": "Backspace"},
          {"id": "left", "title": "Vlevo", "keyInput": "ArrowLeft", "keyModifiers": ["cmd"]},
          {"id": "all", "title": "Vše", "keyInput": "a", "keyModifiers": ["cmd"]},
          {"id": "copy", "title": "Kopie", "keyInput": "c", "keyModifiers": ["cmd"]},
          {"id": "undo", "title": "Zpět", "keyInput": "z", "keyModifiers": ["cmd"]},
          {"id": "k", "title": "Písmeno", "keyInput": "k"},
          {"title": "Více", "subactions": [{"id": "rename", "title": "Přejmenovat", "keyInput": "Enter"}]}
        ])"));
        root->view().addSubview(menu);
        root->view().addSubview(field);
        QApplication::processEvents();
    }
    QLineEdit* edit() { return dynamic_cast<QLineEdit*>(field.widget()); }
    // A key as the desktop delivers it: to the focus widget, or to the window without one.
    void key(Qt::Key k, Qt::KeyboardModifiers mods = {}, const QString& text = {}) {
        QWidget* to = QApplication::focusWidget() ? QApplication::focusWidget() : ui::qtWindowOf(window);
        QKeyEvent press(QEvent::KeyPress, k, mods, text);
        QApplication::sendEvent(to, &press);
        QKeyEvent release(QEvent::KeyRelease, k, mods, text);
        QApplication::sendEvent(to, &release);
        // The press is reported by a queued notification, not within sendEvent, so the loop must
        // turn before pressed is read.
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
    }
};
} // namespace

TEST(TarnMenuView, AFocusedFieldKeepsItsEditingKeysAndTheMenuHasThemOtherwise) {
    FieldAndMenu f;
    QLineEdit* edit = f.edit();
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(f.field.isFirstResponder());
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        const char* text;
        const char* after; // the field's text, "|" at the cursor
    };
    // The steps build on each other: a row starts from the text and cursor the previous one left.
    // "jedna dva" loses its last word, then the space, then gains a "k". Ctrl+A changes neither
    // text nor cursor, but the selection it leaves is what "x" replaces, and the undo brings
    // "ednak" back. Several of these keys, such as Ctrl+Backspace and K, are bound in the menu.
    const Case cases[] = {
        {"Ctrl+Backspace deletes the word", Qt::Key_Backspace, Qt::ControlModifier, "", "jedna |"},
        {"Backspace", Qt::Key_Backspace, {}, "", "jedna|"},
        {"typing a bound letter", Qt::Key_K, {}, "k", "jednak|"},
        {"Ctrl+Left moves by a word", Qt::Key_Left, Qt::ControlModifier, "", "|jednak"},
        {"Delete", Qt::Key_Delete, {}, "", "|ednak"},
        {"End", Qt::Key_End, {}, "", "ednak|"},
        {"Return", Qt::Key_Return, {}, "\r", "ednak|"},
        {"Ctrl+A, then typing replaces everything", Qt::Key_A, Qt::ControlModifier, "", "ednak|"},
        {"typing", Qt::Key_X, {}, "x", "x|"},
        {"Ctrl+Z undoes", Qt::Key_Z, Qt::ControlModifier, "", "ednak|"},
    };
    edit->setText("jedna dva");
    for (const auto& c : cases) {
        f.key(c.key, c.mods, c.text);
        std::string shown = edit->text().toStdString();
        // cursorPosition() counts characters while insert takes a byte offset; the two agree
        // because the texts here are plain ASCII.
        shown.insert(static_cast<std::size_t>(edit->cursorPosition()), "|");
        EXPECT_EQ(shown, c.after) << c.name;
    }
    // front() is evaluated only when the expectation fails, that is, when pressed has an element.
    EXPECT_TRUE(f.pressed.empty()) << f.pressed.front();

    // Without a focused field the same keys are the menu's.
    edit->clearFocus();
    QApplication::processEvents();
    ASSERT_FALSE(f.field.isFirstResponder());
    // Ctrl matches "cmd", giving "delete"; Return matches "Enter" on the item inside the submenu.
    f.key(Qt::Key_Backspace, Qt::ControlModifier);
    f.key(Qt::Key_Return, {}, "\r");
    f.key(Qt::Key_K, {}, "k");
    EXPECT_EQ(f.pressed, (std::vector<std::string>{"delete", "rename", "k"}));
}

TEST(TarnMenuView, AShortcutWhileTheMenuIsOpenClosesItAndActs) {
    FieldAndMenu f;
    bool wasOpen = false;
    // Both timers must be started before open(), which keeps the event loop running while the
    // popup is up: wasOpen is read straight after it returns.
    QTimer::singleShot(50, [&] {
        QWidget* popup = QApplication::activePopupWidget();
        wasOpen = popup != nullptr;
        if (!popup) return;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Backspace, Qt::ControlModifier);
        QApplication::sendEvent(popup, &press);
    });
    QTimer::singleShot(2000, [] { // never hang the test
        while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    });
    f.menu.open();
    EXPECT_TRUE(wasOpen);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    EXPECT_EQ(f.pressed, std::vector<std::string>{"delete"});
}
