/*
 * Builds nested DER from the inside out: tlv wraps finished content in its tag and length, so a
 * length is known before it is written. lvSelfSignedCertificate assembles the part to be signed
 * from constant blocks and encoded fields, signs exactly those bytes, and wraps them together with
 * the algorithm and the signature. The key's form is checked first, and a failed signature is
 * returned as an error with no partial certificate.
 */
#include "transport/lv_certificate.h"

namespace tarn::liveview {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes tlv(std::uint8_t tag, std::span<const std::uint8_t> content) {
    Bytes out{tag};
    auto len = lvDERLength(content.size());
    out.insert(out.end(), len.begin(), len.end());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

void append(Bytes& out, std::span<const std::uint8_t> more) { out.insert(out.end(), more.begin(), more.end()); }

const Bytes kEcdsaWithSha256{0x30, 0x0a, 0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x03, 0x02};
const Bytes kVersion3{0xa0, 0x03, 0x02, 0x01, 0x02};
// The length bytes in this constant already cover the key appended after it, hence the strict size
// check in lvSelfSignedCertificate.
const Bytes kSpkiPrefix{0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01,
                        0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
const Bytes kExtensions{// basic constraints: critical, not a CA
                        0x30, 0x0c, 0x06, 0x03, 0x55, 0x1d, 0x13, 0x01, 0x01, 0xff, 0x04, 0x02, 0x30, 0x00,
                        // key usage: critical, digitalSignature
                        0x30, 0x0e, 0x06, 0x03, 0x55, 0x1d, 0x0f, 0x01, 0x01, 0xff, 0x04, 0x04, 0x03, 0x02, 0x07, 0x80,
                        // extended key usage: serverAuth
                        0x30, 0x13, 0x06, 0x03, 0x55, 0x1d, 0x25, 0x04, 0x0c, 0x30, 0x0a, 0x06, 0x08, 0x2b, 0x06, 0x01,
                        0x05, 0x05, 0x07, 0x03, 0x01};

struct Civil {
    std::int64_t year;
    int month, day, hour, minute, second;
};

// Proleptic Gregorian date of a day count since 1970 (Howard Hinnant's days-to-civil).
Civil civilFromUnix(std::int64_t t) {
    std::int64_t days = t / 86400;
    std::int64_t secs = t % 86400;
    // Division rounds toward zero, so times before 1970 need a floor: -1 gives day 0 and second
    // -1, corrected to day -1 and second 86399, which is 1969-12-31 23:59:59.
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    // Years are counted from 1 March, which puts a leap day at the very end. Day 11016 gives z
    // 730484, era 4, doe 146096, yoe 399, doy 365 and mp 11, hence day 29, month 2 and, with one
    // year added for January and February, 2000.
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    return {y, m, d, static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60)};
}

} // namespace

// Below 128 the length is its own single byte. From there on the first byte is 0x80 plus the
// number of big-endian bytes that follow: 300 gives 82 01 2c.
std::vector<std::uint8_t> lvDERLength(std::size_t length) {
    if (length < 128) return {static_cast<std::uint8_t>(length)};
    Bytes digits;
    for (std::size_t n = length; n > 0; n >>= 8) digits.insert(digits.begin(), static_cast<std::uint8_t>(n & 0xff));
    Bytes out{static_cast<std::uint8_t>(0x80 + digits.size())};
    append(out, digits);
    return out;
}

std::vector<std::uint8_t> lvDERInteger(std::span<const std::uint8_t> unsignedBigEndian) {
    auto value = unsignedBigEndian;
    while (!value.empty() && value.front() == 0) value = value.subspan(1);
    Bytes content;
    // DER integers are signed, so 80 alone would read as -128. Empty or all-zero input still needs
    // one content byte and becomes 0.
    if (value.empty() || (value.front() & 0x80) != 0) content.push_back(0);
    append(content, value);
    return tlv(0x02, content);
}

std::string lvTwoDigits(int value) { return value < 10 ? "0" + std::to_string(value) : std::to_string(value); }

std::vector<std::uint8_t> lvDERTime(std::int64_t unixSeconds) {
    const Civil c = civilFromUnix(unixSeconds);
    // UTCTime carries only two year digits, so tag and text must switch together: 2049 is written
    // 49 under 0x17, 2050 in full under 0x18.
    const bool utcTime = c.year >= 1950 && c.year <= 2049;
    std::string text = utcTime ? lvTwoDigits(static_cast<int>(c.year % 100)) : std::to_string(c.year);
    text += lvTwoDigits(c.month) + lvTwoDigits(c.day) + lvTwoDigits(c.hour) + lvTwoDigits(c.minute) +
            lvTwoDigits(c.second) + "Z";
    return tlv(utcTime ? 0x17 : 0x18, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Expected<std::vector<std::uint8_t>, LvCertificateError> lvSignECDSASHA256(std::span<const std::uint8_t> data,
                                                                          const security::P256PrivateKey& key) {
    auto sig = key.signDer(data);
    if (!sig || sig->empty()) return unexpected(LvCertificateError::signingFailed);
    return *sig;
}

Expected<std::vector<std::uint8_t>, LvCertificateError>
lvSelfSignedCertificate(std::span<const std::uint8_t> publicKey, std::string_view commonName,
                        std::span<const std::uint8_t> serial, std::int64_t notBefore, std::int64_t notAfter,
                        const security::P256PrivateKey& signingKey) {
    // The size is tested first, so publicKey[0] is not read from an empty span.
    if (publicKey.size() != security::kP256PointSize || publicKey[0] != 0x04)
        return unexpected(LvCertificateError::invalidPublicKey);

    Bytes attribute{0x06, 0x03, 0x55, 0x04, 0x03};
    append(attribute,
           tlv(0x0c, std::span(reinterpret_cast<const std::uint8_t*>(commonName.data()), commonName.size())));
    const Bytes name = tlv(0x30, tlv(0x31, tlv(0x30, attribute)));

    Bytes validity = lvDERTime(notBefore);
    append(validity, lvDERTime(notAfter));

    Bytes spki = kSpkiPrefix;
    append(spki, publicKey);

    Bytes tbsContent = kVersion3;
    append(tbsContent, lvDERInteger(serial));
    // The algorithm stands here and again after the signed part; X.509 requires the two to be the
    // same.
    append(tbsContent, kEcdsaWithSha256);
    append(tbsContent, name);
    append(tbsContent, tlv(0x30, validity));
    append(tbsContent, name);
    append(tbsContent, spki);
    append(tbsContent, tlv(0xa3, tlv(0x30, kExtensions)));
    const Bytes tbs = tlv(0x30, tbsContent);

    auto signature = lvSignECDSASHA256(tbs, signingKey);
    if (!signature) return unexpected(signature.error());
    // A BIT STRING begins with its count of unused bits, 0 here since a signature is whole bytes.
    Bytes bitString{0x00};
    append(bitString, *signature);

    Bytes certificate = tbs;
    append(certificate, kEcdsaWithSha256);
    append(certificate, tlv(0x03, bitString));
    return tlv(0x30, certificate);
}

} // namespace tarn::liveview
