/*
 * Drives the chat list view with real Qt events and checks what the model holds, what is drawn and
 * which events reach JavaScript. ChatScreen mounts a view in a JavaScript host and records its
 * events in a script variable; its settle() waits for the host and then for the decoding worker,
 * so it has to follow a change of `data` before the model is read. Two tests skip the host and
 * hand the view their own decode queue, one held back by a promise and one run by hand, to control
 * the order of decoding. The last test checks the spring's curve without a view.
 */
#include "list/tarn_chat_list_view.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <memory>

#include "core/json_fields.h"
#include "core/logger.h"
#include "core/scheduler.h"
#include "core/thread_pool.h"
#include "host/host_screen_test_support.h"
#include "host/wrong_type_test_support.h"
#include "list/tarn_chat_list_module.h"

namespace tarn::chat {
namespace {

using host::test::waitUntil;

Json listRow(const std::string& id, bool expandable = false, Json menu = Json::array()) {
    return Json{{"id", id},
                {"name", "Chat " + id},
                {"subtitle", "poslední zpráva " + id},
                {"chip", false},
                {"unread", 1},
                {"pinned", false},
                {"muted", false},
                {"avatar", {{"shape", "circle"}, {"initials", "AB"}, {"bg", "#336699"}}},
                {"expandable", expandable},
                {"menu", std::move(menu)}};
}

// `rows` counts the first row, which has the id channel and is the only expandable one: listDoc(3)
// holds channel, r1 and r2. All of them share a menu with two items in group a and a destructive
// one.
Json listDoc(int rows, Json groups = Json::object()) {
    Json list = Json::array();
    Json menu = Json::array({Json{{"id", "pin"}, {"title", "Připnout"}, {"destructive", false}, {"group", "a"}},
                             Json{{"id", "mute"}, {"title", "Ztlumit"}, {"destructive", false}, {"group", "a"}},
                             Json{{"id", "leave"}, {"title", "Opustit"}, {"destructive", true}}});
    list.push_back(listRow("channel", true, menu));
    for (int i = 1; i < rows; ++i) list.push_back(listRow("r" + std::to_string(i), false, menu));
    Json palette = Json::object();
    for (const char* k :
         {"text", "text2", "text3", "badge", "chipBg", "chipBorder", "groupBg", "groupBorder", "rowHighlight"})
        palette[k] = "";
    return Json{{"filters", Json::array({Json{{"id", "all"}, {"label", "Vše"}, {"active", true}},
                                         Json{{"id", "unread"}, {"label", "Nepřečtené"}, {"active", false}}})},
                {"requestsLabel", "Žádosti"},
                {"requestsCount", 0},
                {"rows", list},
                {"groups", std::move(groups)},
                {"loadingText", "Načítám…"},
                {"expandLabel", "Rozbalit"},
                {"collapseLabel", "Sbalit"},
                {"palette", palette}};
}

// The one group hangs on channel, the expandable row of listDoc, and its rows are named sub0, sub1
// and so on, so their ids do not clash with those of the top level.
Json listGroups(bool loading, int rows) {
    Json sub = Json::array();
    Json menu = Json::array({Json{{"id", "reply"}, {"title", "Odpovědět"}, {"destructive", false}}});
    for (int i = 0; i < rows; ++i) sub.push_back(listRow("sub" + std::to_string(i), false, menu));
    return Json{{"channel", {{"header", "Kanál"}, {"loading", loading}, {"rows", sub}}}};
}

// Dumps twice: once to turn the document into text, and once more to turn that text into a quoted
// and escaped string literal for a script. {"a":1} becomes "{\"a\":1}", so the `data` prop gets a
// string and not an object.
std::string jsText(const Json& doc) { return json::dumpJson(Json(json::dumpJson(doc))); }

struct ChatScreen : host::test::ModuleScreen {
    ChatScreen() : ModuleScreen(std::type_identity<TarnChatListModule>{}, "TarnChatList") {}
    // Finds the view through the script's `list`, so mount() has to come first; the cast to a
    // reference throws if the id belongs to another kind of view.
    TarnChatListView& view() {
        const int id = std::stoi(eval("list.id"));
        host::NativeView* v = rt->host()->view(id);
        EXPECT_NE(v, nullptr);
        return dynamic_cast<TarnChatListView&>(*v);
    }
    // `at` is in the list widget's own coordinates, the ones rowRect and chipRect return. The
    // release carries NoButton as its button state, since by then nothing is held down. sendEvent
    // runs the handlers before it returns, so a test can look at the events right after a click.
    void click(QPointF at) {
        QWidget* w = view().list();
        QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(w, &press);
        QApplication::sendEvent(w, &release);
    }
    // Documents decode on a worker: settling also waits until the latest is in place.
    void settle() {
        // The first pass lets the host hand over the props, which starts the decoding; the second
        // lets whatever the finished document set off run out.
        ModuleScreen::settle();
        // `list` does not exist before mount() and is set to undefined after a destroy, and then
        // there is no view to ask.
        if (eval("typeof list") != "object") return;
        TarnChatListView& v = view();
        ASSERT_TRUE(waitUntil([&] { return !v.decoding(); }, 60000));
        ModuleScreen::settle();
    }
    void mount(const Json& doc, const std::string& extraProps = "") {
        // Listeners are added before list.mount(), so an event sent while mounting would be caught
        // too. `var` makes `events` and `list` visible to later scripts, the closing 'ok' shows
        // that the script ran to its end, and extraProps is pasted in as it is and so has to begin
        // with a comma.
        ASSERT_EQ(eval("var events = []; var list = Tarn.createView('TarnChatListView', { data: " + jsText(doc) +
                       extraProps +
                       ", style: { flexGrow: 1 } });"
                       "['onSelectRow', 'onExpandedChange', 'onMenuAction', 'onSelectFilter', 'onPressRequests']"
                       ".forEach(n => list.addListener(n, e => events.push(n + ':' + JSON.stringify(e))));"
                       "list.mount(); 'ok'"),
                  "ok");
        settle();
    }
};

TEST(TarnChatListView, PropsThroughTheJavaScriptHost) {
    ChatScreen s;
    s.mount(listDoc(3), ", initialExpanded: ['channel']");
    TarnChatListView& v = s.view();
    ASSERT_TRUE(v.model().data());
    EXPECT_EQ(v.model().data()->rows.size(), 3u);
    EXPECT_TRUE(v.model().dark()) << "dark before any scheme";
    EXPECT_EQ(v.model().expanded(), std::set<std::string>{"channel"});

    // Only the first initialExpanded counts, and neither sends an event.
    s.eval("list.setProps({ initialExpanded: ['r1'] }); 0");
    s.settle();
    EXPECT_EQ(v.model().expanded(), std::set<std::string>{"channel"});

    struct Case {
        const char* value;
        bool dark;
    };
    // The cases run in order on one view: 'light' first leaves the dark default, 'Light' stays
    // dark because the match is exact, and the last 'light' shows that the scheme can switch
    // again.
    for (const Case& c : {Case{"'light'", false}, Case{"'dark'", true}, Case{"''", true}, Case{"'Light'", true},
                          Case{"'light'", false}}) {
        s.eval(std::string("list.setProps({ scheme: ") + c.value + " }); 0");
        s.settle();
        EXPECT_EQ(v.model().dark(), c.dark) << c.value;
    }
    EXPECT_EQ(s.events(), "");
}

// The prop's setter returns before the document is decoded: decoding runs on
// the view's queue, and of documents set in a row only the latest is shown.
TEST(TarnChatListView, DocumentsDecodeOnTheirQueueAndOnlyTheLatestShows) {
    ThreadPool decoder("test-decode", 1);
    std::promise<void> gate;
    // Keeps the decoder busy until the gate opens, so that every setData below is queued before a
    // document is decoded. share() makes the future copyable, which a lambda kept in a
    // std::function must be.
    decoder.post([held = gate.get_future().share()] { held.wait(); });
    TarnChatListView view(decoder);
    int changes = 0;
    view.model().onChange = [&](bool) { ++changes; };
    auto gone = std::make_unique<TarnChatListView>(decoder);
    gone->setData(json::dumpJson(listDoc(2)));
    view.setData(json::dumpJson(listDoc(3)));
    view.setData(json::dumpJson(listDoc(5)));
    EXPECT_FALSE(view.model().data());
    EXPECT_TRUE(view.decoding());
    gone.reset(); // its document lands after it is gone and is dropped
    gate.set_value();
    ASSERT_TRUE(waitUntil([&] { return !view.decoding(); }, 60000));
    ASSERT_TRUE(view.model().data());
    EXPECT_EQ(view.model().data()->rows.size(), 5u);
    EXPECT_EQ(changes, 1);
    decoder.shutdown();
}

// A decode queue run by hand, which counts what it ran.
struct ChatHandQueue : TaskQueue {
    std::deque<std::function<void()>> tasks;
    int ran = 0;
    void post(std::function<void()> fn) override { tasks.push_back(std::move(fn)); }
    TaskHandle postDelayed(double, std::function<void()>) override { return {}; }
    bool runsTasksInCurrentSequence() const override { return false; }
    void runAll() {
        while (!tasks.empty()) {
            // Takes the task off the queue before running it, because a task may post the next
            // one; the loop then runs that one too.
            auto fn = std::move(tasks.front());
            tasks.pop_front();
            fn();
            ++ran;
        }
    }
};

// Documents set in a row: the newest is decoded first and the older ones
// are never decoded; when it fails, the newest good one before it is shown.
TEST(TarnChatListView, TheNewestDocumentDecodesFirstAndAGoodOneBeforeABadOneShows) {
    VirtualClock clock;
    ScopedMainQueue scope(clock);
    ChatHandQueue decoder;
    TarnChatListView view(decoder);
    // Decodes first and then runs the main queue, where the results land. Both happen on this
    // thread, so each step is complete when land() returns and nothing has to be waited for.
    auto land = [&] {
        decoder.runAll();
        clock.runPending();
    };
    view.setData(json::dumpJson(listDoc(2)));
    land();
    ASSERT_TRUE(view.model().data());

    ScopedLogCapture logs;
    view.setData(json::dumpJson(listDoc(5)));
    view.setData("{oops");
    land();
    EXPECT_FALSE(view.decoding());
    ASSERT_TRUE(view.model().data());
    EXPECT_EQ(view.model().data()->rows.size(), 5u) << "the good document set just before the bad one";
    EXPECT_EQ(logs.count("Dekódování dat seznamu chatů selhalo: "), 1u);

    // Forty queued: one decode, the newest's.
    decoder.ran = 0;
    // The last of these has 10 + 39 = 49 rows.
    for (int i = 0; i < 40; ++i) view.setData(json::dumpJson(listDoc(10 + i)));
    land();
    EXPECT_EQ(decoder.ran, 1);
    EXPECT_FALSE(view.decoding());
    EXPECT_EQ(view.model().data()->rows.size(), 49u);

    // Bad ones after a good one fall back past all of them, each logged once.
    decoder.ran = 0;
    // Tried from the newest back: {oops is no JSON, [] is JSON but no object, and the seven-row
    // document then decodes, which makes three runs. The log count of 3 takes in the line from the
    // first bad document, as the capture spans both steps.
    view.setData(json::dumpJson(listDoc(7)));
    view.setData("[]");
    view.setData("{oops");
    land();
    EXPECT_EQ(decoder.ran, 3);
    EXPECT_EQ(view.model().data()->rows.size(), 7u);
    EXPECT_EQ(logs.count("Dekódování dat seznamu chatů selhalo: "), 3u);
}

TEST(TarnChatListView, BadDataKeepsTheDocumentAndLogsOneLineWithoutItsText) {
    ChatScreen s;
    s.mount(listDoc(3));
    TarnChatListView& v = s.view();
    ScopedLogCapture logs;
    Json bad = listDoc(5);
    bad["rows"][2].erase("chip");
    s.eval("list.setProps({ data: " + jsText(bad) + " }); 0");
    // Both documents are bad, so whichever the worker gets to first, both are tried and each
    // leaves one line.
    s.eval("list.setProps({ data: '{oops' }); 0");
    s.settle();
    ASSERT_TRUE(v.model().data());
    EXPECT_EQ(v.model().data()->rows.size(), 3u);
    EXPECT_EQ(logs.count("Dekódování dat seznamu chatů selhalo: "), 2u);
    for (const auto& r : logs.records()) {
        if (r.message.find("Dekódování") == std::string::npos) continue;
        EXPECT_EQ(r.subsystem, "cz.tarn");
        EXPECT_EQ(r.category, "ChatList");
        EXPECT_EQ(r.level, LogLevel::Error);
        EXPECT_EQ(r.message.find("poslední zpráva"), std::string::npos) << r.message;
    }
}

TEST(TarnChatListView, TheSpringRunsOnlyWhenGroupsChange) {
    ChatScreen s;
    s.mount(listDoc(3, listGroups(true, 0)), ", initialExpanded: ['channel']");
    ChatListWidget* list = s.view().list();
    ASSERT_NE(list, nullptr);
    list->setClock([] { return 0.0; }); // a started spring stays running however slow the machine
    EXPECT_EQ(list->springsStarted(), 0) << "the first document never animates";
    // Other rows, same groups: no spring.
    Json doc = listDoc(4, listGroups(true, 0));
    s.eval("list.setProps({ data: " + jsText(doc) + " }); 0");
    s.settle();
    EXPECT_EQ(list->springsStarted(), 0);
    EXPECT_EQ(list->groupTexts("channel"), (std::vector<std::string>{"Kanál", "Načítám…"}));
    // The group's rows arrive: the spring.
    doc = listDoc(4, listGroups(false, 2));
    s.eval("list.setProps({ data: " + jsText(doc) + " }); 0");
    s.settle();
    EXPECT_EQ(list->springsStarted(), 1);
    EXPECT_TRUE(list->animating());
    EXPECT_EQ(list->groupTexts("channel"), (std::vector<std::string>{"Kanál", "Chat sub0", "Chat sub1"}));
    // A group that gains an entry animates too; an equal document does not.
    doc["groups"]["r1"] = {{"header", "Jiný"}, {"loading", false}, {"rows", Json::array()}};
    // The same text twice: the second is either equal to the stored document or the only one of
    // the two to be shown, so one spring starts in both cases.
    s.eval("list.setProps({ data: " + jsText(doc) + " }); 0");
    s.eval("list.setProps({ data: " + jsText(doc) + " }); 0");
    s.settle();
    EXPECT_EQ(list->springsStarted(), 2);
}

TEST(TarnChatListView, TapsMenusAndChipsBecomeEvents) {
    ChatScreen s;
    s.mount(listDoc(3, listGroups(false, 2)));
    ChatListWidget* list = s.view().list();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !list->rowRect("r1").isNull(); }, 2000));

    s.click(list->rowRect("r1").center());
    EXPECT_EQ(s.events(), R"(onSelectRow:{"id":"r1"})");
    s.eval("events = []; 0");

    // The expandable row opens, reports, and its group's rows answer taps with their own ids.
    s.click(list->rowRect("channel").center());
    EXPECT_EQ(s.events(), R"(onExpandedChange:{"ids":["channel"]})");
    EXPECT_TRUE(list->springsStarted() >= 1);
    // The group's rows move while the spring runs, so their place is read only once it has come to
    // rest.
    ASSERT_TRUE(waitUntil([&] { return !list->animating(); }, 3000));
    const QRectF sub = list->groupRowRect("channel", "sub1");
    ASSERT_FALSE(sub.isNull());
    s.eval("events = []; 0");
    s.click(sub.center());
    EXPECT_EQ(s.events(), R"(onSelectRow:{"id":"sub1"})");

    // A sub-row's menu reports the sub-row's id.
    s.eval("events = []; 0");
    auto menu = list->menuAt(sub.center());
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->actions().size(), 1);
    menu->actions()[0]->trigger();
    EXPECT_EQ(s.events(), R"(onMenuAction:{"rowId":"sub1","actionId":"reply"})");

    // A top-level menu in sections: [pin mute] | [leave].
    s.eval("events = []; 0");
    menu = list->menuAt(list->rowRect("r2").center());
    ASSERT_TRUE(menu);
    std::vector<std::string> shape;
    // r2 has three items, but the list of actions also holds the separator between the sections,
    // which puts the destructive item at index 3.
    for (QAction* a : menu->actions()) shape.push_back(a->isSeparator() ? "|" : a->text().toStdString());
    EXPECT_EQ(shape, (std::vector<std::string>{"Připnout", "Ztlumit", "|", "Opustit"}));
    // The destructive item is drawn in red, the others are not.
    menu->popup(QPoint(10, 10));
    QApplication::processEvents();
    const QImage shown = menu->grab().toImage();
    // Counts clearly red pixels inside one item. Grey, black and white have equal channels and
    // cannot have red above 170 with green and blue below 120, so plain items count 0.
    const auto red = [&](QAction* a) {
        int n = 0;
        const QRect r = menu->actionGeometry(a);
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const QColor c = shown.pixelColor(x, y);
                n += c.red() > 170 && c.green() < 120 && c.blue() < 120;
            }
        return n;
    };
    EXPECT_EQ(red(menu->actions()[0]), 0);
    EXPECT_GT(red(menu->actions()[3]), 20);
    menu->hide();
    menu->actions()[3]->trigger();
    EXPECT_EQ(s.events(), R"(onMenuAction:{"rowId":"r2","actionId":"leave"})");

    // Closing reports the remaining ids; a chip reports its id.
    s.eval("events = []; 0");
    s.click(list->rowRect("channel").center());
    s.click(list->chipRect("unread").center());
    EXPECT_EQ(s.events(), R"(onExpandedChange:{"ids":[]} onSelectFilter:{"key":"unread"})");
}

