/*
 * Drives the Qt lock shields with real widgets and hand-sent events, and checks that locking
 * covers the windows and keeps input away from them. The fixture opens two windows, connects the
 * lock state to the scenes and switches locking on. Its tests then lock, look up each window's
 * shield with shieldOf, and finish a password check by calling the reply that the fake
 * authenticator kept. Some results arrive only through the event loop, so the tests run it until a
 * condition holds or the time is up. The tests without the fixture check the password buffer, the
 * icon's place and the gradient's arithmetic.
 */
#include "signin/qt_lock_shield.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>
#include <nlohmann/json.hpp>

#include "core/logger.h"
#include "core/user_defaults.h"
#include "host/module_host.h"
#include "host/module_registry.h"
#include "signin/owner_auth.h"
#include "signin/qt_secret_field.h"
#include "signin/tarn_app_lock_module.h"
#include "testing/temp_dir.h"

namespace tarn::signin {
namespace {

// Answers the two availability checks at once, but only stores the reply of a password check. The
// check therefore stays pending until a test calls that reply, which lets the test look at the
// shield in between. Both vectors grow together, so replies[i] belongs to secrets[i].
struct QtShieldFakeAuth : OwnerAuthenticator {
    std::vector<std::string> secrets;
    std::vector<OwnerAuthReply> replies;
    OwnerAuthCheck canEvaluate() override { return {true, {}}; }
    void checkAccount(std::function<void(OwnerAuthCheck)> reply) override { reply({true, {}, true}); }
    void evaluate(const std::string&, std::string secret, OwnerAuthReply reply) override {
        secrets.push_back(std::move(secret));
        replies.push_back(std::move(reply));
    }
};

// Runs the event loop in slices of at most 10 ms, so the deadline is looked at between them. The
// condition is called many times and must have no side effects.
template <class F>
bool qtShieldWaitUntil(F done, int ms = 3000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
    // Asked once more, so a condition met in the very last slice still counts.
    return done();
}

// The window owns the field and the layout through Qt's parent links, so the raw pointer is valid
// as long as this struct is.
struct QtShieldWindow {
    QWidget window;
    QLineEdit* edit;
    QtShieldWindow(const char* title, QPoint at) {
        window.setWindowTitle(title);
        edit = new QLineEdit(&window);
        (new QVBoxLayout(&window))->addWidget(edit);
        window.setGeometry(QRect(at, QSize(640, 480)));
    }
};

// Sends each character straight to the target, whether or not it has the focus, so a covered field
// would take the text if nothing stopped the event. The key code is 0 because the field inserts
// the event's text. Each QChar goes alone, so a character that needs a surrogate pair would be
// split in two.
void qtShieldType(QWidget* target, const QString& text) {
    for (QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(target, &press);
    }
}

// The state is built on references to the defaults, the authenticator and the scenes. It is
// declared after them so that it is destroyed before them.
struct QtLockShieldFixture : ::testing::Test {
    testutil::TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    QtShieldFakeAuth auth;
    QtLockScenes scenes;
    std::unique_ptr<TarnAppLockState> state;
    // The first window spans x from 0 to 640 and the second starts at 700, so their contents do
    // not overlap.
    QtShieldWindow a{"A", {0, 0}}, b{"B", {700, 0}};

