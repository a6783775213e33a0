/*
 * Runs the chrome pass against fakes that count their setter calls, and once against real Qt
 * widgets. ChromeFixture sets up an application on a virtual clock and hands its FakeWindows to
 * TarnMacVibrancy; a main scene connected there gets a ChromeSceneDelegate, whose window starts
 * with values the pass has to change. The write counts are global, so a test that needs exact
 * numbers clears them after its setup and right before the pass it measures. Layout changes are
 * posted as notifications, after which the pending work of the clock, or of Qt, is run before the
 * result is read.
 */
#include "shell/window_chrome.h"

#include <QApplication>
#include <QMenuBar>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <map>

#include "core/json_fields.h"
#include "core/logger.h"
#include "core/notification_center.h"
#include "core/scheduler.h"
#include "core/user_defaults.h"
#include "host/native_ui_view.h"
#include "host/screen_view_controller.h"
#include "shell/app_delegate.h"
#include "shell/tarn_keys_module.h"
#include "shell/tarn_mac_vibrancy.h"
#include "shell/tarn_scenes.h"
#include "ui/application.h"
#include "ui/qt_backend.h"
#include "ui/window.h"

using namespace tarn;
using namespace tarn::shell;

namespace {
// Every write the chrome makes, by what it wrote.
std::map<std::string, int> gWrites;
// Called before the value is stored and without comparing, so writing a value that is already
// there counts too. That is what lets a test tell a skipped write from a repeated one.
void wrote(const std::string& what) { ++gWrites[what]; }
// Sums the calls under all other keys, so one expected write can be left out of a check for
// silence.
int writesBesides(const std::string& allowed) {
    int n = 0;
    for (const auto& [what, count] : gWrites)
        if (what != allowed) n += count;
    return n;
}

// A rectangle in a view tree, with its frame relative to its parent. Parents and children know
// each other by raw pointer and nobody owns anybody here. A destroyed child is not taken out of
// its parent's list, so the parent must not be hit-tested after that.
class FakeFrame : public ui::FrameView {
public:
    FakeFrame(std::string name, ui::Rect frame, FakeFrame* parent = nullptr) : name_(std::move(name)), frame_(frame) {
        if (parent) {
            parent_ = parent;
            parent->children_.push_back(this);
        }
    }
    std::string className() const override { return name_; }
    FrameView* superview() const override { return parent_; }
    std::optional<ui::Rect> frame() const override { return frame_; }
    void setFrame(const ui::Rect& r) override {
        // The name is part of the key, so moves of different views are counted apart. The initial
        // frame from the constructor is not counted.
        wrote("frame:" + name_);
        frame_ = r;
    }
    FrameView* hitTest(ui::Point p) override {
        // The right and bottom edges are outside: a width of 14 takes x from 0 up to, but not
        // including, 14. A point outside the parent never reaches a child, even one that sticks
        // out there.
        if (p.x < 0 || p.y < 0 || p.x >= frame_.size.width || p.y >= frame_.size.height) return nullptr;
        // Goes from the last child to the first, so a view added later lies on top and wins where
        // two overlap.
        for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
            const ui::Rect& f = (*it)->frame_;
            // The point is moved into the child's coordinates: (27, 30) over a button at (20, 22)
            // becomes (7, 8).
            if (auto* hit = (*it)->hitTest({p.x - f.origin.x, p.y - f.origin.y})) return hit;
        }
        return this;
    }
    ui::Rect rect() const { return frame_; }

private:
    std::string name_;
    ui::Rect frame_;
    FakeFrame* parent_ = nullptr;
    std::vector<FakeFrame*> children_;
};

