/*
 * Drives the key view through a real application, window and view controller on a virtual clock,
 * and compares the events it sends. The Editor fixture brings the view to a focused state and
 * collects each payload as JSON text, which names() shortens to readable strings. Queued work runs
 * only when a test moves the clock, so the tests can look at the state just before and just after
 * a delay. The overlay flag lives in the shared user defaults, so the fixture clears it at the
 * start.
 */
#include "shell/editor_keys_view.h"

#include <gtest/gtest.h>
#include "core/json_fields.h"

#include "core/scheduler.h"
#include "core/user_defaults.h"
#include "shell/app_delegate.h"
#include "shell/key_views.h"
#include "ui/application.h"
#include "ui/window.h"

using namespace tarn;
using namespace tarn::shell;
namespace HID = tarn::ui::HID;
namespace Mod = tarn::ui::KeyModifier;

TEST(EditorKeysView, KeyNames) {
    struct Case {
        int code;
        const char* name;
    };
    // The codes are plain numbers, so a changed HID constant fails here as well. The last four
    // rows are keys without a name.
    const Case cases[] = {{4, "a"},          {29, "z"},         {30, "1"},       {38, "9"},        {39, "0"},
                          {89, "1"},         {97, "9"},         {98, "0"},       {40, "Enter"},    {88, "Enter"},
                          {41, "Escape"},    {42, "Backspace"}, {43, "Tab"},     {44, "Space"},    {45, "-"},
                          {46, "="},         {47, "["},         {48, "]"},       {54, ","},        {55, "."},
                          {56, "/"},         {74, "Home"},      {76, "Delete"},  {77, "End"},      {79, "ArrowRight"},
                          {80, "ArrowLeft"}, {81, "ArrowDown"}, {82, "ArrowUp"}, {224, "Control"}, {228, "Control"},
                          {225, "Shift"},    {229, "Shift"},    {226, "Alt"},    {230, "Alt"},     {227, "Meta"},
                          {231, "Meta"},     {49, ""},          {53, ""},        {58, ""},         {75, ""}};
    for (const auto& c : cases) EXPECT_EQ(editorKeyName(c.code), c.name) << c.code;
}

namespace {
// Being both a view and a TextInput matters: claimFocus and handleTouch find text inputs with
// dynamic_cast.
class EditorTextField : public ui::View, public ui::TextInput {
public:
    bool canBecomeFirstResponder() const override { return true; }
    bool hasMarkedText() const override { return false; }
};

struct Editor {
    // The clock and its main queue are declared first, so they exist before the view queues
    // anything and are destroyed after it.
    VirtualClock clock;
    ScopedMainQueue use{clock};
    ui::Application app;
    ui::Window window;
    std::shared_ptr<ui::ViewController> root = std::make_shared<ui::ViewController>();
    TarnEditorKeysView editor;
    std::vector<std::string> events;

    Editor() {
        UserDefaults::standard().remove(kOverlayOpenKey);
        window.setRootViewController(root);
        window.makeKeyAndVisible();
        // The sink must be in place before the first press, or early events would be missing from
        // the list.
        editor.setEventSink([this](const std::string&, const Json& p) { events.push_back(json::dumpJson(p)); });
        root->view().addSubview(editor);
        editor.setFocused(true);
        // setFocused only queues the claim; the view becomes first responder when the pending work
        // runs.
        clock.runPending();
    }
    static ui::Key key(int code, ui::KeyModifierFlags f = 0, std::string chars = "") { return {code, f, chars, chars}; }
    // The result tells whether the press was consumed. A reported modifier still gives false,
    // because it is passed on.
    bool down(int code, ui::KeyModifierFlags f = 0, std::string chars = "") {
        return app.sendPressesBegan({ui::Press{key(code, f, chars)}});
    }
    bool up(int code, ui::KeyModifierFlags f = 0, std::string chars = "") {
        return app.sendPressesEnded({ui::Press{key(code, f, chars)}});
    }
    // "name:down" per event, with the flags that are set.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : events) {
            Json j = Json::parse(e);
            std::string s = j["key"].get<std::string>() + (j["down"].get<bool>() ? "↓" : "↑");
            // "menu" appears only in events from commands and "chars" only where a character was
            // typed, so both need the contains check.
            for (const char* f : {"shift", "alt", "cmd", "ctrl", "menu"})
                if (j.contains(f) && j[f].get<bool>()) s += std::string("+") + f;
            if (j.contains("chars")) s += " '" + j["chars"].get<std::string>() + "'";
            out.push_back(s);
        }
        return out;
    }
};
} // namespace

