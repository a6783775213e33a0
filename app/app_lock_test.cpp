// The app lock on the application's own window, host and shell: while it is
// locked, no click, key, menu or key command reaches the screen behind the
// shield or its JavaScript, and the shield's field gets every key.
#include <QAccessible>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app_test_support.h"
#include "core/user_defaults.h"
#include "signin/app_lock_state.h"
#include "signin/owner_auth.h"
#include "signin/qt_lock_shield.h"
#include "signin/qt_owner_password_dialog.h"
#include "signin/tarn_app_lock_module.h"
#include "testing/temp_dir.h"

using namespace tarn;
using tarn::host::test::waitUntil;

namespace {

constexpr const char* kLockPassword = "Spravne-Heslo-42";

// The owner's password is kLockPassword; the answer comes at once.
struct LockTestAuth : signin::OwnerAuthenticator {
    std::vector<std::string> secrets;
    signin::OwnerAuthCheck canEvaluate() override { return {true, {}}; }
    // The system accepts this owner without a question: switching on asks nothing.
    void checkAccount(std::function<void(signin::OwnerAuthCheck)> reply) override { reply({true, {}, true}); }
    void evaluate(const std::string&, std::string secret, signin::OwnerAuthReply reply) override {
        secrets.push_back(secret);
        reply(secret == kLockPassword, std::nullopt);
    }
};

// The running application with its lock: the lock state on Qt shields, and
// the TarnAppLock module on that state.
struct LockedApp {
    testutil::TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    LockTestAuth fakeAuth;
    std::unique_ptr<signin::OwnerAuthenticator> ownAuth;
    signin::QtLockScenes scenes;
    std::unique_ptr<signin::TarnAppLockState> state;
    std::unique_ptr<apptest::RunningApp> a;

    explicit LockedApp(std::unique_ptr<signin::OwnerAuthenticator> auth = nullptr) : ownAuth(std::move(auth)) {
        state = std::make_unique<signin::TarnAppLockState>(defaults, ownAuth ? *ownAuth : fakeAuth, scenes);
        scenes.observe(state.get());
        state->startObserving();
        a = std::make_unique<apptest::RunningApp>([this](host::ModuleRegistry& r) {
            r.registerModule("TarnAppLock", [this] {
                return std::make_unique<signin::TarnAppLockModule>(
                    [this]() -> signin::TarnAppLockState& { return *state; });
            });
        });
    }
    ~LockedApp() {
        a.reset();
        scenes.observe(nullptr);
    }
    apptest::RunningApp* operator->() { return a.get(); }
    signin::QtLockShield* shield() { return scenes.shieldOf(a->top()); }

    void lock() {
        if (!state->enabled()) state->apply(true, state->model().config(), std::nullopt);
        ASSERT_TRUE(waitUntil([&] { return state->enabled(); }));
        state->lockNow();
        ASSERT_TRUE(shield() && shield()->isVisible());
        ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == shield()->passwordField(); }));
        a->settle();
    }
    void unlock() {
        shield()->passwordField()->setText(kLockPassword);
        shield()->unlockButton()->click();
        ASSERT_TRUE(waitUntil([&] { return !state->locked() && shield()->isHidden(); }));
        a->settle();
    }
};

// A button of the sample's kind, a focused key view, a menu of the screen
// with key commands (Return among them, as the sample's "Přejmenovat"), and
// the menu bar's model with Ctrl+N.
constexpr const char* kLockScreen = R"(
    var log = [];
    var keyView = Tarn.createView('TarnKeysView', { focused: true, mediaKeys: true, calendarKeys: true });
    keyView.addListener('onKey', e => log.push('key:' + e.key));
    var button = Tarn.createView('Text', { text: 'Smazat vše', style: { height: 40, marginTop: 200 } });
    button.addListener('onPointerDown', () => log.push('down'));
    button.addListener('onPointerUp', () => log.push('up'));
    var menu = Tarn.createView('MenuView', { title: 'Akce', actions: [
      { id: 'delete', title: 'Smazat', keyInput: 'Backspace', keyModifiers: ['cmd'] },
      { id: 'rename', title: 'Přejmenovat', keyInput: 'Enter' },
      { id: 'today', title: 'Dnes', keyInput: 't' } ] });
    menu.addListener('onPressAction', e => log.push('action:' + e.event));
    var keys = Tarn.requireModule('TarnKeys');
    keys.setMenuModel(JSON.stringify({ file: [{ id: 'new-task', t: 'Nový úkol', k: 'n', m: ['cmd'] }] }));
    keys.addListener('onMenuAction', e => log.push('menu:' + e.id));
    var root = Tarn.createView('View', { style: { flexGrow: 1 } });
    root.appendChild(keyView);
    root.appendChild(menu);
    root.appendChild(button);
    root.mount();
    'ok')";

