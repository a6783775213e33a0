/*
 * Checks USD reading end to end: text layers, packages and crates go through readScene, and the
 * Scene that comes back is compared with expected counts, positions, materials and skeletons. A
 * few tests go one level lower, to UsdzPackage, readUsdc and the integer decoder. Bad inputs are
 * made by patching bytes of a good file or by writing a layer that expands out of proportion, and
 * a refusal is recognised by a fragment of its message. Where size is the danger, an allocation
 * meter also bounds the peak memory. The helpers find nodes, multiply matrices along a path and
 * compare two whole scenes.
 */
#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "testing/allocation_meter.h"
#include "usd/usd_scene.h"
#include "usd/usd_test_support.h"
#include "usd/usdc_format.h"
#include "usd/usdz_package.h"

#include <cstring>
#include <functional>

namespace tarn::usd {
namespace {

using testing::makeUsdz;

// Searches depth first, a node before its children, so with duplicate names the first in that
// order wins. The pointer leads into the tree that was passed in, so the Scene must outlive it;
// null means no node has the name.
const Node* findNode(const Node& n, const std::string& name) {
    if (n.name == name) return &n;
    for (const auto& c : n.children)
        if (const Node* f = findNode(c, name)) return f;
    return nullptr;
}

// The node's matrix in the scene's space (the root's units and axis included).
glm::mat4 worldOf(const Node& root, const Node* target) {
    // The chain holds the path from the root to the node being visited: a node is pushed on entry
    // and popped when its subtree lacks the target. A search that fails leaves it empty, and the
    // result is then the identity.
    std::vector<const Node*> chain;
    std::function<bool(const Node&)> walk = [&](const Node& n) {
        chain.push_back(&n);
        // Nodes are matched by address, so the target must come from this very tree, not from a
        // copy of it.
        if (&n == target) return true;
        for (const auto& c : n.children)
            if (walk(c)) return true;
        chain.pop_back();
        return false;
    };
    walk(root);
    glm::mat4 m(1.0f);
    // Parents multiply on the left: for root, A, B the product is root · A · B, which applies B's
    // own transform to a point first.
    for (const Node* n : chain) m = m * n->transform;
    return m;
}

// Uses EXPECT because ASSERT cannot return from a function with a result. On failure the message
// is recorded and an empty Scene comes back, so the caller's own ASSERTs on meshes or nodes must
// come before it indexes anything.
Scene readOk(const std::string& bytes) {
    auto scene = readScene(bytes);
    EXPECT_TRUE(scene) << (scene ? "" : scene.error().message);
    return scene ? std::move(*scene) : Scene{};
}

// Pins down what the rest of the reader relies on: entry data are views into the archive's own
// bytes, and names are normalised before lookup.
TEST(UsdzPackageTest, EntriesAreAlignedAndPathsStayInside) {
    const std::string zip = makeUsdz({{"root.usda", "#usda 1.0\n"}, {"tex/a.png", "png"}, {"b.bin", "x"}});
    auto package = UsdzPackage::open(zip);
    ASSERT_TRUE(package) << package.error().message;
    ASSERT_EQ(package->entries().size(), 3u);
    EXPECT_EQ(package->root().name, "root.usda");
    // The offset is measured from the start of the archive, not from a memory address, so the
    // result does not depend on where the string was allocated. It also proves that the data were
    // not copied out.
    for (const auto& e : package->entries()) EXPECT_EQ((e.data.data() - zip.data()) % 64, 0) << e.name;
    // Normalising drops "./" and lets "tex/.." cancel out, which leaves "tex/a.png".
    ASSERT_TRUE(package->find("./tex/../tex/a.png"));
    EXPECT_EQ(package->find("tex/a.png")->data, "png");
    // A path that climbs above the package root finds nothing, although an entry called
    // "root.usda" exists.
    EXPECT_FALSE(package->find("../root.usda"));
    // The asset path is taken from the folder of the layer that names it: "parts/" with
    // "../tex/a.png" gives "tex/a.png". One ".." too many gives an empty path, which textureFrom
    // treats as a missing file.
    EXPECT_EQ(resolvePackagePath("parts/chair.usda", "../tex/a.png"), "tex/a.png");
    EXPECT_EQ(resolvePackagePath("root.usda", "../../etc/passwd"), "");
}

TEST(UsdSceneTest, TexturedBoxHasFaceVaryingNormalsUvsAndItsTexture) {
    // Textures are views into the package's bytes.
    const std::string bytes = makeUsdz({{"box.usda", testing::texturedBoxUsda()}, {"tex/checker.png", "PNGDATA"}});
    // The string stays in a named variable because the texture bytes are compared near the end of
    // the test, after the reader has returned.
    const Scene scene = readOk(bytes);
    const Node* cube = findNode(scene.root, "Cube");
    ASSERT_TRUE(cube);
    ASSERT_GE(cube->mesh, 0);
    const MeshData& m = scene.meshes[static_cast<std::size_t>(cube->mesh)];
    // faceVarying primvars give every corner its own vertex.
    ASSERT_EQ(m.positions.size(), 24u);
    // With 24 corners and 36 indices the box has six quads: a fan gives corners − 2 · faces
    // triangles, here 24 − 12 = 12, and 12 · 3 = 36.
    ASSERT_EQ(m.normals.size(), 24u);
    ASSERT_EQ(m.uvs.size(), 24u);
    ASSERT_EQ(m.groups.size(), 1u);
    EXPECT_EQ(m.groups[0].indices.size(), 36u);
    // Every triangle winds counter-clockwise seen from the side its normal points to.
    for (std::size_t t = 0; t < m.groups[0].indices.size(); t += 3) {
        const auto a = m.positions[m.groups[0].indices[t]], b = m.positions[m.groups[0].indices[t + 1]],
                   c = m.positions[m.groups[0].indices[t + 2]];
        // The cross product points to the side from which a, b, c run counter-clockwise. A
        // positive dot product puts the normal on that same side; swapping two indices would flip
        // the sign.
        EXPECT_GT(glm::dot(glm::cross(b - a, c - a), m.normals[m.groups[0].indices[t]]), 0.0f) << t;
    }
    const glm::mat4 world = worldOf(scene.root, cube);
    EXPECT_NEAR((world * glm::vec4(m.positions[0], 1)).y, 0.0f, 1e-6f);
    ASSERT_EQ(m.groups[0].material, 0);
    const SurfaceMaterial& mat = scene.materials[0];
    // These values come through the shader network: roughness as a constant, the colour as a
    // connected texture whose channel is the part of the port name after "outputs:".
    EXPECT_FLOAT_EQ(mat.roughness, 0.8f);
    ASSERT_TRUE(mat.diffuseTexture);
    EXPECT_EQ(mat.diffuseTexture->path, "tex/checker.png");
    EXPECT_EQ(mat.diffuseTexture->bytes, "PNGDATA");
    EXPECT_EQ(mat.diffuseTexture->channel, "rgb");
}

TEST(UsdSceneTest, SubsetsGiveOneGroupPerMaterial) {
    // The package is a temporary that is gone after this line, so what follows reads data held by
    // the Scene itself and no texture bytes.
    const Scene scene = readOk(makeUsdz({{"strip.usda", testing::subsetsMeshUsda()}}));
    const Node* quads = findNode(scene.root, "Quads");
    ASSERT_TRUE(quads && quads->mesh >= 0);
    const MeshData& m = scene.meshes[static_cast<std::size_t>(quads->mesh)];
    // Constant normals keep the points shared.
    EXPECT_EQ(m.positions.size(), 8u);
    // Three quads in a strip share 2 · 4 = 8 points. Splitting them per corner would give 12, so 8
    // shows that the normals did not force a split.
    ASSERT_EQ(m.normals.size(), 8u);
    ASSERT_EQ(m.groups.size(), 3u);
    // The subsets come first in their order, and the faces left over form the last group, which
    // takes the mesh's own name and binding. That is why "Quads" is third.
    const std::pair<const char*, glm::vec3> expected[] = {
        {"red", {1, 0, 0}}, {"green", {0, 1, 0}}, {"Quads", {0, 0, 1}}};
    for (std::size_t g = 0; g < 3; ++g) {
        SCOPED_TRACE(expected[g].first);
        EXPECT_EQ(m.groups[g].name, expected[g].first);
        // One quad is two triangles, hence six indices.
        EXPECT_EQ(m.groups[g].indices.size(), 6u);
        ASSERT_GE(m.groups[g].material, 0);
        EXPECT_EQ(scene.materials[static_cast<std::size_t>(m.groups[g].material)].diffuseColor, expected[g].second);
        // Each group covers its own quad: x from g to g + 1.
        for (auto i : m.groups[g].indices) {
            EXPECT_GE(m.positions[i].x, static_cast<float>(g));
            EXPECT_LE(m.positions[i].x, static_cast<float>(g + 1));
        }
    }
    // The leftover group gets a full material from the mesh's binding, with its opacity and not
    // just its colour.
    EXPECT_FLOAT_EQ(scene.materials[static_cast<std::size_t>(m.groups[2].material)].opacity, 0.5f);
}

TEST(UsdSceneTest, SkeletonJointsParentsAndWeights) {
    const Scene scene = readOk(makeUsdz({{"arm.usda", testing::skinnedArmUsda()}}));
    ASSERT_EQ(scene.skeletons.size(), 1u);
    const SkeletonData& s = scene.skeletons[0];
    // Joints are named by their full path, and a parent is found by cutting the last part:
    // "Hips/LeftArm/LeftForeArm" leads to "Hips/LeftArm", which is index 1.
    EXPECT_EQ(s.joints, (std::vector<std::string>{"Hips", "Hips/LeftArm", "Hips/LeftArm/LeftForeArm"}));
    EXPECT_EQ(s.parents, (std::vector<int>{-1, 0, 1}));
    // The rest pose composes to the bind pose.
    glm::mat4 world(1.0f);
    for (std::size_t j = 0; j < 3; ++j) {
        // A running product is enough here because the parents are -1, 0, 1: each joint hangs on
        // the one before it. A skeleton with branches would need the parent's matrix looked up.
        world = world * s.restTransforms[j];
        // The inverse bind matrix takes a point from skeleton space to the joint's space, so with
        // the joint in its bind pose the two cancel. The comparison allows for float error from
        // the inversion.
        const glm::mat4 shouldBeIdentity = world * s.inverseBindMatrices[j];
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) EXPECT_NEAR(shouldBeIdentity[c][r], c == r ? 1.0f : 0.0f, 1e-5f);
    }
    const Node* arm = findNode(scene.root, "Arm");
    ASSERT_TRUE(arm && arm->mesh >= 0);
    const MeshData& m = scene.meshes[static_cast<std::size_t>(arm->mesh)];
    EXPECT_EQ(m.skeleton, 0);
    ASSERT_EQ(m.joints.size(), m.positions.size());
    for (std::size_t v = 0; v < m.positions.size(); ++v) {
        // The expected joints repeat every four vertices as 0, 1, 2, 2; vertex 7 gives 7 % 4 = 3,
        // capped to 2. With a single influence the weight is normalised to 1 and the second slot
        // stays at zero.
        EXPECT_EQ(m.joints[v][0], std::min<std::uint16_t>(static_cast<std::uint16_t>(v % 4), 2));
        EXPECT_FLOAT_EQ(m.weights[v][0], 1.0f);
        EXPECT_FLOAT_EQ(m.weights[v][1], 0.0f);
    }
}

TEST(UsdSceneTest, VariantsReferencesOversAndUnits) {
    {
        // The x of the third point tells which variant was composed, so a different selection
        // would show up as a different size.
        SCOPED_TRACE("variants");
        const Scene scene = readOk(makeUsdz({{"sign.usda", testing::variantsUsda()}}));
        const Node* board = findNode(scene.root, "Board");
        ASSERT_TRUE(board && board->mesh >= 0);
        EXPECT_FLOAT_EQ(scene.meshes[static_cast<std::size_t>(board->mesh)].positions[2].x, 2.0f);
    }
    {
        SCOPED_TRACE("reference inside the package");
        const Scene scene = readOk(makeUsdz(
            {{"scene.usda", testing::referencingUsda()}, {"parts/chair.usda", testing::referencedChairUsda()}}));
        // The seat is defined in the second layer, so finding it at all proves that the reference
        // was followed to another entry of the package.
        const Node* seat = findNode(scene.root, "Seat");
        ASSERT_TRUE(seat && seat->mesh >= 0);
        const MeshData& m = scene.meshes[static_cast<std::size_t>(seat->mesh)];
        // The referencing prim's own translate is stronger than the referenced one's.
        EXPECT_FLOAT_EQ((worldOf(scene.root, seat) * glm::vec4(m.positions[1], 1)).x, 2.5f);
        ASSERT_EQ(m.groups.size(), 1u);
        ASSERT_GE(m.groups[0].material, 0);
        EXPECT_EQ(scene.materials[static_cast<std::size_t>(m.groups[0].material)].diffuseColor,
                  glm::vec3(0.5f, 0.3f, 0.1f));
        // A target that cannot be brought in is reported in a note that names it, and the rest of
        // the scene still reads. The exact count keeps other notes from slipping in.
        ASSERT_EQ(scene.notes.size(), 1u);
        EXPECT_NE(scene.notes[0].find("example.invalid"), std::string::npos);
    }
    {
        SCOPED_TRACE("centimetres, Z up");
        // This one is passed as a bare layer without a package, which covers the other way into
        // readScene.
        const Scene scene = readOk(testing::centimetreZUpUsda());
        const Node* floor = findNode(scene.root, "Floor");
        ASSERT_TRUE(floor && floor->mesh >= 0);
        // Turning -90° about X sends (x, y, z) to (x, z, -y). With centimetres a stage point (100,
        // 100, 50) becomes (1, 0.5, -1) in metres with Y up.
        const glm::vec3 p = worldOf(scene.root, floor) * glm::vec4(scene.meshes[0].positions[2], 1);
        EXPECT_NEAR(p.x, 1.0f, 1e-6f);
        EXPECT_NEAR(p.y, 0.5f, 1e-6f);
        EXPECT_NEAR(p.z, -1.0f, 1e-6f);
    }
}

TEST(UsdSceneTest, MalformedPackagesAndLayersAreRefused) {
    const std::string box = testing::texturedBoxUsda();
    const std::string zip = makeUsdz({{"box.usda", box}});
    // Counting back from the end: 22 bytes of end record, then 46 bytes of central header with the
    // 8-character name "box.usda". The offset field takes bytes 42 to 45 of that header, lowest
    // byte first. This holds for an archive with one entry and neither comments nor extra fields.
    std::string pastTheEnd = zip;
    // The high byte of the only entry's local header offset, in the central directory.
    pastTheEnd[pastTheEnd.size() - 22 - (46 + 8) + 45] = '\x7F';
    std::string bigCount = zip;
    // Bytes 10 and 11 of the end record hold the total entry count, low byte first, so FE FF reads
    // as 65534. That is one below 65535, the value ZIP64 reserves as a marker.
    bigCount[bigCount.size() - 22 + 10] = '\xFE';
    bigCount[bigCount.size() - 22 + 11] = '\xFF';
    // Two prims of one layer refer to each other; the next pair does the same across two files, so
    // a check that looks within a single layer would not be enough.
    const std::string cycle = R"(#usda 1.0
def "A" ( references = </B> ) {}
def "B" ( references = </A> ) {}
)";
    const std::string cycleAcrossLayers = R"(#usda 1.0
def "A" ( references = @b.usda@ ) {}
)";
    const std::string backToA = R"(#usda 1.0
