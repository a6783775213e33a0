/*
 * Checks the records tied to model nodes (poses, boxes, faces), the lenient list that carries
 * them, and the skeleton. They differ in how far a bad value reaches: a pose loses one field, a
 * list loses one element, and a box, face or skeleton fails as a whole with a path to the cause.
 * The cases feed JSON text through the shared read helpers and compare values, error paths or the
 * text written back.
 */
#include "wire/node_records.h"

#include "wire/lossy_list.h"
#include "wire/skeleton.h"
#include "wire/wire_test_support.h"

using namespace tarn;
using namespace tarn::wiretest;

TEST(LossyList, DropsBadElementsAndReadsNonArraysAsEmpty) {
    // The number, the null and the object without "n" are dropped, which leaves two of five
    // elements in their original order.
    auto list = read<LossyList<NativeNodePose>>(R"([{"n":"a"}, 5, null, {"t":[1,2,3]}, {"n":"b","hide":true}])");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->items.size(), 2u);
    EXPECT_EQ(list->items[0].n, "a");
    EXPECT_EQ(list->items[1].n, "b");
    EXPECT_EQ(written(*list), R"([{"n":"a"},{"n":"b","hide":true}])");

    for (const char* notArray : {R"({"n":"a"})", R"("x")", "3", "null", "true"}) {
        auto r = read<LossyList<NativeNodePose>>(notArray);
        ASSERT_TRUE(r) << notArray;
        EXPECT_TRUE(r->items.empty()) << notArray;
    }
}

TEST(LossyList, AListOverTheBoundKeepsItsFirstEntries) {
    // Bad entries inside the bound are skipped as ever; entries past it are not read.
    std::string text = R"([5)";
    // The text holds kMaxNodeListItems + 3 entries, the first of them unreadable. The bound counts
    // entries looked at, not entries kept: with a bound of 4 the reader would see 5, n1, n2 and n3
    // and keep the last three, hence the size and the final name expected below.
    for (std::size_t i = 1; i < kMaxNodeListItems + 3; ++i) text += R"(,{"n":"n)" + std::to_string(i) + R"("})";
    text += "]";
    auto list = read<LossyList<NativeNodePose>>(text);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->items.size(), kMaxNodeListItems - 1);
    EXPECT_EQ(list->items.front().n, "n1");
    EXPECT_EQ(list->items.back().n, "n" + std::to_string(kMaxNodeListItems - 1));
}

TEST(NativeNodePose, FieldsAreReadOneByOne) {
    using V3 = std::optional<Vec3f>;
    using V4 = std::optional<Vec4f>;
    struct Case {
        const char* text;
        V3 t;
        V4 q;
        V3 s;
        std::optional<bool> hide;
    };
    // A list of the wrong length, a wrongly typed element or a number beyond float range (1e39)
    // empties only its own field. For q, [0,3,0,4] has length 5 and becomes [0,0.6,0,0.8], while
    // all zeros give no direction and leave it absent. The 3e38 case would overflow if its squares
    // were summed in float.
    const Case cases[] = {
        {R"({"n":"a","t":[1,2]})", {}, {}, {}, {}},
        {R"({"n":"a","t":[1,2,3,4]})", {}, {}, {}, {}},
        {R"({"n":"a","t":[1,2,3]})", Vec3f{1, 2, 3}, {}, {}, {}},
        {R"({"n":"a","t":[1,"2",3],"s":{"x":1}})", {}, {}, {}, {}},
        {R"({"n":"a","t":[1,2,1e39]})", {}, {}, {}, {}},
        {R"({"n":"a","q":[0,0,0,0]})", {}, {}, {}, {}},
        {R"({"n":"a","q":[0,0,0,5]})", {}, Vec4f{0, 0, 0, 1}, {}, {}},
        {R"({"n":"a","q":[0,3,0,4]})", {}, Vec4f{0, 0.6f, 0, 0.8f}, {}, {}},
        {R"({"n":"a","q":[0,3e38,0,3e38]})", {}, Vec4f{0, 0.70710678f, 0, 0.70710678f}, {}, {}},
        {R"({"n":"a","s":[2,2,2],"hide":1})", {}, {}, Vec3f{2, 2, 2}, {}},
        {R"({"n":"a","hide":"true"})", {}, {}, {}, {}},
        {R"({"n":"a","hide":false})", {}, {}, {}, false},
    };
    for (const auto& c : cases) {
        auto p = read<NativeNodePose>(c.text);
        ASSERT_TRUE(p) << c.text;
        EXPECT_EQ(p->t, c.t) << c.text;
        EXPECT_EQ(p->s, c.s) << c.text;
        EXPECT_EQ(p->hide, c.hide) << c.text;
        // Stops the test here on a mismatch, since the loop below dereferences both rotations.
        ASSERT_EQ(p->q.has_value(), c.q.has_value()) << c.text;
        if (c.q) {
            // Normalising divides and rounds to float, so the components are compared with a
            // tolerance.
            for (int i = 0; i < 4; ++i) EXPECT_NEAR((*p->q)[i], (*c.q)[i], 1e-7) << c.text;
        }
    }
    // The name is the one key a pose cannot do without.
    EXPECT_EQ(errorPath<NativeNodePose>(R"({"t":[1,2,3]})"), "n");
    EXPECT_EQ(errorPath<NativeNodePose>(R"({"n":4})"), "n");

    // An explicit false is not the same as no value, so code comparing poses sees a change between
    // them.
    NativeNodePose shown{"a", {}, {}, {}, false}, unset{"a", {}, {}, {}, {}};
    EXPECT_NE(shown, unset);
}

