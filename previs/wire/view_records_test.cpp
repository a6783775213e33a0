/*
 * Tests how the view records read, write and report errors. JSON text goes in through the read and
 * errorPath helpers, and results are checked by written keys, by exact text or by a round trip.
 * Most cases pin down the edges: missing and null keys, wrong types, array lengths and menu depth.
 * The last test covers parseHexColor, which takes the form of text a label's dotColor holds.
 */
#include "wire/view_records.h"

#include <limits>

#include "wire/colors.h"
#include "wire/wire_limits.h"
#include "wire/wire_test_support.h"

using namespace tarn;
using namespace tarn::wiretest;

TEST(NativeViewpoint, OnlyModeIsRequired) {
    auto v = read<NativeViewpoint>(R"({"mode":"orbit"})");
    ASSERT_TRUE(v);
    EXPECT_EQ(writtenKeys(*v), (Keys{"mode"}));
    EXPECT_EQ(errorPath<NativeViewpoint>("{}"), "mode");
    // An optional key that is present is still read strictly, and the path leads into the nested
    // object.
    EXPECT_EQ(errorPath<NativeViewpoint>(R"({"mode":"orbit","target":{"x":1,"y":2}})"), "target.z");

    // Filled by position: the sixth value, 45, is yawDeg, and the empty ones must leave no key
    // behind.
    NativeViewpoint two{"orbit", {}, {}, {}, {}, 45.0f, {}};
    EXPECT_EQ(writtenKeys(two), (Keys{"mode", "yawDeg"}));
    NativeViewpoint withCamera = two;
    withCamera.cameraId = "cam";
    EXPECT_NE(two, withCamera);

    NativeViewpoint full{"camera", "cam", NativeVec3{1, 2, 3}, NativeVec3{1, 2, 3}, 5.0f, 10.0f, 89.5f};
    EXPECT_EQ(writtenKeys(full), (Keys{"mode", "cameraId", "target", "pivot", "distance", "yawDeg", "pitchDeg"}));
    EXPECT_EQ(roundTrip(full), full);
}

TEST(NativeTransformEventAndStats, RequiredAndOptionalKeys) {
    // Leaves out q on purpose, so the same text serves both the good read, which adds it, and the
    // failing one.
    const std::string base = R"("id":"o","x":0,"y":0,"z":0,"wx":0,"wy":0,"wz":0,"yaw":0,"pitch":0,"phase":"preview")";
    // Shows that a null counts as a missing optional and that an empty q is enough.
    auto e = read<NativeTransformEvent>("{" + base + R"(,"q":[],"sx":null})");
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->q.empty());
    EXPECT_EQ(e->sx, std::nullopt);
    EXPECT_EQ(errorPath<NativeTransformEvent>("{" + base + "}"), "q");
    EXPECT_EQ(writtenKeys(*e), (Keys{"id", "x", "y", "z", "wx", "wy", "wz", "q", "yaw", "pitch", "phase"}));

    NativeStats s{60, 55, 16.6, {}, 1000, 10, 3, 1, "none", 1.0, "custom"};
    EXPECT_EQ(writtenKeys(s), (Keys{"fps", "low1", "frameMs", "triangles", "entities", "lights", "shadowedLights",
                                    "post", "renderScale", "quality"}));
    // NaN cannot be expressed in JSON, so encoding has to fail and not write a made-up number.
    s.fps = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(json::encodeValue(s, {}));
    // Text that looks like a number is not converted.
    EXPECT_EQ(errorPath<NativeStats>(R"({"fps":"60"})"), "fps");
    EXPECT_EQ(errorPath<NativeStats>(R"({"fps":60,"low1":50,"frameMs":16,"triangles":1.5})"), "triangles");
}

