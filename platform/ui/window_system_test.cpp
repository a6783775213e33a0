/*
 * Checks what views and windows tell their peers, using fakes in place of a desktop. For views, a
 * backend maps each view to its current peer, and the peer keeps the last values it was given in
 * public fields that the tests read after each model call. For windows, the system and its peers
 * append words to one shared log, so a test can compare the order of the calls as well. The tests
 * also play the desktop's part by writing a peer's size or marking it destroyed.
 */
#include "ui/window_system.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ui/application.h"
#include "ui/desktop_window.h"
#include "ui/standard_actions.h"
#include "ui/view_controller.h"
#include "ui/window.h"

using namespace tarn::ui;

namespace {

// A desktop without widgets: each peer keeps what the model told it.
class FakeBackend;
// The casts from ViewPeer hold because the peers in a test all come from a FakeBackend. The
// destructor still uses the backend and the view's address, so each test declares the backend
// before its views.
class FakePeer : public ViewPeer {
public:
    FakePeer(FakeBackend& backend, View& view);
    ~FakePeer() override;
    ViewBackend& backend() const override;
    bool alive() const override { return !gone; }
    void adoptSubview(View&, ViewPeer& peer) override { static_cast<FakePeer&>(peer).parent = this; }
    void placeSubview(View&, ViewPeer& peer, const Rect& frame) override { static_cast<FakePeer&>(peer).frame = frame; }
    bool holds(const ViewPeer& peer) const override { return static_cast<const FakePeer&>(peer).parent == this; }
    void detach() override {
        // A peer that is in no parent keeps its visibility, as the interface says nothing happens
        // then.
        if (!parent) return;
        parent = nullptr;
        visible = false;
    }
    void setVisible(bool on) override { visible = on; }
    void raise() override {}
    Size size() const override { return shownSize; }
    void setContentInsets(const EdgeInsets& i) override { insets = i; }
    void setAppearance(const std::optional<Color>& c, double a) override {
        background = c;
        alpha = a;
    }
    bool measuresContent() const override { return false; }
    Size measure(double) const override { return {}; }

