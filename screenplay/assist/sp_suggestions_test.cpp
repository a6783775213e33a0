// The ranked completions at the caret.
#include "assist/sp_suggestions.h"

#include <gtest/gtest.h>

namespace tarn {
namespace {

// Optional fields come in the order actor, role, address, so a location passes two empty values
// before its address.
SPSmartEntity suggestedEntity(std::optional<std::string> id, std::string name, std::optional<std::string> actor = {},
                              std::optional<std::string> role = {}, std::optional<std::string> address = {}) {
    SPSmartEntity e;
    e.id = std::move(id);
    e.name = std::move(name);
    e.actor = std::move(actor);
    e.role = std::move(role);
    e.address = std::move(address);
    return e;
}

SPSmartSource source() {
    SPSmartSource s;
    // " karel novák " folds to the same key as the first entry and so must not show up a second
    // time. "Anna Karenina" has no id, which brings in the id made from the name and the script
    // label. "Petr" matches "ka" only through the actor "Kamil".
    s.characters = {suggestedEntity("c1", "Karel Novák", "Jan Tříska", "otec"), suggestedEntity({}, "Anna Karenina"),
                    suggestedEntity("c3", "Petr", "Kamil"), suggestedEntity("c4", " karel novák "),
                    suggestedEntity("c5", "Jana Jiří-Horák")};
    // "Kuchyň" is also the start of "Kuchyňka", so typing it in full leaves two matches, one of
    // them exact.
    s.locations = {suggestedEntity("l1", "Kuchyň", {}, {}, "Praha"), suggestedEntity({}, "Dům"),
                   suggestedEntity("l3", "Kuchyňka")};
    s.extensions = {"V.O.", "O.S."};
    // "INT./EXT." stands before "INT.", so an exact "INT." has to be moved to come first.
    s.sceneIntros = {"INT./EXT.", "INT.", "EXT."};
    // Ten entries, more than the limit of 6 the tests pass, so the cut can be seen.
    s.times = {"T0", "T1", "T2", "T3", "T4", "T5", "T6", "T7", "T8", "T9"};
    s.transitions = {"STŘIH:", "ZATMÍVAČKA"};
    return s;
}

// The part of a suggestion the table compares; range, kind, actor and entity id are checked in the
// tests below.
struct Row {
    std::string id, title, insert;
    std::optional<std::string> subtitle;
    bool exact;
    bool operator==(const Row&) const = default;
};

std::vector<Row> rows(const std::vector<SPSuggestion>& list) {
    std::vector<Row> out;
    out.reserve(list.size());
    for (const auto& s : list) out.push_back({s.id, s.title, s.insert, s.subtitle, s.exact});
    return out;
}

// GoogleTest finds this by argument-dependent lookup and prints readable rows when a comparison
// fails.
std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << r.id << "|" << r.title << "|" << r.insert << "|" << r.subtitle.value_or("-") << "|" << r.exact;
}

TEST(SPSuggestions, Table) {
    using T = SPElementType;
    // source() does not set the labels, so this is the default text for entities without an id.
    const std::string in = "Ve scénáři";
    // For the cue "Ka" the three rows score 0, 1 and 2. "petr" and "STŘIH:" are lone exact matches
    // and give nothing, while the lone exact "DŮM" stays because it is a location. "INT." without
    // a space is still an intro; with the space the same heading asks for a location.
    const struct {
        T type;
        std::u16string text;
        std::vector<Row> expected;
    } cases[] = {
        // Cues: name start, later word, then the actor; duplicates by folded name collapse.
        {T::character,
         u"Ka",
         {{"c:c1", "KAREL NOVÁK", "KAREL NOVÁK", "otec", false},
          {"c:anna karenina", "ANNA KARENINA", "ANNA KARENINA", in, false},
          {"c:c3", "PETR", "PETR", std::nullopt, false}}},
        {T::character, u"", {}},
        {T::character, u"petr", {}}, // the whole of the only match: complete already
        // Mentions: no actor; inserted as typed.
        {T::action,
         u"a pak Kar",
         {{"c:c1", "KAREL NOVÁK", "Karel Novák", "otec", false},
          {"c:anna karenina", "ANNA KARENINA", "Anna Karenina", in, false}}},
        {T::action,
         u"a pak KAR",
         {{"c:c1", "KAREL NOVÁK", "KAREL NOVÁK", "otec", false},
          {"c:anna karenina", "ANNA KARENINA", "ANNA KARENINA", in, false}}},
        // Locations: all after the prefix, the exact one first and still with " - ".
        {T::scene,
         u"INT. ",
         {{"l:l1", "KUCHYŇ", "KUCHYŇ - ", "Praha", false},
          {"l:dum", "DŮM", "DŮM - ", in, false},
          {"l:l3", "KUCHYŇKA", "KUCHYŇKA - ", std::nullopt, false}}},
        {T::scene,
         u"INT. kuchyn",
         {{"l:l1", "KUCHYŇ", "KUCHYŇ - ", "Praha", true}, {"l:l3", "KUCHYŇKA", "KUCHYŇKA - ", std::nullopt, false}}},
        {T::scene, u"INT. DŮM", {{"l:dum", "DŮM", "DŮM - ", in, true}}},
        {T::scene, u"INT. pra", {{"l:l1", "KUCHYŇ", "KUCHYŇ - ", "Praha", false}}}, // by address
        {T::scene, u"INT. P", {}}, // one letter never reaches the address
        // Plain lists.
        {T::scene,
         u"IN",
         {{"i:INT./EXT.", "INT./EXT.", "INT./EXT. ", std::nullopt, false},
          {"i:INT.", "INT.", "INT. ", std::nullopt, false}}},
        {T::scene,
         u"INT.",
         {{"i:INT.", "INT.", "INT. ", std::nullopt, true},
          {"i:INT./EXT.", "INT./EXT.", "INT./EXT. ", std::nullopt, false}}},
        {T::character,
         u"JAN (",
         {{"x:V.O.", "(V.O.)", "(V.O.)", std::nullopt, false}, {"x:O.S.", "(O.S.)", "(O.S.)", std::nullopt, false}}},
        {T::character, u"JAN (v.o.", {}},
        {T::transition, u"STŘIH:", {}},
        {T::transition, u"", {}},
        {T::transition, u"z", {{"tr:ZATMÍVAČKA", "ZATMÍVAČKA", "ZATMÍVAČKA", std::nullopt, false}}},
        {T::dialogue, u"Ka", {}},
    };
    const SPSmartSource src = source();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawName(c.type)) + " " + std::string(c.text.begin(), c.text.end()));
        // The caret is put at the end of each text, the position these contexts need.
        const auto got = spSuggestions(c.type, c.text, static_cast<std::int64_t>(c.text.size()), src, 6);
        EXPECT_EQ(rows(got), c.expected);
        // The replaced range has to reach the caret, or typed letters would be left behind the
        // inserted text.
        for (const auto& s : got) EXPECT_EQ(s.to, static_cast<std::int64_t>(c.text.size()));
    }
}