// The view goes while its row menu is open (JavaScript replaced the screen):
// the menu closes, and nothing it offered reaches JavaScript any more.
TEST(TarnChatListView, AListDestroyedWithItsRowMenuOpenSendsNothing) {
    ChatScreen s;
    s.mount(listDoc(3));
    ChatListWidget* list = s.view().list();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !list->rowRect("r1").isNull(); }, 2000));
    const QPoint at = list->rowRect("r1").center().toPoint();
    bool ran = false;
    // QPointer turns null when the menu is deleted, so the checks below work whether the list
    // deletes its menu or just closes it.
    QPointer<QMenu> shown;
    // Queued before the menu opens, because the handler may run an event loop of its own and hold
    // sendEvent until the menu closes; the timer then fires inside that loop.
    QTimer::singleShot(0, [&] {
        shown = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_TRUE(shown);
        const QList<QAction*> actions = shown->actions();
        s.eval("list.destroy(); list = undefined; 0");
        s.settle();
        // Whatever is still open answers nothing.
        if (shown) {
            EXPECT_FALSE(shown->isVisible());
            for (QAction* a : actions) a->trigger();
            shown->close();
        }
        // Set last: if an assertion leaves the lambda early, the wait below fails instead of
        // passing.
        ran = true;
    });
    QContextMenuEvent open(QContextMenuEvent::Mouse, at, list->mapToGlobal(at));
    QApplication::sendEvent(list, &open);
    ASSERT_TRUE(waitUntil([&] { return ran; }, 10000));
    s.settle();
    EXPECT_EQ(s.events(), "");
}