// A desktop window with a Mac-like frame: root → (frame) → container → title-bar view → buttons.
class FakeWindow : public ui::DesktopWindow,
                   ui::DesktopWindow::Style,
                   ui::DesktopWindow::ContentLayer,
                   ui::DesktopWindow::Buttons,
                   ui::DesktopWindow::Background {
public:
    // A null title is not possible here; a window without one reports an empty string. The parent
    // height is the height of the theme frame only, which decides whether a column of buttons
    // fits.
    explicit FakeWindow(double parentHeight = 700, std::string title = "")
        : title_(std::move(title)),
          root_("Root", {{0, 0}, {1000, 700}}),
          frame_("ThemeFrame", {{0, 0}, {1000, parentHeight}}, &root_),
          container_("TitlebarContainer", {{0, 0}, {1000, 40}}, &frame_),
          titlebar_("TitlebarView", {{0, 0}, {1000, 40}}, &container_) {
        // The buttons start at x 5, 35 and 65 with y 5, places that neither layout uses, so an
        // untouched button can be told from a placed one.
        for (int n = 0; n < 3; ++n)
            buttons_.push_back(std::make_unique<FakeFrame>("Button" + std::to_string(n),
                                                           ui::Rect{{5.0 + 30 * n, 5}, {14, 16}}, &titlebar_));
    }
    std::optional<std::string> title() const override { return title_; }
    // The window is its own implementation of all four capabilities. They are private bases, so
    // code outside reaches them only through these accessors, and clearing a flag makes the
    // capability look absent.
    ui::DesktopWindow::Style* windowStyle() override { return hasStyle ? this : nullptr; }
    ui::DesktopWindow::ContentLayer* contentLayer() override { return hasLayer ? this : nullptr; }
    ui::DesktopWindow::Buttons* windowButtons() override { return hasButtons ? this : nullptr; }
    ui::DesktopWindow::Background* windowBackground() override { return hasBackground ? this : nullptr; }

    bool fullSizeContent() const override { return fullSize; }
    // The comma operator counts the call first and then stores the value; the setters below do the
    // same.
    void setFullSizeContent(bool on) override { wrote("fullSize"), fullSize = on; }
    bool titlebarAppearsTransparent() const override { return transparent; }
    void setTitlebarAppearsTransparent(bool on) override { wrote("transparent"), transparent = on; }
    double cornerRadius() const override { return radius; }
    void setCornerRadius(double r) override { wrote("cornerRadius"), radius = r; }
    bool masksToBounds() const override { return masks; }
    void setMasksToBounds(bool on) override { wrote("masks"), masks = on; }
    ui::FrameView* standardWindowButton(ui::WindowButton which) override {
        // The enum value is the index into the three buttons; at() throws for a value beyond them.
        return buttons_.at(std::size_t(which)).get();
    }
    bool isOpaque() const override { return opaque; }
    void setOpaque(bool on) override { wrote("opaque"), opaque = on; }
    std::optional<ui::Color> backgroundColor() const override { return colour; }
    void setBackgroundColor(ui::Color c) override { wrote("backgroundColor"), colour = c; }

    ui::Rect button(int n) const { return buttons_[std::size_t(n)]->rect(); }
    ui::Rect container() const { return container_.rect(); }
    ui::Rect titlebar() const { return titlebar_.rect(); }
    FakeFrame& titlebarView() { return titlebar_; }

    bool hasStyle = true, hasLayer = true, hasButtons = true, hasBackground = true;
    bool fullSize = false, transparent = false, masks = false, opaque = true;
    double radius = 0;
    std::optional<ui::Color> colour;

private:
    std::string title_;
    // The declaration order matters: members are built in this order, and each frame enters itself
    // in its parent's child list, so the parent has to exist already. The frames point at each
    // other inside the window, which therefore must stay at one address.
    FakeFrame root_, frame_, container_, titlebar_;
    // Held by pointer because the title bar keeps the address of each button, and a growing vector
    // would move the buttons themselves.
    std::vector<std::unique_ptr<FakeFrame>> buttons_;
};

// Counts the call and then passes it to the real class, so the getters still return what was
// written.
class CountingRestrictions : public ui::SceneSizeRestrictions {
public:
    void setMinimumSize(ui::Size s) override { wrote("minimumSize"), SceneSizeRestrictions::setMinimumSize(s); }
    void setMaximumSize(ui::Size s) override { wrote("maximumSize"), SceneSizeRestrictions::setMaximumSize(s); }
    void setAllowsFullScreen(bool on) override { wrote("fullScreen"), SceneSizeRestrictions::setAllowsFullScreen(on); }
};
class CountingTitlebar : public ui::SceneTitlebar {
public:
    void setTitleVisibility(ui::TitleVisibility v) override {
        wrote("titleVisibility"), SceneTitlebar::setTitleVisibility(v);
    }
    void setToolbar(std::shared_ptr<ui::Toolbar> t) override {
        wrote("toolbar"), SceneTitlebar::setToolbar(std::move(t));
    }
};