def "B" ( references = @a.usda@ ) {}
)";
    // The mesh has three points, so the valid indices are 0 to 2. The value 4000000000 fits an
    // unsigned 32-bit number but not a signed one.
    const std::string indexOutside = R"(#usda 1.0
def Mesh "M" { int[] faceVertexCounts = [3] int[] faceVertexIndices = [0, 1, 4000000000] point3f[] points = [(0,0,0),(1,0,0),(0,1,0)] }
)";
    // With three indices a face can have three corners at most. The count must be refused before
    // it is used to size or walk anything.
    const std::string countsDisagree = R"(#usda 1.0
def Mesh "M" { int[] faceVertexCounts = [4000000000] int[] faceVertexIndices = [0, 1, 2] point3f[] points = [(0,0,0),(1,0,0),(0,1,0)] }
)";
    // The 200 braces are left open, so the text is also incomplete. The expected message is the
    // one about depth, which means the nesting limit has to act before the end of the text is
    // reached.
    std::string deep = "#usda 1.0\n";
    for (int i = 0; i < 200; ++i) deep += "def \"p" + std::to_string(i) + "\" {\n";
    // Each case carries a fragment of the message it must produce. Checking the fragment shows
    // that the intended check refused the input, not some other one that happened to fail first.
    const struct {
        const char* name;
        std::string bytes;
        const char* says;
    } cases[] = {
        {"truncated package", zip.substr(0, zip.size() / 2), "zkrácený"},
        {"compressed entry", makeUsdz({{"box.usda", box, true}}), "komprimovaný"},
        {"entry past the end", pastTheEnd, "mimo"},
        {"65534 entries claimed", bigCount, "příliš mnoho"},
        {"root not a layer", makeUsdz({{"a.png", "PNG"}}), "není vrstva"},
        {"truncated layer", makeUsdz({{"box.usda", box.substr(0, box.size() / 2)}}), "řádek"},
        {"reference cycle", makeUsdz({{"a.usda", cycle}}), "cyklus"},
        {"cycle across layers", makeUsdz({{"a.usda", cycleAcrossLayers}, {"b.usda", backToA}}), "cyklus"},
        {"index of 4e9", makeUsdz({{"m.usda", indexOutside}}), "index"},
        {"face count of 4e9", makeUsdz({{"m.usda", countsDisagree}}), "počty"},
        {"nesting", makeUsdz({{"deep.usda", deep}}), "hluboko"},
        {"not USD", "hello", "neznámý"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = readScene(c.bytes);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message.find(c.says), std::string::npos) << r.error().message;
    }
    // Eight prims on each of ten levels, each referencing all eight of the next: 8^10 opinions
    // unless the budget stops it.
    std::string fan = "#usda 1.0\n";
    for (int level = 0; level < 10; ++level)
        for (int i = 0; i < 8; ++i) {
            fan += "def \"L" + std::to_string(level) + "_" + std::to_string(i) + "\" (references = [";
            // The last level gets an empty list, so the references end there and the growth comes
            // from width, not from a cycle.
            for (int j = 0; level < 9 && j < 8; ++j)
                fan += "</L" + std::to_string(level + 1) + "_" + std::to_string(j) + ">,";
            fan += "]) {}\n";
        }
    SceneLimits limits;
    // The text defines 10 · 8 = 80 prims, far below this cap. Only expanding the references can
    // pass it.
    limits.maxPrims = 10000;
    auto r = readScene(fan, limits);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("příliš mnoho"), std::string::npos) << r.error().message;
}

