/*
 * Checks the key names as a table and then drives the three views through an application and
 * window built for the test. Screen installs a virtual clock as the main queue, so focus changes
 * happen only when a test calls runPending. Events are recorded as the event name followed by its
 * JSON, which lets a test compare names, payloads and order in one go.
 */
#include "shell/key_views.h"

#include <gtest/gtest.h>
#include "core/json_fields.h"

#include "core/scheduler.h"
#include "ui/application.h"
#include "ui/window.h"

using namespace tarn;
using namespace tarn::shell;
namespace HID = tarn::ui::HID;
using tarn::ui::KeyModifier::Command;
using tarn::ui::KeyModifier::Shift;

TEST(TarnKeysView, Names) {
    struct Case {
        int code;
        ui::KeyModifierFlags flags;
        bool media, calendar;
        const char* name;
    };
    // Several rows differ in a single flag to pin down which table wins. Plain J with media keys
    // is KeyJ, but adding Command gives an empty name, because J is in neither the Command table
    // nor the common one.
    const Case cases[] = {
        {HID::letter('z'), Command, false, false, "Undo"},
        {HID::letter('z'), Command | Shift, false, false, "Redo"},
        {HID::letter('z'), 0, false, false, ""},
        {HID::letter('j'), 0, true, false, "KeyJ"},
        {HID::letter('j'), Command, true, false, ""},
        {HID::letter('t'), 0, false, true, "KeyT"},
        {HID::letter('t'), Command, false, true, ""},
        {HID::letter('i'), 0, true, false, "KeyI"},
        {HID::letter('i'), Command, true, false, "Info"},
        {HID::letter('i'), Command, false, false, "Info"},
        {HID::letter('d'), Command, false, false, "Duplicate"},
        {HID::letter('o'), Command, false, false, "Open"},
        {HID::DownArrow, Command, false, false, "Open"},
        {HID::UpArrow, Command, false, false, "GoUp"},
        {HID::RightArrow, Command, false, false, "ArrowRight"},
        {HID::RightArrow, Shift, false, false, "ShiftArrowRight"},
        {HID::RightArrow, Command | Shift, false, false, "ShiftArrowRight"},
        {HID::Backspace, 0, false, false, "Delete"},
        {HID::Backspace, Command, false, false, "CmdDelete"},
        {HID::ForwardDelete, Command, false, false, "CmdDelete"},
        {HID::Home, 0, true, false, "Home"},
        {HID::Home, 0, false, false, ""},
        {HID::letter('a'), Command, false, false, "SelectAll"},
        {HID::letter('c'), Command, true, false, "Copy"},
        {HID::letter('v'), Command, false, false, "Paste"},
        {HID::letter('x'), Command, false, false, "Cut"},
        {HID::KeypadEnter, 0, false, false, "Enter"},
        {HID::Escape, 0, false, false, "Escape"},
        {HID::Tab, Shift, false, false, "ShiftTab"},
        {HID::Space, 0, false, false, "Space"},
        {HID::letter('q'), 0, true, true, ""},
    };
    // The key code and flags are printed on failure, since the loop gives every row the same
    // source line.
    for (const auto& c : cases)
        EXPECT_EQ(keysViewName(c.code, c.flags, c.media, c.calendar), c.name) << c.code << "/" << c.flags;
}

namespace {
// The clock is declared before the queue that refers to it, so it is destroyed after it. Tests
// create the Screen before their views, so the views go first and their event sinks never outlive
// the list they write to.
struct Screen {
    VirtualClock clock;
    ScopedMainQueue use{clock};
    ui::Application app;
    ui::Window window;
    std::vector<std::string> events;
    Screen() { window.makeKeyAndVisible(); }
    template <class V>
    void watch(V& v) {
        v.setEventSink([this](const std::string& e, const Json& p) { events.push_back(e + json::dumpJson(p)); });
    }
    // Returns whether the application reports the press as handled; false means no responder took
    // it.
    bool press(int code, ui::KeyModifierFlags flags = 0, std::string chars = "") {
        return app.sendPressesBegan({ui::Press{ui::Key{code, flags, chars, chars}}});
    }
};

// Stands in for a real text field: marked is switched by hand to imitate composing, and returns
// counts the Return presses that reach the field.
class TextField : public ui::View, public ui::TextInput {
public:
    bool marked = false;
    int returns = 0;
    bool canBecomeFirstResponder() const override { return true; }
    bool hasMarkedText() const override { return marked; }
    void pressesBegan(const ui::PressSet& p) override {
        if (p.front().key && p.front().key->keyCode == HID::Return)
            ++returns;
        else
            ui::View::pressesBegan(p);
    }
};
} // namespace