// Adds counting to a view or window type without changing its behaviour. The key carries the class
// name, which keeps the writes to different kinds of view apart.
template <class Base>
class Counting : public Base {
public:
    void setBackgroundColor(std::optional<ui::Color> c) override {
        // The base is a template parameter, so className has to be looked up through this.
        wrote("view.background:" + this->className()), Base::setBackgroundColor(c);
    }
    void setOpaque(bool on) override { wrote("view.opaque:" + this->className()), Base::setOpaque(on); }
};
// Must be recognised by isHostView, while PlainSubview below must fail both of its tests; the pair
// shows that only the host's views are cleared.
class HostSurface : public host::NativeUIView {};
class PlainSubview : public ui::View {};

// A host screen itself, so the walk has to inset the root as well as what hangs below it. Its view
// is a counting one, so a needless write to the root background is noticed.
class RootController : public host::ScreenViewController {
protected:
    std::unique_ptr<ui::View> loadView() override { return std::make_unique<Counting<ui::View>>(); }
};

// A main-window scene whose window shows host screens, nested and presented.
class ChromeSceneDelegate : public ui::SceneDelegate {
public:
    std::unique_ptr<Counting<ui::Window>> window;
    std::shared_ptr<host::ScreenViewController> nested, presented, alreadyInset;
    HostSurface* surface = nullptr;
    PlainSubview* plain = nullptr;

    // Sets up the opposite of what the pass wants: a toolbar, a title, white or grey backgrounds.
    // Many of these calls are counted, which is why the test clears the counts after connecting.
    void willConnect(ui::Scene& scene, ui::SceneSession&, const ui::ConnectionOptions&) override {
        auto* ws = dynamic_cast<ui::WindowScene*>(&scene);
        ws->setSizeRestrictions(std::make_shared<CountingRestrictions>());
        auto titlebar = std::make_shared<CountingTitlebar>();
        titlebar->setToolbar(std::make_shared<ui::Toolbar>());
        ws->setTitlebar(titlebar);
        ws->setTitle("Tarn");
        window = std::make_unique<Counting<ui::Window>>();
        window->setWindowScene(ws);
        window->setBackgroundColor(ui::Color::white(1));
        auto root = std::make_shared<RootController>();
        root->view().setBackgroundColor(ui::Color::white(1));
        auto s = std::make_unique<Counting<HostSurface>>();
        s->setBackgroundColor(ui::Color::white(0.5));
        // The raw pointer is taken before the move; from then on the root view owns the surface,
        // and the pointer is good only as long as that view lives. The plain subview is handled
        // alike.
        surface = s.get();
        root->view().addSubview(std::move(s));
        auto p = std::make_unique<Counting<PlainSubview>>();
        p->setBackgroundColor(ui::Color::white(0.5));
        plain = p.get();
        root->view().addSubview(std::move(p));
        // A plain controller between the root and the nested screen: the walk has to pass through
        // it although it gets no inset itself.
        auto middle = std::make_shared<ui::ViewController>();
        nested = std::make_shared<host::ScreenViewController>();
        middle->addChild(nested);
        root->addChild(middle);
        alreadyInset = std::make_shared<host::ScreenViewController>();
        // The top already has the wanted 64. The odd values 5, 6 and 7 would turn to zero if the
        // pass wrote to this screen.
        alreadyInset->setAdditionalSafeAreaInsets({64, 5, 6, 7});
        root->addChild(alreadyInset);
        window->setRootViewController(root);
        presented = std::make_shared<host::ScreenViewController>();
        // A presented controller is not among the children, so it is found only through
        // presentedViewController.
        root->present(presented, false);
        window->makeKeyAndVisible();
    }
};

// Leaves the choice of configuration to TarnScenes, so the tests go through the same routing by
// activity and the fixture only supplies the delegates.
struct Routing : ui::ApplicationDelegate {
    ui::SceneConfiguration configurationForConnecting(ui::SceneSession& s, const ui::ConnectionOptions& o) override {
        return TarnScenes::configuration(s, o);
    }
};

