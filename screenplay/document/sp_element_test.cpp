/*
 * Checks how an element gets from JSON into a record, through sanitizing and back to JSON.
 * Decoding looks only at the types of values, drops what it cannot use and keeps the rest, while
 * sanitizing afterwards judges the values themselves against the element's type and text. Most
 * tests pass JSON through el, call sanitized and compare the text from js, so key order and
 * omitted keys are part of what is checked. The last tests cover the joined form of links and the
 * conversions between names and enum cases, which need no element.
 */
#include "document/sp_element.h"

#include <gtest/gtest.h>

#include "core/utf.h"
#include "document/sp_json.h"
#include "document/sp_test_util.h"

namespace tarn {
namespace {

using sptest::el;
using sptest::js;

// No sanitizing happens here, so a value of the right type stays even where it makes no sense:
// dual is true on an action. A wrong type costs only its own key, or its own entry within a list.
TEST(SPElementDecode, EachKeyFallsBackOnItsOwn) {
    const SPElement e = el(R"({"id":7,"text":"Ahoj","align":3,"pageBreak":"yes","dual":true,
        "spans":[{"s":0,"e":2,"b":true},{"s":1},"x",{"s":0.0,"e":4.0,"i":true}],
        "notes":{"not":"a list"},"link":{"kind":"cast","id":"c1"}})");
    EXPECT_EQ(e.id, "");         // a number is not an id
    EXPECT_EQ(e.type, "action"); // missing
    EXPECT_EQ(e.text, "Ahoj");
    EXPECT_EQ(e.align, std::nullopt);
    EXPECT_EQ(e.pageBreak, std::nullopt);
    EXPECT_EQ(e.dual, true); // kept until sanitizing
    // This must be an assertion that stops the test, because the next lines dereference the box,
    // which holds a null pointer when the field is absent.
    ASSERT_TRUE(e.spans.has_value());
    ASSERT_EQ(e.spans->size(), 2u);   // the span without "e" and the string are dropped
    EXPECT_EQ((*e.spans)[1].e, 4);    // 4.0 is an integer
    EXPECT_EQ(e.notes, std::nullopt); // not an array
    EXPECT_EQ(e.link, std::nullopt);  // without "name"
    // An empty array decodes to a list that is present and empty, which does not compare equal to
    // an absent one.
    EXPECT_EQ(el(R"({"spans":[]})").spans, std::vector<SPSpan>{});
}

// The fields most elements lack are kept apart from the element: a copy
// still owns its own values, and absent and present compare as optionals do.
TEST(SPElementDecode, FieldsKeptApartCopyAndCompareAsOptionals) {
    SPElement a = el(R"({"id":"c1","type":"character","text":"JANA","align":"center",
        "spans":[{"s":0,"e":2,"b":true}],"link":{"kind":"cast","id":"k1","name":"Jana"}})");
    // Copying allocates new values for align, spans and link. The edits to b below would show up
    // in a if the boxes shared their pointers.
    SPElement b = a;
    EXPECT_EQ(a, b);
    b.link->name = "Petr";
    b.spans->front().e = 1;
    *b.align = "right";
    EXPECT_EQ(a.link->name, "Jana");
    EXPECT_EQ(a.spans->front().e, 2);
    EXPECT_EQ(a.align, "center");
    EXPECT_FALSE(a == b);
    // Assignment replaces values b already holds, a different path from the copy constructor used
    // above.
    b = a;
    EXPECT_EQ(a, b);
    // With link absent on one side only, equality is tried in both directions, since the
    // comparison branches on whether its left operand has a value.
    b.link.reset();
    EXPECT_FALSE(a == b);
    EXPECT_FALSE(b == a);
    EXPECT_EQ(b.link, std::nullopt);
    // Moving hands over the pointers and leaves the boxes of a empty, so a is not read after this
    // point.
    SPElement moved = std::move(a);
    EXPECT_EQ(moved.link->id, "k1");
    EXPECT_EQ(el(moved.toJson()->dump()), moved) << "written as read";
}

