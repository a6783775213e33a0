/*
 * Drives a PointerHandler with made-up Qt mouse events and checks which view events come out of
 * the host. The fixture puts two widget views side by side in a root view, sends input to the
 * window's QWindow and records what the host's listener receives. The tests compare these records
 * with the expected views, names and coordinates, and check that nothing is recorded unless a
 * handler exists.
 */
#include "host/pointer_events.h"

#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include "host/module_host.h"
#include "host/native_ui_view.h"
#include "host/test_modules.h"

using namespace tarn;
using namespace tarn::host;

namespace {
class PanelView : public NativeWidgetView {
public:
    QWidget* widget() override { return &panel; }
    // A member of the view, so no Qt parent may delete it.
    QWidget panel;
};

class PanelModule : public NativeModule {
public:
    ModuleDefinition definition() override {
        return ModuleDefinition("Panels").view<PanelView>("Panel",
                                                          [](ViewBuilder<PanelView>& v) { v.events({"onTap"}); });
    }
};

struct Sent {
    int view;
    std::string event;
    Json payload;
};

// A window with the root view under a 50-point title band, and two views side by side in it.
struct PointerFixture {
    ModuleRegistry registry;
    // Declared before host, so it outlives the host whose listener writes to it.
    std::vector<Sent> sent;
    std::shared_ptr<ModuleHost> host;
    QWidget window;
    // Declared after window, so it is destroyed first and leaves its parent before the window
    // deletes its children.
    QWidget rootView{&window};
    QWidget* root = &rootView;
    PointerFixture() {
        registry.registerModule<PanelModule>("Panels");
        ModuleHost::Listener l;
        l.viewEvent = [this](int id, const std::string& e, const Json& p) { sent.push_back({id, e, p}); };
        host = ModuleHost::create(registry, l);
        window.resize(400, 350);
        root->setGeometry(0, 50, 400, 300);
        for (int id : {1, 2}) {
            EXPECT_TRUE(host->createView(id, "Panel", Json::object()));
            QWidget* w = widgetOf(*host->view(id));
            w->setParent(root);
            // View 1 covers x 0 to 200 and view 2 covers 200 to 400, so window x 250 is x 50 in
            // view 2.
            w->setGeometry(id == 1 ? 0 : 200, 0, 200, 300);
        }
        // Showing the window creates the QWindow that mouse() sends to.
        window.show();
    }
    ~PointerFixture() {
        // The panels must leave the root widget before it is destroyed, since Qt would delete them
        // as its children.
        for (int id : {1, 2})
            if (NativeView* v = host->view(id)) widgetOf(*v)->setParent(nullptr);
    }
    void mouse(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent e(type, at, at, window.mapToGlobal(at), button, held, Qt::NoModifier);
        // Sent to the QWindow because the handler ignores input addressed to widgets. sendEvent
        // returns after delivery, so a test can check the records at once.
        QCoreApplication::sendEvent(window.windowHandle(), &e);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& s : sent) out.push_back(std::to_string(s.view) + ":" + s.event);
        return out;
    }
};
} // namespace

TEST(PointerEvents, PressesMovesAndHoverReachTheViewUnderThePointer) {
    PointerFixture f;
    ASSERT_NE(f.window.windowHandle(), nullptr);
    PointerHandler handler(f.root, f.host);

    f.mouse(QEvent::MouseButtonPress, {50, 80}, Qt::LeftButton, Qt::LeftButton);
    ASSERT_EQ(f.sent.size(), 1u);
    EXPECT_EQ(f.sent[0].view, 1);
    EXPECT_EQ(f.sent[0].event, kPointerDown);
    const Json& down = f.sent[0].payload;
    EXPECT_EQ(down["pointerType"], "mouse");
    EXPECT_EQ(down["button"], 0);
    EXPECT_EQ(down["buttons"], 1);
    EXPECT_DOUBLE_EQ(down["x"].get<double>(), 50);
    EXPECT_DOUBLE_EQ(down["y"].get<double>(), 30); // below the title band
    EXPECT_DOUBLE_EQ(down["pageY"].get<double>(), 30);
    f.mouse(QEvent::MouseButtonRelease, {50, 80}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(f.sent.back().event, kPointerUp);
    EXPECT_EQ(f.sent.back().payload["buttons"], 0);

    // Hovering without a button: enter, move, and leave when it crosses to the other view.
    f.sent.clear();
    f.mouse(QEvent::MouseMove, {60, 90}, Qt::NoButton, Qt::NoButton);
    f.mouse(QEvent::MouseMove, {250, 90}, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(f.names(), (std::vector<std::string>{"1:onPointerEnter", "1:onPointerMove", "1:onPointerLeave",
                                                   "2:onPointerEnter", "2:onPointerMove"}));
    EXPECT_DOUBLE_EQ(f.sent.back().payload["x"].get<double>(), 50);
    EXPECT_DOUBLE_EQ(f.sent.back().payload["pageX"].get<double>(), 250);

    // The title band above the root view is not the JavaScript layer's.
    f.sent.clear();
    // The move into the band ends the hover on view 2; the press finds no view there and adds
    // nothing.
    f.mouse(QEvent::MouseMove, {50, 20}, Qt::NoButton, Qt::NoButton);
    f.mouse(QEvent::MouseButtonPress, {50, 20}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(f.names(), (std::vector<std::string>{"2:onPointerLeave"}));
}

TEST(PointerEvents, NothingReachesJavaScriptWithoutAHandler) {
    PointerFixture f;
    f.mouse(QEvent::MouseButtonPress, {50, 80}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(f.sent.empty());
    {
        // The handler's destructor removes its filter at the end of this block, so of three equal
        // presses only the middle one is recorded.
        PointerHandler handler(f.root, f.host);
        f.mouse(QEvent::MouseButtonPress, {50, 80}, Qt::LeftButton, Qt::LeftButton);
    }
    f.mouse(QEvent::MouseButtonPress, {50, 80}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(f.sent.size(), 1u);
}
