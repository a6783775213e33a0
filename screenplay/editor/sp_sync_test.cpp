// Document loads: the three-way merge and the replacement of only what changed.
#include <functional>
#include <random>
#include <unordered_map>

#include "document/sp_json.h"
#include "editor/sp_editor_test_util.h"
#include "text/standard_attributes.h"

namespace tarn {
namespace {

using sptest::kThree;

class SPSync : public sptest::EditorFixture {
protected:
    // Every change the storage reports: (start, changed length after it).
    std::vector<text::TextRange> edits;
    int observer = 0;
    void watchStorage() {
        observer = view->textView().storage().addObserver(
            [this](const text::TextStorage&, const text::TextStorage::EditInfo& info) {
                if (info.mask & text::kEditedCharacters) edits.push_back(info.editedRange);
            });
    }
};

TEST_F(SPSync, TheSameDocumentAgainChangesNothing) {
    load(kThree, "1");
    caret(5);
    type(u"x");
    history();
    settle();
    const auto known = view->document().known();
    events.clear();
    watchStorage();
    const bool couldUndo = history().canUndo();
    // The JavaScript layer echoes the patched document under a new revision.
    auto echo = spEncodeElements(elements());
    ASSERT_TRUE(echo.has_value());
    load(*echo, "2");
    EXPECT_TRUE(edits.empty());
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(caretAt(), 6);
    EXPECT_EQ(history().canUndo(), couldUndo);
    EXPECT_EQ(view->document().known(), elements());
}

// Dual dialogue and page tops restyle paragraphs scattered over the script
// after a fresh load; the echo that follows still reads only the last paragraph.
TEST_F(SPSync, TheFirstEchoAfterALoadReadsOnlyWhatItMust) {
    Json list = Json::array();
    const auto dualPair = [&](const std::string& n) {
        list.push_back({{"id", "c" + n}, {"type", "character"}, {"text", "JANA"}});
        list.push_back({{"id", "d" + n}, {"type", "dialogue"}, {"text", "Ahoj."}});
        list.push_back({{"id", "e" + n}, {"type", "character"}, {"text", "PETR"}, {"dual", true}});
        list.push_back({{"id", "f" + n}, {"type", "dialogue"}, {"text", "Čau."}});
    };
    dualPair("1");
    for (int i = 0; i < 40; ++i)
        list.push_back({{"id", "a" + std::to_string(i)}, {"type", "action"}, {"text", "Venku prší."}});
    dualPair("2");
    load(list.dump(), "1");
    ASSERT_EQ(view->styler().dualSides.at("e2"), SPDualSide::right);
    // The pages come after the load, as the JavaScript layer paginates.
    view->setLayoutJson(R"({"pages":[{"n":1,"firstRow":0,"lastRow":50},)"
                        R"({"n":2,"firstRow":0,"lastRow":50,"topId":"a1"},)"
                        R"({"n":3,"firstRow":0,"lastRow":50,"topId":"a38"}]})");
    view->commitProps();
    ASSERT_EQ(view->styler().pageTopIds.size(), 2u);
    const std::int64_t top = view->document().offsetOfElement("a1").value_or(-1);
    ASSERT_GE(top, 0);
    const auto* style = view->textView().storage().attributes(top).paragraphStyle(text::kParagraphStyleKey());
    ASSERT_TRUE(style);
    EXPECT_EQ(style->paragraphSpacingBefore, 0) << "the page top was restyled";

    const std::uint64_t read = view->document().paragraphsRead();
    load(*spEncodeElements(view->document().known()), "2");
    // Of 48 paragraphs: the last one, read again by each of the load's read-backs.
    EXPECT_LE(view->document().paragraphsRead() - read, 4u);
    EXPECT_EQ(view->document().readElements(), elements()) << "what a fresh read gives";
    EXPECT_EQ(view->document().known(), elements());
}

// An echo finds the elements it shares with the last load's text by their
// bytes: only what the patch changed is read.
TEST_F(SPSync, AnEchoReadsOnlyTheElementsThePatchChanged) {
    std::vector<SPElement> list;
    for (int i = 0; i < 40; ++i) {
        SPElement e;
        e.id = "a" + std::to_string(i);
        e.type = i % 2 ? "dialogue" : "character";
        e.text = i == 7 ? "Ahoj.\r\nJak je?" : "Ahoj."; // cleaned when it comes
        list.push_back(e);
    }
    load(*spEncodeElements(list), "1");
    const auto echo = [&](const std::string& revision) { load(*spEncodeElements(view->document().known()), revision); };
    echo("2");
    EXPECT_EQ(view->document().lastLoadReadElements(), 1u) << "only the element cleaned when it came";
    echo("3");
    EXPECT_EQ(view->document().lastLoadReadElements(), 0u);
    caret(*view->document().offsetOfElement("a10") + 2);
    type(u"x");
    settle();
    echo("4");
    EXPECT_EQ(view->document().lastLoadReadElements(), 1u);
    caret(*view->document().offsetOfElement("a20") + 2);
    enter();
    settle();
    echo("5");
    EXPECT_EQ(view->document().lastLoadReadElements(), 2u) << "the split paragraph's two halves";
    EXPECT_EQ(view->document().known(), elements());
    EXPECT_EQ(view->document().known().size(), 41u);
}

// A key typed near the start of a long script sends its patch after reading
// back the paragraph it changed, not every paragraph after it down to the
// script's empty last one.
TEST_F(SPSync, AKeyReadsBackOnlyItsParagraph) {
    Json list = Json::array();
    for (int i = 0; i < 200; ++i)
        list.push_back(
            {{"id", "a" + std::to_string(i)}, {"type", i % 2 ? "dialogue" : "character"}, {"text", "Ahoj."}});
    load(list.dump(), "1");
    // The tail: an empty last paragraph, as a script typed to its end has.
    caret(view->textView().storage().length());
    enter();
    settle();
    // A key's few read-backs each read the typed paragraph and the tail:
    // as many near the start, with 196 paragraphs below, as near the end.
    std::vector<std::uint64_t> reads;
    for (const char* at : {"a3", "a150"}) {
        caret(*view->document().offsetOfElement(at) + 2);
        const std::uint64_t read = view->document().paragraphsRead();
        type(u"x");
        settle();
        reads.push_back(view->document().paragraphsRead() - read);
    }
    EXPECT_LE(reads[0], 16u);
    EXPECT_EQ(reads[0], reads[1]);
    EXPECT_EQ(view->document().known(), elements());
}

// Restyling the whole script (a new width, zoom, mode or colours after the
// load) writes back the tags it reads: the first key after it still reads
// back only its paragraph, and sends what a fresh read gives.
TEST_F(SPSync, AKeyAfterAWholeScriptRestyleReadsBackOnlyItsParagraph) {
    const std::vector<std::pair<const char*, std::function<void()>>> restyles{
        {"a narrower view",
         [&] {
             host->setViewSize({400, 800});
         }},
        {"the zoom",
         [&] {
             view->setZoom(2);
             view->commitProps();
         }},
        {"the screen mode",
         [&] {
             view->setViewMode("screen");
             view->commitProps();
         }},
        {"twice, as a window shown and resized",
         [&] {
             host->setViewSize({500, 800});
             host->setViewSize({400, 800});
         }},
    };
    Json list = Json::array();
    for (int i = 0; i < 200; ++i)
        list.push_back({{"id", "a" + std::to_string(i)},
                        {"type", i % 2 ? "dialogue" : "character"},
                        {"text", "Ahoj."},
                        {"spans", Json::array({{{"s", 0}, {"e", 2}, {"b", true}}})}});
    for (const auto& [what, restyle] : restyles) {
        make();
        load(list.dump(), "1");
        const auto* before = view->textView().storage().attributes(0).paragraphStyle(text::kParagraphStyleKey());
        ASSERT_TRUE(before) << what;
        const double spacing = before->minimumLineHeight;
        restyle();
        const auto* after = view->textView().storage().attributes(0).paragraphStyle(text::kParagraphStyleKey());
        ASSERT_TRUE(after) << what;
        EXPECT_NE(after->minimumLineHeight, spacing) << what << ": the script was restyled";
        events.clear();
        caret(*view->document().offsetOfElement("a3") + 2);
        const std::uint64_t read = view->document().paragraphsRead();
        type(u"x");
        settle();
        EXPECT_LE(view->document().paragraphsRead() - read, 16u) << what;
        EXPECT_EQ(count("onEditorPatch"), 1u) << what;
        EXPECT_EQ(view->document().known(), elements()) << what;
        EXPECT_EQ(view->document().known()[3].text, "Ahxoj.") << what;
    }
}

// Loads that find elements by their bytes give what loads reading every
// element give, whatever came between: local edits, patches, texts cleaned
// or with repeated ids, reordered, reformatted, shortened or lengthened.
TEST_F(SPSync, LoadsFindingElementsByTheirBytesEqualLoadsReadingThemAll) {
    const auto run = [&](bool forget, std::size_t* found) {
        std::mt19937 rng(7);
        const auto below = [&](std::size_t n) { return n == 0 ? 0 : rng() % n; };
        std::vector<std::string> states;
        make();
        load(R"([{"id":"s1","type":"scene","text":"INT. BYT"},{"id":"a1","type":"action","text":"Jana vejde."},)"
             R"({"id":"c1","type":"character","text":"JANA"},{"id":"d1","type":"dialogue","text":"Ahoj."}])",
             "0");
        for (int step = 0; step < 300; ++step) {
            const std::size_t roll = below(10);
            if (roll < 3) {
                caret(static_cast<std::int64_t>(
                    below(static_cast<std::size_t>(view->textView().storage().length()) + 1)));
                if (roll == 0)
                    enter();
                else
                    type(u"ř");
                if (below(2)) settle();
            } else {
                Json js = Json::parse(*spEncodeElements(view->document().known()));
                const std::size_t n = js.size();
                const std::size_t at = below(n);
                switch (n ? below(9) : 8) {
                case 0: js[at]["text"] = js[at]["text"].get<std::string>() + "!"; break;
                case 1: js.erase(at); break;
                case 2: js[at]["id"] = js[below(n)]["id"]; break;
                case 3: js[at]["text"] = "a\r\nb"; break; // cleaned when it comes
                case 4: js[at]["type"] = "cosi"; break;
                case 5: std::swap(js[at], js[below(n)]); break;
                case 6:
                    js[at]["notes"] = Json::array({{{"id", "n1"}, {"s", 0}, {"e", 1}, {"text", std::to_string(step)}}});
                    break;
                case 7: break; // the echo itself
                default:
                    js.insert(js.begin() + static_cast<std::ptrdiff_t>(below(n + 1)),
                              Json{{"id", "x" + std::to_string(step)}, {"type", "action"}, {"text", "Nový."}});
                }
                if (forget) view->document().forgetLoadedText();
                load(below(4) == 0 ? js.dump(1) : js.dump(), std::to_string(step + 1));
                *found += view->document().known().size() - view->document().lastLoadReadElements();
            }
            states.push_back(*spEncodeElements(view->document().known()) + " | " + text());
        }
        return states;
    };
    std::size_t foundByBytes = 0, foundWhenForgotten = 0;
    const auto reading = run(true, &foundWhenForgotten);
    const auto finding = run(false, &foundByBytes);
    ASSERT_EQ(reading.size(), finding.size());
    for (std::size_t i = 0; i < reading.size(); ++i) ASSERT_EQ(finding[i], reading[i]) << "step " << i;
    EXPECT_EQ(foundWhenForgotten, 0u);
    EXPECT_GT(foundByBytes, 300u) << "most elements of most loads found by their bytes";
}

TEST_F(SPSync, FirstLoadScrollsToTheTopLaterLoadsKeepThePosition) {
    view->setContentInsetTop(64);
    host->setContentOffset({0, 300}, false);
    load(kThree, "1");
    EXPECT_EQ(host->contentOffset().y, -64);
    host->setContentOffset({0, 120}, false);
    load(R"([{"id":"s1","type":"scene","text":"EXT. LES - DEN"}])", "2");
    EXPECT_EQ(host->contentOffset().y, 120);
    host->setContentOffset({0, -500}, false);
    load(kThree, "3");
    EXPECT_EQ(host->contentOffset().y, -64) << "never above the top";
}

TEST_F(SPSync, AppendInsertsAfterTheLastParagraphOnly) {
    load(kThree, "1");
    watchStorage();
    load(R"([{"id":"s1","type":"scene","text":"INT. BYT - NOC"},{"id":"a1","type":"action","text":"Jana vejde."},
            {"id":"c1","type":"character","text":"JANA"},{"id":"d1","type":"dialogue","text":"Ahoj."}])",
         "2");
    EXPECT_EQ(text(), "INT. BYT - NOC\nJana vejde.\nJANA\nAhoj.");
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0], (text::TextRange{31, 6})) << "nothing before the old end was replaced";
    EXPECT_EQ(ids(), (std::vector<std::string>{"s1", "a1", "c1", "d1"}));
    EXPECT_FALSE(view->document().tail().has_value());
}

