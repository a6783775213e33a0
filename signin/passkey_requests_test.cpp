/*
 * Checks the request helpers from the outside, with small inputs at the edges of each rule:
 * trimming, base64 lengths, the domain list, the user id's limit and the client data's fields. The
 * order test gives several faulty calls and compares the whole message, so it pins both the
 * wording and which fault wins.
 */
#include "signin/passkey_requests.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tarn::signin {
namespace {

// Written already normalized, since the request makers compare the rpId with these entries as they
// stand.
const std::vector<std::string> kPasskeyTestDomains = {"tarn.cz", "login.tarn.cz"};

TEST(PasskeyRequests, RelyingPartyIds) {
    // Only the ends are trimmed, so the inner space in "tarn .cz" fails. Dots need only be
    // present: "a..b-" passes, as empty labels are not looked for.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"  Tarn.CZ\n", "tarn.cz"}, {"a..b-", "a..b-"}, {"localhost", std::nullopt}, {"tarn .cz", std::nullopt},
        {"tärn.cz", std::nullopt},  {"", std::nullopt}, {"  ", std::nullopt},        {"tarn.cz/x", std::nullopt},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(normalizedRelyingPartyId(in), out) << in;
    // The first entry is skipped for its prefix and the last for having no dot, without an error
    // for either.
    EXPECT_EQ(passkeyDomains({"applinks:tarn.cz", "webcredentials:Login.Tarn.cz", "webcredentials:bad"}),
              std::vector<std::string>{"login.tarn.cz"});
}

TEST(PasskeyRequests, Base64UrlBothWays) {
    EXPECT_FALSE(decodeBase64URL("AAAAA")); // 5 characters: length modulo 4 is 1
    // Six characters are 36 bits, four whole bytes with 4 bits over; seven are 42 bits, five bytes
    // with 2 over.
    EXPECT_EQ(decodeBase64URL("AAAAAA"), PasskeyBytes(4, 0));
    EXPECT_EQ(decodeBase64URL("AAAAAAA"), PasskeyBytes(5, 0));
    EXPECT_EQ(decodeBase64URL("-_8"), (PasskeyBytes{0xfb, 0xff}));
    EXPECT_EQ(decodeBase64URL("+/8="), (PasskeyBytes{0xfb, 0xff})); // standard base64 passes too
    EXPECT_EQ(decodeBase64URL(" -_8\n"), (PasskeyBytes{0xfb, 0xff}));
    EXPECT_FALSE(decodeBase64URL(""));
    EXPECT_FALSE(decodeBase64URL("a*bc"));
    EXPECT_FALSE(decodeBase64URL("===="));
    EXPECT_EQ(encodeBase64URL({}), "");
    PasskeyBytes all(256);
    for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    // The lengths 1, 38, 75 and so on up to 223 leave every remainder modulo 3, so each padding
    // case is met. Length 0 is left out because empty text does not decode.
    for (std::size_t n = 1; n <= all.size(); n += 37) {
        PasskeyBytes part(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
        std::string text = encodeBase64URL(part);
        EXPECT_EQ(text.find_first_of("+/="), std::string::npos) << text;
        EXPECT_EQ(decodeBase64URL(text), part);
    }
}

TEST(PasskeyRequests, ChecksInOrderWithTheirMessages) {
    const std::string c = "Y2hhbGxlbmdl";
    auto message = [](const auto& r) { return r ? std::string("ok") : r.error().code + " " + r.error().message; };
    EXPECT_EQ(message(makePasskeyAssertionRequest("bad", "AAAAA", {}, kPasskeyTestDomains)),
              "ERR_INVALID_ARGUMENT Invalid argument: rpId."); // only the first fault
    EXPECT_EQ(message(makePasskeyAssertionRequest("evil.example", c, {}, kPasskeyTestDomains)),
              "ERR_INVALID_ARGUMENT Invalid argument: rpId."); // not one of ours
    EXPECT_EQ(message(makePasskeyAssertionRequest("tarn.cz", "AAAAA", {}, kPasskeyTestDomains)),
              "ERR_INVALID_ARGUMENT Invalid argument: challenge.");
    // The first id decodes and the second is empty; one bad entry is enough to refuse the list.
    EXPECT_EQ(message(makePasskeyAssertionRequest("tarn.cz", c, {"AAAA", ""}, kPasskeyTestDomains)),
              "ERR_INVALID_ARGUMENT Invalid argument: allowCredentialIds.");
    auto ok = makePasskeyAssertionRequest(" LOGIN.tarn.cz ", c, {}, kPasskeyTestDomains);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->rpId, "login.tarn.cz");
    EXPECT_TRUE(ok->allowCredentials.empty());

    // 64 and 65 bytes stand on either side of the user id's limit.
    const std::string id64 = encodeBase64URL(PasskeyBytes(64, 7)), id65 = encodeBase64URL(PasskeyBytes(65, 7));
    EXPECT_TRUE(makePasskeyRegistrationRequest("tarn.cz", c, id64, "jana", {}, kPasskeyTestDomains));
    EXPECT_EQ(message(makePasskeyRegistrationRequest("tarn.cz", c, id65, "jana", {}, kPasskeyTestDomains)),
              "ERR_INVALID_ARGUMENT Invalid argument: userId.");
    EXPECT_EQ(message(makePasskeyRegistrationRequest("tarn.cz", c, "", "jana", {}, kPasskeyTestDomains)),
              "ERR_INVALID_ARGUMENT Invalid argument: userId.");
    EXPECT_EQ(message(makePasskeyRegistrationRequest("tarn.cz", c, id64, "   ", {}, kPasskeyTestDomains)),
              "ERR_INVALID_ARGUMENT Invalid argument: userName.");
    EXPECT_EQ(message(makePasskeyRegistrationRequest("tarn.cz", c, id64, "j", {"%"}, kPasskeyTestDomains)),
              "ERR_INVALID_ARGUMENT Invalid argument: excludeCredentialIds.");
    auto reg =
        makePasskeyRegistrationRequest("tarn.cz", c, id64, "  Jana Nová ", {"AAAA", "AAAA"}, kPasskeyTestDomains);
    ASSERT_TRUE(reg);
    EXPECT_EQ(reg->userName, "Jana Nová");
    EXPECT_EQ(reg->excludeCredentials.size(), 2u); // duplicates stay
}

TEST(PasskeyRequests, ClientDataNamesTheOriginOfTheRpId) {
    // Parsed rather than compared as text, so the test does not depend on the order of the keys.
    // The bytes 1, 2, 3 encode to AQID.
    auto j = nlohmann::json::parse(passkeyClientDataJSON("webauthn.get", PasskeyBytes{1, 2, 3}, "tarn.cz"));
    EXPECT_EQ(j["type"], "webauthn.get");
    EXPECT_EQ(j["challenge"], "AQID");
    EXPECT_EQ(j["origin"], "https://tarn.cz");
    EXPECT_EQ(j["crossOrigin"], false);
}

} // namespace
} // namespace tarn::signin
