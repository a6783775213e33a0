/*
 * Checks how chat list text becomes typed data: strict decoding, colour parsing, palette
 * fallbacks, equality and hashing of rows, and the split of a menu into sections. The helpers
 * build one small good document, and the decoding tests change a fresh copy of it, so a failure
 * points at what was changed. Those copies go out as text and back in through decodeChatListData,
 * which exercises the parser together with the field checks.
 */
#include "list/chat_document.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json_fields.h"

namespace tarn::chat {
namespace {

Json chatDocRow(const std::string& id) {
    return Json{{"id", id},
                {"name", "Anna"},
                {"chip", false},
                {"unread", 0},
                {"pinned", false},
                {"muted", false},
                {"avatar", {{"shape", "circle"}}},
                {"expandable", false},
                {"menu", Json::array()}};
}

Json chatDocPalette(const std::string& value = "#FFFFFF") {
    Json p = Json::object();
    for (const char* key :
         {"text", "text2", "text3", "badge", "chipBg", "chipBorder", "groupBg", "groupBorder", "rowHighlight"})
        p[key] = value;
    return p;
}

// The two rows differ only in id, so a case can break the second and show that rows after the
// first are checked too. `emptyText` is left out, which makes the "complete" case cover its
// absence.
Json chatDoc() {
    return Json{{"filters", Json::array({Json{{"id", "all"}, {"label", "Vše"}, {"active", true}}})},
                {"requestsLabel", "Žádosti"},
                {"requestsCount", 2},
                {"rows", Json::array({chatDocRow("a"), chatDocRow("b")})},
                {"groups", Json::object()},
                {"loadingText", "Načítám…"},
                {"expandLabel", "Rozbalit"},
                {"collapseLabel", "Sbalit"},
                {"palette", chatDocPalette()}};
}

// Each case edits the good document; true when the result must still decode.
TEST(ChatDocument, StrictDecodeTable) {
    struct Case {
        const char* name;
        void (*edit)(Json&);
        bool decodes;
    };
    // A required key may be neither missing nor null, and no type is converted: the text "2" is no
    // count, 2.5 is no unread number and 1 is no boolean. One fault in a nested row, menu item or
    // avatar fails the whole document. A palette colour that cannot be read still decodes, since
    // resolvePalette deals with it later.
    const Case cases[] = {
        {"complete", [](Json&) {}, true},
        {"groups empty object", [](Json& d) { d["groups"] = Json::object(); }, true},
        {"groups missing", [](Json& d) { d.erase("groups"); }, false},
        {"emptyText null", [](Json& d) { d["emptyText"] = nullptr; }, true},
        {"emptyText given", [](Json& d) { d["emptyText"] = "Nic"; }, true},
        {"loadingText missing", [](Json& d) { d.erase("loadingText"); }, false},
        {"loadingText null", [](Json& d) { d["loadingText"] = nullptr; }, false},
        {"requestsCount text", [](Json& d) { d["requestsCount"] = "2"; }, false},
        {"unknown key ignored",
         [](Json& d) {
             d["future"] = {1, 2};
         },
         true},
        {"row without when and subtitle", [](Json& d) { d["rows"][0].erase("when"); }, true},
        {"second row without chip", [](Json& d) { d["rows"][1].erase("chip"); }, false},
        {"row without pinned", [](Json& d) { d["rows"][0].erase("pinned"); }, false},
        {"row without muted", [](Json& d) { d["rows"][0].erase("muted"); }, false},
        {"row without expandable", [](Json& d) { d["rows"][0].erase("expandable"); }, false},
        {"row without menu", [](Json& d) { d["rows"][0].erase("menu"); }, false},
        {"unread 2.5", [](Json& d) { d["rows"][0]["unread"] = 2.5; }, false},
        {"unread \"2\"", [](Json& d) { d["rows"][0]["unread"] = "2"; }, false},
        {"pinned as number", [](Json& d) { d["rows"][0]["pinned"] = 1; }, false},
        {"subtitle as number", [](Json& d) { d["rows"][0]["subtitle"] = 3; }, false},
        {"menu item without destructive",
         [](Json& d) {
             d["rows"][0]["menu"] = Json::array({Json{{"id", "x"}, {"title", "X"}}});
         },
         false},
        {"menu item without sf and group",
         [](Json& d) {
             d["rows"][0]["menu"] = Json::array({Json{{"id", "x"}, {"title", "X"}, {"destructive", false}}});
         },
         true},
        {"avatar with only shape",
         [](Json& d) {
             d["rows"][0]["avatar"] = {{"shape", "bot"}};
         },
         true},
        {"avatar without shape",
         [](Json& d) {
             d["rows"][0]["avatar"] = {{"url", "https://x"}};
         },
         false},
        {"avatar palette with a number",
         [](Json& d) {
             // These two elements are not key and value pairs, so the list becomes the array
             // ["#000000", 1]; its second element is no string, and that alone fails the document.
             d["rows"][0]["avatar"]["palette"] = {"#000000", 1};
         },
         false},
        {"group row bad",
         [](Json& d) {
             Json row = chatDocRow("g1");
             row.erase("avatar");
             d["groups"]["a"] = {{"header", "H"}, {"loading", false}, {"rows", Json::array({row})}};
         },
         false},
        {"group for a row that is not expandable",
         [](Json& d) {
             // No row has the id zzz: group keys are not matched against the rows, so a group that
             // belongs to none is accepted.
             d["groups"]["zzz"] = {{"header", "H"}, {"loading", true}, {"rows", Json::array()}};
         },
         true},
        {"group without loading",
         [](Json& d) {
             d["groups"]["a"] = {{"header", "H"}, {"rows", Json::array()}};
         },
         false},
        {"palette missing a colour", [](Json& d) { d["palette"].erase("rowHighlight"); }, false},
        {"palette colour unreadable", [](Json& d) { d["palette"]["badge"] = "nope"; }, true},
        {"filter active missing", [](Json& d) { d["filters"][0].erase("active"); }, false},
        {"root is an array", [](Json& d) { d = Json::array(); }, false},
    };
    for (const auto& c : cases) {
        Json doc = chatDoc();
        c.edit(doc);
        auto decoded = decodeChatListData(json::dumpJson(doc));
        // EXPECT lets the rest of the table run after a miss, and the decoder's reason is added
        // for a document that should have passed.
        EXPECT_EQ(decoded.has_value(), c.decodes) << c.name << (decoded ? "" : ": " + decoded.error().describe());
    }
    EXPECT_FALSE(decodeChatListData("{not json"));
    EXPECT_FALSE(decodeChatListData(""));
}

TEST(ChatDocument, DecodedValuesAndOptionalsLeftOutWhenWritten) {
    Json doc = chatDoc();
    // A null is read as absent, and the check on `whole` below shows that it is not written back
    // as null either.
    doc["emptyText"] = nullptr;
    doc["rows"][0]["when"] = "12:30";
    doc["rows"][0]["unread"] = 3;
    // `aiHeader` is left out while `aiRows` is given as an empty list, so the checks below tell an
    // absent value from one that is present but empty.
    doc["groups"]["a"] = {
        {"header", "Kanál"}, {"loading", false}, {"rows", Json::array({chatDocRow("a1")})}, {"aiRows", Json::array()}};
    auto decoded = decodeChatListData(json::dumpJson(doc));
    ASSERT_TRUE(decoded) << decoded.error().describe();
    const ChatListData& d = *decoded;
    EXPECT_EQ(d.requestsCount, 2);
    EXPECT_FALSE(d.emptyText.has_value());
    EXPECT_EQ(d.rows[0].when, std::optional<std::string>("12:30"));
    EXPECT_EQ(d.rows[0].unread, 3);
    EXPECT_FALSE(d.rows[1].when.has_value());
    ASSERT_EQ(d.groups.count("a"), 1u);
    EXPECT_FALSE(d.groups.at("a").aiHeader.has_value());
    EXPECT_TRUE(d.groups.at("a").aiRows.has_value());

    auto row = d.rows[1].toJson();
    ASSERT_TRUE(row);
    // Compares the exact text, which pins the order of the keys as well as the absence of `when`,
    // `subtitle` and the avatar's optional keys.
    EXPECT_EQ(json::dumpJson(*row), R"({"id":"b","name":"Anna","chip":false,"unread":0,"pinned":false,)"
                                    R"("muted":false,"avatar":{"shape":"circle"},"expandable":false,"menu":[]})");
    auto whole = d.toJson();
    ASSERT_TRUE(whole);
    EXPECT_FALSE(whole->contains("emptyText"));
    auto again = ChatListData::fromJson(*whole, "");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->rows, d.rows);
    EXPECT_EQ(again->groups, d.groups);
}

TEST(ChatDocument, ErrorNamesThePathNotTheText) {
    Json doc = chatDoc();
    // The subtitle is legal; the fault sits in another key of the same row, where an error that
    // quoted its surroundings would leak the message. The model logs this description, so it must
    // hold no message text.
    doc["rows"][1]["subtitle"] = "tajná zpráva";
    doc["rows"][1].erase("chip");
    auto decoded = decodeChatListData(json::dumpJson(doc));
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().describe().find("tajná"), std::string::npos);
    EXPECT_NE(decoded.error().describe().find("rows[1].chip"), std::string::npos) << decoded.error().describe();
}

