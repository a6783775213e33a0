// The editor normalises, restyles and reads back only what an edit touched.
// Seeded random edit sequences check that this leaves exactly what the
// whole-document passes would: the same storage after normalising and
// restyling every paragraph, the same elements read back, and, once a patch
// went out, the same dual-dialogue sides.
#include <random>

#include "document/sp_build.h"
#include "document/sp_dual.h"
#include "document/sp_edit.h"
#include "document/sp_patch.h"
#include "document/sp_read_back.h"
#include "editor/sp_editor_test_util.h"
#include "editor/sp_patch_sender.h"

namespace tarn {
namespace {

using text::AttributedString;
using text::TextRange;

// Fixture for the random edits: each step acts on the view as a user would, then the live state is
// compared with whole-document passes run on copies. The checks read the view but never write
// their results back, so a check cannot repair a difference that a later step should still show.
class SPIncremental : public sptest::EditorFixture {
protected:
    // The seed is fixed and the raw generator output is reduced by modulo. The sequence of mt19937
    // is set by the standard, while the library distributions may differ between toolchains, so a
    // failing round and step can be repeated.
    std::mt19937 rng{2024};
    // Gives 0 to n - 1, and 0 for an empty range, which also avoids a modulo by zero.
    int below(int n) { return n <= 0 ? 0 : static_cast<int>(rng() % static_cast<unsigned>(n)); }
    bool chance(int percent) { return below(100) < percent; }

    // Builds 1 to 14 elements with unique ids as JSON text. Character and dialogue are listed
    // twice among the ten types, so each is drawn about 20 % of the time and dual pairs come up
    // often.
    std::string randomDocument() {
        static const char* types[] = {"scene",     "action",   "character",  "dialogue", "parenthetical",
                                      "character", "dialogue", "transition", "shot",     "text"};
        // The last entry holds a backslash and an n, which Json::parse below turns into a real
        // line break inside one element. The literals must therefore stay valid as the inside of a
        // JSON string.
        static const char* texts[] = {"",       "JANA", "Jana vejde.", "(tiše)", "Ahoj, Petře.", "INT. BYT - NOC",
                                      "STŘIH:", "a\\nb"};
        Json arr = Json::array();
        const int n = 1 + below(14);
        for (int i = 0; i < n; ++i) {
            Json e = {{"id", "e" + std::to_string(i)},
                      {"type", types[below(10)]},
                      {"text", Json::parse(std::string("\"") + texts[below(8)] + "\"")}};
            if (chance(25)) e["dual"] = true;
            if (chance(10)) e["pageBreak"] = true;
            // The bold span 0 to 2 is added whatever the text is, so it can reach past the end of
            // an empty element.
            if (chance(10)) e["spans"] = Json::array({Json{{"s", 0}, {"e", 2}, {"b", true}}});
            arr.push_back(e);
        }
        return arr.dump();
    }

    // One random user action. The offset a can equal the length, so edits also happen at the very
    // end, and b lies at most 7 further, cut to the length. Four of the twelve cases type text,
    // which makes typing the commonest step.
    void randomStep() {
        const std::int64_t L = view->textView().storage().length();
        const std::int64_t a = below(static_cast<int>(L) + 1);
        const std::int64_t b = std::min(L, a + below(8));
        switch (below(12)) {
        case 0:
        case 1:
        case 2:
        case 3:
            caret(a);
            // The second string is three UTF-16 units, since the emoji takes a surrogate pair, so
            // lengths in units and in characters differ.
            type(chance(80) ? u"ab" : u"ž🎬");
            break;
        case 4:
            caret(a);
            enter();
            break;
        case 5:
            caret(a);
            backspace();
            break;
        case 6:
            // When a equals b the selection is empty and this is a plain insertion; case 7
            // likewise becomes a backspace at a caret.
            select(a, b - a);
            type(u"x");
            break;
        case 7:
            select(a, b - a);
            backspace();
            break;
        case 8:
            caret(a);
            tab();
            break;
        case 9:
            caret(a);
            command(chance(50) ? R"({"kind":"toggleDual"})" : R"({"kind":"setType","type":"character"})");
            break;
        case 10:
            caret(a);
            view->typing().lineBreakAction();
            break;
        case 11:
            if (chance(50))
                view->typing().performUndo();
            else
                view->typing().performRedo();
            break;
        }
    }

