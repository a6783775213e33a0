/*
 * Builds ids from the caller's prefix, the clock's milliseconds in base 36 and a counter, which
 * keeps ids of one generator apart within a millisecond.
 */
#include "document/sp_ids.h"

#include <random>

namespace tarn {

std::string spBase36(std::int64_t value) {
    constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    const bool negative = value < 0;
    // Work in unsigned so the most negative value has a magnitude too.
    std::uint64_t v = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    std::string out;
    // Digits come lowest first and go in at the front: 71 gives "z", then "1z". The body runs once
    // even for 0, which gives "0".
    do {
        out.insert(out.begin(), kDigits[v % 36]);
        v /= 36;
    } while (v > 0);
    if (negative) out.insert(out.begin(), '-');
    return out;
}

SPIdGenerator SPIdGenerator::system() {
    std::random_device rd;
    std::uniform_int_distribution<std::int64_t> draw(0, 39999);
    return SPIdGenerator(50000 + draw(rd), [] { return std::chrono::system_clock::now(); });
}

std::string SPIdGenerator::next(std::string_view prefix) {
    ++n;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
    std::string id(prefix);
    id += spBase36(static_cast<std::int64_t>(ms));
    id += '_';
    id += std::to_string(n);
    return id;
}

} // namespace tarn
