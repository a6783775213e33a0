/*
 * Exercises the model reader from both entry points, with models generated in memory or written to
 * a temporary folder. Good models are checked for the geometry, materials and skins that come out;
 * bad ones must end in an error with a reason. Cases that could claim huge memory run in a forked
 * child under a cap, so that an overrun shows as an exit status instead of ending the test
 * program. USD packages are compared with glTF twins through worldTriangles, which reduces both
 * trees to sorted triangles in a common space.
 */
#include "assets/model_reader.h"

#include <gtest/gtest.h>

#include "assets/asset_library.h"
#include "assets/model_fixtures.h"
#include "core/app_paths.h"
#include "scene/components.h"
#include "testing/allocation_meter.h"
#include "testing/temp_dir.h"
#include "usd/usd_test_support.h"

#include <QImage>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <nlohmann/json.hpp>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime (GCC ships no header for them).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
// ASan reserves terabytes of address space, so an address-space limit cannot
// stand for a memory limit there: the hook ends the process instead once the
// live heap would pass the cap. Only a child that set the cap ever has one.
namespace {
// Zero means no cap. It is atomic because the allocation hook reads it on whichever thread
// allocates.
std::atomic<std::size_t> modelReaderTestHeapCap{0};
} // namespace
// Called by the sanitizer runtime on allocations, so it must not allocate itself: it does one
// atomic load, asks for the live heap size and leaves through _exit.
extern "C" void __sanitizer_malloc_hook(const volatile void*, std::size_t size) {
    const std::size_t cap = modelReaderTestHeapCap.load(std::memory_order_relaxed);
    if (cap != 0 && __sanitizer_get_current_allocated_bytes() + size > cap) _exit(3);
}
#endif