TEST_F(SPSync, AppendAfterAnEmptyLastParagraphKeepsIt) {
    load(R"([{"id":"s1","type":"scene","text":"INT. BYT"},{"id":"e1","type":"action","text":""}])", "1");
    ASSERT_TRUE(view->document().tail().has_value());
    EXPECT_EQ(view->document().tail()->id, "e1");
    load(R"([{"id":"s1","type":"scene","text":"INT. BYT"},{"id":"e1","type":"action","text":""},
            {"id":"c1","type":"character","text":""}])",
         "2");
    EXPECT_EQ(text(), "INT. BYT\n\n");
    EXPECT_EQ(ids(), (std::vector<std::string>{"s1", "e1", "c1"}));
    EXPECT_EQ(view->document().tail()->id, "c1") << "the last, empty element is the new tail";
}

TEST_F(SPSync, RemovingTheTailTakesItsLineFeed) {
    load(kThree, "1");
    load(R"([{"id":"s1","type":"scene","text":"INT. BYT - NOC"},{"id":"a1","type":"action","text":"Jana vejde."}])",
         "2");
    EXPECT_EQ(text(), "INT. BYT - NOC\nJana vejde.");
    EXPECT_FALSE(view->document().tail().has_value());

    load(R"([{"id":"s1","type":"scene","text":""},{"id":"a1","type":"action","text":"Jana vejde."}])", "3");
    load(R"([{"id":"s1","type":"scene","text":""}])", "4");
    EXPECT_EQ(text(), "");
    ASSERT_TRUE(view->document().tail().has_value());
    EXPECT_EQ(view->document().tail()->id, "s1") << "an empty last element becomes the tail";
}