TEST(EditorKeysView, ShiftThenAReportsBothAndLetsShiftThrough) {
    Editor e;
    ASSERT_TRUE(e.editor.isFirstResponder());
    EXPECT_FALSE(e.down(HID::LeftShift, Mod::Shift));
    EXPECT_TRUE(e.down(HID::letter('a'), Mod::Shift, "A"));
    EXPECT_TRUE(e.up(HID::letter('a'), Mod::Shift, "A"));
    // The key-up is sent with the flags at release, so Shift comes up without its own flag.
    EXPECT_FALSE(e.up(HID::LeftShift));
    EXPECT_EQ(e.names(), (std::vector<std::string>{"Shift↓+shift", "a↓+shift 'A'", "a↑+shift 'A'", "Shift↑"}));
    EXPECT_TRUE(e.editor.held().empty());
    // The full text pins the order of the fields and the absence of "menu" in an event from a real
    // key.
    EXPECT_EQ(e.events[1], R"({"key":"a","down":true,"shift":true,"alt":false,"cmd":false,"ctrl":false,"chars":"A"})");
}

TEST(EditorKeysView, KeysLeftToThePlatform) {
    Editor e;
    EXPECT_FALSE(e.down(HID::Tab));
    EXPECT_FALSE(e.down(HID::Return, 0, "\r"));
    EXPECT_FALSE(e.down(HID::letter('a'), Mod::Control, "a"));
    EXPECT_FALSE(e.down(HID::LeftControl, Mod::Control)); // reported, and passed on
    EXPECT_FALSE(e.down(49, 0, "\\"));                    // a key without a name
    // Five presses are left to the platform, but Control alone leaves an event: modifiers are
    // reported before the other checks.
    EXPECT_EQ(e.names(), std::vector<std::string>{"Control↓+ctrl"});
}

TEST(EditorKeysView, QuestionMarkIsTheOnlySecondChance) {
    Editor e;
    EXPECT_TRUE(e.down(100, Mod::Shift, "?"));        // a key with no name of its own typing "?"
    EXPECT_TRUE(e.down(HID::Slash, Mod::Shift, "?")); // the "/" key
    // Command switches the second chance off, so the key stays nameless and no event follows.
    EXPECT_FALSE(e.down(100, Mod::Command, "?"));
    EXPECT_EQ(e.names(), (std::vector<std::string>{"?↓+shift '?'", "/↓+shift '?'"}));
}

