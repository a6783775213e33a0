/*
 * These tests hold spDecodeElements, spEncodeElements and spRepairJsonText to fixed texts and to a
 * second way of decoding. The first group checks exact output: which escapes and bytes are
 * repaired, that text offsets survive the repair, and that encoding gives back the same bytes. The
 * second group runs many well-formed and broken lists through expectDecodedAsTheTree, which
 * decodes each text twice and compares the elements or the error. Only results are compared, so
 * the tests do not show which reader handled a text.
 */
#include "document/sp_json.h"

#include <gtest/gtest.h>

namespace tarn {
namespace {

TEST(SPJson, RepairsLoneSurrogateEscapesAndBadBytes) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {R"(["a\ud800b"])", R"(["a\ufffdb"])"},
        {R"(["\udc00"])", R"(["\ufffd"])"},
        {R"(["\ud800\ud800\udc00"])", R"(["\ufffd\ud800\udc00"])"}, // the second starts a real pair
        {R"(["\ud83c\udfac"])", R"(["\ud83c\udfac"])"},
        {R"(["\\ud800"])", R"(["\\ud800"])"}, // an escaped backslash, not an escape
        {R"(["\u0041\n"])", R"(["\u0041\n"])"},
        {"[\"a\xFF\"]", "[\"a\xEF\xBF\xBD\"]"},
        {R"(["\ud800)", R"(["\ufffd)"}, // cut short: repaired, still invalid JSON
    };
    for (const auto& c : cases) EXPECT_EQ(spRepairJsonText(c.in), c.out) << c.in;
}

// A lone surrogate is one UTF-16 unit and so is U+FFFD, so the span offsets, counted in those
// units, need no shift after the repair. A replacement of another length, or dropping the escape,
// would move the bold span off its letter.
TEST(SPJson, LoneSurrogateInTextKeepsTheDocumentAndItsOffsets) {
    // In x, surrogate, y the units are 0, 1 and 2, so the span from 2 to 3 covers just the y. The
    // second element shows that one bad escape does not cost the rest of the list.
    auto list =
        spDecodeElements(R"([{"id":"a","text":"x\ud800y","spans":[{"s":2,"e":3,"b":true}]},{"id":"b","text":"ok"}])");
    ASSERT_TRUE(list.has_value()) << list.error().describe();
    ASSERT_EQ(list->size(), 2u);
    const SPElement a = (*list)[0].sanitized();
    EXPECT_EQ(a.text, "x\xEF\xBF\xBDy");
    EXPECT_EQ(a.spans->front().s, 2); // still the "y"
    EXPECT_EQ(a.spans->front().e, 3);
}

TEST(SPJson, EncodingNeverThrowsOnBadText) {
    // Only id and text are set: the expected output shows that the type defaults to action and
    // that unset optional fields write no key at all, not a null.
    SPElement e;
    e.id = "a";
    // 0xC3 opens a two-byte sequence, but a space follows it. Just that byte is replaced, and the
    // space stays in the output.
    e.text = "bad \xC3 byte";
    auto text = spEncodeElements({e});
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "[{\"id\":\"a\",\"type\":\"action\",\"text\":\"bad \xEF\xBF\xBD byte\"}]");
}

TEST(SPJson, ElementsRoundTrip) {
    // The text has no white space and lists its keys in the order the encoder writes them, because
    // the test compares whole strings. A new field in the encoder's order belongs at the same
    // place here.
    const std::string text =
        R"([{"id":"a","type":"text","text":"Řádek","align":"right","spans":[{"s":0,"e":2,"b":true,"size":20,"color":"#D70015"}],"notes":[{"id":"n","s":1,"e":3,"color":"red","text":"t","by":"B","at":"T"}],"pageBreak":true},{"id":"c","type":"character","text":"X","dual":true,"link":{"kind":"cast","id":"c1","name":"N"}}])";
    auto list = spDecodeElements(text);
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(*spEncodeElements(*list), text);
}

} // namespace
} // namespace tarn