TEST_F(SPSync, AMiddleChangeReplacesOnlyThatParagraph) {
    load(kThree, "1");
    caret(30); // in "JANA"
    watchStorage();
    load(R"([{"id":"s1","type":"scene","text":"INT. BYT - NOC"},{"id":"a1","type":"action","text":"Petr odejde pryč."},
            {"id":"c1","type":"character","text":"JANA"}])",
         "2");
    EXPECT_EQ(text(), "INT. BYT - NOC\nPetr odejde pryč.\nJANA");
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0], (text::TextRange{15, 18}));
    EXPECT_EQ(caretAt(), 33 + 3) << "the caret stays in c1 at offset 3";
}

// Each load's elements go into the read-back as they were written: the next
// read-back after a load that changes elements in place (same ids, other
// text, type, flags, links, spans or notes) reads what the text now holds,
// never what the load before left behind, and the patch after typing carries it.
TEST_F(SPSync, TheReadBackAfterALoadIsTheTextsNotAnEarlierLoads) {
    const std::vector<std::string> docs{
        kThree,
        R"([{"id":"s1","type":"scene","text":"EXT. LES – DEN","link":{"kind":"location","id":"l1","name":"Les"}},
            {"id":"a1","type":"character","text":"PETR","dual":true},{"id":"c1","type":"dialogue","text":"Ne.\nNikdy."}])",
        R"([{"id":"s1","type":"scene","text":"EXT. LES – DEN","pageBreak":true},
            {"id":"a1","type":"action","text":"Petr odejde.","spans":[{"s":0,"e":4,"b":true}]},
            {"id":"c1","type":"action","text":"Jana zůstane.","notes":[{"id":"n1","s":0,"e":4,"color":"blue","text":"A"}]},
            {"id":"d1","type":"dialogue","text":""}])",
        R"([{"id":"a1","type":"action","text":"Petr odejde."},{"id":"s1","type":"shot","text":"DETAIL"},
            {"id":"c1","type":"action","text":"Jana zůstane.","notes":[{"id":"n1","s":0,"e":4,"color":"red","text":"B"}]}])",
        kThree};
    int revision = 1;
    for (const std::string& doc : docs) {
        load(doc, std::to_string(revision++));
        EXPECT_EQ(view->document().readElements(), elements()) << doc;
        EXPECT_EQ(view->document().known(), elements()) << doc;
    }
    // Typing after the last load: the patch holds the typed text, not the loaded one.
    caret(26);
    type(u"!");
    settle();
    const std::vector<SPElement> now = elements();
    EXPECT_EQ(now[1].text, "Jana vejde.!");
    EXPECT_EQ(view->document().readElements(), now);
    EXPECT_EQ(view->document().known(), now) << "the patch went out with the typed letter";
}

