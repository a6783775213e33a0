/*
 * Supplies the input data for USD tests, all built in memory: hand-written usda scenes, a ZIP
 * writer for usdz packages, a writer for the binary usdc form, and generators for large or heavily
 * nested scenes. The scenes are plain text, so a test can parse one with readUsda, turn it into
 * the same scene in binary with usdcOf, or hand the bytes to makeUsdz as one file of a package.
 * Binary output goes text, Layer, CrateWriter, bytes: the writer first gathers tokens, paths,
 * fields and specs while appending values, then writes those tables as sections after the values.
 * That state lives in one CrateWriter per call, so the functions here share nothing between calls.
 */
#include "usd/usd_test_support.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <tuple>

#include "usd/usdc_format.h"

namespace tarn::usd::testing {

namespace {

// Writes the low `bytes` bytes of v, lowest first. The count must not pass 4, since shifting a
// 32-bit value by 32 or more is undefined; crateLe below is the 64-bit counterpart.
void putLe(std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// CRC-32 as ZIP uses it; readers need not check it, but tools do.
std::uint32_t zipCrc(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        crc ^= c;
        // The subtraction makes a mask without a branch: a low bit of 1 gives all ones and applies
        // the polynomial, a low bit of 0 gives zero and leaves just the shift.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

} // namespace

// Lays out a ZIP archive in one pass: local header, padding and data for each file, then the
// central directory, then the end record. The directory is built up in its own string because it
// has to follow the last file, while its entries need offsets known only as the files are written.
std::string makeUsdz(const std::vector<ZipFile>& files) {
    std::string out, directory;
    for (const auto& f : files) {
        // Taken before the local header is appended, as the central entry must point at that
        // header and not at the data behind it.
        const auto offset = static_cast<std::uint32_t>(out.size());
        // Padding in the extra field puts the data on a 64-byte boundary.
        const std::size_t headerEnd = out.size() + 30 + f.name.size();
        // The 4 is the extra block's own id and length. For a first file named "a.usda" the header
        // ends at 30 + 6 = 36, so pad is 24 and the data starts at 36 + 4 + 24 = 64. The outer
        // modulo turns a pad of 64 into 0.
        std::size_t pad = (64 - (headerEnd + 4) % 64) % 64;
        const std::uint16_t extra = static_cast<std::uint16_t>(pad + 4);
        // One lambda writes both kinds of header, so name, checksum and sizes cannot differ
        // between them. The central form adds the fields marked `central` and has no extra field,
        // since alignment matters only in front of the data.
        auto header = [&](std::string& to, bool central) {
            putLe(to, central ? 0x02014b50u : 0x04034b50u, 4);
            if (central) putLe(to, 20, 2); // made by
            putLe(to, 20, 2);              // needed
            putLe(to, 0, 2);               // flags
            // The flag changes this method number and nothing else: the bytes are stored as given,
            // and both size fields below hold their length.
            putLe(to, f.compressed ? 8 : 0, 2);
            putLe(to, 0, 4); // time and date
            putLe(to, zipCrc(f.bytes), 4);
            putLe(to, static_cast<std::uint32_t>(f.bytes.size()), 4);
            putLe(to, static_cast<std::uint32_t>(f.bytes.size()), 4);
            putLe(to, static_cast<std::uint32_t>(f.name.size()), 2);
            putLe(to, central ? 0 : extra, 2);
            if (central) {
                putLe(to, 0, 2); // comment
                putLe(to, 0, 2); // disk
                putLe(to, 0, 2); // internal attributes
                putLe(to, 0, 4); // external attributes
                putLe(to, offset, 4);
            }
            to += f.name;
        };
        header(out, false);
        putLe(out, 0x1986, 2); // an unknown extra block holding the padding
        // The block's length leaves out its own 4-byte head, whereas the header's extra length
        // counted it as pad + 4.
        putLe(out, static_cast<std::uint32_t>(pad), 2);
        out.append(pad, '\0');
        out += f.bytes;
        header(directory, true);
    }
    // Both the directory's offset and its size go into the end record, which is where a reader
    // starts, so the directory must be complete by now.
    const auto dirOffset = static_cast<std::uint32_t>(out.size());
    out += directory;
    putLe(out, 0x06054b50u, 4);
    putLe(out, 0, 4);
    putLe(out, static_cast<std::uint32_t>(files.size()), 2);
    putLe(out, static_cast<std::uint32_t>(files.size()), 2);
    putLe(out, static_cast<std::uint32_t>(directory.size()), 4);
    putLe(out, dirOffset, 4);
    putLe(out, 0, 2);
    return out;
}

// A unit cube lifted by 0.5 so that it stands on y = 0, with a texture reached through the whole
// shader chain: Surface takes its colour from Image, Image its coordinates from Reader, and Reader
// names the primvar "st". The image path is relative, so a package needs tex/checker.png beside
// this layer.
std::string texturedBoxUsda() {
    // Normals are given per face corner, 6 × 4 = 24 of them, while the texture coordinates are 4
    // values picked by 24 indices, so a reader meets both the direct and the indexed form. Each
    // face winds counterclockwise seen from outside, in line with its normal.
    return R"(#usda 1.0
(
    defaultPrim = "Box"
    metersPerUnit = 1
    upAxis = "Y"
)

def Xform "Box" (
    kind = "component"
)
{
    uniform token[] xformOpOrder = ["xformOp:translate"]
    double3 xformOp:translate = (0, 0.5, 0)

    def Mesh "Cube"
    {
        int[] faceVertexCounts = [4, 4, 4, 4, 4, 4]
        int[] faceVertexIndices = [0, 2, 3, 1,  4, 5, 7, 6,  0, 1, 5, 4,  2, 6, 7, 3,  0, 4, 6, 2,  1, 3, 7, 5]
        point3f[] points = [(-0.5, -0.5, -0.5), (0.5, -0.5, -0.5), (-0.5, 0.5, -0.5), (0.5, 0.5, -0.5),
                            (-0.5, -0.5, 0.5), (0.5, -0.5, 0.5), (-0.5, 0.5, 0.5), (0.5, 0.5, 0.5)]
        normal3f[] normals = [(0, 0, -1), (0, 0, -1), (0, 0, -1), (0, 0, -1),
                              (0, 0, 1), (0, 0, 1), (0, 0, 1), (0, 0, 1),
                              (0, -1, 0), (0, -1, 0), (0, -1, 0), (0, -1, 0),
                              (0, 1, 0), (0, 1, 0), (0, 1, 0), (0, 1, 0),
                              (-1, 0, 0), (-1, 0, 0), (-1, 0, 0), (-1, 0, 0),
                              (1, 0, 0), (1, 0, 0), (1, 0, 0), (1, 0, 0)] (
            interpolation = "faceVarying"
        )
        texCoord2f[] primvars:st = [(0, 0), (1, 0), (1, 1), (0, 1)] (
            interpolation = "faceVarying"
        )
        int[] primvars:st:indices = [0, 3, 2, 1,  0, 1, 2, 3,  0, 1, 2, 3,  0, 3, 2, 1,  0, 3, 2, 1,  0, 1, 2, 3]
        uniform token subdivisionScheme = "none"
        rel material:binding = </Box/Looks/Checker>
    }

    def Scope "Looks"
    {
        def Material "Checker"
        {
            token outputs:surface.connect = </Box/Looks/Checker/Surface.outputs:surface>

            def Shader "Surface"
            {
                uniform token info:id = "UsdPreviewSurface"
                color3f inputs:diffuseColor.connect = </Box/Looks/Checker/Image.outputs:rgb>
                float inputs:roughness = 0.8
                float inputs:metallic = 0
                token outputs:surface
            }

            def Shader "Image"
            {
                uniform token info:id = "UsdUVTexture"
                asset inputs:file = @tex/checker.png@
                float2 inputs:st.connect = </Box/Looks/Checker/Reader.outputs:result>
                float3 outputs:rgb
            }

            def Shader "Reader"
            {
                uniform token info:id = "UsdPrimvarReader_float2"
                token inputs:varname = "st"
                float2 outputs:result
            }
        }
    }
}
)";
}

// Three unit quads in a row with per-face materials. Face 0 is in the red subset and face 1 in the
// green one; face 2 is in neither, so only the mesh's own binding to Blue covers it. The three
// materials differ in metallic and opacity as well as colour, so a mix-up shows in more than one
// value.
std::string subsetsMeshUsda() {
    // The single normal is "constant" and stands for the whole mesh. Only the green subset lists
    // MaterialBindingAPI, so the red one tests a binding without that schema.
    return R"(#usda 1.0
(
    defaultPrim = "Strip"
    metersPerUnit = 1.0
)

def Xform "Strip"
{
    def Mesh "Quads"
    {
        int[] faceVertexCounts = [4, 4, 4]
        int[] faceVertexIndices = [0, 1, 5, 4, 1, 2, 6, 5, 2, 3, 7, 6]
        point3f[] points = [(0, 0, 0), (1, 0, 0), (2, 0, 0), (3, 0, 0), (0, 1, 0), (1, 1, 0), (2, 1, 0), (3, 1, 0)]
        normal3f[] primvars:normals = [(0, 0, 1)] (interpolation = "constant")
        rel material:binding = </Strip/Blue>

        def GeomSubset "red"
        {
            uniform token elementType = "face"
            uniform token familyName = "materialBind"
            int[] indices = [0]
            rel material:binding = </Strip/Red>
        }
        def GeomSubset "green" (
            prepend apiSchemas = ["MaterialBindingAPI"]
        )
        {
            uniform token elementType = "face"
            uniform token familyName = "materialBind"
            int[] indices = [1]
            rel material:binding = </Strip/Green>
        }
    }

    def Material "Red"
    {
        token outputs:surface.connect = </Strip/Red/S.outputs:surface>
        def Shader "S"
        {
            uniform token info:id = "UsdPreviewSurface"
            color3f inputs:diffuseColor = (1, 0, 0)
            token outputs:surface
        }
    }
    def Material "Green"
    {
        token outputs:surface.connect = </Strip/Green/S.outputs:surface>
        def Shader "S"
        {
            uniform token info:id = "UsdPreviewSurface"
            color3f inputs:diffuseColor = (0, 1, 0)
            float inputs:metallic = 1
            token outputs:surface
        }
    }
    def Material "Blue"
    {
        token outputs:surface.connect = </Strip/Blue/S.outputs:surface>
        def Shader "S"
        {
            uniform token info:id = "UsdPreviewSurface"
            color3f inputs:diffuseColor = (0, 0, 1)
            float inputs:opacity = 0.5
            token outputs:surface
        }
    }
}
)";
}

// A three-joint arm whose two sets of matrices agree. bindTransforms are in the skeleton's space,
// restTransforms relative to the parent: the forearm's rest offsets of 0.3 and 0.3 along local z
// add up to its bind position at x = 0.6. Rest pose and bind pose are therefore the same, and
// skinning at rest leaves the points where they are. makeBigSkinnedLayer builds on this scene and
// needs "Arm" to stay a child of the first root prim.
std::string skinnedArmUsda() {
    // Hips at (0,1,0) turned 90° about y, so its +z child offset points along world +x.
    return R"(#usda 1.0
(
    defaultPrim = "Character"
    metersPerUnit = 1
    upAxis = "Y"
)

def SkelRoot "Character" (
    prepend apiSchemas = ["SkelBindingAPI"]
)
{
    rel skel:skeleton = </Character/Skeleton>

    def Skeleton "Skeleton"
    {
        uniform token[] joints = ["Hips", "Hips/LeftArm", "Hips/LeftArm/LeftForeArm"]
        uniform matrix4d[] bindTransforms = [
            ((0, 0, -1, 0), (0, 1, 0, 0), (1, 0, 0, 0), (0, 1, 0, 1)),
            ((0, 0, -1, 0), (0, 1, 0, 0), (1, 0, 0, 0), (0.3, 1, 0, 1)),
            ((0, 0, -1, 0), (0, 1, 0, 0), (1, 0, 0, 0), (0.6, 1, 0, 1))]
        uniform matrix4d[] restTransforms = [
            ((0, 0, -1, 0), (0, 1, 0, 0), (1, 0, 0, 0), (0, 1, 0, 1)),
            ((1, 0, 0, 0), (0, 1, 0, 0), (0, 0, 1, 0), (0, 0, 0.3, 1)),
            ((1, 0, 0, 0), (0, 1, 0, 0), (0, 0, 1, 0), (0, 0, 0.3, 1))]
    }

    def Mesh "Arm"
    {
        int[] faceVertexCounts = [4, 4, 4]
        int[] faceVertexIndices = [0, 1, 5, 4, 1, 2, 6, 5, 2, 3, 7, 6]
        point3f[] points = [(0, 0.95, 0), (0.3, 0.95, 0), (0.6, 0.95, 0), (0.9, 0.95, 0),
                            (0, 1.05, 0), (0.3, 1.05, 0), (0.6, 1.05, 0), (0.9, 1.05, 0)]
        int[] primvars:skel:jointIndices = [0, 1, 2, 2, 0, 1, 2, 2] (
            elementSize = 1
            interpolation = "vertex"
        )
        float[] primvars:skel:jointWeights = [1, 1, 1, 1, 1, 1, 1, 1] (
            elementSize = 1
            interpolation = "vertex"
        )
        matrix4d primvars:skel:geomBindTransform = ((1, 0, 0, 0), (0, 1, 0, 0), (0, 0, 1, 0), (0, 0, 0, 1))
    }
}
)";
}

