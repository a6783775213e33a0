/*
 * Tests of focus, action routing, key presses, undo lookup and view controller presentation, run
 * against real Application and Window objects. Fixture nests inner in outer in a window, and its
 * views and application delegate write to one shared Log, so the order of the lines shows the path
 * a press or action took. The undo and view controller tests build smaller setups of their own,
 * and the latter moves time by hand through a VirtualClock.
 */
#include "ui/application.h"

#include <gtest/gtest.h>

#include "core/scheduler.h"
#include "ui/undo_manager.h"
#include "ui/window.h"

using namespace tarn;
using namespace tarn::ui;

namespace {
struct Log {
    std::vector<std::string> lines;
};

// A view that can take the focus, logs presses and takes those it is told to.
class KeyView : public View {
public:
    KeyView(Log& log, std::string name) : log_(log), name_(std::move(name)) {}
    bool focusable = true;
    bool takePresses = false;
    std::vector<std::shared_ptr<KeyCommand>> commands;
    bool canBecomeFirstResponder() const override { return focusable; }
    std::vector<std::shared_ptr<KeyCommand>> keyCommands() const override { return commands; }
    void pressesBegan(const PressSet& p) override {
        log_.lines.push_back(name_ + ".began");
        // The base version hands the press to the next responder, so leaving it out is what taking
        // a press means here.
        if (!takePresses) View::pressesBegan(p);
    }
    void answer(Action a) {
        // The handler is stored in this view, so the captured this stays valid as long as the
        // handler does. It logs "inner.copy:" without a sender and "outer.own:(Own J)" with a
        // command of that title.
        addAction(a, [this, a](const Command* sender) {
            log_.lines.push_back(name_ + "." + a + (sender ? "(" + sender->title + ")" : ""));
        });
    }

private:
    Log& log_;
    std::string name_;
};

class Delegate : public ApplicationDelegate {
public:
    explicit Delegate(Log& log) : log_(log) {
        addAction("menu:", [this](const Command* c) { log_.lines.push_back("delegate.menu:(" + c->title + ")"); });
    }
    void buildMenu(MenuBuilder& b) override {
        // Gives Command+J an answer in the menu, which the press test uses as the fallback behind
        // the views and their key commands.
        b.insertChildAtEnd(makeMenu("", "", "test", MenuOption::DisplayInline,
                                    {makeKeyCommand("Menu J", "", "menu:", "j", KeyModifier::Command)}),
                           MenuIdentifier::Edit);
    }

private:
    Log& log_;
};

// Passing 0 gives a plain J, which matches none of the commands made here, as they all ask for
// Command.
Key keyJ(KeyModifierFlags f = KeyModifier::Command) { return Key{HID::letter('j'), f, "j", "j"}; }

struct Fixture {
    // Declared first so that it is destroyed last: the views and the delegate hold references to
    // it.
    Log log;
    Application app;
    Window window;
    KeyView outer{log, "outer"};
    KeyView inner{log, "inner"};
    Fixture() {
        app.setDelegate(std::make_shared<Delegate>(log));
        app.finishLaunching();
        window.addSubview(outer);
        outer.addSubview(inner);
        window.makeKeyAndVisible();
    }
};
} // namespace

TEST(Responder, FirstResponderFollowsTheWindowAndTheViewTree) {
    Fixture f;
    EXPECT_TRUE(f.inner.becomeFirstResponder());
    EXPECT_TRUE(f.inner.isFirstResponder());
    EXPECT_EQ(f.window.firstResponder(), &f.inner);
    f.outer.focusable = false;
    // A refused request must leave the present holder alone, which the next line checks.
    EXPECT_FALSE(f.outer.becomeFirstResponder());
    EXPECT_TRUE(f.inner.isFirstResponder());
    // Leaving the window gives the focus up.
    f.inner.removeFromSuperview();
    EXPECT_EQ(f.window.firstResponder(), nullptr);
    KeyView loose(f.log, "loose");
    EXPECT_FALSE(loose.becomeFirstResponder()); // in no window
    {
        // Destroyed at the end of this block while it still has the focus; the window must not be
        // left pointing at it.
        KeyView gone(f.log, "gone");
        f.outer.addSubview(gone);
        EXPECT_TRUE(gone.becomeFirstResponder());
    }
    EXPECT_EQ(f.window.firstResponder(), nullptr);
}

TEST(Responder, ActionsGoToTheFirstResponderThatCanPerformThem) {
    Fixture f;
    f.inner.becomeFirstResponder();
    f.outer.answer("copy:");
    // The search starts at inner, which has no handler yet, and climbs to outer.
    EXPECT_EQ(f.app.targetForActionFromFirstResponder("copy:", nullptr), &f.outer);
    // Now both views answer the action and the nearer one wins, so the log gets a single line,
    // from inner.
    f.inner.answer("copy:");
    EXPECT_TRUE(f.app.sendAction("copy:", nullptr, nullptr));
    // With no handler anywhere the send reports false and adds nothing to the log.
    EXPECT_FALSE(f.app.sendAction("paste:", nullptr, nullptr));
    EXPECT_EQ(f.log.lines, std::vector<std::string>{"inner.copy:"});
}