TEST(TarnKeysView, SendsNamesOnlyWhileFocused) {
    Screen s;
    TarnKeysView keys;
    s.watch(keys);
    s.window.addSubview(keys);
    EXPECT_FALSE(keys.isUserInteractionEnabled());
    EXPECT_FALSE(s.press(HID::letter('z'), Command)); // not focused: the platform gets it
    keys.setFocused(true);
    // setFocused only queues the change of first responder, so the queue must run before the focus
    // can be checked.
    s.clock.runPending();
    ASSERT_TRUE(keys.isFirstResponder());
    EXPECT_TRUE(s.press(HID::letter('z'), Command));
    // Plain Z has no name, so it is passed on, reported as unhandled and absent from the events
    // compared below.
    EXPECT_FALSE(s.press(HID::letter('z')));
    EXPECT_TRUE(s.press(HID::RightArrow, Shift));
    EXPECT_EQ(s.events, (std::vector<std::string>{R"(onKey{"key":"Undo"})", R"(onKey{"key":"ShiftArrowRight"})"}));
    keys.setFocused(false);
    s.clock.runPending();
    EXPECT_FALSE(keys.isFirstResponder());
    // Arriving in a window while focused asks for the focus.
    TarnKeysView other;
    other.setFocused(true);
    s.clock.runPending();
    // The task ran but found no window, so only the wish for focus remains.
    EXPECT_FALSE(other.isFirstResponder());
    s.window.addSubview(other);
    s.clock.runPending();
    // The wish set before the view had a window is carried out by didMoveToWindow.
    EXPECT_TRUE(other.isFirstResponder());
}

TEST(TarnReturnKeyView, TakesReturnAheadOfTextFieldsExceptWhileComposing) {
    Screen s;
    TarnReturnKeyView view;
    TextField field;
    s.watch(view);
    s.window.addSubview(view);
    // The field must lie inside the view: firstResponderIn searches only the view and its
    // descendants for a composing input.
    view.addSubview(field);
    field.becomeFirstResponder();
    EXPECT_TRUE(s.press(HID::Return, 0, "\r"));
    EXPECT_EQ(s.events, std::vector<std::string>{"onReturn{}"});
    // The command took the key first, so the field never saw it.
    EXPECT_EQ(field.returns, 0);
    field.marked = true;
    // With marked text canPerformAction refuses the command, and the press reaches the field
    // instead.
    EXPECT_TRUE(s.press(HID::Return, 0, "\r"));
    EXPECT_EQ(field.returns, 1);
    field.marked = false;
    view.enabled = false;
    // A disabled view offers no Return command, so the field counts its second Return.
    EXPECT_TRUE(s.press(HID::Return, 0, "\r"));
    EXPECT_EQ(field.returns, 2);
    // Still just the event from the first press; the two later ones went to the field.
    EXPECT_EQ(s.events.size(), 1u);
}

TEST(TarnSecondaryClickView, ReportsTheClickAndShowsNoMenu) {
    Screen s;
    TarnSecondaryClickView view;
    s.watch(view);
    EXPECT_EQ(view.contextMenuAt({12, 30}), nullptr);
    // The coordinates are floating-point numbers, so 12 is written as 12.0.
    EXPECT_EQ(s.events, std::vector<std::string>{R"(onSecondaryClick{"x":12.0,"y":30.0})"});
}
