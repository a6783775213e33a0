/*
 * Tests how geometry, materials and generated shapes are read and written. They pin that absent
 * members stay absent, that odd but well-formed values are kept as sent, that keys are written in
 * a fixed order whatever the order of the input, and that a failure names the exact member. The
 * list bounds are tried at the limit and one above it.
 */
#include "wire/geometry.h"

#include <limits>

#include "wire/wire_limits.h"
#include "wire/wire_test_support.h"

using namespace tarn;
using namespace tarn::wiretest;

namespace {

// Makes a JSON array with n copies of the item: repeated("[0,0]", 2) gives [[0,0],[0,0]].
std::string repeated(const std::string& item, std::size_t n) {
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + item;
    return out + "]";
}

} // namespace

TEST(NativeGeom, EverythingOptionalNothingDefaulted) {
    auto g = read<NativeGeom>("{}");
    ASSERT_TRUE(g);
    EXPECT_EQ(*g, NativeGeom{});
    EXPECT_EQ(written(*g), "{}");

    // All members are set, with cove and coveSide placed ahead of the lists, so the text order
    // differs from the written order.
    auto wall = read<NativeGeom>(R"({"x1":0,"z1":0,"x2":4,"z2":0,"h":2.7,"t":0.12,"cove":3,"coveSide":-0.5,
        "openings":[{"offset":1,"w":0.9,"h":2.1,"sill":0},{"offset":2,"w":1,"h":1,"sill":0.9,"type":"arch"}],
        "polygon":[[0,0],[4,0],[4],[4,3],[0,3]],"size":{"x":5,"y":0,"z":5}})");
    ASSERT_TRUE(wall) << wall.error().describe();
    EXPECT_EQ(wall->polygon->size(), 5u); // kept as sent; the builder skips short points
    // Here cove and coveSide come last, which shows that the order comes from the record and not
    // from the input.
    EXPECT_EQ(writtenKeys(*wall),
              (Keys{"x1", "z1", "x2", "z2", "h", "t", "openings", "polygon", "size", "cove", "coveSide"}));
    EXPECT_EQ(roundTrip(*wall), *wall);

    struct Case {
        const char* text;
        const char* path;
    };
    // Elements of a list are counted from zero, so the second opening is openings[1]. A number
    // sent as a string is not converted.
    const Case failures[] = {
        {R"({"openings":[{"offset":1,"w":0.9,"h":2.1,"sill":0},{"offset":1,"w":0.9,"h":2.1}]})", "openings[1].sill"},
        {R"({"size":{"x":1,"y":1}})", "size.z"},
        {R"({"polygon":[[0,0],"x"]})", "polygon[1]"},
        {R"({"h":"3"})", "h"},
    };
    for (const auto& c : failures) EXPECT_EQ(errorPath<NativeGeom>(c.text), c.path) << c.text;
}

TEST(NativeGeom, ListsOverTheirBoundFailTheGeometry) {
    std::string opening = R"({"offset":1,"w":0.9,"h":2.1,"sill":0})";
    // Exactly the bound still reads; with one more item the error names the list itself, not the
    // surplus element.
    EXPECT_TRUE(read<NativeGeom>(R"({"openings":)" + repeated(opening, kMaxOpenings) + "}"));
    EXPECT_EQ(errorPath<NativeGeom>(R"({"openings":)" + repeated(opening, kMaxOpenings + 1) + "}"), "openings");
    EXPECT_TRUE(read<NativeGeom>(R"({"polygon":)" + repeated("[0,0]", kMaxPolygonPoints) + "}"));
    EXPECT_EQ(errorPath<NativeGeom>(R"({"polygon":)" + repeated("[0,0]", kMaxPolygonPoints + 1) + "}"), "polygon");
}

TEST(NativeMaterialAndParametric, ReadAsSent) {
    EXPECT_TRUE(read<NativeMaterial>(R"({"preset":"concrete"})"));
    EXPECT_EQ(errorPath<NativeMaterial>(R"({"roughness":"0.5"})"), "roughness");
    EXPECT_EQ(errorPath<NativeMaterial>(R"({"textures":{"color":5}})"), "textures.color");
    // The keys are sent in reverse order, at both levels, to check that writing restores the fixed
    // one. The single-number rgb is kept.
    auto m = read<NativeMaterial>(R"({"tilePerMeter":2,"metallic":0,"roughness":0.4,"rgb":[0.5],
        "textures":{"roughness":"r.png","normal":"n.png","color":"c.png"},"preset":"parquet"})");
    ASSERT_TRUE(m);
    EXPECT_EQ(writtenKeys(*m), (Keys{"preset", "textures", "rgb", "roughness", "metallic", "tilePerMeter"}));
    EXPECT_EQ(roundTrip(*m), *m);
    // Comparison follows float rules, so a record holding NaN differs from itself and a round-trip
    // check on it could not pass.
    NativeMaterial nan;
    nan.roughness = std::numeric_limits<float>::quiet_NaN();
    EXPECT_NE(nan, nan);

    struct Case {
        const char* text;
        const char* path;
    };
    // Segments are bounded only from above: 3 and -4 read as sent, 1024 is the last value accepted
    // and 1025 fails. The unknown kind "teapot" also reads, whereas a missing kind does not.
    const Case cases[] = {
        {R"({"kind":"sphere","segments":3})", "<ok>"},
        {R"({"kind":"sphere","segments":-4})", "<ok>"},
        {R"({"kind":"sphere","segments":1024})", "<ok>"},
        {R"({"kind":"sphere","segments":1025})", "segments"},
        {R"({"kind":"sphere","segments":2.5})", "segments"},
        {R"({"width":1})", "kind"},
        {R"({"kind":"teapot"})", "<ok>"},
        {R"({"kind":"lightHead","lightHead":{"shape":"bare"}})", "lightHead.r"},
    };
    for (const auto& c : cases) EXPECT_EQ(errorPath<NativeParametric>(c.text), c.path) << c.text;
}
