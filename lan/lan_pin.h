#pragma once
// A server certificate pin: the SHA-256 of the leaf certificate's DER bytes.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "lan/lan_failure.h"

namespace tarn::lan {

struct LanPin {
    std::string hex;                       // 64 lower-case hex characters; the session pool's key
    std::array<std::uint8_t, 32> digest{}; // the value of `hex`
    bool operator==(const LanPin&) const = default;

    // Case-insensitive; ":" and whitespace anywhere are dropped first.
    static LanResult<LanPin> parse(std::string_view text);

    // Constant time over the digest: no early exit on the first differing byte.
    bool matches(std::span<const std::uint8_t> sha256) const;
};

} // namespace tarn::lan
