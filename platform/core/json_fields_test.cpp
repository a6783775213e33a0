/*
 * Exercises the JSON codecs, the object reader and writer, lenient lists and the nesting check
 * through two small records. Doc holds a list of Kind, so decoding one passes through the record,
 * vector and field codecs and shows how an error path grows on the way down. The other tests feed
 * single values at the edges of a type's range, or raw text to the parser, and compare the result,
 * the error path or the dumped text.
 */
#include "core/json_fields.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tarn;
using namespace tarn::json;

namespace {

struct Kind {
    std::string kind;
    std::optional<double> size;
    int count = 3;
    static JsonResult<Kind> fromJson(const Json& v, const std::string& path) {
        Kind k;
        ObjectReader r(v, path);
        // One field for each kind of read: a missing kind is an error, a missing size becomes
        // empty, and a missing count keeps the 3 set above.
        r.required("kind", k.kind).optional("size", k.size).defaulted("count", k.count);
        return r.finish(std::move(k));
    }
    JsonResult<Json> toJson() const {
        return ObjectWriter().put("kind", kind).putOptional("size", size).put("count", count).finish();
    }
};

struct Doc {
    std::vector<Kind> objects;
    static JsonResult<Doc> fromJson(const Json& v, const std::string& path) {
        Doc d;
        ObjectReader r(v, path);
        r.required("objects", d.objects);
        return r.finish(std::move(d));
    }
};

} // namespace

TEST(JsonFields, IntegersAcceptOnlyIntegralInRangeNumbers) {
    struct Case {
        const char* text;
        bool ok;
        std::int64_t value;
    };
    const Case cases[] = {
        {"12", true, 12},         {"12.0", true, 12},        {"-3", true, -3},
        {"12.5", false, 0},       {"true", false, 0},        {"\"12\"", false, 0},
        {"null", false, 0},       {"1e300", false, 0},       {"2147483647", true, 2147483647},
        {"2147483648", false, 0}, {"-2147483649", false, 0},
    };
    for (const auto& c : cases) {
        // The text decides which branch of the integer codec runs: 2147483648 parses as unsigned
        // and -2147483649 as signed, while 1e300 is a whole double that only the range check
        // refuses.
        auto r = decodeValue<std::int32_t>(Json::parse(c.text), "n");
        EXPECT_EQ(r.has_value(), c.ok) << c.text;
        if (c.ok && r) {
            EXPECT_EQ(*r, c.value) << c.text;
        }
    }
    EXPECT_FALSE(decodeValue<std::uint32_t>(Json(-1), "n"));
    // The value is a double, so it takes the floating-point branch and must still reach the
    // largest 32-bit unsigned number exactly.
    EXPECT_EQ(*decodeValue<std::uint32_t>(Json(4294967295.0), "n"), 4294967295u);
    // The largest 64-bit signed integer is about 9.22e18, just below this.
    EXPECT_FALSE(decodeValue<std::int64_t>(Json(9.3e18), "n"));
    EXPECT_FALSE(decodeValue<bool>(Json(1), "b"));
    EXPECT_FALSE(decodeValue<float>(Json(1e39), "f"));
}

TEST(JsonFields, ErrorsNameTheKeyPath) {
    auto bad = Json::parse(R"({"objects":[{"kind":"a"},{"size":2}]})");
    auto r = decodeValue<Doc>(bad, "");
    ASSERT_FALSE(r);
    // Doc adds "objects", the vector codec adds "[1]" and the reader of the second element adds
    // ".kind".
    EXPECT_EQ(r.error().path, "objects[1].kind");

    auto wrongType = Json::parse(R"({"objects":[{"kind":"a","size":"big"}]})");
    auto r2 = decodeValue<Doc>(wrongType, "");
    ASSERT_FALSE(r2);
    EXPECT_EQ(r2.error().path, "objects[0].size");

    auto notObject = decodeValue<Kind>(Json::array(), "root");
    ASSERT_FALSE(notObject);
    // The reader fails on construction, before a field is read, so the path names the value itself
    // and not "root.kind".
    EXPECT_EQ(notObject.error().path, "root");
}

TEST(JsonFields, OptionalDefaultedAndLenient) {
    auto k = decodeValue<Kind>(Json::parse(R"({"kind":"x","size":null,"count":null})"), "");
    ASSERT_TRUE(k);
    EXPECT_FALSE(k->size.has_value());
    EXPECT_EQ(k->count, 3);

    int value = 7;
    // The document needs a name because ObjectReader keeps a pointer to it; passing a temporary
    // does not compile.
    const Json doc = Json::parse(R"({"n":"text"})");
    ObjectReader r(doc, "");
    r.lenient("n", value);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(value, 7);
}

TEST(JsonFields, LenientListSkipsBadElements) {
    // 5 is not an object and the third element lacks kind, so elements 0 and 3 remain, in their
    // order.
    auto list = lenientList<Kind>(Json::parse(R"([{"kind":"a"}, 5, {"size":1}, {"kind":"b"}])"), "nodes");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].kind, "b");
    EXPECT_TRUE(lenientList<Kind>(Json::parse(R"({"kind":"a"})"), "nodes").empty());
}

