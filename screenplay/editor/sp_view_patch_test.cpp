// Patches sent back, and the visible-element report.
#include <functional>
#include <random>
#include <set>

#include "editor/sp_editor_test_util.h"

namespace tarn {
namespace {

using sptest::kThree;

// Starts each test from three loaded elements: a heading at 0 to 14, an action at 15 to 26 and a
// character at 27 to 31, each but the last followed by a line feed. The offsets in the tests rely
// on this.
class SPPatches : public sptest::EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        load(kThree, "1");
        // Drops what the load itself sent, so the counts cover only the test's own edits.
        events.clear();
    }
    // The patch travels as a JSON string inside the event, so it is parsed a second time.
    Json lastPatch() const { return Json::parse(last("onEditorPatch")["patch"].get<std::string>()); }
};

TEST_F(SPPatches, AnInsertedElementSendsTheOrder) {
    // Offset 19 is four characters into the action, so Enter splits it into "Jana" and " vejde.".
    // Both halves are upserts, and the order lists four ids instead of three.
    caret(19);
    enter();
    settle();
    const Json p = lastPatch();
    EXPECT_EQ(p["upserts"].size(), 2u);
    ASSERT_TRUE(p.contains("order"));
    EXPECT_EQ(p["order"].size(), 4u);
    EXPECT_FALSE(p.contains("typingTag"));
    EXPECT_EQ(view->document().known(), elements());
}

TEST_F(SPPatches, RepeatedIdsAreMadeUniqueFirstOneKeepsIt) {
    text::TextStorage& s = view->textView().storage();
    const SPParaMeta clone{"s1", SPElementType::action, {}, false, false, {}};
    // Gives the action the heading's id; 12 covers its 11 characters and the line feed. The flush
    // then has to find a new id for the second paragraph, and "a1", no longer in the text, is
    // reported as removed.
    clone.apply(s, {15, 12});
    view->patches().flushPatch();
    const auto got = ids();
    EXPECT_EQ(got[0], "s1");
    EXPECT_NE(got[1], "s1");
    const Json p = lastPatch();
    EXPECT_EQ(p["removedIds"], (Json{"a1"}));
}

TEST_F(SPPatches, APatchThatCannotBeEncodedIsKeptForTheNextFlush) {
    ScopedLogCapture logs;
    view->patches().setPatchEncoder(
        [](const SPPatch&) -> json::JsonResult<std::string> { return unexpected(json::makeError("", "nelze")); });
    caret(26);
    type(u"!");
    settle();
    EXPECT_EQ(count("onEditorPatch"), 0u);
    EXPECT_TRUE(logs.contains("Změny editoru nelze zakódovat"));
    EXPECT_EQ(view->document().known()[1].text, "Jana vejde.") << "known still lacks the unsent edit";

    // No further edit is made: the change goes out only because the failed flush left known()
    // where it was, so the next comparison finds it again.
    view->patches().setPatchEncoder([](const SPPatch& p) { return spEncodePatch(p); });
    view->patches().flushPatch();
    ASSERT_EQ(count("onEditorPatch"), 1u);
    EXPECT_EQ(lastPatch()["upserts"][0]["text"], "Jana vejde.!");
}

TEST_F(SPPatches, NothingToSendSendsNothing) {
    view->patches().flushPatch();
    EXPECT_EQ(count("onEditorPatch"), 0u);
}

