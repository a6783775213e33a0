/*
 * Checks how Qt key events, shortcuts, windows and quitting map to the program's own keys, views
 * and scenes. The key tests call plain translation functions. The window tests run real Qt windows
 * and send them made-up events with sendEvent, which returns after delivery, so results can be
 * read on the next line. Their order matters: the Application comes first so that it outlives the
 * windows, useQtWindowSystem follows, and qtWindowOf is asked after makeKeyAndVisible, as there is
 * no Qt window before the first show.
 */
#include "ui/qt_backend.h"
#include "ui/qt_keys.h"
#include "ui/qt_view.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>

#include "core/notification_center.h"
#include "ui/application.h"
#include "ui/standard_actions.h"
#include "ui/view_controller.h"
#include "ui/window.h"

using namespace tarn;
using namespace tarn::ui;

// The modifier flags and the key codes have to swap together, so that a pressed Ctrl reports
// LeftGUI as its key and Command as its flag.
TEST(QtKeys, CtrlIsCommandAndSuperIsControl) {
    EXPECT_EQ(modifierFlagsFromQt(Qt::ControlModifier), KeyModifier::Command);
    EXPECT_EQ(modifierFlagsFromQt(Qt::MetaModifier), KeyModifier::Control);
    EXPECT_EQ(modifierFlagsFromQt(Qt::AltModifier | Qt::ShiftModifier), KeyModifier::Alternate | KeyModifier::Shift);
    // Linux key codes: left Ctrl 29, left Super 125, Z 44, Up 103, keypad Enter 96.
    EXPECT_EQ(hidUsageFromLinuxKeycode(29), HID::LeftGUI);
    EXPECT_EQ(hidUsageFromLinuxKeycode(125), HID::LeftControl);
    EXPECT_EQ(hidUsageFromLinuxKeycode(44), HID::letter('z'));
    EXPECT_EQ(hidUsageFromLinuxKeycode(103), HID::UpArrow);
    EXPECT_EQ(hidUsageFromLinuxKeycode(96), HID::KeypadEnter);
    // A code with no known key gives 0, which callers can take as "no usage".
    EXPECT_EQ(hidUsageFromLinuxKeycode(5000), 0);
    EXPECT_EQ(hidUsageFromQtKey(Qt::Key_Control, {}), HID::LeftGUI);
    EXPECT_EQ(hidUsageFromQtKey(Qt::Key_Meta, {}), HID::LeftControl);
    // The keypad modifier tells the keypad's 3 from the one in the digit row, so the modifiers
    // have to be passed along with the Qt key.
    EXPECT_EQ(hidUsageFromQtKey(Qt::Key_3, Qt::KeypadModifier), 91);
}

TEST(QtKeys, KeyEventsBecomeKeys) {
    // With Ctrl held the event's text is the control character 0x1A, not a letter. The characters
    // must still come out as "z", or shortcuts could not be matched by their letter.
    QKeyEvent ctrlZ(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier, QStringLiteral("\x1a"));
    Key k = keyFromQt(ctrlZ);
    EXPECT_EQ(k.keyCode, HID::letter('z'));
    EXPECT_EQ(k.modifierFlags, KeyModifier::Command);
    EXPECT_EQ(k.characters, "z");
    EXPECT_EQ(k.charactersIgnoringModifiers, "z");
    QKeyEvent shiftA(QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier, QStringLiteral("A"));
    k = keyFromQt(shiftA);
    EXPECT_EQ(k.characters, "A");
    EXPECT_EQ(k.modifierFlags, KeyModifier::Shift);
    // An event built this way carries no native scan code, so the key code has to come from the Qt
    // key alone. The question mark has no key of its own: it resolves to the slash key, while the
    // characters keep what was typed.
    QKeyEvent question(QEvent::KeyPress, Qt::Key_Question, Qt::ShiftModifier, QStringLiteral("?"));
    k = keyFromQt(question);
    EXPECT_EQ(k.keyCode, HID::Slash);
    EXPECT_EQ(k.characters, "?");
    QKeyEvent ret(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    EXPECT_EQ(keyCommandInput(keyFromQt(ret)), "\r");
}

TEST(QtKeys, ShortcutsUseCtrlForCommand) {
    EXPECT_EQ(qtShortcut("w", KeyModifier::Command), QKeySequence(Qt::CTRL | Qt::Key_W));
    EXPECT_EQ(qtShortcut(KeyInput::Escape, 0), QKeySequence(Qt::Key_Escape));
    EXPECT_EQ(qtShortcut("f", KeyModifier::Control | KeyModifier::Command),
              QKeySequence(Qt::META | Qt::CTRL | Qt::Key_F));
    // A capital letter stands for the shifted key, so "K" with Command gains Shift although the
    // flags don't name it.
    EXPECT_EQ(qtShortcut("K", KeyModifier::Command), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K));
    // A word that is no known key input gives an empty sequence, not the shortcut of its first
    // letter.
    EXPECT_TRUE(qtShortcut("Delete", 0).isEmpty());
}

