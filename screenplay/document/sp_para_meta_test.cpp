/*
 * Pins how paragraph metadata and inline marks travel into text attributes and back. One direction
 * goes from an element through paraMeta to SPParaMeta, whose fields apply and spTagAttributes
 * write as keys; the other rebuilds the values with fromAttributes and spMarkFromAttributes. Many
 * expectations compare whole dictionaries, so a leftover key fails a test as surely as a missing
 * one. Writing tests whether dual and link fit the element type, while reading returns them as
 * stored.
 */
#include "document/sp_para_meta.h"

#include <gtest/gtest.h>

namespace tarn {
namespace {

using text::AttrDict;
using text::AttributedString;
using text::TextRange;

TEST(SPParaMeta, KeysAreTheFourteenNames) {
    const SPAttributeKeys& k = spKeys();
    // Listed in the order the struct declares its keys; the literal list below must follow the
    // same order, since the two vectors are compared position by position.
    const std::vector<std::string_view> names = {
        k.id.name(), k.type.name(), k.align.name(), k.pb.name(),   k.dual.name(), k.link.name(), k.b.name(),
        k.i.name(),  k.u.name(),    k.hl.name(),    k.note.name(), k.x.name(),    k.size.name(), k.color.name()};
    EXPECT_EQ(names, (std::vector<std::string_view>{
                         "cz.tarn.sp.id", "cz.tarn.sp.type", "cz.tarn.sp.align", "cz.tarn.sp.pb", "cz.tarn.sp.dual",
                         "cz.tarn.sp.link", "cz.tarn.sp.b", "cz.tarn.sp.i", "cz.tarn.sp.u", "cz.tarn.sp.hl",
                         "cz.tarn.sp.note", "cz.tarn.sp.x", "cz.tarn.sp.size", "cz.tarn.sp.color"}));
}

TEST(SPParaMeta, FromElement) {
    SPElement e;
    e.id = "a";
    // An alias: "cut" resolves to the transition type, so the metadata holds the resolved type and
    // not the string the element came with.
    e.type = "cut";
    e.align = "center";
    e.dual = true; // not a character: dropped
    e.pageBreak = true;
    const SPParaMeta m = e.paraMeta();
    EXPECT_EQ(m.type, SPElementType::transition);
    EXPECT_EQ(m.align, SPAlign::center);
    EXPECT_TRUE(m.pageBreak);
    EXPECT_FALSE(m.dual);
}

TEST(SPParaMeta, ApplyWritesAndRemovesParagraphKeys) {
    const SPAttributeKeys& k = spKeys();
    // The link is one string, its kind, id and name joined by \x1F. The literal is split because a
    // hex escape takes in any hex digits that follow, so "\x1Fc" would be read as a single
    // character.
    AttributedString s(u"abc\n", AttrDict{{k.align, "right"},
                                          {k.pb, true},
                                          {k.dual, true},
                                          {k.link, "cast\x1F"
                                                   "c\x1F"
                                                   "N"},
                                          {k.b, true}});
    // Dual and a cast link are set on an action on purpose: neither fits that type, so apply must
    // remove the stored keys instead of rewriting them.
    SPParaMeta m{"p1", SPElementType::action, std::nullopt, false, true, SPLink{"cast", "c", "N"}};
    m.apply(s, {0, 0});
    EXPECT_TRUE(s.attributes(0).has(k.align)); // an empty range changes nothing
    // Covers the newline too, as the paragraph's break carries the same tags as its text. Unset
    // align and false pageBreak remove their keys, so old values don't linger.
    m.apply(s, {0, 4});
    EXPECT_EQ(s.attributes(0), (AttrDict{{k.id, "p1"}, {k.type, "action"}, {k.b, true}})); // marks stay
    m.type = SPElementType::character;
    // With the type now character, the same dual flag and cast link are written, which shows that
    // the fit is judged on each apply and the fields themselves were not cleared.
    m.align = SPAlign::left;
    m.apply(s, {0, 4});
    EXPECT_EQ(s.attributes(3), (AttrDict{{k.id, "p1"},
                                         {k.type, "character"},
                                         {k.align, "left"},
                                         {k.dual, true},
                                         {k.link, "cast\x1F"
                                                  "c\x1F"
                                                  "N"},
                                         {k.b, true}}));
    m.link = SPLink{"location", "l", "N"}; // does not fit a character
    m.apply(s, {0, 4});
    EXPECT_FALSE(s.attributes(0).has(k.link));
}

TEST(SPParaMeta, FromAttributes) {
    const SPAttributeKeys& k = spKeys();
    // An empty id or one that isn't text means the run is untagged, whatever other keys it has.
    EXPECT_EQ(SPParaMeta::fromAttributes(AttrDict{{k.id, ""}, {k.type, "scene"}}), std::nullopt);
    EXPECT_EQ(SPParaMeta::fromAttributes(AttrDict{{k.id, 5}}), std::nullopt);
    struct Case {
        AttrDict attrs;
        SPParaMeta meta;
    };
    // Unknown values fall back instead of failing: type "poem" becomes action and align "justify"
    // becomes none, while the id is still kept.
    const Case cases[] = {
        {AttrDict{{k.id, "a"}}, SPParaMeta{"a", SPElementType::action, {}, false, false, {}}},
        {AttrDict{{k.id, "a"}, {k.type, "cut"}}, SPParaMeta{"a", SPElementType::transition, {}, false, false, {}}},
        {AttrDict{{k.id, "a"}, {k.type, "silence"}},
         SPParaMeta{"a", SPElementType::parenthetical, {}, false, false, {}}},
        {AttrDict{{k.id, "a"}, {k.type, "poem"}, {k.align, "justify"}},
         SPParaMeta{"a", SPElementType::action, {}, false, false, {}}},
        {AttrDict{{k.id, "a"}, {k.type, "dialogue"}, {k.dual, true}, {k.pb, 1}},
         SPParaMeta{"a", SPElementType::dialogue, {}, false, true, {}}}, // dual as stored; 1 is not a boolean
        {AttrDict{{k.id, "a"},
                  {k.type, "scene"},
                  {k.link, "cast\x1F"
                           "c\x1F"
                           "N"}},
         SPParaMeta{"a", SPElementType::scene, {}, false, false, SPLink{"cast", "c", "N"}}}, // fit not tested
    };
    for (const auto& c : cases) EXPECT_EQ(SPParaMeta::fromAttributes(c.attrs), c.meta);
    const SPParaMeta a{"a", SPElementType::character, {}, false, false, SPLink{"cast", "c", "N"}};
    SPParaMeta b = a;
    // Changes one field inside the optional link, so equality has to compare the link's contents
    // and not just its presence.
    b.link->name = "M";
    EXPECT_FALSE(a == b);
}

TEST(SPMark, FromAttributes) {
    const SPAttributeKeys& k = spKeys();
    struct Case {
        AttrDict attrs;
        std::optional<std::int64_t> size;
        std::optional<std::string> color;
    };
    // Sizes are clamped to 8 through 36, so 5 gives 8 and 40 gives 36, while 12 and #000000 read
    // as no value. A size stored as text is ignored; a color is trimmed and put in upper case.
    const Case cases[] = {
        {AttrDict{{k.size, 12}}, std::nullopt, std::nullopt},
        {AttrDict{{k.size, 5}}, 8, std::nullopt},
        {AttrDict{{k.size, 40}}, 36, std::nullopt},
        {AttrDict{{k.size, "20"}}, std::nullopt, std::nullopt},
        {AttrDict{{k.color, " #8944ab "}}, std::nullopt, "#8944AB"},
        {AttrDict{{k.color, "#000000"}}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const SPMark m = spMarkFromAttributes(c.attrs);
        EXPECT_EQ(m.size, c.size);
        EXPECT_EQ(m.color, c.color);
    }
    // Flags need a stored boolean true, so false and the string "yes" both read as off. Any
    // highlight name is passed through unchecked.
    const SPMark m =
        spMarkFromAttributes(AttrDict{{k.b, true}, {k.i, false}, {k.u, "yes"}, {k.x, true}, {k.hl, "anything"}});
    EXPECT_TRUE(m.b);
    EXPECT_FALSE(m.i);
    EXPECT_FALSE(m.u);
    EXPECT_TRUE(m.x);
    EXPECT_EQ(m.hl, "anything");
    EXPECT_TRUE(spMarkFromAttributes(AttrDict{}).isDefault());
}

TEST(SPMark, TagAttributes) {
    const SPAttributeKeys& k = spKeys();
    SPMark mark;
    mark.b = true;
    mark.size = 20;
    mark.color = "#d70015";
    mark.hl = "green";
    // An action drops dual, and also the mark's size and color, which the text paragraph below
    // does write. Bold, highlight and note id go out for the action as well.
    const SPParaMeta action{"a", SPElementType::action, {}, true, true, {}};
    EXPECT_EQ(spTagAttributes(action, mark, "n1"),
              (AttrDict{{k.id, "a"}, {k.type, "action"}, {k.pb, true}, {k.b, true}, {k.hl, "green"}, {k.note, "n1"}}));
    const SPParaMeta textPara{"t", SPElementType::text, SPAlign::right, false, false, {}};
    EXPECT_EQ(spTagAttributes(textPara, mark, std::nullopt), (AttrDict{{k.id, "t"},
                                                                       {k.type, "text"},
                                                                       {k.align, "right"},
                                                                       {k.b, true},
                                                                       {k.hl, "green"},
                                                                       {k.size, 20},
                                                                       {k.color, "#D70015"}}));
    // Size 12 reads back as no size, so writing leaves the key out and the two directions agree.
    mark.size = 12;
    EXPECT_FALSE(spTagAttributes(textPara, mark, std::nullopt).has(k.size));
}

} // namespace
} // namespace tarn