// Integers must be whole and fit a signed 64-bit value. One bad number drops the whole span, even
// when it sits in the optional size.
TEST(SPElementDecode, SpanIntegersRejectFractionsOverflowAndBooleans) {
    struct Case {
        const char* span;
        bool kept;
    };
    // 1e300 is whole but far too large, and 18446744073709551615 fits only an unsigned 64-bit
    // integer. The lowest signed value is kept as a size because decoding applies no range of its
    // own; the limits 8 and 36 come with sanitizing. A null b counts as absent and does not cost
    // the span.
    const Case cases[] = {
        {R"({"s":1,"e":2})", true},
        {R"({"s":1.5,"e":2})", false},
        {R"({"s":1,"e":1e300})", false},
        {R"({"s":true,"e":2})", false},
        {R"({"s":1,"e":2,"size":12.25})", false},
        {R"({"s":1,"e":2,"size":-9223372036854775808})", true},
        {R"({"s":1,"e":18446744073709551615})", false},
        {R"({"s":1,"e":2,"b":null})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.span);
        const SPElement e = el(std::string(R"({"spans":[)") + c.span + "]}");
        // The list stays present even when its only span was dropped, so this holds for the
        // rejected cases too.
        ASSERT_TRUE(e.spans.has_value());
        EXPECT_EQ(e.spans->size(), c.kept ? 1u : 0u);
    }
}

// A bad entry is skipped and the order of the others is kept. The whole decode fails only when the
// text is not valid JSON or its root is not an array, as the last two checks show.
TEST(SPElementDecode, ListDropsEntriesThatAreNotObjects) {
    auto list = spDecodeElements(R"([{"id":"a"}, "text", 42, null, {"id":"b"}])");
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].id, "a");
    EXPECT_EQ((*list)[1].id, "b");
    EXPECT_FALSE(spDecodeElements(R"({"id":"a"})").has_value());
    EXPECT_FALSE(spDecodeElements("[{").has_value());
}

// Both strings are JSON: in is decoded and sanitized, and out is the exact text expected after
// encoding, without spaces and with keys in the encoder's order.
struct SanitizeCase {
    const char* name;
    const char* in;
    const char* out;
};