    // The whole-document passes on copies must change nothing.
    void expectWholeDocumentPassesAgree(const std::string& where, bool sidesCurrent) {
        // A reference to the live storage; the passes that write work on the copies made from it
        // below.
        const text::TextStorage& storage = view->textView().storage();
        const SPStyler& styler = view->styler();

        // The tail and the id generator are copied along with the text, so a pass that made new
        // ids would not use up those of the live document.
        AttributedString normalized(storage);
        std::optional<SPParaMeta> tail = view->document().tail();
        SPIdGenerator ids = view->document().ids();
        spNormalizeEdit(normalized, {0, normalized.length()}, tail, ids, styler);
        ASSERT_TRUE(normalized == AttributedString(storage)) << where << ": a whole normalising pass changed the text";
        ASSERT_EQ(tail, view->document().tail()) << where;

        // Reads every element afresh from the storage, as the reference for the document's own
        // incremental read-back.
        const auto whole = spReadElements(storage, view->document().tail(), view->document().notes());
        ASSERT_EQ(view->document().readElements(), whole) << where << ": the incremental read-back differs";

        // Between patches the sides may lag behind the text. Restyling uses the same styler, so
        // that comparison is skipped too, not just the one of the sides.
        if (!sidesCurrent) return;
        std::vector<SPDualItem> items;
        for (const SPElement& e : whole)
            items.push_back(
                SPDualItem{e.id, spParseElementType(std::string_view(e.type)), e.dual == true, e.pageBreak == true});
        ASSERT_EQ(styler.dualSides, spDualSides(items)) << where;

        AttributedString restyled(storage);
        spRestyle(restyled, {0, restyled.length()}, styler);
        styler.refreshTextParagraphStyles(restyled, {0, restyled.length()});
        ASSERT_TRUE(restyled == AttributedString(storage)) << where << ": a whole restyle changed the text";
    }
};

// Forty fresh documents with thirty steps each. Edits pile up within a round, so a stale result
// left by one step can still surface several steps later.
TEST_F(SPIncremental, RandomEditSequencesEqualTheWholeDocumentPasses) {
    for (int round = 0; round < 40; ++round) {
        make();
        load(randomDocument(), "r" + std::to_string(round));
        for (int step = 0; step < 30; ++step) {
            randomStep();
            const std::string where =
                "round " + std::to_string(round) + " step " + std::to_string(step) + " text \"" + text() + "\"";
            expectWholeDocumentPassesAgree(where, false);
            // A failed ASSERT leaves only the helper it stands in, so the test has to stop itself
            // here.
            if (HasFatalFailure()) return;
            // True at steps 4, 9, 14, 19, 24 and 29, so five edits gather before each patch.
            if (step % 5 == 4) {
                settle(); // the patch goes out and the dual sides follow the text
                expectWholeDocumentPassesAgree(where + " after the patch", true);
                if (HasFatalFailure()) return;
            }
        }
    }
}

// The patch built from the changed stretch alone is the patch of the whole lists.
TEST(SPIncrementalDiff, DiffAroundTheChangedStretchEqualsTheWholeDiff) {
    std::mt19937 rng(99);
    auto below = [&](int n) { return n <= 0 ? 0 : static_cast<int>(rng() % static_cast<unsigned>(n)); };
    // Counts on through all rounds, so an inserted element never shares an id with one already in
    // a list.
    int serial = 0;
    auto element = [&](int i) {
        SPElement e;
        e.id = "e" + std::to_string(i);
        e.type = below(2) ? "action" : "dialogue";
        e.text = std::string(static_cast<std::size_t>(below(3)), 'x');
        return e;
    };
    for (int round = 0; round < 500; ++round) {
        std::vector<SPElement> old;
        // Zero to eleven elements; the count is drawn once, in the loop's initialiser. Empty lists
        // are among the cases.
        for (int k = below(12); k > 0; --k) old.push_back(element(serial++));
        auto next = old;
        // Zero to three edits, so some rounds compare two identical lists.
        for (int k = below(4); k > 0; --k) {
            // Taken again for each edit, because erasing and inserting change the size. The checks
            // on n below matter because below(0) gives 0, which is no valid index into an empty
            // list.
            const int n = static_cast<int>(next.size());
            switch (below(6)) {
            case 0:
                if (n) next[static_cast<std::size_t>(below(n))].text += "a";
                break;
            case 1:
                if (n) next.erase(next.begin() + below(n));
                break;
            case 2: next.insert(next.begin() + below(n + 1), element(serial++)); break;
            case 3:
                // Both draws may give the same index, which leaves the order as it was.
                if (n > 1)
                    std::swap(next[static_cast<std::size_t>(below(n))], next[static_cast<std::size_t>(below(n))]);
                break;
            case 4:
                if (n) next[static_cast<std::size_t>(below(n))].type = "scene";
                break;
            case 5:
                if (n) next[static_cast<std::size_t>(below(n))].dual = true;
                break;
            }
        }
        ASSERT_EQ(spDiffElementsAround(old, next), spDiffElements(old, next)) << "round " << round;
    }
}

} // namespace
} // namespace tarn