// A title is shown as written: an "&" is a character, not a mnemonic.
TEST(TarnChatListView, AnAmpersandInAMenuTitleIsShownAndIsNoShortcut) {
    ChatScreen s;
    Json doc = listDoc(3);
    doc["rows"][1]["menu"] = Json::array({Json{{"id", "team"}, {"title", "R&D tým"}, {"destructive", false}}});
    s.mount(doc);
    ChatListWidget* list = s.view().list();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !list->rowRect("r1").isNull(); }, 2000));
    auto menu = list->menuAt(list->rowRect("r1").center());
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->actions().size(), 1);
    // Qt makes iconText from the text when none is set, removing a single & and turning && into
    // one. The title then comes back whole only if its & was doubled; a bare one would give "RD
    // tým" and the shortcut Alt+D.
    EXPECT_EQ(menu->actions()[0]->iconText(), "R&D tým");
    EXPECT_TRUE(QKeySequence::mnemonic(menu->actions()[0]->text()).isEmpty());
}

TEST(TarnChatListView, TheTimeKeepsItsOwnPlaceAfterTheChevron) {
    ChatScreen s;
    Json doc = listDoc(3);
    doc["rows"][0]["when"] = "12:40";
    doc["rows"][1]["when"] = "včera";
    s.mount(doc);
    ChatListWidget* list = s.view().list();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !list->rowRect("r1").isNull(); }, 2000));
    const QRectF row = list->rowRect("channel");
    const QRectF chevron = list->chevronRect("channel");
    const QRectF time = list->timeRect("channel");
    ASSERT_FALSE(chevron.isNull());
    ASSERT_FALSE(time.isNull());
    // The time at the trailing edge, the chevron before it with the row's spacing between.
    EXPECT_NEAR(time.right(), row.right() - 8, 0.5);
    EXPECT_NEAR(chevron.right(), time.left() - 12, 0.5);
    EXPECT_FALSE(chevron.intersects(time));
    // A row without a chevron: the same time place; a row without time has none.
    EXPECT_TRUE(list->chevronRect("r1").isNull());
    EXPECT_NEAR(list->timeRect("r1").right(), list->rowRect("r1").right() - 8, 0.5);
    EXPECT_TRUE(list->timeRect("r2").isNull());
}

