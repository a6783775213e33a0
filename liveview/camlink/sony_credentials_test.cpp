/*
 * Checks saved camera logins against a real secure store in a temporary folder: the round trip,
 * the file permissions, the separation of accounts and the handling of bad keys and damaged
 * records. Each test has its own folder, so the item counts are exact. Damaged data is written
 * through the store directly, past the keychain's own checks.
 */
#include "camlink/sony_credentials.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "testing/temp_dir.h"

namespace tarn::liveview {
namespace {

// The default key has the valid form, "sony:" and 16 lowercase hex digits; tests pass another key
// for a second camera or a malformed one.
SonyCameraCredentials sample(std::string key = "sony:f022e2d2be734f6e") {
    return {std::move(key),
            "A kamera",
            "ILCE-7M4",
            "admin",
            "tajné heslo",
            "SHA256:" + std::string(43, 'A'),
            {{"192.168.1", "192.168.1.20"}}};
}

TEST(SonyKeychain, SavesAsPrivateFilesAndReadsBack) {
    testutil::TempDir dir;
    SonyKeychain keychain{security::SecureStore(dir / "secrets")};
    auto record = sample();
    ASSERT_TRUE(keychain.save(record, "Studio"));
    auto loaded = keychain.load("studio", record.cameraKey); // the account's case is folded
    // Two checks: the outer result says that reading worked, the inner one that the item exists.
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ(**loaded, record);

    record.label = "B kamera";
    // A third spelling of the account must overwrite the same item, so the list below holds one
    // record with the new label.
    ASSERT_TRUE(keychain.save(record, "STUDIO"));
    auto all = keychain.loadAll("Studio");
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 1u);
    EXPECT_EQ((*all)[0].label, "B kamera");

    // 0600 files in a 0700 folder: file permissions are all that protects them.
    struct stat st {};
    ASSERT_EQ(::stat((dir / "secrets").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (const auto& e : std::filesystem::directory_iterator(dir / "secrets")) {
        ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }

    SonyCameraCredentials noHosts = sample("sony:0000000000000001");
    noHosts.lastHostByNetwork.clear();
    EXPECT_NE(noHosts.toJson().find("\"lastHostByNetwork\":{}"), std::string::npos);
    ASSERT_TRUE(keychain.save(noHosts, "studio"));
    EXPECT_EQ(**keychain.load("studio", noHosts.cameraKey), noHosts);
    // A valid key that was not saved is success without a record, not an error.
    EXPECT_FALSE(*keychain.load("studio", "sony:00000000000000ff"));
}

TEST(SonyKeychain, AccountsAreIsolatedAndKeysChecked) {
    testutil::TempDir dir;
    SonyKeychain keychain{security::SecureStore(dir / "secrets")};
    ASSERT_TRUE(keychain.save(sample(), "studio"));
    // "studiob" begins with "studio", also in hex, so this pair would mix if the prefix had no end
    // mark.
    ASSERT_TRUE(keychain.save(sample("sony:1111111111111111"), "studiob"));
    EXPECT_EQ(keychain.loadAll("studio")->size(), 1u);
    EXPECT_EQ(keychain.loadAll("studiob")->size(), 1u);
    EXPECT_EQ(keychain.loadAll("stud")->size(), 0u);
    // An account that spells a name or a path changes nothing about where items go.
    ASSERT_TRUE(keychain.save(sample(), "../../etc/x_"));
    EXPECT_EQ(keychain.loadAll("../../etc/x_")->size(), 1u);
    EXPECT_EQ(keychain.loadAll("studio")->size(), 1u);

    // A path, uppercase hex digits, an empty key, and a valid key with something after it: the
    // whole key must fit, not just its start.
    for (const char* bad : {"sony:../../secrets", "sony:F022E2D2BE734F6E", "", "sony:f022e2d2be734f6e/x"}) {
        auto s = sample(bad);
        auto saved = keychain.save(s, "studio");
        ASSERT_FALSE(saved) << bad;
        EXPECT_EQ(saved.error().kind, SonyKeychainError::Kind::invalidCameraKey);
        EXPECT_FALSE(keychain.load("studio", bad));
        keychain.remove("studio", bad); // nothing happens
    }
    // One item each for "studio", "studiob" and the account spelled as a path. The refused keys
    // left no file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "secrets"), {}), 3);

    keychain.remove("Studio", "sony:f022e2d2be734f6e");
    EXPECT_TRUE(keychain.loadAll("studio")->empty());
    keychain.removeAll("studiob");
    EXPECT_TRUE(keychain.loadAll("studiob")->empty());
}

TEST(SonyKeychain, UnreadableRecords) {
    testutil::TempDir dir;
    security::SecureStore store(dir / "secrets");
    SonyKeychain keychain{store};
    ASSERT_TRUE(keychain.save(sample(), "studio"));
    auto name = *SonyKeychain::itemName("studio", "sony:2222222222222222");
    // Valid JSON under the right name, with only "lastHostByNetwork" absent, so the strict field
    // check alone makes it unreadable.
    std::string broken =
        R"({"cameraKey":"sony:2222222222222222","label":"","model":"","user":"","password":"","fingerprint":""})";
    ASSERT_TRUE(store.write(name, std::span(reinterpret_cast<const std::uint8_t*>(broken.data()), broken.size())));
    auto all = keychain.loadAll("studio");
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 1u); // skipped
    // Asked for by key, the same item is reported as corrupted, so a caller can tell damage from
    // absence.
    auto one = keychain.load("studio", "sony:2222222222222222");
    ASSERT_FALSE(one);
    EXPECT_EQ(one.error().kind, SonyKeychainError::Kind::corrupted);
    keychain.removeAll("studio");
    EXPECT_TRUE(*store.read(name)); // what does not decode stays
    EXPECT_FALSE(SonyCameraCredentials::fromJson(R"({"cameraKey":1})"));
    EXPECT_FALSE(SonyCameraCredentials::fromJson("[]"));
}

} // namespace
} // namespace tarn::liveview
