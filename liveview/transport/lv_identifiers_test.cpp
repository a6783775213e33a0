/*
 * Checks the identifier functions by fixed examples and by comparing the results of two calls. The
 * document key, the TXT record and the device id are probed by changing one input at a time, to
 * show which changes must alter the result and which, such as letter case, must not. The tests do
 * not depend on one another; two of them share the salt below.
 */
#include "transport/lv_identifiers.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace tarn::liveview {
namespace {

// Eight bytes, the salt length a matching record carries; as hex it is the "s" value expected
// below.
const std::vector<std::uint8_t> kSalt{1, 2, 3, 4, 5, 6, 7, 8};

TEST(LvIdentifiers, Hex) {
    EXPECT_EQ(lvHexEncode(std::vector<std::uint8_t>{0, 15, 255}), "000fff");
    EXPECT_EQ(lvHexEncode(std::vector<std::uint8_t>{}), "");
    EXPECT_EQ(*lvHexDecode("0a"), std::vector<std::uint8_t>{10});
    // Upper case and an odd digit count give no value, while the empty text gives a value with no
    // bytes, so callers must tell nullopt from an empty vector.
    EXPECT_FALSE(lvHexDecode("0A"));
    EXPECT_FALSE(lvHexDecode("abc"));
    EXPECT_TRUE(lvHexDecode("")->empty());
    EXPECT_FALSE(lvContainsNonHex("abcdef0123456789"));
    EXPECT_TRUE(lvContainsNonHex("ABCDEF"));
    EXPECT_TRUE(lvContainsNonHex("ab cd"));
    EXPECT_FALSE(lvContainsNonHex(""));
}

TEST(LvIdentifiers, DocumentKey) {
    const std::string key = lvDocumentKey("Doc-ABC", kSalt);
    EXPECT_EQ(key.size(), 16u);
    EXPECT_FALSE(lvContainsNonHex(key));
    // The key above came from "Doc-ABC", so equality here means the case is folded before hashing.
    EXPECT_EQ(key, lvDocumentKey("doc-abc", kSalt));
    EXPECT_NE(key, lvDocumentKey("doc-abc", std::vector<std::uint8_t>{8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_NE(key, lvDocumentKey("doc-abd", kSalt));
}

TEST(LvIdentifiers, TXTRecordTable) {
    auto good = lvHubTXTRecord("Doc", kSalt);
    EXPECT_EQ(good.size(), 3u);
    EXPECT_EQ(good["v"], "1");
    EXPECT_EQ(good["s"], "0102030405060708");
    // The matcher is given no salt, so it has to read it from the record itself.
    EXPECT_TRUE(lvTXTMatchesDocument(good, "doc"));
    EXPECT_FALSE(lvTXTMatchesDocument(good, "other"));

    // Works on a copy of the good record, so a case changes one field and leaves the next case
    // unaffected; nullopt removes the field.
    auto with = [&](const std::string& key, const std::optional<std::string>& value) {
        auto r = good;
        if (value)
            r[key] = *value;
        else
            r.erase(key);
        return r;
    };
    EXPECT_FALSE(lvTXTMatchesDocument(with("s", "01020304050607"), "doc"));     // 14 digits
    EXPECT_FALSE(lvTXTMatchesDocument(with("s", "010203040506070809"), "doc")); // 18 digits
    EXPECT_FALSE(lvTXTMatchesDocument(with("v", "2"), "doc"));
    EXPECT_FALSE(lvTXTMatchesDocument(with("d", std::nullopt), "doc"));
    // The right key with one digit appended: matching by prefix is not enough.
    EXPECT_FALSE(lvTXTMatchesDocument(with("d", good["d"] + "0"), "doc"));
}

TEST(LvIdentifiers, DeviceIdIsStableUuidShaped) {
    const std::vector<std::uint8_t> secret(32, 0x42);
    std::set<std::string> seen;
    for (const char* account : {"jana@studio.cz", "petr@studio.cz", "", "x"}) {
        std::string id = lvDeviceId(secret, account);
        EXPECT_EQ(id, lvDeviceId(secret, account));
        EXPECT_TRUE(lvIsUUIDString(id));
        // Index 14 starts the third group (8 + 1 + 4 + 1) and holds the version; index 19 starts
        // the fourth, where the variant bits 10xx allow only 8, 9, a or b.
        EXPECT_EQ(id[14], '4');
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        EXPECT_FALSE(lvContainsNonHex(id.substr(0, 8)));
        seen.insert(id);
    }
    // The empty account counts as an account of its own.
    EXPECT_EQ(seen.size(), 4u);
    EXPECT_NE(lvDeviceId(secret, "a"), lvDeviceId(std::vector<std::uint8_t>(32, 1), "a"));
    auto tag = lvKeyTag("id");
    EXPECT_EQ(std::string(tag.begin(), tag.end()), "cz.tarn.app.liveview.key.id");
}

TEST(LvIdentifiers, RandomIdsAndUuidTest) {
    auto a = lvRandomHexId();
    EXPECT_EQ(a.size(), 16u);
    EXPECT_FALSE(lvContainsNonHex(a));
    // Two draws of 64 random bits; a chance repeat is practically impossible.
    EXPECT_NE(a, lvRandomHexId());
    EXPECT_EQ(lvRandomSalt().size(), 8u);
    // Upper case passes here, unlike in lvHexDecode; the dashes are required.
    EXPECT_TRUE(lvIsUUIDString("0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0"));
    EXPECT_FALSE(lvIsUUIDString("0F1E2D3C4B5A49788695A4B3C2D1E0F0"));
    EXPECT_FALSE(lvIsUUIDString("0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0FG"));
}

TEST(LvIdentifiers, ConstantTimeEqual) {
    // Checks the answers, not the timing.
    EXPECT_FALSE(lvConstantTimeEqual("abc", "abd"));
    EXPECT_FALSE(lvConstantTimeEqual("abc", "abcd"));
    EXPECT_TRUE(lvConstantTimeEqual("", ""));
    EXPECT_TRUE(lvConstantTimeEqual("abc", "abc"));
}

} // namespace
} // namespace tarn::liveview
