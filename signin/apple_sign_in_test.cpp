/*
 * Tests the sign-in button from its plain model up to a script running in the host. The first
 * tests drive the model alone: props in, a request out, then an outcome that must become one
 * payload or one code and message. Later ones put a painted widget and the JavaScript module on
 * top, with a fake provider that holds the reply until the test gives it. The stored language
 * lives in the standard user defaults, so the tests that set it end by removing it.
 */
#include "signin/apple_sign_in.h"

#include <QApplication>
#include <QImage>
#include <QTest>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/json_fields.h"
#include "core/logger.h"
#include "core/user_defaults.h"
#include "host/js_runtime.h"
#include "host/module_registry.h"
#include "host/test_modules.h"
#include "host/wrong_type_test_support.h"
#include "signin/qt_apple_button.h"
#include "signin/tarn_apple_button_module.h"

namespace tarn::signin {
namespace {

using host::test::waitUntil;

std::vector<std::uint8_t> appleBytes(std::string_view s) { return {s.begin(), s.end()}; }

// Answers with what the test put in, when the test says so.
struct FakeAppleIdProvider : AppleIdProvider {
    std::vector<AppleIdRequest> requests;
    std::function<void(AppleIdOutcome)> pending;
    void perform(const AppleIdRequest& request, std::function<void(AppleIdOutcome)> done) override {
        requests.push_back(request);
        // Only the latest callback is held; a second perform before answer would drop the first
        // one unanswered.
        pending = std::move(done);
    }
    void answer(AppleIdOutcome outcome) {
        // The callback is moved out and the slot cleared before the call, so a callback that
        // starts a new request can store its own pending one without it being wiped afterwards.
        // Calling this with nothing pending throws std::bad_function_call.
        auto done = std::move(pending);
        pending = nullptr;
        done(std::move(outcome));
    }
};

std::size_t appleLogErrors(const ScopedLogCapture& logs) {
    std::size_t n = 0;
    for (const auto& r : logs.records()) n += r.category == "apple-sign-in" && r.level == LogLevel::Error;
    return n;
}

TEST(AppleSignIn, PropRules) {
    struct Case {
        const char* raw;
        AppleButtonAppearance want;
        bool exact;
    };
    // The match is exact, case included: "Black" falls to white in the prop's rule and gives no
    // value from the raw one. The text "white" and an unknown text both end as White, so only
    // has_value tells them apart.
    for (const Case& c :
         {Case{"white", AppleButtonAppearance::White, true},
          Case{"whiteOutline", AppleButtonAppearance::WhiteOutline, true},
          Case{"black", AppleButtonAppearance::Black, true}, Case{"Black", AppleButtonAppearance::White, false},
          Case{"whiteoutline", AppleButtonAppearance::White, false}, Case{"", AppleButtonAppearance::White, false}}) {
        EXPECT_EQ(appleButtonAppearanceProp(c.raw), c.want) << c.raw;
        EXPECT_EQ(appleButtonAppearanceFromRaw(c.raw).has_value(), c.exact) << c.raw;
    }
    EXPECT_EQ(appleButtonLength(-5), 0);
    EXPECT_EQ(appleButtonLength(-1), 0);
    // NaN fails every ordered comparison, so a bare "less than 0" test would let it through; it
    // needs its own case.
    EXPECT_EQ(appleButtonLength(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(appleButtonLength(12.5), 12.5);

    // A setter notifies only on a real change; the drawing rules follow the model.
    AppleButtonModel m;
    int changes = 0;
    m.onChange = [&] { ++changes; };
    // These three equal the defaults (white, 24 and an empty nonce), so the count must stay 0.
    m.setAppearance("white");
    m.setCornerRadius(24);
    m.setNonce("");
    EXPECT_EQ(changes, 0);
    m.setAppearance("whiteOutline");
    EXPECT_TRUE(m.drawsOutline());
    m.setAppearance("black");
    EXPECT_TRUE(m.darkBackground());
    EXPECT_FALSE(m.drawsOutline());
    // -5 is stored as 0, which differs from 24, so it counts as the third change after the two
    // appearances.
    m.setCornerRadius(-5);
    EXPECT_EQ(m.cornerRadius(), 0);
    EXPECT_EQ(changes, 3);

    struct Enabled {
        const char* nonce;
        bool disabled;
        bool enabled;
        double opacity;
    };
    for (const Enabled& c : {Enabled{"", false, false, 1.0}, Enabled{"n", false, true, 1.0},
                             Enabled{"", true, false, 0.45}, Enabled{"n", true, false, 0.45}}) {
        m.setNonce(c.nonce);
        m.setDisabled(c.disabled);
        EXPECT_EQ(m.enabled(), c.enabled) << c.nonce << c.disabled;
        EXPECT_EQ(m.opacity(), c.opacity) << c.nonce << c.disabled;
    }
}

TEST(AppleSignIn, OutcomesBecomeEventsWithTheRequestsNonce) {
    AppleButtonModel m;
    std::vector<Json> sent;
    std::vector<std::string> failures;
    m.onSuccess = [&](const Json& p) { sent.push_back(p); };
    m.onFailure = [&](const std::string& code, const std::string& message) {
        failures.push_back(code + "|" + message);
    };
    ScopedLogCapture logs;

    // The nonce is the one the request was built with, even when the prop changed meanwhile.
    m.setNonce("n-1");
    const AppleIdRequest request = m.makeRequest();
    EXPECT_EQ(request.scopes, (std::vector<std::string>{"fullName", "email"}));
    EXPECT_EQ(request.nonce, "n-1");
    // Changing the prop between request and outcome would put n-2 in the payload if complete read
    // the prop and not the remembered nonce.
    m.setNonce("n-2");
    AppleIdCredential full;
    full.identityToken = appleBytes("token");
    // An empty code is still valid text and is sent as "", unlike an empty token, which is a
    // failure below.
    full.authorizationCode = appleBytes("");
    full.hasFullName = true;
    full.givenName = "Jana";
    full.email = "jana@example.cz";
    m.complete(full);
    ASSERT_EQ(sent.size(), 1u);
    // The text is compared as a whole, so key order counts, and the unset familyName must be
    // absent, not null.
    EXPECT_EQ(
        json::dumpJson(sent[0]),
        R"({"identityToken":"token","nonce":"n-1","authorizationCode":"","givenName":"Jana","email":"jana@example.cz"})");
    EXPECT_EQ(m.requestedNonce(), "");

    // A returning user: no name or e-mail; a code that is not UTF-8 is left out.
    m.makeRequest();
    AppleIdCredential returning;
    returning.identityToken = appleBytes("t2");
    // 0xff and 0xfe occur nowhere in UTF-8, so the code is dropped, yet the sign-in still succeeds
    // with the token alone.
    returning.authorizationCode = std::vector<std::uint8_t>{0xff, 0xfe};
    m.complete(returning);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(json::dumpJson(sent[1]), R"({"identityToken":"t2","nonce":"n-2"})");
    EXPECT_EQ(appleLogErrors(logs), 0u);

    // Failures: the provider's codes, and the module's own with their Czech texts.
    struct Case {
        AppleIdOutcome outcome;
        const char* want;
        bool logged;
    };
    AppleIdCredential other;
    other.isAppleIdCredential = false;
    AppleIdCredential noToken, emptyToken, badToken;
    emptyToken.identityToken = appleBytes("");
    // 0xc3 opens a two-byte UTF-8 sequence that is cut off here, so the token is unreadable and
    // counts as none.
    badToken.identityToken = std::vector<std::uint8_t>{'a', 0xc3};
    // Codes 1001 to 1005 have their own names; 1000 and 1006 both fall to ERR_UNKNOWN. The entry
    // with false shows that the flag outranks the code: 1001 there is no cancellation. Provider
    // messages pass through unchanged, and the cancellation is the one case here not logged as an
    // error.
    const std::vector<Case> cases = {
        {AppleIdError{true, 1001, "zrušeno"}, "ERR_CANCELED|zrušeno", false},
        {AppleIdError{true, 1002, "x"}, "ERR_INVALID_RESPONSE|x", true},
        {AppleIdError{true, 1003, "x"}, "ERR_NOT_HANDLED|x", true},
        {AppleIdError{true, 1004, "x"}, "ERR_FAILED|x", true},
        {AppleIdError{true, 1005, "x"}, "ERR_NOT_INTERACTIVE|x", true},
        {AppleIdError{true, 1000, "x"}, "ERR_UNKNOWN|x", true},
        {AppleIdError{true, 1006, "x"}, "ERR_UNKNOWN|x", true},
        {AppleIdError{false, 1001, "jiná"}, "ERR_UNKNOWN|jiná", true},
        {other, "ERR_INVALID_RESPONSE|Apple vrátil neočekávaný typ přihlašovacích údajů.", true},
        {noToken, "ERR_NO_TOKEN|Apple nevrátil přihlašovací token.", true},
        {emptyToken, "ERR_NO_TOKEN|Apple nevrátil přihlašovací token.", true},
        {badToken, "ERR_NO_TOKEN|Apple nevrátil přihlašovací token.", true},
    };
    for (const Case& c : cases) {
        ScopedLogCapture one;
        // A distinctive nonce that can be searched for: no log message may contain it.
        m.setNonce("secret-nonce");
        m.makeRequest();
        m.complete(c.outcome);
        ASSERT_FALSE(failures.empty());
        EXPECT_EQ(failures.back(), c.want);
        EXPECT_EQ(m.requestedNonce(), "");
        EXPECT_EQ(appleLogErrors(one), c.logged ? 1u : 0u) << c.want;
        for (const auto& r : one.records()) EXPECT_EQ(r.message.find("secret-nonce"), std::string::npos);
    }
    // One failure per case, and the two earlier successes stay the only ones, so no outcome is
    // reported twice or both ways.
    EXPECT_EQ(failures.size(), cases.size());
    EXPECT_EQ(sent.size(), 2u);
}

TEST(AppleSignIn, AppLanguageIsOneStoredCodeOrNone) {
    setAppLanguage(std::string("en"));
    EXPECT_EQ(json::dumpJson(*UserDefaults::standard().value("AppleLanguages")), R"(["en"])");
    EXPECT_EQ(appleButtonLabel(), "Sign in with Apple");
    // An empty text removes the key just as nullopt does, and with nothing stored the label is
    // Czech.
    setAppLanguage(std::string(""));
    EXPECT_FALSE(UserDefaults::standard().value("AppleLanguages").has_value());
    EXPECT_EQ(appleButtonLabel(), "Přihlásit se přes Apple");
    setAppLanguage(std::string("cs-CZ"));
    setAppLanguage(std::nullopt);
    EXPECT_FALSE(UserDefaults::standard().value("AppleLanguages").has_value());
}

TEST(AppleSignIn, ButtonDrawsItsLayersAndActsOnlyWhenEnabled) {
    auto model = std::make_shared<AppleButtonModel>();
    auto provider = std::make_shared<FakeAppleIdProvider>();
    QtAppleButton button(model, provider);
    model->onChange = [&] { button.modelChanged(); };
    button.resize(320, 48);
    auto grab = [&] { return button.grab().toImage().convertToFormat(QImage::Format_ARGB32); };

    // White with no outline, black, and the outline's dark edge pixel (read above the label).
    model->setCornerRadius(0);
    QImage white = grab();
    EXPECT_EQ(QColor(white.pixel(1, 2)), QColor(Qt::white));
    model->setAppearance("black");
    EXPECT_EQ(QColor(grab().pixel(1, 2)), QColor(Qt::black));
    model->setAppearance("whiteOutline");
    QImage outlined = grab();
    EXPECT_LT(qGray(outlined.pixel(0, 2)), 64);
    EXPECT_EQ(QColor(outlined.pixel(3, 2)), QColor(Qt::white));
    // Disabled dims to 0.45; an empty nonce alone does not dim.
    model->setAppearance("black");
    model->setDisabled(true);
    // 0.45 * 255 is 114.75; the tolerance of 2 absorbs rounding.
    EXPECT_NEAR(qAlpha(grab().pixel(1, 2)), 0.45 * 255, 2);
    model->setDisabled(false);
    EXPECT_EQ(qAlpha(grab().pixel(1, 2)), 255);

    // Inert without a nonce; one request at a time with one.
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(120, 24));
    EXPECT_TRUE(provider->requests.empty());
    model->setNonce("n");
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(120, 24));
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(120, 24));
    ASSERT_EQ(provider->requests.size(), 1u);
    EXPECT_TRUE(button.busy());
    // A cancellation also ends the busy state. It must come before the corner check, where a busy
    // button would ignore the click for the wrong reason.
    provider->answer(AppleIdError{true, 1001, "zrušeno"});
    EXPECT_FALSE(button.busy());
    // Outside the rounded corner is not the button.
    model->setCornerRadius(24);
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(provider->requests.size(), 1u);
}

// Every prop and function declares its type: a value of another type is
// refused with a log line, and the value the prop had stays.
TEST(AppleSignIn, WrongTypesAreRefused) {
    TarnAppleButtonModule module;
    // Each entry names a view, a member and a bad value; an empty view name means a function of
    // the module, whose arguments come as an array.
    host::test::expectWrongTypesRefused(module.definition(), {
                                                                 {"", "setAppLanguage", Json::array({5})},
                                                                 {"TarnAppleSignInButtonView", "nonce", 5},
                                                                 {"TarnAppleSignInButtonView", "appearance", true},
                                                                 {"TarnAppleSignInButtonView", "cornerRadius", "24"},
                                                                 {"TarnAppleSignInButtonView", "disabled", "yes"},
                                                                 {"TarnAppleSignInButtonView", "labelHeight", true},
                                                             });
    host::ModuleRegistry registry;
    registry.registerModule<TarnAppleButtonModule>("TarnAppleButton");
    host::JSRuntime rt(registry);
    ScopedLogCapture logs;
    auto eval = [&](const std::string& code) { return host::test::evalScript(rt, code, 10000); };
    // 12 and 30 differ from the defaults 24 and 0, so a refusal that reset the prop would be
    // noticed.
    ASSERT_EQ(eval("var b = Tarn.createView('TarnAppleSignInButtonView', {cornerRadius: 12, labelHeight: 30}); 'ok'"),
              "ok");
    // The view and its props may arrive after the script has returned, so both are waited for.
    ASSERT_TRUE(waitUntil([&] { return rt.host()->view(1) != nullptr; }));
    auto* view = static_cast<TarnAppleSignInButtonView*>(rt.host()->view(1));
    ASSERT_TRUE(waitUntil([&] { return view->model().labelHeight() == 30; }));
    // The refusal reaches the script as an exception with a code; 'taken' would show that the
    // value was accepted.
    for (const char* bad : {"cornerRadius: '8'", "labelHeight: {}"})
        EXPECT_EQ(eval(std::string("try { b.setProps({ ") + bad + " }); 'taken' } catch (e) { e.code }"),
                  "ERR_PROP_TYPE")
            << bad;
    eval("0");
    EXPECT_EQ(view->model().cornerRadius(), 12);
    EXPECT_EQ(view->model().labelHeight(), 30);
    EXPECT_TRUE(logs.contains("Vlastnost TarnAppleSignInButtonView.cornerRadius má být číslo, je text."));
}

TEST(AppleSignIn, ThroughTheJavaScriptHost) {
    auto provider = std::make_shared<FakeAppleIdProvider>();
    host::ModuleRegistry registry;
    // The module is given a function that returns the shared fake, so the test can answer the
    // request that the button sends.
    registry.registerModule("TarnAppleButton", [provider] {
        return std::make_unique<TarnAppleButtonModule>([provider] { return provider; });
    });
    host::JSRuntime rt(registry);
    auto eval = [&](const std::string& code) { return host::test::evalScript(rt, code, 10000); };
    // -3 and NaN are numbers, so they pass the type check and are then turned to 0 by the length
    // rule. Successes are gathered in got as JSON text and failures as a code.
    ASSERT_EQ(eval("var b = Tarn.createView('TarnAppleSignInButtonView', {nonce: 'n-7', appearance: 'black',"
                   " cornerRadius: -3, labelHeight: NaN}); var got = []; var lang = null;"
                   "b.addListener('onAppleSignIn', e => got.push(JSON.stringify(e)));"
                   "b.addListener('onAppleSignInError', e => got.push(e.code));"
                   "Tarn.modules.TarnAppleButton.setAppLanguage('en').then(() => lang = 'en'); 'ok'"),
              "ok");
    ASSERT_TRUE(waitUntil([&] { return rt.host()->view(1) != nullptr; }));
    auto* view = static_cast<TarnAppleSignInButtonView*>(rt.host()->view(1));
    ASSERT_TRUE(waitUntil([&] { return view->model().nonce() == "n-7"; }));
    EXPECT_EQ(view->model().appearance(), AppleButtonAppearance::Black);
    EXPECT_EQ(view->model().cornerRadius(), 0);
    EXPECT_EQ(view->model().labelHeight(), 0);
    ASSERT_TRUE(waitUntil([&] { return eval("lang") == "en"; }));
    EXPECT_EQ(appleButtonLabel(), "Sign in with Apple");

    // A button already shown follows the language: its label and what it draws.
    ASSERT_NE(view->widget(), nullptr);
    ASSERT_NE(view->button(), nullptr);
    QtAppleButton* shown = view->button();
    shown->resize(280, 48);
    ASSERT_TRUE(waitUntil([&] { return shown->accessibleName() == "Sign in with Apple"; }));
    const QImage english = shown->grab().toImage();
    // null removes the stored language, which brings the Czech label back.
    ASSERT_EQ(eval("lang = null; Tarn.modules.TarnAppleButton.setAppLanguage(null).then(() => lang = 'cs'); 'ok'"),
              "ok");
    ASSERT_TRUE(waitUntil([&] { return eval("lang") == "cs"; }));
    ASSERT_TRUE(waitUntil([&] { return shown->accessibleName() == "Přihlásit se přes Apple"; }));
    EXPECT_NE(shown->grab().toImage(), english);

    view->button()->activate();
    ASSERT_EQ(provider->requests.size(), 1u);
    AppleIdCredential c;
    c.identityToken = appleBytes("tok");
    provider->answer(c);
    ASSERT_TRUE(waitUntil([&] { return eval("got.length") == "1"; }));
    EXPECT_EQ(eval("got[0]"), R"({"identityToken":"tok","nonce":"n-7"})");

    // The desktop's own provider: no identity provider here, so "not handled".
    auto unavailable = std::make_shared<UnavailableAppleIdProvider>();
    std::optional<AppleIdOutcome> out;
    unavailable->perform({}, [&](AppleIdOutcome o) { out = std::move(o); });
    ASSERT_TRUE(waitUntil([&] { return out.has_value(); }));
    ASSERT_TRUE(std::holds_alternative<AppleIdError>(*out));
    EXPECT_EQ(appleIdErrorCode(std::get<AppleIdError>(*out)), "ERR_NOT_HANDLED");
}

} // namespace
} // namespace tarn::signin
