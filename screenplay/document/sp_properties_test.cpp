// Seeded random documents and edit sequences; every run sees the same cases.
#include <gtest/gtest.h>

#include <random>
#include <unordered_map>
#include <unordered_set>

#include "core/utf.h"
#include "document/sp_build.h"
#include "document/sp_edit.h"
#include "document/sp_json.h"
#include "document/sp_patch.h"
#include "document/sp_read_back.h"
#include "document/sp_test_util.h"

namespace tarn {
namespace {

using text::AttrDict;
using text::AttributedString;
using text::TextRange;

// Draws reproducible values from a seed. The standard fixes the sequence mt19937 yields, and below
// reduces it with a plain remainder, because the results of the standard distributions may differ
// between library implementations. Adding, dropping or reordering a draw changes every later case
// of that seed.
class Random {
public:
    explicit Random(unsigned seed) : rng_(seed) {}
    // Gives 0 through n - 1. For n of zero or less it returns 0 without drawing a number.
    int below(int n) { return n <= 0 ? 0 : static_cast<int>(rng_() % static_cast<unsigned>(n)); }
    bool chance(int percent) { return below(100) < percent; }
    template <class T>
    const T& pick(const std::vector<T>& v) {
        // The list must not be empty, since below(0) gives 0 and would index past the end.
        return v[static_cast<std::size_t>(below(static_cast<int>(v.size())))];
    }