namespace tarn::previs {
namespace {

// Runs `body` in a child process whose memory is capped at `bytes`; its exit
// status: the body's result, or 3 when it passed the cap.
int exitStatusUnderMemoryCap(std::size_t bytes, const std::function<int()>& body) {
    // The cap is set after the fork, in the child alone, so the test process keeps its own limits
    // and goes on to the next case.
    const pid_t pid = fork();
    if (pid == 0) {
#if defined(__SANITIZE_ADDRESS__)
        // The heap inherited from the parent is added, so `bytes` measures what the body takes on
        // top of it.
        modelReaderTestHeapCap = __sanitizer_get_current_allocated_bytes() + bytes;
#else
        // The address space the program already maps (first field of statm, in pages), and the cap on top.
        std::size_t pages = 0;
        if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%zu", &pages) != 1) pages = 0;
            std::fclose(statm);
        }
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        // With 50000 pages mapped at 4096 bytes each and a cap of 64 MiB, the limit is 204800000 +
        // 67108864 = 271908864 bytes. The soft limit alone changes; the hard one stays as
        // getrlimit gave it.
        limit.rlim_cur = pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + bytes;
        setrlimit(RLIMIT_AS, &limit);
#endif
        // _exit ends the child here, without returning into the test runner or flushing buffers
        // copied from the parent.
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives 128 plus the signal's number, so an abort (6 on Linux) reads
    // as 134 and can't be mistaken for one of the small codes a body returns.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

using namespace tarn::scene;

// A view, not a copy: the string must outlive it. A temporary passed inside a call's argument list
// lives until that call has returned, which is enough for a read.
std::span<const std::uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Runs the same model as JSON text and as GLB, so both containers are held to the same
// expectations.
TEST(ModelReaderTest, GltfAndGlbCarryPartsMaterialsTexturesAndASkin) {
    for (bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "glb" : "gltf");
        const auto bytes = testing::makeSkinnedGltf(binary);
        // A GLB is known by its bytes whatever the name says (URLs without extension).
        auto model = readModelBytes(bytes, binary ? "usdz" : "gltf");
        ASSERT_TRUE(model) << model.error();
        auto body = (*model)->findEntity("body");
        ASSERT_TRUE(body);
        ASSERT_TRUE((*model)->findEntity("child_joint"));
        const auto* mc = body->get<ModelComponent>();
        ASSERT_TRUE(mc);
        ASSERT_EQ(mc->mesh->parts().size(), 2u);
        // The part's material index points into the component's material list, whose second entry
        // is checked as `glow` below.
        EXPECT_EQ(mc->mesh->parts()[1].materialIndex, 1);
        // Joint indices are kept per vertex, each entry holding several joints, so four vertices
        // give four entries.
        EXPECT_EQ(mc->mesh->parts()[0].jointIndices.size(), 4u);
        ASSERT_EQ(mc->materials.size(), 2u);
        const auto& red = std::get<PhysicallyBasedMaterial>(mc->materials[0]);
        EXPECT_EQ(red.baseColorTint, glm::vec4(1, 0, 0, 1));
        // Checked before it is dereferenced on the next line; ASSERT leaves the test where EXPECT
        // would go on into a null texture.
        ASSERT_TRUE(red.baseColorTexture);
        EXPECT_EQ(red.baseColorTexture->width(), 2);
        const auto& glow = std::get<PhysicallyBasedMaterial>(mc->materials[1]);
        EXPECT_EQ(glow.emissiveColor, glm::vec3(0, 1, 0));
        EXPECT_TRUE(glow.emissiveTexture);
        const auto* skin = body->get<SkinnedJointsComponent>();
        ASSERT_TRUE(skin);
        // Names, parents and transforms share one index. Parent -1 marks the root, and parents[1]
        // = 0 hangs child_joint beneath root_joint.
        EXPECT_EQ(skin->jointNames, (std::vector<std::string>{"root_joint", "child_joint"}));
        EXPECT_EQ(skin->parents, (std::vector<int>{-1, 0}));
        EXPECT_EQ(skin->jointTransforms[1].translation, glm::vec3(0, 1, 0));
        // Summed over the model entities of the tree, so it holds however the parts are spread
        // over them.
        long triangles = 0;
        AssetLibrary::forEachModel(**model, [&](Entity& e) { AssetLibrary::countTriangles(e, triangles); });
        EXPECT_EQ(triangles, 2);
    }
}

// The extension in capitals also checks that formatOf lowercases it before comparing. The quad
// comes back as two triangles because the reader program asks assimp to triangulate.
TEST(ModelReaderTest, ObjThroughAssimp) {
    auto model = readModelBytes(bytesOf(testing::makeObjQuad()), "OBJ");
    ASSERT_TRUE(model) << model.error();
    long triangles = 0;
    int models = 0;
    AssetLibrary::forEachModel(**model, [&](Entity& e) {
        ++models;
        AssetLibrary::countTriangles(e, triangles);
    });
    EXPECT_EQ(models, 1);
    EXPECT_EQ(triangles, 2);
}

// Covers the whole way of a skin through the reader program: joint order and parents, the bind
// pose, and weights that the file leaves unnormalised.
TEST(ModelReaderTest, ColladaSkinThroughAssimp) {
    const std::string dae = testing::makeSkinnedDae();
    ASSERT_FALSE(dae.empty());
    auto model = readModelBytes(bytesOf(dae), "dae");
    ASSERT_TRUE(model) << model.error();
    Entity* skinned = nullptr;
    // Keeps the last entity visited, which does for a fixture with a single skinned quad.
    AssetLibrary::forEachModel(**model, [&](Entity& e) { skinned = &e; });
    ASSERT_TRUE(skinned);
    const auto* skin = skinned->get<SkinnedJointsComponent>();
    ASSERT_TRUE(skin);
    EXPECT_EQ(skin->jointNames, (std::vector<std::string>{"hip", "knee"}));
    EXPECT_EQ(skin->parents, (std::vector<int>{-1, 0}));
    // Bind pose: each joint's model-space matrix undoes its inverse bind matrix.
    const auto posed = skin->modelSpaceJointMatrices();
    // The sizes must agree before the loop uses one index for both arrays.
    ASSERT_EQ(posed.size(), skin->inverseBindMatrices.size());
    for (std::size_t j = 0; j < posed.size(); ++j) {
        // In the bind pose a joint's model-space matrix times its inverse bind matrix leaves
        // vertices where they are. A wrong parent order or a transposed matrix would show up here
        // as a product other than the identity.
        const glm::mat4 identity = posed[j] * skin->inverseBindMatrices[j];
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) EXPECT_NEAR(identity[c][r], c == r ? 1.0f : 0.0f, 1e-4f) << j;
    }
    const auto& part = skinned->get<ModelComponent>()->mesh->parts()[0];
    ASSERT_EQ(part.jointIndices.size(), part.positions.size());
    // Without this flag the test would also pass if the blended vertex were missing, since its
    // checks would not run.
    bool sawBlend = false;
    for (std::size_t v = 0; v < part.positions.size(); ++v) {
        // The file's weights add up to 0.6 + 0.2 = 0.8, so dividing by the sum gives 0.6 / 0.8 =
        // 0.75 and 0.2 / 0.8 = 0.25.
        const glm::vec4 w = part.jointWeights[v];
        EXPECT_NEAR(w.x + w.y + w.z + w.w, 1.0f, 1e-5f);
        // The vertex is looked up by position, not by index, so the test doesn't depend on the
        // order assimp leaves the vertices in.
        if (part.positions[v] == glm::vec3(1, 1, 0)) { // 0.6 hip, 0.2 knee → 0.75, 0.25
            sawBlend = true;
            EXPECT_EQ(part.jointIndices[v][0], 0);
            EXPECT_NEAR(w.x, 0.75f, 1e-5f);
            EXPECT_EQ(part.jointIndices[v][1], 1);
            EXPECT_NEAR(w.y, 0.25f, 1e-5f);
        }
    }
    EXPECT_TRUE(sawBlend);
}

// One material library tries three ways of naming an image: a path beneath the folder, a climb
// through "..", and a symbolic link whose own name lies inside but whose target lies outside.
TEST(ModelReaderTest, ObjTexturesComeOnlyFromBeneathItsFolder) {
    testutil::TempDir dir;
    const auto folder = dir.path() / "chair";
    std::filesystem::create_directories(folder / "tex");
    // The images must really exist, otherwise a texture missing from the result would prove
    // nothing about confinement.
    const auto png = [](const std::filesystem::path& file, QColor colour) {
        QImage image(2, 2, QImage::Format_RGBA8888);
        image.fill(colour);
        ASSERT_TRUE(image.save(QString::fromStdString(file.string()), "PNG"));
    };
    png(folder / "tex" / "wood.png", Qt::red);
    png(dir.path() / "outside.png", Qt::blue);
    std::filesystem::create_symlink(dir.path() / "outside.png", folder / "tex" / "linked.png");
    // The doubled backslash is one backslash in the file: the map is named tex\wood.png, as
    // Windows tools write it.
    const std::string mtl = "newmtl wood\nKd 1 1 1\nmap_Kd tex\\wood.png\nnorm ../outside.png\n"
                            "newmtl linked\nKd 1 1 1\nmap_Kd tex/linked.png\n";
    ASSERT_TRUE(writeFileAtomically(folder / "chair.mtl", mtl));
    // Each corner is written position/texture coordinate, and the two faces split the quad between
    // the two materials so that both are in use.
    const std::string obj = "mtllib chair.mtl\n"
                            "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                            "usemtl wood\nf 1/1 2/2 3/3\nusemtl linked\nf 1/1 3/3 4/4\n";
    ASSERT_TRUE(writeFileAtomically(folder / "chair.obj", obj));

    // No extension is given, so it comes from the name, and the file's own folder becomes the one
    // side files may be read from.
    auto model = readModelFile(folder / "chair.obj");
    ASSERT_TRUE(model) << model.error();
    std::vector<PhysicallyBasedMaterial> materials;
    AssetLibrary::forEachModel(**model, [&](Entity& e) {
        for (const auto& m : e.get<ModelComponent>()->materials)
            materials.push_back(std::get<PhysicallyBasedMaterial>(m));
    });
    ASSERT_EQ(materials.size(), 2u);
    // The order of the materials is not assumed: the one with a base colour texture is taken for
    // wood. Had neither a texture, the ASSERT on wood below would fail.
    const auto& wood = materials[0].baseColorTexture ? materials[0] : materials[1];
    const auto& linked = materials[0].baseColorTexture ? materials[1] : materials[0];
    ASSERT_TRUE(wood.baseColorTexture); // a Windows-style name beneath the folder
    EXPECT_EQ(wood.baseColorTexture->width(), 2);
    EXPECT_EQ(wood.baseColorTexture->semantic(), TextureSemantic::color);
    EXPECT_FALSE(wood.normalTexture);      // "../" leads out of the folder
    EXPECT_FALSE(linked.baseColorTexture); // a symbolic link is not followed

    // The same model as bytes alone reads no side file at all.
    auto bare = readModelBytes(bytesOf(obj), "obj");
    // Bytes alone still read as a model: missing side files cost the textures, not the geometry.
    ASSERT_TRUE(bare) << bare.error();
    AssetLibrary::forEachModel(**bare, [&](Entity& e) {
        for (const auto& m : e.get<ModelComponent>()->materials)
            EXPECT_FALSE(std::get<PhysicallyBasedMaterial>(m).baseColorTexture);
    });
}

// Each row breaks a different thing: empty or cut-off input, counts beyond the data, node cycles,
// outside files, faces naming absent vertices, and an unknown format. The reader must return an
// error with some text for each, without crashing or looping.
TEST(ModelReaderTest, MalformedFilesAreErrors) {
    // The accessor claims 1000 vectors of three floats, 12000 bytes, over a buffer of 4.
    const std::string outOfRange =
        R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":4,"uri":"data:application/octet-stream;base64,AAAAAA=="}],)"
        R"("bufferViews":[{"buffer":0,"byteLength":4}],"accessors":[{"bufferView":0,"componentType":5126,"count":1000,"type":"VEC3"}],)"
        R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],"nodes":[{"mesh":0}]})";
    // Nodes 0 and 1 name each other as children, so a walk that didn't notice would not end.
    const std::string cycle =
        R"({"asset":{"version":"2.0"},"nodes":[{"children":[1]},{"children":[0]}],"scenes":[{"nodes":[0]}]})";
    const std::string external =
        R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":4,"uri":"../../../etc/passwd"}]})";
    // Strings with zero bytes inside are built with an explicit length, since a plain literal
    // would stop at the first zero: "glTF", four version bytes and "garbage" make 4 + 4 + 7 = 15.
    struct Case {
        std::string bytes;
        const char* ext;
    } cases[] = {
        {"", "glb"},
        {std::string("glTF\x02\0\0\0garbage", 15), "glb"},
        {"{", "gltf"},
        {outOfRange, "gltf"},
        {cycle, "gltf"},
        {external, "gltf"},
        {"PK\x03\x04zip", "usdz"},
        {"v 1 2\nf 9 9 9\n", "obj"},
        {"solid", "fbx"},
        {"<COLLADA>", "dae"},
        {"abc", "xyz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 20));
        const auto r = readModelBytes(bytesOf(c.bytes), c.ext);
        EXPECT_FALSE(r);
        // EXPECT above lets the loop go on to the other cases, so the error is read only where
        // there is one.
        if (!r) {
            EXPECT_FALSE(r.error().empty());
        }
    }
}