// A screen with things worth reading: a button, a text and a filled field.
constexpr const char* kLockReadableScreen = R"(
    var log = [];
    var button = Tarn.createView('Button', { title: 'Schválit výplaty' });
    button.addListener('onPress', () => log.push('press'));
    var sum = Tarn.createView('Text', { text: 'Výplata 42 000 Kč' });
    var note = Tarn.createView('TextInput', { value: 'Tajná poznámka' });
    var root = Tarn.createView('View', { style: { flexGrow: 1 } });
    root.appendChild(button);
    root.appendChild(sum);
    root.appendChild(note);
    root.mount();
    'ok')";

// Everything an assistive technology reads from `iface` and below: names,
// values, descriptions and the texts of text and value interfaces.
void collectAccessibleTexts(QAccessibleInterface* iface, QStringList& out, int depth = 0) {
    if (!iface || !iface->isValid() || depth > 40) return;
    for (auto t : {QAccessible::Name, QAccessible::Value, QAccessible::Description, QAccessible::Help})
        out << iface->text(t);
    if (auto* text = iface->textInterface()) out << text->text(0, text->characterCount());
    if (auto* value = iface->valueInterface()) out << value->currentValue().toString();
    for (int i = 0; i < iface->childCount(); ++i) collectAccessibleTexts(iface->child(i), out, depth + 1);
}

QString accessibleTextsOf(QWidget* window) {
    QStringList texts;
    collectAccessibleTexts(QAccessible::queryAccessibleInterface(window), texts);
    return texts.join(QLatin1Char('|'));
}

} // namespace

// Assistive technologies reach the application through Qt's accessible
// interfaces, whose actions press buttons without any input event: while
// locked they find only the shield, and pressing a covered button runs
// nothing; after unlocking both work again.
TEST(AppLock, AssistiveTechnologiesNeitherReadNorPressWhatTheShieldCovers) {
    LockedApp a;
    ASSERT_EQ(a->eval(kLockReadableScreen), "ok");
    a->settle();
    QWidget* button = a->widgetOf("button");
    const QString before = accessibleTextsOf(a->top());
    for (const char* text : {"Schválit výplaty", "Výplata 42 000 Kč", "Tajná poznámka"})
        ASSERT_TRUE(before.contains(QString::fromUtf8(text))) << text << " in " << before.toStdString();
    // A client's reference to the button, taken before the lock.
    const QAccessible::Id held = QAccessible::uniqueId(QAccessible::queryAccessibleInterface(button));

    a.lock();
    const QString locked = accessibleTextsOf(a->top());
    for (const char* text : {"Schválit", "42 000", "Tajná"})
        EXPECT_FALSE(locked.contains(QString::fromUtf8(text))) << text << " in " << locked.toStdString();
    // The shield itself stays readable: its title, field and button.
    for (const char* text : {"Tarn je zamčená", "Heslo", "Odemknout"})
        EXPECT_TRUE(locked.contains(QString::fromUtf8(text))) << text << " in " << locked.toStdString();

    EXPECT_EQ(QAccessible::accessibleInterface(held), nullptr) << "the reference taken before leads nowhere";
    QAccessibleInterface* covered = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(covered, nullptr);
    EXPECT_TRUE(covered->state().invisible);
    EXPECT_TRUE(covered->text(QAccessible::Name).isEmpty());
    if (auto* actions = covered->actionInterface()) actions->doAction(QAccessibleActionInterface::pressAction());
    waitUntil([] { return false; }, 300); // a press is an animated click of 100 ms
    a->settle();
    EXPECT_EQ(a->eval("log.join()"), "") << "the press ran nothing";

    a.unlock();
    const QString after = accessibleTextsOf(a->top());
    for (const char* text : {"Schválit výplaty", "Výplata 42 000 Kč", "Tajná poznámka"})
        EXPECT_TRUE(after.contains(QString::fromUtf8(text))) << text << " in " << after.toStdString();
    QAccessibleInterface* open = QAccessible::queryAccessibleInterface(button);
    ASSERT_TRUE(open && open->actionInterface());
    open->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(a->waitFor("log.join() === 'press'")) << a->eval("log.join()");
}

