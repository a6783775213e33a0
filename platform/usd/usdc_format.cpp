/*
 * Turns the coded bytes of a crate file into plain data: it gives a numeric type's layout, widens
 * half floats, unpacks framed LZ4 blocks and decodes delta-coded integers. A compressed integer
 * list passes through two stages, `decompressChunks` and then `decodeInts` on its output. Both
 * check lengths against the bytes at hand and on failure return false with a reason in `why`; the
 * output vector may then hold partial results. Nothing here keeps state between calls.
 */
#include "usd/usdc_format.h"

#include <cmath>
#include <cstring>

namespace tarn::usd::crate {

// The scalar can differ from the type: a kVec3f is 3 components of 4 bytes read as kFloat, a
// kTimeCode is read as kDouble. Texts, lists and unknown types get the default shape, whose 0
// components mean not numeric.
Shape shapeOf(std::uint8_t type) {
    switch (type) {
    case kBool:
    case kUChar: return {1, 1, type};
    case kInt:
    case kUInt:
    case kFloat: return {1, 4, type};
    case kInt64:
    case kUInt64:
    case kDouble: return {1, 8, type};
    case kTimeCode: return {1, 8, kDouble};
    case kHalf: return {1, 2, kHalf};
    case kMatrix2d: return {4, 8, kDouble};
    case kMatrix3d: return {9, 8, kDouble};
    case kMatrix4d: return {16, 8, kDouble};
    case kQuatd: return {4, 8, kDouble};
    case kQuatf: return {4, 4, kFloat};
    case kQuath: return {4, 2, kHalf};
    case kVec2d: return {2, 8, kDouble};
    case kVec2f: return {2, 4, kFloat};
    case kVec2h: return {2, 2, kHalf};
    case kVec2i: return {2, 4, kInt};
    case kVec3d: return {3, 8, kDouble};
    case kVec3f: return {3, 4, kFloat};
    case kVec3h: return {3, 2, kHalf};
    case kVec3i: return {3, 4, kInt};
    case kVec4d: return {4, 8, kDouble};
    case kVec4f: return {4, 4, kFloat};
    case kVec4h: return {4, 2, kHalf};
    case kVec4i: return {4, 4, kInt};
    default: return {};
    }
}

float halfToFloat(std::uint16_t half) {
    const int exponent = (half >> 10) & 0x1F;
    const int mantissa = half & 0x3FF;
    const float sign = (half & 0x8000) ? -1.0f : 1.0f;
    // Exponent 0 is zero or a subnormal, without the hidden bit: mantissa 1 gives 2^-24.
    if (exponent == 0) return sign * std::ldexp(static_cast<float>(mantissa), -24);
    if (exponent == 31) return 0.0f; // infinities and NaN: a model's numbers stay finite
    // The hidden bit makes the mantissa an 11-bit integer, hence 10 more than the bias of 15:
    // 0x3C00 has exponent 15 and gives 1024 * 2^-10 = 1.
    return sign * std::ldexp(static_cast<float>(mantissa | 0x400), exponent - 25);
}

namespace {

// One LZ4 block into `out[0, cap)`; `produced` is its length.
bool lz4Block(const unsigned char* in, std::size_t size, char* out, std::size_t cap, std::size_t& produced,
              std::string& why) {
    std::size_t ip = 0, op = 0;
    // Adds extension bytes to `n` until one is below 255: 15 followed by 255 and 10 gives 280.
    // Stopping once `n` passes `cap` keeps the sum from overflowing.
    auto length = [&](std::size_t& n) {
        unsigned char more = 255;
        while (more == 255) {
            if (ip >= size) return false;
            more = in[ip++];
            n += more;
            if (n > cap) return false;
        }
        return true;
    };
    while (ip < size) {
        const unsigned char token = in[ip++];
        std::size_t literals = token >> 4;
        if (literals == 15 && !length(literals)) return why = "komprimovaná data jsou delší, než smějí", false;
        // Compared with the room left, not as sums, which could wrap.
        if (literals > size - ip || literals > cap - op) return why = "komprimovaná data jsou poškozená", false;
        std::memcpy(out + op, in + ip, literals);
        ip += literals;
        op += literals;
        if (ip == size) break; // the last sequence has no match
        if (size - ip < 2) return why = "komprimovaná data jsou zkrácená", false;
        const std::size_t offset = in[ip] | (static_cast<std::size_t>(in[ip + 1]) << 8);
        ip += 2;
        if (offset == 0 || offset > op) return why = "komprimovaná data odkazují mimo sebe", false;
        std::size_t match = token & 15;
        if (match == 15 && !length(match)) return why = "komprimovaná data jsou delší, než smějí", false;
        // The token stores the match length less 4, LZ4's shortest match.
        match += 4;
        if (match > cap - op) return why = "komprimovaná data jsou delší, než smějí", false;
        // Copied byte by byte since source and target may overlap: offset 1 and length 5 repeat
        // the last byte five times, which memcpy does not promise.
        for (std::size_t i = 0; i < match; ++i, ++op) out[op] = out[op - offset];
    }
    produced = op;
    return true;
}

} // namespace

bool decompressChunks(std::string_view in, std::size_t maxOut, std::vector<char>& out, std::string& why) {
    if (in.empty()) return why = "komprimovaná data chybí", false;
    // Each input byte gives at most 255 output bytes: a larger claim is a decompression bomb.
    if (maxOut / 255 > in.size() + 16) maxOut = (in.size() + 16) * 255;
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    out.resize(maxOut);
    std::size_t produced = 0;
    const unsigned chunks = p[0];
    // A first byte of 0 means one bare block fills the rest; otherwise it is the number of chunks,
    // each after its 4-byte size.
    if (chunks == 0) {
        if (!lz4Block(p + 1, in.size() - 1, out.data(), maxOut, produced, why)) return false;
    } else {
        std::size_t at = 1;
        for (unsigned c = 0; c < chunks; ++c) {
            std::int32_t size = 0;
            if (in.size() - at < 4) return why = "komprimovaná data jsou zkrácená", false;
            std::memcpy(&size, p + at, 4);
            at += 4;
            if (size < 0 || static_cast<std::size_t>(size) > in.size() - at)
                return why = "komprimovaná data jsou zkrácená", false;
            std::size_t part = 0;
            // Each chunk is a block of its own: it gets only the room left, and its matches cannot
            // reach back into earlier chunks.
            if (!lz4Block(p + at, static_cast<std::size_t>(size), out.data() + produced, maxOut - produced, part, why))
                return false;
            produced += part;
            at += static_cast<std::size_t>(size);
        }
    }
    out.resize(produced);
    return true;
}

// Layout: the common delta, 2-bit codes packed four to a byte, then the deltas the codes call for.
// With common 1, codes 0, 0, 1 and an 8-bit delta of 5, the values are 1, 2, 7.
template <class Int>
bool decodeInts(std::string_view coded, std::size_t count, std::vector<Int>& out, std::string& why) {
    using Signed = std::make_signed_t<Int>;
    // 32-bit values: deltas of 8, 16 or 32 bits; 64-bit: 16, 32 or 64.
    constexpr std::size_t small = sizeof(Int) == 4 ? 1 : 2;
    const std::size_t codes = (count * 2 + 7) / 8;
    if (coded.size() < sizeof(Int) + codes) return why = "kódovaná čísla jsou zkrácená", false;
    Signed common = 0;
    std::memcpy(&common, coded.data(), sizeof(Int));
    const char* code = coded.data() + sizeof(Int);
    std::size_t at = sizeof(Int) + codes;
    out.resize(count);
    Signed previous = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const int c = (static_cast<unsigned char>(code[i / 4]) >> (2 * (i % 4))) & 3;
        Signed delta = common;
        // Code 0 takes the common delta and no bytes; codes 1 to 3 double the width from `small`,
        // giving 1, 2, 4 or 2, 4, 8 bytes.
        const std::size_t width = c == 0 ? 0 : small << (c - 1);
        if (width > coded.size() - at) return why = "kódovaná čísla jsou zkrácená", false;
        if (width == 1) {
            std::int8_t v;
            std::memcpy(&v, coded.data() + at, 1);
            delta = v; // NOLINT(bugprone-signed-char-misuse): the coder's 8-bit deltas are signed
        } else if (width == 2) {
            std::int16_t v;
            std::memcpy(&v, coded.data() + at, 2);
            delta = v;
        } else if (width == 4) {
            std::int32_t v;
            std::memcpy(&v, coded.data() + at, 4);
            delta = static_cast<Signed>(v);
        } else if (width == 8) {
            std::int64_t v;
            std::memcpy(&v, coded.data() + at, 8);
            delta = static_cast<Signed>(v);
        }
        at += width;
        // Wrapping arithmetic, as the coder's: done unsigned, where wrapping is defined.
        using Unsigned = std::make_unsigned_t<Int>;
        previous = static_cast<Signed>(static_cast<Unsigned>(previous) + static_cast<Unsigned>(delta));
        out[i] = static_cast<Int>(previous);
    }
    return true;
}

// Callers see only the declaration, so an integer type they use has to be instantiated here.
template bool decodeInts<std::int32_t>(std::string_view, std::size_t, std::vector<std::int32_t>&, std::string&);
template bool decodeInts<std::uint32_t>(std::string_view, std::size_t, std::vector<std::uint32_t>&, std::string&);
template bool decodeInts<std::int64_t>(std::string_view, std::size_t, std::vector<std::int64_t>&, std::string&);

} // namespace tarn::usd::crate