// Both variants define a mesh of the same name, so the board's width tells which one was composed:
// 0.5 for "small", 2 for "big". The authored selection is "big", the second in the text, so taking
// the first variant would give the wrong width. Its metadata in parentheses also has to be read
// before the body.
std::string variantsUsda() {
    return R"(#usda 1.0
(
    defaultPrim = "Sign"
    metersPerUnit = 1
)

def Xform "Sign" (
    variants = {
        string size = "big"
    }
    prepend variantSets = "size"
)
{
    variantSet "size" = {
        "small" {
            def Mesh "Board"
            {
                int[] faceVertexCounts = [4]
                int[] faceVertexIndices = [0, 1, 2, 3]
                point3f[] points = [(0, 0, 0), (0.5, 0, 0), (0.5, 0.5, 0), (0, 0.5, 0)]
            }
        }
        "big" (
            doc = "the default"
        ) {
            def Mesh "Board"
            {
                int[] faceVertexCounts = [4]
                int[] faceVertexIndices = [0, 1, 2, 3]
                point3f[] points = [(0, 0, 0), (2, 0, 0), (2, 2, 0), (0, 2, 0)]
            }
        }
    }
}
)";
}

// Local opinions must win over the referenced chair: the translation is 2 here against 100 there,
// and the override halves the seat's points while its face counts and indices still come from the
// reference. "Chair" has no type of its own and gets Xform from its source. "Missing" points
// outside the package, which composition notes and does not follow.
std::string referencingUsda() {
    return R"(#usda 1.0
(
    defaultPrim = "Scene"
    metersPerUnit = 1
)

def Xform "Scene"
{
    def "Chair" (
        prepend references = @./parts/chair.usda@</Chair>
    )
    {
        double3 xformOp:translate = (2, 0, 0)
        uniform token[] xformOpOrder = ["xformOp:translate"]

        over "Seat"
        {
            point3f[] points = [(0, 0, 0), (0.5, 0, 0), (0.5, 0, 0.5), (0, 0, 0.5)]
        }
    }
    def "Missing" (
        references = @https://example.invalid/other.usdz@
    )
    {
    }
}
)";
}

