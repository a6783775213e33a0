#pragma once
// The one place the program asks GnuTLS for cryptography: digests, HMAC,
// secure random bytes and P-256 ECDSA keys and signatures.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tarn::security {

using Bytes = std::vector<std::uint8_t>;
using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::span<const std::uint8_t> data);

// SHA-256 of data that arrives in pieces (a large file read in chunks).
class Sha256Hasher {
public:
    Sha256Hasher();
    ~Sha256Hasher();
    Sha256Hasher(const Sha256Hasher&) = delete;
    Sha256Hasher& operator=(const Sha256Hasher&) = delete;
    void update(std::span<const std::uint8_t> data);
    // The digest of everything so far; the hasher starts again empty.
    Sha256Digest finish();

private:
    void* hash_ = nullptr; // gnutls_hash_hd_t
};
Sha256Digest hmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message);
inline Sha256Digest hmacSha256(std::span<const std::uint8_t> key, std::string_view message) {
    return hmacSha256(key, std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
}

// From the system's secure generator; there is no weaker fallback (a
// failing generator ends the process).
void randomFill(std::span<std::uint8_t> out);
Bytes randomBytes(std::size_t n);

// ECDSA signatures as DER SEQUENCE { r, s } and as r ‖ s of 32 bytes each.
std::optional<std::array<std::uint8_t, 64>> ecdsaDerToRaw(std::span<const std::uint8_t> der);
std::optional<Bytes> ecdsaRawToDer(std::span<const std::uint8_t> raw);

inline constexpr std::size_t kP256PointSize = 65; // 04 ‖ x ‖ y

class P256PublicKey {
public:
    // Uncompressed X9.63 point; a point off the curve gives nothing.
    static std::optional<P256PublicKey> fromX963(std::span<const std::uint8_t> point);
    static std::optional<P256PublicKey> fromXY(std::span<const std::uint8_t> x, std::span<const std::uint8_t> y);

    bool verifyDer(std::span<const std::uint8_t> message, std::span<const std::uint8_t> der) const;
    // A signature of a message of which only the SHA-256 digest is at hand.
    bool verifyDigestDer(const Sha256Digest& digest, std::span<const std::uint8_t> der) const;
    bool verifyRaw(std::span<const std::uint8_t> message, std::span<const std::uint8_t> raw) const;
    const Bytes& x963() const { return point_; }

private:
    Bytes point_;
};

// The P-256 public point of a DER X.509 certificate; nothing for another key or no certificate.
std::optional<Bytes> certificateP256PublicKey(std::span<const std::uint8_t> der);

class P256PrivateKey {
public:
    ~P256PrivateKey();
    P256PrivateKey(P256PrivateKey&&) noexcept;
    P256PrivateKey& operator=(P256PrivateKey&&) noexcept;
    P256PrivateKey(const P256PrivateKey&) = delete;
    P256PrivateKey& operator=(const P256PrivateKey&) = delete;

    static std::optional<P256PrivateKey> generate();
    // Unencrypted PKCS#8 DER; anything but a P-256 key gives nothing.
    static std::optional<P256PrivateKey> fromPkcs8(std::span<const std::uint8_t> der);
    std::optional<Bytes> pkcs8() const;
    std::optional<Bytes> publicX963() const;

    // ECDSA over SHA-256 of the message.
    std::optional<Bytes> signDer(std::span<const std::uint8_t> message) const;
    std::optional<std::array<std::uint8_t, 64>> signRaw(std::span<const std::uint8_t> message) const;

    // The GnuTLS x509 private key (gnutls_x509_privkey_t), for TLS credentials.
    void* gnutlsX509Key() const;

private:
    struct Impl;
    explicit P256PrivateKey(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace tarn::security
