#pragma once
// The device's self-signed X.509 certificate, built as DER byte by byte:
// version 3, one common name as issuer and subject, a P-256 key, three fixed
// extensions, ECDSA with SHA-256. Peers trust it by fingerprint, not chain.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"
#include "security/crypto.h"

namespace tarn::liveview {

enum class LvCertificateError { invalidPublicKey, signingFailed };

std::vector<std::uint8_t> lvDERLength(std::size_t length);
// An unsigned big-endian number; leading zeros dropped, 00 put in front of a set top bit.
std::vector<std::uint8_t> lvDERInteger(std::span<const std::uint8_t> unsignedBigEndian);
// Seconds since 1970 (UTC): UTCTime for 1950–2049, GeneralizedTime otherwise.
std::vector<std::uint8_t> lvDERTime(std::int64_t unixSeconds);
std::string lvTwoDigits(int value);

// ECDSA over SHA-256 of data, as a DER signature.
Expected<std::vector<std::uint8_t>, LvCertificateError> lvSignECDSASHA256(std::span<const std::uint8_t> data,
                                                                          const security::P256PrivateKey& key);

// publicKey: the uncompressed 65-byte point of signingKey's pair.
Expected<std::vector<std::uint8_t>, LvCertificateError>
lvSelfSignedCertificate(std::span<const std::uint8_t> publicKey, std::string_view commonName,
                        std::span<const std::uint8_t> serial, std::int64_t notBefore, std::int64_t notAfter,
                        const security::P256PrivateKey& signingKey);

} // namespace tarn::liveview