// The other half of referencingUsda, to be packaged as parts/chair.usda. Its binding is written as
// </Chair/Wood> in its own namespace; under the scene it has to be mapped to </Scene/Chair/Wood>,
// as do the connections inside the material.
std::string referencedChairUsda() {
    return R"(#usda 1.0
(
    defaultPrim = "Chair"
    metersPerUnit = 1
)

def Xform "Chair"
{
    double3 xformOp:translate = (100, 0, 0)
    uniform token[] xformOpOrder = ["xformOp:translate"]
    def Mesh "Seat"
    {
        int[] faceVertexCounts = [4]
        int[] faceVertexIndices = [0, 1, 2, 3]
        point3f[] points = [(0, 0, 0), (1, 0, 0), (1, 0, 1), (0, 0, 1)]
        rel material:binding = </Chair/Wood>
    }
    def Material "Wood"
    {
        token outputs:surface.connect = </Chair/Wood/S.outputs:surface>
        def Shader "S"
        {
            uniform token info:id = "UsdPreviewSurface"
            color3f inputs:diffuseColor = (0.5, 0.3, 0.1)
            token outputs:surface
        }
    }
}
)";
}

// Units and up axis both differ from a metre-based, y-up scene: z = 50 means a height of 0.5 m,
// and the sides are 1 m long. There is no defaultPrim, and the mesh is itself a root prim.
std::string centimetreZUpUsda() {
    return R"(#usda 1.0
(
    metersPerUnit = 0.01
    upAxis = "Z"
)

def Mesh "Floor"
{
    int[] faceVertexCounts = [4]
    int[] faceVertexIndices = [0, 1, 2, 3]
    point3f[] points = [(0, 0, 50), (100, 0, 50), (100, 100, 50), (0, 100, 50)]
}
)";
}

} // namespace tarn::usd::testing

