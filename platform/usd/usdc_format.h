#pragma once
// The building blocks of the USDC "crate" format, shared by its reader and
// the tests' writer: type and spec numbers, value shapes, LZ4 blocks in
// their chunked frame, and the integer coding of index lists.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::usd::crate {

// Value types, as a value's representation names them (bits 48–55).
enum : std::uint8_t {
    kBool = 1,
    kUChar,
    kInt,
    kUInt,
    kInt64,
    kUInt64,
    kHalf,
    kFloat,
    kDouble,
    kString,
    kToken,
    kAssetPath,
    kMatrix2d,
    kMatrix3d,
    kMatrix4d,
    kQuatd,
    kQuatf,
    kQuath,
    kVec2d,
    kVec2f,
    kVec2h,
    kVec2i,
    kVec3d,
    kVec3f,
    kVec3h,
    kVec3i,
    kVec4d,
    kVec4f,
    kVec4h,
    kVec4i,
    kDictionary,
    kTokenListOp,
    kStringListOp,
    kPathListOp,
    kReferenceListOp,
    kIntListOp,
    kInt64ListOp,
    kUIntListOp,
    kUInt64ListOp,
    kPathVector,
    kTokenVector,
    kSpecifier,
    kPermission,
    kVariability,
    kVariantSelectionMap,
    kTimeSamples,
    kPayload,
    kDoubleVector,
    kLayerOffsetVector,
    kStringVector,
    kValueBlock,
    kValue,
    kUnregisteredValue,
    kUnregisteredValueListOp,
    kPayloadListOp,
    kTimeCode,
};

enum : std::uint32_t {
    kSpecAttribute = 1,
    kSpecConnection,
    kSpecExpression,
    kSpecMapper,
    kSpecMapperArg,
    kSpecPrim,
    kSpecPseudoRoot,
    kSpecRelationship,
    kSpecRelationshipTarget,
    kSpecVariant,
    kSpecVariantSet,
};

inline constexpr std::uint64_t kPayloadMask = (std::uint64_t{1} << 48) - 1;
inline constexpr std::uint64_t kArrayBit = std::uint64_t{1} << 63;
inline constexpr std::uint64_t kInlinedBit = std::uint64_t{1} << 62;
inline constexpr std::uint64_t kCompressedBit = std::uint64_t{1} << 61;

// A numeric type's layout: components of `size` bytes of the `scalar` type; 0 components: not numeric.
struct Shape {
    int components = 0;
    std::size_t size = 0;
    std::uint8_t scalar = 0;
};
Shape shapeOf(std::uint8_t type);
float halfToFloat(std::uint16_t half);

// Decompresses a chunked LZ4 frame into at most `maxOut` bytes; a frame that
// would give more, or is malformed, is a fault with a reason.
bool decompressChunks(std::string_view in, std::size_t maxOut, std::vector<char>& out, std::string& why);

// The largest coded size of `count` integers, and their decoding.
template <class Int>
std::size_t encodedIntsSize(std::size_t count) {
    return sizeof(Int) + (count * 2 + 7) / 8 + count * sizeof(Int);
}
template <class Int>
bool decodeInts(std::string_view coded, std::size_t count, std::vector<Int>& out, std::string& why);

} // namespace tarn::usd::crate
