// Copy, cut and paste with the private elements type beside plain text.
#include "editor/sp_editor_test_util.h"

namespace tarn {
namespace {

using sptest::kThree;

// The loaded text puts s1 at 0..14, a1 at 15..26 and c1 at 27..31, each end being the line feed or
// the end of the text. The ranges in the tests count from these.
class SPClipboard : public sptest::EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        load(R"([{"id":"s1","type":"scene","text":"INT. BYT - NOC"},)"
             R"({"id":"a1","type":"action","text":"Jana vejde.","spans":[{"s":0,"e":4,"b":true}],)"
             R"("notes":[{"id":"n1","s":5,"e":10,"color":"blue","text":"pozor"}]},)"
             R"({"id":"c1","type":"character","text":"JANA"}])",
             "1");
        events.clear();
    }
    // Gives an empty list both when the private type is absent and when it does not decode, so a
    // size check fails before an element is read.
    std::vector<SPElement> copied() const {
        auto data = pasteboard->data(kSPElementsType);
        if (!data) return {};
        auto decoded = spDecodeElements(*data);
        return decoded ? *decoded : std::vector<SPElement>{};
    }
};

TEST_F(SPClipboard, APieceOfOneParagraphPastesAsText) {
    select(15, 4); // "Jana"
    view->commands().copySelection(false);
    EXPECT_EQ(pasteboard->string(), "Jana");
    ASSERT_EQ(copied().size(), 1u);
    // The private data is there even for a piece of a paragraph, with the original id. Pasting
    // still takes the text route, since one partial paragraph must not bring its own type or break
    // the line.
    EXPECT_EQ(copied()[0].id, "a1");
    caret(31);
    view->commands().pasteFromPasteboard();
    EXPECT_EQ(text(), "INT. BYT - NOC\nJana vejde.\nJANAJana");
    EXPECT_EQ(types().back(), "character") << "it takes the type of the paragraph it lands in";
    EXPECT_EQ(history().undoActionName(), "Vložit");
}

TEST_F(SPClipboard, TwoParagraphsPasteAsElementsInOneUndoStep) {
    // 14 + 1 + 11 + 1 = 27, so the selection ends at the start of "JANA" and touches c1 without
    // holding any of it.
    select(0, 27); // the scene heading and the action, with their line feeds
    view->commands().copySelection(false);
    ASSERT_EQ(copied().size(), 2u) << "the empty piece after the last line feed is left out";
    EXPECT_EQ(*pasteboard->string(), "INT. BYT - NOC\nJana vejde.\n");

    caret(27); // the start of "JANA"
    view->commands().pasteFromPasteboard();
    EXPECT_EQ(text(), "INT. BYT - NOC\nJana vejde.\nINT. BYT - NOC\nJana vejde.\nJANA");
    const auto els = elements();
    ASSERT_EQ(els.size(), 5u);
    EXPECT_EQ(els[2].type, "scene");
    // The originals are still in the document, so the copies need new ids; keeping s1 and a1 would
    // make two elements share one.
    EXPECT_EQ(els[2].id.rfind("el_", 0), 0u);
    EXPECT_EQ(els[3].id.rfind("el_", 0), 0u);
    ASSERT_TRUE(els[3].spans.has_value());
    EXPECT_EQ(els[3].spans->at(0).b, true);
    ASSERT_TRUE(els[3].notes.has_value());
    EXPECT_EQ(els[3].notes->at(0).id.rfind("nt_", 0), 0u) << "notes get fresh ids";
    EXPECT_EQ(els[3].notes->at(0).text, "pozor");
    EXPECT_EQ(history().undoCount(), 1u);
    EXPECT_EQ(history().undoActionName(), "Vložit");
    view->typing().performUndo();
    EXPECT_EQ(text(), "INT. BYT - NOC\nJana vejde.\nJANA");
}