    std::string text(int maxPieces) {
        // Mixes letters of one and two UTF-8 bytes, an emoji that takes two UTF-16 units, and the
        // paragraph and line breaks \n, \r, \r\n, U+2028 and U+2029, so offsets counted in the
        // wrong unit show up.
        static const std::vector<std::string> pieces = {
            "a", "Jana", " ", "čaj", "Ř", "é", "🎬", "\n", "\r", "\r\n", "\xE2\x80\xA8", "\xE2\x80\xA9",
            "ß", "INT.", "x"};
        std::string out;
        for (int k = below(maxPieces + 1); k > 0; --k) out += pick(pieces);
        return out;
    }
    std::u16string typed() {
        static const std::vector<std::u16string> pieces = {u"a",  u"b",      u" ",      u"\n", u"\r\n",
                                                           u"\r", u"\u2029", u"\u2028", u"ž",  u"🎬"};
        std::u16string out;
        for (int k = below(5); k > 0; --k) out += pick(pieces);
        return out;
    }

private:
    std::mt19937 rng_;
};

// A random element with a unique id; notes never overlap, since one unit
// holds one note id in the storage.
SPElement randomElement(Random& r, int serial, int& noteSerial) {
    // Besides regular type names there are aliases ("cut", "silence"), a name in different case
    // and an unknown one, to exercise the fallback.
    static const std::vector<std::string> types = {"scene",    "action",     "character", "parenthetical",
                                                   "dialogue", "transition", "shot",      "text",
                                                   "cut",      "silence",    "Scene",     "poem"};
    static const std::vector<std::string> highlights = {"yellow", "blue", "mauve", ""};
    static const std::vector<std::string> colors = {"#D70015", " #0040dd ", "#FF6961"};
    SPElement e;
    e.id = "el_" + std::to_string(serial);
    e.type = r.pick(types);
    e.text = r.text(6);
    // Counted in UTF-16 units, because span and note offsets are in those and not in the bytes of
    // e.text.
    const int len = static_cast<int>(utf8ToUtf16(e.text).size());
    // pick returns a reference into the temporary vector, which lives until the end of this
    // statement, so the value has to be copied here.
    if (r.chance(20)) e.align = r.pick(std::vector<std::string>{"left", "center", "right", "middle"});
    if (r.chance(40)) {
        std::vector<SPSpan> spans;
        for (int k = r.below(4); k > 0; --k) {
            SPSpan s;
            // Both ends fall between -1 and len + 1 and are drawn independently, so spans may
            // stick out of the text, be empty or run backwards. Sanitizing has to cope with all of
            // these.
            s.s = r.below(len + 3) - 1;
            s.e = r.below(len + 3) - 1;
            if (r.chance(50)) s.b = r.chance(80);
            if (r.chance(30)) s.i = true;
            if (r.chance(20)) s.u = true;
            if (r.chance(20)) s.strike = true;
            if (r.chance(25)) s.hl = r.pick(highlights);
            // Gives 0 through 44, which goes past both ends of the 8 to 36 range that sizes are
            // clamped to.
            if (r.chance(25)) s.size = r.below(45);
            if (r.chance(25)) s.color = r.pick(colors);
            spans.push_back(s);
        }
        e.spans = spans;
    }
    if (r.chance(30) && len > 0) {
        std::vector<SPNote> notes;
        int at = 0;
        while (at < len && r.chance(60)) {
            // Starts at or after the previous note's end and covers at least one unit. With len 10
            // and at 4, s is 4 to 9; if s is 7, end is 8 to 10. Since at then moves to end, notes
            // can touch but not overlap, and the loop finishes.
            const int s = at + r.below(len - at);
            const int end = s + 1 + r.below(len - s);
            notes.push_back(SPNote{"nt_" + std::to_string(noteSerial++), s, end, r.pick(highlights), r.text(2),
                                   r.chance(50) ? std::optional<std::string>("Eva") : std::nullopt, std::nullopt});
            at = end;
        }
        if (!notes.empty()) e.notes = notes;
    }
    if (r.chance(15)) e.pageBreak = r.chance(70);
    if (r.chance(20)) e.dual = true;
    if (r.chance(20))
        e.link =
            SPLink{r.pick(std::vector<std::string>{"cast", "location", "Cast"}), r.chance(90) ? "id1" : "", r.text(2)};
    return e;
}

// The serials are passed by reference and keep counting, so element and note ids stay unique
// across all documents a test makes.
std::vector<SPElement> randomDocument(Random& r, int count, int& serial, int& noteSerial) {
    std::vector<SPElement> out;
    for (int k = 0; k < count; ++k) out.push_back(randomElement(r, serial++, noteSerial));
    return out;
}

std::vector<SPElement> sanitizedAll(const std::vector<SPElement>& list) {
    std::vector<SPElement> out;
    for (const auto& e : list) out.push_back(e.sanitized());
    return out;
}

// The JavaScript side of a patch.
std::vector<SPElement> applyPatch(const std::vector<SPElement>& old, const SPPatch& p) {
    std::unordered_map<std::string, SPElement> byId;
    std::vector<std::string> order;
    for (const auto& e : old) {
        byId[e.id] = e;
        order.push_back(e.id);
    }
    // Removals come before upserts, so an id found in both would end up present. Without an order
    // in the patch the old one stands, and ids that no longer have an element are skipped.
    for (const auto& id : p.removedIds) byId.erase(id);
    for (const auto& u : p.upserts) byId[u.id] = u;
    if (p.order) order = *p.order;
    std::vector<SPElement> out;
    for (const auto& id : order)
        if (auto it = byId.find(id); it != byId.end()) out.push_back(it->second);
    return out;
}

TEST(SPProperties, BuildThenReadBackIsTheIdentityOnSanitizedElements) {
    Random r(20250301);
    int serial = 0, noteSerial = 0;
    for (int round = 0; round < 300; ++round) {
        // Reading back yields normalised elements, so the input must be sanitized first or the
        // comparison would fail on differences that don't matter. The next line checks that
        // sanitizing is stable, which this relies on.
        const auto doc = sanitizedAll(randomDocument(r, 1 + r.below(8), serial, noteSerial));
        ASSERT_EQ(sanitizedAll(doc), doc) << "sanitizing twice changes nothing";
        SPNotesDictionary notes;
        SPStyler styler;
        styler.mode = r.chance(50) ? SPViewMode::pages : SPViewMode::screen;
        const auto built = spAttributedDocument(doc, notes, styler);
        const auto read = spReadElements(built.text, built.tail, notes);
        // Must hold before the loop, which indexes both lists by the same i.
        ASSERT_EQ(read.size(), doc.size()) << "round " << round;
        for (std::size_t i = 0; i < doc.size(); ++i)
            ASSERT_EQ(sptest::js(read[i]), sptest::js(doc[i])) << "round " << round << " element " << i;
        // Repeats the check through element equality and order: an unchanged document must yield a
        // patch with nothing in it.
        ASSERT_EQ(spDiffElements(doc, read), SPPatch{});
    }
}

// Sanitizing keeps spans that are canonical already without rebuilding them;
// the result must be what the per-unit marks give.
TEST(SPProperties, SanitizedSpansEqualTheMarkRoundTrip) {
    Random r(99);
    int serial = 0, noteSerial = 0;
    for (int round = 0; round < 2000; ++round) {
        SPElement e = randomElement(r, serial++, noteSerial);
        // The spans were drawn for the former text, so against 10 or 2 units many now reach past
        // the end and need cutting.
        e.text = r.chance(50) ? "0123456789" : "ab";
        if (!e.spans) continue;
        // The raw element usually needs its spans rebuilt, while the sanitized one is canonical
        // already and takes the path that keeps them. Both must match the same reference.
        for (const SPElement& candidate : {e, e.sanitized()}) {
            const SPElement s = candidate.sanitized();
            const auto L = static_cast<std::int64_t>(utf8ToUtf16(s.text).size());
            // Length and type are taken from the sanitized element, since the reference has to
            // work with the final values. Sanitizing may leave no spans at all, hence the empty
            // fallback.
            ASSERT_EQ(s.spans, spSpansFromMarks(spMarksFromSpans(candidate.spans.value_or(std::vector<SPSpan>{}), L,
                                                                 s.type == "text")))
                << sptest::js(candidate);
        }
    }
}

TEST(SPProperties, DiffThenApplyReconstructsTheNewList) {
    Random r(7);
    int serial = 0, noteSerial = 0;
    for (int round = 0; round < 400; ++round) {
        const auto old = sanitizedAll(randomDocument(r, r.below(10), serial, noteSerial));
        auto next = old;
        // Up to four edits pile up on one list, so a patch can hold changes, removals, insertions
        // and moves together. The checks on n skip edits that an empty or too short list can't
        // take.
        for (int k = r.below(5); k > 0; --k) {
            const int n = static_cast<int>(next.size());
            switch (r.below(5)) {
            case 0:
                if (n) next[static_cast<std::size_t>(r.below(n))].text += "x";
                break;
            case 1:
                if (n) next.erase(next.begin() + r.below(n));
                break;
            case 2:
                next.insert(next.begin() + r.below(n + 1), randomElement(r, serial++, noteSerial).sanitized());
                break;
            case 3:
                if (n > 1)
                    std::swap(next[static_cast<std::size_t>(r.below(n))], next[static_cast<std::size_t>(r.below(n))]);
                break;
            case 4:
                if (n) next[static_cast<std::size_t>(r.below(n))].type = "dialogue";
                break;
            }
        }
        const SPPatch p = spDiffElements(old, next);
        ASSERT_EQ(applyPatch(old, p), next) << "round " << round;
        // A typing tag promises the receiver a single changed element in an unchanged order.
        if (p.typingTag) {
            ASSERT_EQ(p.upserts.size(), 1u);
            ASSERT_FALSE(p.order.has_value());
        }
        ASSERT_TRUE(spEncodePatch(p).has_value());
    }
}

// Checks what every edit must leave behind.
void expectInvariants(const AttributedString& storage, const std::string& where) {
    // The ASSERT macros return from this helper alone, so callers have to test HasFatalFailure to
    // stop as well. U+2028 is not checked, because it may stay inside a paragraph.
    const std::u16string& t = storage.string();
    ASSERT_EQ(t.find(u'\r'), std::u16string::npos) << where;
    ASSERT_EQ(t.find(char16_t(0x2029)), std::u16string::npos) << where;
    for (const TextRange& para : spParagraphRanges(t)) {
        // An empty paragraph has no unit to carry attributes, so there is nothing to read.
        if (para.length == 0) continue;
        // Takes the tags of the first unit as the reference, then requires the whole paragraph to
        // match them.
        const auto meta = SPParaMeta::fromAttributes(storage.attributes(para.location));
        ASSERT_TRUE(meta.has_value()) << where << " untagged paragraph at " << para.location;
        ASSERT_TRUE(spParagraphTagged(storage, para, *meta)) << where << " mixed tags at " << para.location;
    }
}

TEST(SPProperties, RandomEditSequencesKeepTheInvariants) {
    Random r(42);
    int serial = 0, noteSerial = 0;
    for (int round = 0; round < 60; ++round) {
        SPNotesDictionary notes;
        SPStyler styler;
        // The clock is fixed, so generated ids don't depend on when the test runs.
        SPIdGenerator ids(50000, [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(1)); });
        auto doc = randomDocument(r, 1 + r.below(6), serial, noteSerial);
        auto built = spAttributedDocument(doc, notes, styler);
        AttributedString storage = built.text;
        std::optional<SPParaMeta> tail = built.tail;
        // An empty text without tail metadata holds no paragraph to start editing from.
        if (storage.length() == 0 && !tail) continue;
        std::vector<SPElement> known = spReadElements(storage, tail, notes);

        for (int step = 0; step < 25; ++step) {
            const std::string where = "round " + std::to_string(round) + " step " + std::to_string(step);
            const int len = static_cast<int>(storage.length());
            const int a = r.below(len + 1);
            // Replaces at most 12 units and stays inside the text: with len 20 and a at 15, b is
            // 15 to 20. Equal a and b make a plain insertion.
            const int b = a + r.below(std::min(len - a, 12) + 1);
            if (r.chance(70)) {
                SPMark marks;
                marks.b = r.chance(30);
                marks.hl = r.chance(20) ? std::optional<std::string>("green") : std::nullopt;
                const auto edit = spMakeEdit(storage, {a, b - a}, r.typed(), marks, tail, ids, styler);
                if (!edit) continue;
                storage.replaceCharacters(edit->range, edit->replacement);
                // From here on the range is where the replacement now lies, its start plus its own
                // length. The length of the replaced range no longer fits the storage.
                styler.refreshTextParagraphStyles(storage, {edit->range.location, edit->replacement.length()});
                // An edit without a tail leaves the current one standing; it does not clear it.
                if (edit->tail) tail = edit->tail;
                spNormalizeEdit(storage, {edit->range.location, edit->replacement.length()}, tail, ids, styler);
            } else {
                // The text system's own change: inherited or no attributes, stray breaks.
                const std::u16string typed = r.typed();
                if (r.chance(50))
                    storage.replaceCharacters({a, b - a}, std::u16string_view(typed));
                else
                    storage.replaceCharacters({a, b - a}, AttributedString(typed));
                // The range covers the typed units as they went in, before normalising has changed
                // any breaks. Styles are refreshed over the range it returns, since that is the
                // one valid afterwards.
                const auto range =
                    spNormalizeEdit(storage, {a, static_cast<std::int64_t>(typed.size())}, tail, ids, styler);
                if (range) styler.refreshTextParagraphStyles(storage, *range);
            }
            expectInvariants(storage, where);
            if (HasFatalFailure()) return;

            // Has to run before reading back: an edit can leave two paragraphs with one id, and
            // both the diff and applyPatch look elements up by id.
            spEnsureUniqueIds(storage, tail, ids, styler);
            const auto current = spReadElements(storage, tail, notes);
            std::unordered_set<std::string> seen;
            for (const auto& e : current) ASSERT_TRUE(seen.insert(e.id).second) << where << " repeated id " << e.id;

            // What is read back builds the same storage content again.
            SPNotesDictionary again;
            const auto rebuilt = spAttributedDocument(current, again, styler);
            ASSERT_EQ(spReadElements(rebuilt.text, rebuilt.tail, again), current) << where;

            // Diffs against the state after the previous step, so a chain of patches has to keep
            // the receiver's list equal to the storage.
            const SPPatch p = spDiffElements(known, current);
            ASSERT_EQ(applyPatch(known, p), current) << where;
            known = current;
        }
    }
}

} // namespace
} // namespace tarn