// An echo under a new revision keeps the committed document text as it was
// (not copied again); the next commit still sees a text that changes.
TEST_F(SPSync, AnEchoKeepsTheCommittedTextAndANewTextIsStillSeen) {
    load(kThree, "1");
    load(kThree, "2");
    ASSERT_TRUE(view->committedProps().has_value());
    EXPECT_EQ(view->committedProps()->elementsJson, kThree);
    EXPECT_EQ(view->committedProps()->revision, "2");
    const std::string other = R"([{"id":"s1","type":"scene","text":"EXT. LES"}])";
    load(other, "3");
    EXPECT_EQ(view->committedProps()->elementsJson, other);
    EXPECT_EQ(text(), "EXT. LES");
}

TEST_F(SPSync, LocalTypingSurvivesAnEchoOfAnotherChange) {
    load(kThree, "1");
    caret(26); // the end of "Jana vejde."
    type(u"!");
    ASSERT_TRUE(view->patches().patchPending());
    events.clear();
    // Before the patch left, JavaScript changed the character cue.
    load(R"([{"id":"s1","type":"scene","text":"INT. BYT - NOC"},{"id":"a1","type":"action","text":"Jana vejde."},
            {"id":"c1","type":"character","text":"PETR"}])",
         "2");
    EXPECT_EQ(text(), "INT. BYT - NOC\nJana vejde.!\nPETR");
    EXPECT_FALSE(history().canUndo()) << "a load that changes the text clears the history";
    EXPECT_EQ(count("onHistoryChange"), 1u);
    settle();
    ASSERT_EQ(count("onEditorPatch"), 1u);
    const Json patch = Json::parse(last("onEditorPatch")["patch"].get<std::string>());
    ASSERT_EQ(patch["upserts"].size(), 1u);
    EXPECT_EQ(patch["upserts"][0]["text"], "Jana vejde.!");
    EXPECT_EQ(patch["typingTag"], "a1");
}

