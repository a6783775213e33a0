/*
 * Builds small model and image files in memory: glTF as JSON or GLB, COLLADA as text or through
 * Assimp's exporter, OBJ text and PNG. The glTF builders share one path: BufferBuilder packs the
 * arrays into a single buffer and records a view for each, the JSON refers to them by index, and
 * makeGlb wraps both into a container. Many of those indices are written as literals, so the order
 * in which views, accessors, nodes and materials are added must match them.
 */
#include "assets/model_fixtures.h"

#include <assimp/Exporter.hpp>
#include <assimp/scene.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <array>
#include <cstring>
#include <nlohmann/json.hpp>

namespace tarn::previs::testing {

namespace {

// Keeps the bytes and their bufferViews in step. Callers copy views into the JSON by value, so
// that must come after the last add.
struct BufferBuilder {
    std::vector<std::uint8_t> bytes;
    nlohmann::json views = nlohmann::json::array();

    // Returns the index of the new view. The buffer is padded to a multiple of 4 first, so that
    // every piece starts aligned: after three 16-bit indices (6 bytes) the next piece starts 8
    // bytes on. The padding belongs to no view's byteLength.
    int add(const void* data, std::size_t n) {
        while (bytes.size() % 4) bytes.push_back(0);
        const std::size_t offset = bytes.size();
        bytes.resize(offset + n);
        // The destination is taken after the resize, which may have moved the storage.
        std::memcpy(bytes.data() + offset, data, n);
        views.push_back({{"buffer", 0}, {"byteOffset", offset}, {"byteLength", n}});
        return static_cast<int>(views.size()) - 1;
    }
    template <class T>
    int add(const std::vector<T>& v) {
        return add(v.data(), v.size() * sizeof(T));
    }
};

} // namespace

// Lays out header, JSON chunk and optional binary chunk. Chunk lengths must be multiples of 4, so
// the JSON is padded with spaces, which a parser ignores, and the binary data with zeros.
std::vector<std::uint8_t> makeGlb(std::string json, const std::vector<std::uint8_t>& bin) {
    while (json.size() % 4) json.push_back(' ');
    std::vector<std::uint8_t> glb;
    auto u32 = [&](std::uint32_t v) {
        // Lowest byte first, as GLB requires, whatever the byte order of the host.
        for (int i = 0; i < 4; ++i) glb.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    // Rounds up to a multiple of 4: 5 bytes become 8, and 8 stay 8.
    const std::size_t binBytes = (bin.size() + 3) / 4 * 4;
    // Total size: the 12-byte header, 8 bytes of chunk header plus the JSON, and the same again
    // for the binary chunk when there is one.
    u32(static_cast<std::uint32_t>(12 + 8 + json.size() + (bin.empty() ? 0 : 8 + binBytes)));
    // The total length is already in glb, so magic and version go in front of it, which yields the
    // header order magic, version, length.
    glb.insert(glb.begin(), {'g', 'l', 'T', 'F', 2, 0, 0, 0});
    u32(static_cast<std::uint32_t>(json.size()));
    u32(0x4E4F534A);
    glb.insert(glb.end(), json.begin(), json.end());
    // Empty data gets no chunk at all, in agreement with the total computed above.
    if (!bin.empty()) {
        u32(static_cast<std::uint32_t>(binBytes));
        u32(0x004E4942);
        glb.insert(glb.end(), bin.begin(), bin.end());
        glb.resize(glb.size() + binBytes - bin.size(), 0);
    }
    return glb;
}

// Produces a double-sided textured quad whose lower half should vanish under alpha masking, so a
// loader that ignores the cutoff or flips v gives a visibly different result.
std::vector<std::uint8_t> makeCutOutQuadGltf() {
    BufferBuilder b;
    // A unit quad facing +z; glTF's v runs down the image, so the top edge has v = 0.
    const std::vector<float> positions = {-0.5f, -0.5f, 0, 0.5f, -0.5f, 0, 0.5f, 0.5f, 0, -0.5f, 0.5f, 0};
    const std::vector<float> normals = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    const std::vector<float> uvs = {0, 1, 1, 1, 1, 0, 0, 0};
    // Two triangles share the diagonal 0–2, both counter-clockwise seen from +z, in line with the
    // normals.
    const std::vector<std::uint16_t> indices = {0, 1, 2, 0, 2, 3};
    // Top half opaque red, bottom half see-through (alpha 0.1).
    QImage image(4, 4, QImage::Format_RGBA8888);
    // Alpha 25 of 255 is about 0.098, below the material's cutoff of 0.3, so rows 2 and 3 are cut
    // out while the red rows stay.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) image.setPixelColor(x, y, y < 2 ? QColor(255, 0, 0, 255) : QColor(0, 0, 255, 25));
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    image.save(&out, "PNG");
    // Declarators are initialised from left to right, so the views are numbered 0 to 4 in this
    // order.
    const int vPos = b.add(positions), vNormal = b.add(normals), vUv = b.add(uvs), vIndex = b.add(indices),
              vImage = b.add(png.constData(), static_cast<std::size_t>(png.size()));
    using nlohmann::json;
    json j;
    j["asset"] = {{"version", "2.0"}};
    j["nodes"] = json::array({{{"name", "leaf"}, {"mesh", 0}}});
    j["meshes"] =
        json::array({{{"name", "leaf"},
                      {"primitives", json::array({{{"attributes", {{"POSITION", 0}, {"NORMAL", 1}, {"TEXCOORD_0", 2}}},
                                                   {"indices", 3},
                                                   {"material", 0}}})}}});
    // The primitive above uses positions in this array: 0 position, 1 normal, 2 texture
    // coordinate, 3 indices. The min and max repeat the bounds of positions and must change with
    // them.
    j["accessors"] = json::array({
        {{"bufferView", vPos},
         {"componentType", 5126},
         {"count", 4},
         {"type", "VEC3"},
         {"min", {-0.5, -0.5, 0}},
         {"max", {0.5, 0.5, 0}}},
        {{"bufferView", vNormal}, {"componentType", 5126}, {"count", 4}, {"type", "VEC3"}},
        {{"bufferView", vUv}, {"componentType", 5126}, {"count", 4}, {"type", "VEC2"}},
        {{"bufferView", vIndex}, {"componentType", 5123}, {"count", 6}, {"type", "SCALAR"}},
    });
    j["images"] = json::array({{{"bufferView", vImage}, {"mimeType", "image/png"}}});
    j["textures"] = json::array({{{"source", 0}}});
    j["materials"] = json::array({{{"name", "leaf"},
                                   {"alphaMode", "MASK"},
                                   {"alphaCutoff", 0.3},
                                   {"doubleSided", true},
                                   {"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 0}}}}}}});
    j["bufferViews"] = b.views;
    // The length without final padding; makeGlb may make the chunk up to 3 bytes longer.
    j["buffers"] = json::array({{{"byteLength", b.bytes.size()}}});
    return makeGlb(j.dump(), b.bytes);
}

// A one-triangle COLLADA document whose float_array has no count attribute. The accessor still
// tells the size: count 3 × stride 3 matches the nine numbers.
std::string makeDaeWithoutArrayCount() {
    return R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
  <library_geometries>
    <geometry id="quad" name="quad">
      <mesh>
        <source id="quad-positions">
          <float_array id="quad-positions-array">0 0 0 1 0 0 1 1 0</float_array>
          <technique_common>
            <accessor source="#quad-positions-array" count="3" stride="3">
              <param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/>
            </accessor>
          </technique_common>
        </source>
        <vertices id="quad-vertices"><input semantic="POSITION" source="#quad-positions"/></vertices>
        <triangles count="1"><input semantic="VERTEX" source="#quad-vertices" offset="0"/><p>0 1 2</p></triangles>
      </mesh>
    </geometry>
  </library_geometries>
  <library_visual_scenes>
    <visual_scene id="scene"><node id="n"><instance_geometry url="#quad"/></node></visual_scene>
  </library_visual_scenes>
  <scene><instance_visual_scene url="#scene"/></scene>
</COLLADA>
)";
}

// Makes a quad split into two primitives that share vertices but have their own indices and
// material, skinned to two joints. With binary set the result is a GLB, otherwise plain JSON text
// with the buffer embedded as base64.
std::vector<std::uint8_t> makeSkinnedGltf(bool binary) {
    BufferBuilder b;
    const std::vector<float> positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    const std::vector<std::uint16_t> first = {0, 1, 2};
    const std::vector<std::uint16_t> second = {0, 2, 3};
    // Four joint slots per vertex, paired with weights below. Vertex 0 follows joint 0, vertex 1
    // is split evenly between both joints, and vertices 2 and 3 follow joint 1.
    const std::vector<std::uint8_t> joints = {0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    const std::vector<float> weights = {1, 0, 0, 0, 0.5f, 0.5f, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    // Two identity matrices: a step of 5 walks the diagonal, elements 0, 5, 10, 15 and then 16,
    // 21, 26, 31. As child_joint sits at y = 1 and its inverse bind does not cancel that, skinning
    // moves the mesh even at rest: vertex 1 goes from (1, 0, 0) to (1, 0.5, 0) and vertex 2 from
    // (1, 1, 0) to (1, 2, 0).
    std::vector<float> inverseBind(32, 0.0f);
    for (int m = 0; m < 2; ++m)
        for (int i = 0; i < 4; ++i)
            inverseBind[static_cast<std::size_t>(m) * 16 + static_cast<std::size_t>(i) * 5] = 1.0f;
    QImage image(2, 2, QImage::Format_RGBA8888);
    image.fill(QColor(200, 100, 50));
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    image.save(&out, "PNG");

    const int vPos = b.add(positions), vFirst = b.add(first), vSecond = b.add(second), vJoints = b.add(joints),
              vWeights = b.add(weights), vBind = b.add(inverseBind),
              vImage = b.add(png.constData(), static_cast<std::size_t>(png.size()));
    using nlohmann::json;
    json j;
    j["asset"] = {{"version", "2.0"}};
    j["scene"] = 0;
    // The mesh node and the joint root are separate roots; child_joint is reached through node 1
    // and must not be listed here.
    j["scenes"] = json::array({{{"nodes", {0, 1}}}});
    j["nodes"] = json::array({
        {{"name", "body"}, {"mesh", 0}, {"skin", 0}},
        {{"name", "root_joint"}, {"children", {2}}},
        {{"name", "child_joint"}, {"translation", {0, 1, 0}}},
    });
    j["meshes"] = json::array(
        {{{"name", "body"},
          {"primitives",
           json::array({
               {{"attributes", {{"POSITION", 0}, {"JOINTS_0", 3}, {"WEIGHTS_0", 4}}}, {"indices", 1}, {"material", 0}},
               {{"attributes", {{"POSITION", 0}, {"JOINTS_0", 3}, {"WEIGHTS_0", 4}}}, {"indices", 2}, {"material", 1}},
           })}}});
    j["accessors"] = json::array({
        {{"bufferView", vPos},
         {"componentType", 5126},
         {"count", 4},
         {"type", "VEC3"},
         {"min", {0, 0, 0}},
         {"max", {1, 1, 0}}},
        {{"bufferView", vFirst}, {"componentType", 5123}, {"count", 3}, {"type", "SCALAR"}},
        {{"bufferView", vSecond}, {"componentType", 5123}, {"count", 3}, {"type", "SCALAR"}},
        {{"bufferView", vJoints}, {"componentType", 5121}, {"count", 4}, {"type", "VEC4"}},
        {{"bufferView", vWeights}, {"componentType", 5126}, {"count", 4}, {"type", "VEC4"}},
        {{"bufferView", vBind}, {"componentType", 5126}, {"count", 2}, {"type", "MAT4"}},
    });
    // These are node indices, and their order gives JOINTS_0 its meaning: 0 is root_joint, 1 is
    // child_joint. The inverse bind matrices in accessor 5 follow the same order.
    j["skins"] = json::array({{{"joints", {1, 2}}, {"inverseBindMatrices", 5}}});
    j["images"] = json::array({{{"bufferView", vImage}, {"mimeType", "image/png"}}});
    j["textures"] = json::array({{{"source", 0}}});
    // Both materials use the same image, one as base colour and the other as emission, each
    // multiplied by its factor.
    j["materials"] = json::array({
        {{"name", "red"},
         {"pbrMetallicRoughness", {{"baseColorFactor", {1, 0, 0, 1}}, {"baseColorTexture", {{"index", 0}}}}}},
        {{"name", "glow"}, {"emissiveFactor", {0, 1, 0}}, {"emissiveTexture", {{"index", 0}}}},
    });
    j["bufferViews"] = b.views;
    while (b.bytes.size() % 4) b.bytes.push_back(0);
    // The tail was padded after views had been copied, which is harmless because no offset
    // changes; byteLength below counts the padding.
    if (!binary) {
        const QByteArray base64 =
            QByteArray(reinterpret_cast<const char*>(b.bytes.data()), static_cast<qsizetype>(b.bytes.size()))
                .toBase64();
        j["buffers"] = json::array({{{"byteLength", b.bytes.size()},
                                     {"uri", "data:application/octet-stream;base64," + base64.toStdString()}}});
        const std::string text = j.dump();
        return {text.begin(), text.end()};
    }
    j["buffers"] = json::array({{{"byteLength", b.bytes.size()}}});
    return makeGlb(j.dump(), b.bytes);
}

// One face with four corners, so a reader that needs triangles must split it. OBJ indices start at
// 1.
std::string makeObjQuad() {
    return "o quad\n"
           "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
           "f 1 2 3 4\n";
}

// The scene frees every node, mesh and array it is given.
// NOLINTBEGIN(clang-analyzer-cplusplus.NewDeleteLeaks)
std::string makeSkinnedDae() {
    // Builds the scene by hand and lets Assimp write it as COLLADA. The arrays come from new[]
    // because the scene's destructors release them that way.
    aiScene scene;
    scene.mRootNode = new aiNode("root");
    auto* body = new aiNode("body");
    auto* hip = new aiNode("hip");
    auto* knee = new aiNode("knee");
    // Translation writes into its second argument and returns it, so the matrix serves as both
    // target and result.
    hip->mTransformation = aiMatrix4x4::Translation(aiVector3D(0, 1, 0), hip->mTransformation);
    knee->mTransformation = aiMatrix4x4::Translation(aiVector3D(0, 0.5f, 0), knee->mTransformation);
    // The temporary array lasts until the end of the statement; addChildren copies the pointers
    // and sets each child's parent.
    scene.mRootNode->addChildren(2, std::array<aiNode*, 2>{body, hip}.data());
    hip->addChildren(1, &knee);
    body->mNumMeshes = 1;
    body->mMeshes = new unsigned[1]{0};

    auto* mesh = new aiMesh;
    mesh->mName = "quad";
    mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
    mesh->mNumVertices = 4;
    mesh->mVertices = new aiVector3D[4]{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    mesh->mNormals = new aiVector3D[4]{{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    mesh->mNumFaces = 2;
    mesh->mFaces = new aiFace[2];
    const unsigned corners[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (int f = 0; f < 2; ++f) {
        mesh->mFaces[f].mNumIndices = 3;
        mesh->mFaces[f].mIndices = new unsigned[3]{corners[f][0], corners[f][1], corners[f][2]};
    }
    mesh->mNumBones = 2;
    mesh->mBones = new aiBone*[2];
    mesh->mBones[0] = new aiBone;
    mesh->mBones[0]->mName = "hip";
    // The offset undoes the joint's rest position in the scene: −1 for hip at y = 1, and −1.5 for
    // knee, which sits 0.5 above it. The mesh therefore keeps its shape at rest.
    mesh->mBones[0]->mOffsetMatrix = aiMatrix4x4::Translation(aiVector3D(0, -1, 0), mesh->mBones[0]->mOffsetMatrix);
    mesh->mBones[0]->mNumWeights = 3;
    // Vertex 2 has 0.6 here and 0.2 from knee, a sum of 0.8 instead of 1; normalised, that would
    // be 0.75 and 0.25. The other vertices have one full weight each.
    mesh->mBones[0]->mWeights = new aiVertexWeight[3]{{0, 1.0f}, {1, 1.0f}, {2, 0.6f}};
    mesh->mBones[1] = new aiBone;
    mesh->mBones[1]->mName = "knee";
    mesh->mBones[1]->mOffsetMatrix = aiMatrix4x4::Translation(aiVector3D(0, -1.5f, 0), mesh->mBones[1]->mOffsetMatrix);
    mesh->mBones[1]->mNumWeights = 2;
    mesh->mBones[1]->mWeights = new aiVertexWeight[2]{{2, 0.2f}, {3, 1.0f}};
    scene.mNumMeshes = 1;
    scene.mMeshes = new aiMesh* [1] { mesh };
    scene.mNumMaterials = 1;
    scene.mMaterials = new aiMaterial* [1] { new aiMaterial };

    Assimp::Exporter exporter;
    const aiExportDataBlob* blob = exporter.ExportToBlob(&scene, "collada");
    // A failed export gives an empty string.
    if (!blob) return {};
    // The blob belongs to the exporter, so its bytes are copied out before the exporter is
    // destroyed.
    return std::string(static_cast<const char*>(blob->data), blob->size);
}
// NOLINTEND(clang-analyzer-cplusplus.NewDeleteLeaks)

std::vector<std::uint8_t> makeGlbOfParts(const std::vector<GltfFixturePart>& parts) {
    using nlohmann::json;
    // Each part becomes one material, one mesh and one node, all with the part's own index, plus
    // two accessors.
    BufferBuilder b;
    json j;
    j["asset"] = {{"version", "2.0"}};
    j["nodes"] = json::array();
    j["meshes"] = json::array();
    j["accessors"] = json::array();
    j["materials"] = json::array();
    json roots = json::array();
    for (const auto& part : parts) {
        const int vPos = b.add(part.positions), vIndex = b.add(part.indices);
        // The accessor count before adding: positions become n and indices n + 1, so part 0 uses 0
        // and 1, part 1 uses 2 and 3.
        const auto n = static_cast<int>(j["accessors"].size());
        j["accessors"].push_back(
            {{"bufferView", vPos}, {"componentType", 5126}, {"count", part.positions.size() / 3}, {"type", "VEC3"}});
        j["accessors"].push_back(
            {{"bufferView", vIndex}, {"componentType", 5125}, {"count", part.indices.size()}, {"type", "SCALAR"}});
        j["materials"].push_back(
            {{"name", part.name}, {"pbrMetallicRoughness", {{"baseColorFactor", part.baseColor}}}});
        // The mesh is not in the array yet, so the size read here is its future index, which is
        // also that of the material just added.
        j["meshes"].push_back({{"name", part.name},
                               {"primitives", json::array({{{"attributes", {{"POSITION", n}}},
                                                            {"indices", n + 1},
                                                            {"material", j["meshes"].size()}}})}});
        roots.push_back(j["nodes"].size());
        // By now the mesh has been added, hence the − 1.
        j["nodes"].push_back(
            {{"name", part.name}, {"mesh", j["meshes"].size() - 1}, {"translation", part.translation}});
    }
    j["scenes"] = json::array({{{"nodes", roots}}});
    j["scene"] = 0;
    j["bufferViews"] = b.views;
    j["buffers"] = json::array({{{"byteLength", b.bytes.size()}}});
    return makeGlb(j.dump(), b.bytes);
}

// The colour is packed as 0xRRGGBBAA: 0xFF000080 is red with alpha 128. A zero width or height
// makes a null image, which cannot be saved, so the string comes back empty.
std::string makePng(int width, int height, unsigned rgba) {
    QImage image(width, height, QImage::Format_RGBA8888);
    image.fill(QColor((rgba >> 24) & 0xFF, (rgba >> 16) & 0xFF, (rgba >> 8) & 0xFF, rgba & 0xFF));
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    image.save(&out, "PNG");
    return png.toStdString();
}

// Every node instances the next one twice, so expansion doubles at each level while the text grows
// linearly: 3 levels need four nodes but expand to 2^3 = 8 copies of n3, and 20 levels to over a
// million.
std::string makeInstancingDae(int levels) {
    std::string dae = "<?xml version=\"1.0\"?>\n<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" "
                      "version=\"1.4.1\">\n<library_nodes>\n";
    for (int i = 0; i < levels; ++i) {
        const std::string next = "<instance_node url=\"#n" + std::to_string(i + 1) + "\"/>";
        dae += "<node id=\"n" + std::to_string(i) + "\">" + next + next + "</node>\n";
    }
    // The last node is empty and ends the chain; without it the references of the level above
    // would point nowhere. With levels = 0 it is n0 itself.
    dae += "<node id=\"n" + std::to_string(levels) + "\"/>\n</library_nodes>\n";
    dae += "<library_visual_scenes><visual_scene id=\"s\"><node id=\"root\"><instance_node url=\"#n0\"/></node>"
           "</visual_scene></library_visual_scenes>\n<scene><instance_visual_scene url=\"#s\"/></scene>\n</COLLADA>\n";
    return dae;
}

} // namespace tarn::previs::testing