TEST(TarnChatListView, TheFilterBarScrollsOnlyAsFarAsItsLastChip) {
    ChatScreen s;
    Json doc = listDoc(3);
    // With the two chips of listDoc this makes six, too many for a width of 260 and few enough for
    // 1200.
    for (const char* label : {"Kanály", "Asistenti", "Připnuté", "Ztlumené"})
        doc["filters"].push_back(Json{{"id", label}, {"label", label}, {"active", false}});
    s.mount(doc);
    ChatListWidget* list = s.view().list();
    ASSERT_NE(list, nullptr);
    // A sideways wheel event over the middle of the header, given in pixels with no angle. A
    // positive dx pulls the chips right, back to the first, and a negative one brings up the last.
    auto swipe = [&](double dx) {
        const QPointF at(20, list->headerHeight() / 2);
        QWheelEvent wheel(at, list->mapToGlobal(at), QPoint(static_cast<int>(dx), 0), QPoint(), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(list, &wheel);
    };
    struct Case {
        int width;
        bool scrolls;
    };
    for (const Case c : {Case{260, true}, Case{1200, false}}) {
        list->resize(c.width, 600);
        swipe(100000);
        EXPECT_NEAR(list->chipRect("all").left(), 12, 0.5) << "no further left than the first chip";
        swipe(-100000);
        // At 260 wide the last chip has to end at 248, leaving the same 12 as before the first
        // chip.
        const QRectF last = list->chipRect("Ztlumené");
        if (c.scrolls)
            EXPECT_NEAR(last.right(), c.width - 12, 0.5) << "the last chip shows whole, at the bar's end";
        else
            EXPECT_NEAR(list->chipRect("all").left(), 12, 0.5) << "chips that fit do not scroll";
        EXPECT_GT(last.left(), 0);
    }
    // A narrower document (fewer chips) brings a scrolled bar back.
    list->resize(260, 600);
    // Scrolled to the end of six chips; with two left, the old offset would put them out of view
    // unless it is limited again when the document changes.
    swipe(-100000);
    s.eval("list.setProps({ data: " + jsText(listDoc(3)) + " }); 0");
    s.settle();
    EXPECT_NEAR(list->chipRect("all").left(), 12, 0.5);
}

TEST(TarnChatListView, WrongTypesAreRefusedForEveryProp) {
    TarnChatListModule module;
    // `data` has to be a string holding JSON, so an object is refused, and the last value is an
    // array as it should be but fails on its element, which is no string.
    host::test::expectWrongTypesRefused(module.definition(),
                                        {
                                            {"TarnChatListView", "data", Json::object()},
                                            {"TarnChatListView", "scheme", 1},
                                            {"TarnChatListView", "initialExpanded", Json::array({1})},
                                        });
}

TEST(TarnChatListView, PaintsOnlyTheRowsOnScreen) {
    ChatScreen s;
    s.mount(listDoc(1000));
    ChatListWidget* list = s.view().list();
    ASSERT_NE(list, nullptr);
    list->grab();
    const int first = list->rowsPaintedLastFrame();
    // The lower bound keeps an empty frame from passing as a cheap one.
    EXPECT_GT(first, 3);
    EXPECT_LT(first, 20);
    list->scrollTo(list->maxScrollOffset() / 2);
    list->grab();
    EXPECT_LT(list->rowsPaintedLastFrame(), 20);
    EXPECT_TRUE(list->rowRect("channel").isNull());
    // Half of the scroll range lands near the middle of the 1000 rows, but the exact row depends
    // on the sizes, so one of three neighbours is enough.
    EXPECT_FALSE(list->rowRect("r500").isNull() && list->rowRect("r501").isNull() && list->rowRect("r499").isNull());
    EXPECT_GT(list->contentHeight(), 1000 * 60.0);
}

} // namespace
} // namespace tarn::chat

namespace tarn::chat {
namespace {

TEST(ChatSpring, StartsAtRestSettlesWithinHalfASecondAndBarelyOvershoots) {
    const ChatSpring spring;
    EXPECT_EQ(chatSpringProgress(spring, 0), 0);
    EXPECT_LT(chatSpringSettleSeconds(spring), 0.5);
    EXPECT_NEAR(chatSpringProgress(spring, chatSpringSettleSeconds(spring)), 1, 2e-3);
    double peak = 0;
    // Steps of a millisecond over a full second catch the highest point. For a damped spring that
    // starts at rest the overshoot is exp(-0.85π / √(1 - 0.85²)), about 0.006, which puts the peak
    // near 1.006, between the two bounds.
    for (double t = 0; t < 1; t += 0.001) peak = std::max(peak, chatSpringProgress(spring, t));
    EXPECT_GT(peak, 1.0);
    EXPECT_LT(peak, 1.01); // damping fraction 0.85: under one percent
}

} // namespace
} // namespace tarn::chat