// What the libraries say stays in the log; the reader's error is ours.
TEST(ModelReaderTest, LibraryErrorsReadAsCzechReasons) {
    // Compares exact messages, so a change of wording in the reader has to be made here as well.
    const std::string external = R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":4,"uri":"parts/body.bin"}]})";
    // 1e400 is beyond the largest double, about 1.8e308, so the text is well-formed JSON whose
    // number can't be represented.
    const std::string overflow = R"({"asset":{"version":"2.0"},"nodes":[{"translation":[1e400,0,0]}]})";
    const struct {
        std::string bytes;
        const char* ext;
        const char* error;
    } cases[] = {
        {external, "gltf", "Model glTF odkazuje na soubory mimo sebe; číst lze jen glTF s daty uvnitř nebo GLB"},
        {overflow, "gltf", "Soubor glTF nejde přečíst"},
        {"{", "gltf", "Soubor glTF nejde přečíst"},
        {std::string("glTF\x02\0\0\0garbage", 15), "glb", "Soubor GLB nejde přečíst"},
        {"v 1 2\nf 9 9 9\n", "obj", "Soubor OBJ nejde přečíst"},
        {"<COLLADA>", "dae", "Soubor DAE nejde přečíst"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 40));
        const auto r = readModelBytes(bytesOf(c.bytes), c.ext);
        // Stops here if the model was read after all, because error() needs a result that holds
        // one.
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
}

