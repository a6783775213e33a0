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