TEST(SPSuggestions, RangesFieldsAndLimit) {
    const SPSmartSource src = source();
    // "INT. X - " has nine units, so the time query is empty and starts at 9; all ten times fit,
    // and the limit leaves T0 to T5.
    const auto times = spSuggestions(SPElementType::scene, u"INT. X - ", 9, src, 6);
    ASSERT_EQ(times.size(), 6u);
    EXPECT_EQ(times.front().id, "t:T0");
    EXPECT_EQ(times.back().id, "t:T5");
    EXPECT_EQ(times.front().from, 9);
    // The same caret with a limit of 0 gives an empty list, not an unlimited one.
    EXPECT_TRUE(spSuggestions(SPElementType::scene, u"INT. X - ", 9, src, 0).empty());
    const auto cue = spSuggestions(SPElementType::character, u"JAN (V", 6, src, 6);
    // Only "V.O." starts with the folded "v", and since it is not the whole entry it is still
    // offered.
    ASSERT_EQ(cue.size(), 1u);
    EXPECT_EQ(cue[0].from, 4) << "the range starts at the parenthesis";
    const auto karel = spSuggestions(SPElementType::character, u"kar", 3, src, 6);
    // The list must not be empty before its first element is read.
    ASSERT_FALSE(karel.empty());
    EXPECT_EQ(karel[0].actor, "Jan Tříska");
    EXPECT_EQ(karel[0].entityId, "c1");
    EXPECT_EQ(karel[0].kind, SPSuggestionKind::character);
    // The fixture sets no colour, and the suggestion passes that on as no value instead of a
    // default index.
    EXPECT_FALSE(karel[0].colorIndex);
    EXPECT_TRUE(spSuggestions(SPElementType::character, u"kar", 2, src, 6).empty()) << "caret before the end";
}