// The members are destroyed from the last to the first: the windows go before the application, and
// the clock outlives the queue that was given it.
struct ChromeFixture {
    VirtualClock clock;
    ScopedMainQueue use{clock};
    ui::Application app;
    std::vector<std::unique_ptr<FakeWindow>> windows;

    ChromeFixture() {
        gWrites.clear();
        TarnMacVibrancy::reset();
        // The list is built anew at each call, so windows added after this point are seen by the
        // next pass. The lambda holds the fixture's address and must be removed before the fixture
        // goes.
        TarnMacVibrancy::setWindowSource([this] {
            std::vector<ui::DesktopWindow*> out;
            for (auto& w : windows) out.push_back(w.get());
            return std::optional(out);
        });
        // The defaults are shared between tests, and a title left there would make a window with
        // that title count as the About window.
        UserDefaults::standard().remove(kAboutWindowTitleKey);
        app.setDelegate(std::make_shared<Routing>());
        app.registerSceneConfiguration(kDefaultConfiguration, [] { return std::make_unique<ChromeSceneDelegate>(); });
    }
    ~ChromeFixture() {
        // The body runs before the members are destroyed, so the source is gone while the windows
        // it points to still exist.
        TarnMacVibrancy::setWindowSource({});
        TarnMacVibrancy::reset();
    }
    // The reference stays good when further windows are added, because the vector moves only the
    // owning pointers.
    FakeWindow& add(double parentHeight = 700, std::string title = "") {
        windows.push_back(std::make_unique<FakeWindow>(parentHeight, std::move(title)));
        return *windows.back();
    }
    // Posts the layout wish and runs the work it leaves on the clock. Without a value the payload
    // is null, which stands for a notification that lacks the key.
    void vertical(std::optional<bool> on) {
        NotificationCenter::defaultCenter().post(kSemaforVerticalNotification,
                                                 on ? Json{{"vertical", *on}} : Json(nullptr));
        clock.runPending();
    }
};

ui::Rect rect(double x, double y, double w, double h) { return {{x, y}, {w, h}}; }
} // namespace

// The first pass has to change everything that ChromeSceneDelegate and FakeWindow set up; the
// second has to find it all in place. Only the minimum size is set without a comparison, so it is
// the one write left.
TEST(WindowChrome, FirstPassDressesSecondWritesOnlyTheMinimumSize) {
    ChromeFixture f;
    FakeWindow& desktop = f.add();
    ui::WindowScene* scene = f.app.connectScene(ui::SceneSessionRole::WindowApplication);
    ASSERT_NE(scene, nullptr);
    auto* d = dynamic_cast<ChromeSceneDelegate*>(scene->delegate());
    gWrites.clear();

    applyWindowChrome();
    EXPECT_EQ(scene->sizeRestrictions()->minimumSize(), kMinimumWindowSize);
    EXPECT_EQ(scene->titlebar()->titleVisibility(), ui::TitleVisibility::Hidden);
    EXPECT_EQ(scene->titlebar()->toolbar(), nullptr);
    EXPECT_EQ(scene->title(), "");
    EXPECT_EQ(d->window->backgroundColor(), std::nullopt);
    EXPECT_FALSE(d->window->isOpaque());
    auto* root = d->window->rootViewController();
    EXPECT_EQ(root->view().backgroundColor(), ui::Color::clear());
    EXPECT_EQ(d->surface->backgroundColor(), ui::Color::clear());
    EXPECT_FALSE(d->surface->isOpaque());
    // Not the host's: left as it was.
    EXPECT_EQ(d->plain->backgroundColor(), ui::Color::white(0.5));
    // The same starting background as the surface, yet neither value is touched.
    EXPECT_TRUE(d->plain->isOpaque());
    // Screens anywhere in the tree get the top inset; one that has it keeps its other insets.
    for (ui::ViewController* vc : std::vector<ui::ViewController*>{root, d->nested.get(), d->presented.get()})
        EXPECT_EQ(vc->additionalSafeAreaInsets(), (ui::EdgeInsets{64, 0, 0, 0}));
    EXPECT_EQ(d->alreadyInset->additionalSafeAreaInsets(), (ui::EdgeInsets{64, 5, 6, 7}));
    EXPECT_TRUE(desktop.fullSize);
    EXPECT_TRUE(desktop.transparent);
    EXPECT_EQ(desktop.radius, kContentCornerRadius);
    EXPECT_TRUE(desktop.masks);
    EXPECT_FALSE(desktop.opaque);
    EXPECT_EQ(desktop.colour, ui::Color::clear());
    // Shows that the counters do register the pass; without it the zero after the second pass
    // would prove little.
    EXPECT_GT(writesBesides("minimumSize"), 0);

    gWrites.clear();
    applyWindowChrome();
    // Exactly one, as a single scene is connected and dressScene sets the size once per scene.
    EXPECT_EQ(gWrites["minimumSize"], 1);
    EXPECT_EQ(writesBesides("minimumSize"), 0);

    // A title set later by anyone is cleared by the next pass.
    scene->setTitle("Jiný");
    applyWindowChrome();
    EXPECT_EQ(scene->title(), "");
}

