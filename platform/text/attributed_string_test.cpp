/*
 * Checks AttributedString in two ways: small cases with exact expected text and ranges, and long
 * runs of random edits. The random tests apply each edit both to the string and to a simple model,
 * which is either a std::u16string with one dictionary per code unit or a second AttributedString
 * built one unit at a time, and then compare the two. Model and string must be changed in the same
 * step, since later positions are drawn from the model's length. The generators have fixed seeds,
 * so a failing step comes back on the next run.
 */
#include "text/attributed_string.h"

#include <gtest/gtest.h>

#include <random>

namespace tarn::text {
namespace {

const AttrKey kBold("test.bold"), kNote("test.note"), kSize("test.size");

AttrDict bold() { return AttrDict{{kBold, true}}; }

// Run layout as "text|start-end|...": what a view would see.
std::vector<TextRange> runsOf(const AttributedString& s) {
    std::vector<TextRange> out;
    // The two-argument lambda selects the form of enumerateAttributes without a stop flag, so the
    // walk covers the whole text. An empty string yields no ranges at all, because the enumeration
    // returns before its first call.
    s.enumerateAttributes(TextRange{0, s.length()}, [&](const AttrDict&, TextRange r) { out.push_back(r); });
    return out;
}

TEST(TextAttributedString, AddingAttributesSplitsAndCoalescesRuns) {
    AttributedString s(u"0123456789");
    s.addAttribute(kBold, true, {2, 3});
    // The bold covers 2..5 and cuts the single run in three. TextRange holds a location and a
    // length, so {5, 5} is the stretch 5..10.
    EXPECT_EQ(runsOf(s), (std::vector<TextRange>{{0, 2}, {2, 3}, {5, 5}}));
    s.addAttribute(kBold, true, {5, 5}); // touches the bold run: they merge
    EXPECT_EQ(runsOf(s), (std::vector<TextRange>{{0, 2}, {2, 8}}));
    // The range reaches past the ten units and is limited to them. With bold gone both runs have
    // equal dictionaries, so they must join into one again.
    s.removeAttribute(kBold, {0, 100});
    EXPECT_EQ(runsOf(s), (std::vector<TextRange>{{0, 10}}));
    EXPECT_EQ(s.runCount(), 1u);
}

TEST(TextAttributedString, EffectiveAndLongestEffectiveRanges) {
    AttributedString s(u"aaaabbbbcccc");
    s.addAttribute(kNote, "n1", {0, 8});
    // The two attributes overlap on 4..8, which gives three runs: note on 0..4, note and bold on
    // 4..8, bold alone on 8..12.
    s.addAttribute(kBold, true, {4, 8});
    TextRange r;
    EXPECT_EQ(*s.attribute(kNote, 5, &r)->asString(), "n1");
    EXPECT_EQ(r, (TextRange{4, 4})); // the run
    s.attribute(kNote, 5, &r, TextRange{0, 12});
    EXPECT_EQ(r, (TextRange{0, 8})); // across runs with the same note
    // The limit 3..6 cuts the note's stretch 0..8 on both sides, and it still crosses the run
    // boundary at 4.
    s.attribute(kNote, 5, &r, TextRange{3, 3});
    EXPECT_EQ(r, (TextRange{3, 3})); // limited
    EXPECT_EQ(s.attribute(kNote, 9, &r, TextRange{0, 12}), nullptr);
    EXPECT_EQ(r, (TextRange{8, 4})); // absence has a range too
    // Position 12 equals the length, so it is already outside the text: the dictionary is empty
    // and so is the range, placed at the requested position.
    EXPECT_EQ(s.attributes(12, &r), AttrDict{});
    EXPECT_EQ(r, (TextRange{12, 0}));
    EXPECT_EQ(s.attribute(kNote, -1), nullptr);
}

TEST(TextAttributedString, EnumeratesOneAttributeAcrossRuns) {
    AttributedString s(u"aaaabbbbcccc");
    s.addAttribute(kNote, "n1", {0, 8});
    // Bold covers 2..10, so the runs are 0..2, 2..8, 8..10 and 10..12. The note changes only at 8,
    // so enumerating it must merge the first two runs and the last two.
    s.addAttribute(kBold, true, {2, 8});
    std::vector<std::pair<std::string, TextRange>> seen;
    s.enumerateAttribute(kNote, {1, 100},
                         [&](const AttrValue* v, TextRange r) { seen.emplace_back(v ? *v->asString() : "-", r); });
    // The request 1..101 is limited to 1..12. The note then spans 1..8 and its absence 8..12,
    // reported with a null value.
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, TextRange>>{{"n1", {1, 7}}, {"-", {8, 4}}}));
    int calls = 0;
    // Taking a bool& as third parameter selects the stoppable form. The flag is tested before the
    // next run, so one call is made although the text has four runs.
    s.enumerateAttributes({0, 12}, [&](const AttrDict&, TextRange, bool& stop) {
        ++calls;
        stop = true;
    });
    EXPECT_EQ(calls, 1);
}