// Both containers are tried because gltfJsonText finds the JSON differently in each: the whole
// text for glTF, the first chunk for GLB.
TEST(ModelReaderTest, DeeplyNestedJsonIsRefusedBeforeParsing) {
    // Deep enough to overflow a recursive parser's stack.
    const std::string deep =
        R"({"asset":{"version":"2.0"},"extras":)" + std::string(20000, '[') + std::string(20000, ']') + "}";
    const auto glb = testing::makeGlb(deep, {});
    // The pairs hold views of `deep` and `glb`, which both live until the end of the test.
    for (const auto& [bytes, ext] : {std::pair{bytesOf(deep), "gltf"}, std::pair{std::span(glb), "glb"}}) {
        SCOPED_TRACE(ext);
        const auto r = readModelBytes(bytes, ext);
        ASSERT_FALSE(r);
        // The word is taken from the message readGltfChecked returns, so a match shows that the
        // depth check refused the text and not the parser after it.
        EXPECT_NE(r.error().find("hluboko"), std::string::npos) << r.error();
    }
    // Nesting a real model needs is read.
    const std::string shallow = R"({"asset":{"version":"2.0"},"extras":)" + std::string(100, '[') +
                                std::string(100, ']') + R"(,"nodes":[{"name":"n"}]})";
    // The 100 arrays sit inside the outer object, so the text is 101 levels deep and must stay
    // within kMaxJsonDepth.
    EXPECT_TRUE(readModelBytes(bytesOf(shallow), "gltf"));
}

