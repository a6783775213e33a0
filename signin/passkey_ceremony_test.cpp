/*
 * Tests the choice of window, the error table, the one-at-a-time rule, the CBOR helpers, the
 * libfido2 authenticator with no key attached, and the module as JavaScript sees it. A fake
 * authenticator records each request with its window and keeps the operation, so a test decides
 * when and how a request ends. The fake posts its answers and cancels to the main queue, so a test
 * has to let that queue run before it looks at their effect.
 */
#include "signin/passkey_ceremony.h"

#include <QCoreApplication>

#include <filesystem>

#include <gtest/gtest.h>

#include "core/json_fields.h"
#include "core/logger.h"
#include "core/scheduler.h"
#include "host/js_runtime.h"
#include "host/module_registry.h"
#include "host/test_modules.h"
#include "signin/passkey_fido.h"
#include "signin/tarn_passkey_module.h"

namespace tarn::signin {
namespace {

using host::test::waitUntil;

// Only the addresses of these ints matter: they serve as window handles that can be told apart.
const int kPasskeyWindowA = 1, kPasskeyWindowB = 2, kPasskeyWindowC = 3;
// The tag comes by reference so that the handle is the address of the constant itself; taken by
// value, it would point to a parameter that is gone after the call.
PasskeyWindow passkeyWindow(const int& tag, bool hidden = false, bool normal = true) {
    return PasskeyWindow{&tag, hidden, normal};
}

// Completes a started request only when the test says, on a later main-queue turn.
struct FakePasskeyAuthenticator : PasskeyAuthenticator {
    struct Op : PasskeyOperation {
        Done done;
        int cancels = 0;
        void cancel() override {
            ++cancels;
            // Reports code 1001 on a later turn, not from inside cancel(). The bare `this` stays
            // valid only as long as the fake's ops list, which owns the operation.
            onMain([this] {
                done(this, unexpected(PasskeyPlatformError{kPasskeyAuthorizationDomain, 1001, "x", std::nullopt}));
            });
        }
    };
    // These three lists grow together in start(), so index i means the same request in each.
    std::vector<std::shared_ptr<Op>> ops;
    std::vector<PasskeyRequest> requests;
    std::vector<const void*> windows;
    std::shared_ptr<PasskeyOperation> start(const PasskeyRequest& request, const PasskeyWindow& window,
                                            Done done) override {
        auto op = std::make_shared<Op>();
        op->done = std::move(done);
        ops.push_back(op);
        requests.push_back(request);
        windows.push_back(window.handle);
        return op;
    }
    // The operation stays in the list after its answer, so a test can answer the same request
    // twice. An index of a request not yet started would be out of range.
    void answer(std::size_t i, PasskeyOutcome outcome) {
        Op* op = ops[i].get();
        onMain([op, o = std::move(outcome)]() mutable { op->done(op, std::move(o)); });
    }
};

// Takes several turns, since handling one event can queue another.
void passkeySettle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

TEST(PasskeyCeremony, PresentationWindowChoice) {
    using S = PasskeySceneState;
    struct Case {
        const char* what;
        std::vector<PasskeyScene> scenes;
        const void* want;
    };
    // Each row names the handle that must win, or null when no window qualifies. In the last row
    // the active scene has only the plain window C and the unattached scene has the key window A;
    // A wins although its scene ranks last.
    const std::vector<Case> cases = {
        {"no scenes", {}, nullptr},
        {"only hidden or raised windows",
         {{S::ForegroundActive,
           std::nullopt,
           {passkeyWindow(kPasskeyWindowA, true), passkeyWindow(kPasskeyWindowB, false, false)}}},
         nullptr},
        {"inactive key window over a background one",
         {{S::Background, passkeyWindow(kPasskeyWindowA), {}},
          {S::ForegroundInactive, passkeyWindow(kPasskeyWindowB), {}}},
         &kPasskeyWindowB},
        {"a hidden key window still counts",
         {{S::Unattached, passkeyWindow(kPasskeyWindowA, true, false), {}}},
         &kPasskeyWindowA},
        {"a visible normal window only without any key window",
         {{S::ForegroundActive, std::nullopt, {passkeyWindow(kPasskeyWindowA, true), passkeyWindow(kPasskeyWindowC)}},
          {S::Background, std::nullopt, {passkeyWindow(kPasskeyWindowB)}}},
         &kPasskeyWindowC},
        {"any key window before a visible one",
         {{S::ForegroundActive, std::nullopt, {passkeyWindow(kPasskeyWindowC)}},
          {S::Unattached, passkeyWindow(kPasskeyWindowA), {}}},
         &kPasskeyWindowA},
    };
    for (const auto& c : cases) {
        auto w = passkeyPresentationWindow(c.scenes);
        EXPECT_EQ(w ? w->handle : nullptr, c.want) << c.what;
    }
}

TEST(PasskeyCeremony, ErrorTranslation) {
    const std::string D = "Popis";
    struct Case {
        PasskeyPlatformError in;
        const char* code;
        std::string message;
    };
    // The rows pin down the texts as well as the codes: 1001 and 1006 leave the description out,
    // 1002 ends with a full stop, and the 1004 row shows the underlying error joined on with a
    // dash. 1007 and 999 have no case of their own and fall to the default, which prints the
    // number.
    const std::vector<Case> cases = {
        {{kPasskeyAuthorizationDomain, 1000, D, {}}, "ERR_UNKNOWN", "Unknown passkey error: Popis"},
        {{kPasskeyAuthorizationDomain, 1001, D, {}},
         "ERR_CANCELLED",
         "The passkey operation was cancelled by the user."},
        {{kPasskeyAuthorizationDomain, 1002, D, {}}, "ERR_INVALID_RESPONSE", "Invalid authenticator response: Popis."},
        {{kPasskeyAuthorizationDomain, 1003, D, {}}, "ERR_NOT_HANDLED", "The passkey request was not handled: Popis"},
        {{kPasskeyAuthorizationDomain, 1004, D, "pod"}, "ERR_FAILED", "Passkey authorization failed: Popis \u2014 pod"},
        {{kPasskeyAuthorizationDomain, 1005, D, {}},
         "ERR_NOT_INTERACTIVE",
         "The passkey request needs user interaction: Popis"},
        {{kPasskeyAuthorizationDomain, 1006, D, {}},
         "ERR_CREDENTIAL_EXISTS",
         "InvalidStateError: this device already has a passkey for the account."},
        {{kPasskeyAuthorizationDomain, 1007, D, {}}, "ERR_PASSKEY", "Passkey operation failed (1007): Popis"},
        {{kPasskeyAuthorizationDomain, 1009, D, {}}, "ERR_PREFER_APPLE", "The user prefers Sign in with Apple: Popis"},
        {{kPasskeyAuthorizationDomain, 1010, D, {}},
         "ERR_DEVICE_NOT_CONFIGURED",
         "This device is not set up to create passkeys (passcode / iCloud Keychain): Popis"},
        {{kPasskeyAuthorizationDomain, 999, D, {}}, "ERR_PASSKEY", "Passkey operation failed (999): Popis"},
        {{"libfido2", -7, D, {}}, "ERR_PASSKEY", "Passkey operation failed (libfido2 -7): Popis"},
    };
    for (const auto& c : cases) {
        auto e = mapPasskeyError(c.in);
        // The rows have no name, so a mismatch prints the incoming code to tell which one failed.
        EXPECT_EQ(e.code, c.code) << c.in.code;
        EXPECT_EQ(e.message, c.message) << c.in.code;
    }
}

TEST(PasskeyCeremony, OneAtATimeAndOnlyTheRunningRequestCompletes) {
    auto auth = std::make_shared<FakePasskeyAuthenticator>();
    std::vector<PasskeyScene> scenes;
    // The scenes are read through a reference at each perform(), so filling the vector later gives
    // this same ceremony a window.
    PasskeyCeremony ceremony(auth, [&] { return scenes; });
    std::vector<std::string> replies;
    auto reply = [&](Expected<PasskeyAuthorization, PasskeyError> r) {
        replies.push_back(r ? std::string("ok") : r.error().code);
    };
    const PasskeyRequest request = PasskeyAssertionRequest{"tarn.cz", {1}, {}};

    ceremony.perform(request, reply); // no window
    EXPECT_EQ(replies.back(), "ERR_NO_WINDOW");
    EXPECT_FALSE(ceremony.running());
    // The window is checked before the authenticator is asked, so the fake must have seen nothing.
    EXPECT_TRUE(auth->ops.empty());

    scenes = {{PasskeySceneState::ForegroundActive, passkeyWindow(kPasskeyWindowA), {}}};
    ceremony.perform(request, reply);
    // The fake leaves the first request unanswered, so this one is refused at once and starts no
    // second operation.
    ceremony.perform(request, reply);
    EXPECT_EQ(replies.back(), "ERR_BUSY");
    ASSERT_EQ(auth->ops.size(), 1u);
    EXPECT_EQ(auth->windows[0], &kPasskeyWindowA);
    // A stranger's completion is ignored; the running one's counts once.
    FakePasskeyAuthenticator::Op stranger;
    // Borrows the callback the ceremony gave to the running operation but passes another sender;
    // complete() compares the two pointers and returns without a reply.
    stranger.done = auth->ops[0]->done;
    stranger.done(&stranger, PasskeyAuthorization(PasskeyAssertion{}));
    EXPECT_EQ(replies.size(), 2u);
    auth->answer(0, PasskeyAuthorization(PasskeyAssertion{}));
    // Both answers are queued before either runs. The first clears the reply and the operation, so
    // the second finds nothing to complete and "ok" appears once.
    auth->answer(0, PasskeyAuthorization(PasskeyAssertion{}));
    passkeySettle();
    EXPECT_EQ(replies, (std::vector<std::string>{"ERR_NO_WINDOW", "ERR_BUSY", "ok"}));
    EXPECT_FALSE(ceremony.running());

    // Cancelled: ERR_CANCELLED, not logged; a failure is logged once; then idle again.
    ScopedLogCapture logs;
    ceremony.cancel(); // nothing runs: nothing happens
    ceremony.perform(request, reply);
    ceremony.cancel();
    passkeySettle();
    // Index 1, because the requests refused for a missing window or a busy ceremony never reached
    // the fake.
    EXPECT_EQ(auth->ops[1]->cancels, 1);
    EXPECT_EQ(replies.back(), "ERR_CANCELLED");
    EXPECT_EQ(logs.count("ceremonie selhala"), 0u);
    ceremony.perform(request, reply);
    auth->answer(2, unexpected(PasskeyPlatformError{kPasskeyAuthorizationDomain, 1004, "klíč odmítl", std::nullopt}));
    passkeySettle();
    EXPECT_EQ(replies.back(), "ERR_FAILED");
    EXPECT_EQ(logs.count("Passkey: ceremonie selhala (ERR_FAILED): Passkey authorization failed: klíč odmítl"), 1u);
}

TEST(PasskeyCeremony, AttestationObjectAndAuthenticatorDataInCbor) {
    // {"fmt": "none", "attStmt": {}, "authData": h'0102'}
    const PasskeyBytes want = {0xa3, 0x63, 'f',  'm',  't', 0x64, 'n', 'o', 'n', 'e', 0x67, 'a', 't',  't', 'S', 't',
                               'm',  't',  0xa0, 0x68, 'a', 'u',  't', 'h', 'D', 'a', 't',  'a', 0x42, 1,   2};
    // An empty statement and an encoded empty map must give the same bytes.
    EXPECT_EQ(passkeyAttestationObject("none", {}, {1, 2}), want);
    EXPECT_EQ(passkeyAttestationObject("none", {0xa0}, {1, 2}), want);
    EXPECT_FALSE(passkeyAttestationObject("packed", {0x42, 1, 2}, {1})); // attStmt must be a map
    EXPECT_EQ(passkeyCborByteString({0x42, 7, 8}), (PasskeyBytes{7, 8}));
    // A text string is refused, since only a byte string is unwrapped.
    EXPECT_FALSE(passkeyCborByteString({0x62, 'a', 'b'}));
    // The header announces two bytes but one follows, so the item cannot be loaded.
    EXPECT_FALSE(passkeyCborByteString({0x42, 7}));
    EXPECT_FALSE(passkeyCborByteString({}));
    EXPECT_EQ(passkeyFidoError(0x19).code, 1006); // credential excluded
    EXPECT_EQ(passkeyFidoError(0x2f).code, 1001); // the user did not touch the key in time
}

TEST(PasskeyCeremony, WithoutAKeyTheRequestEndsAsNotConfigured) {
    // A HID device might be a security key that would answer the request, so the test runs only
    // without one. Searching with rfind from position 0 matches "hidraw" only at the start of the
    // name.
    for (const auto& e : std::filesystem::directory_iterator("/dev"))
        if (e.path().filename().string().rfind("hidraw", 0) == 0) GTEST_SKIP() << "a HID device is attached";
    // With no sheet maker there is no PIN step, and the request goes straight to looking for a
    // key.
    FidoPasskeyAuthenticator fido(nullptr);
    std::optional<PasskeyOutcome> out;
    auto op = fido.start(PasskeyAssertionRequest{"tarn.cz", {1, 2, 3}, {}}, {},
                         [&](PasskeyOperation*, PasskeyOutcome o) { out = std::move(o); });
    // The outcome comes from a worker thread by way of the main queue, so it has to be waited for.
    // The callback writes to the local `out`, which must still exist when it runs.
    ASSERT_TRUE(waitUntil([&] { return out.has_value(); }));
    ASSERT_FALSE(*out);
    EXPECT_EQ(mapPasskeyError(out->error()).code, "ERR_DEVICE_NOT_CONFIGURED");
}

// Puts the module into a real JavaScript runtime, backed by the fake authenticator and one active
// window. The order of the members matters: `auth` has to exist before the ceremony's initializer
// copies it, and the registry before the runtime that is built from it.
struct PasskeyRuntime {
    std::shared_ptr<FakePasskeyAuthenticator> auth = std::make_shared<FakePasskeyAuthenticator>();
    PasskeyCeremony ceremony{
        auth, [] {
            return std::vector<PasskeyScene>{{PasskeySceneState::ForegroundActive, passkeyWindow(kPasskeyWindowA), {}}};
        }};
    host::ModuleRegistry registry;
    std::unique_ptr<host::JSRuntime> rt;
    explicit PasskeyRuntime(std::vector<std::string> domains = {"webcredentials:tarn.cz"}) {
        // The factory captures `this`, so the struct must stay where it was constructed and must
        // not be copied or moved.
        registry.registerModule("TarnPasskey", [this, domains] {
            return std::make_unique<TarnPasskeyModule>([this]() -> PasskeyCeremony& { return ceremony; }, domains);
        });
        rt = std::make_unique<host::JSRuntime>(registry);
    }
    ~PasskeyRuntime() {
        // The runtime goes first, while the ceremony its module refers to still exists; the turns
        // after it let queued cancels finish before the members are destroyed.
        rt.reset();
        passkeySettle();
    }
    std::string eval(const std::string& code) { return host::test::evalScript(*rt, code, 10000); }
};

TEST(PasskeyCeremony, ModuleThroughTheJavaScriptHost) {
    PasskeyRuntime r;
    EXPECT_EQ(r.eval("Tarn.modules.TarnPasskey.isSupported()"), "true");
    // Five requests from one script. The first three each carry a bad argument and must be
    // rejected without reaching the fake; the last two are valid and compete for the one ceremony.
    ASSERT_EQ(
        r.eval("var P = Tarn.modules.TarnPasskey; var out = {};"
               "P.getAssertion('evil.example', '!!', []).catch(e => out.rp = e.name + '|' + e.code + '|' + e.message);"
               "P.createRegistration('Tarn.CZ', 'AQID', '', 'Jana', []).catch(e => out.user = e.message);"
               "P.getAssertion(' TARN.cz ', 'AQID', ['']).catch(e => out.allow = e.message);"
               "P.getAssertion('tarn.cz', 'AQID', []).then(v => out.a = v, e => out.a = e.code);"
               "P.createRegistration('tarn.cz', 'AQID', 'AQ', ' Jana ', []).then(v => out.c = v, e => out.c = e.code); "
               "'ok'"),
        "ok");
    ASSERT_TRUE(waitUntil(
        [&] { return r.eval("out.rp !== undefined && out.user !== undefined && out.allow !== undefined") == "true"; }));
    EXPECT_EQ(r.eval("out.rp"), "PasskeyError|ERR_INVALID_ARGUMENT|Invalid argument: rpId.");
    EXPECT_EQ(r.eval("out.user"), "Invalid argument: userId.");
    EXPECT_EQ(r.eval("out.allow"), "Invalid argument: allowCredentialIds.");

    // The assertion runs; the registration meanwhile finds the ceremony busy.
    ASSERT_TRUE(waitUntil([&] { return r.auth->ops.size() == 1 && r.eval("out.c !== undefined") == "true"; }));
    EXPECT_EQ(r.eval("out.c"), "ERR_BUSY");
    // Index 0 is the fourth call of the script, which shows that the three rejected ones started
    // nothing.
    const auto& asked = std::get<PasskeyAssertionRequest>(r.auth->requests[0]);
    EXPECT_EQ(asked.rpId, "tarn.cz");
    // "AQID" is the base64url form of the bytes 1, 2, 3.
    EXPECT_EQ(asked.challenge, (PasskeyBytes{1, 2, 3}));
    PasskeyAssertion answer;
    // These bytes encode to "-_8", which covers both characters in which base64url differs from
    // plain base64.
    answer.credentialId = {0xfb, 0xff};
    answer.clientDataJSON = {'{', '}'};
    answer.authenticatorData = PasskeyBytes{9};
    // The user id is present but empty, while the signature is left unset, so that the JSON shows
    // how the module treats each.
    answer.userId = PasskeyBytes{};
    r.auth->answer(0, PasskeyAuthorization(answer));
    ASSERT_TRUE(waitUntil([&] { return r.eval("typeof out.a === 'object'") == "true"; }));
    // The unset signature comes out as an empty string, and the empty user id is left out
    // altogether.
    EXPECT_EQ(r.eval("JSON.stringify(out.a)"),
              R"({"credentialId":"-_8","clientDataJSON":"e30","authenticatorData":"CQ","signature":""})");

    // A registration answer missing its attestation object, then one with it.
    ASSERT_EQ(r.eval("out.c = undefined; P.createRegistration('tarn.cz', 'AQID', 'AQ', 'Jana', ['AQ', 'AQ'])"
                     ".then(v => out.c = v, e => out.c = e.message); 'ok'"),
              "ok");
    ASSERT_TRUE(waitUntil([&] { return r.auth->ops.size() == 2; }));
    // The same id was given twice and both entries arrive: duplicates are passed on.
    EXPECT_EQ(std::get<PasskeyRegistrationRequest>(r.auth->requests[1]).excludeCredentials.size(), 2u);
    // The ceremony hands this answer on as a success; it is the module that turns the missing part
    // into an error for the script.
    r.auth->answer(1, PasskeyAuthorization(PasskeyRegistration{{1}, {2}, std::nullopt}));
    ASSERT_TRUE(waitUntil([&] { return r.eval("out.c !== undefined") == "true"; }));
    EXPECT_EQ(r.eval("out.c"), "Invalid authenticator response: missing attestationObject.");

    // Teardown cancels what runs.
    ASSERT_EQ(r.eval("P.getAssertion('tarn.cz', 'AQID', []); 'ok'"), "ok");
    ASSERT_TRUE(waitUntil([&] { return r.auth->ops.size() == 3; }));
    auto last = r.auth->ops[2];
    // Only the runtime goes away here. The ceremony and the fake belong to the fixture, so they
    // can still be asked whether the cancel arrived and the ceremony became idle.
    r.rt.reset();
    ASSERT_TRUE(waitUntil([&] { return last->cancels == 1; }));
    passkeySettle();
    EXPECT_FALSE(r.ceremony.running());
}

TEST(PasskeyCeremony, NotSupportedWithoutWebCredentialDomains) {
    // The list is not empty, but its entry has the applinks prefix, which does not make passkeys
    // supported.
    PasskeyRuntime r({"applinks:tarn.cz"});
    EXPECT_EQ(r.eval("Tarn.modules.TarnPasskey.isSupported()"), "false");
    EXPECT_FALSE(builtInAssociatedDomains().empty());
}

} // namespace
} // namespace tarn::signin