TEST(ChatDocument, ChatColorTable) {
    // Each channel is its hex byte over 255: in ff8800 the middle byte 88 is 136, which gives
    // about 0.533.
    const ChatColor orange{1, 136 / 255.0, 0, 1};
    const ChatColor blue{10 / 255.0, 132 / 255.0, 1, 1};
    struct Case {
        const char* text;
        std::optional<ChatColor> colour;
    };
    // Six digits give an opaque colour and eight add alpha last, so the final 80 in #0A84FF80 is
    // 128 / 255, about 0.502. The # may be missing, white space around the text is dropped, and a
    // single + before the digits is let through. Three, five, seven or ten digits, a space among
    // the digits, a second # or +, and a minus sign give no colour.
    const Case cases[] = {
        {"#0A84FF", blue},          {"0A84FF", blue},
        {" \n#0A84FF\t\r\n", blue}, {"#0A84FF80", ChatColor{10 / 255.0, 132 / 255.0, 1, 128 / 255.0}},
        {" #ff8800 ", orange},      {"ff8800", orange},
        {"#FF8800FF", orange},      {"+FF8800", orange},
        {"#+ff8800", orange},       {"#00000080", ChatColor{0, 0, 0, 128 / 255.0}},
        {"#f80", std::nullopt},     {"#ff8800f", std::nullopt},
        {"#0A84F", std::nullopt},   {"#", std::nullopt},
        {"", std::nullopt},         {"   ", std::nullopt},
        {"#GGGGGG", std::nullopt},  {"#0A 84FF", std::nullopt},
        {"##0A84FF", std::nullopt}, {"-0A84FF", std::nullopt},
        {"++0A84FF", std::nullopt}, {"#0A84FF0000", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = chatColor(std::string_view(c.text));
        // Stops the table when just one side holds a colour, since the channel checks read both;
        // the quotes in the message make surrounding white space visible.
        ASSERT_EQ(got.has_value(), c.colour.has_value()) << '"' << c.text << '"';
        if (got) {
            EXPECT_NEAR(got->r, c.colour->r, 1e-9) << c.text;
            EXPECT_NEAR(got->g, c.colour->g, 1e-9) << c.text;
            EXPECT_NEAR(got->b, c.colour->b, 1e-9) << c.text;
            EXPECT_NEAR(got->a, c.colour->a, 1e-9) << c.text;
        }
    }
    EXPECT_FALSE(chatColor(std::optional<std::string>()));
}

TEST(ChatDocument, PaletteFallsBackPerColour) {
    auto palette = ChatPaletteData::fromJson(chatDocPalette(""), "");
    ASSERT_TRUE(palette);
    for (bool dark : {true, false}) {
        const Palette p = resolvePalette(*palette, dark);
        // All three text colours fall back to one label colour that follows the scheme, white on
        // dark and black on light.
        const ChatColor label = dark ? ChatColor{1, 1, 1, 1} : ChatColor{0, 0, 0, 1};
        EXPECT_EQ(p.text, label);
        EXPECT_EQ(p.text2, label);
        EXPECT_EQ(p.text3, label);
        // The badge falls back to some blue, checked by range and not by exact value; #0A84FF
        // would pass with a red of 10 / 255, about 0.039.
        EXPECT_GT(p.badge.b, 0.99);
        EXPECT_LT(p.badge.r, 0.05);
        for (const ChatColor& clear : {p.chipBg, p.chipBorder, p.groupBg, p.groupBorder, p.rowHighlight})
            EXPECT_EQ(clear.a, 0);
    }
    // Each colour is resolved by itself, so the two given here hold among neighbours that fall
    // back. In the dark scheme a fallback text would be white, so red proves that the given value
    // was used.
    ChatPaletteData mixed = *palette;
    mixed.text = "#FF0000";
    mixed.groupBg = "#00FF0080";
    const Palette p = resolvePalette(mixed, true);
    EXPECT_EQ(p.text, (ChatColor{1, 0, 0, 1}));
    EXPECT_NEAR(p.groupBg.a, 128 / 255.0, 1e-9);
}

TEST(ChatDocument, EqualityAndHashingCoverEveryField) {
    const auto base = ChatRowData::fromJson(chatDocRow("a"), "");
    ASSERT_TRUE(base);
    ChatRowData row = *base;
    // One item has a group and no `sf`, the other an `sf` and no group, so the cases below have a
    // set value of each kind to change.
    row.menu = {{"mute", "Ztlumit", std::nullopt, false, "a"}, {"del", "Smazat", "trash", true, std::nullopt}};
    struct Case {
        const char* name;
        void (*edit)(ChatRowData&);
    };
    // The model compares groups, rows included, to decide whether a document animates, so a field
    // missing from the comparison would let a changed group in without the spring. A new row field
    // needs a case here.
    const Case differing[] = {
        {"id", [](ChatRowData& r) { r.id = "b"; }},
        {"name", [](ChatRowData& r) { r.name = "Bára"; }},
        {"when absent vs empty", [](ChatRowData& r) { r.when = ""; }},
        {"subtitle", [](ChatRowData& r) { r.subtitle = "x"; }},
        {"chip", [](ChatRowData& r) { r.chip = true; }},
        {"unread", [](ChatRowData& r) { r.unread = 1; }},
        {"pinned", [](ChatRowData& r) { r.pinned = true; }},
        {"muted", [](ChatRowData& r) { r.muted = true; }},
        {"avatar url", [](ChatRowData& r) { r.avatar.url = "https://x"; }},
        {"avatar palette order",
         [](ChatRowData& r) {
             r.avatar.palette = std::vector<std::string>{"#000000", "#FFFFFF"};
         }},
        {"expandable", [](ChatRowData& r) { r.expandable = true; }},
        {"one menu item's group", [](ChatRowData& r) { r.menu[0].group = "b"; }},
        {"menu item sf", [](ChatRowData& r) { r.menu[1].sf.reset(); }},
        {"menu order", [](ChatRowData& r) { std::swap(r.menu[0], r.menu[1]); }},
    };
    for (const auto& c : differing) {
        ChatRowData other = row;
        c.edit(other);
        EXPECT_NE(other, row) << c.name;
        EXPECT_NE(chatHash(other), chatHash(row)) << c.name;
    }
    ChatRowData copy = row;
    EXPECT_EQ(copy, row);
    EXPECT_EQ(chatHash(copy), chatHash(row));

    ChatGroupData group{"H", false, {row}, std::nullopt, std::nullopt};
    ChatGroupData withEmptyAi = group;
    // An empty list is still a present one, so it must differ from no list, in its hash as well.
    withEmptyAi.aiRows = std::vector<ChatRowData>{};
    EXPECT_NE(group, withEmptyAi);
    EXPECT_NE(chatHash(group), chatHash(withEmptyAi));
    ChatGroups a{{"x", group}}, b{{"x", group}};
    EXPECT_EQ(a, b);
    b["x"].loading = true;
    EXPECT_NE(a, b);
    b = {{"x", group}, {"y", group}};
    EXPECT_NE(a, b);
    EXPECT_NE(chatHash(ChatFilterData{"a", "A", true}), chatHash(ChatFilterData{"a", "A", false}));
}

TEST(ChatDocument, MenuSections) {
    auto item = [](const char* id, bool destructive, std::optional<std::string> group) {
        return ChatMenuItemData{id, id, std::nullopt, destructive, std::move(group)};
    };
    auto ids = [](const std::vector<std::vector<ChatMenuItemData>>& sections) {
        std::string out;
        for (const auto& s : sections) {
            out += "[";
            for (const auto& i : s) out += i.id;
            out += "]";
        }
        return out;
    };
    struct Case {
        std::vector<ChatMenuItemData> items;
        const char* expected;
    };
    // A section is a run of neighbours with the same group: x, y, x gives three sections, not two,
    // so the menu's order is kept. Neighbouring destructive items share a section whatever group
    // they name, which is why d leaves group x and joins e in [a][de]. An item that names the
    // group __danger lands in that same section, and a plain item between two destructive ones
    // splits them into [d][a][e].
    const Case cases[] = {
        {{}, ""},
        {{item("a", false, std::nullopt), item("b", false, std::nullopt)}, "[ab]"},
        {{item("a", false, std::nullopt), item("b", false, std::string(""))}, "[ab]"},
        {{item("a", false, "x"), item("b", false, "x"), item("c", false, "y")}, "[ab][c]"},
        {{item("a", false, "x"), item("b", false, "y"), item("c", false, "x")}, "[a][b][c]"},
        {{item("a", false, "x"), item("d", true, "x"), item("e", true, std::nullopt)}, "[a][de]"},
        {{item("a", false, "__danger"), item("d", true, std::nullopt)}, "[ad]"},
        {{item("d", true, std::nullopt), item("a", false, std::nullopt), item("e", true, std::nullopt)}, "[d][a][e]"},
    };
    for (const auto& c : cases) EXPECT_EQ(ids(chatMenuSections(c.items)), c.expected);
}

} // namespace
} // namespace tarn::chat
