/*
 * Hashes a byte string in one GnuTLS call, then writes each digest byte as two digits, high half
 * first, so 0x0a becomes "0a".
 */
#include "assets/sha256.h"

#include <gnutls/crypto.h>

#include <array>

namespace tarn::previs {

std::string sha256Hex(std::string_view bytes) {
    std::array<unsigned char, 32> digest{};
    gnutls_hash_fast(GNUTLS_DIG_SHA256, bytes.data(), bytes.size(), digest.data());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (unsigned char b : digest) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xF]);
    }
    return out;
}

} // namespace tarn::previs
