/*
 * Exercises digests, random bytes, P-256 keys and signature encodings. Digests are held against
 * fixed expected values. Key tests generate fresh keys, so they check relations instead: what one
 * half signs the other verifies, and a changed message, signature or key is refused. The encoding
 * test uses hand-made r and s values to reach the edge cases of DER integers.
 */
#include "security/crypto.h"

#include <gtest/gtest.h>

#include <string>

namespace tarn::security {
namespace {

// Writes the high half of the byte first, so 0xba becomes "ba".
std::string hex(std::span<const std::uint8_t> bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::span<const std::uint8_t> bytesOf(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Crypto, DigestsMatchPublishedVectors) {
    EXPECT_EQ(hex(sha256(bytesOf("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // RFC 4231, test case 2.
    EXPECT_EQ(hex(hmacSha256(bytesOf("Jefe"), std::string_view("what do ya want for nothing?"))),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(Crypto, DigestInPiecesEqualsTheWholeAndSignaturesVerifyByDigest) {
    Sha256Hasher hasher;
    // The empty piece in the middle must leave the digest of "abc" unchanged.
    for (std::string_view piece : {"a", "", "bc"}) hasher.update(bytesOf(piece));
    EXPECT_EQ(hex(hasher.finish()), hex(sha256(bytesOf("abc"))));
    hasher.update(bytesOf("abc")); // starts again after finish
    EXPECT_EQ(hex(hasher.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    auto key = P256PrivateKey::generate();
    ASSERT_TRUE(key);
    auto pub = P256PublicKey::fromX963(*key->publicX963());
    auto der = key->signDer(bytesOf("archive bytes"));
    ASSERT_TRUE(pub && der);
    EXPECT_TRUE(pub->verifyDigestDer(sha256(bytesOf("archive bytes")), *der));
    EXPECT_FALSE(pub->verifyDigestDer(sha256(bytesOf("archive bytez")), *der));
    // Bytes that are not DER must give false, just as a wrong signature does.
    EXPECT_FALSE(pub->verifyDigestDer(sha256(bytesOf("archive bytes")), bytesOf("not a signature")));
}

TEST(Crypto, RandomBytesDiffer) {
    auto a = randomBytes(32);
    auto b = randomBytes(32);
    EXPECT_EQ(a.size(), 32U);
    // Two equal 32-byte draws are too unlikely to matter, so equality here would mean a broken
    // generator.
    EXPECT_NE(a, b);
}

TEST(Crypto, SignaturesVerifyOnlyForTheirMessageAndKey) {
    auto key = P256PrivateKey::generate();
    ASSERT_TRUE(key);
    auto point = key->publicX963();
    ASSERT_TRUE(point);
    ASSERT_EQ(point->size(), kP256PointSize);
    EXPECT_EQ((*point)[0], 0x04);
    auto pub = P256PublicKey::fromX963(*point);
    ASSERT_TRUE(pub);

    auto der = key->signDer(bytesOf("message"));
    ASSERT_TRUE(der);
    EXPECT_TRUE(pub->verifyDer(bytesOf("message"), *der));
    EXPECT_FALSE(pub->verifyDer(bytesOf("messagf"), *der));
    auto raw = key->signRaw(bytesOf("message"));
    ASSERT_TRUE(raw);
    EXPECT_TRUE(pub->verifyRaw(bytesOf("message"), *raw));
    auto flipped = *raw;
    // Byte 63 is the lowest byte of s, so the signature keeps a valid shape and only its number is
    // wrong.
    flipped[63] ^= 1;
    EXPECT_FALSE(pub->verifyRaw(bytesOf("message"), flipped));

    auto other = P256PrivateKey::generate();
    ASSERT_TRUE(other);
    // The message and signature are the valid pair from above; only the key differs.
    EXPECT_FALSE(P256PublicKey::fromX963(*other->publicX963())->verifyDer(bytesOf("message"), *der));
}

TEST(Crypto, SignatureFormsConvert) {
    // r with its top bit set (DER adds a 00), s with leading zero bytes (DER drops them).
    std::array<std::uint8_t, 64> raw{};
    raw[0] = 0x80;
    raw[31] = 1;
    raw[62] = 0x01;
    raw[63] = 0x02;
    auto der = ecdsaRawToDer(raw);
    ASSERT_TRUE(der);
    // 30 27 opens a sequence of 39 bytes: 35 for r (02 21, then 00 and its 32 bytes) and 4 for s.
    EXPECT_EQ(hex(std::span(*der).subspan(0, 5)), "3027022100");
    // s shrinks to tag 02, length 02 and the value 01 02.
    EXPECT_EQ(hex(std::span(*der).last(4)), "02020102");
    auto back = ecdsaDerToRaw(*der);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, raw);

    EXPECT_FALSE(ecdsaRawToDer(std::vector<std::uint8_t>(63)));
    EXPECT_FALSE(ecdsaDerToRaw({}));
    // Cut short: the sequence announces 3 bytes but has 2, and the integer's single byte is
    // absent.
    EXPECT_FALSE(ecdsaDerToRaw(std::vector<std::uint8_t>{0x30, 0x03, 0x02, 0x01}));
    // r of 33 significant bytes does not fit.
    std::vector<std::uint8_t> big{0x30, 0x26, 0x02, 0x21};
    // With no leading zero to strip, all 33 bytes count. The DER is well formed (0x26 = 38 = 35
    // for r + 3 for s), so the refusal comes from the 32-byte limit.
    big.insert(big.end(), 33, 0x7f);
    big.insert(big.end(), {0x02, 0x01, 0x01});
    EXPECT_FALSE(ecdsaDerToRaw(big));
}

TEST(Crypto, Pkcs8RoundTripKeepsTheKey) {
    auto key = P256PrivateKey::generate();
    ASSERT_TRUE(key);
    auto der = key->pkcs8();
    ASSERT_TRUE(der);
    auto again = P256PrivateKey::fromPkcs8(*der);
    ASSERT_TRUE(again);
    // The public point follows from the private key, so equal points show that the same key came
    // back.
    EXPECT_EQ(*again->publicX963(), *key->publicX963());
    auto sig = again->signDer(bytesOf("x"));
    ASSERT_TRUE(sig);
    EXPECT_TRUE(P256PublicKey::fromX963(*key->publicX963())->verifyDer(bytesOf("x"), *sig));

    EXPECT_FALSE(P256PrivateKey::fromPkcs8({}));
    auto cut = *der;
    cut.resize(cut.size() / 2);
    EXPECT_FALSE(P256PrivateKey::fromPkcs8(cut));
}

TEST(Crypto, PublicPointsAreChecked) {
    auto point = *P256PrivateKey::generate()->publicX963();
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    auto offCurve = point;
    // Byte 64 is the lowest byte of y. One x has at most two matching y values, so the altered
    // point is, for all practical purposes, off the curve.
    offCurve[64] ^= 1;
    auto compressedPrefix = point;
    // 02 announces a compressed point; fromX963() takes only the uncompressed form, marked 04.
    compressedPrefix[0] = 0x02;
    const Case cases[] = {
        {"off the curve", offCurve},
        {"wrong prefix", compressedPrefix},
        {"64 bytes without prefix", std::vector<std::uint8_t>(point.begin() + 1, point.end())},
        {"empty", {}},
    };
    for (const auto& c : cases) EXPECT_FALSE(P256PublicKey::fromX963(c.bytes)) << c.name;
    // The untouched point must still pass, which shows that the refusals above come from the
    // changes.
    EXPECT_TRUE(P256PublicKey::fromX963(point));
}

} // namespace
} // namespace tarn::security