TEST(TextAttributedString, PlainReplacementInheritsNeighbouringAttributes) {
    AttributedString s(u"ab", bold());
    s.append(u"cd", AttrDict{});
    s.replaceCharacters({2, 0}, u"X"); // caret after "ab": takes the bold before it
    EXPECT_EQ(s.string(), u"abXcd");
    EXPECT_EQ(s.attributes(2), bold());
    // Position 3 holds the plain c, while the X before it is bold. A plain Y therefore shows that
    // the replaced character wins over the preceding one.
    s.replaceCharacters({3, 1}, u"Y"); // replacing takes the first replaced character's
    EXPECT_EQ(s.attributes(3), AttrDict{});
    s.replaceCharacters({0, 0}, u"Z"); // at the start: the character after
    EXPECT_EQ(s.attributes(0), bold());
}

TEST(TextAttributedString, OutOfRangeRequestsAreLimitedNotFatal) {
    AttributedString s(u"abc");
    // The range runs from -5 to 2, so limiting it must shorten the length as well as move the
    // start: two units are left, not seven.
    s.addAttribute(kBold, true, {-5, 7}); // covers 0..2
    EXPECT_EQ(runsOf(s), (std::vector<TextRange>{{0, 2}, {2, 1}}));
    // A start beyond the end becomes an empty range at position 3, which turns the replacement
    // into an append.
    s.replaceCharacters({10, 4}, u"d");
    EXPECT_EQ(s.string(), u"abcd");
    // Adding 2 to INT64_MAX would overflow; TextRange::end() saturates instead, so the deletion
    // reaches the end of the text.
    s.deleteCharacters({2, INT64_MAX});
    EXPECT_EQ(s.string(), u"ab");
    EXPECT_EQ(s.substring({1, 50}).string(), u"b");
    EXPECT_EQ(s.substring({5, 1}).length(), 0);
}

TEST(TextAttributedString, ReplacingWithItselfIsSafe) {
    AttributedString s(u"ab", bold());
    // The source is the string being changed, so its text and runs have to be read as they were
    // before the edit. Inserting "ab" at 1 gives a, ab, b, and as all of it is bold one run
    // remains.
    s.replaceCharacters({1, 0}, s);
    EXPECT_EQ(s.string(), u"aabb");
    EXPECT_EQ(s.runCount(), 1u);
}