TEST_F(SPPatches, VisibleElementIsThrottledWhileScrolling) {
    // Tall enough to scroll: 200 actions.
    std::string doc = "[";
    for (int i = 0; i < 200; ++i)
        doc += std::string(i ? "," : "") + R"({"id":"p)" + std::to_string(i) + R"(","text":"řádek"})";
    doc += "]";
    load(doc, "2");
    events.clear();
    // Moves past the throttle interval, so that the first scroll reports at once.
    clock.advance(1);

    const double lineStep = 32; // a line and one line of space before it, at scale 1
    // Scrolls to 320, which is 208 below the margin. Lines are 16 high and 32 apart, so p6 spans
    // 192 to 208, and the probe one point further down falls to p7.
    host->userScroll(10 * lineStep);
    auto sent = payloads("onEditorVisible");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["elementId"], "p7") << "112 points of page margin above the first line";

    host->userScroll(11 * lineStep + 1); // within 0.15 s: the end of the drag reports at once
    EXPECT_EQ(count("onEditorVisible"), 2u);
    clock.advance(0.15);
    EXPECT_EQ(count("onEditorVisible"), 2u) << "the trailing report found nothing new";

    // Scrolls inside the quiet period leave one trailing report.
    clock.advance(1);
    // A report restarts the quiet period even when it sends nothing, which puts both scrolls below
    // inside it.
    view->patches().reportVisibleElement(false);
    const auto before = count("onEditorVisible");
    // The first scroll schedules the trailing report and the second finds it pending, so one event
    // goes out, for the final position.
    host->setContentOffset({0, 40 * lineStep}, false);
    host->setContentOffset({0, 41 * lineStep}, false);
    EXPECT_EQ(count("onEditorVisible"), before);
    clock.advance(0.16);
    EXPECT_EQ(count("onEditorVisible"), before + 1);

    view->patches().reportVisibleElement(false);
    EXPECT_EQ(count("onEditorVisible"), before + 1) << "same element and offset: not sent";
    // A forced report skips the comparison with the last one sent.
    view->patches().reportVisibleElement(true);
    EXPECT_EQ(count("onEditorVisible"), before + 2);
}

} // namespace
} // namespace tarn

namespace tarn {
namespace {

// The read-back re-reads only what changed; after any mix of edits it must
// equal a read of the whole text.
TEST_F(SPPatches, IncrementalReadBackEqualsAFullRead) {
    // The fixed seed makes a failing step repeat on the next run.
    std::mt19937 rng(7);
    // Both ends are included, so pick(9) reaches ten cases, the default among them, and pick(7)
    // covers the eight commands. The lower bound of 0 keeps the distribution's range valid.
    auto pick = [&](std::int64_t n) {
        return std::uniform_int_distribution<std::int64_t>(0, std::max<std::int64_t>(0, n))(rng);
    };
    const char* commands[] = {
        R"({"kind":"setType","type":"dialogue"})",
        R"({"kind":"toggleMark","mark":"b"})",
        R"({"kind":"quick","action":"cut"})",
        R"({"kind":"togglePageBreak"})",
        R"({"kind":"insertElements","afterId":"a1","elements":[{"id":"n","text":"vloženo"},{"id":"m","type":"scene","text":""}]})",
        R"({"kind":"addNote","note":{"text":"n"}})",
        R"({"kind":"undo"})",
        R"({"kind":"redo"})",
    };
    for (int step = 0; step < 400; ++step) {
        const std::int64_t length = view->textView().storage().length();
        switch (pick(9)) {
        case 0:
            caret(pick(length));
            type(u"ab");
            break;
        case 1:
            caret(pick(length));
            enter();
            break;
        case 2:
            caret(pick(length));
            backspace();
            break;
        case 3:
            select(pick(length), pick(12));
            backspace();
            break;
        case 4:
            select(pick(length), pick(30));
            command(commands[pick(7)]);
            break;
        case 5:
            caret(pick(length));
            view->typing().lineBreakAction();
            break;
        case 6:
            select(pick(length), pick(40));
            view->commands().copySelection(false);
            caret(pick(length));
            view->commands().pasteFromPasteboard();
            break;
        // Longer than the 0.1 s patch delay, so pending patches go out in the middle of the run
        // and move known() on.
        case 7: clock.advance(0.2); break;
        case 8:
            // Reloads the editor's own elements under a new revision, at most eight times in 400
            // steps, so most edits still build on a warm cache.
            if (step % 50 == 0) load(*spEncodeElements(elements()), "r" + std::to_string(step));
            break;
        default:
            // Adding a paragraph at the end offsets the deletions and leaves an empty last
            // paragraph, whose metadata lives in the tail and not in the text.
            caret(length);
            enter();
            break;
        }
        // Comparing on every third step lets several edits merge into one changed span before it
        // is read.
        if (step % 3 == 0) {
            ASSERT_EQ(view->document().readElements(), elements()) << "step " << step;
        }
    }
    view->patches().flushPatch();
    EXPECT_EQ(view->document().known(), elements());
}

} // namespace
} // namespace tarn