// Spans are rebuilt from the formatting of single characters. Bold over 0 to 5 and italic over 3
// to 8 therefore give three pieces, 0 to 3 bold, 3 to 5 both and 5 to 8 italic, while equal
// neighbours 0 to 2 and 2 to 4 join into one span.
TEST(SPElementSanitize, Table) {
    // In the notes case z runs backwards from 4 to 2 and is dropped, y starts past the ten
    // characters and has nothing left once clamped, and n1 has its end cut from 99 to 10. In the
    // astral case the emoji fills units 1 and 2, so a span from 1 to 3 covers exactly that one
    // character.
    const SanitizeCase cases[] = {
        {"missing type", R"({"id":"a"})", R"({"id":"a","type":"action","text":""})"},
        {"cut", R"({"id":"a","type":"cut"})", R"({"id":"a","type":"transition","text":""})"},
        {"silence", R"({"id":"a","type":"silence"})", R"({"id":"a","type":"parenthetical","text":""})"},
        {"case-sensitive type", R"({"id":"a","type":"Scene"})", R"({"id":"a","type":"action","text":""})"},
        {"bad align", R"({"id":"a","align":"middle"})", R"({"id":"a","type":"action","text":""})"},
        {"center", R"({"id":"a","align":"center"})", R"({"id":"a","type":"action","text":"","align":"center"})"},
        {"span clamped", R"({"id":"a","text":"0123456789","spans":[{"s":-5,"e":100,"b":true}]})",
         R"({"id":"a","type":"action","text":"0123456789","spans":[{"s":0,"e":10,"b":true}]})"},
        {"empty span", R"({"id":"a","text":"0123","spans":[{"s":2,"e":2,"b":true}]})",
         R"({"id":"a","type":"action","text":"0123"})"},
        {"spans on empty text", R"({"id":"a","spans":[{"s":0,"e":3,"b":true}]})",
         R"({"id":"a","type":"action","text":""})"},
        {"overlap splits", R"({"id":"a","text":"0123456789","spans":[{"s":0,"e":5,"b":true},{"s":3,"e":8,"i":true}]})",
         R"({"id":"a","type":"action","text":"0123456789","spans":[{"s":0,"e":3,"b":true},{"s":3,"e":5,"b":true,"i":true},{"s":5,"e":8,"i":true}]})"},
        {"adjacent merge", R"({"id":"a","text":"0123","spans":[{"s":0,"e":2,"u":true},{"s":2,"e":4,"u":true}]})",
         R"({"id":"a","type":"action","text":"0123","spans":[{"s":0,"e":4,"u":true}]})"},
        {"all false", R"({"id":"a","text":"0123","spans":[{"s":0,"e":4,"b":false,"strike":false}]})",
         R"({"id":"a","type":"action","text":"0123"})"},
        {"later hl wins", R"({"id":"a","text":"0123","spans":[{"s":0,"e":4,"hl":"red"},{"s":2,"e":4,"hl":"any"}]})",
         R"({"id":"a","type":"action","text":"0123","spans":[{"s":0,"e":2,"hl":"red"},{"s":2,"e":4,"hl":"any"}]})"},
        {"size and colour only on text",
         R"({"id":"a","text":"0123","spans":[{"s":0,"e":4,"size":20,"color":"#D70015"}]})",
         R"({"id":"a","type":"action","text":"0123"})"},
        {"size 12 ignored", R"({"id":"a","type":"text","text":"0123","spans":[{"s":0,"e":4,"size":12}]})",
         R"({"id":"a","type":"text","text":"0123"})"},
        {"sizes clamped",
         R"({"id":"a","type":"text","text":"0123","spans":[{"s":0,"e":2,"size":40},{"s":2,"e":4,"size":3}]})",
         R"({"id":"a","type":"text","text":"0123","spans":[{"s":0,"e":2,"size":36},{"s":2,"e":4,"size":8}]})"},
        {"colour trimmed", R"({"id":"a","type":"text","text":"0123","spans":[{"s":0,"e":4,"color":" #d70015\t"}]})",
         R"({"id":"a","type":"text","text":"0123","spans":[{"s":0,"e":4,"color":"#D70015"}]})"},
        {"colour outside palette",
         R"({"id":"a","type":"text","text":"0123","spans":[{"s":0,"e":4,"color":"#FF6961"}]})",
         R"({"id":"a","type":"text","text":"0123"})"},
        {"notes clamped, dropped, sorted",
         R"({"id":"a","text":"0123456789","notes":[
            {"id":"z","s":4,"e":2,"color":"red","text":""},
            {"id":"y","s":20,"e":30,"color":"red","text":""},
            {"id":"n2","s":1,"e":3,"color":"red","text":"t","by":"B"},
            {"id":"n1","s":1,"e":99,"color":"blue","text":"u"}]})",
         R"({"id":"a","type":"action","text":"0123456789","notes":[{"id":"n1","s":1,"e":10,"color":"blue","text":"u"},{"id":"n2","s":1,"e":3,"color":"red","text":"t","by":"B"}]})"},
        {"flags", R"({"id":"a","type":"dialogue","pageBreak":false,"dual":true})",
         R"({"id":"a","type":"dialogue","text":""})"},
        {"dual character", R"({"id":"a","type":"character","pageBreak":true,"dual":true})",
         R"({"id":"a","type":"character","text":"","pageBreak":true,"dual":true})"},
        {"cast on scene", R"({"id":"a","type":"scene","link":{"kind":"cast","id":"c","name":"N"}})",
         R"({"id":"a","type":"scene","text":""})"},
        {"location on scene", R"({"id":"a","type":"scene","link":{"kind":"location","id":"l","name":"N"}})",
         R"({"id":"a","type":"scene","text":"","link":{"kind":"location","id":"l","name":"N"}})"},
        {"empty link id", R"({"id":"a","type":"character","link":{"kind":"cast","id":"","name":"N"}})",
         R"({"id":"a","type":"character","text":""})"},
        {"Cast is not cast", R"({"id":"a","type":"character","link":{"kind":"Cast","id":"c","name":"N"}})",
         R"({"id":"a","type":"character","text":""})"},
        {"astral character is two units", R"({"id":"a","text":"a🎬b","spans":[{"s":1,"e":3,"b":true}]})",
         R"({"id":"a","type":"action","text":"a🎬b","spans":[{"s":1,"e":3,"b":true}]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(js(el(c.in).sanitized()), c.out);
    }
}

// Line breaks of every kind become LF so the storage reads back what built it.
TEST(SPElementSanitize, LineBreaksBecomeLineFeedsAndOffsetsFollow) {
    // In "ab\r\ncd" the pair fills units 2 and 3 and becomes one unit, so the span over "cd" moves
    // from 4..6 to 3..5. The note ending at 3, between CR and LF, now ends at 2. An offset inside
    // a pair thus lands before the single line feed, as in the second case, where 2 becomes 1.
    const SanitizeCase cases[] = {
        {"CR LF pair shortens the text", R"({"id":"a","text":"ab\r\ncd","spans":[{"s":4,"e":6,"b":true}],
            "notes":[{"id":"n","s":0,"e":3,"color":"red","text":""}]})",
         R"({"id":"a","type":"action","text":"ab\ncd","spans":[{"s":3,"e":5,"b":true}],"notes":[{"id":"n","s":0,"e":2,"color":"red","text":""}]})"},
        {"offset between CR and LF", R"({"id":"a","text":"a\r\nb","spans":[{"s":2,"e":4,"i":true}]})",
         R"({"id":"a","type":"action","text":"a\nb","spans":[{"s":1,"e":3,"i":true}]})"},
        {"lone CR, U+2028, U+2029", R"({"id":"a","text":"a\rb\u2028c\u2029d"})",
         R"({"id":"a","type":"action","text":"a\nb\nc\nd"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(js(el(c.in).sanitized()), c.out);
    }
}