// Random edits against a one-dictionary-per-unit model.
TEST(TextAttributedString, MatchesAPerUnitModelUnderRandomEdits) {
    std::mt19937 rng(1234);
    // The entries are chosen to turn into each other: setting kSize to 20 on the bold one gives
    // the last, and removing kBold from the bold one gives the empty one. Edits thus often create
    // equal neighbours that must coalesce.
    const std::vector<AttrDict> palette = {AttrDict{}, bold(), AttrDict{{kNote, "n"}},
                                           AttrDict{{kBold, true}, {kSize, 20}}};
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    AttributedString s;
    std::u16string text;
    std::vector<AttrDict> units;
    for (int step = 0; step < 3000; ++step) {
        const int len = static_cast<int>(text.size());
        // Both ends may equal the length, so empty ranges, insertions at the very end and edits of
        // an empty string all occur.
        const int a = pick(len + 1), b = a + pick(len - a + 1);
        switch (pick(5)) {
        case 0: { // replace with attributed text
            AttributedString ins;
            std::u16string t;
            std::vector<AttrDict> u;
            // Zero to three pieces are built; with zero the replacement is a pure deletion.
            // Neighbouring pieces may draw the same dictionary and then have to share a run.
            for (int k = pick(4); k > 0; --k) {
                const std::u16string piece(static_cast<std::size_t>(1 + pick(3)), u"xyz\n"[pick(4)]);
                const AttrDict& d = palette[static_cast<std::size_t>(pick(4))];
                ins.append(piece, d);
                t += piece;
                u.insert(u.end(), piece.size(), d);
            }
            s.replaceCharacters({a, b - a}, ins);
            text.replace(static_cast<std::size_t>(a), static_cast<std::size_t>(b - a), t);
            units.erase(units.begin() + a, units.begin() + b);
            units.insert(units.begin() + a, u.begin(), u.end());
            break;
        }
        case 1: {
            const AttrDict& d = palette[static_cast<std::size_t>(pick(4))];
            s.setAttributes(d, {a, b - a});
            for (int k = a; k < b; ++k) units[static_cast<std::size_t>(k)] = d;
            break;
        }
        case 2:
            s.addAttribute(kSize, 20, {a, b - a});
            for (int k = a; k < b; ++k)
                units[static_cast<std::size_t>(k)] = units[static_cast<std::size_t>(k)].setting(kSize, 20);
            break;
        case 3:
            s.removeAttribute(kBold, {a, b - a});
            for (int k = a; k < b; ++k)
                units[static_cast<std::size_t>(k)] = units[static_cast<std::size_t>(k)].removing(kBold);
            break;
        case 4: { // plain replacement: inherits like the storage says
            // The inherited dictionary is looked up before units changes, since the erase below
            // would remove the first replaced unit it may come from.
            AttrDict inherit;
            if (b > a)
                inherit = units[static_cast<std::size_t>(a)];
            else if (a > 0)
                inherit = units[static_cast<std::size_t>(a - 1)];
            else if (!units.empty())
                inherit = units[0];
            const std::u16string t(static_cast<std::size_t>(pick(3)), u'q');
            s.replaceCharacters({a, b - a}, t);
            text.replace(static_cast<std::size_t>(a), static_cast<std::size_t>(b - a), t);
            units.erase(units.begin() + a, units.begin() + b);
            units.insert(units.begin() + a, t.size(), inherit);
            break;
        }
        }
        ASSERT_EQ(s.string(), text) << "step " << step;
        // Every unit has the model's attributes and runs are maximal.
        std::int64_t prevEnd = 0;
        // prev means nothing before the first run, hence the separate flag: the first run may have
        // an empty dictionary, equal to the initial prev.
        AttrDict prev;
        bool first = true;
        s.enumerateAttributes({0, s.length()}, [&](const AttrDict& d, TextRange r) {
            ASSERT_EQ(r.location, prevEnd);
            if (!first) {
                ASSERT_FALSE(d == prev) << "adjacent equal runs at " << r.location;
            }
            for (auto k = r.location; k < r.end(); ++k) ASSERT_EQ(d, units[static_cast<std::size_t>(k)]);
            prevEnd = r.end();
            prev = d;
            first = false;
        });
        // Each run had to start where the last one ended, so reaching the length proves there is
        // no gap or overlap. For an empty text both sides are 0.
        ASSERT_EQ(prevEnd, s.length());
    }
}