// Small GLBs whose accessors claim tens of millions of elements in a few bytes.
TEST(ModelReaderTest, AbsurdCountsAreRefusedBeforeAllocating) {
    // Builds a GLB around one doubtful accessor. With `indexed` it serves as the indices beside
    // four valid positions; otherwise it stands for positions, normals and texture coordinates at
    // once. The view's 48 bytes are exactly what four vectors of three floats take: 4 × 12.
    const auto glbWith = [](const nlohmann::json& accessor, bool indexed) {
        nlohmann::json j;
        j["asset"] = {{"version", "2.0"}};
        j["buffers"] = nlohmann::json::array({{{"byteLength", 48}}});
        j["bufferViews"] = nlohmann::json::array({{{"buffer", 0}, {"byteLength", 48}}});
        nlohmann::json positions = {{"bufferView", 0}, {"componentType", 5126}, {"count", 4}, {"type", "VEC3"}};
        j["accessors"] = nlohmann::json::array({indexed ? positions : accessor, accessor});
        nlohmann::json primitive = {{"attributes", {{"POSITION", 0}, {"NORMAL", 1}, {"TEXCOORD_0", 1}}}};
        if (indexed) primitive = {{"attributes", {{"POSITION", 0}}}, {"indices", 1}};
        // Many primitives naming the same accessor must not multiply it either.
        j["meshes"] = nlohmann::json::array({{{"primitives", std::vector<nlohmann::json>(64, primitive)}}});
        j["nodes"] = nlohmann::json::array({{{"mesh", 0}}});
        return testing::makeGlb(j.dump(), std::vector<std::uint8_t>(48, 0));
    };
    // 50000000 vectors of 12 bytes would take 600 MB, and as many 4-byte indices 200 MB, both far
    // above the 64 MiB cap the read runs under.
    const nlohmann::json huge = {{"bufferView", 0}, {"componentType", 5126}, {"count", 50000000}, {"type", "VEC3"}};
    const nlohmann::json hugeIndices = {
        {"bufferView", 0}, {"componentType", 5125}, {"count", 50000000}, {"type", "SCALAR"}};
    // An accessor without a buffer view stands for zeros in glTF, so there is no view size to hold
    // the count against, yet 16000000 × 12 bytes is 192 MB.
    const nlohmann::json hugeZeros = {{"componentType", 5126}, {"count", 16000000}, {"type", "VEC3"}};
    // Three vectors from offset 40 end at 40 + 3 × 12 = 76, past the view's 48 bytes.
    const nlohmann::json strided = {
        {"bufferView", 0}, {"componentType", 5126}, {"count", 3}, {"type", "VEC3"}, {"byteOffset", 40}};
    struct Case {
        const char* name;
        std::vector<std::uint8_t> glb;
    } cases[] = {
        {"positions", glbWith(huge, false)},
        {"indices", glbWith(hugeIndices, true)},
        {"zeros without a buffer view", glbWith(hugeZeros, false)},
        {"offset past the view", glbWith(strided, true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The GLB is built before the fork and so counts as memory already in use; the cap
        // measures the read itself.
        const int status = exitStatusUnderMemoryCap(std::size_t{64} << 20, [&] {
            const auto r = readModelBytes(c.glb, "glb");
            // The codes run against habit: a model that reads is the failure here, and 0 means
            // refused with a reason.
            if (r) return 1;
            return r.error().empty() ? 2 : 0;
        });
        EXPECT_EQ(status, 0) << "1: read, 2: no reason, 3: past the memory cap";
    }
}

// Checks two conventions that are easy to get wrong: the direction of v, and a masked material
// becoming a threshold instead of blending.
TEST(ModelReaderTest, GltfTexturesAndCutOutsAsTheSceneLayerCountsThem) {
    auto model = readModelBytes(testing::makeCutOutQuadGltf(), "glb");
    ASSERT_TRUE(model) << model.error();
    auto leaf = (*model)->findEntity("leaf");
    ASSERT_TRUE(leaf);
    const auto* mc = leaf->get<ModelComponent>();
    ASSERT_TRUE(mc);
    const auto& part = mc->mesh->parts()[0];
    // One texture coordinate per vertex must hold before the loop indexes both arrays with v.
    ASSERT_EQ(part.uvs.size(), part.positions.size());
    // The scene layer's v runs up the image: the quad's top edge shows the image's top row.
    for (std::size_t v = 0; v < part.positions.size(); ++v)
        EXPECT_FLOAT_EQ(part.uvs[v].y, part.positions[v].y > 0 ? 1.0f : 0.0f) << v;
    const auto& material = std::get<PhysicallyBasedMaterial>(mc->materials[0]);
    // The threshold is optional, so it is asserted before being dereferenced. Masked pixels are
    // either kept or dropped, which is why the material must not count as transparent.
    ASSERT_TRUE(material.opacityThreshold);
    EXPECT_FLOAT_EQ(*material.opacityThreshold, 0.3f);
    EXPECT_FALSE(material.blending.transparent);
    ASSERT_TRUE(material.baseColorTexture);
}

// The crash takes place in the reader program; here it is seen as a run that produced no model and
// becomes an ordinary error.
TEST(ModelReaderTest, ColladaThatCrashesAssimpIsRefused) {
    const auto r = readModelBytes(bytesOf(testing::makeDaeWithoutArrayCount()), "dae");
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
    // The process is still here, and reads the next model.
    EXPECT_TRUE(readModelBytes(bytesOf(testing::makeObjQuad()), "obj"));
}

// assimp works in its own program, once, within its time: a file that makes
// it build thousands of nodes costs this process next to nothing, and one
// that would take minutes is cut off at the limit.
TEST(ModelReaderTest, AssimpReadsInAProgramOfItsOwnOnceAndWithinItsTime) {
    {
        // Twelve levels of doubling make 2^12 = 4096 nodes from a text of little more than a
        // kilobyte.
        const std::string dae = testing::makeInstancingDae(12);
        // Declared after the fixture is built, so that the figures are about the read and not
        // about making the text.
        testutil::AllocationMeter meter;
        // Called directly instead of through readModelBytes, since the format is known and the
        // second half needs its own limits.
        const auto r = detail::readWithAssimp(bytesOf(dae), "dae");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Soubor DAE nejde přečíst");
        if (testutil::AllocationMeter::available()) {
            // Fewer allocations than half the node count: building the tree in this process, with
            // at least one allocation per node, would go over.
            EXPECT_LT(meter.allocations(), 2000u);
            EXPECT_LT(meter.peakBytes(), std::size_t{1} << 20);
        }
    }
    // 2^24 is 16777216 nodes, while 24 levels of about 100 bytes stay under 3000 bytes of text.
    // Refusing by input size would therefore not catch it; the time limit has to.
    const std::string minutes = testing::makeInstancingDae(24);
    ASSERT_LT(minutes.size(), 3000u);
    detail::AssimpLimits limits;
    // One second in place of the default 20 keeps the test short.
    limits.seconds = 1;
    const auto r = detail::readWithAssimp(bytesOf(minutes), "dae", std::nullopt, limits);
    ASSERT_FALSE(r);
    // The message differs from the one for an unreadable file, which shows that the time limit
    // ended the read.
    EXPECT_EQ(r.error(), "Čtení modelu DAE trvá příliš dlouho");
    EXPECT_TRUE(readModelBytes(bytesOf(testing::makeObjQuad()), "obj"));
}

// Calls modelFormatOf without an extension, so each answer rests on the bytes alone. Several rows
// need just a signature and are not models that could be read.
TEST(ModelReaderTest, FormatKnownByItsBytes) {
    const auto gltf = testing::makeSkinnedGltf(false);
    const auto glb = testing::makeSkinnedGltf(true);
    const std::string dae = testing::makeSkinnedDae();
    // Leading blanks before the brace, and a comment with an empty line before the first OBJ
    // statement, check that both are skipped. "hello world" has a first word that is no OBJ
    // statement, so it stays unknown.
    const struct {
        std::string bytes;
        const char* format;
    } cases[] = {
        {std::string(glb.begin(), glb.end()), "glb"},
        {"\n  " + std::string(gltf.begin(), gltf.end()), "gltf"},
        {dae, "dae"},
        {std::string("Kaydara FBX Binary  \0\x1a\0", 23), "fbx"},
        {"; FBX 7.4.0 project file\n", "fbx"},
        {testing::makeObjQuad(), "obj"},
        {"# exported\n\nmtllib a.mtl\nv 0 0 0\n", "obj"},
        {"PK\x03\x04zip", "usdz"},
        {"#usda 1.0\n", "usda"},
        {std::string("PXR-USDC\0\x08\0", 11), "usdc"},
        {"hello world", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 24));
        EXPECT_EQ(modelFormatOf(bytesOf(c.bytes)), c.format);
    }
}

// Neither name has a dot, so the extension is empty and formatOf falls back on the bytes: a brace
// for the first file, an OBJ statement for the second. The last read names the format itself.
TEST(ModelReaderTest, FileWithoutItsExtensionReadsByTheGivenOneOrItsBytes) {
    testutil::TempDir dir;
    const auto gltf = testing::makeSkinnedGltf(false);
    ASSERT_TRUE(writeFileAtomically(dir.path() / "model", std::string(gltf.begin(), gltf.end())));
    ASSERT_TRUE(writeFileAtomically(dir.path() / "quad", testing::makeObjQuad()));
    for (const char* name : {"model", "quad"}) {
        SCOPED_TRACE(name);
        auto byBytes = readModelFile(dir.path() / name);
        EXPECT_TRUE(byBytes) << byBytes.error();
    }
    auto named = readModelFile(dir.path() / "quad", "obj");
    EXPECT_TRUE(named) << named.error();
}

// ---- USD

// Every triangle of every model in the tree, in the tree's space, with its
// material's colour: what a person sees, whatever the nodes are called.
struct WorldTriangle {
    // Already transformed, and rotated so that the smallest corner comes first; two triangles with
    // the same corners and winding then compare corner by corner.
    std::array<glm::vec3, 3> corners;
    glm::vec4 color;
};

// Flattens a tree so that two models can be compared however their nodes, parts and vertices are
// arranged. Expects each part's material index to be valid and its material to be physically
// based.
std::vector<WorldTriangle> worldTriangles(const EntityRef& root) {
    std::vector<WorldTriangle> out;
    AssetLibrary::forEachModel(*root, [&](Entity& e) {
        const auto* mc = e.get<ModelComponent>();
        const glm::mat4 m = e.transformMatrix(nullptr); // the root is not parented: its own transform counts
        for (const auto& part : mc->mesh->parts()) {
            const auto& mat =
                std::get<PhysicallyBasedMaterial>(mc->materials[static_cast<std::size_t>(part.materialIndex)]);
            // Written as t + 2 < size so that an empty index list doesn't wrap around below zero.
            for (std::size_t t = 0; t + 2 < part.indices.size(); t += 3) {
                WorldTriangle w;
                for (int c = 0; c < 3; ++c)
                    w.corners[static_cast<std::size_t>(c)] =
                        glm::vec3(m * glm::vec4(part.positions[part.indices[t + static_cast<std::size_t>(c)]], 1.0f));
                // The same triangle starts at its smallest corner, keeping its winding.
                auto less = [](const glm::vec3& a, const glm::vec3& b) {
                    return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z);
                };
                // Corners (1,0,0), (1,1,0), (0,0,0) become (0,0,0), (1,0,0), (1,1,0). Sorting them
                // instead would lose the winding, and a flipped face would go unnoticed.
                std::rotate(w.corners.begin(), std::min_element(w.corners.begin(), w.corners.end(), less),
                            w.corners.end());
                w.color = mat.baseColorTint;
                out.push_back(w);
            }
        }
    });
    // Sorted by corners from first to last, so that the nth triangle of one model can be held
    // against the nth of the other. Colour takes no part in the order.
    std::sort(out.begin(), out.end(), [](const WorldTriangle& a, const WorldTriangle& b) {
        for (int c = 0; c < 3; ++c) {
            const auto &p = a.corners[static_cast<std::size_t>(c)], &q = b.corners[static_cast<std::size_t>(c)];
            if (std::tie(p.x, p.y, p.z) != std::tie(q.x, q.y, q.z))
                return std::tie(p.x, p.y, p.z) < std::tie(q.x, q.y, q.z);
        }
        // Equal triangles must compare as not less either way round, as std::sort requires.
        return false;
    });
    return out;
}