// Rows with an empty list test the built-in combinations, the others an explicit list. With
// {"s|c"}, Command and C is no longer taken, which shows that a list replaces the defaults.
TEST(EditorKeysView, CommandCombinations) {
    struct Case {
        std::vector<std::string> consume;
        int code;
        ui::KeyModifierFlags flags;
        bool taken;
    };
    const auto C = Mod::Command, S = Mod::Shift, A = Mod::Alternate;
    const Case cases[] = {
        {{}, HID::letter('c'), C, true},
        {{}, HID::letter('c'), C | A, false},
        {{}, HID::letter('l'), C | S, true},
        {{}, HID::letter('l'), C, false},
        {{}, HID::letter('f'), C | S, true},
        {{}, HID::letter('f'), C | S | A, true},
        {{}, HID::letter('q'), C, false},
        {{}, HID::Backspace, C, true},
        {{"s|c"}, HID::letter('s'), C, true},
        {{"s|c"}, HID::letter('c'), C, false},
        {{"s|c"}, HID::letter('s'), C | S, false},
        {{"z|cs"}, HID::letter('z'), C | S, true},
        {{"Backspace|c"}, HID::Backspace, C, true},
        {{"x|csa"}, HID::letter('x'), C | S | A, true},
    };
    for (const auto& c : cases) {
        // A new fixture for each row keeps held keys and events of one case out of the next.
        Editor e;
        e.editor.consumeCombos = {c.consume.begin(), c.consume.end()};
        EXPECT_EQ(e.down(c.code, c.flags), c.taken) << c.code << " " << c.flags;
        // A refused combination must leave no event at all, not just an unconsumed press.
        EXPECT_EQ(e.events.size(), c.taken ? 1u : 0u);
    }
}

TEST(EditorKeysView, EveryReportedKeyDownGetsItsKeyUp) {
    Editor e;
    EXPECT_TRUE(e.down(HID::letter('b')));
    // The flag changes between the down and the up of "b", so the key-up can come only from the
    // record in held_.
    UserDefaults::standard().set(kOverlayOpenKey, true);
    EXPECT_FALSE(e.down(HID::letter('c'))); // nothing is taken while the overlay is open
    EXPECT_TRUE(e.up(HID::letter('b')));    // but b still comes up
    // "c" was never taken, so its key-up is not consumed either.
    EXPECT_FALSE(e.up(HID::letter('c')));
    EXPECT_EQ(e.names(), (std::vector<std::string>{"b↓", "b↑"}));
    UserDefaults::standard().set(kOverlayOpenKey, false);

    // Losing the focus, leaving the window and the application resigning all release held keys.
    auto releasedAfter = [&](auto&& what) {
        // Two keys go down and what() must release both, so the list holds two downs and two ups,
        // four events in all.
        e.events.clear();
        e.down(HID::letter('d'));
        e.down(HID::LeftShift, Mod::Shift);
        what();
        return e.names();
    };
    // The ups come in key code order, because held_ is a sorted map: "d" is 7 and the left Shift
    // is 225.
    EXPECT_EQ(releasedAfter([&] { e.editor.resignFirstResponder(); }),
              (std::vector<std::string>{"d↓", "Shift↓+shift", "d↑", "Shift↑"}));
    EXPECT_TRUE(e.editor.held().empty());
    e.editor.becomeFirstResponder();
    EXPECT_EQ(releasedAfter([&] {
                  e.app.setActive(false);
                  // The notification is delivered through the main queue, so the release happens
                  // only when the queue runs.
                  e.clock.runPending();
              }).size(),
              4u);
    e.app.setActive(true);
    // One second is well past the 0.06 s claim that activation starts, so no late claim disturbs
    // the next step.
    e.clock.advance(1);
    e.editor.becomeFirstResponder();
    EXPECT_EQ(releasedAfter([&] {
                  e.editor.setFocused(false);
                  e.clock.runPending();
              }).size(),
              4u);
    EXPECT_FALSE(e.editor.isFirstResponder());
    e.editor.setFocused(true);
    e.clock.runPending();
    // Leaving the window releases the keys directly, so the clock need not run.
    EXPECT_EQ(releasedAfter([&] { e.editor.removeFromSuperview(); }).size(), 4u);
}