namespace tarn {
namespace {

// Each text decodes as the whole parsed tree does: the same elements, or the same error.
void expectDecodedAsTheTree(const std::vector<std::string>& cases) {
    // The reference decoding: repair, parse the whole text to a tree, require an array, then
    // decode the list leniently. The repair has to come first, or lone surrogates would fail the
    // parse here while spDecodeElements accepts them.
    const auto viaTree = [](std::string_view text) -> json::JsonResult<std::vector<SPElement>> {
        auto parsed = json::parseJson(spRepairJsonText(text));
        if (!parsed) return unexpected(parsed.error());
        // The Czech message has to match the one from spDecodeElements letter for letter, since
        // the error descriptions are compared as text.
        if (!parsed->is_array())
            return unexpected(json::makeError("", std::string("očekáváno pole, je ") + json::typeName(*parsed)));
        return json::lenientList<SPElement>(*parsed, "");
    };
    for (const std::string& text : cases) {
        const auto read = spDecodeElements(text);
        const auto tree = viaTree(text);
        // This must be an ASSERT: on a mismatch one of the results holds no value or no error, and
        // the lines below would read it anyway. It also leaves the helper, so later cases do not
        // run. The texts are cut to 80 bytes to keep the nested ones readable in a failure
        // message.
        ASSERT_EQ(read.has_value(), tree.has_value()) << text.substr(0, 80);
        if (read)
            EXPECT_EQ(*read, *tree) << text.substr(0, 80);
        else
            EXPECT_EQ(read.error().describe(), tree.error().describe()) << text.substr(0, 80);
    }
}

// The element list is read element by element; it must accept, drop and
// refuse exactly what decoding the whole parsed tree does, with the same error.
TEST(SPJson, ElementsReadOneByOneAsTheWholeTreeDecodes) {
    // 300 nested arrays with no object among them, to compare how both ways treat very deep text.
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    // The 255 arrays sit inside an object inside the list, 257 levels in all. A reader that takes
    // one element at a time has to count the outer levels too, or its result could differ from the
    // tree's.
    const std::string deepInside =
        R"([{"id":"a","type":"scene","text":"x","extra":)" + std::string(255, '[') + std::string(255, ']') + "}]";
    // Among the numbers, -9223372036854775809 is one below the smallest 64-bit integer, and
    // 999999999999999999 has exactly 18 digits. The broken lists at the end compare error texts as
    // well as failure.
    const std::vector<std::string> cases{
        "[]",
        " [ ] ",
        R"([{"id":"a","type":"scene","text":"INT. BYT"}])",
        R"([{"id":"a","type":"action","text":"x","spans":[{"s":0,"e":1,"b":true}],"notes":[{"id":"n","s":0,"e":1,"text":"p","color":"yellow"}]}])",
        R"([1, "x", null, true, [1,2], {"id":"b","type":"dialogue","text":"ok"}])",
        R"([{"id":"a","type":"scene","text":"one","text":"two"}])",
        R"([{"id":"a","type":7,"text":"x"},{"id":"b","text":"no type"},{"type":"scene","text":"no id"}])",
        R"([{"id":"a","type":"character","text":"JANA","dual":true,"link":{"kind":"cast","id":"c1"},"pageBreak":true,"align":"center"}])",
        R"([{"id":"a","type":"scene","text":"\ud800 lone"}])",
        R"([{"id":"a","type":"scene","text":"\u00e9 \ud83d\ude00"}])",
        "[{\"id\":\"a\",\"type\":\"scene\",\"text\":\"bad \xC3\"}]",
        R"([{"id":"a","type":"scene","text":"x","spans":[{"s":-5,"e":1e300}]}])",
        // Past 18 digits the direct reader must hand over without overflowing.
        R"([{"id":"a","type":"scene","text":"x","spans":[{"s":0,"e":49999999999999999999999999999999999}]}])",
        R"([{"id":"a","type":"scene","text":"x","spans":[{"s":-9223372036854775809,"e":999999999999999999}]}])",
        R"([{"id":"a","type":"scene","text":"x"},])",
        R"([{"id":"a","type":"scene","text":"x"}] trailing)",
        R"({"id":"a"})",
        R"("text")",
        "42",
        "null",
        "",
        "[",
        "[{\"id\":}]",
        deep,
        deepInside,
    };
    expectDecodedAsTheTree(cases);
}

} // namespace
} // namespace tarn