TEST(Responder, PressesTryPriorityCommandsThenTheChainThenKeyCommandsAndMenus) {
    Fixture f;
    f.inner.becomeFirstResponder();
    // Nothing takes it: the chain sees it, the menu's ⌘J answers.
    EXPECT_TRUE(f.app.sendPressesBegan({Press{keyJ()}}));
    EXPECT_EQ(f.log.lines, (std::vector<std::string>{"inner.began", "outer.began", "delegate.menu:(Menu J)"}));
    // A key command of the chain comes before the menu.
    f.log.lines.clear();
    f.outer.answer("own:");
    f.outer.commands = {makeKeyCommand("Own J", "", "own:", "j", KeyModifier::Command)};
    EXPECT_TRUE(f.app.sendPressesBegan({Press{keyJ()}}));
    EXPECT_EQ(f.log.lines, (std::vector<std::string>{"inner.began", "outer.began", "outer.own:(Own J)"}));
    // A view that takes the press keeps it from the key commands.
    f.log.lines.clear();
    f.inner.takePresses = true;
    EXPECT_TRUE(f.app.sendPressesBegan({Press{keyJ()}}));
    // "outer.began" is missing too: the press stopped at inner before it could climb.
    EXPECT_EQ(f.log.lines, std::vector<std::string>{"inner.began"});
    // ...unless the command wants priority over the system.
    f.log.lines.clear();
    f.outer.commands.front()->wantsPriorityOverSystemBehavior = true;
    // The command runs before the views see the press, so not even "inner.began" is logged,
    // although inner still takes presses.
    EXPECT_TRUE(f.app.sendPressesBegan({Press{keyJ()}}));
    EXPECT_EQ(f.log.lines, std::vector<std::string>{"outer.own:(Own J)"});
    // Nobody takes a plain J: it goes to the platform.
    f.log.lines.clear();
    f.inner.takePresses = false;
    EXPECT_FALSE(f.app.sendPressesBegan({Press{keyJ(0)}}));
    // A disabled command is skipped.
    f.outer.commands.front()->attributes = MenuAttribute::Disabled;
    f.log.lines.clear();
    EXPECT_TRUE(f.app.sendPressesBegan({Press{keyJ()}}));
    // The command still wants priority from the earlier step, so this also shows that being
    // disabled outweighs it. Just the last line is compared because the views log the press first.
    EXPECT_EQ(f.log.lines.back(), "delegate.menu:(Menu J)");
}

TEST(Responder, UndoAndRedoAskTheFirstResponderUndoManager) {
    // The test switches canUndo through a field and counts the calls, so it can tell finding a
    // target from running the undo.
    struct Undo : UndoManager {
        bool can = false;
        int undone = 0;
        bool canUndo() const override { return can; }
        bool canRedo() const override { return false; }
        void undo() override { ++undone; }
        void redo() override {}
    };
    struct WithUndo : View {
        Undo* um;
        explicit WithUndo(Undo* u) : um(u) {}
        bool canBecomeFirstResponder() const override { return true; }
        UndoManager* undoManager() const override { return um; }
    };
    Application app;
    Window w;
    Undo undo;
    WithUndo v(&undo);
    w.addSubview(v);
    w.makeKeyAndVisible();
    // The view is in the window but lacks the focus, so its undo manager isn't consulted.
    EXPECT_EQ(app.targetForActionFromFirstResponder("undo:", nullptr), nullptr);
    v.becomeFirstResponder();
    // Focus alone isn't enough: while canUndo() is false, "undo:" has no target.
    EXPECT_EQ(app.targetForActionFromFirstResponder("undo:", nullptr), nullptr);
    undo.can = true;
    EXPECT_TRUE(app.sendAction("undo:", nullptr, nullptr));
    EXPECT_EQ(undo.undone, 1);
    EXPECT_EQ(app.firstResponderUndoManager(), &undo);
}

TEST(ViewController, PresentationAndAppearance) {
    // Delayed work runs when the test advances this clock, so the dismissal can be observed
    // halfway.
    VirtualClock clock;
    ScopedMainQueue use(clock);
    struct VC : ViewController {
        std::vector<bool> appeared;
        void viewWillAppear(bool animated) override {
            ViewController::viewWillAppear(animated);
            appeared.push_back(animated);
        }
    };
    Application app;
    Window w;
    auto root = std::make_shared<VC>();
    w.setRootViewController(root);
    EXPECT_TRUE(root->appeared.empty()); // the window is hidden
    w.makeKeyAndVisible();
    // One entry, false: showing the window makes the root view appear once, without animation.
    EXPECT_EQ(root->appeared, std::vector<bool>{false});
    EXPECT_EQ(root->view().superview(), &w);

    auto sheet = std::make_shared<VC>();
    root->present(sheet, true);
    EXPECT_EQ(sheet->appeared, std::vector<bool>{true});
    EXPECT_EQ(root->presentedViewController(), sheet.get());
    EXPECT_EQ(sheet->view().window(), &w);
    sheet->dismiss(true);
    // The dismissal lasts until the clock has moved by kDismissDuration; after that the presenter,
    // the sheet's view and this flag must all have let go.
    EXPECT_TRUE(sheet->isBeingDismissed());
    clock.advance(ViewController::kDismissDuration);
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(sheet->view().window(), nullptr);
    EXPECT_FALSE(sheet->isBeingDismissed());
}
