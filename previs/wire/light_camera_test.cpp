/*
 * Checks how lights, cameras, depth-of-field settings, light heads and 3-component vectors are
 * read from JSON text and written back. Most checks take the same path: a helper decodes a
 * literal, then the test looks at the fields, the path of the error, or the keys that come out on
 * writing. Lights and cameras fill gaps with defaults, while the records nested in them insist on
 * their keys, and the cases pin down that difference.
 */
#include "wire/light_camera.h"

#include <limits>

#include "wire/wire_test_support.h"

using namespace tarn;
using namespace tarn::wiretest;

TEST(NativeLight, MissingAndNullKeysTakeTheDefault) {
    auto empty = read<NativeLight>("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, NativeLight{});
    // Optional members that hold nothing are left out of the output, so an untouched light writes
    // only its ten plain members.
    EXPECT_EQ(writtenKeys(*empty), (Keys{"type", "lumens", "lux", "innerDeg", "outerDeg", "rgb", "castsShadow",
                                         "radius", "emitterSize", "priority"}));
    EXPECT_EQ(*read<NativeLight>(R"({"type":null,"castsShadow":null})"), NativeLight{});

    struct Case {
        const char* text;
        const char* path;
    };
    // Defaults cover only missing or null keys; a value of the wrong type still fails, and the
    // path leads to the exact member or list index.
    const Case failures[] = {
        {R"({"castsShadow":1})", "castsShadow"},
        {R"({"lumens":"bright"})", "lumens"},
        {R"({"offset":{"x":1}})", "offset.y"},
        {R"({"aim":[0,0,1]})", "aim"},
        {R"({"doors":[1,"a"]})", "doors[1]"},
        {R"({"priority":"x","faceCd":"y"})", "priority"}, // priority is read before faceCd
    };
    for (const auto& c : failures) EXPECT_EQ(errorPath<NativeLight>(c.text), c.path) << c.text;

    // Reading does not check ranges or relations: negative lumens and an inner angle of 50 beside
    // the default outer angle of 40 are kept, and an empty rgb does not fall back to three ones.
    auto kept = read<NativeLight>(R"({"castsShadow":false,"rgb":[],"type":"area","lumens":-5,"innerDeg":50})");
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->castsShadow);
    EXPECT_TRUE(kept->rgb.empty());
    EXPECT_EQ(kept->type, "area");
    EXPECT_EQ(kept->lumens, -5);

    NativeLight full;
    full.faceCd = 300;
    full.offset = NativeVec3{0, 0.1f, 0};
    full.doors = std::vector<float>{1, 2, 3, 4, 5};
    full.cookie = "leaves";
    full.aim = NativeVec3{0, -1, 0};
    EXPECT_EQ(writtenKeys(full), (Keys{"type", "lumens", "lux", "innerDeg", "outerDeg", "rgb", "castsShadow", "radius",
                                       "emitterSize", "faceCd", "priority", "offset", "doors", "cookie", "aim"}));
    EXPECT_EQ(roundTrip(full), full);

    NativeLight nan;
    nan.lumens = std::numeric_limits<float>::quiet_NaN();
    EXPECT_NE(nan, nan);
    EXPECT_NE(nan, NativeLight{});
}

TEST(NativeCameraSpec, DefaultsAndDepthOfField) {
    auto c = read<NativeCameraSpec>("{}");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->fovDeg, 40);
    EXPECT_EQ(c->near, 0.05f);
    EXPECT_EQ(c->far, 200);
    EXPECT_EQ(c->lensHeight, 0);
    EXPECT_EQ(c->aspect, std::nullopt);
    EXPECT_EQ(c->dof, std::nullopt);
    EXPECT_EQ(writtenKeys(*c), (Keys{"fovDeg", "near", "far", "lensHeight"}));
    // An absent dof is fine, but one that is present must be complete, or the whole camera fails.
    EXPECT_EQ(errorPath<NativeCameraSpec>(R"({"dof":{"focalMm":50,"tStop":2.8}})"), "dof.focusM");

    struct Case {
        const char* af;
        std::optional<glm::vec2> point;
    };
    // The first case clamps 1.5 to 1 and -0.25 to 0; the second ignores its third value.
    const Case cases[] = {
        {"[1.5, -0.25]", glm::vec2(1, 0)},
        {"[0.25, 0.75, 9]", glm::vec2(0.25f, 0.75f)},
        {"[0.3]", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& k : cases) {
        auto d = read<NativeDof>(std::string(R"({"focalMm":50,"tStop":2.8,"focusM":3,"af":)") + k.af + "}");
        ASSERT_TRUE(d) << k.af;
        EXPECT_EQ(d->afPoint(), k.point) << k.af;
    }
    // Built directly because JSON has no literal for infinity. It gives no point at all rather
    // than being clamped to 1.
    NativeDof inf{50, 2.8f, 3, std::vector<float>{std::numeric_limits<float>::infinity(), 0.5f}};
    EXPECT_EQ(inf.afPoint(), std::nullopt);
}

TEST(NativeVec3AndLightHead, StrictRecords) {
    EXPECT_EQ(errorPath<NativeVec3>(R"({"x":1,"y":2})"), "z");
    auto v = read<NativeVec3>(R"({"x":1,"y":2,"z":3,"w":4})");
    ASSERT_TRUE(v);
    EXPECT_EQ(written(*v), R"({"x":1.0,"y":2.0,"z":3.0})");
    EXPECT_EQ(v->vector(), glm::vec3(1, 2, 3));

    // Left without its closing brace so that each check below can append its own modSides and
    // ending.
    std::string head = R"({"shape":"softbox","r":0.1,"len":0.2,"canZ":0,"front":0.1,"cobR":0.05,"modDepth":0.3,
        "modBackR":0.1,"modFrontR":0.4,"faceW":0,"faceH":0,"emitterArea":0.5)";
    EXPECT_EQ(errorPath<NativeLightHead>(head + "}"), "modSides");
    EXPECT_EQ(errorPath<NativeLightHead>(head + R"(,"modSides":4.5})"), "modSides");
    auto h = read<NativeLightHead>(head + R"(,"modSides":4})");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->body, std::nullopt);
    EXPECT_EQ(h->reversed, std::nullopt);
    // Seventeen members less the four empty optionals leave thirteen keys.
    EXPECT_EQ(writtenKeys(*h).size(), 13u);
    EXPECT_EQ(roundTrip(*h), *h);
}