TEST_F(SPSync, CaretFollowsItsElementAndClampsToItsText) {
    load(kThree, "1");
    caret(25); // a1, offset 10
    load(R"([{"id":"a0","type":"action","text":"Nový začátek."},{"id":"s1","type":"scene","text":"INT. BYT - NOC"},
            {"id":"a1","type":"action","text":"Jana."},{"id":"c1","type":"character","text":"JANA"}])",
         "2");
    const auto p = view->document().caretParagraph();
    ASSERT_TRUE(p.meta.has_value());
    EXPECT_EQ(p.meta->id, "a1");
    EXPECT_EQ(caretAt() - p.start, 5) << "offset 10 is past \"Jana.\": its end";
}

// The caret in the empty last paragraph follows that element too, and one
// whose element the load drops stays where the replacement began.
TEST_F(SPSync, CaretInTheEmptyLastParagraphFollowsItsElement) {
    load(R"([{"id":"s1","type":"scene","text":"INT. BYT - NOC"},{"id":"d1","type":"dialogue","text":""}])", "1");
    ASSERT_EQ(text(), "INT. BYT - NOC\n");
    caret(15);
    ASSERT_EQ(view->document().caretParagraph().meta->id, "d1");
    load(R"([{"id":"s1","type":"scene","text":"INT. BYT - NOC"},{"id":"a1","type":"action","text":"Jana."},
            {"id":"d1","type":"dialogue","text":""}])",
         "2");
    EXPECT_EQ(text(), "INT. BYT - NOC\nJana.\n");
    EXPECT_EQ(caretAt(), 21);
    EXPECT_EQ(view->document().caretParagraph().meta->id, "d1");

    caret(17); // a1, offset 2
    load(R"([{"id":"s1","type":"scene","text":"INT. BYT - NOC"},{"id":"c1","type":"character","text":"JANA"}])", "3");
    EXPECT_EQ(text(), "INT. BYT - NOC\nJANA");
    EXPECT_EQ(caretAt(), 15) << "a1 is gone: the start of what replaced it";
}

