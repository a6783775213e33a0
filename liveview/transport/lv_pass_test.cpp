/*
 * Tests pass verification end to end with tokens signed by a key generated for each test.
 * TestSigner uses GnuTLS to make the key, exports its coordinates for the verifier's key table and
 * signs whatever header and payload a test supplies. The fixture joins the two, and the tests
 * start from one valid header and payload and change one thing at a time, so that a refusal can be
 * traced to a single rule. The last tests cover the key table and the strict base64url reading
 * underneath.
 */
#include "transport/lv_pass.h"

#include <gnutls/abstract.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "transport/lv_base64url.h"

namespace tarn::liveview {
namespace {

std::string passB64(std::string_view text) {
    return lvBase64URLEncode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Brings a big-endian integer to exactly 32 bytes. GnuTLS may put a zero byte before a value whose
// top bit is set, or return fewer bytes for a small one: 33 bytes lose the leading zero, 31 bytes
// gain one in front.
std::vector<std::uint8_t> passFixed32(const gnutls_datum_t& d) {
    std::vector<std::uint8_t> v(d.data, d.data + d.size);
    while (v.size() > 32 && v.front() == 0) v.erase(v.begin());
    // The padding goes to the front because the value is big-endian; at the back it would change
    // the number.
    v.insert(v.begin(), 32 - v.size(), 0);
    return v;
}

// A P-256 key made for this run; it signs tokens the way the issuing server does.
class TestSigner {
public:
    TestSigner() {
        gnutls_privkey_init(&key_);
        // The curve is passed in place of a key size, which makes GnuTLS generate on P-256 itself.
        EXPECT_EQ(gnutls_privkey_generate(key_, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0),
                  0);
        gnutls_ecc_curve_t curve{};
        gnutls_datum_t x{}, y{};
        EXPECT_EQ(gnutls_privkey_export_ecc_raw(key_, &curve, &x, &y, nullptr), 0);
        coordinates.x = lvBase64URLEncode(passFixed32(x));
        coordinates.y = lvBase64URLEncode(passFixed32(y));
        // GnuTLS allocated both buffers and the caller frees them; passFixed32 has already copied
        // the bytes.
        gnutls_free(x.data);
        gnutls_free(y.data);
    }
    ~TestSigner() { gnutls_privkey_deinit(key_); }
    // The key handle is freed in the destructor, so a copy would free it twice.
    TestSigner(const TestSigner&) = delete;
    TestSigner& operator=(const TestSigner&) = delete;

    std::vector<std::uint8_t> signRaw(std::string_view message) const {
        // The datum type has no const pointer; signing only reads the message.
        gnutls_datum_t data{reinterpret_cast<unsigned char*>(const_cast<char*>(message.data())),
                            static_cast<unsigned>(message.size())};
        gnutls_datum_t der{}, r{}, s{};
        EXPECT_EQ(gnutls_privkey_sign_data(key_, GNUTLS_DIG_SHA256, 0, &data, &der), 0);
        // GnuTLS signs in DER form, while a JWS carries r and s side by side at fixed width, so
        // the two numbers are taken out and joined as 32 + 32 bytes.
        EXPECT_EQ(gnutls_decode_rs_value(&der, &r, &s), 0);
        auto out = passFixed32(r);
        auto sPart = passFixed32(s);
        out.insert(out.end(), sPart.begin(), sPart.end());
        gnutls_free(der.data);
        gnutls_free(r.data);
        gnutls_free(s.data);
        return out;
    }

    // Signs whatever it is given, valid or not, so that a refused token fails on the changed claim
    // and not on its signature.
    std::string token(const Json& header, const Json& payload, int signatureBytes = 64) const {
        std::string signingInput = passB64(json::dumpJson(header)) + "." + passB64(json::dumpJson(payload));
        return tokenOver(signingInput, signatureBytes);
    }
    // Takes the signed text directly, for tokens whose parts are not both JSON.
    std::string tokenOver(const std::string& signingInput, int signatureBytes = 64) const {
        auto sig = signRaw(signingInput);
        // A size other than 64 cuts the real signature or extends it with zeros, which makes the
        // 63-byte and 65-byte cases.
        sig.resize(static_cast<std::size_t>(signatureBytes), 0);
        return signingInput + "." + lvBase64URLEncode(sig);
    }

    LvPassKeyCoordinates coordinates;

private:
    gnutls_privkey_t key_ = nullptr;
};

constexpr std::int64_t kIat = 1700000000;
const std::string kFingerprint = lvBase64URLEncode(std::vector<std::uint8_t>(32, 0xAB));

// Built anew on each call, so a test may change its copy freely.
Json header() { return Json{{"alg", "ES256"}, {"kid", "k1"}, {"typ", "JWT"}}; }

// The project id has a capital and the name has stray blanks and a tab on purpose: the valid case
// then also shows the lower-casing and the text clean-up.
Json userPayload() {
    return Json{{"aud", "tarn-liveview"},
                {"iss", "tarn"},
                {"iat", kIat},
                {"exp", kIat + 3600},
                {"pid", "Proj-1"},
                {"sub", "user-7"},
                {"role", "viewer"},
                {"name", "  Jana\tNovák "},
                {"cnf", Json{{"x5t#S256", kFingerprint}}}};
}

// Differs from the user's payload in audience and role only.
Json hubPayload() {
    Json p = userPayload();
    p["aud"] = "tarn-liveview-hub";
    p["role"] = "editor";
    return p;
}

class LvPassTest : public ::testing::Test {
protected:
    LvPassTest() : verifier(*LvPassVerifier::create({{"k1", signer.coordinates}})) {}
    // Must stay declared before the verifier: members are initialised in declaration order, and
    // the verifier's key table is built from the signer's coordinates.
    TestSigner signer;
    LvPassVerifier verifier;
};

TEST_F(LvPassTest, ValidUserPass) {
    auto claims = verifier.verifyClientPass(signer.token(header(), userPayload()), "proj-1", kIat + 10);
    ASSERT_TRUE(claims) << lvCaseName(claims.error());
    EXPECT_EQ(claims->userId, "user-7");
    EXPECT_EQ(claims->projectId, "proj-1");
    EXPECT_EQ(claims->role, LvPassRole::viewer);
    EXPECT_EQ(claims->name, "Jana Novák");
    EXPECT_FALSE(claims->title);
    EXPECT_EQ(claims->deviceFingerprint, kFingerprint);
    EXPECT_EQ(claims->expiresAt, kIat + 3600);
}

// Many fresh signatures: about half have r or s with the top bit set.
TEST_F(LvPassTest, EverySignatureShapeVerifies) {
    for (int i = 0; i < 40; ++i) {
        Json p = userPayload();
        // A different name gives each round a different message to sign, and so new values of r
        // and s.
        p["name"] = "n" + std::to_string(i);
        ASSERT_TRUE(verifier.verifyClientPass(signer.token(header(), p), "proj-1", kIat)) << i;
    }
}

TEST_F(LvPassTest, TokenTable) {
    // Both helpers take the JSON by value, so the caller's object stays as it was.
    auto with = [](Json j, const char* key, Json value) {
        j[key] = std::move(value);
        return j;
    };
    auto without = [](Json j, const char* key) {
        j.erase(key);
        return j;
    };
    const std::int64_t now = kIat + 10;
    struct Case {
        const char* name;
        std::string token;
        std::optional<LvPassError> error;
        std::int64_t now;
    };
    std::string good = signer.token(header(), userPayload());
    // Pad header and payload until the token (with its 86-character signature) is exactly 8192 bytes.
    auto padded = [&](std::size_t extra, std::size_t pad) {
        return std::pair{with(header(), "x", std::string(extra, 'y')),
                         with(userPayload(), "pad", std::string(pad, 'x'))};
    };
    // Computes the length without signing: two dots, plus 86 characters for the signature, since
    // 64 bytes are 512 bits and 512 / 6 rounds up to 86.
    auto tokenLength = [](const std::pair<Json, Json>& parts) {
        return passB64(json::dumpJson(parts.first)).size() + passB64(json::dumpJson(parts.second)).size() + 2 + 86;
    };
    // A pad byte adds 4/3 of a character: the search starts just short of the length.
    const std::size_t firstPad = (8192 - tokenLength(padded(0, 0))) * 3 / 4 - 2;
    std::string exact8192;
    for (std::size_t pad = firstPad; exact8192.empty() && pad < 8192; ++pad) {
        // Padding the payload alone can step over the target: 3 bytes encode to 4 characters and 4
        // bytes to 6, so a length of 5 never occurs. Growing the header by up to three bytes
        // shifts the total and makes 8192 reachable.
        for (std::size_t extra = 0; extra < 4; ++extra) {
            const auto parts = padded(extra, pad);
            if (tokenLength(parts) == 8192) {
                exact8192 = signer.token(parts.first, parts.second);
                break;
            }
        }
    }
    // Stops the test if the search found nothing, since the boundary rows below would then prove
    // nothing.
    ASSERT_EQ(exact8192.size(), 8192u);
    // A row without an error must be accepted. Several rows also pin the order of the checks. The
    // 8193-byte token has a spoilt signature too, so malformed shows that the size limit came
    // first. The token with the swapped payload must fail as badSignature, before its claims are
    // looked at. The empty payload is properly signed and so gets as far as JSON parsing. The date
    // rows sit on both sides of each limit: exp + 300 passes, exp + 301 is expired.
    const std::vector<Case> cases{
        {"valid", good, std::nullopt, now},
        {"8192 bytes examined", exact8192, std::nullopt, now},
        {"8193 bytes", exact8192 + "A", LvPassError::malformed, now},
        {"one dot", "a.b", LvPassError::malformed, now},
        {"three dots", good + ".x", LvPassError::malformed, now},
        {"lower-case alg", signer.token(with(header(), "alg", "es256"), userPayload()),
         LvPassError::unsupportedAlgorithm, now},
        {"no alg", signer.token(without(header(), "alg"), userPayload()), LvPassError::unsupportedAlgorithm, now},
        {"typ jwt lower case", signer.token(with(header(), "typ", "jwt"), userPayload()), std::nullopt, now},
        {"typ other", signer.token(with(header(), "typ", "JOSE"), userPayload()), LvPassError::malformed, now},
        {"crit empty array", signer.token(with(header(), "crit", Json::array()), userPayload()), LvPassError::malformed,
         now},
        {"unknown kid", signer.token(with(header(), "kid", "k2"), userPayload()), LvPassError::unknownKey, now},
        {"kid not text", signer.token(with(header(), "kid", 1), userPayload()), LvPassError::unknownKey, now},
        {"63-byte signature", signer.token(header(), userPayload(), 63), LvPassError::badSignature, now},
        {"65-byte signature", signer.token(header(), userPayload(), 65), LvPassError::badSignature, now},
        {"padded signature", good + "=", LvPassError::badSignature, now},
        {"signature over other bytes",
         passB64(json::dumpJson(header())) + "." + passB64("{}") + good.substr(good.rfind('.')),
         LvPassError::badSignature, now},
        {"empty payload part", signer.tokenOver(passB64(json::dumpJson(header())) + "."), LvPassError::malformed, now},
        {"aud array", signer.token(header(), with(userPayload(), "aud", Json::array({"tarn-liveview"}))),
         LvPassError::wrongAudience, now},
        {"hub audience", signer.token(header(), hubPayload()), LvPassError::wrongAudience, now},
        {"issuer", signer.token(header(), with(userPayload(), "iss", "other")), LvPassError::wrongIssuer, now},
        {"iat 1700000000.0", signer.token(header(), with(userPayload(), "iat", 1700000000.0)), std::nullopt, now},
        {"iat .5", signer.token(header(), with(userPayload(), "iat", 1700000000.5)), LvPassError::malformed, now},
        {"iat true", signer.token(header(), with(userPayload(), "iat", true)), LvPassError::malformed, now},
        {"iat -1", signer.token(header(), with(userPayload(), "iat", -1)), LvPassError::malformed, now},
        {"iat 1e12", signer.token(header(), with(userPayload(), "iat", 1e12)), LvPassError::malformed, now},
        {"iat equals exp", signer.token(header(), with(userPayload(), "exp", kIat)), LvPassError::malformed, now},
        {"lifetime 86400", signer.token(header(), with(userPayload(), "exp", kIat + 86400)), std::nullopt, now},
        {"lifetime 86401", signer.token(header(), with(userPayload(), "exp", kIat + 86401)),
         LvPassError::lifetimeTooLong, now},
        {"exp + 300", good, std::nullopt, kIat + 3600 + 300},
        {"exp + 301", good, LvPassError::expired, kIat + 3600 + 301},
        {"iat - 300", good, std::nullopt, kIat - 300},
        {"iat - 301", good, LvPassError::notYetValid, kIat - 301},
        {"clock at its end", good, LvPassError::expired, INT64_MAX},
        {"clock at its start", good, LvPassError::notYetValid, INT64_MIN},
        {"other project", signer.token(header(), with(userPayload(), "pid", "proj-2")), LvPassError::wrongProject, now},
        {"empty pid", signer.token(header(), with(userPayload(), "pid", "")), LvPassError::malformed, now},
        {"sub of 128", signer.token(header(), with(userPayload(), "sub", std::string(128, 's'))), std::nullopt, now},
        {"sub of 129", signer.token(header(), with(userPayload(), "sub", std::string(129, 's'))),
         LvPassError::malformed, now},
        {"role other", signer.token(header(), with(userPayload(), "role", "admin")), LvPassError::malformed, now},
        {"name missing", signer.token(header(), without(userPayload(), "name")), LvPassError::malformed, now},
        {"no cnf", signer.token(header(), without(userPayload(), "cnf")), LvPassError::missingConfirmation, now},
        {"cnf of 31 bytes",
         signer.token(header(), with(userPayload(), "cnf",
                                     Json{{"x5t#S256", lvBase64URLEncode(std::vector<std::uint8_t>(31, 1))}})),
         LvPassError::malformed, now},
        {"cnf padded", signer.token(header(), with(userPayload(), "cnf", Json{{"x5t#S256", kFingerprint + "="}})),
         LvPassError::malformed, now},
    };
    for (const auto& c : cases) {
        // Adds the row's name to a failure, which would otherwise show only the line in the loop.
        SCOPED_TRACE(c.name);
        auto r = verifier.verifyClientPass(c.token, "proj-1", c.now);
        if (c.error) {
            // An assertion and not an expectation, because the next line reads an error that
            // exists only on failure.
            ASSERT_FALSE(r);
            // Compares the names so that a mismatch prints as words.
            EXPECT_EQ(lvCaseName(r.error()), lvCaseName(*c.error));
        } else {
            EXPECT_TRUE(r) << lvCaseName(r.error());
        }
    }
}

TEST_F(LvPassTest, HubPass) {
    // The expected project is in capitals and the pass says "Proj-1": both are lower-cased before
    // they are compared.
    auto claims = verifier.verifyHubPass(signer.token(header(), hubPayload()), "PROJ-1", kIat);
    ASSERT_TRUE(claims);
    EXPECT_EQ(claims->projectId, "proj-1");
    EXPECT_EQ(claims->hubFingerprint, kFingerprint);
    Json viewer = hubPayload();
    viewer["role"] = "viewer";
    // A viewer's pass with the hub audience is correctly signed and addressed, so only the role
    // check can refuse it.
    EXPECT_EQ(verifier.verifyHubPass(signer.token(header(), viewer), "proj-1", kIat).error(), LvPassError::notEditor);
}

TEST_F(LvPassTest, TitleAndAvatar) {
    Json p = userPayload();
    // Nothing but blanks and a line separator: the title comes back present but empty, which is
    // different from absent.
    p["title"] = " \u2028 ";
    p["avatar"] = "HTTPS://cdn.example.com/a.png";
    auto claims = verifier.verifyClientPass(signer.token(header(), p), "proj-1", kIat);
    ASSERT_TRUE(claims);
    EXPECT_EQ(claims->title, std::string());
    // The scheme is matched without regard to case, but the address is kept as it was written.
    EXPECT_EQ(claims->avatar, "HTTPS://cdn.example.com/a.png");
    // In turn: wrong scheme, empty host, no "//" after the scheme, and another scheme altogether.
    // Each loses the avatar while the pass stays valid.
    for (const char* dropped : {"http://cdn.example.com/a.png", "https:///a.png", "https:a.png", "javascript:x"}) {
        p["avatar"] = dropped;
        auto c = verifier.verifyClientPass(signer.token(header(), p), "proj-1", kIat);
        ASSERT_TRUE(c) << dropped;
        EXPECT_FALSE(c->avatar) << dropped;
    }
    // A number is treated as a missing avatar and does not fail the pass.
    p["avatar"] = 5;
    EXPECT_TRUE(verifier.verifyClientPass(signer.token(header(), p), "proj-1", kIat));
}

TEST_F(LvPassTest, KeyTable) {
    EXPECT_FALSE(LvPassVerifier::create({})->hasKeys());
    auto bad = signer.coordinates;
    // 32 bytes encode to 43 characters; the 42 left here hold only 31.
    bad.x = bad.x.substr(1); // 31 bytes
    // The good first key does not save the table: one bad entry fails it all.
    EXPECT_EQ(LvPassVerifier::create({{"k1", signer.coordinates}, {"k2", bad}}).error(), LvPassError::malformed);
    auto offCurve = signer.coordinates;
    // The length is right, so this passes the size check and is left to the key import to refuse.
    offCurve.y = lvBase64URLEncode(std::vector<std::uint8_t>(32, 7));
    EXPECT_FALSE(LvPassVerifier::create({{"k", offCurve}}));
    auto padded = signer.coordinates;
    padded.x += "=";
    EXPECT_FALSE(LvPassVerifier::create({{"k", padded}}));
}

TEST(LvBase64URL, StrictReading) {
    EXPECT_FALSE(lvContainsNonBase64URL(""));
    EXPECT_TRUE(lvContainsNonBase64URL("ab+c"));
    // Five characters leave one over after a group of four, and its 6 bits cannot fill a byte.
    EXPECT_FALSE(lvBase64URLDecode("abcde")); // 4n + 1
    // The characters stand for 62, 63 and 60, that is 111110 111111 111100: the bytes FB FF and
    // two spare zero bits, so encoding gives the same text back.
    EXPECT_EQ(lvBase64URLEncode(*lvBase64URLDecode("-_8")), "-_8");
    // Empty text is a valid encoding of no bytes, not a failure.
    EXPECT_TRUE(lvBase64URLDecode("")->empty());
}

} // namespace
} // namespace tarn::liveview
