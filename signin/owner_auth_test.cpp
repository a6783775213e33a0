#include "signin/owner_auth.h"

#include <gtest/gtest.h>

#include <security/pam_appl.h>

#include <chrono>
#include <fstream>
#include <future>

#include "testing/temp_dir.h"

namespace tarn::signin {
namespace {

// PAM reads a service's stack from a folder of our own (pam_start_confdir),
// so pam_permit and pam_deny stand in for a real password.
struct PamOwnerAuthFixture : ::testing::Test {
    testutil::TempDir dir;

    void writeService(const std::string& name, const std::string& module) {
        std::ofstream(dir / name) << "auth required " << module << "\naccount required pam_permit.so\n";
    }
    PamOwnerAuthenticator make(const std::string& service) {
        return PamOwnerAuthenticator({service, dir.path().string(), "tarn-test-user"});
    }
    static std::pair<bool, std::optional<std::string>> check(PamOwnerAuthenticator& auth, std::string secret) {
        std::promise<std::pair<bool, std::optional<std::string>>> done;
        auth.evaluate("Odemknout Tarn", std::move(secret), [&](bool ok, std::optional<std::string> error) {
            done.set_value({ok, std::move(error)});
        });
        return done.get_future().get();
    }
};

TEST_F(PamOwnerAuthFixture, AcceptsAndRefusesThroughTheServiceStack) {
    writeService("tarn-permit", "pam_permit.so");
    writeService("tarn-deny", "pam_deny.so");

    auto permit = make("tarn-permit");
    EXPECT_TRUE(permit.canEvaluate().available);
    auto [ok, error] = check(permit, "irrelevant");
    EXPECT_TRUE(ok);
    EXPECT_FALSE(error);

    // A refused password is one that does not match: no other reason.
    auto deny = make("tarn-deny");
    EXPECT_TRUE(deny.canEvaluate().available);
    auto [refused, why] = check(deny, "irrelevant");
    EXPECT_FALSE(refused);
    EXPECT_FALSE(why);

    // An accepted password for an account the system refuses: the reason, in Czech.
    std::ofstream(dir / "tarn-shut") << "auth required pam_permit.so\naccount required pam_deny.so\n";
    auto shut = make("tarn-shut");
    auto [opened, reason] = check(shut, "irrelevant");
    EXPECT_FALSE(opened);
    ASSERT_TRUE(reason);
    EXPECT_EQ(*reason, "Heslo souhlasí, ale systém účet odmítl.");
}

// Before the lock goes on: a stack that refuses before it would ask for a
// password (here pam_deny), or refuses the account, can never open it; one
// that asks proves nothing yet; one that accepts without asking is proof.
TEST_F(PamOwnerAuthFixture, AccountCheckRunsTheStackUpToThePassword) {
    writeService("tarn-permit", "pam_permit.so");
    writeService("tarn-deny", "pam_deny.so");
    writeService("tarn-asks", "pam_unix.so"); // asks for the password first
    std::ofstream(dir / "tarn-expired") << "auth required pam_permit.so\naccount required pam_deny.so\n";
    // A refusal after the question would pause ten seconds; the check does not wait for it.
    std::ofstream(dir / "tarn-slow") << "auth optional pam_faildelay.so delay=10000000\nauth required pam_unix.so\n"
                                        "account required pam_permit.so\n";
    const struct {
        const char* service;
        bool available;
        bool accepted;
        const char* error;
    } cases[] = {{"tarn-permit", true, true, ""},
                 {"tarn-asks", true, false, ""},
                 {"tarn-slow", true, false, ""},
                 {"tarn-deny", false, false, "systém ověření účtu odmítá"},
                 {"tarn-expired", false, false, "systém účet odmítl"}};
    for (const auto& c : cases) {
        auto auth = make(c.service);
        const auto started = std::chrono::steady_clock::now();
        OwnerAuthCheck check = auth.checkAccountNow();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.service;
        EXPECT_EQ(check.available, c.available) << c.service << ": " << check.error;
        EXPECT_EQ(check.accepted, c.accepted) << c.service;
        EXPECT_EQ(check.error, c.error) << c.service;
        // The same answer through the worker.
        std::promise<OwnerAuthCheck> done;
        auth.checkAccount([&](OwnerAuthCheck r) { done.set_value(std::move(r)); });
        EXPECT_EQ(done.get_future().get().available, c.available) << c.service;
    }
}

// What the shadow entry's dates say on day 20000, as PAM's account check reads them.
TEST(PamOwnerAuth, AccountStateFromTheShadowDates) {
    const struct {
        long expire, lastChange, maxDays, inactive;
        int state;
    } cases[] = {
        {-1, 19990, 99999, -1, PAM_SUCCESS},         // an ordinary account
        {20000, 19990, 99999, -1, PAM_ACCT_EXPIRED}, // expires today
        {19999, 19990, -1, -1, PAM_ACCT_EXPIRED},    {20001, 19990, 99999, -1, PAM_SUCCESS},
        {-1, 0, 99999, -1, PAM_NEW_AUTHTOK_REQD},  // the administrator asks for a new password
        {-1, 19900, 90, -1, PAM_NEW_AUTHTOK_REQD}, // past its age
        {-1, 19900, 90, 7, PAM_AUTHTOK_EXPIRED},   // and past the grace days
        {-1, 19900, 90, 30, PAM_NEW_AUTHTOK_REQD},   {-1, 20010, 1, 0, PAM_SUCCESS}, // changed "in the future"
    };
    for (const auto& c : cases)
        EXPECT_EQ(shadowAccountState(c.expire, c.lastChange, c.maxDays, c.inactive, 20000), c.state)
            << c.expire << " " << c.lastChange << " " << c.maxDays << " " << c.inactive;
    EXPECT_EQ(pamAccountRefusal(PAM_ACCT_EXPIRED), "platnost účtu vypršela");
    EXPECT_EQ(pamAccountRefusal(PAM_AUTHTOK_EXPIRED), "platnost hesla účtu vypršela");
    EXPECT_EQ(pamAccountRefusal(PAM_AUTH_ERR), "systém účet odmítl");
}

TEST(PamOwnerAuth, PasswordHashesThatNeverMatch) {
    // An empty hash matches the empty password where the system allows it: the system decides.
    const std::pair<const char*, bool> cases[] = {
        {"$y$j9T$abc$def", true}, {"$6$salt$hash", true}, {"", true},      {"*", false}, {"!", false},
        {"!$6$salt$hash", false}, {"!!", false},          {"*LK*", false},
    };
    for (const auto& [hash, usable] : cases) EXPECT_EQ(passwordHashUsable(hash), usable) << hash;
}

TEST_F(PamOwnerAuthFixture, AStackThatCannotLoadRefuses) {
    writeService("tarn-broken", "pam_tarn_does_not_exist.so");
    auto broken = make("tarn-broken");
    auto [ok, why] = check(broken, "x");
    EXPECT_FALSE(ok);
    ASSERT_TRUE(why);
    EXPECT_EQ(why->rfind("Heslo se nepodařilo ověřit: ", 0), 0u) << *why;
}

} // namespace
} // namespace tarn::signin
