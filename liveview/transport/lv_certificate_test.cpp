/*
 * Checks the encoders against literal bytes, then whole certificates by offset, with the security
 * functions and with the openssl command. build makes a certificate for a given key and cuts it
 * back into the signed part and the signature, so that both can be verified separately. Its
 * offsets rely on the certificate and the signed part each having a four-byte header, which holds
 * for contents of 256 to 65535 bytes.
 */
#include "transport/lv_certificate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "testing/temp_dir.h"

namespace tarn::liveview {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string hex(std::span<const std::uint8_t> bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string text(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(LvCertificate, BuildingBlocks) {
    // 127 and 128 lie on either side of the switch to the long form, and 65536 is the first length
    // to need three bytes.
    EXPECT_EQ(hex(lvDERLength(127)), "7f");
    EXPECT_EQ(hex(lvDERLength(128)), "81 80");
    EXPECT_EQ(hex(lvDERLength(255)), "81 ff");
    EXPECT_EQ(hex(lvDERLength(267)), "82 01 0b");
    EXPECT_EQ(hex(lvDERLength(65536)), "83 01 00 00");

    struct IntCase {
        Bytes serial;
        const char* der;
    };
    const IntCase ints[] = {
        {{0x00, 0x00, 0x81}, "02 02 00 81"},
        {{0x00, 0x00}, "02 01 00"},
        {{0x7f}, "02 01 7f"},
        {{}, "02 01 00"},
        {{0x80}, "02 02 00 80"},
    };
    for (const auto& c : ints) EXPECT_EQ(hex(lvDERInteger(c.serial)), c.der) << c.der;

    struct TimeCase {
        std::int64_t t;
        std::uint8_t tag;
        const char* text;
    };
    // Two pairs straddle the ends of the UTCTime range by one second; the odd second before 1950
    // also exercises the floor for negative times.
    const TimeCase times[] = {
        {1735787045, 0x17, "250102030405Z"},   // 2025-01-02 03:04:05
        {-631152001, 0x18, "19491231235959Z"}, // 1949-12-31 23:59:59
        {-631152000, 0x17, "500101000000Z"},   // 1950-01-01 00:00:00
        {2524608000, 0x18, "20500101000000Z"}, // 2050-01-01
        {2524607999, 0x17, "491231235959Z"},   // 2049-12-31 23:59:59
        {951782400, 0x17, "000229000000Z"},    // a leap day
    };
    for (const auto& c : times) {
        auto der = lvDERTime(c.t);
        ASSERT_GE(der.size(), 2U);
        EXPECT_EQ(der[0], c.tag) << c.text;
        // Time values are short, so a single length byte follows the tag and the text starts at
        // offset 2.
        EXPECT_EQ(der[1], der.size() - 2) << c.text;
        EXPECT_EQ(text(std::span(der).subspan(2)), c.text);
    }
    EXPECT_EQ(lvTwoDigits(7), "07");
    EXPECT_EQ(lvTwoDigits(12), "12");
}

struct Built {
    Bytes der;
    Bytes tbs;
    Bytes signature;
    Bytes point;
};

Built build(const security::P256PrivateKey& key, std::int64_t notBefore = 1735787045) {
    Built out;
    out.point = *key.publicX963();
    Bytes serial(16, 0x11);
    // A first byte with a clear top bit gets no extra 00, so the serial is exactly 16 content
    // bytes.
    serial[0] = 0x42;
    // The validity added here, 315360000 seconds, is 3650 days.
    auto der = lvSelfSignedCertificate(out.point, "Tarn Live View", serial, notBefore, notBefore + 315360000, key);
    EXPECT_TRUE(der);
    if (!der) return out;
    out.der = *der;
    // 30 82 xx xx, then the TBS: 30 82 and two length bytes.
    const std::size_t tbsSize = 4 + ((std::size_t{(*der)[6]} << 8) | (*der)[7]);
    // tbsSize includes the part's own four header bytes, because the signature covers them too:
    // length bytes 01 0b give 4 + 267 = 271.
    out.tbs.assign(der->begin() + 4, der->begin() + 4 + static_cast<std::ptrdiff_t>(tbsSize));
    const std::size_t sigAt = 4 + tbsSize + 12;
    // 03 len 00 signature
    const std::size_t lenBytes = (*der)[sigAt + 1] < 0x80 ? 1 : 1 + ((*der)[sigAt + 1] & 0x7f);
    // Steps over the tag, the length bytes and the leading 00. A length byte of 47 stands alone,
    // while 81 means that one more follows.
    out.signature.assign(der->begin() + static_cast<std::ptrdiff_t>(sigAt + 1 + lenBytes + 1), der->end());
    return out;
}

TEST(LvCertificate, LayoutOfTheDeviceCertificate) {
    auto key = security::P256PrivateKey::generate();
    ASSERT_TRUE(key);
    auto c = build(*key);
    ASSERT_FALSE(c.der.empty());
    EXPECT_EQ(c.tbs.size(), 271U);
    EXPECT_EQ(hex(std::span(c.tbs).first(4)), "30 82 01 0b");
    // version, serial 02 10 ..., algorithm, then the 27-byte name.
    EXPECT_EQ(hex(std::span(c.tbs).subspan(4, 7)), "a0 03 02 01 02 02 10");
    // Header 4, version 5, serial 2 + 16 and algorithm 12 put the name at offset 39.
    const std::size_t nameAt = 4 + 5 + 18 + 12;
    EXPECT_EQ(hex(std::span(c.tbs).subspan(nameAt, 13)), "30 19 31 17 30 15 06 03 55 04 03 0c 0e");
    EXPECT_EQ(text(std::span(c.tbs).subspan(nameAt + 13, 14)), "Tarn Live View");
    // The name takes 27 bytes, 13 of framing and 14 of text. The validity after it holds two times
    // of 2 + 13 bytes, 30 in all, written 1e.
    EXPECT_EQ(hex(std::span(c.tbs).subspan(nameAt + 27, 4)), "30 1e 17 0d");
    EXPECT_EQ(text(std::span(c.tbs).subspan(nameAt + 31, 13)), "250102030405Z");
    // The signature is ECDSA over the TBS by the key.
    EXPECT_TRUE(security::P256PublicKey::fromX963(c.point)->verifyDer(c.tbs, c.signature));
    EXPECT_EQ(security::certificateP256PublicKey(c.der), c.point);
}

TEST(LvCertificate, KeysInOtherFormsAreRefusedBeforeSigning) {
    auto key = security::P256PrivateKey::generate();
    ASSERT_TRUE(key);
    auto point = *key->publicX963();
    Bytes raw(point.begin() + 1, point.end());
    Bytes compressed(point.begin(), point.begin() + 33);
    compressed[0] = 0x02;
    // Sizes 64, 33 and 0 all differ from 65, so the three are turned away before the signing key
    // is used.
    for (const Bytes& bad : {raw, compressed, Bytes{}}) {
        auto der = lvSelfSignedCertificate(bad, "Tarn Live View", Bytes{1}, 0, 1, *key);
        ASSERT_FALSE(der);
        EXPECT_EQ(der.error(), LvCertificateError::invalidPublicKey);
    }
}

TEST(LvCertificate, OpenSSLParsesItAndAcceptsItsSignature) {
    if (std::system("openssl version >/dev/null 2>&1") != 0) GTEST_SKIP() << "openssl is not installed";
    auto key = security::P256PrivateKey::generate();
    ASSERT_TRUE(key);
    auto c = build(*key, 2524608000); // GeneralizedTime dates too
    testutil::TempDir tmp;
    auto write = [&](const char* name, const Bytes& bytes) {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // openssl opens it.
        std::ofstream(tmp / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    write("cert.der", c.der);
    write("tbs.bin", c.tbs);
    write("sig.bin", c.signature);
    const std::string dir = tmp.path().string();
    const std::string parse = "openssl x509 -inform DER -in '" + dir + "/cert.der' -noout -text > '" + dir +
                              "/text.txt' && openssl x509 -inform DER -in '" + dir + "/cert.der' -noout -pubkey > '" +
                              dir + "/pub.pem'";
    ASSERT_EQ(std::system(parse.c_str()), 0);
    std::stringstream printed;
    printed << std::ifstream(tmp / "text.txt").rdbuf();
    for (const char* expected : {"Version: 3", "CN = Tarn Live View", "ecdsa-with-SHA256", "prime256v1", "CA:FALSE",
                                 "Digital Signature", "TLS Web Server Authentication", "2050"})
        EXPECT_NE(printed.str().find(expected), std::string::npos) << expected;
    // Verifies the cut-out signature with the public key that openssl itself read from the
    // certificate, independently of the project's own verification.
    const std::string verify = "openssl dgst -sha256 -verify '" + dir + "/pub.pem' -signature '" + dir + "/sig.bin' '" +
                               dir + "/tbs.bin' >/dev/null";
    EXPECT_EQ(std::system(verify.c_str()), 0);
}

} // namespace
} // namespace tarn::liveview