// The About window is told apart twice, in two ways: the scene by the name of its configuration,
// the desktop window by comparing its title with the stored one. Both have to work for it to keep
// its look.
TEST(WindowChrome, AboutWindowKeepsItsOwnSettings) {
    ChromeFixture f;
    class AboutLike : public ui::SceneDelegate {
        void willConnect(ui::Scene& scene, ui::SceneSession&, const ui::ConnectionOptions&) override {
            auto* ws = dynamic_cast<ui::WindowScene*>(&scene);
            ws->setTitle("O aplikaci Tarn");
            ws->sizeRestrictions()->setMinimumSize({560, 300});
        }
    };
    f.app.registerSceneConfiguration(kAboutConfiguration, [] { return std::make_unique<AboutLike>(); });
    ui::UserActivity about;
    about.activityType = kAboutActivityType;
    // The activity in the connection options is what leads the routing to the About configuration
    // instead of the default one.
    ui::WindowScene* scene = f.app.connectScene(ui::SceneSessionRole::WindowApplication, {{}, {about}});
    ASSERT_NE(scene, nullptr);
    // Has to be stored before the pass, which reads it to tell the two desktop windows apart.
    UserDefaults::standard().set(kAboutWindowTitleKey, "O aplikaci Tarn");
    FakeWindow& aboutWindow = f.add(700, "O aplikaci Tarn");
    FakeWindow& mainWindow = f.add(700, "");
    const ui::Rect before = aboutWindow.button(0);

    applyWindowChrome();
    EXPECT_EQ(scene->title(), "O aplikaci Tarn");
    // Had the scene been dressed, this would be 960 by 640.
    EXPECT_EQ(scene->sizeRestrictions()->minimumSize(), (ui::Size{560, 300}));
    // The desktop About window gets the full-size content and the transparent title bar only.
    EXPECT_TRUE(aboutWindow.fullSize);
    EXPECT_TRUE(aboutWindow.transparent);
    EXPECT_FALSE(aboutWindow.masks);
    EXPECT_TRUE(aboutWindow.opaque);
    // Still at (5, 5), where the fake put it; a main window's first button would be at (20, 22).
    EXPECT_EQ(aboutWindow.button(0), before);
    EXPECT_TRUE(mainWindow.masks);

    // Without a stored About title every window is a main window.
    UserDefaults::standard().set(kAboutWindowTitleKey, "");
    applyWindowChrome();
    EXPECT_TRUE(aboutWindow.masks);
}