// Positions within 1e-5 m (float rounding of unit and axis changes), colours within 1e-6.
void expectSameTriangles(const EntityRef& usd, const EntityRef& gltf) {
    const auto a = worldTriangles(usd), b = worldTriangles(gltf);
    // Equal counts are required first, since the loop indexes both lists by the length of one.
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t t = 0; t < a.size(); ++t) {
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(a[t].corners[static_cast<std::size_t>(c)][k], b[t].corners[static_cast<std::size_t>(c)][k],
                            1e-5f)
                    << "triangle " << t;
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(a[t].color[k], b[t].color[k], 1e-6f) << "triangle " << t;
    }
}

// The package is kept in a local because readModelBytes gets only a view of it.
ModelResult readUsdz(const std::vector<usd::testing::ZipFile>& files) {
    const std::string zip = usd::testing::makeUsdz(files);
    return readModelBytes(bytesOf(zip), "usdz");
}

// Each package has a hand-written glTF twin giving the expected triangles and colours, so unit,
// axis, variant and reference handling are judged by what ends up in space.
TEST(ModelReaderUsdTest, PackagesComeOutAsTheirGltfTwins) {
    using Part = testing::GltfFixturePart;
    const std::vector<float> unitQuad = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    // Two triangles that share the diagonal from corner 0 to corner 2.
    const std::vector<std::uint32_t> quad = {0, 1, 2, 0, 2, 3};
    // In the last case a point in centimetres with Z up turns from (x, y, z) into (x, z, -y) /
    // 100, so (100, 100, 50) would land on the twin's corner (1, 0.5, -1).
    struct Case {
        const char* name;
        std::vector<usd::testing::ZipFile> usdz;
        std::vector<Part> gltf;
    } cases[] = {
        {"several subsets and materials",
         {{"strip.usda", usd::testing::subsetsMeshUsda()}},
         {{"red", unitQuad, quad, {1, 0, 0, 1}, {0, 0, 0}},
          {"green", unitQuad, quad, {0, 1, 0, 1}, {1, 0, 0}},
          {"blue", unitQuad, quad, {0, 0, 1, 1}, {2, 0, 0}}}},
        {"variants",
         {{"sign.usda", usd::testing::variantsUsda()}},
         {{"Board", {0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 2, 0}, quad}}},
        {"a reference inside the package",
         {{"scene.usda", usd::testing::referencingUsda()}, {"parts/chair.usda", usd::testing::referencedChairUsda()}},
         {{"Seat", {0, 0, 0, 0.5f, 0, 0, 0.5f, 0, 0.5f, 0, 0, 0.5f}, quad, {0.5f, 0.3f, 0.1f, 1}, {2, 0, 0}}}},
        {"centimetres with Z up",
         {{"floor.usda", usd::testing::centimetreZUpUsda()}},
         {{"Floor", {0, 0.5f, 0, 1, 0.5f, 0, 1, 0.5f, -1, 0, 0.5f, -1}, quad}}},
    };
    for (const auto& c : cases) {
        auto gltfModel = readModelBytes(testing::makeGlbOfParts(c.gltf), "glb");
        ASSERT_TRUE(gltfModel) << gltfModel.error();
        // The same layers are read as text and then as USDC, and both must match the one twin.
        for (bool crate : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (crate ? " (USDC)" : " (USDA)"));
            // A copy, because the conversion below replaces the bytes and the case itself is
            // const.
            auto files = c.usdz;
            if (crate)
                for (auto& f : files) f.bytes = usd::testing::usdcOf(f.bytes);
            auto usdModel = readUsdz(files);
            ASSERT_TRUE(usdModel) << usdModel.error();
            expectSameTriangles(*usdModel, *gltfModel);
        }
    }
}