TEST(EditorKeysView, ModalModeTakesOnlyEscapeAndQuestionMark) {
    Editor e;
    e.editor.modalKeys = true;
    auto sheet = std::make_shared<ui::ViewController>();
    // The sheet covers the editor's screen, which sends presses through takeModal instead of
    // takeNormal.
    e.root->present(sheet, false);
    EXPECT_FALSE(e.editor.isOnTopmostScreen());
    // Escape is taken with any modifiers, while Alternate is enough to refuse "?" below.
    EXPECT_TRUE(e.down(HID::Escape, Mod::Command));
    EXPECT_TRUE(e.down(100, Mod::Shift, "?"));
    EXPECT_FALSE(e.down(HID::letter('a'), 0, "a"));
    EXPECT_FALSE(e.down(100, Mod::Alternate, "?"));
    EXPECT_EQ(e.names(), (std::vector<std::string>{"Escape↓+cmd", "?↓+shift '?'"}));
    // Without modal keys a covered editor takes nothing, not even Escape.
    e.editor.modalKeys = false;
    EXPECT_FALSE(e.down(HID::Escape));
}

TEST(EditorKeysView, EditCommandsAndUndoSendTheKeysTheyStandFor) {
    Editor e;
    ASSERT_TRUE(e.app.sendAction("copy:", nullptr, nullptr));
    ASSERT_TRUE(e.app.sendAction("delete:", nullptr, nullptr));
    EXPECT_EQ(e.names(),
              (std::vector<std::string>{"c↓+cmd+menu", "c↑+cmd+menu", "Backspace↓+menu", "Backspace↑+menu"}));
    e.events.clear();
    // The proxy reports nothing to undo yet, so the command finds no target although the editor
    // has the focus.
    EXPECT_EQ(e.app.targetForActionFromFirstResponder("undo:", nullptr), nullptr);
    e.editor.history().undoable = true;
    e.editor.history().undoName = "psaní";
    ASSERT_EQ(e.app.firstResponderUndoManager()->undoActionName(), "psaní");
    ASSERT_TRUE(e.app.sendAction("undo:", nullptr, nullptr));
    e.editor.history().redoable = true;
    // Redo arrives as the same "z" pair with Shift added.
    ASSERT_TRUE(e.app.sendAction("redo:", nullptr, nullptr));
    EXPECT_EQ(e.names(),
              (std::vector<std::string>{"z↓+cmd+menu", "z↑+cmd+menu", "z↓+shift+cmd+menu", "z↑+shift+cmd+menu"}));
    // With the overlay open the commands go elsewhere.
    UserDefaults::standard().set(kOverlayOpenKey, true);
    EXPECT_FALSE(e.app.sendAction("copy:", nullptr, nullptr));
    UserDefaults::standard().set(kOverlayOpenKey, false);
    // Not focused: the platform's own undo manager and edit answers.
    e.editor.setFocused(false);
    // No queue run is needed: setFocused changes the wish at once, and both answers depend on it.
    EXPECT_EQ(e.editor.undoManager(), nullptr);
    EXPECT_FALSE(e.editor.canPerformAction("copy:", nullptr));
}

TEST(EditorKeysView, FocusIsClaimedBackAfterTextEditingAndTouches) {
    Editor e;
    EditorTextField field;
    e.root->view().addSubview(field);
    field.becomeFirstResponder();
    // Asked with force, the editor still leaves a text field its focus.
    e.editor.setFocused(true);
    e.clock.runPending();
    EXPECT_TRUE(field.isFirstResponder());
    // A touch inside the text field changes nothing.
    e.window.sendTouchesBegan({ui::Touch{&field, {}}});
    EXPECT_TRUE(field.isFirstResponder());
    // A touch on the editor's screen outside text inputs takes the focus.
    e.window.sendTouchesBegan({ui::Touch{&e.root->view(), {}}});
    // The touch handler makes the field resign and claims the focus within the same call, without
    // any delay.
    EXPECT_TRUE(e.editor.isFirstResponder());
    // When a text field inside the screen ends editing, the focus comes back 0.06 s later.
    field.becomeFirstResponder();
    // The cast is required, because the observer looks for exactly a ui::View* in the
    // notification.
    NotificationCenter::defaultCenter().post(ui::kTextFieldDidEndEditingNotification, nullptr,
                                             static_cast<ui::View*>(&field));
    // Delivery starts the delay; 0.05 s is too early, and the next 0.01 s completes the 0.06 s.
    e.clock.runPending();
    e.clock.advance(0.05);
    EXPECT_TRUE(field.isFirstResponder());
    e.clock.advance(0.01);
    EXPECT_TRUE(field.isFirstResponder()); // a text input keeps it, even then
    // This time the field has given up the focus before the claim runs, so nothing stands in its
    // way.
    field.resignFirstResponder();
    NotificationCenter::defaultCenter().post(ui::kTextFieldDidEndEditingNotification, nullptr,
                                             static_cast<ui::View*>(&field));
    e.clock.advance(TarnEditorKeysView::kClaimDelay);
    EXPECT_TRUE(e.editor.isFirstResponder());
}