// The lock's shield covers whatever window opens while it is locked: a tool
// window, and a file dialog, which is then Qt's own and not one of the desktop's.
TEST(AppLock, WindowsShownWhileLockedAreCovered) {
    LockedApp a;
    a.lock();
    EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs));
    QWidget tool(nullptr, Qt::Tool);
    tool.resize(320, 200);
    tool.show();
    QFileDialog files(a->top(), QStringLiteral("Uložit jako"));
    files.open();
    QApplication::processEvents();
    for (QWidget* w : {&tool, static_cast<QWidget*>(&files)}) {
        signin::QtLockShield* shield = a.scenes.shieldOf(w);
        ASSERT_TRUE(shield && shield->isVisible()) << w->metaObject()->className();
        QWidget* hit = w->childAt(w->rect().center());
        EXPECT_TRUE(hit == shield || shield->isAncestorOf(hit)) << w->metaObject()->className();
    }
    files.close();
    a.unlock();
    EXPECT_FALSE(QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs));
}

// A click on the shield's background, where a covered button lies, leaves
// the typing in the password field.
TEST(AppLock, AfterAClickOnTheShieldTypingLandsInTheField) {
    LockedApp a;
    ASSERT_EQ(a->eval(kLockScreen), "ok");
    a->settle();
    const QPoint onButton = a->centreOf(a->widgetOf("button"));
    a.lock();
    QLineEdit* field = a.shield()->passwordField();
    a->click(onButton);
    a->type("abc");
    EXPECT_EQ(field->text(), "abc");
    a->click(a->centreOf(a.shield()->titleLabel()));
    a->type("d");
    EXPECT_EQ(field->text(), "abcd");
    a->settle();
    EXPECT_EQ(a->eval("log.join()"), "");
}

TEST(AppLock, AClickOnALockedWindowSendsNoPointerEventToJavaScript) {
    LockedApp a;
    ASSERT_EQ(a->eval(kLockScreen), "ok");
    a->settle();
    const QPoint onButton = a->centreOf(a->widgetOf("button"));
    a.lock();
    QWidget* hit = a->top()->childAt(onButton);
    ASSERT_TRUE(hit == a.shield() || a.shield()->isAncestorOf(hit)) << "the shield lies over the button";

    // The menu bar, laid out again while locked, stays under the shield too.
    auto* top = static_cast<ui::QtWindow*>(a->top());
    top->layoutFrame();
    QApplication::processEvents();
    const QPoint onMenuBar = a->centreOf(top->tarnMenuBar());
    hit = a->top()->childAt(onMenuBar);
    EXPECT_TRUE(hit == a.shield() || a.shield()->isAncestorOf(hit)) << "the menu bar is covered";
    a->click(onMenuBar);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "no menu opens";

    // The shield's gradient over the button, its field and its button.
    a->click(onButton);
    a->click(a->centreOf(a.shield()->passwordField()));
    a->click(a->centreOf(a.shield()->unlockButton()));
    a->moveTo(onButton);
    a->settle();
    EXPECT_EQ(a->eval("log.join()"), "");
    EXPECT_TRUE(a.state->locked()) << "an empty field unlocks nothing";
    EXPECT_EQ(a.fakeAuth.secrets, std::vector<std::string>{""}) << "whether it opens was the system's to say";

    a.unlock();
    a->click(onButton);
    ASSERT_TRUE(a->waitFor("log.join() === 'down,up'")) << a->eval("log.join()");
}

