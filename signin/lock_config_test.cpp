/*
 * Checks that the lock's configuration survives encoding and decoding, and pins two different
 * rules for bad input. Stored text with one unusable field is discarded as a whole, while a
 * configure call replaces just the bad field with its default.
 */
#include "signin/lock_config.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tarn::signin {
namespace {

// Values go in by position, so the order must follow the struct's members. Each one differs from
// its default, so a field that fell back would break the comparison.
TarnLockConfig customLockConfig() {
    return {"Zamčeno", "Zadej heslo.", "Otevřít", "Otevřít aplikaci", "Důvod", "dark", "lock"};
}

TEST(LockConfig, DefaultsAreTheCzechTexts) {
    TarnLockConfig c;
    EXPECT_EQ(c.title, "Tarn je zamčená");
    EXPECT_EQ(c.subtitle, "Odemkni pomocí Face ID nebo kódu zařízení.");
    EXPECT_EQ(c.unlockLabel, "Odemknout");
    EXPECT_EQ(c.unlockAccessibilityLabel, "Odemknout pomocí Face ID");
    EXPECT_EQ(c.reason, "Odemknout Tarn");
    EXPECT_EQ(c.scheme, "system");
    EXPECT_EQ(c.symbol, "faceid");
}

TEST(LockConfig, StoredFormRoundTripsWithExactlySevenKeys) {
    auto text = encodeLockConfig(customLockConfig());
    auto j = Json::parse(text);
    EXPECT_EQ(j.size(), 7u);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    ASSERT_TRUE(decodeLockConfig(text));
    EXPECT_EQ(*decodeLockConfig(text), customLockConfig());
    // Json(text) wraps the text as a JSON string without parsing it, which is the form
    // storedLockConfig accepts.
    EXPECT_EQ(storedLockConfig(Json(text)), customLockConfig());
    // Other keys are ignored, key order does not matter.
    j["extra"] = 1;
    EXPECT_EQ(*decodeLockConfig(j.dump()), customLockConfig());
}

TEST(LockConfig, AnUnusableStoredValueFallsBackAsAWhole) {
    auto full = Json::parse(encodeLockConfig(customLockConfig()));
    auto without = full;
    without.erase("symbol");
    auto nullTitle = full;
    nullTitle["title"] = nullptr;
    auto numberScheme = full;
    numberScheme["scheme"] = 3;
    // The texts with one damaged key still hold six good custom values; comparing with a default
    // TarnLockConfig proves that none of them leaks through.
    const std::vector<std::optional<Json>> cases = {
        std::nullopt,              // never stored
        Json(without.dump()),      // a key missing
        Json(nullTitle.dump()),    // a null
        Json(numberScheme.dump()), // another type
        Json("{\"title\":"),       // malformed
        Json("[]"),                // not an object
        full,                      // stored as an object, not as the text
    };
    for (const auto& stored : cases) {
        EXPECT_EQ(storedLockConfig(stored), TarnLockConfig{}) << (stored ? stored->dump() : "none");
    }
}

TEST(LockConfig, ConfigureOptionsDescribeTheWholeConfiguration) {
    auto empty = parseLockConfigureOptions(Json::object());
    EXPECT_FALSE(empty.enabled);
    EXPECT_EQ(empty.config, TarnLockConfig{});
    EXPECT_FALSE(empty.iconUri);

    // Fields left out, such as subtitle, take their defaults although others are given.
    auto some = parseLockConfigureOptions(
        Json{{"enabled", true}, {"title", "A"}, {"scheme", "Dark"}, {"iconUri", "https://x/i.png"}});
    EXPECT_TRUE(some.enabled);
    EXPECT_EQ(some.config.title, "A");
    EXPECT_EQ(some.config.scheme, "Dark"); // kept verbatim; only "dark" forces the style
    EXPECT_EQ(some.config.subtitle, TarnLockConfig{}.subtitle);
    EXPECT_EQ(some.iconUri, "https://x/i.png");

    // Wrong types take the defaults, not earlier values.
    auto wrong = parseLockConfigureOptions(Json{{"enabled", "yes"}, {"title", 5}, {"iconUri", false}});
    // The text "yes" is not a boolean, so enabled stays false; nothing is converted.
    EXPECT_FALSE(wrong.enabled);
    EXPECT_EQ(wrong.config, TarnLockConfig{});
    EXPECT_FALSE(wrong.iconUri);
    // An array is not an object, so it is treated like an empty call.
    EXPECT_FALSE(parseLockConfigureOptions(Json::array()).enabled);
}

} // namespace
} // namespace tarn::signin
