#include "document/sp_dual.h"

#include <gtest/gtest.h>

namespace tarn {
namespace {

using T = SPElementType;

// Items from a compact script: "C" character, "C*" dual character, "D" dialogue,
// "P" parenthetical, "A" action; a trailing "!" marks a page break. Ids are
// the item's index as text.
std::vector<SPDualItem> script(std::initializer_list<std::string_view> codes) {
    std::vector<SPDualItem> items;
    for (std::string_view c : codes) {
        SPDualItem it;
        it.id = std::to_string(items.size());
        it.pageBreak = c.ends_with('!');
        if (it.pageBreak) c.remove_suffix(1);
        it.dual = c.ends_with('*');
        if (it.dual) c.remove_suffix(1);
        it.type = c == "C" ? T::character : c == "D" ? T::dialogue : c == "P" ? T::parenthetical : T::action;
        items.push_back(it);
    }
    return items;
}

std::string sides(const std::vector<SPDualItem>& items) {
    const SPDualSides s = spDualSides(items);
    std::string out;
    for (const auto& it : items) {
        auto f = s.find(it.id);
        out += f == s.end() ? '.' : f->second == SPDualSide::left ? 'L' : 'R';
    }
    return out;
}

TEST(SPDual, PairingChains) {
    struct Case {
        std::initializer_list<std::string_view> items;
        const char* sides;
    };
    const Case cases[] = {
        {{"C", "D", "C*", "D"}, "LLRR"},
        {{"C", "D", "C*", "D", "C*", "D"}, "LLRR.."},                    // the third stays single
        {{"C", "D", "C*", "D", "C", "D", "C*", "D"}, "LLRRLLRR"},        // two pairs
        {{"C", "D", "C*", "P", "D", "C*", "D", "C*", "D"}, "LLRRRLLRR"}, // a chain pairs from its start
        {{"C", "D", "C*!", "D"}, "...."},                                // page break on the dual character
        {{"C", "D!", "C*", "D"}, "...."},                                // on the block before it
        {{"C", "D", "C*", "D", "D!"}, "LLRR."},                          // ends the right block there
        {{"A", "C*", "D"}, "..."},
        {{"D", "C*", "D"}, "..."}, // a leading dialogue has no block
    };
    for (const auto& c : cases) EXPECT_EQ(sides(script(c.items)), c.sides);
}

TEST(SPDual, BlockBounds) {
    const auto items = script({"D", "C", "P", "D", "A", "C", "D!"});
    EXPECT_EQ(spDialogueBlockStart(items, 0), -1);
    EXPECT_EQ(spDialogueBlockStart(items, 3), 1);
    EXPECT_EQ(spDialogueBlockStart(items, 4), -1);
    EXPECT_EQ(spDialogueBlockStart(items, 6), -1); // its page break cuts it off
    EXPECT_EQ(spDialogueBlockStart(items, 7), -1);
    EXPECT_EQ(spDialogueBlockStart(items, -1), -1);
    EXPECT_EQ(spDialogueBlockEnd(items, 1), 4);
    EXPECT_EQ(spDialogueBlockEnd(items, 5), 6);
    EXPECT_EQ(spDialogueBlockEnd(items, 2), std::nullopt);
}

TEST(SPDual, Partner) {
    using R = std::optional<SPDualToggle>;
    const auto pair = script({"C", "D", "C*", "D"});
    for (std::int64_t i : {0, 1, 2, 3}) EXPECT_EQ(spDualPartner(pair, i), (R{{"2", false}})) << i;

    const auto three = script({"C", "D", "C*", "D", "C*", "D"});
    EXPECT_EQ(spDualPartner(three, 5), std::nullopt);
    const auto four = script({"C", "D", "C*", "D", "C*", "D", "C", "D"});
    EXPECT_EQ(spDualPartner(four, 5), (R{{"6", true}}));

    EXPECT_EQ(spDualPartner(script({"C", "D", "D!"}), 2), std::nullopt);
    EXPECT_EQ(spDualPartner(script({"A", "C*", "D", "C", "D"}), 2), (R{{"3", true}}));
    EXPECT_EQ(spDualPartner(script({"A", "C", "D"}), 0), std::nullopt);
    EXPECT_EQ(spDualPartner(script({"C", "D", "C", "D"}), 3), (R{{"2", true}}));
    EXPECT_EQ(spDualPartner(script({"C", "D"}), 1), std::nullopt);
    EXPECT_EQ(spDualPartner(script({"C", "D"}), 7), std::nullopt);
}

} // namespace
} // namespace tarn
