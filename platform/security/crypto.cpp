/*
 * Wraps GnuTLS behind byte spans and fixed-size arrays. Digest, HMAC and random failures end the
 * process, while key, signature and certificate functions report failure as an empty optional or
 * false. Inputs are lent to GnuTLS as datums without copying, and most outputs it allocates are
 * copied out and freed by take(). Integers pass through fixed32(), since their encoded length
 * varies but points and raw signatures need exactly 32 bytes for each part. A private key keeps
 * two linked GnuTLS handles, while a public key keeps only its point and builds a handle for each
 * verification.
 */
#include "security/crypto.h"

#include <gnutls/abstract.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <algorithm>
#include <cstdlib>

namespace tarn::security {
namespace {

// Borrows the span's memory, so the datum must not outlive it or be given to take(), which would
// free it. The const_cast is there only because the datum type has a non-const pointer.
gnutls_datum_t datum(std::span<const std::uint8_t> bytes) {
    return gnutls_datum_t{const_cast<unsigned char*>(bytes.data()), static_cast<unsigned>(bytes.size())};
}

// Takes a GnuTLS-allocated datum.
Bytes take(gnutls_datum_t& d) {
    Bytes out(d.data, d.data + d.size);
    gnutls_free(d.data);
    // Cleared so that the caller's datum keeps no pointer to freed memory.
    d = {};
    return out;
}

// An unsigned big-endian integer as exactly 32 bytes; a larger value gives nothing.
std::optional<std::array<std::uint8_t, 32>> fixed32(std::span<const std::uint8_t> value) {
    while (!value.empty() && value.front() == 0) value = value.subspan(1);
    // Counted after the leading zeros are gone, so a 33-byte integer with a 00 sign byte still
    // fits.
    if (value.size() > 32) return std::nullopt;
    std::array<std::uint8_t, 32> out{};
    // Aligned to the right: the value 01 02 lands in the last two bytes, with 30 zeros before it.
    std::copy(value.begin(), value.end(), out.end() - static_cast<std::ptrdiff_t>(value.size()));
    return out;
}

} // namespace

Sha256Digest sha256(std::span<const std::uint8_t> data) {
    Sha256Digest out{};
    // Only an unknown algorithm fails; SHA-256 is always there.
    if (gnutls_hash_fast(GNUTLS_DIG_SHA256, data.data(), data.size(), out.data()) < 0) std::abort();
    return out;
}

Sha256Hasher::Sha256Hasher() {
    gnutls_hash_hd_t h = nullptr;
    if (gnutls_hash_init(&h, GNUTLS_DIG_SHA256) < 0) std::abort();
    // From here until the destructor the handle is live, because a failed init aborts.
    hash_ = h;
}

// A null output discards whatever was hashed since the last finish().
Sha256Hasher::~Sha256Hasher() { gnutls_hash_deinit(static_cast<gnutls_hash_hd_t>(hash_), nullptr); }

void Sha256Hasher::update(std::span<const std::uint8_t> data) {
    // An empty piece changes nothing in the digest, so it is skipped without calling GnuTLS.
    if (!data.empty() && gnutls_hash(static_cast<gnutls_hash_hd_t>(hash_), data.data(), data.size()) < 0) std::abort();
}

Sha256Digest Sha256Hasher::finish() {
    Sha256Digest out{};
    gnutls_hash_output(static_cast<gnutls_hash_hd_t>(hash_), out.data()); // also resets it
    return out;
}

Sha256Digest hmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
    Sha256Digest out{};
    if (gnutls_hmac_fast(GNUTLS_MAC_SHA256, key.data(), key.size(), message.data(), message.size(), out.data()) < 0)
        std::abort();
    return out;
}

void randomFill(std::span<std::uint8_t> out) {
    if (out.empty()) return;
    if (gnutls_rnd(GNUTLS_RND_RANDOM, out.data(), out.size()) < 0) std::abort(); // no weak fallback
}

Bytes randomBytes(std::size_t n) {
    Bytes out(n);
    randomFill(out);
    return out;
}