// Checks the exact places in both layouts. In the row the buttons are 20 apart from x 20 and share
// y 22. In the column they are 20 apart from y 16, and x 23 centres a width of 14 in 60, since 23
// + 7 = 30. The parent heights 84 and 83 sit on either side of the limit for the column.
TEST(WindowChrome, ButtonsInARowOrAColumn) {
    struct Case {
        const char* name;
        std::optional<bool> vertical;
        double parentHeight;
        ui::Rect container;
        std::vector<ui::Rect> buttons;
    };
    const Case cases[] = {
        {"row",
         std::nullopt,
         700,
         rect(0, 0, 1000, 40),
         {rect(20, 22, 14, 16), rect(40, 22, 14, 16), rect(60, 22, 14, 16)}},
        {"column", true, 84, rect(0, 0, 60, 80), {rect(23, 16, 14, 16), rect(23, 36, 14, 16), rect(23, 56, 14, 16)}},
        // A parent lower than 84 keeps the row although the column was asked for.
        {"column, low parent",
         true,
         83,
         rect(0, 0, 1000, 40),
         {rect(20, 22, 14, 16), rect(40, 22, 14, 16), rect(60, 22, 14, 16)}},
        // No "vertical" switches the column back to the row.
        {"back to row",
         false,
         700,
         rect(0, 0, 1000, 40),
         {rect(20, 22, 14, 16), rect(40, 22, 14, 16), rect(60, 22, 14, 16)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case resets the layout and the recorded title bar height, so the
        // column of one case does not carry over into the next.
        ChromeFixture f;
        FakeWindow& w = f.add(c.parentHeight);
        applyWindowChrome(); // starts following the layout notification
        if (c.name == std::string("back to row")) {
            // Told by its name, because this case needs two posts: first the column, then a
            // payload without the key. The false in its table row is not posted.
            f.vertical(true);
            f.vertical(std::nullopt);
        } else if (c.vertical) {
            f.vertical(*c.vertical);
        }
        // A pass after the switch must leave the same places as the switch itself did.
        applyWindowChrome();
        EXPECT_EQ(w.container(), c.container);
        EXPECT_EQ(w.titlebar(), c.container); // the inner container follows the outer one
        for (int n = 0; n < 3; ++n) EXPECT_EQ(w.button(n), c.buttons[std::size_t(n)]) << n;
        // Settled: nothing is placed again.
        gWrites.clear();
        applyWindowChrome();
        EXPECT_EQ(writesBesides(""), 0);
    }
}

// The natural height is kept across windows and passes: the first one below 80 is recorded and
// then used for later windows too. A title bar of 100 is too tall to be taken as natural.
TEST(WindowChrome, NaturalTitlebarHeightIsTheFirstBelow80) {
    ChromeFixture f;
    FakeWindow& tall = f.add();
    tall.titlebarView().setFrame(rect(0, 0, 1000, 100));
    // The outer container of 100 records nothing: 28 is used.
    dynamic_cast<FakeFrame*>(tall.titlebarView().superview())->setFrame(rect(0, 0, 1000, 100));
    applyWindowChrome();
    // The container is brought down from 100 to the fallback, not merely left alone.
    EXPECT_EQ(tall.container().size.height, 28);
    // 28 is below 80: it was recorded; a later window of 40 uses it too.
    FakeWindow& later = f.add();
    applyWindowChrome();
    // Measured on its own this window would have kept its 40, as the row case above does.
    EXPECT_EQ(later.container().size.height, 28);
}

// Each button gets a line with its centre, the view a hit test finds there and that view's chain
// of parents. A line is written again only when its text would differ, so a pass that runs again
// and again does not fill the log.
TEST(WindowChrome, PlacementIsLoggedOnlyWhenItChanges) {
    ChromeFixture f;
    FakeWindow& w = f.add();
    ScopedLogCapture logs;
    applyWindowChrome();
    // One line for each of the three buttons. The first names (27, 30), the centre of a 14 by 16
    // button at (20, 22): 20 + 7 and 22 + 8.
    EXPECT_EQ(logs.count("semafor["), 3u);
    EXPECT_TRUE(logs.contains("semafor[0] svisle=false (27,30) → Button0 OK → TitlebarView[0,0 1000×40] → "
                              "TitlebarContainer[0,0 1000×40] → ThemeFrame[0,0 1000×700] → Root[0,0 1000×700]"));
    applyWindowChrome();
    EXPECT_EQ(logs.count("semafor["), 3u);
    f.vertical(true);
    // No pass is called by hand here: the notification alone places the buttons and logs three new
    // lines.
    EXPECT_EQ(logs.count("semafor["), 6u);
    EXPECT_TRUE(logs.contains("semafor[2] svisle=true (30,64) → Button2 OK"));
    // Posting the value it already has runs no pass.
    f.vertical(true);
    EXPECT_EQ(logs.count("semafor["), 6u);
    // A view over a button: the verdict changes and is logged.
    FakeFrame cover("Cover", rect(0, 0, 60, 80), &w.titlebarView());
    applyWindowChrome();
    EXPECT_TRUE(logs.contains("semafor[0] svisle=true (30,24) → Cover MIMO"));
}

// A window may lack any of the four capabilities; the pass then does what the others allow. The
// bare window comes first in the list, so the test also shows that it does not end the loop for
// the next one.
TEST(WindowChrome, MissingCapabilitiesAreSkipped) {
    ChromeFixture f;
    FakeWindow& bare = f.add();
    bare.hasStyle = bare.hasLayer = bare.hasButtons = bare.hasBackground = false;
    FakeWindow& full = f.add();
    full.hasStyle = false;
    applyWindowChrome();
    EXPECT_FALSE(bare.fullSize);
    EXPECT_FALSE(bare.masks);
    // Without the buttons capability they stay where the fake put them; the full window's first
    // button moves to 20.
    EXPECT_EQ(bare.button(0).origin.x, 5);
    EXPECT_TRUE(bare.opaque);
    // The others still get dressed.
    EXPECT_FALSE(full.fullSize);
    EXPECT_TRUE(full.masks);
    EXPECT_EQ(full.button(0).origin.x, 20);

    // No application to ask: logged, nothing else.
    TarnMacVibrancy::setWindowSource([] { return std::optional<std::vector<ui::DesktopWindow*>>(); });
    ScopedLogCapture logs;
    applyWindowChrome();
    EXPECT_TRUE(logs.contains("NSApplication/windows nedostupné — vibrancy se nenainstaluje"));
}

namespace {
// A window with a plain root and no host screens; the test on real widgets is about the frame, not
// the content.
class DesktopSceneDelegate : public ui::SceneDelegate {
public:
    std::unique_ptr<ui::Window> window;
    void willConnect(ui::Scene& scene, ui::SceneSession&, const ui::ConnectionOptions&) override {
        window = std::make_unique<ui::Window>(dynamic_cast<ui::WindowScene*>(&scene));
        window->setRootViewController(std::make_shared<ui::ViewController>());
        window->makeKeyAndVisible();
    }
};

// Delivers a press where the desktop would: to the widget under the point.
QWidget* pressAt(QWidget* top, QPoint p) {
    QWidget* target = top->childAt(p);
    // childAt returns null where no child lies, and the press then belongs to the window itself.
    if (!target) target = top;
    // Qt wants the point three times: in the target's own coordinates, in those of the window and
    // on the screen.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(target->mapFrom(top, p)), QPointF(p),
                      QPointF(top->mapToGlobal(p)), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    // The event is delivered before sendEvent returns, so a menu it opened is already up. It is
    // closed here, or it would take the mouse input of the presses that follow.
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    return target;
}

// Sent to the window rather than to the widget that was pressed, as the window holds the drag
// state that has to end.
void release(QWidget* top) {
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(1, 1), QPointF(1, 1), QPointF(top->mapToGlobal(QPoint(1, 1))),
                   Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(top, &up);
}
} // namespace

// The title bar lies over the content here, so it shares the top of the window with the menu bar.
// The test presses real widgets in both layouts and reads from the drag state who took the press.
TEST(WindowChrome, OnTheDesktopTheTitleBarMovesTheWindowButNotOverTheMenuBar) {
    // There is no ChromeFixture here, so the shared layout state and the stored title are cleared
    // by hand.
    TarnMacVibrancy::reset();
    UserDefaults::standard().remove(kAboutWindowTitleKey);
    ui::Application app;
    // Has to come before the scene connects, so that the window made then gets a Qt window behind
    // it.
    ui::useQtWindowSystem(app);
    app.setDelegate(std::make_shared<Routing>());
    app.registerSceneConfiguration(kDefaultConfiguration, [] { return std::make_unique<DesktopSceneDelegate>(); });
    app.finishLaunching();
    ui::WindowScene* scene = app.connectScene(ui::SceneSessionRole::WindowApplication);
    ASSERT_NE(scene, nullptr);
    auto* qw =
        static_cast<ui::QtWindow*>(ui::qtWindowOf(*dynamic_cast<DesktopSceneDelegate*>(scene->delegate())->window));
    ASSERT_NE(qw, nullptr);
    applyWindowChrome();
    EXPECT_EQ(qw->minimumSize(), QSize(960, 640));
    EXPECT_EQ(qw->contentsMargins().top(), 0); // content under the title bar

    QMenuBar* menus = qw->tarnMenuBar();
    // Stops the test here if there are no menus, since the check below takes the first one.
    ASSERT_FALSE(menus->actions().isEmpty());
    auto check = [&](const char* layout, QPoint emptyTitlebar) {
        SCOPED_TRACE(layout);
        // A press on the menu bar opens a menu; it never starts a move.
        const QPoint onMenu = menus->geometry().topLeft() + menus->actionGeometry(menus->actions().front()).center();
        QWidget* hit = pressAt(qw, onMenu);
        // The widget found may be the menu bar or something inside it; both count as the menu.
        EXPECT_TRUE(hit == menus || menus->isAncestorOf(hit)) << hit->metaObject()->className();
        EXPECT_EQ(qw->drag(), ui::QtWindow::Drag::None);
        // The buttons are not under the menu bar either.
        for (int n = 0; n < 3; ++n) {
            ui::FrameView* b = qw->windowButtons()->standardWindowButton(ui::WindowButton(n));
            EXPECT_EQ(b->className(), "TarnWindowButton");
            const ui::Rect f = *b->frame(); // the containers sit at the window's origin
            const QPoint centre(int(f.origin.x + f.size.width / 2), int(f.origin.y + f.size.height / 2));
            EXPECT_FALSE(menus->geometry().contains(centre)) << n;
            // The widget on top at the button's centre has to be the button, so nothing covers it.
            EXPECT_EQ(qw->childAt(centre)->property("tarnClassName"), "TarnWindowButton") << n;
        }
        // The empty part of the title bar moves the window.
        hit = pressAt(qw, emptyTitlebar);
        // Only the first 13 characters are compared, which is enough to tell the title bar view
        // from the buttons.
        EXPECT_EQ(hit->property("tarnClassName").toString().left(13), "TarnTitlebarV");
        EXPECT_EQ(qw->drag(), ui::QtWindow::Drag::Move);
        // The drag has to end here, because the check for the other layout starts by expecting
        // none.
        release(qw);
        EXPECT_EQ(qw->drag(), ui::QtWindow::Drag::None);
    };
    // In the row the title bar spans the window; the column is 60 by 80.
    ui::FrameView* container =
        qw->windowButtons()->standardWindowButton(ui::WindowButton::Close)->superview()->superview();
    EXPECT_EQ(container->frame(), (ui::Rect{{0, 0}, {double(qw->width()), ui::QtWindow::kTitlebarHeight}}));
    check("row", QPoint(qw->width() - 40, 20));
    NotificationCenter::defaultCenter().post(kSemaforVerticalNotification, Json{{"vertical", true}});
    // There is no virtual clock in this test, so Qt's own event loop has to run the work the
    // notification left.
    QCoreApplication::processEvents();
    // The same container as before, now resized: the pointer is kept across the switch of layout.
    EXPECT_EQ(container->frame(), (ui::Rect{{0, 0}, {60, 80}}));
    // Near the bottom of the 60 by 80 title bar and left of its middle, where no button lies.
    check("column", QPoint(20, 70));
    // The menu bar has made room for the column, which is 60 wide.
    EXPECT_GE(menus->x(), 60);
    TarnMacVibrancy::reset();
}

// The other tests run a pass first, which starts following the notification. Here the launch of
// AppDelegate has to do so, and the wish has to be kept until a pass can use it.
TEST(WindowChrome, LayoutAskedForBeforeTheFirstPassIsKept) {
    ChromeFixture f;
    FakeWindow& w = f.add();
    // At launch, before any window exists.
    host::ModuleRegistry registry;
    auto delegate = std::make_shared<AppDelegate>(registry, [] {});
    f.app.setDelegate(delegate);
    f.app.finishLaunching();
    f.vertical(true);
    EXPECT_TRUE(TarnMacVibrancy::vertical());
    applyWindowChrome();
    // The first pass goes straight to the column, with no switch from the row.
    EXPECT_EQ(w.container(), rect(0, 0, 60, 80));
}