TEST(QtBackend, WindowsShowTheMenuAndPassKeysToTheFirstResponder) {
    struct Focus : View {
        std::vector<int> codes;
        bool canBecomeFirstResponder() const override { return true; }
        void pressesBegan(const PressSet& p) override {
            // A press without a key is recorded as -1, so it fails the comparison below instead of
            // dereferencing nothing.
            for (const auto& press : p) codes.push_back(press.key ? press.key->keyCode : -1);
        }
    };
    Application app;
    useQtWindowSystem(app);
    app.finishLaunching();
    Window window;
    Focus focus;
    window.addSubview(focus);
    int resized = 0;
    auto token = NotificationCenter::defaultCenter().addObserver(kWindowDidResizeNotification, Delivery::Immediate,
                                                                 [&](const Notification&) { ++resized; });
    window.makeKeyAndVisible();
    QMainWindow* qw = qtWindowOf(window);
    ASSERT_NE(qw, nullptr);
    QStringList titles;
    // Joining the titles in bar order makes a missing, extra or moved menu fail, not just a
    // misnamed one.
    for (QAction* a : static_cast<QtWindow*>(qw)->tarnMenuBar()->actions()) titles << a->text();
    EXPECT_EQ(titles.join(","), "Tarn,Soubor,Úpravy,Formát,Zobrazení,Okno,Nápověda");
    focus.becomeFirstResponder();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier, QStringLiteral("\x1a"));
    // The window itself has the Qt focus; the model's first responder gets the key.
    QApplication::sendEvent(qw, &press);
    // Comparing the whole list also shows that the key arrived once, not again through a second
    // route.
    EXPECT_EQ(focus.codes, std::vector<int>{HID::letter('z')});
    qw->resize(400, 300);
    QApplication::processEvents();
    // How many resize events come is up to the platform, so only a lower bound is checked.
    EXPECT_GE(resized, 1);
}

TEST(QtBackend, SafeAreaInsetsBecomeTheContentMargins) {
    Application app;
    useQtWindowSystem(app);
    Window window;
    auto root = std::make_shared<ViewController>();
    // Insets set this early have to be kept by the controller and applied when its widget is made.
    root->setAdditionalSafeAreaInsets({64, 0, 0, 0}); // before any widget exists
    window.setRootViewController(root);
    window.makeKeyAndVisible();
    EXPECT_EQ(widgetOf(root->view())->contentsMargins(), QMargins(0, 64, 0, 0));
    root->setAdditionalSafeAreaInsets({10, 1, 2, 3});
    // Insets run top, left, bottom, right, but QMargins takes left, top, right, bottom: {10, 1, 2,
    // 3} becomes (1, 10, 3, 2). The change reaches the existing widget at once, with no event
    // processing in between.
    EXPECT_EQ(widgetOf(root->view())->contentsMargins(), QMargins(1, 10, 3, 2));
}