std::optional<std::array<std::uint8_t, 64>> ecdsaDerToRaw(std::span<const std::uint8_t> der) {
    if (der.empty()) return std::nullopt;
    gnutls_datum_t in = datum(der);
    gnutls_datum_t r{}, s{};
    if (gnutls_decode_rs_value(&in, &r, &s) < 0) return std::nullopt;
    // Both integers are taken before either is checked, so an oversized r cannot leave s unfreed.
    auto rb = take(r);
    auto sb = take(s);
    auto r32 = fixed32(rb);
    auto s32 = fixed32(sb);
    if (!r32 || !s32) return std::nullopt;
    std::array<std::uint8_t, 64> out{};
    std::copy(r32->begin(), r32->end(), out.begin());
    std::copy(s32->begin(), s32->end(), out.begin() + 32);
    return out;
}

// Fixed 32-byte halves go in and DER of varying length comes out, as DER integers drop leading
// zeros and gain a 00 when the top bit is set.
std::optional<Bytes> ecdsaRawToDer(std::span<const std::uint8_t> raw) {
    if (raw.size() != 64) return std::nullopt;
    gnutls_datum_t r = datum(raw.first(32));
    gnutls_datum_t s = datum(raw.subspan(32));
    gnutls_datum_t der{};
    if (gnutls_encode_rs_value(&der, &r, &s) < 0) return std::nullopt;
    return take(der);
}

std::optional<P256PublicKey> P256PublicKey::fromX963(std::span<const std::uint8_t> point) {
    // The size is tested first, so point[0] is never read from an empty span.
    if (point.size() != kP256PointSize || point[0] != 0x04) return std::nullopt;
    return fromXY(point.subspan(1, 32), point.subspan(33, 32));
}

std::optional<P256PublicKey> P256PublicKey::fromXY(std::span<const std::uint8_t> x, std::span<const std::uint8_t> y) {
    if (x.size() != 32 || y.size() != 32) return std::nullopt;
    gnutls_pubkey_t key = nullptr;
    if (gnutls_pubkey_init(&key) < 0) return std::nullopt;
    gnutls_datum_t dx = datum(x);
    gnutls_datum_t dy = datum(y);
    // GnuTLS checks a point only when it is used; refuse one off the curve now.
    const bool ok = gnutls_pubkey_import_ecc_raw(key, GNUTLS_ECC_CURVE_SECP256R1, &dx, &dy) >= 0 &&
                    gnutls_pubkey_verify_params(key) == 0;
    // Released before the result is looked at, so both outcomes free it. The handle served only to
    // check the point; the object keeps just the bytes.
    gnutls_pubkey_deinit(key);
    if (!ok) return std::nullopt;
    P256PublicKey out;
    out.point_.reserve(kP256PointSize);
    // The layout that the verify methods slice: the prefix at 0, x at 1 to 32, y at 33 to 64.
    out.point_.push_back(0x04);
    out.point_.insert(out.point_.end(), x.begin(), x.end());
    out.point_.insert(out.point_.end(), y.begin(), y.end());
    return out;
}

// Expects a key made by one of the factories, so that point_ holds 65 bytes. GnuTLS hashes the
// message itself. A failed import, malformed DER and a signature that does not match all give
// false.
bool P256PublicKey::verifyDer(std::span<const std::uint8_t> message, std::span<const std::uint8_t> der) const {
    gnutls_pubkey_t key = nullptr;
    if (gnutls_pubkey_init(&key) < 0) return false;
    gnutls_datum_t dx = datum(std::span(point_).subspan(1, 32));
    gnutls_datum_t dy = datum(std::span(point_).subspan(33, 32));
    gnutls_datum_t data = datum(message);
    gnutls_datum_t sig = datum(der);
    const bool ok = gnutls_pubkey_import_ecc_raw(key, GNUTLS_ECC_CURVE_SECP256R1, &dx, &dy) >= 0 &&
                    gnutls_pubkey_verify_data2(key, GNUTLS_SIGN_ECDSA_SHA256, 0, &data, &sig) >= 0;
    gnutls_pubkey_deinit(key);
    return ok;
}