TEST(NativeMenuItem, TreesReadStrictlyToABoundedDepth) {
    auto one = read<NativeMenuItem>(R"({"title":"Smazat"})");
    ASSERT_TRUE(one);
    EXPECT_EQ(writtenKeys(*one), (Keys{"title"}));

    auto tree = read<std::vector<NativeMenuItem>>(R"([{"title":"a"},{"title":"b"},
        {"title":"c","inline":true,"children":[{"title":"c1","children":[{"id":"x"}]}]}])");
    ASSERT_FALSE(tree);
    // Counts from zero: the third item, its first child, and that child's first child, which has
    // an id but no title. The fault refuses the whole list, with the good items a and b in it.
    EXPECT_EQ(tree.error().path, "[2].children[0].children[0].title");

    auto mods =
        read<NativeMenuItem>(R"({"title":"t","keyInput":"Enter","keyModifiers":["cmd","hyper"],"inline":false})");
    ASSERT_TRUE(mods);
    // Modifier names are kept as they came; hyper is not checked against any list.
    EXPECT_EQ(mods->keyModifiers, (std::vector<std::string>{"cmd", "hyper"}));
    // An inline of false is written, because a present false is not the same as a missing key. It
    // also moves ahead of keyInput, as the table orders it.
    EXPECT_EQ(written(*mods), R"({"title":"t","inline":false,"keyInput":"Enter","keyModifiers":["cmd","hyper"]})");
    EXPECT_EQ(errorPath<NativeMenuItem>(R"({"title":"t","keyModifiers":"cmd"})"), "keyModifiers");

    // Wraps a leaf in levels - 1 parents: nested(3) opens two items, adds the leaf and closes two,
    // so the leaf sits on level 3.
    auto nested = [](int levels) {
        std::string s;
        for (int i = 0; i < levels - 1; ++i) s += R"({"title":"t","children":[)";
        s += R"({"title":"leaf"})";
        for (int i = 0; i < levels - 1; ++i) s += "]}";
        return s;
    };
    auto deepest = read<NativeMenuItem>(nested(kMenuMaxDepth));
    ASSERT_TRUE(deepest);
    EXPECT_EQ(roundTrip(*deepest), *deepest);
    // One level more puts a non-empty children array on the last permitted level, which is where
    // the reader refuses it.
    EXPECT_FALSE(read<NativeMenuItem>(nested(kMenuMaxDepth + 1)));
    EXPECT_FALSE(read<NativeMenuItem>(nested(100000))); // no stack exhaustion
}

TEST(NativeLabelPeerGhost, StrictArrays) {
    EXPECT_TRUE(read<std::vector<NativeLabel>>("[]"));
    EXPECT_EQ(errorPath<std::vector<NativeLabel>>(R"([{"id":"a","title":"A"},{"id":"b"}])"), "[1].title");
    NativeLabel label{"a", "A", {}, {}, "#1A2B3C", {}};
    EXPECT_EQ(label.identity(), "a");
    EXPECT_EQ(writtenKeys(label), (Keys{"id", "title", "dotColor"}));

    struct Case {
        const char* position;
        bool ok;
    };
    for (const Case& c : {Case{"[0,1.6,2]", true}, Case{"[0,1.6]", false}, Case{"[0,1.6,2,1]", false}}) {
        auto p = read<NativePeer>(std::string(R"({"id":"p","name":"Eva","direction":[0,0,-1],"position":)") +
                                  c.position + "}");
        EXPECT_EQ(bool(p), c.ok) << c.position;
        if (p) {
            // Whole numbers come back with a decimal point because the members are floats, and 1.6
            // is written in its short form, not as the longer double value nearest to the float.
            EXPECT_EQ(written(*p), R"({"id":"p","position":[0.0,1.6,2.0],"direction":[0.0,0.0,-1.0],"name":"Eva"})");
        }
    }

    auto ghost = read<NativeGhost>(R"({"id":"g","transform":{},"fovDeg":40,"aspect":1.78})");
    ASSERT_TRUE(ghost);
    EXPECT_EQ(ghost->transform, NativeTransform{});
    EXPECT_EQ(roundTrip(*ghost), *ghost);
    EXPECT_EQ(errorPath<NativeGhost>(R"({"id":"g","fovDeg":40,"aspect":1.78})"), "transform");
}

TEST(HexColor, SixDigitsWithOptionalHash) {
    // Each pair of digits is one channel divided by 255, so 1A is 26 / 255, about 0.102.
    const glm::vec3 c(0x1A / 255.0f, 0x2B / 255.0f, 0x3C / 255.0f);
    // Case and outer white space do not matter, and neither does the hash.
    for (const char* same : {"#1A2B3C", "#1a2b3c", "1A2B3C", "  #1a2B3c \t"}) EXPECT_EQ(parseHexColor(same), c) << same;
    // The near misses matter most: +1A2B3 has six characters but a sign among them, and # 1A2B3C
    // has a space after the hash, where none is allowed.
    for (const char* bad : {"#abc", "#11223344", "red", "", "#", "##1A2B3C", "#1A2B3G", "+1A2B3", "# 1A2B3C"})
        EXPECT_EQ(parseHexColor(bad), std::nullopt) << bad;
}
