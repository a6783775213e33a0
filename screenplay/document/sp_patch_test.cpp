/*
 * Checks merging and diffing on small hand-made lists, then the JSON a patch encodes to. Elements
 * come from e and are compared through ids, which flattens a list to short strings. The merge
 * cases show who wins: an incoming change beats a local edit or delete, and a local change stands
 * where incoming left the element alone.
 */
#include "document/sp_patch.h"

#include <gtest/gtest.h>

#include "document/sp_json.h"

namespace tarn {
namespace {

SPElement e(const std::string& id, const std::string& text = "", const std::string& type = "action") {
    SPElement x;
    x.id = id;
    x.type = type;
    x.text = text;
    return x;
}

// Gives "b" for an element without text and "b:user" for one with it, so order and text show in
// one comparison; other fields are not compared.
std::vector<std::string> ids(const std::vector<SPElement>& list) {
    std::vector<std::string> out;
    for (const auto& x : list) out.push_back(x.id + (x.text.empty() ? "" : ":" + x.text));
    return out;
}

using Ids = std::vector<std::string>;

TEST(SPMerge, Cases) {
    const SPElement a = e("a"), b = e("b"), c = e("c"), d = e("d");
    const SPElement bUser = e("b", "user"), bJs = e("b", "js"), x = e("x", "typed");
    struct Case {
        const char* name;
        std::vector<SPElement> local, base, incoming;
        Ids merged;
    };
    // In "JavaScript removal wins", b was edited locally but is gone from incoming, so the edit
    // goes with it. In "empty merge falls back", the local deletion of a leaves nothing, so
    // incoming is returned and a comes back.
    const Case cases[] = {
        {"local equals base", {a}, {a}, {a, b}, {"a", "b"}},
        {"local equals base, empty incoming", {a}, {a}, {}, {}},
        {"both empty", {}, {}, {a}, {"a"}},
        {"user edit kept", {a, bUser, c}, {a, b, c}, {a, b, c, d}, {"a", "b:user", "c", "d"}},
        {"user insert after its predecessor", {a, x, b}, {a, b}, {a, bJs}, {"a", "x:typed", "b:js"}},
        {"user insert at the front", {x, a, b}, {a, b}, {a, bJs}, {"x:typed", "a", "b:js"}},
        {"user delete kept", {a}, {a, b}, {a, b}, {"a"}},
        {"JavaScript change beats a user delete", {a}, {a, b}, {a, bJs}, {"a", "b:js"}},
        {"JavaScript change beats a user edit", {a, bUser}, {a, b}, {a, bJs}, {"a", "b:js"}},
        {"JavaScript removal wins", {a, bUser}, {a, b}, {a}, {"a"}},
        {"empty merge falls back", {}, {a}, {a}, {"a"}},
        {"inserts chain", {a, x, e("y", "2")}, {a}, {a}, {"a", "x:typed", "y:2"}},
        {"new on both sides takes incoming", {a, e("n", "local")}, {a}, {a, e("n", "js")}, {"a", "n:js"}},
    };
    for (const auto& c : cases) EXPECT_EQ(ids(spMergeElements(c.local, c.base, c.incoming)), c.merged) << c.name;
}

TEST(SPDiff, Cases) {
    const SPElement a = e("a"), b = e("b"), c = e("c");
    {
        const SPPatch p = spDiffElements({a, b}, {a, b});
        EXPECT_TRUE(p.isEmpty());
        EXPECT_EQ(p.typingTag, std::nullopt);
    }
    {
        const SPPatch p = spDiffElements({a, b}, {a, e("b", "typed")});
        EXPECT_EQ(ids(p.upserts), Ids{"b:typed"});
        EXPECT_EQ(p.typingTag, "b");
        EXPECT_EQ(p.order, std::nullopt);
    }
    {
        // The text changed as well, but the new type is enough to rule out typing.
        const SPPatch p = spDiffElements({a, b}, {a, e("b", "typed", "scene")});
        EXPECT_EQ(p.typingTag, std::nullopt);
    }
    {
        SPElement broken = e("b");
        broken.pageBreak = true;
        EXPECT_EQ(spDiffElements({a, b}, {a, broken}).typingTag, std::nullopt);
    }
    {
        // A pure move upserts nothing; the full id order carries it.
        const SPPatch p = spDiffElements({a, b, c}, {a, c, b});
        EXPECT_TRUE(p.upserts.empty());
        EXPECT_EQ(p.order, (Ids{"a", "c", "b"}));
        EXPECT_EQ(p.typingTag, std::nullopt);
    }
    {
        // Removing an element changes the list length, so the order is sent along with the removed
        // id.
        const SPPatch p = spDiffElements({a, b, c}, {a, c});
        EXPECT_EQ(p.removedIds, Ids{"b"});
        EXPECT_EQ(p.order, (Ids{"a", "c"}));
    }
    {
        // A repeated id in the old list is reported once per occurrence, not merged.
        const SPPatch p = spDiffElements({a, b, b}, {a});
        EXPECT_EQ(p.removedIds, (Ids{"b", "b"}));
    }
    {
        // One upsert into an empty list isn't typing: the lengths differ, so the order is sent
        // instead.
        const SPPatch p = spDiffElements({}, {e("a", "x")});
        EXPECT_EQ(p.order, Ids{"a"});
        EXPECT_EQ(p.typingTag, std::nullopt);
    }
}

// The two required arrays are written even when empty, while order and typingTag appear just when
// set.
TEST(SPDiff, EncodedPatchLeavesAbsentFieldsOut) {
    SPPatch p = spDiffElements({e("a")}, {e("a", "x")});
    EXPECT_EQ(*spEncodePatch(p),
              R"({"upserts":[{"id":"a","type":"action","text":"x"}],"removedIds":[],"typingTag":"a"})");
    p = spDiffElements({e("a")}, {e("b")});
    EXPECT_EQ(*spEncodePatch(p),
              R"({"upserts":[{"id":"b","type":"action","text":""}],"removedIds":["a"],"order":["b"]})");
    EXPECT_EQ(*spEncodePatch(SPPatch{}), R"({"upserts":[],"removedIds":[]})");
}

} // namespace
} // namespace tarn