TEST(SPSuggestions, ScoresAndInserts) {
    EXPECT_EQ(spMatchScore(u"karel novak", u""), 0);
    EXPECT_EQ(spMatchScore(u"karel novak", u"kar"), 0);
    EXPECT_EQ(spMatchScore(u"karel novak", u"nov"), 1);
    // The parenthesis makes the start test fail, and the loop does not compare the first word, so
    // x is not found.
    EXPECT_EQ(spMatchScore(u"(x) karel", u"x"), -1) << "the first word only by the start";
    EXPECT_EQ(spMatchScore(u"(x) karel", u"kar"), 1);
    // The slash separates words, so the second half of a double name can be typed on its own.
    EXPECT_EQ(spMatchScore(u"dum/kuchyn", u"kuch"), 1);
    EXPECT_EQ(spMatchScore(u"karel", u"arel"), -1);
    // The first row runs through the characters that start a word: space, hyphen, parenthesis,
    // slash and both dashes. In the last, the hyphen is ignored when judging the query, leaving
    // "KAR", which is all capitals.
    const struct {
        std::u16string query, name, insert;
    } cases[] = {
        {u"Ja", u"jana jiří-horák (x)/y—z–w", u"Jana Jiří-Horák (X)/Y—Z–W"},
        {u"JA", u"Jana Jiří-Horák", u"JANA JIŘÍ-HORÁK"},
        {u"J", u"JANA", u"Jana"}, // one capital is not capitals
        {u"KA-R", u"karel", u"KAREL"},
    };
    for (const auto& c : cases) EXPECT_EQ(spMentionInsert(c.query, c.name), c.insert);
}

TEST(SPSuggestions, RankCastAndLocationsDirectly) {
    const SPSmartSource src = source();
    // Reduces entities to their names, which is enough to compare both the selection and the
    // order.
    auto names = [](const std::vector<SPSmartEntity>& list) {
        std::vector<std::string> out;
        out.reserve(list.size());
        for (const auto& e : list) out.push_back(e.name);
        return out;
    };
    // With the actor counted, "Petr" comes last through "Kamil"; without it, in the next check, he
    // is missing.
    EXPECT_EQ(names(spRankCast(src.characters, u"ka", true)),
              (std::vector<std::string>{"Karel Novák", "Anna Karenina", "Petr"}));
    EXPECT_EQ(names(spRankCast(src.characters, u"ka", false)),
              (std::vector<std::string>{"Karel Novák", "Anna Karenina"}));
    // "tri" starts the second word of the actor "Jan Tříska", so the entity is found although its
    // own name does not match.
    EXPECT_EQ(names(spRankCast(src.characters, u"tri", true)), (std::vector<std::string>{"Karel Novák"}));
    // An empty query scores every location 0, which leaves them in source order.
    EXPECT_EQ(names(spRankLocations(src.locations, u"")), (std::vector<std::string>{"Kuchyň", "Dům", "Kuchyňka"}));
}

} // namespace
} // namespace tarn