namespace tarn::usd::testing {

namespace {

using namespace crate;

// A width of 0 writes nothing, which codedInts relies on for deltas equal to the common one.
// Negative values arrive sign-extended, and their low bytes are the right two's complement at any
// width up to 8.
void crateLe(std::string& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// One chunk holding one LZ4 block of literals only: valid, if not small.
std::string lz4Frame(std::string_view raw) {
    // A leading zero byte stands for a single chunk with no chunk sizes in front of it.
    std::string out(1, '\0');
    const std::size_t n = raw.size();
    // The high half of an LZ4 token is the literal count, with 15 meaning that more length bytes
    // follow. The low half, the match length, stays 0 because the block ends after its literals.
    out.push_back(static_cast<char>(std::min<std::size_t>(n, 15) << 4));
    if (n >= 15) {
        std::size_t rest = n - 15;
        while (rest >= 255) {
            out.push_back(static_cast<char>(255));
            rest -= 255;
        }
        // The closing byte is needed even when it is 0, as it ends the run of 255s. For n = 300
        // the rest is 285, written as 255 and 30; for n = 15 a lone 0 follows the token.
        out.push_back(static_cast<char>(rest));
    }
    out += raw;
    return out;
}

// Codes a list as differences: the most frequent delta once in full, then a 2-bit code per value,
// then the bytes of the deltas that are not the common one. For 0, 1, 2, 3, 10 as 32-bit ints the
// deltas are 0, 1, 1, 1, 7, so common is 1, the codes are 1, 0, 0, 0, 1 and the tail holds the
// bytes 0 and 7. The count is not stored; callers write it themselves.
template <class Int>
std::string codedInts(const std::vector<Int>& values) {
    using Signed = std::make_signed_t<Int>;
    std::vector<Signed> deltas;
    Int previous = 0;
    for (Int v : values) {
        // Wrapping, as the reader undoes it: done unsigned, where it is defined.
        using Unsigned = std::make_unsigned_t<Int>;
        deltas.push_back(static_cast<Signed>(static_cast<Unsigned>(v) - static_cast<Unsigned>(previous)));
        previous = v;
    }
    // The map is ordered and the comparison below is strict, so on a tie the smallest delta wins
    // and the output is the same on every run.
    std::map<Signed, std::size_t> counts;
    for (auto d : deltas) ++counts[d];
    Signed common = 0;
    std::size_t best = 0;
    for (auto [d, c] : counts)
        if (c > best) best = c, common = d;
    std::string out;
    crateLe(out, static_cast<std::uint64_t>(common), sizeof(Int));
    // Four codes to a byte, rounded up: 5 values take (10 + 7) / 8 = 2 bytes. The codes fill each
    // byte from its low bits.
    std::string codes((values.size() * 2 + 7) / 8, '\0'), rest;
    for (std::size_t i = 0; i < deltas.size(); ++i) {
        const Signed d = deltas[i];
        int code = 3;
        int width = sizeof(Int);
        // Widened so that the range tests below compare in 64 bits whatever Int is.
        const std::int64_t wide = d;
        if (d == common) {
            code = 0, width = 0;
        } else if (sizeof(Int) == 4 && wide >= -128 && wide <= 127) {
            code = 1, width = 1;
        } else if (wide >= -32768 && wide <= 32767) {
            code = sizeof(Int) == 4 ? 2 : 1, width = 2;
        } else if (sizeof(Int) == 8 && wide >= INT32_MIN && wide <= INT32_MAX) {
            code = 2, width = 4;
        }
        // For 4-byte ints, codes 1, 2 and 3 mean tails of 1, 2 and 4 bytes. The tail must be
        // appended in the order of the codes, because the reader finds each delta's place by
        // adding up the widths before it.
        codes[i / 4] = static_cast<char>(codes[i / 4] | (code << (2 * (i % 4))));
        crateLe(rest, static_cast<std::uint64_t>(d), width);
    }
    return out + codes + rest;
}

// The 8-byte size in front lets a reader step over the block to the next one, as PATHS and SPECS
// put three of them in a row.
template <class Int>
void compressedInts(std::string& out, const std::vector<Int>& values) {
    const std::string frame = lz4Frame(codedInts(values));
    crateLe(out, frame.size(), 8);
    out += frame;
}

// Goes by the type's name alone: a trailing "[]" makes it an array, and names that differ only in
// role, such as point3f and color3f, share one stored type. A name the table lacks is written as
// kFloat, so a scene using another type needs an entry here.
std::pair<std::uint8_t, bool> crateTypeOf(const Value& v) {
    std::string base = v.type;
    const bool array = base.ends_with("[]");
    if (array) base.resize(base.size() - 2);
    static const std::map<std::string, std::uint8_t> types = {
        {"point3f", kVec3f}, {"normal3f", kVec3f},  {"color3f", kVec3f},     {"vector3f", kVec3f}, {"float3", kVec3f},
        {"double3", kVec3d}, {"point3d", kVec3d},   {"texCoord2f", kVec2f},  {"float2", kVec2f},   {"float", kFloat},
        {"double", kDouble}, {"int", kInt},         {"matrix4d", kMatrix4d}, {"quatf", kQuatf},    {"bool", kBool},
        {"token", kToken},   {"asset", kAssetPath}, {"string", kString},     {"float4", kVec4f},   {"color4f", kVec4f},
    };
    auto it = types.find(base);
    return {it == types.end() ? std::uint8_t{kFloat} : it->second, array};
}

// Turns one Layer into the bytes of a binary file. Values that do not fit in a field are appended
// to out_ at once and referred to by offset, so out_ may only grow; the tables stay in memory
// until finish. Nothing is reset, so each object serves one write.
class CrateWriter {
public:
    std::string write(const Layer& layer) {
        // Room for the header, which finish fills in once the table of contents has its place. It
        // is reserved now because every offset taken from here on counts from the start of the
        // file.
        out_.assign(88, '\0');
        token(""); // token 0 is never an element, so a property's negative index is never 0
        // The root has to be path 0: pathNode starts its walk there, arcs uses 0 for a missing
        // prim path, and finish starts encoding from it.
        const int root = node(-1, "", false);
        std::vector<std::pair<std::uint32_t, std::uint64_t>> f;
        if (layer.metersPerUnit) {
            // A double at an offset, not inlined: the reader must follow it.
            const std::uint64_t at = out_.size();
            double v = *layer.metersPerUnit;
            out_.append(reinterpret_cast<const char*>(&v), 8);
            f.emplace_back(token("metersPerUnit"), rep(kDouble, at, 0));
        }
        if (!layer.upAxis.empty()) f.emplace_back(token("upAxis"), rep(kToken, token(layer.upAxis), kInlinedBit));
        if (!layer.defaultPrim.empty())
            f.emplace_back(token("defaultPrim"), rep(kToken, token(layer.defaultPrim), kInlinedBit));
        // Children are named in the parent's field as well as being nodes of their own; the field
        // keeps their order.
        f.emplace_back(token("primChildren"), tokenVector(layer.root.children));
        spec(root, kSpecPseudoRoot, f);
        for (const auto& c : layer.root.children) prim(c, node(root, c.name, false), false);
        return finish();
    }

private:
    // A path is kept as a tree node with the last part of its name, not as a full string. Indices
    // link the nodes, since pointers into paths_ would break when the vector grows.
    struct PathNode {
        int parent;
        std::string element;
        bool property;
        std::vector<int> children;
    };

    // Returns the same index for the same text, numbered by first use. A known token leaves the
    // table alone, so indices handed out earlier stay valid.
    std::uint32_t token(const std::string& t) {
        auto [it, added] = tokenIndex_.emplace(t, static_cast<std::uint32_t>(tokens_.size()));
        if (added) tokens_.push_back(t);
        return it->second;
    }
    // One step more than a token: strings_ holds token indices, and the result is a place in
    // strings_. The two kinds of index are both plain 32-bit numbers and must not be swapped.
    std::uint32_t string(const std::string& s) {
        const std::uint32_t t = token(s);
        auto [it, added] = stringIndex_.emplace(t, static_cast<std::uint32_t>(strings_.size()));
        if (added) strings_.push_back(t);
        return it->second;
    }
    // Appends a node without looking for one of the same name; that search belongs to pathNode.
    // The element's token is registered here because encode later looks it up with at(), which
    // throws for an unknown name.
    int node(int parent, const std::string& element, bool property) {
        paths_.push_back({parent, element, property, {}});
        const int index = static_cast<int>(paths_.size()) - 1;
        if (parent >= 0) paths_[static_cast<std::size_t>(parent)].children.push_back(index);
        if (parent >= 0) token(element);
        return index;
    }
    // Packs a field's value into 64 bits: flags on top, the type from bit 48, and below it either
    // the value itself, when kInlinedBit is set, or an offset into the file. The mask keeps a wide
    // payload out of the type and flags.
    static std::uint64_t rep(std::uint8_t type, std::uint64_t payload, std::uint64_t flags) {
        return flags | (static_cast<std::uint64_t>(type) << 48) | (payload & kPayloadMask);
    }
    // A spec refers to its fields by where their run starts in fieldSets_. If the first spec has 3
    // fields, the table holds 0, 1, 2 and the end mark, and the next spec starts at 4. A spec
    // without fields still gets its end mark, so its start is valid.
    void spec(int path, std::uint32_t type, const std::vector<std::pair<std::uint32_t, std::uint64_t>>& fields) {
        specs_.push_back({static_cast<std::uint32_t>(path), static_cast<std::uint32_t>(fieldSets_.size()), type});
        for (const auto& [name, r] : fields) {
            fieldSets_.push_back(static_cast<std::uint32_t>(fields_.size()));
            fields_.emplace_back(name, r);
        }
        fieldSets_.push_back(~0u);
    }
    std::uint64_t tokenVector(const NamedList<PrimSpec>& children) {
        const std::uint64_t at = out_.size();
        crateLe(out_, children.size(), 8);
        for (const auto& c : children) crateLe(out_, token(c.name), 4);
        return rep(kTokenVector, at, 0);
    }
    // Takes path indices, so the target strings must have gone through pathNode first.
    std::uint64_t pathList(const std::vector<int>& targets) {
        const std::uint64_t at = out_.size();
        out_.push_back(static_cast<char>(1 | 2)); // explicit, with items
        crateLe(out_, targets.size(), 8);
        for (int t : targets) crateLe(out_, static_cast<std::uint64_t>(t), 4);
        return rep(kPathListOp, at, 0);
    }
    // A path string of the layer as a path node, made when missing.
    int pathNode(const std::string& path) {
        // Walks an absolute path from the root, one element at a time. In "/A/B.c" the parts A and
        // B follow a slash and are prims, while c follows a dot and is a property. A bare "/"
        // never enters the loop and gives the root.
        int at = 0;
        std::size_t from = 1;
        while (from < path.size()) {
            const std::size_t end = path.find_first_of("/.", from);
            const std::string element = path.substr(from, end == std::string::npos ? std::string::npos : end - from);
            const bool property = from > 0 && path[from - 1] == '.';
            int found = -1;
            for (int c : paths_[static_cast<std::size_t>(at)].children)
                if (paths_[static_cast<std::size_t>(c)].element == element &&
                    paths_[static_cast<std::size_t>(c)].property == property)
                    found = c;
            at = found >= 0 ? found : node(at, element, property);
            if (end == std::string::npos) break;
            // A property's name may hold dots of its own? It may not; namespaces use ':'.
            from = end + 1;
        }
        return at;
    }
    std::uint64_t arcs(const std::vector<Arc>& list, bool references) {
        const std::uint64_t at = out_.size();
        out_.push_back(static_cast<char>(32)); // prepended
        crateLe(out_, list.size(), 8);
        // The string and pathNode calls inside this loop change only the tables in memory; if they
        // wrote to out_, they would split the record being built.
        for (const auto& a : list) {
            crateLe(out_, string(a.asset), 4);
            crateLe(out_, static_cast<std::uint64_t>(a.primPath.empty() ? 0 : pathNode(a.primPath)), 4);
            // The identity time mapping, offset 0 and scale 1, so that a reference does not shift
            // or stretch time.
            const double offset[2] = {0.0, 1.0};
            out_.append(reinterpret_cast<const char*>(offset), 16);
            // References end with a dictionary of custom data and payloads do not. Leaving out its
            // zero count would shift every later item in the list.
            if (references) crateLe(out_, 0, 8); // no custom data
        }
        return rep(references ? kReferenceListOp : kPayloadListOp, at, 0);
    }

    // Chooses between three forms: text is stored as table indices, single floats, ints and bools
    // sit inside the field, and everything else is written to out_ and referred to by offset.
    // Doubles always take the last form, as 64 bits do not fit beside the type.
    std::uint64_t value(const Value& v) {
        const auto typed = crateTypeOf(v);
        const std::uint8_t type = typed.first;
        const bool array = typed.second;
        const Shape shape = shapeOf(type);
        if (type == kToken || type == kAssetPath || type == kString) {
            // Strings go through strings_, while tokens and asset paths index the token table
            // directly.
            auto index = [&](const std::string& t) { return type == kString ? string(t) : token(t); };
            if (!array) return rep(type, v.texts.empty() ? 0 : index(v.texts[0]), kInlinedBit);
            const std::uint64_t at = out_.size();
            crateLe(out_, v.texts.size(), 8);
            for (const auto& t : v.texts) crateLe(out_, index(t), 4);
            return rep(type, at, kArrayBit);
        }
        if (!array && shape.components == 1 && type != kDouble) {
            std::uint64_t bits = 0;
            if (type == kFloat) {
                const float f = static_cast<float>(v.numbers.empty() ? 0 : v.numbers[0]);
                std::memcpy(&bits, &f, 4);
            } else {
                // Going through uint32 keeps a negative int within 32 bits: -1 becomes 0xFFFFFFFF
                // and not 64 set bits.
                bits = static_cast<std::uint32_t>(static_cast<std::int32_t>(v.numbers.empty() ? 0 : v.numbers[0]));
            }
            return rep(type, bits, kInlinedBit);
        }
        // A copy, because quaternions are reordered in place and the layer must stay as it was. A
        // real-first 1, 0, 0, 0 becomes 0, 0, 0, 1.
        std::vector<double> numbers = v.numbers;
        if (type == kQuatf)
            for (std::size_t i = 0; i + 3 < numbers.size(); i += 4) // imaginary part first
                std::rotate(numbers.begin() + static_cast<long>(i), numbers.begin() + static_cast<long>(i + 1),
                            numbers.begin() + static_cast<long>(i + 4));
        const std::uint64_t at = out_.size();
        // Counts elements, not numbers: 24 numbers of a point3f[] are 8 points. `at` was taken
        // before it, so the field's offset leads to the count.
        if (array) crateLe(out_, numbers.size() / static_cast<std::size_t>(shape.components), 8);
        // Short int arrays stay plain and longer ones are compressed, with the flag telling the
        // reader which. The textured box has both: 6 face counts are plain and 24 indices
        // compressed.
        if (array && type == kInt && numbers.size() >= 16) {
            std::vector<std::int32_t> ints(numbers.begin(), numbers.end());
            compressedInts(out_, ints);
            return rep(type, at, kArrayBit | kCompressedBit);
        }
        for (double d : numbers) {
            if (shape.scalar == kFloat) {
                const float f = static_cast<float>(d);
                out_.append(reinterpret_cast<const char*>(&f), 4);
            } else if (shape.scalar == kInt) {
                crateLe(out_, static_cast<std::uint32_t>(static_cast<std::int32_t>(d)), 4);
            } else if (shape.scalar == kBool) {
                out_.push_back(d != 0 ? 1 : 0);
            } else {
                out_.append(reinterpret_cast<const char*>(&d), 8);
            }
        }
        return rep(type, at, array ? kArrayBit : 0);
    }

    // Writes a prim in two parts: its own fields and spec, then its properties, children and
    // variants, each under a fresh node below `path`. A variant's body is a PrimSpec too and takes
    // the same route, but with the specifier of an over and the spec type kSpecVariant.
    void prim(const PrimSpec& p, int path, bool variant) {
        std::vector<std::pair<std::uint32_t, std::uint64_t>> f;
        const std::uint64_t specifier = variant                          ? 1
                                        : p.specifier == Specifier::def  ? 0
                                        : p.specifier == Specifier::over ? 1
                                                                         : 2;
        f.emplace_back(token("specifier"), rep(kSpecifier, specifier, kInlinedBit));
        if (!p.typeName.empty()) f.emplace_back(token("typeName"), rep(kToken, token(p.typeName), kInlinedBit));
        if (!p.children.empty()) f.emplace_back(token("primChildren"), tokenVector(p.children));
        if (!p.references.empty()) f.emplace_back(token("references"), arcs(p.references, true));
        if (!p.payloads.empty()) f.emplace_back(token("payload"), arcs(p.payloads, false));
        if (!p.variantSelection.empty()) {
            const std::uint64_t at = out_.size();
            crateLe(out_, p.variantSelection.size(), 8);
            for (const auto& [set, sel] : p.variantSelection) {
                crateLe(out_, string(set), 4);
                crateLe(out_, string(sel), 4);
            }
            f.emplace_back(token("variantSelection"), rep(kVariantSelectionMap, at, 0));
        }
        spec(path, variant ? kSpecVariant : kSpecPrim, f);
        for (const auto& prop : p.properties) {
            const int at = node(path, prop.name, true);
            std::vector<std::pair<std::uint32_t, std::uint64_t>> pf;
            // Relationships and attributes that are only connected have no value, so they get
            // neither a type name nor a default.
            if (prop.value) {
                pf.emplace_back(token("typeName"), rep(kToken, token(prop.value->type), kInlinedBit));
                pf.emplace_back(token("default"), value(*prop.value));
            }
            if (!prop.interpolation.empty())
                pf.emplace_back(token("interpolation"), rep(kToken, token(prop.interpolation), kInlinedBit));
            // 1 is left out, as it is the value a reader assumes when the field is missing.
            if (prop.elementSize != 1)
                pf.emplace_back(token("elementSize"),
                                rep(kInt, static_cast<std::uint64_t>(prop.elementSize), kInlinedBit));
            if (!prop.targets.empty()) {
                std::vector<int> targets;
                // Targets may name prims that have not been written yet; pathNode then makes the
                // nodes on the way.
                for (const auto& t : prop.targets) targets.push_back(pathNode(t));
                pf.emplace_back(token(prop.relationship ? "targetPaths" : "connectionPaths"), pathList(targets));
            }
            spec(at, prop.relationship ? kSpecRelationship : kSpecAttribute, pf);
        }
        for (const auto& c : p.children) prim(c, node(path, c.name, false), false);
        // A variant is a node named like "{size=big}" under its prim, and the prims it defines
        // hang below that node and not below the prim itself.
        for (const auto& [set, variants] : p.variantSets)
            for (const auto& [name, body] : variants) prim(body, node(path, "{" + set + "=" + name + "}", false), true);
    }

    // Depth first: each entry's jump tells where its sibling is.
    void encode(int n, std::vector<std::uint32_t>& index, std::vector<std::int32_t>& element,
                std::vector<std::int32_t>& jump, bool hasSibling) {
        const auto& p = paths_[static_cast<std::size_t>(n)];
        const std::size_t at = index.size();
        index.push_back(static_cast<std::uint32_t>(n));
        const auto t = static_cast<std::int32_t>(p.parent < 0 ? 0 : tokenIndex_.at(p.element));
        // The sign tells properties from prims, which works only because token 0 is never an
        // element: minus zero would look like a prim.
        element.push_back(p.property ? -t : t);
        // A placeholder, since the distance to the sibling is known only after the whole subtree
        // has been added.
        jump.push_back(0);
        for (std::size_t c = 0; c < p.children.size(); ++c)
            encode(p.children[c], index, element, jump, c + 1 < p.children.size());
        const bool hasChild = !p.children.empty();
        // With both a child and a sibling, the jump is the size of this subtree. For a root
        // holding A and B, with x inside A, the order is root, A, x, B: A is at 1 and the list has
        // 3 entries when A is done, so its jump is 2 and leads to B. The root gets -1, and x and B
        // get -2.
        jump[at] = hasChild && hasSibling ? static_cast<std::int32_t>(index.size() - at)
                   : hasChild             ? -1
                   : hasSibling           ? 0
                                          : -2;
    }

    std::string finish() {
        std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>> sections;
        auto begin = [&] { return static_cast<std::uint64_t>(out_.size()); };
        // A section's size is whatever was appended since `start`, so sections must be written one
        // after another, each closed before the next begins.
        auto end = [&](const char* name, std::uint64_t start) {
            sections.emplace_back(name, start, out_.size() - start);
        };

        // Paths first: they may add tokens.
        std::vector<std::uint32_t> index;
        std::vector<std::int32_t> element, jump;
        // The recursion only looks tokens up, and nothing after it adds any, so the tables are
        // final before the first section is written.
        encode(0, index, element, jump, false);

        std::uint64_t at = begin();
        std::string text;
        // Each token ends with a zero byte, the last one included. Their order gives them their
        // indices, so the text must follow tokens_ exactly.
        for (const auto& t : tokens_) text += t + '\0';
        const std::string packed = lz4Frame(text);
        crateLe(out_, tokens_.size(), 8);
        crateLe(out_, text.size(), 8);
        crateLe(out_, packed.size(), 8);
        out_ += packed;
        end("TOKENS", at);

        at = begin();
        crateLe(out_, strings_.size(), 8);
        for (auto s : strings_) crateLe(out_, s, 4);
        end("STRINGS", at);

        at = begin();
        crateLe(out_, fields_.size(), 8);
        // Names and values are stored as two columns, because the names compress as ints while the
        // values are 64-bit words packed as plain bytes.
        std::vector<std::uint32_t> names;
        std::string reps;
        for (const auto& [name, r] : fields_) {
            names.push_back(name);
            crateLe(reps, r, 8);
        }
        compressedInts(out_, names);
        const std::string packedReps = lz4Frame(reps);
        // Written by hand here, since these bytes do not go through compressedInts, which would
        // add the size itself.
        crateLe(out_, packedReps.size(), 8);
        out_ += packedReps;
        end("FIELDS", at);

        at = begin();
        crateLe(out_, fieldSets_.size(), 8);
        compressedInts(out_, fieldSets_);
        end("FIELDSETS", at);

        at = begin();
        // The size of the path table, then the number of encoded entries. They are equal, as
        // encode visits each node once.
        crateLe(out_, paths_.size(), 8);
        crateLe(out_, index.size(), 8);
        compressedInts(out_, index);
        compressedInts(out_, element);
        compressedInts(out_, jump);
        end("PATHS", at);

        at = begin();
        crateLe(out_, specs_.size(), 8);
        std::vector<std::uint32_t> specPaths, specSets, specTypes;
        for (const auto& [p, s, t] : specs_) {
            specPaths.push_back(p);
            specSets.push_back(s);
            specTypes.push_back(t);
        }
        compressedInts(out_, specPaths);
        compressedInts(out_, specSets);
        compressedInts(out_, specTypes);
        end("SPECS", at);

        // The table of contents comes last, when the place and size of every section are known. An
        // entry is 32 bytes: a name padded with zeros to 16, then start and size.
        const std::uint64_t toc = out_.size();
        crateLe(out_, sections.size(), 8);
        for (const auto& [name, start, size] : sections) {
            std::string padded = name;
            padded.resize(16, '\0');
            out_ += padded;
            crateLe(out_, start, 8);
            crateLe(out_, size, 8);
        }
        // Copies the 8 letters without the string's closing zero. The version follows as 0, 8, 0,
        // then the offset of the table of contents at byte 16; the rest of the reserved header
        // stays zero.
        std::memcpy(out_.data(), "PXR-USDC", 8);
        out_[8] = 0;
        out_[9] = 8;
        out_[10] = 0;
        for (std::size_t i = 0; i < 8; ++i) out_[16 + i] = static_cast<char>((toc >> (8 * i)) & 0xFF);
        return out_;
    }

    std::string out_;
    // tokens_ gives the text for an index and tokenIndex_ the index for a text; only token() may
    // add to them, so that they stay in step.
    std::vector<std::string> tokens_;
    std::map<std::string, std::uint32_t> tokenIndex_;
    std::vector<std::uint32_t> strings_;
    std::map<std::uint32_t, std::uint32_t> stringIndex_;
    std::vector<std::pair<std::uint32_t, std::uint64_t>> fields_;
    std::vector<std::uint32_t> fieldSets_;
    std::vector<PathNode> paths_;
    // Path index, start in fieldSets_, spec type.
    std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> specs_;
};

} // namespace

// Each call gets a new writer, so no tokens or paths carry over from an earlier layer.
std::string writeUsdc(const Layer& layer) { return CrateWriter().write(layer); }

// Text that does not parse gives an empty string and no error, so a caller should check for it
// before blaming the binary reader.
std::string usdcOf(const std::string& usda) {
    auto layer = readUsda(usda);
    return layer ? writeUsdc(*layer) : std::string();
}

// Scales the arm scene up by swapping its mesh data and keeping the skeleton. The grid is the
// largest whose 2n² triangles stay within the request, but at least one quad: 1000 gives n = 22
// and 968 triangles, and anything below 8 gives 2.
Layer makeBigSkinnedLayer(std::size_t triangles) {
    // A grid of n × n quads along x and y, bent nowhere: rows of points, each
    // bound to the joint of its third of the width.
    std::size_t n = 1;
    while (2 * (n + 1) * (n + 1) <= triangles) ++n;
    auto layer = readUsda(skinnedArmUsda());
    PrimSpec* arm = layer ? layer->root.children[0].child("Arm") : nullptr;
    // An empty layer comes back if the arm scene fails to parse or no longer has its mesh.
    if (!arm) return {};
    Value points{"point3f[]", true, 3, {}, {}}, normals{"normal3f[]", true, 3, {}, {}},
        st{"texCoord2f[]", true, 2, {}, {}};
    Value counts{"int[]", true, 1, {}, {}}, indices{"int[]", true, 1, {}, {}};
    Value joints{"int[]", true, 1, {}, {}}, weights{"float[]", true, 1, {}, {}};
    // Both bounds are inclusive, as n quads need n + 1 points along each side.
    for (std::size_t y = 0; y <= n; ++y)
        for (std::size_t x = 0; x <= n; ++x) {
            const double u = static_cast<double>(x) / static_cast<double>(n),
                         v = static_cast<double>(y) / static_cast<double>(n);
            // The grid covers the same area as the small mesh, x from 0 to 0.9 and y from 0.95 to
            // 1.05, so the joints still lie along it.
            points.numbers.insert(points.numbers.end(), {0.9 * u, 0.95 + 0.1 * v, 0.0});
            normals.numbers.insert(normals.numbers.end(), {0.0, 0.0, 1.0});
            st.numbers.insert(st.numbers.end(), {u, v});
            // At the right edge u is 1 and the floor gives 3, one past the last of the three
            // joints, so it is held at 2.
            joints.numbers.push_back(std::min(2.0, std::floor(u * 3)));
            weights.numbers.push_back(1.0);
        }
    for (std::size_t y = 0; y < n; ++y)
        for (std::size_t x = 0; x < n; ++x) {
            // The quad's lower left point in rows of n + 1. For n = 22 the first quad is 0, 1, 24,
            // 23, counterclockwise seen from +z, as the normals require.
            const auto a = static_cast<double>(y * (n + 1) + x);
            counts.numbers.push_back(4);
            indices.numbers.insert(indices.numbers.end(),
                                   {a, a + 1, a + static_cast<double>(n) + 2, a + static_cast<double>(n) + 1});
        }
    // Replaces a property's value in place, keeping the rest of it, such as elementSize, and adds
    // the property when the scene has none, as with the normals and texture coordinates. A null
    // interpolation leaves the existing one alone.
    auto set = [&](const char* name, Value v, const char* interpolation) {
        Property* p = arm->property(name);
        if (!p) {
            Property made;
            made.name = name;
            p = &arm->properties.add(std::move(made));
        }
        p->value = std::move(v);
        if (interpolation) p->interpolation = interpolation;
    };
    set("points", std::move(points), nullptr);
    set("normals", std::move(normals), "vertex");
    set("primvars:st", std::move(st), "vertex");
    set("faceVertexCounts", std::move(counts), nullptr);
    set("faceVertexIndices", std::move(indices), nullptr);
    set("primvars:skel:jointIndices", std::move(joints), "vertex");
    set("primvars:skel:jointWeights", std::move(weights), "vertex");
    return std::move(*layer);
}

// A short text that composes into a very large tree, for trying the caps in ComposeLimits. Each
// level holds `width` references to the next, so L0 ends up with width to the power of levels
// meshes: 2 levels of width 3 make 9 meshes from 6 references. Each reference leads to a
// higher-numbered level, so there is no cycle.
std::string fanOutUsda(int levels, int width) {
    std::string text = "#usda 1.0\n";
    text += "def Xform \"L" + std::to_string(levels) +
            "\" { def Mesh \"m\" { int[] faceVertexCounts = [3] int[] faceVertexIndices = [0, 1, 2] "
            "point3f[] points = [(0,0,0),(1,0,0),(0,1,0)] } }\n";
    // The last level was written above with the only real mesh, so the loop starts one below it.
    // With levels = 0 it does not run, and L0 is that mesh's parent.
    for (int level = levels - 1; level >= 0; --level) {
        text += "def Xform \"L" + std::to_string(level) + "\" {\n";
        for (int i = 0; i < width; ++i)
            text += "  def \"c" + std::to_string(i) + "\" (references = </L" + std::to_string(level + 1) + ">) {}\n";
        text += "}\n";
    }
    return text;
}

} // namespace tarn::usd::testing