namespace tarn {
namespace {

// Lists in the form the JavaScript layer writes are read straight into the
// records; each must read exactly as the whole parsed tree decodes, and every
// departure from that form must still read (or fail) as the tree does.
TEST(SPJson, ListsReadDirectlyAsTheWholeTreeDecodes) {
    // The departures change one thing at a time: a repeated, missing or unknown key, a fraction or
    // exponent, a leading zero, a null, a wrong type, a bad escape. The byte cases hold an
    // overlong slash (C0 AF), a surrogate encoded as UTF-8 (ED A0 80) and a leading byte order
    // mark.
    const std::vector<std::string> cases{
        // The direct form: every key, escapes, empty lists, white space.
        "[\n {\"id\" : \"a\",\t\"type\":\"text\",\"text\":\"\\\"q\\\" \\\\ \\/ \\b\\f\\n\\r\\t \\u0000 \\u00e9\\u20ac "
        "\\ud83c\\udfac\","
        "\"align\":\"right\",\"spans\":[{\"s\":0,\"e\":2,\"b\":true,\"i\":false,\"u\":true,\"strike\":false,\"hl\":"
        "\"yellow\","
        "\"color\":\"#D70015\",\"size\":-20}],\"notes\":[{\"id\":\"n\",\"s\":1,\"e\":3,\"color\":\"red\",\"text\":"
        "\"t\",\"by\":\"B\","
        "\"at\":\"T\"}],\"pageBreak\":false,\"dual\":true,\"link\":{\"kind\":\"cast\",\"id\":\"c1\",\"name\":\"N\"}} "
        "]\r\n",
        R"([{},{"spans":[],"notes":[]},{"id":"","text":"","type":""}])",
        R"([{"id":"a","text":"Žluťoučký kůň – úpěl"},{"id":"b","type":"dialogue","text":"0"}])",
        R"([{"id":"a","spans":[{"s":0,"e":0},{"e":9,"s":-0}]}])",
        R"([{"id":"a","notes":[{"id":"n","s":1,"e":3,"color":"red","text":"t"}]}])",
        // Departures: each is left to the general reader.
        R"([{"id":"a","spans":[{"s":0,"e":1,"s":2}]}])",
        R"([{"id":"a","spans":[{"s":0}]},{"id":"b"}])",
        R"([{"id":"a","spans":[{"s":0,"e":1,"x":1}]}])",
        R"([{"id":"a","spans":[{"s":0,"e":1.0}]}])",
        R"([{"id":"a","spans":[{"s":0,"e":2e1}]}])",
        R"([{"id":"a","spans":[{"s":01,"e":2}]}])",
        R"([{"id":"a","spans":[{"s":1234567890123456789,"e":99999999999999999999}]}])",
        R"([{"id":"a","spans":[{"s":0,"e":1,"size":null}]}])",
        R"([{"id":"a","notes":[{"id":"n","s":1,"e":3,"color":"red"}]}])",
        R"([{"id":"a","link":{"kind":"cast","id":"c1","name":"N","x":"y"}}])",
        R"([{"id":"a","link":null,"align":null}])",
        R"([{"id":"a","dual":"yes","pageBreak":1}])",
        R"([{"id":"a","spans":{"s":0,"e":1}}])",
        R"([{"id":"a","unknown":[1,{"b":2}]}])",
        R"([{"id":"a","text":"x"} {"id":"b"}])",
        R"([{"id":"a","text":"x" "id":"b"}])",
        R"([{"id":"a","text":"\x"}])",
        R"([{"id":"a","text":"\u12"}])",
        R"([{"id":"a","text":"\udc00\ud800"}])",
        "[{\"id\":\"a\",\"text\":\"raw \x01 control\"}]",
        "[{\"id\":\"a\",\"text\":\"cut \xC5\"}]",
        "[{\"id\":\"a\",\"text\":\"over \xC0\xAF long, \xED\xA0\x80 surrogate\"}]",
        "[{\"id\":\"\xF0\x9F\x8E\xAC\",\"text\":\"\xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD\"}]",
        "\xEF\xBB\xBF[{\"id\":\"a\"}]",
        R"([{"id":"a"}]])",
        R"([{"id":"a"})",
    };
    expectDecodedAsTheTree(cases);
}

} // namespace
} // namespace tarn
