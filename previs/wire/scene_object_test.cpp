/*
 * Checks how placements and scene objects are read from JSON, turned into rotations and written
 * back. Most tests walk a table of JSON texts, each with the expected value or the path of the
 * expected error, and print the text when a case fails. Together they pin the line between strict
 * and lenient reading: a bad scalar or nested record fails the whole object, while the node lists
 * drop bad entries and carry on. The last test closes the loop by writing a full object and
 * reading it again.
 */
#include "wire/scene_object.h"

#include <cmath>
#include <limits>

#include "wire/wire_test_support.h"

using namespace tarn;
using namespace tarn::wiretest;

namespace {
// The smallest text that reads: transform must be there, but may be empty because its own keys
// have defaults.
const char* kMinimal = R"({"id":"o1","kind":"prop","transform":{}})";
} // namespace

TEST(NativeTransform, DefaultsPerKeyAndQKeptAsSent) {
    // A null yaw counts as absent and takes the default 0, so the expected value below does not
    // set it.
    auto t = read<NativeTransform>(R"({"x":2,"sy":3,"yaw":null})");
    ASSERT_TRUE(t);
    NativeTransform expected;
    expected.x = 2;
    expected.sy = 3;
    EXPECT_EQ(*t, expected);
    // Defaults are written out even for keys that the input left out. Only q is missing, since an
    // empty optional writes no key.
    EXPECT_EQ(writtenKeys(*t), (Keys{"x", "y", "z", "yaw", "pitch", "roll", "sx", "sy", "sz"}));

    // An all-zero q survives unchanged in the record and the output, next to the yaw of 90. It
    // becomes the identity only when rotation() is called.
    auto withQ = read<NativeTransform>(R"({"yaw":90,"q":[0,0,0,0]})");
    ASSERT_TRUE(withQ);
    EXPECT_EQ(
        written(*withQ),
        R"({"x":0.0,"y":0.0,"z":0.0,"yaw":90.0,"pitch":0.0,"roll":0.0,"sx":1.0,"sy":1.0,"sz":1.0,"q":[0.0,0.0,0.0,0.0]})");
    // One wrong element fails the whole record; numbers are not taken from strings, and an object
    // does not pass for a list.
    EXPECT_FALSE(read<NativeTransform>(R"({"q":[0,"1",0,1]})"));
    EXPECT_FALSE(read<NativeTransform>(R"({"x":"1"})"));
    EXPECT_FALSE(read<NativeTransform>(R"({"q":{}})"));
    EXPECT_EQ(read<NativeTransform>(R"({"q":null})")->q, std::nullopt);

    NativeTransform positional(1, 2, 3, 10, 20, 30);
    EXPECT_EQ(positional.scale(), glm::vec3(1, 1, 1));
    EXPECT_EQ(positional.position(), glm::vec3(1, 2, 3));
    EXPECT_EQ(positional.q, std::nullopt);
}

TEST(NativeTransform, RotationIsYawThenPitchThenRollOrQ) {
    struct Case {
        const char* text;
        glm::vec4 xyzw;
    };
    // Sine and cosine of 45 degrees, the half angle of the 90 degree turns in the table.
    const float h = 0.70710678f;
    // With all three angles at 90 the y and z parts cancel, and the result equals a pitch of 90
    // alone. The last two rows have a q of the wrong length and so fall back to yaw.
    const Case cases[] = {
        {R"({})", {0, 0, 0, 1}},
        {R"({"yaw":90})", {0, h, 0, h}},
        {R"({"pitch":90})", {h, 0, 0, h}},
        {R"({"roll":90})", {0, 0, h, h}},
        {R"({"yaw":90,"pitch":90})", {0.5f, 0.5f, -0.5f, 0.5f}},
        {R"({"yaw":90,"pitch":90,"roll":90})", {h, 0, 0, h}},
        {R"({"yaw":90,"q":[0,0,0,0]})", {0, 0, 0, 1}},
        {R"({"q":[0,0,0,2]})", {0, 0, 0, 1}},
        {R"({"q":[0,3,0,4]})", {0, 0.6f, 0, 0.8f}},
        {R"({"yaw":90,"q":[0,0,1]})", {0, h, 0, h}},
        {R"({"yaw":90,"q":[]})", {0, h, 0, h}},
    };
    for (const auto& c : cases) {
        auto t = read<NativeTransform>(c.text);
        ASSERT_TRUE(t) << c.text;
        glm::quat q = t->rotation();
        EXPECT_NEAR(q.x, c.xyzw.x, 1e-6) << c.text;
        EXPECT_NEAR(q.y, c.xyzw.y, 1e-6) << c.text;
        EXPECT_NEAR(q.z, c.xyzw.z, 1e-6) << c.text;
        EXPECT_NEAR(q.w, c.xyzw.w, 1e-6) << c.text;
    }
    // A vector is rolled first, then pitched, then yawed.
    NativeTransform t(0, 0, 0, 90, 0, 90);
    // The roll of 90 takes (1,0,0) to (0,1,0), which lies on the yaw axis and stays put. In the
    // opposite order the result would be (0,0,-1).
    glm::vec3 v = t.rotation() * glm::vec3(1, 0, 0);
    EXPECT_NEAR(v.x, 0, 1e-6);
    EXPECT_NEAR(v.y, 1, 1e-6);
    EXPECT_NEAR(v.z, 0, 1e-6);
}