// Long strings cross many run blocks and move the text's gap around: every
// reader against a per-unit model after each random edit.
// Appending whole attributed strings (as documents are built) lands the same
// text and runs as inserting them one unit at a time; the runs meeting at the
// seam coalesce, and edits inside the result still work.
TEST(TextAttributedString, AppendingAttributedStringsMatchesAPerUnitModel) {
    std::mt19937 rng(5);
    const std::vector<AttrDict> palette{AttrDict{}, bold(), AttrDict{{kSize, 2}}, AttrDict{{kNote, "n"}}};
    AttributedString s, model;
    for (int i = 0; i < 400; ++i) { // a few thousand runs: many blocks
        AttributedString piece;
        const int runs = 1 + static_cast<int>(rng() % 5);
        for (int r = 0; r < runs; ++r) {
            const std::u16string t(1 + rng() % 4, u"ab\n"[rng() % 3]);
            piece.append(t, palette[rng() % palette.size()]);
        }
        // A piece has at least one unit, so position 1 is within it or at its end, and the g takes
        // the attributes of unit 0.
        if (i % 7 == 0) piece.replaceCharacters({1, 0}, u"g"); // a source with its gap open
        // On the first pass s is still empty, so this also appends an empty string.
        if (i % 50 == 0) s.append(s.substring({0, std::min<std::int64_t>(s.length(), 9)}));
        if (i % 50 == 0) model.append(model.substring({0, std::min<std::int64_t>(model.length(), 9)}));
        s.append(piece);
        for (std::int64_t k = 0; k < piece.length(); ++k) model.append(piece.text({k, 1}), piece.attributes(k));
    }
    ASSERT_TRUE(s == model);
    EXPECT_EQ(s.string(), model.string());
    EXPECT_EQ(runsOf(s), runsOf(model));
    // The source is also the target, so the text and runs appended must be those from before the
    // call. The model avoids the overlap by appending a copy.
    s.append(s); // itself
    model.append(AttributedString(model));
    ASSERT_TRUE(s == model);
    s.setAttributes(bold(), {10, 200});
    model.setAttributes(bold(), {10, 200});
    // The deletion 150..450 starts inside the bold stretch 10..210 and ends beyond it, so the bold
    // run gets a new neighbour at 150.
    s.deleteCharacters({150, 300});
    model.deleteCharacters({150, 300});
    EXPECT_TRUE(s == model);
    EXPECT_EQ(runsOf(s), runsOf(model));
}