TEST(SPElementSanitize, IllFormedUtf8BecomesReplacementCharacters) {
    SPElement e;
    e.id = "a";
    e.text = "x\xED\xA0\x80y"; // a surrogate encoded in UTF-8
    SPSpan bold;
    // The end lies far past the text so that sanitizing has to clamp it to the length of the
    // repaired text.
    bold.e = 99;
    bold.b = true;
    e.spans = std::vector<SPSpan>{bold};
    const SPElement s = e.sanitized();
    EXPECT_NE(s.text.find("\xEF\xBF\xBD"), std::string::npos);
    EXPECT_EQ(s.text.front(), 'x');
    EXPECT_EQ(s.text.back(), 'y');
    ASSERT_TRUE(s.spans.has_value());
    // The expected end is measured from the cleaned text, because the test leaves open how many
    // replacement characters the three bad bytes turn into.
    EXPECT_EQ(s.spans->front().e, static_cast<std::int64_t>(utf8ToUtf16(s.text).size()));
    // Sanitizing must settle in one pass: a second run over its own result changes nothing.
    EXPECT_EQ(s.sanitized(), s);
}

TEST(SPElementEncode, AbsentFieldsAreLeftOut) {
    SPElement e;
    e.id = "a";
    EXPECT_EQ(js(e.sanitized()), R"({"id":"a","type":"action","text":""})");
    // The values follow the order of the fields, so the empty optional is by and "2025" is at. The
    // note is encoded directly, without sanitizing.
    SPNote n{"n", 0, 1, "yellow", "x", std::nullopt, "2025"};
    EXPECT_EQ(json::dumpJson(*n.toJson()), R"({"id":"n","s":0,"e":1,"color":"yellow","text":"x","at":"2025"})");
}

// A link needs exactly three parts. The name may be empty as long as its separator is there, but
// an empty id gives no link.
TEST(SPLink, JoinedForm) {
    struct Case {
        std::string joined;
        std::optional<SPLink> link;
    };
    // The literals are split after each separator because a hex escape takes every hex digit that
    // follows: "\x1Fc1" would be read as one oversized escape.
    const Case cases[] = {
        {"cast\x1F"
         "c1\x1F"
         "Jana",
         SPLink{"cast", "c1", "Jana"}},
        {"cast\x1F"
         "c1\x1F",
         SPLink{"cast", "c1", ""}},
        {"cast\x1F\x1F"
         "Jana",
         std::nullopt},
        {"cast\x1F"
         "c1",
         std::nullopt},
        {"a\x1F"
         "b\x1F"
         "c\x1F"
         "d",
         std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(SPLink::fromJoined(c.joined), c.link) << c.joined;
    // The outer parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(SPLink::fromJoined(SPLink{"location", "l", "Praha"}.joined()), (SPLink{"location", "l", "Praha"}));
}

TEST(SPElementType, NamesAndLenientParse) {
    // Each case must survive the trip to its name and back. The short forms "cut" and "silence"
    // are known only to the lenient parser, so the exact lookup refuses them.
    for (SPElementType t : kSPElementTypes) EXPECT_EQ(spElementTypeFromRaw(rawName(t)), t);
    EXPECT_EQ(spElementTypeFromRaw("cut"), std::nullopt);
    EXPECT_EQ(spParseElementType(std::string_view("cut")), SPElementType::transition);
    EXPECT_EQ(spParseElementType(std::string_view("silence")), SPElementType::parenthetical);
    EXPECT_EQ(spParseElementType(std::string_view("SCENE")), SPElementType::action);
    // The cast selects the pointer overload, where null stands for a missing type.
    EXPECT_EQ(spParseElementType(static_cast<const std::string*>(nullptr)), SPElementType::action);
    EXPECT_EQ(spAlignFromRaw("right"), SPAlign::right);
    EXPECT_EQ(spAlignFromRaw("Right"), std::nullopt);
    // Both offsets are 6 for different reasons: "STŘIH:" has six units, so the caret goes to its
    // end, while "(ticho)" has seven, so the caret stays before the closing parenthesis.
    EXPECT_EQ(spQuickCaretOffset(SPQuick::cut), 6);
    EXPECT_EQ(spQuickCaretOffset(SPQuick::silence), 6);
}

} // namespace
} // namespace tarn