bool P256PublicKey::verifyDigestDer(const Sha256Digest& digest, std::span<const std::uint8_t> der) const {
    gnutls_pubkey_t key = nullptr;
    if (gnutls_pubkey_init(&key) < 0) return false;
    gnutls_datum_t dx = datum(std::span(point_).subspan(1, 32));
    gnutls_datum_t dy = datum(std::span(point_).subspan(33, 32));
    gnutls_datum_t hash = datum(digest);
    gnutls_datum_t sig = datum(der);
    // verify_hash2 takes the digest as it is, where verify_data2 in verifyDer() would hash its
    // input again.
    const bool ok = gnutls_pubkey_import_ecc_raw(key, GNUTLS_ECC_CURVE_SECP256R1, &dx, &dy) >= 0 &&
                    gnutls_pubkey_verify_hash2(key, GNUTLS_SIGN_ECDSA_SHA256, 0, &hash, &sig) >= 0;
    gnutls_pubkey_deinit(key);
    return ok;
}

bool P256PublicKey::verifyRaw(std::span<const std::uint8_t> message, std::span<const std::uint8_t> raw) const {
    // A signature that is not 64 bytes long yields no DER and therefore counts as not verified.
    auto der = ecdsaRawToDer(raw);
    return der && verifyDer(message, *der);
}

// Reads the key and nothing else: the certificate's issuer, signature and dates play no part in
// the result.
std::optional<Bytes> certificateP256PublicKey(std::span<const std::uint8_t> der) {
    if (der.empty()) return std::nullopt;
    gnutls_x509_crt_t crt = nullptr;
    if (gnutls_x509_crt_init(&crt) < 0) return std::nullopt;
    gnutls_datum_t d = datum(der);
    gnutls_ecc_curve_t curve{};
    gnutls_datum_t x{}, y{};
    std::optional<Bytes> out;
    // The order matters: the coordinates are asked for only once the certificate has parsed and
    // its key is known to be elliptic-curve.
    if (gnutls_x509_crt_import(crt, &d, GNUTLS_X509_FMT_DER) >= 0 &&
        gnutls_x509_crt_get_pk_algorithm(crt, nullptr) == GNUTLS_PK_ECDSA &&
        gnutls_x509_crt_get_pk_ecc_raw(crt, &curve, &x, &y) >= 0) {
        // Taken before the curve is checked, so the coordinates of a key on another curve are
        // freed too.
        auto xb = take(x);
        auto yb = take(y);
        auto x32 = fixed32(xb);
        auto y32 = fixed32(yb);
        if (curve == GNUTLS_ECC_CURVE_SECP256R1 && x32 && y32) {
            Bytes point{0x04};
            point.insert(point.end(), x32->begin(), x32->end());
            point.insert(point.end(), y32->begin(), y32->end());
            out = std::move(point);
        }
    }
    gnutls_x509_crt_deinit(crt);
    return out;
}

// Owns both handles. The signer is imported without copying and refers to the x509 key, so it has
// to be released first. The null checks let a factory drop a half-built Impl at any step.
struct P256PrivateKey::Impl {
    gnutls_x509_privkey_t x509 = nullptr;
    gnutls_privkey_t signer = nullptr;
    ~Impl() {
        if (signer) gnutls_privkey_deinit(signer);
        if (x509) gnutls_x509_privkey_deinit(x509);
    }
    // Makes the signing handle over the x509 key; false for anything but P-256.
    bool finish() {
        gnutls_ecc_curve_t curve{};
        gnutls_datum_t x{}, y{}, k{};
        if (gnutls_x509_privkey_get_pk_algorithm(x509) != GNUTLS_PK_ECDSA) return false;
        // The raw parts are exported only to learn the curve. The private scalar k is overwritten
        // before it is freed, so it does not linger in released memory.
        if (gnutls_x509_privkey_export_ecc_raw(x509, &curve, &x, &y, &k) < 0) return false;
        gnutls_free(x.data);
        gnutls_free(y.data);
        gnutls_memset(k.data, 0, k.size);
        gnutls_free(k.data);
        if (curve != GNUTLS_ECC_CURVE_SECP256R1) return false;
        if (gnutls_privkey_init(&signer) < 0) return false;
        return gnutls_privkey_import_x509(signer, x509, 0) >= 0;
    }
};