TEST(AppLock, MenuAndKeyCommandsRunNothingWhileLockedAndRunAgainAfter) {
    LockedApp a;
    ASSERT_EQ(a->eval(kLockScreen), "ok");
    ASSERT_EQ(a->eval("keyView.setProps({ focused: false }); 'ok'"), "ok"); // the commands have the keys
    a->settle();
    auto pressAll = [&] {
        a->press(Qt::Key_N, Qt::ControlModifier, "n");
        a->press(Qt::Key_Backspace, Qt::ControlModifier);
        a->press(Qt::Key_T, Qt::NoModifier, "t");
        a->settle();
    };
    a.lock();
    pressAll();
    EXPECT_EQ(a->eval("log.join()"), "");

    a.unlock();
    pressAll();
    // The menu bar's command is heard through a notification, after the screen's own.
    ASSERT_TRUE(a->waitFor("log.slice().sort().join() === 'action:delete,action:today,menu:new-task'"))
        << a->eval("log.join()");
}

TEST(AppLock, TheShieldsFieldGetsEveryKeyAndJavaScriptNone) {
    LockedApp a;
    ASSERT_EQ(a->eval(kLockScreen), "ok");
    a->settle();
    a.lock();
    QLineEdit* field = a.shield()->passwordField();

    a->type("tlo");
    EXPECT_EQ(field->text(), "tlo");
    a->press(Qt::Key_Backspace);
    EXPECT_EQ(field->text(), "tl");
    a->press(Qt::Key_Left);
    a->press(Qt::Key_Space, Qt::NoModifier, " ");
    a->type("f");
    EXPECT_EQ(field->text(), "t fl") << "the arrow moved the caret in the field";
    a->press(Qt::Key_Escape);
    a->press(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), a.shield()->unlockButton()) << "Tab stays in the shield";
    a->press(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), field);

    // A password with the named keys' letters, whole.
    a->press(Qt::Key_A, Qt::ControlModifier, "a");
    a->type(kLockPassword);
    EXPECT_EQ(field->text(), kLockPassword);
    const QString held = field->text(); // the text where the field keeps it
    a->press(Qt::Key_Return, Qt::NoModifier, "\r");
    ASSERT_TRUE(waitUntil([&] { return !a.state->locked(); }));
    EXPECT_EQ(a.fakeAuth.secrets, std::vector<std::string>{kLockPassword});
    EXPECT_EQ(held, QString(held.size(), QChar(u'\0'))) << "the password is written over where the field kept it";
    EXPECT_TRUE(field->text().isEmpty());
    a->settle();
    EXPECT_EQ(a->eval("log.join()"), "") << "JavaScript received no key of the password";
}

// The test's own PAM service always refuses: no password could open the lock.
TEST(AppLock, SwitchingOnForAnAccountPamCannotAuthenticateIsRefused) {
    testutil::TempDir pam;
    std::ofstream(pam / "tarn-refuses") << "auth required pam_deny.so\naccount required pam_permit.so\n";
    LockedApp a(std::make_unique<signin::PamOwnerAuthenticator>(
        signin::PamOwnerAuthenticator::Options{"tarn-refuses", pam.path().string(), {}}));
    ASSERT_EQ(a->eval("var lock = Tarn.modules.TarnAppLock; var answer = null; lock.configure({ enabled: true })"
                      ".then(() => answer = 'zapnuto', e => answer = e.code + ' | ' + e.message); 'ok'"),
              "ok");
    ASSERT_TRUE(a->waitFor("answer !== null"));
    const std::string answer = a->eval("answer");
    EXPECT_EQ(answer.rfind("ERR_APP_LOCK_UNAVAILABLE | Zámek nelze zapnout", 0), 0u) << answer;
    EXPECT_NE(answer.find("nešlo odemknout"), std::string::npos) << answer;
    ASSERT_EQ(a->eval("var after = null; lock.lock().then(() => after = String(lock.isLocked())); 'ok'"), "ok");
    ASSERT_TRUE(a->waitFor("after !== null"));
    EXPECT_EQ(a->eval("after"), "false");
    EXPECT_FALSE(a.state->enabled());
    EXPECT_FALSE(a.defaults.boolValue(signin::kLockEnabledKey)) << "nothing stored to lock the next start";
}