TEST(JsonFields, WriterLeavesOutAbsentAndRefusesNonFinite) {
    Kind k{"a", std::nullopt, 2};
    auto j = k.toJson();
    ASSERT_TRUE(j);
    EXPECT_EQ(dumpJson(*j), R"({"kind":"a","count":2})");

    Kind nan{"a", std::nan(""), 2};
    auto bad = nan.toJson();
    ASSERT_FALSE(bad);
    // The writer keeps the first error and skips the later put of count; with no base path, the
    // key stands alone.
    EXPECT_EQ(bad.error().path, "size");
}

TEST(JsonFields, TextNeverThrows) {
    EXPECT_FALSE(parseJson("{\"a\":"));
    EXPECT_FALSE(parseJson("[NaN]"));
    // Invalid UTF-8 becomes U+FFFD instead of throwing.
    Json s = std::string("a\xff"
                         "b");
    EXPECT_EQ(dumpJson(s), "\"a\xEF\xBF\xBD"
                           "b\"");
}

TEST(JsonFields, FloatsAreWrittenInTheirShortestFormAndReadBackExactly) {
    // 16777217 has no exact float and becomes 16777216 in the literal itself, so the round trip
    // starts from that value.
    for (float f : {0.1f, 0.7071068f, 1e-7f, 3.4028235e38f, -2.5f, 16777217.0f}) {
        auto w = encodeValue<float>(f, "f");
        ASSERT_TRUE(w);
        auto back = decodeValue<float>(Json::parse(dumpJson(*w)), "f");
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, f);
    }
    EXPECT_EQ(dumpJson(*encodeValue<float>(0.1f, "f")), "0.1");
}

TEST(JsonFields, FloatRangeIsWhatRoundsToAFiniteFloat) {
    // This double lies slightly above the largest float but less than half a step away, so it
    // rounds down to it; 3.4028236e38 below is past the halfway point and is refused.
    EXPECT_EQ(*decodeValue<float>(Json(3.4028235e38), "f"), std::numeric_limits<float>::max());
    EXPECT_FALSE(decodeValue<float>(Json(3.4028236e38), "f"));
    EXPECT_FALSE(decodeValue<float>(Json(-1e39), "f"));
    EXPECT_EQ(*decodeValue<float>(Json(1e-50), "f"), 0.0f);
}

TEST(JsonFields, FixedLengthArrays) {
    using V3 = std::array<float, 3>;
    EXPECT_EQ(*decodeValue<V3>(Json::parse("[0, 1.5, 2]"), "p"), (V3{0, 1.5f, 2}));
    // A wrong length or type is reported at "p" and the bad element at "p[1]", so only the first
    // letter is compared.
    for (const char* bad : {"[0, 1.5]", "[0, 1, 2, 3]", "{}", "[0, \"1\", 2]"}) {
        auto r = decodeValue<V3>(Json::parse(bad), "p");
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().path.substr(0, 1), "p") << bad;
    }
    EXPECT_EQ(dumpJson(*encodeValue<V3>(V3{1, 2, 3}, "p")), "[1.0,2.0,3.0]");
}

TEST(JsonFields, NestingPastTheLimitIsRefusedBeforeParsing) {
    auto nested = [](std::size_t depth, const char* open, const char* close) {
        std::string s;
        for (std::size_t i = 0; i < depth; ++i) s += open;
        for (std::size_t i = 0; i < depth; ++i) s += close;
        return s;
    };
    EXPECT_TRUE(parseJson(nested(kMaxJsonDepth, "[", "]")));
    // Each repeat opens an object and an array, so 128 repeats reach exactly 256 levels.
    EXPECT_TRUE(parseJson(nested(kMaxJsonDepth / 2, R"({"a":[)", "]}")));
    // The unclosed run of 40000 brackets is also a syntax error; getting the depth message for it
    // shows that the scan runs first.
    for (const std::string& text : {nested(kMaxJsonDepth + 1, "[", "]"), nested(50000, "[", "]"),
                                    nested(50000, R"({"a":)", "}"), std::string(40000, '['),
                                    // a clipboard item of elements nested far down
                                    R"([{"id":"a","spans":)" + nested(20000, "[", "]") + "}]"}) {
        auto r = parseJson(text);
        ASSERT_FALSE(r) << text.size();
        EXPECT_EQ(r.error().message, "JSON je vnořený hlouběji než 256 úrovní");
    }
    // Brackets inside strings, escaped quotes included, do not count.
    const std::string quoted = "[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]";
    // If the escaped quote ended the string, the 1000 braces after it would count and the result
    // would be 257.
    EXPECT_EQ(nestingDepth(quoted), 1u);
    EXPECT_TRUE(parseJson(quoted));
    EXPECT_EQ(nestingDepth(R"({"a":[1,{"b":"]]]"}],"c":{}})"), 3u);
}

TEST(JsonFields, LenientListKeepsItsFirstEntriesUpToTheBound) {
    auto all = lenientList<int>(Json::parse(R"([1,"x",2,3,4])"), "n");
    EXPECT_EQ(all, (std::vector<int>{1, 2, 3, 4}));
    // The bound counts entries read, not entries kept: 1, "x" and 2 are read, "x" is skipped, and
    // 3 and 4 are dropped.
    auto bounded = lenientList<int>(Json::parse(R"([1,"x",2,3,4])"), "n", 3);
    EXPECT_EQ(bounded, (std::vector<int>{1, 2}));
}
