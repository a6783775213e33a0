#include "ui/qt_keys.h"
#include "ui/qt_backend.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <map>

#include "core/notification_center.h"
#include "ui/application.h"
#include "ui/view_controller.h"
#include "ui/window.h"

using namespace tarn;
using namespace tarn::ui;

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
    EXPECT_EQ(hidUsageFromLinuxKeycode(5000), 0);
    EXPECT_EQ(hidUsageFromQtKey(Qt::Key_Control, {}), HID::LeftGUI);
    EXPECT_EQ(hidUsageFromQtKey(Qt::Key_Meta, {}), HID::LeftControl);
    EXPECT_EQ(hidUsageFromQtKey(Qt::Key_3, Qt::KeypadModifier), 91);
}

TEST(QtKeys, KeyEventsBecomeKeys) {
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
    EXPECT_EQ(qtShortcut("f", KeyModifier::Control | KeyModifier::Command), QKeySequence(Qt::META | Qt::CTRL | Qt::Key_F));
    EXPECT_EQ(qtShortcut("K", KeyModifier::Command), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K));
    EXPECT_TRUE(qtShortcut("Delete", 0).isEmpty());
}

TEST(QtBackend, WindowsShowTheMenuAndPassKeysToTheFirstResponder) {
    struct Focus : View {
        std::vector<int> codes;
        bool canBecomeFirstResponder() const override { return true; }
        void pressesBegan(const PressSet& p) override {
            for (const auto& press : p) codes.push_back(press.key ? press.key->keyCode : -1);
        }
    };
    Application app;
    app.setQtBacked(true);
    app.finishLaunching();
    Window window;
    Focus focus;
    window.addSubview(focus);
    int resized = 0;
    auto token = NotificationCenter::defaultCenter().addObserver(
        kWindowDidResizeNotification, Delivery::Immediate, [&](const Notification&) { ++resized; });
    window.makeKeyAndVisible();
    QMainWindow* qw = window.qtWindow();
    ASSERT_NE(qw, nullptr);
    QStringList titles;
    for (QAction* a : static_cast<QtWindow*>(qw)->tarnMenuBar()->actions()) titles << a->text();
    EXPECT_EQ(titles.join(","), "Tarn,Soubor,Úpravy,Formát,Zobrazení,Okno,Nápověda");
    focus.becomeFirstResponder();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier, QStringLiteral("\x1a"));
    // The window itself has the Qt focus; the model's first responder gets the key.
    QApplication::sendEvent(qw, &press);
    EXPECT_EQ(focus.codes, std::vector<int>{HID::letter('z')});
    qw->resize(400, 300);
    QApplication::processEvents();
    EXPECT_GE(resized, 1);
}

TEST(QtBackend, SafeAreaInsetsBecomeTheContentMargins) {
    Application app;
    app.setQtBacked(true);
    Window window;
    auto root = std::make_shared<ViewController>();
    root->setAdditionalSafeAreaInsets({64, 0, 0, 0}); // before any widget exists
    window.setRootViewController(root);
    window.makeKeyAndVisible();
    EXPECT_EQ(root->view().widget()->contentsMargins(), QMargins(0, 64, 0, 0));
    root->setAdditionalSafeAreaInsets({10, 1, 2, 3});
    EXPECT_EQ(root->view().widget()->contentsMargins(), QMargins(1, 10, 3, 2));
}

TEST(QtBackend, WindowsDrawTheirOwnFrameFromTheSceneSettings) {
    Application app;
    app.setQtBacked(true);
    app.registerSceneConfiguration("Default Configuration", [] { return std::make_unique<SceneDelegate>(); });
    WindowScene* scene = app.connectScene(SceneSessionRole::WindowApplication);
    ASSERT_NE(scene, nullptr);
    Window window(scene);
    window.setRootViewController(std::make_shared<ViewController>());
    window.makeKeyAndVisible();
    auto* qw = static_cast<QtWindow*>(window.qtWindow());
    ASSERT_NE(qw, nullptr);
    EXPECT_TRUE(qw->windowFlags() & Qt::FramelessWindowHint);
    // Until dressed, the buttons sit in a row and the content starts below the title bar.
    FrameView* close = qw->windowButtons()->standardWindowButton(WindowButton::Close);
    EXPECT_EQ(close->frame(), (Rect{{20, 23}, {14, 14}}));
    EXPECT_EQ(close->superview()->className(), "TarnTitlebarView");
    EXPECT_EQ(close->superview()->superview()->className(), "TarnTitlebarContainer");
    EXPECT_EQ(close->superview()->superview()->superview()->superview(), nullptr);
    EXPECT_EQ(qw->contentsMargins().top(), QtWindow::kTitlebarHeight);
    qw->windowStyle()->setFullSizeContent(true);
    EXPECT_EQ(qw->contentsMargins().top(), 0);

    // A fixed size (as the About window has) disables zooming and edge resizing.
    scene->sizeRestrictions()->setMinimumSize({560, 300});
    scene->sizeRestrictions()->setMaximumSize({560, 300});
    scene->windowingBehaviors()->setMiniaturizable(false);
    EXPECT_EQ(qw->size(), QSize(560, 300));
    std::map<QString, bool> enabled;
    for (auto* b : qw->findChildren<QAbstractButton*>())
        if (b->property("tarnClassName") == "TarnWindowButton") enabled[b->accessibleName()] = b->isEnabled();
    EXPECT_EQ(enabled, (std::map<QString, bool>{{"Zavřít", true}, {"Minimalizovat", false}, {"Zvětšit", false}}));
    EXPECT_EQ(qw->edgesAt(QPoint(1, 150)), Qt::Edges());
    EXPECT_FALSE(window.canPerformAction("performZoom:", nullptr));
    EXPECT_FALSE(window.canPerformAction("performMiniaturize:", nullptr));
    scene->sizeRestrictions()->setAllowsFullScreen(false);
    EXPECT_FALSE(window.canPerformAction("toggleFullScreen:", nullptr));
    scene->sizeRestrictions()->setMaximumSize({0, 0});
    EXPECT_TRUE(window.canPerformAction("performZoom:", nullptr));
    EXPECT_EQ(qw->edgesAt(QPoint(1, 150)), Qt::LeftEdge);
    EXPECT_EQ(qw->edgesAt(QPoint(559, 299)), Qt::RightEdge | Qt::BottomEdge);
    EXPECT_EQ(qw->edgesAt(QPoint(200, 150)), Qt::Edges());

    // Hovering an edge shows the resize cursor; away from it the usual one.
    auto hover = [&](QPoint p) {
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
        QMouseEvent move(QEvent::MouseMove, QPointF(0, 0), QPointF(0, 0), QPointF(global), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(qw, &move);
    };
    const QPoint start = qw->mapToGlobal(QPoint(559, 150));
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
    EXPECT_TRUE(qw->mask().contains(QPoint(30, 30)));
    // The scene's title names the window on the desktop.
    scene->setTitle("Okno");
    EXPECT_EQ(qw->windowTitle(), "Okno");
    EXPECT_EQ(qw->title(), "Okno");
}