namespace tarn {
namespace {

// The text system's changes normalised over the range they touched leave the
// same storage, tail and id counter as normalising the whole text.
TEST(SPProperties, NormalizingTheChangedRangeEqualsNormalizingEverything) {
    Random r(77);
    int serial = 0, noteSerial = 0;
    auto clock = [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(1)); };
    for (int round = 0; round < 80; ++round) {
        SPNotesDictionary notes;
        SPStyler styler;
        SPIdGenerator ids(50000, clock);
        auto built = spAttributedDocument(randomDocument(r, 1 + r.below(8), serial, noteSerial), notes, styler);
        AttributedString storage = built.text;
        std::optional<SPParaMeta> tail = built.tail;
        // Brings the whole text into normal form first. Otherwise a later full pass would also fix
        // places outside the edited range, and the two results would differ for that reason alone.
        spNormalizeEdit(storage, {0, storage.length()}, tail, ids, styler);
        for (int step = 0; step < 30; ++step) {
            const std::string where = "round " + std::to_string(round) + " step " + std::to_string(step);
            const int len = static_cast<int>(storage.length());
            const int a = r.below(len + 1);
            const int b = a + r.below(std::min(len - a, 6) + 1);
            const std::u16string typed = r.typed();
            if (r.chance(60))
                storage.replaceCharacters({a, b - a}, std::u16string_view(typed));
            else
                storage.replaceCharacters({a, b - a}, AttributedString(typed));

            // Text, tail and id generator are all copied before either call, because normalising
            // may change each of them and both runs must start from the same state.
            AttributedString whole = storage;
            std::optional<SPParaMeta> wholeTail = tail;
            SPIdGenerator wholeIds = ids;
            spNormalizeEdit(whole, {0, whole.length()}, wholeTail, wholeIds, styler);
            spNormalizeEdit(storage, {a, static_cast<std::int64_t>(typed.size())}, tail, ids, styler);

            // The text is compared first and as UTF-8, so a failure prints the readable strings;
            // the next check then covers attributes too.
            ASSERT_EQ(utf16ToUtf8(storage.string()), utf16ToUtf8(whole.string())) << where;
            ASSERT_TRUE(storage == whole) << where << ": attributes differ";
            ASSERT_EQ(tail, wholeTail) << where;
            // Equal counters mean that both runs drew the same number of ids. If not, the ids
            // generated in later steps would drift apart.
            ASSERT_EQ(ids.n, wholeIds.n) << where;
        }
    }
}

} // namespace
} // namespace tarn
