#include "rich-text/rich_text_editor.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <QTextCursor>

#include <gtest/gtest.h>

#include "core/json_fields.h"
#include "core/scheduler.h"
#include "host/host_screen_test_support.h"
#include "host/js_runtime.h"
#include "host/module_registry.h"
#include "host/test_modules.h"
#include "host/wrong_type_test_support.h"
#include "rich-text/tarn_rich_text_module.h"

namespace tarn::richtext {
namespace {

// The editor with every report it sends, in order, as text.
struct EditorProbe {
    RichTextEditor editor;
    std::vector<std::string> events;
    EditorProbe() {
        editor.onDocChange = [this](const std::string& d) { events.push_back("doc " + d); };
        editor.onDone = [this](const std::string& d) { events.push_back("done " + d); };
        editor.onHeight = [this](double h) { events.push_back("height " + std::to_string(static_cast<int>(h))); };
        editor.onMention = [this](bool a, const std::string& q) {
            events.push_back(std::string("mention ") + (a ? "on " : "off ") + q);
        };
        editor.resize(300, 40);
        editor.show();
        QApplication::setActiveWindow(&editor);
        editor.setFocus();
        events.clear();
    }
    std::vector<std::string> take(const std::string& prefix = "") {
        std::vector<std::string> out, rest;
        for (auto& e : events) (e.starts_with(prefix) ? out : rest).push_back(e);
        events = rest;
        return out;
    }
    void select(int from, int to) {
        QTextCursor c = editor.textCursor();
        c.setPosition(from);
        c.setPosition(to, QTextCursor::KeepAnchor);
        editor.setTextCursor(c);
    }
    std::string doc() const { return editor.document().value_or("<none>"); }
};

TEST(RichTextEditor, OneDocumentReportPerPauseInTyping) {
    VirtualClock clock;
    ScopedMainQueue scope(clock);
    EditorProbe p;
    QTest::keyClick(&p.editor, Qt::Key_A);
    clock.advance(0.1);
    QTest::keyClick(&p.editor, Qt::Key_B);
    clock.advance(0.2);
    QTest::keyClick(&p.editor, Qt::Key_C);
    clock.advance(0.24);
    EXPECT_TRUE(p.take("doc").empty());
    clock.advance(0.02);
    EXPECT_EQ(p.take("doc"), (std::vector<std::string>{R"(doc [{"t":"text","s":"abc"}])"}));

    // Ending editing while a report is pending: "onDone" at once, no report after it.
    QTest::keyClick(&p.editor, Qt::Key_D);
    p.editor.applyCommand(R"({"seq":1,"kind":"blur"})");
    EXPECT_EQ(p.take("done"), (std::vector<std::string>{R"(done [{"t":"text","s":"abcd"}])"}));
    clock.advance(1);
    EXPECT_TRUE(p.take("doc").empty());
}

TEST(RichTextEditor, InitialOnceAndCommandSequence) {
    VirtualClock clock;
    ScopedMainQueue scope(clock);
    EditorProbe p;
    p.editor.setInitial("not json");
    p.editor.setInitial(R"([{"t":"text","s":"late"}])");
    EXPECT_EQ(p.doc(), R"([{"t":"text","s":""}])");
    clock.advance(1);
    EXPECT_TRUE(p.take("doc").empty()); // loading is not an edit

    QTest::keyClicks(&p.editor, "ab");
    p.select(0, 2);
    const std::string bold = R"({"seq":5,"kind":"mark","mark":{"b":true}})";
    p.editor.applyCommand(bold);
    EXPECT_EQ(p.doc(), R"([{"t":"text","s":"ab","b":true}])");
    p.editor.applyCommand(bold); // same seq: nothing
    EXPECT_EQ(p.doc(), R"([{"t":"text","s":"ab","b":true}])");
    p.editor.applyCommand(R"({"seq":6,"kind":"unknown"})");                 // uses up its number
    p.editor.applyCommand(R"({"seq":7,"kind":"mark","mark":{"b":"yes"}})"); // does not decode: ignored
    p.editor.applyCommand(bold);                                            // 5 after 6: carried out, toggles off
    EXPECT_EQ(p.doc(), R"([{"t":"text","s":"ab"}])");
}

TEST(RichTextEditor, BoldOnASelectionAndOnTheCaret) {
    VirtualClock clock;
    ScopedMainQueue scope(clock);
    EditorProbe p;
    QTest::keyClicks(&p.editor, "hello");
    clock.advance(1);
    p.take();
    // A selection whose first character is bold loses bold everywhere.
    p.select(0, 1);
    p.editor.applyMark({.b = true});
    EXPECT_EQ(p.doc(), R"([{"t":"text","s":"h","b":true},{"t":"text","s":"ello"}])");
    p.select(0, 5);
    p.editor.applyMark({.b = true});
    EXPECT_EQ(p.doc(), R"([{"t":"text","s":"hello"}])");
    // An empty patch still schedules a report.
    p.editor.applyMark({});
    clock.advance(0.3);
    EXPECT_EQ(p.take("doc").size(), 1u);

    p.select(1, 3);
    p.editor.applyMark({.i = true, .u = true, .c = "#f00"});
    EXPECT_EQ(p.doc(), R"([{"t":"text","s":"h"},{"t":"text","s":"el","i":true,"u":true,"c":"#FF0000"},)"
                       R"({"t":"text","s":"lo"}])");
    // Bold and italic, then "b" false: stays italic.
    p.editor.applyMark({.b = true, .sz = 20});
    p.editor.applyMark({.b = false});
    EXPECT_EQ(p.doc(), R"([{"t":"text","s":"h"},{"t":"text","s":"el","i":true,"sz":20.0,"u":true,"c":"#FF0000"},)"
                       R"({"t":"text","s":"lo"}])");

    // The caret: nothing changes until something is typed.
    p.select(5, 5);
    const std::string before = p.doc();
    p.editor.applyMark({.b = true, .sz = 18});
    p.editor.applyMark({.b = true}); // never toggles at the caret
    EXPECT_EQ(p.doc(), before);
    QTest::keyClicks(&p.editor, "XY");
    EXPECT_EQ(p.doc(), R"([{"t":"text","s":"h"},{"t":"text","s":"el","i":true,"sz":20.0,"u":true,"c":"#FF0000"},)"
                       R"({"t":"text","s":"lo"},{"t":"text","s":"XY","b":true,"sz":18.0}])");
}

TEST(RichTextEditor, UnderlineSizeAndColourOnASelection) {
    VirtualClock clock;
    ScopedMainQueue scope(clock);
    EditorProbe p;
    p.editor.setInitial(R"([{"t":"text","s":"ab","u":true},{"t":"text","s":"cd"}])");
    // Starts underlined: "u" true clears it from the whole selection.
    p.select(0, 4);
    p.editor.applyMark({.u = true});
    EXPECT_EQ(p.doc(), R"([{"t":"text","s":"abcd"}])");
    p.editor.applyMark({.u = true});
    EXPECT_EQ(p.doc(), R"([{"t":"text","s":"abcd","u":true}])");
    // Text that gives no colour changes nothing, yet the report is scheduled.
    clock.advance(1);
    p.take();
    p.editor.applyMark({.c = "zelená"});
    clock.advance(0.3);
    EXPECT_EQ(p.take("doc"), (std::vector<std::string>{R"(doc [{"t":"text","s":"abcd","u":true}])"}));
    // A bold run keeps bold at the new size; the selection stays.
    p.select(0, 2);
    p.editor.applyMark({.b = true});
    p.editor.applyMark({.sz = 20});
    EXPECT_EQ(p.doc(), R"([{"t":"text","s":"ab","b":true,"sz":20.0,"u":true},{"t":"text","s":"cd","u":true}])");
    EXPECT_EQ(p.editor.textCursor().selectionStart(), 0);
    EXPECT_EQ(p.editor.textCursor().selectionEnd(), 2);
}

TEST(RichTextEditor, SchemeAndAutoFocusOnce) {
    VirtualClock clock;
    ScopedMainQueue scope(clock);
    RichTextEditor editor;
    for (const char* scheme : {"", "light", "Dark"}) {
        editor.setScheme(scheme);
        EXPECT_FALSE(editor.darkScheme()) << scheme;
        EXPECT_EQ(editor.tintColor(), QColor(Qt::black)) << scheme;
    }
    editor.setScheme("dark");
    EXPECT_EQ(editor.tintColor(), QColor(Qt::white));

    editor.resize(200, 40);
    editor.show();
    QApplication::setActiveWindow(&editor);
    editor.setAutoFocus(true);
    editor.movedToWindow(true);
    clock.runPending();
    EXPECT_TRUE(editor.hasFocus());
    editor.clearFocus();
    editor.movedToWindow(true); // another window: no second focus
    clock.runPending();
    EXPECT_FALSE(editor.hasFocus());
}

TEST(RichTextEditor, MentionQueryClosesOnSelectionAndWhenNotAllowed) {
    VirtualClock clock;
    ScopedMainQueue scope(clock);
    EditorProbe p;
    p.editor.setAllowMentions(true);
    QTest::keyClicks(&p.editor, "hi @pe");
    p.take();
    p.select(0, 2);
    EXPECT_EQ(p.take("mention"), (std::vector<std::string>{"mention off "}));
    p.select(6, 6);
    EXPECT_EQ(p.take("mention"), (std::vector<std::string>{"mention on pe"}));
    p.editor.setAllowMentions(false);
    QTest::keyClick(&p.editor, Qt::Key_T);
    EXPECT_EQ(p.take("mention"), (std::vector<std::string>{"mention off "}));
    QTest::keyClicks(&p.editor, " @x");
    EXPECT_TRUE(p.take("mention").empty());
}

TEST(RichTextEditor, FontSizeChangeKeepsExistingText) {
    VirtualClock clock;
    ScopedMainQueue scope(clock);
    EditorProbe p;
    QTest::keyClicks(&p.editor, "a");
    p.editor.setFontSize(17);
    QTest::keyClicks(&p.editor, "b");
    EXPECT_EQ(p.doc(), R"([{"t":"text","s":"a","sz":15.0},{"t":"text","s":"b"}])");
}

TEST(RichTextEditor, MentionTypedInsertedAndDeletedWhole) {
    VirtualClock clock;
    ScopedMainQueue scope(clock);
    EditorProbe p;
    QTest::keyClicks(&p.editor, "x@");
    EXPECT_TRUE(p.take("mention").empty()); // mentions not allowed yet
    p.editor.clear();
    p.editor.setAllowMentions(true);
    QTest::keyClicks(&p.editor, "a@b"); // inside a word: nothing opens
    QTest::keyClick(&p.editor, Qt::Key_Space);
    EXPECT_TRUE(p.take("mention").empty());
    QTest::keyClicks(&p.editor, "@ja");
    EXPECT_EQ(p.take("mention"), (std::vector<std::string>{"mention on ", "mention on j", "mention on ja"}));
    clock.advance(1);
    p.take();

    p.editor.applyCommand(R"({"seq":1,"kind":"insertMention","mention":{"name":"Jana Nová","username":"jana"}})");
    EXPECT_EQ(p.take("mention"), (std::vector<std::string>{"mention off "}));
    EXPECT_EQ(p.editor.toPlainText(), "a@b @Jana Nová ");
    EXPECT_EQ(p.editor.textCursor().position(), p.editor.toPlainText().size());
    clock.advance(0.3);
    EXPECT_EQ(p.take("doc"), (std::vector<std::string>{
                                 R"(doc [{"t":"text","s":"a@b "},{"t":"mention","name":"Jana Nová","username":"jana"},)"
                                 R"({"t":"text","s":" "}])"}));

    // Backspace: the space is ordinary text, the next one takes the whole mention.
    QTest::keyClick(&p.editor, Qt::Key_Backspace);
    QTest::keyClick(&p.editor, Qt::Key_Backspace);
    EXPECT_EQ(p.editor.toPlainText(), "a@b ");
    EXPECT_EQ(p.editor.textCursor().position(), 4);

    // A range over text and half a mention takes the text and the whole mention.
    p.editor.applyCommand(R"({"seq":2,"kind":"insertMention","mention":{"name":"Petr","username":"petr"}})");
    QTest::keyClicks(&p.editor, "ok");
    EXPECT_EQ(p.editor.toPlainText(), "a@b @Petr ok");
    p.select(2, 6);
    QTest::keyClick(&p.editor, Qt::Key_Delete);
    EXPECT_EQ(p.editor.toPlainText(), "a@ ok");
    EXPECT_EQ(p.editor.textCursor().position(), 2);
    clock.advance(0.3);
    EXPECT_EQ(p.take("doc").back(), R"(doc [{"t":"text","s":"a@ ok"}])");

    // Cutting the mention's first letters takes all of it.
    p.editor.applyCommand(R"({"seq":3,"kind":"insertMention","mention":{"name":"Eva","username":"eva"}})");
    EXPECT_EQ(p.editor.toPlainText(), "a@@Eva  ok");
    p.select(3, 5);
    QTest::keySequence(&p.editor, QKeySequence::Cut);
    EXPECT_EQ(p.editor.toPlainText(), "a@  ok");
}

TEST(RichTextEditor, HeightReports) {
    VirtualClock clock;
    ScopedMainQueue scope(clock);
    RichTextEditor editor;
    std::vector<double> heights;
    editor.onHeight = [&](double h) { heights.push_back(h); };
    editor.resize(0, 40);
    editor.show();
    editor.setInitial(R"([{"t":"text","s":"a"}])");
    EXPECT_TRUE(heights.empty()); // no width, no report
    editor.resize(200, 40);
    ASSERT_EQ(heights.size(), 1u);
    EXPECT_GT(heights[0], 0);
    editor.setFocus();
    QTest::keyClick(&editor, Qt::Key_B);
    EXPECT_EQ(heights.size(), 1u); // same line, same height
    QTest::keyClick(&editor, Qt::Key_Return);
    ASSERT_EQ(heights.size(), 2u);
    EXPECT_GT(heights[1], heights[0]);
}

TEST(RichTextEditor, EventsReachJavaScriptThroughTheHost) {
    host::ModuleRegistry registry;
    registry.registerModule<TarnRichTextModule>("TarnRichText");
    host::JSRuntime rt(registry);
    auto eval = [&](const std::string& code) { return host::test::evalScript(rt, code, 10000); };
    ASSERT_EQ(eval("var v = Tarn.createView('TarnRichTextView', {initial: JSON.stringify([{t: 'text', s: 'Hi '}]),"
                   " allowMentions: true, fontSize: 15}); var got = [];"
                   "['onDocChange', 'onMention', 'onDone', 'onHeight'].forEach(n =>"
                   " v.addListener(n, e => got.push(n + ' ' + JSON.stringify(e)))); 'ok'"),
              "ok");
    ASSERT_TRUE(host::test::waitUntil([&] { return rt.host()->view(1) != nullptr; }));
    auto* view = static_cast<TarnRichTextView*>(rt.host()->view(1));
    RichTextEditor* editor = view->editor();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(host::test::waitUntil([&] { return editor->toPlainText() == "Hi "; }));
    editor->resize(240, 30);
    editor->show();
    editor->setFocus();
    QTest::keyClicks(editor, "@k");
    ASSERT_TRUE(
        host::test::waitUntil([&] { return eval("got.filter(g => g.startsWith('onDocChange')).length") == "1"; }));
    EXPECT_EQ(eval("got.filter(g => g.startsWith('onMention')).join('|')"),
              R"(onMention {"active":true,"query":""}|onMention {"active":true,"query":"k"})");
    EXPECT_EQ(eval("JSON.parse(got.find(g => g.startsWith('onDocChange')).slice(12)).doc"),
              R"([{"t":"text","s":"Hi @k"}])");
    EXPECT_EQ(eval("got.filter(g => g.startsWith('onHeight')).length > 0"), "true");

    ASSERT_EQ(eval("v.setProps({command: JSON.stringify({seq: 1, kind: 'insertMention',"
                   " mention: {name: 'Karel', username: 'karel'}})}); 'ok'"),
              "ok");
    ASSERT_TRUE(host::test::waitUntil([&] { return editor->toPlainText() == "Hi @Karel "; }));
    ASSERT_EQ(eval("v.setProps({command: JSON.stringify({seq: 2, kind: 'blur'})}); 'ok'"), "ok");
    ASSERT_TRUE(host::test::waitUntil([&] { return eval("got.filter(g => g.startsWith('onDone')).length") == "1"; }));
    EXPECT_EQ(eval("JSON.parse(got.find(g => g.startsWith('onDone')).slice(7)).doc"),
              R"([{"t":"text","s":"Hi "},{"t":"mention","name":"Karel","username":"karel"},{"t":"text","s":" "}])");
    EXPECT_EQ(eval("got.filter(g => g.startsWith('onMention')).pop()"), R"(onMention {"active":false,"query":""})");
}

// Undo through the host's window: loading is not an edit, and undoing a
// mention puts the caret back where the mention ended.
TEST(RichTextEditor, UndoNeverTakesTheLoadedDocumentAway) {
    host::test::ModuleScreen s(std::type_identity<TarnRichTextModule>{}, "TarnRichText");
    const std::string loaded = R"([{"t":"text","s":"Světla "},{"t":"text","s":"nahoru","b":true},)"
                               R"({"t":"mention","name":"Jana","username":"jana"},{"t":"text","s":" zítra"}])";
    s.mount("TarnRichText.TarnRichTextView", "initial: " + json::dumpJson(Json(loaded)) + ", allowMentions: true",
            "'onDocChange', 'onDone'");
    RichTextEditor* editor = s.view<TarnRichTextView>().editor();
    ASSERT_NE(editor, nullptr);
    ASSERT_EQ(editor->document(), loaded);
    editor->setFocus();
    QTextCursor end = editor->textCursor();
    end.movePosition(QTextCursor::End);
    editor->setTextCursor(end);

    // With nothing typed, an undo has nothing to take.
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(editor->document(), loaded);
    QTest::keyClicks(editor, "!");
    ASSERT_NE(editor->document(), loaded);
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(editor->document(), loaded);
    ASSERT_TRUE(
        host::test::waitUntil([&] { return s.eval("events.filter(e => e.startsWith('onDocChange')).length") != "0"; }));
    // Every report JavaScript saw holds the comment; the last one is the loaded document.
    const Json reports =
        Json::parse(s.eval("JSON.stringify(events.map(e => JSON.parse(e.slice(e.indexOf(':') + 1)).doc))"));
    for (const Json& r : reports) EXPECT_NE(r.get<std::string>(), R"([{"t":"text","s":""}])");
    EXPECT_EQ(reports.back().get<std::string>(), loaded);

    // A mention inserted over an open query, then undone: the query is back
    // and the caret stands at its end, where the mention was.
    QTest::keyClicks(editor, " @pe");
    const int queryEnd = editor->textCursor().position();
    ASSERT_EQ(s.eval("v.setProps({command: JSON.stringify({seq: 1, kind: 'insertMention',"
                     " mention: {name: 'Petr', username: 'petr'}})}); 'ok'"),
              "ok");
    ASSERT_TRUE(host::test::waitUntil([&] { return editor->toPlainText().endsWith("@Petr "); }));
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(editor->toPlainText().endsWith(" @pe")) << editor->toPlainText().toStdString();
    EXPECT_EQ(editor->textCursor().position(), queryEnd);

    // Typing after an inserted mention is its own step: the first undo takes
    // only the typing, the mention stays.
    ASSERT_EQ(s.eval("v.setProps({command: JSON.stringify({seq: 2, kind: 'insertMention',"
                     " mention: {name: 'Petr Svoboda', username: 'petr'}})}); 'ok'"),
              "ok");
    ASSERT_TRUE(host::test::waitUntil([&] { return editor->toPlainText().endsWith("@Petr Svoboda "); }));
    QTest::keyClicks(editor, "ok");
    ASSERT_TRUE(editor->toPlainText().endsWith("@Petr Svoboda ok"));
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(editor->toPlainText().endsWith("@Petr Svoboda ")) << editor->toPlainText().toStdString();
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(editor->toPlainText().endsWith(" @pe")) << editor->toPlainText().toStdString();
}

// A mention never grows: text typed or pasted beside it, after a click or
// over a selection next to it, is plain text, and one Backspace takes one
// character of it.
TEST(RichTextEditor, TextBesideAMentionIsPlain) {
    VirtualClock clock;
    ScopedMainQueue scope(clock);
    EditorProbe p;
    p.editor.resize(400, 60);
    const std::string jana = R"({"t":"mention","name":"Jana Nováková","username":"jana"})";
    p.editor.setInitial("[" + jana + R"(,{"t":"text","s":" zítra\n"},)" + jana + "]");
    const int after = static_cast<int>(QString("@Jana Nováková").size());
    // A click right after the mention's last letter.
    const QRect caret = [&] {
        QTextCursor c = p.editor.textCursor();
        c.setPosition(after);
        return p.editor.cursorRect(c);
    }();
    QTest::mouseClick(p.editor.viewport(), Qt::LeftButton, {}, QPoint(caret.left() + 1, caret.center().y()));
    ASSERT_EQ(p.editor.textCursor().position(), after);
    QTest::keyClicks(&p.editor, "xy");
    EXPECT_EQ(p.doc(), "[" + jana + R"(,{"t":"text","s":"xy zítra\n"},)" + jana + "]");
    QTest::keyClick(&p.editor, Qt::Key_Backspace);
    EXPECT_EQ(p.doc(), "[" + jana + R"(,{"t":"text","s":"x zítra\n"},)" + jana + "]");
    QTest::keyClick(&p.editor, Qt::Key_Backspace);

    // Before a mention at a line's start, and after the one at the end.
    p.select(after + 7, after + 7);
    QTest::keyClicks(&p.editor, "a");
    p.select(p.editor.toPlainText().size(), p.editor.toPlainText().size());
    QTest::keyClicks(&p.editor, "b");
    EXPECT_EQ(p.doc(), "[" + jana + R"(,{"t":"text","s":" zítra\na"},)" + jana + R"(,{"t":"text","s":"b"}])");

    // Pasted at the caret, and typed over a selection that starts at the mention's end.
    QApplication::clipboard()->setText("P");
    p.select(after, after);
    QTest::keySequence(&p.editor, QKeySequence::Paste);
    QTextCursor back = p.editor.textCursor();
    back.setPosition(after + 2);
    back.setPosition(after, QTextCursor::KeepAnchor);
    p.editor.setTextCursor(back);
    QTest::keyClicks(&p.editor, "Z");
    EXPECT_EQ(p.doc(), "[" + jana + R"(,{"t":"text","s":"Zzítra\na"},)" + jana + R"(,{"t":"text","s":"b"}])");

    // Two equal mentions side by side are two: Backspace takes the second only.
    EditorProbe q;
    const std::string eva = R"({"t":"mention","name":"Eva","username":"eva"})";
    q.editor.setInitial("[" + eva + "," + eva + "]");
    EXPECT_EQ(q.doc(), "[" + eva + "," + eva + "]");
    QTest::keyClick(&q.editor, Qt::Key_Backspace);
    EXPECT_EQ(q.doc(), "[" + eva + "]");
}

// The breaks that were loaded stay as they were when the text is edited
// elsewhere; a line break typed in the editor is a line feed.
TEST(RichTextEditor, LoadedLineBreaksSurviveEditingElsewhere) {
    VirtualClock clock;
    ScopedMainQueue scope(clock);
    EditorProbe p;
    p.editor.setInitial(R"([{"t":"text","s":"a\rb\r\nc"},{"t":"mention","name":"Jana\nNová","username":"jana"}])");
    EXPECT_EQ(p.doc(), R"([{"t":"text","s":"a\rb\r\nc"},{"t":"mention","name":"Jana\nNová","username":"jana"}])");
    QTest::keyClicks(&p.editor, " ok");
    QTest::keyClick(&p.editor, Qt::Key_Return);
    QTest::keyClicks(&p.editor, "z");
    EXPECT_EQ(p.doc(), R"([{"t":"text","s":"a\rb\r\nc"},{"t":"mention","name":"Jana\nNová","username":"jana"},)"
                       R"({"t":"text","s":" ok\nz"}])");
    // A mark over them keeps them too.
    p.select(0, 4);
    p.editor.applyMark({.b = true});
    EXPECT_EQ(p.doc(), R"([{"t":"text","s":"a\rb\r\n","b":true},{"t":"text","s":"c"},)"
                       R"({"t":"mention","name":"Jana\nNová","username":"jana"},{"t":"text","s":" ok\nz"}])");
}

// Every prop declares its type: another type is refused and logged, and the editor keeps what it had.
TEST(RichTextEditor, WrongPropTypesAreRefused) {
    host::test::expectWrongTypesRefused(TarnRichTextModule().definition(),
                                        {
                                            {"TarnRichTextView", "initial", Json::array()},
                                            {"TarnRichTextView", "fontSize", "17"},
                                            {"TarnRichTextView", "fontSize", nullptr},
                                            {"TarnRichTextView", "textColor", 0xFF0000},
                                            {"TarnRichTextView", "scheme", true},
                                            {"TarnRichTextView", "autoFocus", "true"},
                                            {"TarnRichTextView", "allowMentions", 1},
                                            {"TarnRichTextView", "command", Json::object()},
                                        });
}

} // namespace
} // namespace tarn::richtext