TEST(NativeObject, RequiredKeysAndNestedFailures) {
    struct Case {
        const char* text;
        const char* path;
    };
    // Unknown keys and unknown kinds are accepted, but null for a required key fails like a
    // missing one. An optional record that is present must be complete, and its error carries the
    // dotted path from the object down, with an index for list elements, as in povHide[1].
    const Case cases[] = {
        {kMinimal, "<ok>"},
        {R"({"id":"o1","kind":"spaceship","transform":{},"label":"ignored"})", "<ok>"},
        {R"({"kind":"prop","transform":{}})", "id"},
        {R"({"id":"o1","transform":{}})", "kind"},
        {R"({"id":"o1","kind":"prop"})", "transform"},
        {R"({"id":"o1","kind":"prop","transform":null})", "transform"},
        {R"({"id":"o1","kind":"prop","transform":{},"translight":{"url":"u","width":2}})", "translight.height"},
        {R"({"id":"o1","kind":"prop","transform":{},"note":{"color":"#fff"}})", "note.text"},
        {R"({"id":"o1","kind":"prop","transform":{},"light":{"lumens":"bright"}})", "light.lumens"},
        {R"({"id":"o1","kind":"prop","transform":{},"face":{"cd":1,"rgb":[]}})", "face.area"},
        {R"({"id":"o1","kind":"prop","transform":{},"modelOffset":{"x":1,"y":2}})", "modelOffset.z"},
        {R"({"id":"o1","kind":"prop","transform":{},"hidden":1})", "hidden"},
        {R"({"id":"o1","kind":"prop","transform":{},"povHide":["a",1]})", "povHide[1]"},
        {R"({"id":"o1","kind":"prop","transform":{},"skeleton":{"height":1}})", "skeleton.rootT"},
    };
    for (const auto& c : cases) EXPECT_EQ(errorPath<NativeObject>(c.text), c.path) << c.text;
}

TEST(NativeObject, NodeListsAreLenientInsideAnOptionalKey) {
    struct Case {
        const char* nodes;
        std::optional<std::size_t> count;
    };
    // Null means no list at all, while a value that is not an array gives a list that is present
    // but empty. In the array the 7 is dropped and the valid entry stays, hence a count of 1.
    const Case cases[] = {
        {"null", std::nullopt},
        {"5", 0},
        {R"([{"n":"a"},7])", 1},
        {R"({"n":"a"})", 0},
    };
    for (const auto& c : cases) {
        // The col entry has a 0 in s and is the same in every case, so it must be dropped whatever
        // nodes holds.
        auto o = read<NativeObject>(std::string(R"({"id":"o","kind":"prop","transform":{},"nodes":)") + c.nodes +
                                    R"(,"col":[{"n":"b","c":[0,0,0],"s":[0,1,1]}]})");
        ASSERT_TRUE(o) << c.nodes;
        // Comparing optionals keeps an absent list apart from an empty one; a plain count would be
        // 0 for both.
        EXPECT_EQ(o->nodes ? std::optional<std::size_t>(o->nodes->items.size()) : std::nullopt, c.count) << c.nodes;
        ASSERT_TRUE(o->col);
        EXPECT_TRUE(o->col->items.empty());
    }
}

TEST(NativeObject, WritesOnlyWhatIsPresentAndRoundTrips) {
    auto minimal = read<NativeObject>(kMinimal);
    ASSERT_TRUE(minimal);
    EXPECT_EQ(writtenKeys(*minimal), (Keys{"id", "kind", "transform"}));

    // The keys stand in exactly the reverse of the record's order, so reading must not depend on
    // the order in which they arrive. All 28 are present, which makes the round trip below cover
    // each member.
    const char* full = R"({"pickParent":true,"modelYaw":90,"face":{"cd":50,"rgb":[1,1,1],"area":0.1},
      "modelOffset":{"x":0,"y":0.1,"z":0},"noShadow":["n"],"povHide":["p"],"yoke":"head",
      "col":[{"n":"b","c":[0,0,0],"s":[1,1,1]}],"nodes":[{"n":"a","q":[0,0,0,2]}],
      "skeleton":{"height":1.8,"rootT":[],"rootQ":[],"bones":[]},"translight":{"width":4,"height":3,"gain":1},
      "rigHeight":1.5,"note":{"text":"Pozor","color":"#FF0000"},"locked":false,"hidden":true,
      "parametric":{"kind":"sphere","segments":32},"material":{"preset":"plaster"},"geom":{"h":3},
      "camera":{"fovDeg":30},"light":{"type":"point"},"assetHeight":1.7,"assetFixups":["emissiveAsBase"],
      "assetUrl":"https://example.org/m.usdz","transform":{"x":1,"q":[0,0,0,1]},"name":"Lampa","parentId":"root",
      "kind":"light","id":"l1"})";
    auto o = read<NativeObject>(full);
    ASSERT_TRUE(o) << o.error().describe();
    EXPECT_EQ(writtenKeys(*o),
              (Keys{"id",          "kind",    "parentId",  "name",        "transform", "assetUrl",   "assetFixups",
                    "assetHeight", "light",   "camera",    "geom",        "material",  "parametric", "hidden",
                    "locked",      "note",    "rigHeight", "translight",  "skeleton",  "nodes",      "col",
                    "yoke",        "povHide", "noShadow",  "modelOffset", "face",      "modelYaw",   "pickParent"}));
    EXPECT_EQ(roundTrip(*o), *o);
    // A node's q is normalised while it is read, from [0,0,0,2] to [0,0,0,1]. This differs from
    // the q of a transform, which is kept as sent.
    EXPECT_EQ(o->nodes->items[0].q, (Vec4f{0, 0, 0, 1}));

    // The defaulted comparison goes member by member, and NaN is unequal to itself, so an object
    // holding one differs even from its own copy.
    NativeObject nan = *o;
    nan.modelYaw = std::numeric_limits<float>::quiet_NaN();
    EXPECT_NE(nan, nan);
    EXPECT_NE(nan, *o);
}