TEST(NativeNodeBox, BadGeometryIsADataErrorOnS) {
    struct Case {
        const char* text;
        const char* path;
        const char* message; // nullptr: any
    };
    // Keys are read in the order n, c, s, and the first failure decides the path. A centre that is
    // a list of the wrong length is reported on "s", but one that is not a list at all is reported
    // on "c". Zero and negative sizes are both refused.
    const Case cases[] = {
        {R"({"n":"a","c":[0,0,0],"s":[1,1,1]})", "<ok>", nullptr},
        {R"({"n":"a","c":[0,0,0],"s":[1,0,1]})", "s", "vadný kvádr"},
        {R"({"n":"a","c":[0,0,0],"s":[1,-1,1]})", "s", "vadný kvádr"},
        {R"({"n":"a","c":[0,0],"s":[1,1,1]})", "s", "vadný kvádr"},
        {R"({"n":"a","c":[0,0]})", "s", "vadný kvádr"}, // fails before "s" is looked at
        {R"({"n":"a","c":[0,0,0]})", "s", "chybí povinný klíč"},
        {R"({"n":"a","c":"x","s":[1,1,1]})", "c", nullptr},
        {R"({"c":[0,0,0],"s":[1,1,1]})", "n", nullptr},
    };
    for (const auto& c : cases) {
        auto r = read<NativeNodeBox>(c.text);
        // Success is turned into a marker string so that good and bad cases share one comparison.
        EXPECT_EQ(r ? "<ok>" : r.error().path, c.path) << c.text;
        if (!r && c.message) {
            EXPECT_EQ(r.error().message, c.message) << c.text;
        }
    }
}

TEST(NativeFace, EveryKeyIsRequired) {
    EXPECT_EQ(errorPath<NativeFace>(R"({"cd":100,"rgb":[1,1,1]})"), "area");
    // The length of rgb is not checked, so two values read without error.
    auto f = read<NativeFace>(R"({"cd":100,"rgb":[1,0.5],"area":0.02})");
    ASSERT_TRUE(f);
    EXPECT_EQ(writtenKeys(*f), (Keys{"cd", "rgb", "area"}));
    EXPECT_EQ(roundTrip(*f), *f);
}

TEST(NativeSkeleton, StrictAndWrittenWhole) {
    const char* text = R"({"height":1.8,"rootT":[0,1,0],"rootQ":[0,0,0,1],"bones":[
        {"name":"pelvis","parent":-1,"t":[0,0,0],"q":[0,0,0,1],"w":[0,0,0,1],"parts":[{"a":[0,0,0],"b":[0,0.2,0],"r":0.1}]}]})";
    auto s = read<NativeSkeleton>(text);
    ASSERT_TRUE(s) << s.error().describe();
    EXPECT_EQ(writtenKeys(*s), (Keys{"height", "rootT", "rootQ", "bones"}));
    EXPECT_EQ(roundTrip(*s), *s);
    // Empty lists pass for rootT, t and the like, so the first failure is the fractional parent,
    // which must be an integer.
    EXPECT_EQ(
        errorPath<NativeSkeleton>(
            R"({"height":1.8,"rootT":[],"rootQ":[],"bones":[{"name":"a","parent":0.5,"t":[],"q":[],"w":[],"parts":[]}]})"),
        "bones[0].parent");
    // The path gathers an index at each level of nesting, here down to the missing radius key of
    // the first part.
    EXPECT_EQ(
        errorPath<NativeSkeleton>(
            R"({"height":1.8,"rootT":[],"rootQ":[],"bones":[{"name":"a","parent":0,"t":[],"q":[],"w":[],"parts":[{"a":[],"b":[]}]}]})"),
        "bones[0].parts[0].r");
}