// Text paragraphs take their line height from their largest letters on
// every kind of load: the first, a middle change, an append after a text
// paragraph and one that removes the paragraphs after it.
TEST_F(SPSync, LoadedTextParagraphsHaveTheStyleOfTheirSizes) {
    const std::string big = R"({"id":"t1","type":"text","text":"Velké","spans":[{"s":0,"e":5,"size":24}]})";
    const std::string small = R"({"id":"t2","type":"text","text":"Malé","spans":[{"s":0,"e":4,"size":9}]})";
    const std::string scene = R"({"id":"s1","type":"scene","text":"INT. BYT - NOC"})";
    const std::string bigToo = R"({"id":"t3","type":"text","text":"Ó","spans":[{"s":0,"e":1,"size":30}]})";
    const std::vector<std::string> docs{"[" + big + "," + scene + "," + small + "]",
                                        "[" + big + "," + small + "," + scene + "]",
                                        "[" + big + "," + small + "," + scene + "," + bigToo + "]", "[" + small + "]"};
    int revision = 1;
    for (const std::string& doc : docs) {
        load(doc, std::to_string(revision++));
        ASSERT_EQ(view->document().known(), elements()) << doc;
        const text::TextStorage& storage = view->textView().storage();
        const text::AttributedString loaded = storage.substring({0, storage.length()});
        text::AttributedString restyled = loaded;
        view->styler().refreshTextParagraphStyles(restyled, {0, restyled.length()});
        EXPECT_TRUE(restyled == loaded) << doc;
    }
    const text::AttrDict first = view->textView().storage().attributes(0);
    const text::AttrDict plain = view->styler().attributes(SPParaMeta{}, SPMark{}, std::nullopt);
    const auto* style = first.paragraphStyle(text::kParagraphStyleKey());
    const auto* normal = plain.paragraphStyle(text::kParagraphStyleKey());
    ASSERT_TRUE(style && normal);
    EXPECT_LT(style->minimumLineHeight, normal->minimumLineHeight) << "the small letters' line";
}

TEST_F(SPSync, ParagraphWithoutMetadataNeverShiftsTheReplacement) {
    load(kThree, "1");
    // A paragraph that lost its metadata (no element) sits before "JANA".
    text::TextStorage& s = view->textView().storage();
    s.insert(27, text::AttributedString(u"sirotek\n"));
    ASSERT_EQ(text(), "INT. BYT - NOC\nJana vejde.\nsirotek\nJANA");
    load(R"([{"id":"s1","type":"scene","text":"INT. BYT - NOC"},{"id":"a1","type":"action","text":"Jana vejde."},
            {"id":"c1","type":"character","text":"PETR"}])",
         "2");
    EXPECT_EQ(text(), "INT. BYT - NOC\nJana vejde.\nsirotek\nPETR") << "only c1's own paragraph is replaced";
    EXPECT_EQ(ids(), (std::vector<std::string>{"s1", "a1", "c1"}));
}

