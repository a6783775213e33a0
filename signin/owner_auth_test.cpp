#include "signin/owner_auth.h"

#include <gtest/gtest.h>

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

    auto deny = make("tarn-deny");
    EXPECT_TRUE(deny.canEvaluate().available);
    auto [refused, why] = check(deny, "irrelevant");
    EXPECT_FALSE(refused);
    ASSERT_TRUE(why);
    EXPECT_FALSE(why->empty());
}

// Before the lock goes on: a stack that refuses before it would ask for a
// password (here pam_deny), or refuses the account, can never open it.
TEST_F(PamOwnerAuthFixture, AccountCheckRunsTheStackUpToThePassword) {
    writeService("tarn-permit", "pam_permit.so");
    writeService("tarn-deny", "pam_deny.so");
    writeService("tarn-asks", "pam_unix.so"); // asks for the password first
    std::ofstream(dir / "tarn-expired") << "auth required pam_permit.so\naccount required pam_deny.so\n";
    const struct {
        const char* service;
        bool available;
    } cases[] = {{"tarn-permit", true}, {"tarn-asks", true}, {"tarn-deny", false}, {"tarn-expired", false}};
    for (const auto& c : cases) {
        auto auth = make(c.service);
        OwnerAuthCheck check = auth.checkAccountNow();
        EXPECT_EQ(check.available, c.available) << c.service << ": " << check.error;
        EXPECT_EQ(check.error.empty(), c.available) << c.service;
        // The same answer through the worker.
        std::promise<OwnerAuthCheck> done;
        auth.checkAccount([&](OwnerAuthCheck r) { done.set_value(std::move(r)); });
        EXPECT_EQ(done.get_future().get().available, c.available) << c.service;
    }
}

TEST(PamOwnerAuth, PasswordHashesThatNeverMatch) {
    const std::pair<const char*, bool> cases[] = {
        {"$y$j9T$abc$def", true}, {"$6$salt$hash", true}, {"", false},     {"*", false}, {"!", false},
        {"!$6$salt$hash", false}, {"!!", false},          {"*LK*", false},
    };
    for (const auto& [hash, usable] : cases) EXPECT_EQ(passwordHashUsable(hash), usable) << hash;
}

TEST_F(PamOwnerAuthFixture, AStackThatCannotLoadRefuses) {
    writeService("tarn-broken", "pam_tarn_does_not_exist.so");
    auto broken = make("tarn-broken");
    EXPECT_FALSE(check(broken, "x").first);
}

} // namespace
} // namespace tarn::signin