TEST(QtBackend, WindowsDrawTheirOwnFrameFromTheSceneSettings) {
    Application app;
    useQtWindowSystem(app);
    app.registerSceneConfiguration("Default Configuration", [] { return std::make_unique<SceneDelegate>(); });
    WindowScene* scene = app.connectScene(SceneSessionRole::WindowApplication);
    ASSERT_NE(scene, nullptr);
    Window window(scene);
    window.setRootViewController(std::make_shared<ViewController>());
    window.makeKeyAndVisible();
    auto* qw = static_cast<QtWindow*>(qtWindowOf(window));
    ASSERT_NE(qw, nullptr);
    EXPECT_TRUE(qw->windowFlags() & Qt::FramelessWindowHint);
    // Until dressed, the buttons sit in a row and the content starts below the title bar.
    FrameView* close = qw->windowButtons()->standardWindowButton(WindowButton::Close);
    EXPECT_EQ(close->frame(), (Rect{{20, 23}, {14, 14}}));
    // Code that dresses the window finds the containers by walking up from a button and reading
    // class names, so the names and the depth are fixed here: title-bar view, container, one more
    // view, then null.
    EXPECT_EQ(close->superview()->className(), "TarnTitlebarView");
    EXPECT_EQ(close->superview()->superview()->className(), "TarnTitlebarContainer");
    EXPECT_EQ(close->superview()->superview()->superview()->superview(), nullptr);
    EXPECT_EQ(qw->contentsMargins().top(), QtWindow::kTitlebarHeight);
    qw->windowStyle()->setFullSizeContent(true);
    EXPECT_EQ(qw->contentsMargins().top(), 0);

    // A fixed size (as the About window has) disables zooming and edge resizing.
    scene->sizeRestrictions()->setMinimumSize({560, 300});
    // Equal minimum and maximum make the size fixed, and the window takes that size immediately.
    scene->sizeRestrictions()->setMaximumSize({560, 300});
    scene->windowingBehaviors()->setMiniaturizable(false);
    EXPECT_EQ(qw->size(), QSize(560, 300));
    std::map<QString, bool> enabled;
    for (auto* b : qw->findChildren<QAbstractButton*>())
        if (b->property("tarnClassName") == "TarnWindowButton") enabled[b->accessibleName()] = b->isEnabled();
    // The map is keyed by accessible name, so the order in which the buttons are found doesn't
    // matter, but a missing one fails. Closing stays possible whatever the size limits say.
    EXPECT_EQ(enabled, (std::map<QString, bool>{{"Zavřít", true}, {"Minimalizovat", false}, {"Zvětšit", false}}));
    // One pixel from the left is within kResizeBorder, so only the fixed size explains the empty
    // result. The same point gives LeftEdge once the limit is lifted.
    EXPECT_EQ(qw->edgesAt(QPoint(1, 150)), Qt::Edges());
    EXPECT_FALSE(window.canPerformAction("performZoom:", nullptr));
    EXPECT_FALSE(window.canPerformAction("performMiniaturize:", nullptr));
    scene->sizeRestrictions()->setAllowsFullScreen(false);
    EXPECT_FALSE(window.canPerformAction("toggleFullScreen:", nullptr));
    // A zero maximum means no limit. The minimum of 560 by 300 stays, and the drag below relies on
    // it.
    scene->sizeRestrictions()->setMaximumSize({0, 0});
    EXPECT_TRUE(window.canPerformAction("performZoom:", nullptr));
    EXPECT_EQ(qw->edgesAt(QPoint(1, 150)), Qt::LeftEdge);
    EXPECT_EQ(qw->edgesAt(QPoint(559, 299)), Qt::RightEdge | Qt::BottomEdge);
    EXPECT_EQ(qw->edgesAt(QPoint(200, 150)), Qt::Edges());

    // Hovering an edge shows the resize cursor; away from it the usual one.
    auto hover = [&](QPoint p) {
        // The event goes to the innermost child under the point, as a real one would, while the
        // cursor is read from the window. Edges covered by a child must therefore still change the
        // window's cursor.
        QWidget* target = qw->childAt(p) ? qw->childAt(p) : qw;
        QMouseEvent move(QEvent::MouseMove, QPointF(target->mapFrom(qw, p)), QPointF(p), QPointF(qw->mapToGlobal(p)),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(target, &move);
        return qw->cursor().shape();
    };
    EXPECT_EQ(hover(QPoint(2, 150)), Qt::SizeHorCursor);
    EXPECT_EQ(hover(QPoint(2, 298)), Qt::SizeBDiagCursor);
    EXPECT_EQ(hover(QPoint(200, 298)), Qt::SizeVerCursor);
    EXPECT_EQ(hover(QPoint(200, 150)), Qt::ArrowCursor);

    // Dragging an edge resizes, never below the minimum size.
    auto dragTo = [&](QPoint global) {
        // Only the global position carries meaning here: a window's local coordinates shift when
        // its left or top edge moves.
        QMouseEvent move(QEvent::MouseMove, QPointF(0, 0), QPointF(0, 0), QPointF(global), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(qw, &move);
    };
    const QPoint start = qw->mapToGlobal(QPoint(559, 150));
    // The widths below hold when the desktop leaves the resizing to the window. It then adds the
    // mouse's distance from the start to the starting width: 560 + 100 = 660, and 560 - 300 = 260,
    // which is raised to the minimum of 560.
    qw->beginResize(Qt::RightEdge, start);
    EXPECT_EQ(qw->drag(), QtWindow::Drag::Resize);
    dragTo(start + QPoint(100, 0));
    EXPECT_EQ(qw->width(), 660);
    dragTo(start - QPoint(300, 0));
    EXPECT_EQ(qw->width(), 560);
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(0, 0), QPointF(0, 0), QPointF(start), Qt::LeftButton,
                   Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(qw, &up);
    EXPECT_EQ(qw->drag(), QtWindow::Drag::None);

    // Rounded content corners shape the window.
    qw->contentLayer()->setCornerRadius(26);
    qw->contentLayer()->setMasksToBounds(true);
    EXPECT_FALSE(qw->mask().contains(QPoint(0, 0)));
    // With a radius of 26 the corner's curve lies within the first 26 pixels each way, so (30, 30)
    // is past it while (0, 0) is cut off.
    EXPECT_TRUE(qw->mask().contains(QPoint(30, 30)));
    // The scene's title names the window on the desktop.
    scene->setTitle("Okno");
    EXPECT_EQ(qw->windowTitle(), "Okno");
    EXPECT_EQ(qw->title(), "Okno");
}

TEST(QtBackend, NewWindowsFitTheScreensFreeArea) {
    struct Case {
        QRect available;
        QSize minimum;
        QRect expected;
    };
    const QSize preferred(QtWindow::kPreferredWidth, QtWindow::kPreferredHeight);
    // The spare room is halved on each side: (1920 - 1280) / 2 = 320 and (1050 - 800) / 2 = 125.
    // At 1366 wide this gives 43, while the height of 800 shrinks to 740 and leaves nothing to
    // centre. The area's own origin is added, hence y = 28 under the top panel.
    const Case cases[] = {
        {{0, 0, 1920, 1050}, {960, 640}, {320, 125, 1280, 800}}, // room enough: the preferred size, centred
        {{0, 0, 1366, 740}, {960, 640}, {43, 0, 1280, 740}},     // 1366×768 with a panel: as high as the free area
        {{0, 28, 1024, 740}, {960, 640}, {0, 28, 1024, 740}},    // below a top panel
        {{0, 0, 800, 600}, {960, 640}, {0, 0, 960, 640}},        // smaller than the minimum: at the top left
    };
    for (const auto& c : cases) EXPECT_EQ(QtWindow::fitToScreen(c.available, preferred, c.minimum), c.expected);
}

TEST(QtBackend, TheFirstShowFitsTheScreen) {
    Application app;
    useQtWindowSystem(app);
    Window window;
    window.makeKeyAndVisible();
    QMainWindow* qw = qtWindowOf(window);
    ASSERT_NE(qw, nullptr);
    ASSERT_NE(qw->screen(), nullptr);
    // The window is frameless, so its geometry is all of it and no desktop border needs to be
    // added.
    EXPECT_TRUE(qw->screen()->availableGeometry().contains(qw->geometry()));
}

TEST(QtBackend, RoundedCornersResizeBothWaysInsideTheirCurve) {
    Application app;
    useQtWindowSystem(app);
    Window window;
    window.makeKeyAndVisible();
    auto* qw = static_cast<QtWindow*>(qtWindowOf(window));
    // Lifting the minimum lets the next resize take effect exactly; the points below are measured
    // against 600 by 400.
    qw->setMinimumSize(0, 0);
    qw->resize(600, 400);
    qw->contentLayer()->setCornerRadius(26);
    qw->contentLayer()->setMasksToBounds(true);
    struct Case {
        QPoint at;
        Qt::Edges edges;
    };
    // The corner's circle is centred at (26, 26). The point (9, 9) is outside the 6-pixel border
    // of both edges but about 24 from that centre, so 2 inside the curve, and resizes. At (20, 20)
    // it is about 17 inside and belongs to the content. The points 20 and 22 along an edge exceed
    // kCornerReach of 16, so the reach has to grow with the radius.
    const Case cases[] = {
        {{9, 9}, Qt::LeftEdge | Qt::TopEdge},         // on the curve, inside the shape
        {{590, 390}, Qt::RightEdge | Qt::BottomEdge}, // the opposite corner
        {{590, 9}, Qt::RightEdge | Qt::TopEdge},
        {{2, 20}, Qt::LeftEdge | Qt::TopEdge},      // the left edge near the corner
        {{22, 397}, Qt::LeftEdge | Qt::BottomEdge}, // the bottom edge near the corner
        {{2, 200}, Qt::LeftEdge},                   // the middle of an edge: one way
        {{20, 20}, Qt::Edges()},                    // well inside the curve: content
        {{300, 200}, Qt::Edges()},
    };
    for (const auto& c : cases) {
        // A point outside the mask gets no mouse events, so a resize zone there would be of no
        // use.
        EXPECT_TRUE(qw->mask().contains(c.at)) << c.at.x() << "," << c.at.y();
        EXPECT_EQ(qw->edgesAt(c.at), c.edges) << c.at.x() << "," << c.at.y();
    }
}

TEST(QtBackend, TheTitleBarMovesTheWindowWithTheButtonsInAColumn) {
    Application app;
    useQtWindowSystem(app);
    Window window;
    window.makeKeyAndVisible();
    auto* qw = static_cast<QtWindow*>(qtWindowOf(window));
    qw->setMinimumSize(0, 0);
    qw->resize(800, 600);
    qw->windowStyle()->setFullSizeContent(true);
    // The dressing makes the buttons' containers a narrow column at the top left.
    FrameView* close = qw->windowButtons()->standardWindowButton(WindowButton::Close);
    close->superview()->superview()->setFrame(Rect{{0, 0}, {60, 80}});
    close->superview()->setFrame(Rect{{0, 0}, {60, 80}});
    // The buttons start at 17, 37 and 57, so the lowest ends at 71, within the column's 80.
    for (int n = 0; n < 3; ++n)
        qw->windowButtons()->standardWindowButton(WindowButton(n))->setFrame(Rect{{23, 17 + 20.0 * n}, {14, 14}});
    // This point is right of the 60-pixel column but still at title-bar height, where the button
    // container no longer takes the press.
    QWidget* hit = qw->childAt(QPoint(760, 20));
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->property("tarnClassName").toString(), "TarnWindowDragArea");
    const QPoint global = qw->mapToGlobal(QPoint(760, 20));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(hit->mapFrom(qw, QPoint(760, 20))), QPointF(760, 20),
                      QPointF(global), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(hit, &press);
    EXPECT_EQ(qw->drag(), QtWindow::Drag::Move);
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(0, 0), QPointF(0, 0), QPointF(global), Qt::LeftButton,
                   Qt::NoButton, Qt::NoModifier);
    // The release goes to the window, not to the band that got the press; the window holds the
    // drag state and ends it.
    QApplication::sendEvent(qw, &up);
    // The buttons stay above the band, and the content below the bar gets its own presses.
    FrameView* zoom = qw->windowButtons()->standardWindowButton(WindowButton::Zoom);
    auto zf = zoom->frame();
    ASSERT_TRUE(zf);
    // Half of the button's 14 pixels is added to hit its centre.
    QWidget* atZoom = qw->childAt(QPoint(int(zf->origin.x + 7), int(zf->origin.y + 7)));
    ASSERT_NE(atZoom, nullptr);
    EXPECT_EQ(atZoom->property("tarnClassName").toString(), "TarnWindowButton");
    // The bar is as tall as the column, and the content moves down by the
    // difference: what it shows at the bar's usual height starts below the
    // lowest (green) button.
    EXPECT_EQ(qw->contentsMargins().top(), 80 - QtWindow::kTitlebarHeight);
    // The margin is 80 - 52 = 28, and content laid out for the usual bar adds 52 more, so it
    // starts at 80, below the button's end at 71.
    EXPECT_GT(qw->contentsMargins().top() + QtWindow::kTitlebarHeight, int(zf->origin.y + zf->size.height));
    QWidget* below = qw->childAt(QPoint(760, 90));
    // No child at all is fine too, since the window's own content may have no widget there.
    EXPECT_TRUE(!below || below->property("tarnClassName").toString() != "TarnWindowDragArea");
    // Back in a row: the band goes, the content reaches the top again.
    close->superview()->superview()->setFrame(Rect{{0, 0}, {800, 52}});
    // At 52 the container is no taller than the title bar, so this counts as a row again. The
    // margin follows from setting the frames alone.
    close->superview()->setFrame(Rect{{0, 0}, {800, 52}});
    EXPECT_EQ(qw->contentsMargins().top(), 0);
    QWidget* inRow = qw->childAt(QPoint(760, 20));
    EXPECT_TRUE(!inRow || inRow->property("tarnClassName").toString() != "TarnWindowDragArea");
}