// The test's own PAM service asks for the password and then always refuses,
// as for an account whose password is locked: switching on waits for a
// password the system accepts, and the flag is never stored.
TEST(AppLock, SwitchingOnWaitsForAPasswordThePamStackAccepts) {
    testutil::TempDir pam;
    const auto script = pam / "read-password";
    std::ofstream(script) << "#!/bin/sh\ncat > /dev/null\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    std::ofstream(pam / "tarn-asks-refuses") << "auth optional pam_exec.so expose_authtok quiet " << script.string()
                                             << "\nauth required pam_deny.so\naccount required pam_permit.so\n";
    LockedApp a(std::make_unique<signin::PamOwnerAuthenticator>(
        signin::PamOwnerAuthenticator::Options{"tarn-asks-refuses", pam.path().string(), "tarn-test-user"}));
    ASSERT_EQ(a->eval("var lock = Tarn.modules.TarnAppLock; var answer = null; lock.configure({ enabled: true })"
                      ".then(() => answer = 'zapnuto', e => answer = e.code + ' | ' + e.message); 'ok'"),
              "ok");
    signin::QtOwnerPasswordDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = dynamic_cast<signin::QtOwnerPasswordDialog*>(w); d && d->isVisible()) dialog = d;
        return dialog != nullptr;
    })) << "the owner is asked for the password";
    for (const char* password : {kLockPassword, ""}) {
        dialog->passwordField()->setText(QString::fromUtf8(password));
        dialog->confirmButton()->click();
        EXPECT_EQ(dialog->messageLabel()->text(), "Ověřuji heslo…");
        ASSERT_TRUE(waitUntil([&] { return dialog->messageLabel()->text() == "Heslo nesouhlasí."; }));
    }
    a->settle();
    EXPECT_EQ(a->eval("answer"), "null") << "still waiting";
    EXPECT_FALSE(a.state->enabled());
    EXPECT_FALSE(a.defaults.value(signin::kLockEnabledKey)) << "nothing stored to lock the next start";

    dialog->cancelButton()->click();
    ASSERT_TRUE(a->waitFor("answer !== null"));
    const std::string answer = a->eval("answer");
    EXPECT_EQ(answer.rfind("ERR_APP_LOCK_UNAVAILABLE | Zámek zůstal vypnutý", 0), 0u) << answer;
    ASSERT_EQ(a->eval("answer = null; lock.lock().then(() => answer = String(lock.isLocked())); 'ok'"), "ok");
    ASSERT_TRUE(a->waitFor("answer === 'false'")) << "nothing locks";
    EXPECT_FALSE(a.state->enabled());
    EXPECT_FALSE(a.defaults.value(signin::kLockEnabledKey));
}

// Texts from JavaScript are shown as typed, never as markup or mnemonics.
TEST(AppLock, TitleAndLabelsWithMarkupAreShownAsTyped) {
    LockedApp a;
    ASSERT_EQ(a->eval("var done = false; Tarn.modules.TarnAppLock.configure({ enabled: true, "
                      "title: '<b>Bold?</b> <i>html</i>', subtitle: 'A &amp; <u>B</u>', "
                      "unlockLabel: 'Uložit & odemknout' }).then(() => done = true); 'ok'"),
              "ok");
    ASSERT_TRUE(a->waitFor("done"));
    a.lock();
    // Only the text, without the background behind the label.
    auto drawn = [](QWidget* w) {
        QImage image(w->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        w->render(&image, {}, {}, QWidget::DrawChildren);
        return image;
    };
    for (QLabel* label : {a.shield()->titleLabel(), a.shield()->subtitleLabel()}) {
        // Drawn exactly as a label of the same text taken as plain text.
        QLabel plain;
        plain.setTextFormat(Qt::PlainText);
        plain.setText(label->text());
        plain.setFont(label->font());
        plain.setAlignment(label->alignment());
        plain.setWordWrap(true);
        plain.setPalette(label->palette());
        plain.resize(label->size());
        EXPECT_EQ(drawn(label), drawn(&plain)) << label->text().toStdString();
    }
    EXPECT_EQ(a.shield()->titleLabel()->text(), "<b>Bold?</b> <i>html</i>");
    EXPECT_TRUE(a.shield()->unlockButton()->shortcut().isEmpty()) << "'&' is no mnemonic";
}
