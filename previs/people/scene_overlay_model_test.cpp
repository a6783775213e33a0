/*
 * Checks the overlay model on its own, without a store or camera. The tests hand it items and
 * placements, then read back the states, the last order and the write counter. Comparing that
 * counter before and after a call is how they prove that a repeated or equal input stays silent.
 * The last test covers the colour reader with accepted and refused texts.
 */
#include "people/scene_overlay_model.h"

#include <cmath>

#include <gtest/gtest.h>

namespace tarn::previs {
namespace {

// The item id gets the prefix while objectId stays bare, so the tests look states up as "label:a",
// not "a".
SceneOverlayItem labelItem(const std::string& id) {
    NativeLabel l;
    l.id = id;
    l.title = id;
    return {"label:" + id, id, l};
}

SceneOverlayPlacement at(double x, double y, double scale = 1, float depth = 1) { return {{x, y}, scale, depth}; }

// Each row places one item twice; `shown` is the state after the second call. 10.4 and 10.49 both
// round to 10 and write once, while 10.6 gives 11 and writes again. A scale of 0.9949 becomes
// 99.49 hundredths, so 0.99.
TEST(SceneOverlayModel, RoundsPlacementsAndWritesOnlyOnARoundedChange) {
    struct Case {
        SceneOverlayPlacement first, second;
        bool rewrites;
        SceneOverlayPosition shown;
    } cases[] = {
        {at(10.4, 5), at(10.6, 5), true, {{11, 5}, 1}},
        {at(10.4, 5), at(10.49, 5), false, {{10, 5}, 1}},
        {at(0, 0, 0.994), at(0, 0, 0.9949), false, {{0, 0}, 0.99}},
        {at(0, 0, 0.125), at(0, 0, 0.125), false, {{0, 0}, 0.13}},
        {at(-2.5, 2.5), at(-2.5, 2.5), false, {{-3, 3}, 1}}, // halves away from zero
        {at(3, 3, 0.5), at(3, 3, 0.51), true, {{3, 3}, 0.51}},
    };
    for (const auto& c : cases) {
        SceneOverlayModel m;
        m.setItems({labelItem("a")});
        m.applyPlacements({{"label:a", c.first}});
        // Read after the first placement, so the writes for the item list and the first position
        // do not count.
        const auto before = m.writes();
        m.applyPlacements({{"label:a", c.second}});
        EXPECT_EQ(m.writes() != before, c.rewrites) << c.first.point.x << " → " << c.second.point.x;
        ASSERT_TRUE(m.state("label:a").position);
        EXPECT_EQ(m.state("label:a").position->point, c.shown.point);
        EXPECT_DOUBLE_EQ(m.state("label:a").position->scale, c.shown.scale);
    }
}

TEST(SceneOverlayModel, OrdersFarToNearWithTiesById) {
    SceneOverlayModel m;
    m.setItems({labelItem("a"), labelItem("b"), labelItem("c")});
    // Depths 2, 2 and 9 put c first, then a before b by id.
    m.applyPlacements({{"label:a", at(0, 0, 1, 2)}, {"label:b", at(0, 0, 1, 2)}, {"label:c", at(0, 0, 1, 9)}});
    EXPECT_EQ(m.state("label:c").order, 0); // farthest, drawn below
    EXPECT_EQ(m.state("label:a").order, 1); // same depth: the id sorting first is lower
    EXPECT_EQ(m.state("label:b").order, 2);
    EXPECT_EQ(m.lastOrder(), (std::vector<std::string>{"label:c", "label:a", "label:b"}));

    // The same sequence again writes nothing; an item without placement keeps its order.
    const auto writes = m.writes();
    m.applyPlacements({{"label:a", at(0, 0, 1, 2)}, {"label:b", at(0, 0, 1, 2)}, {"label:c", at(0, 0, 1, 9)}});
    EXPECT_EQ(m.writes(), writes);
    // Without c the sequence is a, b: a goes from 1 to 0 and b from 2 to 1. c keeps its 0 and
    // shares it with a, which does not show because c has no position.
    m.applyPlacements({{"label:a", at(0, 0, 1, 2)}, {"label:b", at(0, 0, 1, 2)}});
    EXPECT_FALSE(m.state("label:c").position);
    EXPECT_EQ(m.state("label:c").order, 0);
    EXPECT_EQ(m.state("label:a").order, 0);
    EXPECT_EQ(m.state("label:b").order, 1);
}

TEST(SceneOverlayModel, EqualItemsKeepStatesAndNewItemsRewriteOrders) {
    SceneOverlayModel m;
    int itemChanges = 0;
    m.onChange = [&](SceneOverlayModel::Change c, const std::string&) {
        // The comparison adds 1 for an item change and 0 for position or order changes.
        itemChanges += c == SceneOverlayModel::Change::items;
    };
    m.setItems({labelItem("a"), labelItem("b")});
    m.applyPlacements({{"label:a", at(1, 1)}, {"label:b", at(2, 2, 1, 3)}});
    const auto writes = m.writes();
    // An equal list returns before the last order is cleared, hence the size of 2 checked below.
    m.setItems({labelItem("a"), labelItem("b")});
    EXPECT_EQ(m.writes(), writes);
    EXPECT_EQ(itemChanges, 1);
    EXPECT_EQ(m.lastOrder().size(), 2u);

    // A new list drops the gone state, keeps the survivor's position and empties the last order.
    m.setItems({labelItem("a"), labelItem("c")});
    EXPECT_EQ(m.stateCount(), 2u);
    EXPECT_EQ(m.findState("label:b"), nullptr);
    ASSERT_TRUE(m.state("label:a").position);
    EXPECT_EQ(m.state("label:a").position->point, glm::dvec2(1, 1));
    // c has a fresh state, which stays without a position until placements arrive.
    EXPECT_FALSE(m.state("label:c").position);
    EXPECT_TRUE(m.lastOrder().empty());

    // The model starts visible, so the first call is a real change and the second is not.
    m.setVisible(false);
    const auto hidden = m.writes();
    m.setVisible(false);
    EXPECT_EQ(m.writes(), hidden);
}

TEST(SceneOverlayModel, ColourFromHex) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {" #A1b2C3 ", true}, {"\t00ff80\t", true}, {"#fff", false}, {"#ffffffff", false}, {"##ffffff", false},
        {"ggffff", false},   {"ffffff\n", false},  {"", false},     {"+fffff", false},    {"# ffffff", false},
    };
    // The refused rows include wrong lengths, a second "#", a sign, an inner space and a trailing
    // line break. The quoted text in the message tells which row failed.
    for (const auto& c : cases) EXPECT_EQ(sceneOverlayColor(c.text).has_value(), c.valid) << '"' << c.text << '"';
    const auto c = *sceneOverlayColor(" #A1b2C3 ");
    // Three different bytes, so swapped channels would fail.
    EXPECT_FLOAT_EQ(c.r, 0xA1 / 255.0f);
    EXPECT_FLOAT_EQ(c.g, 0xB2 / 255.0f);
    EXPECT_FLOAT_EQ(c.b, 0xC3 / 255.0f);
}

} // namespace
} // namespace tarn::previs
