/*
 * Runs the identity store on a temporary folder with a fixed clock. The tests also change items
 * directly through a second handle on the same folder, which shows whether an answer came from
 * memory or from the files. A further store object on that folder plays a restarted process, since
 * it begins with no cached identity or secret.
 */
#include "transport/lv_tls_identity.h"

#include <gtest/gtest.h>

#include <string>

#include "core/logger.h"
#include "testing/temp_dir.h"
#include "transport/lv_identifiers.h"

namespace tarn::liveview {
namespace {

// Member order matters: each member is built from the one before it, and the folder object is
// destroyed last.
struct IdentityFixture : ::testing::Test {
    testutil::TempDir tmp;
    security::SecureStore files{tmp / "secrets"};
    LvIdentityStore store{files, [] { return std::int64_t{1735787045}; }};
};

TEST_F(IdentityFixture, OneIdentityPerCaseFoldedAccount) {
    auto a = store.load("Jana.Novakova@example.cz");
    auto b = store.load("jana.novakova@EXAMPLE.cz");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->fingerprint, b->fingerprint);
    EXPECT_EQ(a->fingerprint.size(), 43U);
    // The base64url alphabet; a padding '=' would be found here and fail the test.
    EXPECT_EQ(a->fingerprint.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    auto other = store.load("petr@example.cz");
    ASSERT_TRUE(other);
    EXPECT_NE(other->fingerprint, a->fingerprint);

    // Serial: 02 10, or shorter when the random first byte was 0; never with the top bit set.
    ASSERT_GT(a->certificateDER.size(), 16U);
    // Two 4-byte sequence headers and the 5-byte version field fill bytes 0 to 12, so the serial's
    // tag is at 13, its length at 14 and its first value byte at 15.
    EXPECT_EQ(a->certificateDER[13], 0x02);
    EXPECT_LT(a->certificateDER[15], 0x80);
    EXPECT_EQ(security::certificateP256PublicKey(a->certificateDER), a->key->publicX963());
}

TEST_F(IdentityFixture, AccountsOfWrongLengthAreRefused) {
    const std::string longest(128, 'a');
    EXPECT_TRUE(store.load(longest));
    // Both sides of the allowed range: nothing at all, and one more than 128.
    for (const std::string& bad : {std::string(), std::string(129, 'a')}) {
        auto r = store.load(bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), (LvFailure{"E_LV_PASS_INVALID", "Chybí účet pro Live View"}));
        // A forget that reaches the store logs success or failure, so an empty log shows the
        // refused account returned early.
        ScopedLogCapture logs;
        store.forget(bad);
        EXPECT_TRUE(logs.records().empty());
    }
}

TEST_F(IdentityFixture, StoredIdentitySurvivesTheProcessAndAMismatchRegenerates) {
    auto first = store.load("jana");
    ASSERT_TRUE(first);
    {
        LvIdentityStore restarted(files);
        auto again = restarted.load("jana");
        ASSERT_TRUE(again);
        EXPECT_EQ(again->fingerprint, first->fingerprint);
    }
    // A certificate of another key in place of the account's certificate.
    auto stranger = store.load("petr");
    // This is a well-formed certificate, so only the comparison with jana's key can reject it.
    ASSERT_TRUE(stranger);
    const std::string id = lvDeviceId(store.deviceSecret(), "jana");
    ASSERT_TRUE(files.write(LvIdentityStore::certificateItem(id), stranger->certificateDER));
    // A new store is needed, because the fixture's one would still answer from its cache.
    LvIdentityStore restarted(files);
    ScopedLogCapture logs;
    auto replaced = restarted.load("jana");
    ASSERT_TRUE(replaced);
    EXPECT_TRUE(logs.contains("Live View: klíč a certifikát hubu k sobě nepatří, vytvoří se znovu"));
    // Different from both: neither the old certificate nor the planted one was kept.
    EXPECT_NE(replaced->fingerprint, first->fingerprint);
    EXPECT_NE(replaced->fingerprint, stranger->fingerprint);
    EXPECT_EQ(restarted.deviceSecret(), store.deviceSecret());
}

TEST_F(IdentityFixture, CachedUntilForgotten) {
    auto first = store.load("jana");
    ASSERT_TRUE(first);
    const std::string id = lvDeviceId(store.deviceSecret(), "jana");
    // With the key item gone, only the cache can still give the first fingerprint.
    ASSERT_TRUE(files.remove(LvIdentityStore::keyItem(id)));
    auto cached = store.load("jana");
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->fingerprint, first->fingerprint);

    store.forget("JANA");
    // The outer dereference needs the read to succeed; the empty optional inside means the item is
    // absent.
    EXPECT_FALSE(*files.read(LvIdentityStore::certificateItem(id)));
    auto fresh = store.load("jana");
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh->fingerprint, first->fingerprint);
    // The id is unchanged because forgetting leaves the device secret alone.
    EXPECT_EQ(lvDeviceId(store.deviceSecret(), "jana"), id);
}

TEST_F(IdentityFixture, AFailedDeleteIsLoggedAsSuch) {
    ASSERT_TRUE(store.load("jana"));
    const std::string id = lvDeviceId(store.deviceSecret(), "jana");
    // Something that cannot be unlinked in place of the certificate.
    std::filesystem::remove(tmp / "secrets" / LvIdentityStore::certificateItem(id));
    // A directory under the item's name makes the removal fail.
    std::filesystem::create_directory(tmp / "secrets" / LvIdentityStore::certificateItem(id));
    ScopedLogCapture logs;
    store.forget("jana");
    EXPECT_TRUE(logs.contains("Live View: TLS identitu účtu nejde smazat"));
    // This word occurs only in the success message; the failure message has "smazat".
    EXPECT_FALSE(logs.contains("smazána"));
}

TEST_F(IdentityFixture, AnUnreadableSecretIsReplaced) {
    // One byte short, and written before the first deviceSecret call, after which the cached
    // secret would be returned.
    ASSERT_TRUE(files.write(LvIdentityStore::secretItem(), std::vector<std::uint8_t>(31, 1)));
    auto secret = store.deviceSecret();
    EXPECT_EQ(secret.size(), 32U);
    EXPECT_EQ(**files.read(LvIdentityStore::secretItem()), secret);
}

} // namespace
} // namespace tarn::liveview