// Looks at what the comparison of triangles leaves out: textures, normals, roughness and skins.
TEST(ModelReaderUsdTest, TexturedBoxAndSkinnedArm) {
    // The box: 12 triangles, 1 m on each side standing on y = 0, its texture decoded from the package.
    auto box = readUsdz(
        {{"box.usda", usd::testing::texturedBoxUsda()}, {"tex/checker.png", testing::makePng(4, 2, 0xFF8000FFu)}});
    ASSERT_TRUE(box) << box.error();
    const auto triangles = worldTriangles(*box);
    // Six faces of two triangles each.
    ASSERT_EQ(triangles.size(), 12u);
    // Each starts at the end opposite to the one expected, so corners have to bring `lowest` down
    // from 1 to 0 and `highest` up from 0 to 1.
    float lowest = 1, highest = 0;
    for (const auto& t : triangles)
        for (const auto& p : t.corners) lowest = std::min(lowest, p.y), highest = std::max(highest, p.y);
    EXPECT_NEAR(lowest, 0.0f, 1e-6f);
    EXPECT_NEAR(highest, 1.0f, 1e-6f);
    auto cube = (*box)->findEntity("Cube");
    ASSERT_TRUE(cube);
    const auto* mc = cube->get<ModelComponent>();
    ASSERT_TRUE(mc);
    const auto& part = mc->mesh->parts()[0];
    EXPECT_EQ(part.normals.size(), part.positions.size());
    EXPECT_EQ(part.uvs.size(), part.positions.size());
    const auto& material = std::get<PhysicallyBasedMaterial>(mc->materials[0]);
    ASSERT_TRUE(material.baseColorTexture);
    // Width and height differ on purpose, so that a mix-up of the two would show.
    EXPECT_EQ(material.baseColorTexture->width(), 4);
    EXPECT_EQ(material.baseColorTexture->height(), 2);
    EXPECT_FLOAT_EQ(material.roughness, 0.8f);

    // The arm: the skin sits on the mesh entity, joints named by their paths, parents given.
    auto arm = readUsdz({{"arm.usda", usd::testing::skinnedArmUsda()}});
    ASSERT_TRUE(arm) << arm.error();
    auto mesh = (*arm)->findEntity("Arm");
    ASSERT_TRUE(mesh);
    const auto* skin = mesh->get<SkinnedJointsComponent>();
    ASSERT_TRUE(skin);
    // Parents come before their children in this order, and each parent number is an index into
    // the same list.
    EXPECT_EQ(skin->jointNames, (std::vector<std::string>{"Hips", "Hips/LeftArm", "Hips/LeftArm/LeftForeArm"}));
    EXPECT_EQ(skin->parents, (std::vector<int>{-1, 0, 1}));
    const auto world = skin->modelSpaceJointMatrices();
    ASSERT_EQ(world.size(), 3u);
    for (std::size_t j = 0; j < 3; ++j) {
        // Column 3 of a glm matrix is its translation. The joints lie 0.3 apart along x at height
        // 1, that is at x = 0, 0.3 and 0.6.
        EXPECT_NEAR(world[j][3].x, 0.3f * static_cast<float>(j), 1e-6f);
        EXPECT_NEAR(world[j][3].y, 1.0f, 1e-6f);
        const glm::mat4 identity = world[j] * skin->inverseBindMatrices[j];
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) EXPECT_NEAR(identity[c][r], c == r ? 1.0f : 0.0f, 1e-5f);
    }
    // The skin needs an entry for every vertex the mesh ended up with, however the reader split
    // its vertices.
    const auto& armPart = mesh->get<ModelComponent>()->mesh->parts()[0];
    EXPECT_EQ(armPart.jointIndices.size(), armPart.positions.size());
}