// A mesh of 20 000 triangles shown 256 times through references: over five
// million triangles from one mesh's bytes.
std::string repeatedMeshUsda() {
    std::string points, counts, indices;
    // That makes 10 201 points and 10 000 quads with 40 000 indices, which a fan turns into 20 000
    // triangles.
    const int side = 100; // 101 × 101 points, 100 × 100 quads
    for (int y = 0; y <= side; ++y)
        for (int x = 0; x <= side; ++x) points += "(" + std::to_string(x) + ",0," + std::to_string(y) + "),";
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            // Points are written with x running fastest, so the point at (x, y) has the number y ·
            // 101 + x. For x = 0, y = 1 the quad is 101, 102, 203, 202.
            const int a = y * (side + 1) + x;
            counts += "4,";
            indices += std::to_string(a) + "," + std::to_string(a + 1) + "," + std::to_string(a + side + 2) + "," +
                       std::to_string(a + side + 1) + ",";
        }
    std::string text = "#usda 1.0\ndef Mesh \"Grid\" { int[] faceVertexCounts = [" + counts +
                       "] int[] faceVertexIndices = [" + indices + "] point3f[] points = [" + points + "] }\n";
    // R3 shows the grid 4 times, R2 shows R3 four times and so 16 grids, R1 shows 64 and R0 256.
    // The deepest level is written first, so cutting the text before R2 leaves a valid layer.
    for (int level = 3; level >= 0; --level) {
        text += "def Xform \"R" + std::to_string(level) + "\" {\n";
        const std::string target = level == 3 ? "/Grid" : "/R" + std::to_string(level + 1);
        for (int i = 0; i < 4; ++i) text += "  def \"c" + std::to_string(i) + "\" (references = <" + target + ">) {}\n";
        text += "}\n";
    }
    return text;
}