    FakeBackend& owner;
    View& view;
    FakePeer* parent = nullptr;
    bool visible = true;
    // Set by a test to act as if the desktop had destroyed the widget; the object itself stays,
    // and alive() turns false.
    bool gone = false;
    Size shownSize;
    Rect frame;
    EdgeInsets insets;
    std::optional<Color> background;
    double alpha = 1;
};

// The map holds the current peer of each view, while `made` counts every peer ever made, so a
// replacement shows up as a higher count.
class FakeBackend : public ViewBackend {
public:
    std::unique_ptr<ViewPeer> makePeer(View& view) override {
        ++made;
        return std::make_unique<FakePeer>(*this, view);
    }
    FakePeer* of(const View& v) const {
        auto it = peers.find(&v);
        return it == peers.end() ? nullptr : it->second;
    }
    std::map<const View*, FakePeer*> peers;
    int made = 0;
};

FakePeer::FakePeer(FakeBackend& b, View& v) : owner(b), view(v) { owner.peers[&v] = this; }
FakePeer::~FakePeer() {
    // A replacement may be constructed before the old peer is destroyed. The map then already
    // names the new one, and the old peer must not erase that entry.
    if (owner.peers[&view] == this) owner.peers.erase(&view);
}
ViewBackend& FakePeer::backend() const { return owner; }

TEST(ViewPeers, FollowTheTreeItsVisibilityLayoutAndAppearance) {
    FakeBackend backend;
    View root, hidden, later;
    // Hidden before there is a peer, so the state has to be handed over when the peer is made. A
    // fake starts visible, so reading false later proves that it was told.
    hidden.setViewHidden(true);
    root.addSubview(hidden);
    EXPECT_FALSE(root.hasPeer());

    root.loadPeer(backend);
    ASSERT_NE(backend.of(hidden), nullptr) << "subviews get theirs with the superview's";
    EXPECT_EQ(backend.of(hidden)->parent, backend.of(root));
    EXPECT_FALSE(backend.of(hidden)->visible);

    later.setLayoutStyle(FlexStyle::fill());
    root.addSubview(later);
    ASSERT_NE(backend.of(later), nullptr) << "a subview added to a shown view is shown at once";
    EXPECT_EQ(backend.of(later)->parent, backend.of(root));
    EXPECT_TRUE(backend.of(later)->visible);

    // Stands in for the desktop sizing the root's widget. Layout starts from this size, so the
    // filling subview is placed at the full 200 by 100.
    backend.of(root)->shownSize = {200, 100};
    root.layoutIfNeeded();
    EXPECT_EQ(backend.of(later)->frame, (Rect{{0, 0}, {200, 100}}));

    root.setBackgroundColor(Color{1, 0, 0, 1});
    // Alpha 3 lies beyond full opacity; the fake stores what it is given without limiting it, and
    // 1 is expected there.
    root.setAlpha(3);
    EXPECT_EQ(backend.of(root)->background, (Color{1, 0, 0, 1}));
    EXPECT_EQ(backend.of(root)->alpha, 1);

    later.removeFromSuperview();
    // Removal detaches the peer but does not destroy it, so the backend still finds it, now hidden
    // and without a parent.
    EXPECT_EQ(backend.of(later)->parent, nullptr);
    EXPECT_FALSE(backend.of(later)->visible);
}

TEST(ViewPeers, APeerTheDesktopDestroyedIsMadeAgainWithTheControllersInsets) {
    FakeBackend backend;
    ViewController vc;
    // Set before the view or its peer exists: the controller has to keep the insets and pass them
    // on once a peer is made.
    vc.setAdditionalSafeAreaInsets({10, 1, 2, 3});
    vc.view().loadPeer(backend);
    EXPECT_EQ(backend.of(vc.view())->insets, (EdgeInsets{10, 1, 2, 3}));

    backend.of(vc.view())->gone = true;
    EXPECT_FALSE(vc.view().hasPeer());
    vc.view().loadPeer(backend);
    // One peer for each loadPeer() call, as the view has no subviews. The second starts with
    // default insets, so the next check shows that they were sent again.
    EXPECT_EQ(backend.made, 2);
    EXPECT_EQ(backend.of(vc.view())->insets, (EdgeInsets{10, 1, 2, 3}));
}

// A window system that writes down what windows ask of it.
struct FakeWindowSystem : WindowSystem {
    // One object serves as both the window peer and its desktop window, so desktopWindow() can
    // return itself.
    struct Peer : WindowPeer, DesktopWindow {
        explicit Peer(std::vector<std::string>& l) : log(l) {}
        void show() override { log.push_back("show"); }
        void hide() override { log.push_back("hide"); }
        void miniaturize() override { log.push_back("miniaturize"); }
        void toggleZoom() override { log.push_back("zoom"); }
        void toggleFullScreen() override { log.push_back("fullscreen"); }
        void deminiaturize() override {}
        void activate() override { log.push_back("activate"); }
        void raise() override { log.push_back("raise"); }
        void setTitle(const std::string& t) override { log.push_back("title " + t); }
        void menuBarChanged() override { log.push_back("menubar"); }
        void applySceneSettings() override {}
        DesktopWindow& desktopWindow() override { return *this; }
        std::optional<std::string> title() const override { return std::nullopt; }
        std::vector<std::string>& log;
    };
    explicit FakeWindowSystem(std::vector<std::string>& l) : log(l) {}
    std::unique_ptr<WindowPeer> makeWindowPeer(Window&) override { return std::make_unique<Peer>(log); }
    void sceneDestroyed() override { log.push_back("sceneDestroyed"); }
    void terminate() override { log.push_back("terminate"); }
    std::vector<std::string>& log;
};

TEST(WindowPeers, AWindowIsShownThroughTheApplicationsWindowSystem) {
    // Declared first so that it outlives the application and the window, whose fakes hold
    // references to it.
    std::vector<std::string> log;
    Application app;
    Window window;
    EXPECT_FALSE(app.canPerformAction(kTerminateAction, nullptr)) << "headless";
    window.makeKeyAndVisible();
    EXPECT_EQ(window.windowPeer(), nullptr);
    // Still visible from the headless run, the window would ignore the next request to show and
    // never get a peer; hiding it first makes that a real change.
    window.setHidden(true);

    app.setWindowSystem(std::make_unique<FakeWindowSystem>(log));
    window.makeKeyAndVisible();
    ASSERT_NE(window.windowPeer(), nullptr);
    window.setTitle("Tarn");
    // The window has no scene, so no size limits stand in the way of zooming.
    EXPECT_TRUE(window.canPerformAction(kPerformZoomAction, nullptr));
    window.perform(kPerformZoomAction, nullptr);
    window.setShowsMenuBar(false);
    app.perform(kTerminateAction, nullptr);
    window.setHidden(true);
    // The peer survives hiding, so it is the hidden flag that turns the command off.
    EXPECT_FALSE(window.canPerformAction(kPerformZoomAction, nullptr));
    // The headless calls left no entry. makeKeyAndVisible() gives "show" and "activate"; the
    // deminiaturize() between them is not logged.
    EXPECT_EQ(log,
              (std::vector<std::string>{"show", "activate", "title Tarn", "zoom", "menubar", "terminate", "hide"}));
}

} // namespace
