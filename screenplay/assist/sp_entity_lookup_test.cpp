// Names in cues, headings and action text; the cards' statistics.
#include "assist/sp_entity_lookup.h"

#include <gtest/gtest.h>

namespace tarn {
namespace {

// Passing {} as the id builds an entity that can be found by name only.
SPSmartEntity entity(std::optional<std::string> id, std::string name) {
    SPSmartEntity e;
    e.id = std::move(id);
    e.name = std::move(name);
    return e;
}

// The last heading cases show the limits: an em dash without spaces stays part of the name, and a
// prefix with nothing after it yields no range.
TEST(SPEntityLookup, NameRanges) {
    EXPECT_EQ(spCharacterNameRange(u"  KAREL (V.O.)"), (SPNameRange{u"KAREL", 2, 7}));
    EXPECT_FALSE(spCharacterNameRange(u"(V.O.)"));
    EXPECT_FALSE(spCharacterNameRange(u"   "));
    EXPECT_EQ(spLocationRange(u"int.  KUCHYŇ - DEN"), (SPNameRange{u"KUCHYŇ", 6, 12}));
    EXPECT_EQ(spLocationRange(u"EXT. DVŮR – NOC"), (SPNameRange{u"DVŮR", 5, 9}));
    EXPECT_EQ(spLocationRange(u"EXT. DVŮR—NOC"), (SPNameRange{u"DVŮR—NOC", 5, 13}));
    EXPECT_EQ(spLocationRange(u"I/E. AUTO"), (SPNameRange{u"AUTO", 5, 9}));
    EXPECT_FALSE(spLocationRange(u"KUCHYŇ - DEN"));
    EXPECT_FALSE(spLocationRange(u"INT. "));
    EXPECT_EQ(spCleanCueName(u" Karel (V.O.) (cont'd"), u"karel");
}

TEST(SPEntityLookup, FindCastAndLocations) {
    const std::vector<SPSmartEntity> cast{entity("c1", "Karel"), entity("c2", "Eva")};
    EXPECT_EQ(spFindCastMember(u"KAREL (V.O.)", cast)->id, "c1");
    EXPECT_FALSE(spFindCastMember(u"(V.O.)", cast));
    // "D" is there for the one-letter rule. "dum " differs from "Dům" only in case, accent and a
    // trailing space and comes later, so l1 is the expected answer.
    const std::vector<SPSmartEntity> places{entity("l0", "D"), entity("l1", "Dům"), entity("l2", "Dům u lesa"),
                                            entity("l3", "dum ")};
    EXPECT_EQ(spFindLocation(u"DŮM", places)->id, "l1");
    EXPECT_EQ(spFindLocation(u"DŮM / KUCHYŇ", places)->id, "l1");
    EXPECT_EQ(spFindLocation(u"Dům u lesa, sklep", places)->id, "l2") << "the longer name takes the place";
    EXPECT_FALSE(spFindLocation(u"D/sklep", places)) << "one letter never by prefix";
    EXPECT_FALSE(spFindLocation(u"DŮMEK", places));
    EXPECT_FALSE(spFindLocation(u"  ", places));
}

TEST(SPEntityLookup, Mentions) {
    // " X " trims to one letter and is dropped, and the second "Eva" must not produce a second
    // hit.
    const std::vector<std::u16string> names{u"Eva", u"Eva Nová", u" X ", u"Eva"};
    const struct {
        std::u16string text;
        std::vector<SPNameRange> expected;
    } cases[] = {
        {u"EVA NOVÁ a eva", {{u"Eva Nová", 0, 8}, {u"Eva", 11, 14}}},
        {u"Evanová", {}},
        {u"x x", {}},
        {u"😀eva", {{u"Eva", 2, 5}}},
        {u"(Éva)", {{u"Eva", 1, 4}}},
        {u"Eva2", {}},
    };
    // "Evanová" and "Eva2" have no hits because a letter or a digit right after the name continues
    // the word.
    for (const auto& c : cases) EXPECT_EQ(spFindMentions(c.text, names), c.expected);
}

TEST(SPEntityLookup, HitTest) {
    SPSmartSource s;
    s.characters = {entity("c1", "Karel"), entity("c2", "Karel Novák"), entity({}, "Eva")};
    s.locations = {entity("l1", "Dům")};
    // By name alone KAREL would resolve to c1; the link points to c2, so getting c2 proves that
    // the link was followed.
    const SPLink castLink{"cast", "c2", "karel"};
    using T = SPElementType;
    // A null name means that no hit is expected. A null entityId fits both a missing entity and an
    // entity without an id, so the table cannot tell them apart; the check on eva after the loop
    // does.
    const struct {
        T type;
        std::u16string text;
        std::int64_t offset;
        std::optional<SPLink> link;
        std::optional<std::string> name;
        std::optional<std::string> entityId;
    } cases[] = {
        {T::character, u"  KAREL (V.O.)", 7, {}, "KAREL", "c1"}, // `to` still hits
        {T::character, u"  KAREL (V.O.)", 8, {}, std::nullopt, std::nullopt},
        {T::character, u"KAREL", 2, castLink, "KAREL", "c2"},                          // the link still fits
        {T::character, u"EVA", 1, SPLink{"cast", "c2", "Karel"}, "EVA", std::nullopt}, // edited: by name, no id
        {T::scene, u"INT. DŮM/SKLEP - DEN", 6, {}, "DŮM/SKLEP", "l1"},
        {T::action, u"Pak Karel Novák odejde.", 6, {}, "Karel Novák", "c2"},
        {T::action, u"Pak Karel Novák odejde.", 2, {}, std::nullopt, std::nullopt},
        {T::dialogue, u"Karel", 1, {}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()) + " @" + std::to_string(c.offset));
        const auto hit = spEntityHit(c.type, c.text, c.offset, s, c.link);
        ASSERT_EQ(hit.has_value(), c.name.has_value());
        if (!hit) continue;
        EXPECT_EQ(hit->name, *c.name);
        EXPECT_EQ(hit->entity ? hit->entity->id : std::nullopt, c.entityId);
    }
    const auto eva = spEntityHit(T::character, u"EVA", 0, s, {});
    ASSERT_TRUE(eva && eva->entity);
    EXPECT_FALSE(eva->entity->id);
    EXPECT_FALSE(spLinkFits(castLink, T::scene, u"INT. KAREL"));
    EXPECT_FALSE(spLinkFits(std::nullopt, T::character, u"KAREL"));
}

TEST(SPEntityStatistics, Table) {
    using T = SPElementType;
    // Headings number the scenes from 1, and "DŮM - NOC" opens scene 3 by its type although it
    // lacks a prefix.
    const std::vector<SPPlain> doc{
        {T::character, "KAREL"}, // scene 0
        {T::dialogue, "Ahoj."},
        {T::scene, "INT. DŮM - DEN"},
        {T::character, "KAREL (V.O.)"},
        {T::character, "Karel"},
        {T::character, "(O.S.)"},
        {T::action, "Karel odejde. Karelův pes zůstane."},
        {T::scene, "EXT. DŮM/ZAHRADA - NOC"},
        {T::action, "Karlík a X."},
        {T::scene, "DŮM - NOC"},
        {T::action, "Vejde Karel."},
        {T::scene, "int. dům"},
        {T::transition, "KAREL"},
    };
    // The cues in scene 0 and twice in scene 1 give three lines. The action in scene 3 adds a
    // scene but no line, so the scenes are 0, 1 and 3; the transition in scene 4 does not count.
    EXPECT_EQ(spCharacterStats(doc, u"Karel (V.O.)"), (SPEntityStats{3, 3}));
    EXPECT_EQ(spCharacterStats(doc, u"X"), (SPEntityStats{0, 0})) << "one letter never in action";
    EXPECT_EQ(spCharacterStats(doc, u"(V.O.)"), (SPEntityStats{0, 0}));
    EXPECT_EQ(spCharacterStats({}, u"Karel"), (SPEntityStats{0, 0}));
    const auto dum = entity("l1", "Dům");
    // "DŮM", "DŮM/ZAHRADA" and "dům" match. "DŮM - NOC" has no prefix, therefore no location
    // range, and is left out.
    EXPECT_EQ(spLocationScenes(doc, dum, u"DŮM"), 3) << "place / room counts for the place";
    // "DŮM/ZAHRADA" drops out here, because continued names need an entity.
    EXPECT_EQ(spLocationScenes(doc, std::nullopt, u"DŮM"), 2) << "without an entity only the same text";
    EXPECT_EQ(spLocationScenes(doc, std::nullopt, u" "), 0);
}

} // namespace
} // namespace tarn