// Composition stops as soon as a cap is passed, not after the whole is built.
TEST(UsdSceneTest, ExpandingReferencesAreRefusedBeforeTheyCostMuch) {
    const std::string fan = testing::fanOutUsda();
    // The text is kept small so that the size of the input cannot explain a refusal or the memory
    // used.
    ASSERT_LT(fan.size(), 5000u);
    const std::string repeated = repeatedMeshUsda();
    const struct {
        const char* name;
        std::string bytes;
        const char* says;
    } cases[] = {
        {"prims fanning out", makeUsdz({{"fan.usda", fan}}), "příliš"},
        {"one mesh shown too often", makeUsdz({{"grid.usda", repeated}}), "trojúhelník"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The meter is created after the inputs are built, so its lifetime covers the reading and
        // not the making of the packages.
        testutil::AllocationMeter meter;
        auto r = readScene(c.bytes);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message.find(c.says), std::string::npos) << r.error().message;
        // Without a working meter the refusal itself has still been checked; just the bounds on
        // memory are skipped.
        if (!testutil::AllocationMeter::available()) continue;
        EXPECT_LT(meter.peakBytes(), std::size_t{100} << 20);
        // Work in proportion: a few hundred thousand allocations, not millions.
        EXPECT_LT(meter.allocations(), 1'000'000u);
    }
    // The mesh and four references to it are an ordinary model.
    const std::string fewer = repeated.substr(0, repeated.find("def Xform \"R2\""));
    auto shown = readScene(makeUsdz({{"grid.usda", fewer}}));
    ASSERT_TRUE(shown) << shown.error().message;
    EXPECT_EQ(shown->meshes.size(), 5u);
}

