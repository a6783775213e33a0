#include "usd/usd_test_support.h"

#include <cstdint>

namespace tarn::usd::testing {

namespace {

void putLe(std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// CRC-32 as ZIP uses it; readers need not check it, but tools do.
std::uint32_t zipCrc(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

} // namespace

std::string makeUsdz(const std::vector<ZipFile>& files) {
    std::string out, directory;
    for (const auto& f : files) {
        const auto offset = static_cast<std::uint32_t>(out.size());
        // Padding in the extra field puts the data on a 64-byte boundary.
        const std::size_t headerEnd = out.size() + 30 + f.name.size();
        std::size_t pad = (64 - (headerEnd + 4) % 64) % 64;
        const std::uint16_t extra = static_cast<std::uint16_t>(pad + 4);
        auto header = [&](std::string& to, bool central) {
            putLe(to, central ? 0x02014b50u : 0x04034b50u, 4);
            if (central) putLe(to, 20, 2); // made by
            putLe(to, 20, 2);              // needed
            putLe(to, 0, 2);               // flags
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
        putLe(out, static_cast<std::uint32_t>(pad), 2);
        out.append(pad, '\0');
        out += f.bytes;
        header(directory, true);
    }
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

std::string texturedBoxUsda() {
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

std::string subsetsMeshUsda() {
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
