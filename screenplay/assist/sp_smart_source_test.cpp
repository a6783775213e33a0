// The smart-typing source as the editor decodes it: each key on its own.
#include <gtest/gtest.h>

#include "editor/sp_assist.h"

namespace tarn {
namespace {

// A text that is not a JSON object fails as a whole. Inside an object a bad value costs only its
// own key or entry, and the rest still decodes.
TEST(SPSmartSourceDecode, Table) {
    const struct {
        const char* json;
        bool ok;
        std::function<void(const SPSmartSource&)> check;
    } cases[] = {
        {"{}", true, [](const SPSmartSource& s) { EXPECT_EQ(s, SPSmartSource::empty()); }},
        {"[1]", false, nullptr},
        {"not json", false, nullptr},
        {R"({"characters":[{"name":"Eva"},{"name":"Jan","id":3},"Petr",{"id":"x"}]})", true,
         [](const SPSmartSource& s) {
             // Three of the four entries go: a numeric id, a bare string and a missing name. Each
             // takes only itself out of the list.
             ASSERT_EQ(s.characters.size(), 1u);
             EXPECT_EQ(s.characters[0].name, "Eva");
         }},
        {R"({"characters":{"name":"Eva"},"times":["DEN"]})", true,
         [](const SPSmartSource& s) {
             // An object where a list belongs gives an empty list.
             EXPECT_TRUE(s.characters.empty());
             EXPECT_EQ(s.times, std::vector<std::string>{"DEN"});
         }},
        {R"({"extensions":["V.O.",1],"sceneIntros":["INT.","EXT."]})", true,
         [](const SPSmartSource& s) {
             // Plain string lists are all or nothing: one number empties the whole list, unlike
             // the lists of objects above.
             EXPECT_TRUE(s.extensions.empty());
             EXPECT_EQ(s.sceneIntros, (std::vector<std::string>{"INT.", "EXT."}));
         }},
        {R"({"canOpenCast":"true","canOpenLocations":true})", true,
         [](const SPSmartSource& s) {
             // The string "true" is not a boolean, so the flag stays false.
             EXPECT_FALSE(s.canOpenCast);
             EXPECT_TRUE(s.canOpenLocations);
         }},
        {R"({"labels":{"close":"Close","scenes":["a","b"]}})", true,
         [](const SPSmartSource& s) {
             // Labels decode one by one too: "close" is taken, while the badly typed "scenes"
             // keeps its default.
             SPSmartLabels expected;
             expected.close = "Close";
             EXPECT_EQ(s.labels, expected);
         }},
        {R"({"labels":"x","times":["NOC"]})", true,
         [](const SPSmartSource& s) {
             EXPECT_EQ(s.labels, SPSmartLabels{});
             EXPECT_EQ(s.times.size(), 1u);
         }},
        {R"({"locations":[{"name":"A","colorIndex":null},{"name":"B","colorIndex":"2"},{"name":null},{"name":"C","colorIndex":4}]})",
         true,
         [](const SPSmartSource& s) {
             // A null colour counts as absent and keeps A, but a colour of the wrong type drops B,
             // so index 1 is C.
             ASSERT_EQ(s.locations.size(), 2u);
             EXPECT_EQ(s.locations[0].name, "A");
             EXPECT_FALSE(s.locations[0].colorIndex);
             EXPECT_EQ(s.locations[1].colorIndex, 4);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto decoded = spDecodeSmartSource(c.json);
        // Stops the row on a mismatch, before an empty result could be dereferenced below.
        ASSERT_EQ(decoded.has_value(), c.ok);
        if (c.check) c.check(*decoded);
    }
}

} // namespace
} // namespace tarn