TEST(TextAttributedString, ReadersMatchAPerUnitModelAcrossBlocks) {
    std::mt19937 rng(99);
    auto pick = [&](int n) { return n <= 0 ? 0 : static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::vector<AttrDict> palette;
    palette.reserve(8);
    for (int i = 0; i < 6; ++i) palette.push_back(AttrDict{{kSize, i}});
    // This entry shares size 1 with an earlier one but adds a note, so a stretch of one kSize
    // value can span several runs.
    palette.push_back(AttrDict{{kSize, 1}, {kNote, "n"}});
    palette.push_back(AttrDict{});
    const auto dict = [&] { return palette[static_cast<std::size_t>(pick(static_cast<int>(palette.size())))]; };

    AttributedString s;
    std::u16string text;
    std::vector<AttrDict> units;
    for (int i = 0; i < 600; ++i) { // about 600 runs: a dozen blocks
        const std::u16string piece(static_cast<std::size_t>(1 + pick(5)), u"ab\nc"[pick(4)]);
        const AttrDict d = dict();
        s.append(piece, d);
        text += piece;
        units.insert(units.end(), piece.size(), d);
    }
    const auto model = [&](int a, int b) {
        AttributedString m;
        for (int k = a; k < b; ++k)
            m.append(text.substr(static_cast<std::size_t>(k), 1), units[static_cast<std::size_t>(k)]);
        return m;
    };

    for (int step = 0; step < 1500; ++step) {
        const int len = static_cast<int>(text.size());
        // Edits cluster like typing, with jumps now and then.
        const int a = step % 7 == 0 ? pick(len + 1) : std::min(len, std::max(0, len / 2 + pick(40) - 20));
        // Six steps in seven start within about twenty units of the middle: with 1000 units, a
        // lies in 480..519. The replaced range is at most 30 units.
        const int b = a + pick(std::min(len - a, 30) + 1);
        switch (pick(4)) {
        case 0: {
            const std::u16string t(static_cast<std::size_t>(pick(4)), u"x\ny"[pick(3)]);
            AttrDict inherit;
            if (b > a)
                inherit = units[static_cast<std::size_t>(a)];
            else if (a > 0)
                inherit = units[static_cast<std::size_t>(a - 1)];
            else if (!units.empty())
                inherit = units[0];
            s.replaceCharacters({a, b - a}, t);
            text.replace(static_cast<std::size_t>(a), static_cast<std::size_t>(b - a), t);
            units.erase(units.begin() + a, units.begin() + b);
            units.insert(units.begin() + a, t.size(), inherit);
            break;
        }
        case 1: {
            const AttrDict d = dict();
            const std::u16string t(static_cast<std::size_t>(1 + pick(300)), u'z');
            s.replaceCharacters({a, b - a}, AttributedString(t, d));
            text.replace(static_cast<std::size_t>(a), static_cast<std::size_t>(b - a), t);
            units.erase(units.begin() + a, units.begin() + b);
            units.insert(units.begin() + a, t.size(), d);
            break;
        }
        case 2: {
            const AttrDict d = dict();
            s.setAttributes(d, {a, b - a});
            std::fill(units.begin() + a, units.begin() + b, d);
            break;
        }
        case 3:
            s.deleteCharacters({a, b - a});
            text.erase(static_cast<std::size_t>(a), static_cast<std::size_t>(b - a));
            units.erase(units.begin() + a, units.begin() + b);
            break;
        }
        const auto n = static_cast<std::int64_t>(text.size());
        ASSERT_EQ(s.length(), n);
        ASSERT_EQ(s.string(), text) << "step " << step;
        std::size_t runs = 0;
        // A run starts at unit 0 and wherever a dictionary differs from the one before: A A B
        // counts 2. This equals runCount() only if equal neighbours are merged.
        for (std::size_t k = 0; k < units.size(); ++k) runs += k == 0 || !(units[k] == units[k - 1]);
        ASSERT_EQ(s.runCount(), runs) << "step " << step;

        // p goes from -1 to n, one position outside the text at either end, and q lies up to 59
        // units further on.
        const int p = pick(static_cast<int>(n) + 2) - 1, q = p + pick(60);
        ASSERT_EQ(s.characterAt(p), p >= 0 && p < n ? text[static_cast<std::size_t>(p)] : u'\0');
        // The expected limits are worked out by hand: with n = 10, p = -1 and q = 5 they are 0 and
        // 5, so text({-1, 6}) must give the first five units.
        const int lo = std::clamp(p, 0, static_cast<int>(n)), hi = std::clamp(q, lo, static_cast<int>(n));
        ASSERT_EQ(s.text({p, q - p}), text.substr(static_cast<std::size_t>(lo), static_cast<std::size_t>(hi - lo)));
        // The standard find searches to the end of the text, so a hit at or after hi has to count
        // as none.
        const auto lf = text.find(u'\n', static_cast<std::size_t>(lo));
        ASSERT_EQ(s.find(u'\n', lo, hi),
                  lf != std::u16string::npos && static_cast<int>(lf) < hi ? static_cast<std::int64_t>(lf) : -1);
        // The standard rfind includes its start position while ours excludes it, hence hi - 1.
        // With hi at 0 that would wrap to npos and search everything, so this case is handled
        // apart.
        const auto back = hi > 0 ? text.rfind(u'\n', static_cast<std::size_t>(hi - 1)) : std::u16string::npos;
        ASSERT_EQ(s.rfind(u'\n', hi, lo),
                  back != std::u16string::npos && static_cast<int>(back) >= lo ? static_cast<std::int64_t>(back) : -1);
        ASSERT_TRUE(s.substring({p, q - p}) == model(lo, hi)) << "step " << step;

        if (p >= 0 && p < n) {
            // The longest stretch of one size value within [lo - 50, hi + 50).
            const int limA = std::max(0, lo - 50), limB = std::min(static_cast<int>(n), hi + 50);
            TextRange got;
            const AttrValue* v = s.attribute(kSize, p, &got, TextRange{limA, limB - limA});
            const AttrValue* want = units[static_cast<std::size_t>(p)].get(kSize);
            ASSERT_EQ(v == nullptr, want == nullptr);
            // Two absent values count as the same, so a stretch without kSize is measured like one
            // with a value.
            const auto same = [&](int k) {
                const AttrValue* w = units[static_cast<std::size_t>(k)].get(kSize);
                return (w == nullptr) == (want == nullptr) && (!w || *w == *want);
            };
            // The expected stretch starts as the single unit p and grows both ways until the value
            // changes or the limit is met.
            int e0 = p, e1 = p + 1;
            while (e0 > limA && same(e0 - 1)) --e0;
            while (e1 < limB && same(e1)) ++e1;
            ASSERT_EQ(got, (TextRange{e0, e1 - e0})) << "step " << step;
        }
    }
    const AttributedString copy(s);
    EXPECT_TRUE(copy == s);
    EXPECT_EQ(copy.string(), text);
}

} // namespace
} // namespace tarn::text