TEST(EditorKeysView, AKeysViewKeepsTheFocusUnlessForced) {
    Editor e;
    ui::View area;
    TarnKeysView keys;
    e.root->view().addSubview(area);
    // The key view sits inside the area because handleTouch compares the touch with the parent of
    // the focused key view.
    area.addSubview(keys);
    keys.setFocused(true);
    e.clock.runPending();
    ASSERT_TRUE(keys.isFirstResponder());
    // The application becoming active claims without force: the key view keeps it.
    e.app.setActive(false);
    e.app.setActive(true);
    // The wait lets the unforced claim run, so the key view keeps the focus by refusal and not by
    // timing.
    e.clock.advance(1);
    EXPECT_TRUE(keys.isFirstResponder());
    // A click inside the key view's area leaves it there too.
    e.window.sendTouchesBegan({ui::Touch{&area, {}}});
    EXPECT_TRUE(keys.isFirstResponder());
    // A new focus token takes it 0.06 s later.
    e.editor.setFocusToken();
    e.clock.advance(0.05);
    EXPECT_TRUE(keys.isFirstResponder());
    e.clock.advance(0.01);
    EXPECT_TRUE(e.editor.isFirstResponder());
    // focused = true takes it at once.
    keys.becomeFirstResponder();
    e.editor.setFocused(true);
    e.clock.runPending();
    EXPECT_TRUE(e.editor.isFirstResponder());
}

TEST(EditorKeysView, NoClaimUnderAPresentedScreenOrAnOpenOverlay) {
    Editor e;
    // The editor starts out focused, so it must resign before a refused claim can show.
    e.editor.resignFirstResponder();
    UserDefaults::standard().set(kOverlayOpenKey, true);
    // claimFocus is called directly and with force, so neither the clock nor a lack of force can
    // explain the refusal.
    e.editor.claimFocus(true);
    EXPECT_FALSE(e.editor.isFirstResponder());
    UserDefaults::standard().set(kOverlayOpenKey, false);
    auto sheet = std::make_shared<ui::ViewController>();
    e.root->present(sheet, false);
    e.editor.claimFocus(true);
    EXPECT_FALSE(e.editor.isFirstResponder());
    sheet->dismiss(true);
    EXPECT_TRUE(e.editor.isOnTopmostScreen()); // a screen on its way out does not count
    e.editor.claimFocus(true);
    EXPECT_TRUE(e.editor.isFirstResponder());
}

TEST(EditorKeysView, TheTouchObserverFollowsTheWindow) {
    Editor e;
    ASSERT_EQ(e.window.gestureRecognizers().size(), 1u);
    ui::Window other;
    // Adding the view to another window moves it: the observer leaves the old window before the
    // move and joins the new one after it.
    other.addSubview(e.editor);
    EXPECT_TRUE(e.window.gestureRecognizers().empty());
    EXPECT_EQ(other.gestureRecognizers().size(), 1u);
    e.editor.removeFromSuperview();
    EXPECT_TRUE(other.gestureRecognizers().empty());
}