namespace tarn {
namespace {

// A note's body lives once, by id, for every paragraph that carries the id:
// changing it through one paragraph changes what the others read back too,
// and every element whose read-back changed goes out in the patch.
TEST_F(SPPatches, ANoteBodyChangedElsewhereResendsEveryElementCarryingIt) {
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    // Neither change touches the text of "a1", so its read-back can only be refreshed through the
    // shared note id.
    const Case cases[] = {
        {"addNote reusing the id",
         [this] {
             select(27, 4); // "JANA"
             command(R"({"kind":"addNote","note":{"id":"n1","color":"red","text":"druhá"}})");
         }},
        {"insertElements bringing the id",
         [this] {
             command(R"({"kind":"insertElements","elements":[{"id":"x1","type":"action","text":"Venku prší.",)"
                     R"("notes":[{"id":"n1","s":0,"e":5,"color":"red","text":"druhá"}]}]})");
         }},
    };
    for (const Case& c : cases) {
        // A fresh editor for each case keeps the first case's note body out of the second.
        make();
        load(
            R"([{"id":"s1","type":"scene","text":"INT. BYT - NOC"},)"
            R"({"id":"a1","type":"action","text":"Jana vejde.","notes":[{"id":"n1","s":0,"e":4,"color":"blue","text":"první"}]},)"
            R"({"id":"c1","type":"character","text":"JANA"}])",
            "1");
        settle();
        events.clear();
        view->document().readElements(); // the cache is warm, as between bursts
        c.change();
        settle();
        ASSERT_EQ(count("onEditorPatch"), 1u) << c.name;
        std::set<std::string> upserted;
        // The patch is held in a variable because a loop straight over lastPatch()["upserts"]
        // would refer into a temporary that is already gone.
        const Json patch = lastPatch();
        for (const Json& e : patch["upserts"]) upserted.insert(e["id"].get<std::string>());
        EXPECT_TRUE(upserted.count("a1")) << c.name << ": the other paragraph with the note";
        EXPECT_TRUE(view->document().known() == elements()) << c.name;
        EXPECT_TRUE(view->document().readElements() == elements()) << c.name;
    }
}

// A load that leaves the elements as they are keeps the read-back: the next
// patch re-reads only what was typed after it.
TEST_F(SPPatches, AnEchoLoadKeepsTheReadBack) {
    caret(26);
    type(u"!");
    settle();
    ASSERT_EQ(count("onEditorPatch"), 1u);
    // Loads back exactly what was last sent, as an echo from the JavaScript layer would.
    load(*spEncodeElements(view->document().known()), "2");
    // Offset 14 is the end of the heading, so the edit stays inside one paragraph and the other
    // two must come from the cache.
    caret(14);
    type(u"?");
    view->document().readElements();
    EXPECT_EQ(view->document().lastReadParagraphs(), 1u) << "only the typed paragraph";
    settle();
    EXPECT_EQ(lastPatch()["upserts"].size(), 1u);
    EXPECT_EQ(view->document().known(), elements());

    // A load that changes a note body under unchanged text is still read again.
    load(
        R"([{"id":"s1","type":"scene","text":"INT. BYT - NOC?"},)"
        R"({"id":"a1","type":"action","text":"Jana vejde.!","notes":[{"id":"n9","s":0,"e":4,"color":"blue","text":"a"}]},)"
        R"({"id":"c1","type":"character","text":"JANA"}])",
        "3");
    EXPECT_EQ(view->document().readElements(), elements());
    // Differs from the load before only in the note's body, "a" to "b". Text and ranges are the
    // same, so comparing the bodies is what reveals the change.
    load(
        R"([{"id":"s1","type":"scene","text":"INT. BYT - NOC?"},)"
        R"({"id":"a1","type":"action","text":"Jana vejde.!","notes":[{"id":"n9","s":0,"e":4,"color":"blue","text":"b"}]},)"
        R"({"id":"c1","type":"character","text":"JANA"}])",
        "4");
    EXPECT_EQ(view->document().readElements(), elements());
    EXPECT_EQ(view->document().readElements()[1].notes->at(0).text, "b");
}

} // namespace
} // namespace tarn