TEST(QtBackend, ActivatingTheMainSceneRestoresAMinimisedWindow) {
    Application app;
    useQtWindowSystem(app);
    app.registerSceneConfiguration("Default Configuration", [] { return std::make_unique<SceneDelegate>(); });
    WindowScene* scene = app.connectScene(SceneSessionRole::WindowApplication);
    ASSERT_NE(scene, nullptr);
    Window window(scene);
    window.setRootViewController(std::make_shared<ViewController>());
    window.makeKeyAndVisible();
    QMainWindow* qw = qtWindowOf(window);
    qw->showMinimized();
    ASSERT_TRUE(qw->isMinimized());
    // The request names the scene's session, not the window, so the way back to the minimised Qt
    // window is tested as well.
    app.requestSceneSessionActivation(&scene->session());
    EXPECT_FALSE(qw->isMinimized());
    EXPECT_TRUE(qw->isVisible());
}

// A window that refuses to close, as a dialog may.
class QtBackendStubbornWindow final : public QWidget {
protected:
    // Ignoring the event keeps the window open, which would stop a quit that asks every window to
    // close first.
    void closeEvent(QCloseEvent* e) override { e->ignore(); }
};

// Quitting ends the program whatever windows are open: each scene ends as
// its window's closing would end it, and no window's answer holds it back.
TEST(QtBackend, QuittingEndsTheProgramWithEveryWindowOpen) {
    Application app;
    useQtWindowSystem(app);
    app.registerSceneConfiguration("Default Configuration", [] { return std::make_unique<SceneDelegate>(); });
    // The windows are kept past the loop so that they still exist while the program quits.
    std::vector<std::unique_ptr<Window>> windows;
    for (int i = 0; i < 2; ++i) {
        WindowScene* scene = app.connectScene(SceneSessionRole::WindowApplication);
        ASSERT_NE(scene, nullptr);
        windows.push_back(std::make_unique<Window>(scene));
        windows.back()->setRootViewController(std::make_shared<ViewController>());
        windows.back()->makeKeyAndVisible();
    }
    QtBackendStubbornWindow stubborn;
    stubborn.show();
    // The action waits for the event loop to run. Sent before exec, its exit would have no loop to
    // end.
    QTimer::singleShot(0, [&] { app.sendAction(kTerminateAction, nullptr, nullptr); });
    QTimer failSafe;
    failSafe.setSingleShot(true);
    // If quitting is held back, the loop ends after ten seconds with code 2, so the test fails
    // instead of hanging.
    QObject::connect(&failSafe, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    failSafe.start(10000);
    EXPECT_EQ(QApplication::exec(), 0);
    // The scenes must be gone even though the Window objects still live and the stubborn window
    // never agreed to close.
    EXPECT_TRUE(app.connectedScenes().empty());
}