P256PrivateKey::P256PrivateKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// This and the moves are defined here because unique_ptr needs the complete Impl to delete it. A
// moved-from key has a null impl_ and may only be destroyed or assigned to.
P256PrivateKey::~P256PrivateKey() = default;
P256PrivateKey::P256PrivateKey(P256PrivateKey&&) noexcept = default;
P256PrivateKey& P256PrivateKey::operator=(P256PrivateKey&&) noexcept = default;

std::optional<P256PrivateKey> P256PrivateKey::generate() {
    auto impl = std::make_unique<Impl>();
    if (gnutls_x509_privkey_init(&impl->x509) < 0) return std::nullopt;
    // GNUTLS_CURVE_TO_BITS passes the curve itself in the parameter that otherwise holds a key
    // size in bits.
    if (gnutls_x509_privkey_generate(impl->x509, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0) <
        0)
        return std::nullopt;
    if (!impl->finish()) return std::nullopt;
    return P256PrivateKey(std::move(impl));
}

std::optional<P256PrivateKey> P256PrivateKey::fromPkcs8(std::span<const std::uint8_t> der) {
    if (der.empty()) return std::nullopt;
    auto impl = std::make_unique<Impl>();
    if (gnutls_x509_privkey_init(&impl->x509) < 0) return std::nullopt;
    gnutls_datum_t d = datum(der);
    if (gnutls_x509_privkey_import_pkcs8(impl->x509, &d, GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN) < 0)
        return std::nullopt;
    // The import accepts other kinds of key too; finish() is what limits the result to P-256. On
    // failure impl frees the handles.
    if (!impl->finish()) return std::nullopt;
    return P256PrivateKey(std::move(impl));
}

// The result holds the private key unencrypted, in the form that fromPkcs8() reads.
std::optional<Bytes> P256PrivateKey::pkcs8() const {
    gnutls_datum_t d{};
    if (gnutls_x509_privkey_export2_pkcs8(impl_->x509, GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN, &d) < 0)
        return std::nullopt;
    return take(d);
}

std::optional<Bytes> P256PrivateKey::publicX963() const {
    gnutls_ecc_curve_t curve{};
    gnutls_datum_t x{}, y{};
    // The null last argument leaves the private scalar out of the export.
    if (gnutls_privkey_export_ecc_raw(impl_->signer, &curve, &x, &y, nullptr) < 0) return std::nullopt;
    auto xb = take(x);
    auto yb = take(y);
    // Brings both coordinates to 32 bytes whatever zeros lead them, so the point has the 65 bytes
    // that fromX963() expects.
    auto x32 = fixed32(xb);
    auto y32 = fixed32(yb);
    if (!x32 || !y32) return std::nullopt;
    Bytes out{0x04};
    out.insert(out.end(), x32->begin(), x32->end());
    out.insert(out.end(), y32->begin(), y32->end());
    return out;
}

std::optional<Bytes> P256PrivateKey::signDer(std::span<const std::uint8_t> message) const {
    gnutls_datum_t data = datum(message);
    gnutls_datum_t sig{};
    if (gnutls_privkey_sign_data2(impl_->signer, GNUTLS_SIGN_ECDSA_SHA256, 0, &data, &sig) < 0) return std::nullopt;
    auto out = take(sig);
    if (out.empty()) return std::nullopt;
    return out;
}

// GnuTLS returns DER, so the signature is made by signDer() and then repacked as r and s of 32
// bytes each.
std::optional<std::array<std::uint8_t, 64>> P256PrivateKey::signRaw(std::span<const std::uint8_t> message) const {
    auto der = signDer(message);
    if (!der) return std::nullopt;
    return ecdsaDerToRaw(*der);
}

// The handle stays owned by this object, so callers must not free it or use it after the key is
// gone.
void* P256PrivateKey::gnutlsX509Key() const { return impl_->x509; }

} // namespace tarn::security
