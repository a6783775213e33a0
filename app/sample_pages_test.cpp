// The sample bundle's pagination (bundle/screenplay_pages.js) on the
// JavaScript engine: the page rules writers expect, and lines counted as the
// editor breaks them.
#include <gtest/gtest.h>

#include <optional>

#include "host/js_runtime.h"
#include "host/test_modules.h"

using namespace tarn;

namespace {

// A JavaScript runtime with no modules and no root controller, loaded with the pagination script
// and the helpers the cases call. The registry is declared before the runtime that is built from
// it, so it also outlives it.
struct Pager {
    host::ModuleRegistry registry;
    std::unique_ptr<host::JSRuntime> rt = std::make_unique<host::JSRuntime>(registry, nullptr);
    Pager() {
        // The load reports through a callback that writes to this local, so the constructor waits
        // for it before going on. Empty means no answer yet; a wait that runs out counts as a
        // failed load.
        std::optional<bool> ran;
        rt->loadBundle(TARN_SAMPLE_BUNDLE_DIR "/screenplay_pages.js", [&](bool ok) { ran = ok; });
        EXPECT_TRUE(host::test::waitUntil([&] { return ran.has_value(); }));
        EXPECT_TRUE(ran.value_or(false));
        // n lines of an element: words one column short of its width, one to a line.
        eval(R"(
            var cols = { scene: 60, action: 60, character: 38, parenthetical: 25, dialogue: 35 };
            var el = (id, type, n, extra) => Object.assign(
                { id: id, type: type, text: Array(n).fill('a'.repeat(cols[type] - 1)).join(' ') }, extra || {});
            var fill = (rows) => el('f', 'action', rows);
            var dual3 = { text: Array(3).fill('a'.repeat(26)).join(' ') }; // three lines of a dual speech
            var cue = (id, name) => ({ id: id, type: 'character', text: name });
            var pages = (els, format) => TarnScreenplayPages.create(format || 'a4').paginate(els).pages.map((p) =>
                p.n + ':' + p.firstRow + '-' + p.lastRow + (p.topId ? '@' + p.topId : '') +
                (p.deco ? '[' + p.deco.map((d) => d.row + ' ' + d.text).join('|') + ']' : '')).join(' ');
            0)");
    }
    std::string eval(const std::string& code) { return host::test::evalScript(*rt, code); }
};

} // namespace

// Pages as "n:firstRow-lastRow@topId[decoration row text]"; 58 rows to an A4 page.
TEST(SamplePages, TheRulesOfAScreenplayPage) {
    Pager p;
    const struct {
        const char* what;
        const char* script;
        const char* pages;
    } cases[] = {
        {"a heading that fits stays", "pages([fill(50), el('s', 'scene', 1), el('a', 'action', 3)])", "1:0-55@f"},
        {"a heading is not left alone at the foot", "pages([fill(55), el('s', 'scene', 1), el('a', 'action', 3)])",
         "1:0-54@f 2:0-4@s"},
        {"a cue goes over with its speech", "pages([fill(55), cue('c', 'Jana'), el('d', 'dialogue', 2)])",
         "1:0-54@f 2:0-2@c"},
        {"split speech: (DÁLE) under it, the name and (POKRAČ.) over the rest",
         "pages([fill(53), cue('c', 'Jana'), el('d', 'dialogue', 5)])", "1:0-56@f[57 (DÁLE)] 2:1-3[0 JANA (POKRAČ.)]"},
        {"speech splits after a sentence's end",
         "pages([fill(52), cue('c', 'Petr'), { id: 'd', type: 'dialogue', text: ['a', 'b', 'c', 'd', 'e', 'f']"
         ".map((x) => x.repeat(33) + (x === 'b' ? '.' : x)).join(' ') }])",
         "1:0-55@f[56 (DÁLE)] 2:1-4[0 PETR (POKRAČ.)]"},
        {"speech broken between its paragraphs is decorated too",
         "pages([fill(50), cue('c', 'Jana'), el('d', 'dialogue', 3), el('p', 'parenthetical', 1), "
         "el('d2', 'dialogue', 5)])",
         "1:0-54@f[55 (DÁLE)] 2:1-6@p[0 JANA (POKRAČ.)]"},
        {"two lines at least on either side", "pages([fill(54), el('a', 'action', 4)])", "1:0-56@f 2:0-1"},
        {"three lines do not split", "pages([fill(55), el('a', 'action', 3)])", "1:0-54@f 2:0-2@a"},
        {"a forced page break", "pages([el('a', 'action', 2), el('b', 'action', 2, { pageBreak: true })])",
         "1:0-1@a 2:0-1@b"},
        {"a paragraph longer than a page runs on", "pages([el('s', 'scene', 1), el('a', 'action', 130)])",
         "1:0-57@s 2:0-57 3:0-15"},
        {"a dual dialogue pair stays together",
         "pages([fill(50), cue('c1', 'Jana'), el('d1', 'dialogue', 3, dual3), cue('c2', 'Petr'), "
         "el('d2', 'dialogue', 3, dual3)].map((e) => e.id === 'c2' ? Object.assign(e, { dual: true }) : e))",
         "1:0-49@f 2:0-8@c1"},
        {"a Letter page has 54 rows", "pages([fill(53), el('a', 'action', 3)], 'letter')", "1:0-52@f 2:0-2@a"},
    };
    for (const auto& c : cases) EXPECT_EQ(p.eval(c.script), c.pages) << c.what;
}

// Line ends as the editor breaks lines: by words, spaces hanging, after a
// hyphen before a letter, at U+2028; a line whose first word is longer than
// the line takes as many characters of it as fit.
TEST(SamplePages, LinesBreakAsTheEditorBreaksThem) {
    Pager p;
    // Each number is the offset just past a line's last character, counted from the start of the
    // text. Hanging spaces belong to the line they follow: 60 letters and three spaces end at 63,
    // though the width is 60. U+2028 counts in the line it ends, and at the end of the text it
    // opens an empty last line, hence [5,5].
    const std::pair<const char*, const char*> cases[] = {
        {"''", "[0]"},
        {"'a'.repeat(70)", "[60,70]"},
        {"'a'.repeat(130)", "[60,120,130]"},
        {"'   ' + 'a'.repeat(70)", "[60,73]"},
        {"'a'.repeat(70) + '   ' + 'b'.repeat(5)", "[60,78]"},
        {"'a'.repeat(30) + ' ' + 'b'.repeat(61)", "[31,91,92]"},
        {"'ab\\u2028' + 'a'.repeat(130)", "[3,63,123,133]"},
        {"'xx-' + 'a'.repeat(79)", "[3,63,82]"},
        {"'a'.repeat(59) + ' ' + 'b'.repeat(10)", "[60,70]"},
        {"'a'.repeat(60) + '   b'", "[63,64]"},
        {"'x'.repeat(55) + '-slovo'", "[56,61]"},
        {"'x'.repeat(55) + '-5'", "[57]"},
        {"'ahoj\\u2028svete'", "[5,10]"},
        {"'ahoj\\u2028'", "[5,5]"},
    };
    for (const auto& [text, ends] : cases)
        EXPECT_EQ(p.eval("JSON.stringify(TarnScreenplayPages.wrap(" + std::string(text) + ", 60))"), ends) << text;
}