TEST_F(SPSync, DecodingRepairsIdsAndFallsBackToOneScene) {
    ScopedLogCapture logs;
    load(R"([{"id":"x","text":"a"},{"id":"x","text":"b"},{"id":"","text":"c"},5,{"id":"y","type":"cut","text":"d"}])",
         "1");
    const auto got = ids();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], "x");
    EXPECT_NE(got[1], "x");
    EXPECT_EQ(got[1].rfind("el_", 0), 0u);
    EXPECT_EQ(got[2].rfind("el_", 0), 0u);
    EXPECT_EQ(types()[3], "transition");

    load("nejde o JSON", "2");
    EXPECT_EQ(ids().size(), 4u) << "an undecodable document is ignored";
    EXPECT_TRUE(logs.contains("Nelze přečíst elementsJson"));
    EXPECT_EQ(view->appliedRevision(), "2");

    load("[]", "3");
    ASSERT_EQ(types(), (std::vector<std::string>{"scene"}));
    EXPECT_EQ(text(), "");
}

// The JavaScript side: its copy is what it sent, then every patch applied.
class SPSyncMirror : public sptest::EditorFixture {
protected:
    std::vector<SPElement> mirror;
    std::size_t applied = 0;
    void send(const std::string& json, const std::string& revision) {
        auto list = spDecodeElements(json);
        ASSERT_TRUE(list.has_value());
        mirror = *list;
        applied = events.size();
        load(json, revision);
    }
    void applyPatches() {
        for (; applied < events.size(); ++applied) {
            if (events[applied].name != "onEditorPatch") continue;
            const Json patch = Json::parse(events[applied].payload["patch"].get<std::string>());
            auto upserts = spDecodeElements(patch["upserts"].dump());
            ASSERT_TRUE(upserts.has_value());
            std::unordered_map<std::string, SPElement> byId; // a repeated id: the later one
            std::vector<std::string> order;
            for (const SPElement& e : mirror) {
                byId[e.id] = e;
                order.push_back(e.id);
            }
            for (const Json& id : patch["removedIds"]) byId.erase(id.get<std::string>());
            for (const SPElement& e : *upserts) byId[e.id] = e;
            if (patch.contains("order")) order = patch["order"].get<std::vector<std::string>>();
            mirror.clear();
            for (const std::string& id : order)
                if (auto it = byId.find(id); it != byId.end()) mirror.push_back(it->second);
        }
    }
};

// What the editor repairs in a loaded document (an empty list, empty or
// repeated ids, elements cleaned in what they say) reaches the JavaScript
// side as a patch; a flag or list left out only in how it is written does not.
TEST_F(SPSyncMirror, RepairsOfALoadReachJavaScript) {
    send("[]", "1");
    settle();
    applyPatches();
    ASSERT_EQ(elements().size(), 1u);
    EXPECT_EQ(mirror, elements()) << "the one fresh scene";

    send(R"([{"id":"a","type":"action","text":"Jedna."},{"id":"a","type":"action","text":"Dvě."},)"
         R"({"id":"","type":"dialogue","text":"Tři."},{"id":"b","type":"action","text":"Čtyři."}])",
         "2");
    settle();
    applyPatches();
    ASSERT_EQ(elements().size(), 4u);
    EXPECT_EQ(mirror, elements()) << "renamed ids";

    // Later patches name the new ids, which the JavaScript side has.
    caret(view->textView().storage().string().find(u"Dvě.") + 4);
    type(u" A dost.");
    settle();
    applyPatches();
    EXPECT_EQ(mirror, elements()) << "typed after the load";

    send(R"([{"id":"a","type":"záběr?","text":"Jedna."},{"id":"b","type":"action","text":"Dvě.","dual":true},)"
         R"({"id":"c","type":"scene","text":"INT. BYT","link":{"kind":"cast","id":"jana"}},)"
         R"({"id":"d","type":"action","text":"Tři.","align":"nahoru","spans":[{"s":0,"e":99,"b":true}]},)"
         R"({"id":"e","type":"action","text":"Čtyři."}])",
         "3");
    settle();
    applyPatches();
    ASSERT_EQ(elements().size(), 5u);
    EXPECT_EQ(mirror, elements()) << "cleaned elements";

    const std::size_t before = events.size();
    send(R"([{"id":"a","type":"transition","text":"Jedna.","pageBreak":false,"spans":[]},)"
         R"({"id":"b","type":"action","text":"Dvě.","dual":false}])",
         "4");
    settle();
    EXPECT_EQ(std::count_if(events.begin() + static_cast<std::ptrdiff_t>(before), events.end(),
                            [](const sptest::Event& e) { return e.name == "onEditorPatch"; }),
              0)
        << "only written otherwise";
}