TEST_F(SPClipboard, ElementsGoBetweenTheHalvesOrFirst) {
    select(0, 27);
    view->commands().copySelection(false);
    // 15 + 4 = 19 falls inside a1, which splits into "Jana" and " vejde." with the pasted elements
    // in between. Split and insertion share one undo step.
    caret(19); // "Jana| vejde."
    view->commands().pasteFromPasteboard();
    EXPECT_EQ(text(), "INT. BYT - NOC\nJana\nINT. BYT - NOC\nJana vejde.\n vejde.\nJANA");
    EXPECT_EQ(history().undoCount(), 1u);
    view->typing().performUndo();
    EXPECT_EQ(text(), "INT. BYT - NOC\nJana vejde.\nJANA");

    // At the start of a paragraph there is nothing to split off, so no empty paragraph appears
    // before the copies.
    caret(0);
    view->commands().pasteFromPasteboard();
    EXPECT_EQ(text(), "INT. BYT - NOC\nJana vejde.\nINT. BYT - NOC\nJana vejde.\nJANA");
    EXPECT_EQ(ids()[2], "s1") << "the originals follow the pasted copies";
}

TEST_F(SPClipboard, PastingOverASelectionUndoesTogether) {
    select(0, 27);
    view->commands().copySelection(false);
    // Removing "AN" leaves "JA" with the caret at 28, and the elements then go between "J" and
    // "A". Removal, split and insertion must undo together, bringing back the selection as well as
    // the text.
    select(28, 2); // "AN"
    view->commands().pasteFromPasteboard();
    EXPECT_EQ(text(), "INT. BYT - NOC\nJana vejde.\nJ\nINT. BYT - NOC\nJana vejde.\nA");
    EXPECT_EQ(history().undoCount(), 1u);
    view->typing().performUndo();
    EXPECT_EQ(text(), "INT. BYT - NOC\nJana vejde.\nJANA");
    EXPECT_EQ(view->textView().selectedRange(), (text::TextRange{28, 2}));
}

TEST_F(SPClipboard, PlainTextFromElsewhereBecomesParagraphs) {
    // With no private type the text is split at its line breaks, and \r\n counts as one. The first
    // piece joins "JANA" and the other two become paragraphs, so 3 + 2 = 5.
    pasteboard->setItem({{kSPPlainTextType, "jedna\r\ndva\ntři"}});
    caret(31);
    view->commands().pasteFromPasteboard();
    EXPECT_EQ(text(), "INT. BYT - NOC\nJana vejde.\nJANAjedna\ndva\ntři");
    EXPECT_EQ(ids().size(), 5u);
}

TEST_F(SPClipboard, CutRemovesAndReadOnlyCutOnlyCopies) {
    select(15, 5);
    view->commands().copySelection(true);
    EXPECT_EQ(text(), "INT. BYT - NOC\nvejde.\nJANA");
    EXPECT_EQ(history().undoActionName(), "Vyjmout");

    view->setReadOnly(true);
    view->commitProps();
    select(0, 3);
    // Cutting in a read-only editor still fills the pasteboard but leaves the text alone; pasting
    // is refused altogether.
    view->commands().copySelection(true);
    EXPECT_EQ(pasteboard->string(), "INT");
    EXPECT_EQ(text(), "INT. BYT - NOC\nvejde.\nJANA");
    view->commands().pasteFromPasteboard();
    EXPECT_EQ(text(), "INT. BYT - NOC\nvejde.\nJANA");
}

TEST_F(SPClipboard, UndecodablePrivateDataFallsBackToText) {
    // The private type is preferred when it decodes. Here it does not, and the plain text beside
    // it must be used instead of the paste being dropped.
    pasteboard->setItem({{kSPPlainTextType, "x"}, {kSPElementsType, "{rozbité"}});
    caret(31);
    view->commands().pasteFromPasteboard();
    EXPECT_EQ(text(), "INT. BYT - NOC\nJana vejde.\nJANAx");
}

} // namespace
} // namespace tarn