// A file of a few megabytes holding a great many names: each is found in
// constant time and counted against the caps as it is read, so it is read
// or refused at once, in bounded memory.
std::string siblingsUsda(int count) {
    // With 300 000 names this comes to about 5 MB of text. The prims are empty, so the cost under
    // test is that of names and prims and not of values.
    std::string text = "#usda 1.0\n";
    text.reserve(static_cast<std::size_t>(count) * 16);
    for (int i = 0; i < count; ++i) text += "def \"p" + std::to_string(i) + "\" {}\n";
    return text;
}
// Puts the names inside one prim instead, so a lookup that scanned the attributes for each new one
// would need time that grows with the square of the count.
std::string attributesUsda(int count) {
    std::string text = "#usda 1.0\ndef \"P\" {\n";
    text.reserve(static_cast<std::size_t>(count) * 24);
    for (int i = 0; i < count; ++i) text += "  float a" + std::to_string(i) + " = 1\n";
    return text + "}\n";
}
TEST(UsdSceneTest, ManyNamesAreReadOrRefusedInBoundedMemory) {
    const struct {
        const char* name;
        std::string bytes;
        bool reads;
    } cases[] = {
        {"300 000 sibling prims", siblingsUsda(300000), false},
        {"one prim with 60 000 attributes", attributesUsda(60000), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testutil::AllocationMeter meter;
        auto r = readScene(c.bytes);
        // Compares the outcome with the expected one in both directions: a refusal of the
        // attributes would fail the test just as a successful read of the siblings would.
        ASSERT_EQ(r.has_value(), c.reads) << (r ? "" : r.error().message);
        if (!r) EXPECT_NE(r.error().message.find("příliš"), std::string::npos) << r.error().message;
        if (!testutil::AllocationMeter::available()) continue;
        EXPECT_LT(meter.peakBytes(), std::size_t{100} << 20);
    }
    // Up to the caps, the same shapes read: a model's worth of siblings.
    auto fewer = readScene(siblingsUsda(20000));
    ASSERT_TRUE(fewer) << fewer.error().message;
    // Prims at the top of the layer become children of the scene's root node one for one, so the
    // counts must match exactly.
    EXPECT_EQ(fewer->root.children.size(), 20000u);
}

// ---- USDC

void expectSameScene(const Scene& a, const Scene& b) {
    // Sizes are asserted before the loops that index both sides. Such an ASSERT leaves this
    // function alone, and the caller carries on. Values are compared exactly, without a tolerance.
    ASSERT_EQ(a.meshes.size(), b.meshes.size());
    for (std::size_t m = 0; m < a.meshes.size(); ++m) {
        const auto &x = a.meshes[m], &y = b.meshes[m];
        EXPECT_EQ(x.name, y.name);
        EXPECT_EQ(x.positions, y.positions);
        EXPECT_EQ(x.normals, y.normals);
        EXPECT_EQ(x.uvs, y.uvs);
        EXPECT_EQ(x.joints, y.joints);
        EXPECT_EQ(x.weights, y.weights);
        ASSERT_EQ(x.groups.size(), y.groups.size());
        for (std::size_t g = 0; g < x.groups.size(); ++g) {
            EXPECT_EQ(x.groups[g].indices, y.groups[g].indices);
            // Materials, meshes and skeletons are matched by index, so both readings must also
            // produce them in the same order.
            EXPECT_EQ(x.groups[g].material, y.groups[g].material);
        }
    }
    ASSERT_EQ(a.materials.size(), b.materials.size());
    for (std::size_t m = 0; m < a.materials.size(); ++m) {
        EXPECT_EQ(a.materials[m].diffuseColor, b.materials[m].diffuseColor);
        EXPECT_EQ(a.materials[m].opacity, b.materials[m].opacity);
        EXPECT_EQ(a.materials[m].diffuseTexture.has_value(), b.materials[m].diffuseTexture.has_value());
    }
    ASSERT_EQ(a.skeletons.size(), b.skeletons.size());
    for (std::size_t s = 0; s < a.skeletons.size(); ++s) {
        EXPECT_EQ(a.skeletons[s].joints, b.skeletons[s].joints);
        EXPECT_EQ(a.skeletons[s].parents, b.skeletons[s].parents);
        EXPECT_EQ(a.skeletons[s].restTransforms, b.skeletons[s].restTransforms);
    }
    // A std::function lets the lambda call itself. The child counts are asserted before the loop,
    // because a shorter list on one side would otherwise be read past its end.
    std::function<void(const Node&, const Node&)> same = [&](const Node& p, const Node& q) {
        EXPECT_EQ(p.name, q.name);
        EXPECT_EQ(p.transform, q.transform) << p.name;
        EXPECT_EQ(p.mesh, q.mesh) << p.name;
        ASSERT_EQ(p.children.size(), q.children.size()) << p.name;
        for (std::size_t c = 0; c < p.children.size(); ++c) same(p.children[c], q.children[c]);
    };
    same(a.root, b.root);
}

// Every text fixture written as a crate reads to the same scene.
TEST(UsdcTest, CratesReadLikeTheirText) {
    const struct {
        const char* name;
        std::vector<testing::ZipFile> files;
    } cases[] = {
        {"textured box", {{"box.usda", testing::texturedBoxUsda()}, {"tex/checker.png", "PNG"}}},
        {"subsets", {{"strip.usda", testing::subsetsMeshUsda()}}},
        {"skinned arm", {{"arm.usda", testing::skinnedArmUsda()}}},
        {"variants", {{"sign.usda", testing::variantsUsda()}}},
        {"reference",
         {{"scene.usda", testing::referencingUsda()}, {"parts/chair.usda", testing::referencedChairUsda()}}},
        {"centimetres, Z up", {{"floor.usda", testing::centimetreZUpUsda()}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The files are copied so that the text version stays intact for the comparison below.
        std::vector<testing::ZipFile> crates = c.files;
        for (auto& f : crates) {
            // Textures and other files go into the second package unchanged.
            if (!f.name.ends_with(".usda")) continue;
            f.bytes = testing::usdcOf(f.bytes);
            // Stops the case if the writer gave no crate; otherwise two text packages could be
            // compared with each other.
            ASSERT_TRUE(f.bytes.starts_with("PXR-USDC"));
            f.name.replace(f.name.size() - 1, 1, "c");
        }
        // References name the layers by their text names: the crate keeps them under those.
        for (auto& f : crates)
            if (f.name == "parts/chair.usdc") f.name = "parts/chair.usda";
        // Both archives stay in named strings while their scenes are compared, since textures
        // refer to the archive's bytes.
        const std::string text = makeUsdz(c.files), binary = makeUsdz(crates);
        const Scene a = readOk(text), b = readOk(binary);
        expectSameScene(a, b);
    }
}

TEST(UsdcTest, BigLayerKeepsItsCompressedArrays) {
    // The layer is built in memory, written and read back without a package or a scene, so a
    // difference points to the crate writer or reader.
    const Layer big = testing::makeBigSkinnedLayer(20000);
    const std::string crate = testing::writeUsdc(big);
    auto read = readUsdc(crate);
    ASSERT_TRUE(read) << read.error().message;
    const PrimSpec* arm = read->root.find("/Character/Arm");
    ASSERT_TRUE(arm);
    const PrimSpec* original = big.root.find("/Character/Arm");
    for (const char* name :
         {"faceVertexIndices", "faceVertexCounts", "points", "primvars:st", "primvars:skel:jointIndices"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(arm->property(name) && arm->property(name)->value);
        // The expected value goes through float first: 0.1 comes back as about 0.1000000015, and
        // comparing it with the original double would fail. Small whole numbers such as indices
        // pass through unchanged.
        const auto &read = arm->property(name)->value->numbers, &written = original->property(name)->value->numbers;
        ASSERT_EQ(read.size(), written.size());
        // The crate keeps floats.
        for (std::size_t i = 0; i < read.size(); ++i)
            ASSERT_EQ(read[i], static_cast<double>(static_cast<float>(written[i]))) << i;
    }
}

// Where a crate keeps its sections: the table of contents at the offset in bytes 16–23.
std::size_t sectionStart(const std::string& crate, const std::string& name) {
    // The numbers are copied with memcpy because their offsets need not be aligned for a 64-bit
    // read.
    std::uint64_t toc = 0, count = 0;
    std::memcpy(&toc, crate.data() + 16, 8);
    std::memcpy(&count, crate.data() + toc, 8);
    for (std::uint64_t i = 0; i < count; ++i) {
        // The table is an 8-byte count followed by 32-byte entries: 16 bytes of name, 8 of start,
        // 8 of size. Entry 2 therefore begins 72 bytes after the table's start.
        const char* entry = crate.data() + toc + 8 + i * 32;
        // A name that fills its 16 bytes has no terminator, so the length is bounded by the field.
        if (name == std::string(entry, strnlen(entry, 16))) {
            std::uint64_t start = 0;
            std::memcpy(&start, entry + 16, 8);
            return start;
        }
    }
    return 0;
}

TEST(UsdcTest, MalformedCratesAreRefused) {
    const std::string crate = testing::usdcOf(testing::texturedBoxUsda());
    ASSERT_FALSE(crate.empty());
    // Overwrites eight bytes in a copy, so the cases do not affect one another. With a section the
    // offset counts from its start, and with null from the start of the file.
    auto patched = [&](const char* section, std::size_t offset, std::uint64_t value) {
        std::string c = crate;
        const std::size_t at = section ? sectionStart(crate, section) + offset : offset;
        std::memcpy(c.data() + at, &value, 8);
        return c;
    };
    std::string oldVersion = crate;
    // The header is an 8-byte magic followed by the version numbers, so byte 9 is the minor
    // version.
    oldVersion[9] = 2;
    // TOKENS opens with three 64-bit numbers: the token count, the unpacked size and the packed
    // size. Offset 0 therefore changes the count and offset 8 the size claimed after unpacking. A
    // count of 3 leaves indices elsewhere in the crate pointing at tokens that no longer exist.
    const struct {
        const char* name;
        std::string bytes;
        const char* says;
    } cases[] = {
        {"truncated", crate.substr(0, crate.size() / 2), "za koncem"},
        {"table of contents past the end", patched(nullptr, 16, 0xFFFFFFFF00ull), "za koncem"},
        {"4e9 tokens", patched("TOKENS", 0, 4000000000ull), "tokenů"},
        {"token index out of range", patched("TOKENS", 0, 3), "neexistující token"},
        {"decompression bomb", patched("TOKENS", 8, 1ull << 20), "nepřiměřené"},
        {"4e9 paths", patched("PATHS", 0, 4000000000ull), "příliš mnoho cest"},
        {"4e9 specs", patched("SPECS", 0, 4000000000ull), "příliš mnoho prvků"},
        {"old version", oldVersion, "verze"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = readScene(makeUsdz({{"box.usdc", c.bytes}}));
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message.find(c.says), std::string::npos) << r.error().message;
    }
}

// A crate of about 4 MB whose token table unpacks to 1 GiB, every byte of it
// within what the compression can give: refused before it is unpacked.
TEST(UsdcTest, TablesAreCountedBeforeTheyAreUnpacked) {
    std::string crate = testing::usdcOf(testing::texturedBoxUsda());
    ASSERT_FALSE(crate.empty());
    const std::uint64_t raw = std::uint64_t{1} << 30;
    // One LZ4 block: the literals "a\0", then a match of the rest two bytes back, its length in 255s.
    std::string packed{'\0', '\x2F', 'a', '\0', '\x02', '\0'};
    // The block's length is the two literals, LZ4's minimum match of 4, the 15 held in the token
    // and the extension bytes. For 1 GiB that leaves 1 073 741 803, written as 4 210 752 bytes of
    // 255 and a last one of 43.
    const std::uint64_t extension = raw - 2 - 4 - 15;
    packed.append(extension / 255, '\xFF');
    packed.push_back(static_cast<char>(extension % 255));
    std::string section(24, '\0');
    // Token count, unpacked size and packed size, in the order the section keeps them. The sizes
    // agree with the block, so it is the size itself that must be refused and not a mismatch.
    const std::uint64_t header[3] = {std::uint64_t{1} << 22, raw, packed.size()};
    std::memcpy(section.data(), header, 24);
    section += packed;
    // The table goes at the end, and the table of contents points there.
    const std::uint64_t start = crate.size(), size = section.size();
    std::uint64_t toc = 0, count = 0;
    std::memcpy(&toc, crate.data() + 16, 8);
    std::memcpy(&count, crate.data() + toc, 8);
    // Just the TOKENS entry is redirected: its start is at byte 16 and its size at byte 24. The
    // old table stays in the file, but nothing in the table of contents points to it.
    for (std::uint64_t i = 0; i < count; ++i) {
        char* entry = crate.data() + toc + 8 + i * 32;
        if (std::string(entry) != "TOKENS") continue;
        std::memcpy(entry + 16, &start, 8);
        std::memcpy(entry + 24, &size, 8);
    }
    crate += section;
    ASSERT_LT(crate.size(), std::size_t{5} << 20);

    testutil::AllocationMeter meter;
    auto r = readScene(makeUsdz({{"box.usdc", crate}}));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("příliš velká"), std::string::npos) << r.error().message;
    if (testutil::AllocationMeter::available()) EXPECT_LT(meter.peakBytes(), std::size_t{100} << 20);
}

TEST(UsdcTest, CodedIntegersWrapAsTheCoderDoes) {
    // The common delta taken twice runs past the largest value: the coder wraps.
    std::string coded(4 + 1, '\0');
    const std::int32_t common = INT32_MAX;
    std::memcpy(coded.data(), &common, 4);
    std::vector<std::int32_t> out;
    std::string why;
    ASSERT_TRUE(crate::decodeInts<std::int32_t>(coded, 2, out, why)) << why;
    // Sums start from 0: the first is 2147483647, the second 4294967294, which wraps by 2^32 to
    // -2. Signed overflow is undefined in C++, so the decoder has to add in a way that wraps.
    EXPECT_EQ(out, (std::vector<std::int32_t>{INT32_MAX, -2}));

    std::string wide(8 + 1, '\0');
    const std::int64_t common64 = INT64_MIN;
    std::memcpy(wide.data(), &common64, 8);
    std::vector<std::int64_t> out64;
    ASSERT_TRUE(crate::decodeInts<std::int64_t>(wide, 2, out64, why)) << why;
    // The same in 64 bits: the smallest value added to itself is -2^64, which wraps to 0.
    EXPECT_EQ(out64, (std::vector<std::int64_t>{INT64_MIN, 0}));
}

} // namespace
} // namespace tarn::usd