TEST_F(SPSync, NotesAndDualSidesOfALoad) {
    load(R"([{"id":"c1","type":"character","text":"JANA"},{"id":"d1","type":"dialogue","text":"Ahoj.",
              "notes":[{"id":"n1","s":0,"e":4,"color":"blue","text":"pozor"}]},
             {"id":"c2","type":"character","text":"PETR","dual":true},{"id":"d2","type":"dialogue","text":"Čau."}])",
         "1");
    EXPECT_EQ(view->document().notes().at("n1").text, "pozor");
    EXPECT_EQ(view->styler().noteColors.at("n1"), "blue");
    EXPECT_EQ(view->styler().dualSides.at("c1"), SPDualSide::left);
    EXPECT_EQ(view->styler().dualSides.at("c2"), SPDualSide::right);
}

TEST_F(SPSync, SelectionReport) {
    load(R"([{"id":"s1","type":"scene","text":"INT. BYT"},{"id":"t1","type":"text","text":"abc",
              "spans":[{"s":0,"e":3,"b":true,"size":20,"color":"#0040DD"}]},{"id":"a1","type":"action","text":"xyz","align":"center"}])",
         "1");
    events.clear();
    select(10, 5); // "bc\nxy"
    Json sel = last("onEditorSelection");
    EXPECT_EQ(sel["elementId"], "t1");
    EXPECT_EQ(sel["start"], 1);
    EXPECT_EQ(sel["activeType"], "text");
    EXPECT_EQ(sel["end"], 3);
    EXPECT_EQ(sel["endElementId"], "a1");
    EXPECT_EQ(sel["endOffset"], 2);
    EXPECT_EQ(sel["text"], "bc\nxy");
    EXPECT_EQ(sel["marks"]["b"], false) << "\"xy\" is not bold";
    EXPECT_EQ(sel["marks"]["size"], 20);
    EXPECT_EQ(sel["marks"]["color"], "#0040DD");

    caret(17);
    sel = last("onEditorSelection");
    EXPECT_EQ(sel["elementId"], "a1");
    EXPECT_EQ(sel["align"], "center");
    EXPECT_EQ(sel["marks"]["size"], 12);
    EXPECT_TRUE(sel["marks"]["color"].is_null());
    EXPECT_FALSE(sel.contains("endElementId"));
}

TEST_F(SPSync, ReportedTextStopsAt4000UnitsWithoutSplittingAPair) {
    // 3999 letters, then a pair that straddles the limit.
    std::string longText(3999, 'a');
    longText += "\xF0\x9F\x8E\xAC"; // U+1F3AC, two UTF-16 units
    longText += "bbb";
    load(R"([{"id":"a1","type":"action","text":")" + longText + R"("}])", "1");
    select(0, 4004);
    const std::string sent = last("onEditorSelection")["text"];
    EXPECT_EQ(sent, std::string(3999, 'a')) << "the pair is left out whole";
    EXPECT_TRUE(spIsWellFormedUtf8(sent));
}

} // namespace
} // namespace tarn