    void SetUp() override {
        a.window.show();
        b.window.show();
        // Gives the second window its own focus widget before the first is activated. The
        // unlocking test later expects each window to have its own field back.
        b.edit->setFocus();
        a.window.activateWindow();
        a.edit->setFocus();
        QApplication::processEvents();
        state = std::make_unique<TarnAppLockState>(defaults, auth, scenes);
        scenes.observe(state.get());
        state->startObserving();
        state->apply(true, TarnLockConfig{}, std::nullopt);
        // A failed assertion here makes the test framework skip the test body, so no test runs
        // with locking still off.
        ASSERT_TRUE(qtShieldWaitUntil([&] { return state->enabled(); }));
    }
    void TearDown() override {
        // The scenes hold a plain pointer to the state, so it has to be cleared before the state
        // is freed.
        scenes.observe(nullptr);
        state.reset();
        QApplication::processEvents();
    }
};

TEST_F(QtLockShieldFixture, LockingCoversEveryWindowAndKeepsInputAway) {
    state->lockNow();
    for (QWidget* w : {&a.window, &b.window}) {
        QtLockShield* shield = scenes.shieldOf(w);
        ASSERT_NE(shield, nullptr);
        EXPECT_TRUE(shield->isVisible());
        EXPECT_EQ(shield->geometry(), w->rect());
        // childAt returns the innermost child at that point, which may be a widget inside the
        // shield, so a descendant is accepted too.
        QWidget* top = w->childAt(w->rect().center());
        EXPECT_TRUE(top == shield || shield->isAncestorOf(top)) << "the shield is raised over the content";
    }
    // Keys and clicks at a covered window do not reach it.
    qtShieldType(b.edit, "abc");
    EXPECT_EQ(b.edit->text(), "");
    QMouseEvent click(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    EXPECT_TRUE(QApplication::sendEvent(b.edit, &click) || b.edit->text().isEmpty());
    qtShieldType(a.edit, "x");
    EXPECT_EQ(a.edit->text(), "");

    // The shield's own field takes them.
    QtLockShield* shieldA = scenes.shieldOf(&a.window);
    qtShieldType(shieldA->passwordField(), "heslo");
    EXPECT_EQ(shieldA->passwordField()->text(), "heslo");
    shieldA->unlockButton()->click();
    // No events are processed after the click, so the password must reach the authenticator before
    // click() returns.
    ASSERT_EQ(auth.secrets, std::vector<std::string>{"heslo"});
    EXPECT_EQ(shieldA->passwordField()->text(), "") << "the password does not stay in the field";
    EXPECT_FALSE(shieldA->unlockButton()->isEnabled()) << "no second check while one runs";

    // Success is reported by hand. The state unlocks first and the shields hide later, so the two
    // are awaited separately.
    auth.replies[0](true, std::nullopt);
    ASSERT_TRUE(qtShieldWaitUntil([&] { return !state->locked(); }));
    ASSERT_TRUE(qtShieldWaitUntil(
        [&] { return scenes.shieldOf(&a.window)->isHidden() && scenes.shieldOf(&b.window)->isHidden(); }));
    qtShieldType(b.edit, "ok");
    EXPECT_EQ(b.edit->text(), "ok");
    // Each window's own focus widget has the keyboard again.
    EXPECT_EQ(b.window.focusWidget(), b.edit);
    // Qt keeps a focus widget for each window, so this can be checked whichever window is active.
    EXPECT_EQ(a.window.focusWidget(), a.edit);
}

TEST_F(QtLockShieldFixture, LockingAgainDuringTheFadeKeepsTheShield) {
    state->lockNow();
    scenes.shieldOf(&a.window)->passwordField()->setText("x");
    scenes.shieldOf(&a.window)->unlockButton()->click();
    auth.replies[0](true, std::nullopt);
    ASSERT_TRUE(qtShieldWaitUntil([&] { return !state->locked(); }));
    // Locks in the same turn in which the unlocking was noticed, with no events processed between,
    // so the shields have had no time to finish going away.
    state->lockNow();
    QElapsedTimer t;
    // There is no condition to wait for, since the test is that nothing happens. The loop runs for
    // a fixed 400 ms, so that a fade left running could hide the shield.
    t.start();
    while (t.elapsed() < 400) QApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(scenes.shieldOf(&a.window)->isVisible());
    EXPECT_EQ(scenes.shieldOf(&a.window)->graphicsEffect(), nullptr) << "full opacity";
}

TEST_F(QtLockShieldFixture, ShortcutsAreBlockedWhileLocked) {
    int fired = 0;
    auto* action = new QAction(&a.window);
    action->setShortcut(QKeySequence("Ctrl+K"));
    a.window.addAction(action);
    QObject::connect(action, &QAction::triggered, [&] { ++fired; });
    state->lockNow();
    // The event goes to the action itself, which is no widget and has no focus. Holding the focus
    // is thus not enough to stop it.
    QShortcutEvent e(QKeySequence("Ctrl+K"), 0);
    QApplication::sendEvent(action, &e);
    EXPECT_EQ(fired, 0);
}

// A password is typed into one buffer, which never moves (a move would
// leave the characters so far behind in freed memory), and taking it
// overwrites that buffer where it lies and empties the field.
TEST(QtLockShield, APasswordIsTypedIntoOneBufferAndWipedThere) {
    QLineEdit field;
    makeSecretField(&field);
    // text() returns a temporary that shares the field's buffer. The address outlives the
    // temporary because the field still holds that buffer.
    const QChar* buffer = field.text().constData();
    const QString password = QStringLiteral("Tajné-heslo-42-a-ještě-delší-než-obvykle");
    qtShieldType(&field, password);
    ASSERT_EQ(field.text(), password);
    EXPECT_EQ(field.text().constData(), buffer) << "typing never moved the text";
    const QString held = field.text(); // shares the field's buffer
    const std::string secret = takeSecret(&field);
    EXPECT_EQ(secret, password.toStdString());
    EXPECT_TRUE(field.text().isEmpty());
    // A normal write to a shared string would first make a copy and leave the old text in this
    // one. Seeing zeros here proves the write went into the shared memory.
    EXPECT_EQ(held, QString(password.size(), QChar(u'\0'))) << "overwritten where it lay";
    qtShieldType(&field, QStringLiteral("x"));
    EXPECT_EQ(field.text(), "x") << "the field takes the next password";
}

TEST(QtLockShield, PaletteAndSwing) {
    auto dark = lockShieldPalette(true), light = lockShieldPalette(false);
    EXPECT_EQ(dark.stops[0], QColor(0, 0, 0));
    EXPECT_EQ(dark.stops[2], QColor(47, 90, 155));
    EXPECT_EQ(light.stops[0], QColor(255, 255, 255));
    EXPECT_EQ(light.stops[1], QColor(226, 238, 251));
    EXPECT_EQ(dark.stops[3], light.stops[3]);
    EXPECT_NEAR(lockShieldSwing(0), 0, 1e-12);
    // The swing repeats every 10 seconds: highest at 2.5, lowest at 7.5 and highest again at 12.5.
    EXPECT_NEAR(lockShieldSwing(2.5), 0.03, 1e-12);
    EXPECT_NEAR(lockShieldSwing(7.5), -0.03, 1e-12);
    EXPECT_NEAR(lockShieldSwing(12.5), 0.03, 1e-9);
}

// In a small window (the About window is 560 × 300) the icon gives way to
// the texts and the field: it shrinks, or is left out, never drawn over them.
TEST(QtLockShield, TheIconFitsBesideTheTexts) {
    const QSize sizes[] = {{1280, 800}, {560, 300}, {480, 380}, {400, 200}};
    for (QSize size : sizes) {
        QWidget window;
        window.resize(size);
        TarnLockShieldModel model;
        TarnLockConfig config;
        // A long title takes room from the icon, which makes the small sizes a harder case.
        config.title = "Tarn je zamčená, odemkněte ji heslem svého účtu";
        model.setConfig(config);
        auto* shield = new QtLockShield(&window, model, [] { return true; });
        window.show();
        shield->show();
        shield->render();
        // Lets pending layout work finish, so the rectangles read below are the final ones.
        QApplication::processEvents();
        const QRectF icon = shield->iconGroupRect();
        for (QWidget* w : std::initializer_list<QWidget*>{shield->titleLabel(), shield->subtitleLabel(),
                                                          shield->passwordField(), shield->unlockButton()})
            EXPECT_FALSE(icon.intersects(QRectF(w->geometry()))) << size.width() << "×" << size.height();
        // An empty rectangle means the icon was left out, which is allowed. It also passes the
        // overlap checks above, as it intersects nothing.
        if (!icon.isEmpty()) EXPECT_TRUE(QRectF(shield->rect()).contains(icon)) << size.width();
        if (size == QSize(1280, 800)) EXPECT_GE(icon.width(), 132) << "full size where there is room";
    }
}

// The background is drawn again only once a pixel would move by a level: the
// bound must hold for every colour of the gradient, or the swing would lag.
TEST(QtLockShield, TheColourShiftBoundsWhatTheGradientMoves) {
    for (bool dark : {true, false}) {
        const auto palette = lockShieldPalette(dark);
        for (int i = 0; i <= 24; ++i) {
            // Covers the whole swing in 25 steps, from -0.03 at i = 0 to 0.03 at i = 24.
            const double a = -0.03 + 0.0025 * i;
            for (double d : {0.0, 0.0005, 0.002, 0.01}) {
                // Clamped to the largest swing: 0.0275 + 0.01 becomes 0.03. At the last step both
                // ends are equal, so the shift is tested for no movement too.
                const double b = std::min(0.03, a + d);
                const double shift = lockShieldColourShift(palette, a, b);
                const auto from = lockShieldColours(palette, a), to = lockShieldColours(palette, b);
                // The largest change of any one channel over all the steps of the two tables.
                int most = 0;
                for (std::size_t k = 0; k < from.size(); ++k)
                    most =
                        std::max({most, std::abs(qRed(from[k]) - qRed(to[k])),
                                  std::abs(qGreen(from[k]) - qGreen(to[k])), std::abs(qBlue(from[k]) - qBlue(to[k]))});
                // Each table rounds on its own: one level more at most.
                EXPECT_LE(most, std::ceil(shift) + 1) << dark << " " << a << " → " << b;
            }
        }
        EXPECT_GE(lockShieldColourShift(palette, -0.03, 0.03), 5) << "a whole swing moves by several levels";
    }
}

// The background is the elliptical gradient: centred at (0.5, 0.15) of the
// window, radii half its sides, the last stop at 1.4 of them.
TEST(QtLockShield, TheBackgroundIsTheGradientOfItsStops) {
    // The odd width puts the gradient's centre in the middle of a pixel column, the even one
    // between two columns.
    for (QSize size : {QSize(301, 200), QSize(640, 480)}) {
        QWidget window;
        window.resize(size);
        TarnLockShieldModel model;
        // Declared after its parent window, so it is destroyed first and leaves the parent's
        // children. Otherwise the window would try to delete an object on the stack.
        QtLockShield shield(&window, model, [] { return false; });
        shield.setGeometry(QRect(QPoint(), size));
        shield.setScheme("dark");
        QImage image(size, QImage::Format_RGB32);
        {
            // The inner block ends the painter before the image's pixels are read.
            QPainter p(&image);
            shield.paintBackground(p, 2.5); // the swing at its height, +0.03
        }
        const auto palette = lockShieldPalette(true);
        // The two middle positions already include the swing of 0.03.
        const double stops[] = {0.0, 0.43, 0.75, 1.0};
        for (QPoint at : {QPoint(0, 0), QPoint(size.width() / 2, size.height() * 15 / 100), QPoint(size.width() - 1, 0),
                          QPoint(size.width() / 4, size.height() / 2), QPoint(size.width() - 1, size.height() - 1),
                          QPoint(size.width() / 3, size.height() - 1)}) {
            // Measured from the pixel's centre, in radii. For pixel (0, 0) of 640 × 480, u is
            // about -0.998 and v about -0.298, which gives t of about 0.744. That lies between the
            // stops at 0.43 and 0.75, so k is 1 and f about 0.98.
            const double u = (at.x() + 0.5 - size.width() * 0.5) / (size.width() / 2.0);
            const double v = (at.y() + 0.5 - size.height() * 0.15) / (size.height() / 2.0);
            const double t = std::min(std::sqrt(u * u + v * v) / 1.4, 1.0);
            // k ends at 2 at the latest, so k + 1 stays within the four stops. Beyond the last
            // stop t is clamped to 1, which gives exactly the last colour.
            int k = 0;
            while (k < 2 && t > stops[k + 1]) ++k;
            const double f = (t - stops[k]) / (stops[k + 1] - stops[k]);
            const QColor a = palette.stops[k], b = palette.stops[k + 1];
            const QColor want(int(a.red() + (b.red() - a.red()) * f), int(a.green() + (b.green() - a.green()) * f),
                              int(a.blue() + (b.blue() - a.blue()) * f));
            const QColor got = image.pixelColor(at);
            // The limit is for the three channels together. It leaves room for the gradient's
            // steps and for the truncation in the expected colour.
            EXPECT_LE(std::abs(got.red() - want.red()) + std::abs(got.green() - want.green()) +
                          std::abs(got.blue() - want.blue()),
                      6)
                << size.width() << " at " << at.x() << "," << at.y();
        }
    }
}

TEST_F(QtLockShieldFixture, ModuleFunctionsAndEvents) {
    // Each entry is a two-element array of event name and payload. It is declared before the host,
    // so it outlives the callback that writes to it.
    std::vector<Json> events;
    host::ModuleRegistry registry;
    registry.registerModule("TarnAppLock", [&] {
        return std::make_unique<TarnAppLockModule>([&]() -> TarnAppLockState& { return *state; });
    });
    auto host = host::ModuleHost::create(registry, {[&](const std::string&, const std::string& e, const Json& p) {
                                                        events.push_back({e, p});
                                                    },
                                                    {}});
    ASSERT_TRUE(qtShieldWaitUntil([&] { return state->observing(); }));
    EXPECT_EQ(host->definition("TarnAppLock")->events(), std::vector<std::string>{"onLockChange"});
    EXPECT_EQ(host->callSync("TarnAppLock", "isLocked", Json::array()).value(), Json(false));

    // Calls a module function and waits for its promise, which must resolve. A failed assertion in
    // here leaves only this lambda, and the test goes on.
    auto call = [&](const char* fn, Json args) {
        bool settled = false;
        host->callAsync("TarnAppLock", fn, args, host::Promise([&](bool ok, const Json&, const host::ModuleError&) {
                            EXPECT_TRUE(ok) << fn;
                            settled = true;
                        }));
        ASSERT_TRUE(qtShieldWaitUntil([&] { return settled; })) << fn;
    };
    call("configure", Json::array({Json{{"enabled", true}, {"title", "Zamčeno"}}}));
    EXPECT_EQ(state->model().config().title, "Zamčeno");
    call("lock", Json::array());
    EXPECT_EQ(host->callSync("TarnAppLock", "isLocked", Json::array()).value(), Json(true));
    ASSERT_TRUE(qtShieldWaitUntil([&] { return !events.empty(); }));
    EXPECT_EQ(events[0], (Json{"onLockChange", {{"locked", true}}}));

    // Anything but one dictionary is refused, with a log line, and changes nothing.
    for (const Json& bad : {Json::array({"x"}), Json::array(), Json::array({Json::array()}), Json::array({true})}) {
        // A new capture for each bad argument, so a log line from an earlier case cannot satisfy
        // this one.
        ScopedLogCapture log;
        std::optional<std::string> code;
        host->callAsync(
            "TarnAppLock", "configure", bad,
            host::Promise([&](bool ok, const Json&, const host::ModuleError& e) { code = ok ? "resolved" : e.code; }));
        ASSERT_TRUE(qtShieldWaitUntil([&] { return code.has_value(); }));
        // The cases differ in kind, one with no argument and the others with one of the wrong
        // type, so either code is accepted.
        EXPECT_TRUE(*code == "ERR_ARGUMENT_TYPE" || *code == "ERR_ARGUMENTS") << bad.dump() << " " << *code;
        EXPECT_TRUE(log.contains("TarnAppLock.configure")) << bad.dump();
        EXPECT_TRUE(state->enabled()) << bad.dump();
        EXPECT_EQ(state->model().config().title, "Zamčeno") << bad.dump();
    }
    call("configure", Json::array({Json::object()})); // switches off, still locked
    EXPECT_TRUE(state->locked());
    call("authenticate", Json::array());
    EXPECT_TRUE(state->locked());
    // The one event is from the lock call. Neither the refused calls, switching off nor
    // authenticating may report another change, since the state stayed locked throughout.
    EXPECT_EQ(events.size(), 1u);
}

} // namespace
} // namespace tarn::signin