// One file for each kind of backend: USD, glTF and assimp. For the OBJ, readModelFile also sees
// the /proc/ folder and gives assimp no side files.
TEST(ModelReaderUsdTest, DescriptorPathsAreReadByTheirBytes) {
    testutil::TempDir dir;
    const std::string zip = usd::testing::makeUsdz({{"strip.usda", usd::testing::subsetsMeshUsda()}});
    const auto gltf = testing::makeSkinnedGltf(false);
    ASSERT_TRUE(writeFileAtomically(dir.path() / "model.usdz", zip));
    ASSERT_TRUE(writeFileAtomically(dir.path() / "model.gltf", std::string(gltf.begin(), gltf.end())));
    ASSERT_TRUE(writeFileAtomically(dir.path() / "quad.obj", testing::makeObjQuad()));
    for (const char* name : {"model.usdz", "model.gltf", "quad.obj"}) {
        SCOPED_TRACE(name);
        // The descriptor stays open until the read is over, since its /proc name stops working
        // once it is closed. O_CLOEXEC keeps it out of programs started meanwhile, such as the one
        // that reads the OBJ.
        const int fd = ::open((dir.path() / name).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // The downloader hands a local file over as its descriptor's name, which has no extension.
        auto model = readModelFile("/proc/self/fd/" + std::to_string(fd));
        ::close(fd);
        EXPECT_TRUE(model) << model.error();
    }
}

// Bad packages must fail with a reason, and a bad texture must not cost the whole model. The cap
// shows that neither outcome is reached by allocating what the file claims.
TEST(ModelReaderUsdTest, MalformedUsdIsAnErrorWithinTheMemoryCap) {
    const std::string box = usd::testing::texturedBoxUsda();
    std::string hugeTexture = testing::makePng(1, 1, 0xFFFFFFFFu);
    // A PNG header claiming 60000 × 60000 pixels: refused before decoding.
    hugeTexture[16] = hugeTexture[20] = 0;
    hugeTexture[17] = hugeTexture[21] = 0;
    // PNG stores width and height as big-endian 32-bit numbers at bytes 16 and 20: 0xEA60 is 234 ×
    // 256 + 96 = 60000. At four bytes a pixel the image would take 14.4 GB.
    hugeTexture[18] = hugeTexture[22] = static_cast<char>(0xEA);
    hugeTexture[19] = hugeTexture[23] = 0x60;
    // Recomputed so that the checksum matches the altered header; otherwise a decoder could refuse
    // the image for its checksum, and the size would not be put to the test.
    std::uint32_t crc = 0xFFFFFFFFu; // the header chunk's CRC, over its type and data
    // Bytes 12 to 28 are the four of the chunk type and the thirteen of the header data.
    for (int i = 12; i < 29; ++i) {
        crc ^= static_cast<unsigned char>(hugeTexture[static_cast<std::size_t>(i)]);
        // 0u - (crc & 1u) is all ones when the low bit is set and zero when it isn't, so the
        // polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    // The inverted CRC is stored with its highest byte first: shifts of 24, 16, 8 and 0.
    for (std::size_t i = 0; i < 4; ++i) hugeTexture[29 + i] = static_cast<char>((~crc) >> (24 - 8 * i));
    std::string manyPoints = "#usda 1.0\ndef Mesh \"M\" { int[] faceVertexCounts = [3] int[] faceVertexIndices = [0, "
                             "1, 2] point3f[] points = [";
    // The loop ends each point with a comma and the last point is added without one, making 200001
    // points of which the face uses three.
    for (int i = 0; i < 200000; ++i) manyPoints += "(0,0,0),";
    manyPoints += "(0,0,0)] }\n";
    // `reads` is the expected outcome. The cut package keeps its first 300 bytes and so loses the
    // directory a ZIP has at its end.
    const struct {
        const char* name;
        std::string zip;
        bool reads;
    } cases[] = {
        {"compressed entry", usd::testing::makeUsdz({{"box.usda", box, true}}), false},
        {"truncated", usd::testing::makeUsdz({{"box.usda", box}}).substr(0, 300), false},
        {"texture too large is left out", usd::testing::makeUsdz({{"box.usda", box}, {"tex/checker.png", hugeTexture}}),
         true},
        {"200 000 points as text", usd::testing::makeUsdz({{"m.usda", manyPoints}}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cap of 256 MiB leaves room to parse the long text but is far below the 14.4 GB the
        // altered image claims.
        const int status = exitStatusUnderMemoryCap(std::size_t{256} << 20, [&] {
            const auto r = readModelBytes(bytesOf(c.zip), "usdz");
            if (r.has_value() != c.reads) return 1;
            // A model that reads has no reason to give, so the error text is checked just for the
            // cases that fail.
            return r || !r.error().empty() ? 0 : 2;
        });
        EXPECT_EQ(status, 0) << "1: wrong outcome, 2: no reason, 3: past the memory cap";
    }
}

} // namespace
} // namespace tarn::previs
