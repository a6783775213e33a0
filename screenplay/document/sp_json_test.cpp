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

TEST(SPJson, LoneSurrogateInTextKeepsTheDocumentAndItsOffsets) {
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
    SPElement e;
    e.id = "a";
    e.text = "bad \xC3 byte";
    auto text = spEncodeElements({e});
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "[{\"id\":\"a\",\"type\":\"action\",\"text\":\"bad \xEF\xBF\xBD byte\"}]");
}

TEST(SPJson, ElementsRoundTrip) {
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

// The element list is read element by element; it must accept, drop and
// refuse exactly what decoding the whole parsed tree does, with the same error.
TEST(SPJson, ElementsReadOneByOneAsTheWholeTreeDecodes) {
    auto viaTree = [](std::string_view text) -> json::JsonResult<std::vector<SPElement>> {
        auto parsed = json::parseJson(spRepairJsonText(text));
        if (!parsed) return unexpected(parsed.error());
        if (!parsed->is_array())
            return unexpected(json::makeError("", std::string("očekáváno pole, je ") + json::typeName(*parsed)));
        return json::lenientList<SPElement>(*parsed, "");
    };
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    const std::string deepInside =
        R"([{"id":"a","type":"scene","text":"x","extra":)" + std::string(255, '[') + std::string(255, ']') + "}]";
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
    for (const std::string& text : cases) {
        const auto read = spDecodeElements(text);
        const auto tree = viaTree(text);
        ASSERT_EQ(read.has_value(), tree.has_value()) << text.substr(0, 80);
        if (read)
            EXPECT_EQ(*read, *tree) << text.substr(0, 80);
        else
            EXPECT_EQ(read.error().describe(), tree.error().describe()) << text.substr(0, 80);
    }
}

} // namespace
} // namespace tarn
