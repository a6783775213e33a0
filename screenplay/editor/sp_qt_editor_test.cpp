// The editor on its Qt text view: keys typed into the widget end in the
// expected patches; the layout's pages, bands, capitals and caches.
#include <QApplication>
#include <QBackingStore>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QMenu>
#include <QMimeData>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPointingDevice>
#include <QRawFont>

#include <QScopeGuard>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <functional>
#include <random>
#include <set>

#include "document/sp_fonts.h"
#include "document/sp_json.h"
#include "editor/sp_editor_test_util.h"
#include "editor/sp_qt_layout_host.h"
#include "editor/sp_qt_pasteboard.h"

namespace tarn {
namespace {

using sptest::kThree;

struct QtEditor {
    std::unique_ptr<TarnScreenplayView> view;
    SPQtLayoutHost* host = nullptr;
    std::vector<sptest::Event> events;

    QtEditor(std::shared_ptr<SPPasteboard> pasteboard, int seed) {
        SPEditorPlatform p;
        auto h = std::make_unique<SPQtLayoutHost>();
        host = h.get();
        p.host = std::move(h);
        p.pasteboard = std::move(pasteboard);
        p.ids = SPIdGenerator(1000 * seed,
                              [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(36)); });
        view = std::make_unique<TarnScreenplayView>(std::move(p));
        view->setEventSink([this](const std::string& name, const Json& payload) { events.push_back({name, payload}); });
        QWidget* w = widget();
        w->resize(1000, 800);
        w->show();
        QApplication::processEvents();
    }
    QWidget* widget() { return view->widget(); }
    void load(const std::string& json, const std::string& revision) {
        view->setElementsJson(json);
        view->setRevision(revision);
        view->commitProps();
        QApplication::processEvents();
    }
    Json lastPatch() const {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->name == "onEditorPatch") return Json::parse(it->payload["patch"].get<std::string>());
        return Json();
    }
    std::size_t patches() const {
        return static_cast<std::size_t>(
            std::count_if(events.begin(), events.end(), [](const auto& e) { return e.name == "onEditorPatch"; }));
    }
    void caret(std::int64_t at, std::int64_t length = 0) { view->textView().select({at, length}); }
};

class SPQtEditor : public ::testing::Test {
protected:
    VirtualClock clock;
    ScopedMainQueue scope{clock};
    std::shared_ptr<SPQtPasteboard> pasteboard = std::make_shared<SPQtPasteboard>();
    void settle() {
        QApplication::processEvents();
        clock.advance(1);
    }
};

TEST_F(SPQtEditor, TheViewShowsTheHostsWidgetHandedOverAsAHandle) {
    QtEditor e(pasteboard, 1);
    EXPECT_EQ(e.widget(), static_cast<QWidget*>(e.host->editorWidget()));
    QWidget* asWidget = e.host->widget();
    EXPECT_EQ(asWidget, e.widget());
    QScrollBar* asOther = e.host->widget();
    EXPECT_EQ(asOther, nullptr) << "only the type it was made from";
    SPFixedLayoutHost fixed;
    QWidget* none = fixed.widget();
    EXPECT_EQ(none, nullptr);
}

TEST_F(SPQtEditor, KeysTypedIntoTheWidgetEndInPatches) {
    QtEditor e(pasteboard, 1);
    e.load(kThree, "1");
    QWidget* w = e.widget();

    // A character at the end of the action.
    e.caret(26);
    QTest::keyClick(w, '!');
    settle();
    Json p = e.lastPatch();
    ASSERT_EQ(p["upserts"].size(), 1u);
    EXPECT_EQ(p["upserts"][0]["id"], "a1");
    EXPECT_EQ(p["upserts"][0]["text"], "Jana vejde.!");

    // Enter splits the action after "Jana".
    e.caret(19);
    QTest::keyClick(w, Qt::Key_Return);
    settle();
    p = e.lastPatch();
    ASSERT_EQ(p["upserts"].size(), 2u);
    EXPECT_EQ(p["upserts"][0]["text"], "Jana");
    EXPECT_EQ(p["upserts"][1]["text"], " vejde.!");
    ASSERT_EQ(p["order"].size(), 4u);
    const std::string split = p["order"][2].get<std::string>();

    // Tab: the new action becomes a character cue.
    QTest::keyClick(w, Qt::Key_Tab);
    settle();
    p = e.lastPatch();
    ASSERT_EQ(p["upserts"].size(), 1u);
    EXPECT_EQ(p["upserts"][0]["id"], split);
    EXPECT_EQ(p["upserts"][0]["type"], "character");

    // Undo (Command-Z is Ctrl-Z) and redo.
    const std::size_t before = e.patches();
    QTest::keyClick(w, Qt::Key_Z, Qt::ControlModifier);
    settle();
    EXPECT_GT(e.patches(), before);
    EXPECT_EQ(e.lastPatch()["upserts"][0]["type"], "action");
    QTest::keyClick(w, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    settle();
    EXPECT_EQ(e.lastPatch()["upserts"][0]["type"], "character");

    // Command-Control-2 (Ctrl and Super) makes it an action again.
    QTest::keyClick(w, Qt::Key_2, Qt::ControlModifier | Qt::MetaModifier);
    settle();
    EXPECT_EQ(e.lastPatch()["upserts"][0]["type"], "action");

    // Shift-Return breaks the line inside the element.
    e.caret(15);
    QTest::keyClick(w, Qt::Key_Return, Qt::ShiftModifier);
    settle();
    EXPECT_EQ(e.lastPatch()["upserts"][0]["text"], "\nJana");
}

TEST_F(SPQtEditor, TwoElementsCopiedAndPastedBetweenEditorsThroughThePrivateType) {
    QtEditor a(pasteboard, 1), b(pasteboard, 2);
    a.load(kThree, "1");
    b.load(R"([{"id":"x1","type":"scene","text":"EXT. LES - DEN"}])", "1");

    a.caret(0, 27); // the scene heading and the action
    QTest::keyClick(a.widget(), Qt::Key_C, Qt::ControlModifier);
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(mime);
    EXPECT_TRUE(mime->hasFormat(kSPElementsType));
    EXPECT_EQ(mime->text().toStdString(), "INT. BYT - NOC\nJana vejde.\n");

    b.caret(14);
    QTest::keyClick(b.widget(), Qt::Key_Return);
    QTest::keyClick(b.widget(), Qt::Key_V, Qt::ControlModifier);
    settle();
    const Json p = b.lastPatch();
    ASSERT_EQ(p["order"].size(), 4u) << "the heading, the two pasted elements and the empty paragraph typed before";
    std::vector<std::string> texts, types;
    for (const Json& u : p["upserts"]) {
        texts.push_back(u["text"].get<std::string>());
        types.push_back(u["type"].get<std::string>());
    }
    EXPECT_NE(std::find(texts.begin(), texts.end(), "INT. BYT - NOC"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Jana vejde."), texts.end());
    EXPECT_NE(std::find(types.begin(), types.end(), "action"), types.end());
    EXPECT_EQ(p["order"][0], "x1");
    EXPECT_NE(p["order"][1], "s1") << "pasted copies get new ids";
}

// A long action that has to flow over the first page's bottom.
std::string twoPages() {
    std::string words;
    for (int i = 0; i < 60; ++i) words += "Jana jde dlouhou chodbou a pocita dvere. ";
    std::string json = R"([{"id":"s1","type":"scene","text":"INT. BYT - NOC"},)";
    for (int i = 0; i < 6; ++i)
        json += R"({"id":"a)" + std::to_string(i) + R"(","type":"action","text":")" + words + R"("},)";
    json += R"({"id":"c1","type":"character","text":"Jana"}])";
    return json;
}

TEST_F(SPQtEditor, LinesSkipThePageGapAndCapitalsAreShownOnly) {
    QtEditor e(pasteboard, 1);
    e.load(twoPages(), "1");
    SPQtLayoutHost& h = *e.host;
    ASSERT_GE(e.view->geometry().pageViews().size(), 2u);
    EXPECT_TRUE(e.view->geometry().pageViews()[0].number.hidden);
    EXPECT_EQ(e.view->geometry().pageViews()[1].number.text, "2.");
    EXPECT_FALSE(e.view->geometry().pageViews()[1].number.hidden);

    // No line overlaps a band, and some paragraph has lines on both sides of the first.
    const SPRect band = e.view->geometry().appliedBands().at(0);
    const double top = h.containerInsets().top;
    bool flows = false;
    const std::u16string& s = e.view->textView().storage().string();
    std::int64_t start = 0;
    while (start < static_cast<std::int64_t>(s.size())) {
        auto lf = s.find(u'\n', static_cast<std::size_t>(start));
        const std::int64_t end =
            lf == std::u16string::npos ? static_cast<std::int64_t>(s.size()) : static_cast<std::int64_t>(lf);
        bool above = false, below = false;
        for (std::int64_t k = start; k < end; k += 7) {
            const double y = *h.lineTop(k) - top;
            const SPRect caret = *h.caretRect(k);
            EXPECT_FALSE(y < band.maxY() && y + caret.height > band.minY()) << "offset " << k;
            above = above || y < band.minY();
            below = below || y >= band.maxY();
        }
        flows = flows || (above && below);
        start = end + 1;
    }
    EXPECT_TRUE(flows);

    // The character cue is typed "Jana" and shown "JANA".
    EXPECT_EQ(
        spReadElements(e.view->textView().storage(), e.view->document().tail(), e.view->document().notes()).back().text,
        "Jana");
    EXPECT_EQ(h.displayedParagraph(e.view->textView().storage().length() - 1).toStdString(), "JANA");
    const QImage img = h.render();
    EXPECT_EQ(img.width(), h.editorWidget()->viewport()->width());
}

// A page that the JavaScript layer fills past its last row (a paragraph
// longer than the rest of the page, not broken there): the paragraph ends
// the page at its last row and goes on below the next page's top margin.
// The window shows its lines on the two pages' rows and nothing in between
// but the page number.
TEST_F(SPQtEditor, AParagraphPastThePageEndGoesOnBelowTheNextPagesTopMargin) {
    QtEditor e(pasteboard, 1);
    e.view->setColorScheme("light"); // dark ink shows on the gap between the pages too
    std::string words;
    for (int i = 0; i < 110; ++i) words += "Jana jde dlouhou chodbou a pocita dvere. ";
    e.load(R"([{"id":"s1","type":"scene","text":"INT. BYT - NOC"},)"
           R"({"id":"a1","type":"action","text":"Venku prsi."},)"
           R"({"id":"a2","type":"action","text":")" +
               words +
               R"("},{"id":"c1","type":"character","text":"Jana"},)"
               R"({"id":"d1","type":"dialogue","text":"Kdo je tam?"}])",
           "1");
    SPQtLayoutHost& h = *e.host;
    const double scale = e.view->styler().scale;
    const double row = 16 * scale, top = h.containerInsets().top;
    const std::u16string& text = e.view->textView().storage().string();
    const auto start = static_cast<std::int64_t>(text.find(u"Jana jde"));
    const std::vector<std::pair<int, int>> spans = h.lineSpans(start);
    const auto firstRow = static_cast<int>(std::lround((*h.caretRect(start)).y - top) / row);
    const int lines = static_cast<int>(spans.size());
    ASSERT_GT(firstRow + lines, 70) << "the paragraph runs well past the first page's 58 rows";

    // The pagination counts the paragraph's rows on from where it starts, all on page 1.
    e.view->setLayoutJson(R"({"pages":[{"n":1,"firstRow":0,"lastRow":)" + std::to_string(firstRow + lines - 1) +
                          R"(},{"n":2,"firstRow":0,"lastRow":20,"topId":"c1"}]})");
    e.view->commitProps();
    settle();
    const std::vector<QRectF> before = h.pageRects();
    ASSERT_GE(before.size(), 2u);
    h.setContentOffset({0, h.contentOffset().y + before[0].bottom() - 300}, false);
    settle();
    const std::vector<QRectF> pages = h.pageRects();
    const QImage window = e.widget()->grab().toImage();

    // Where the pagination's rows lie in the window.
    const double left = pages[0].left() + 96 * scale, right = pages[0].right() - 80 * scale;
    const auto rowTop = [&](int page, int r) {
        return pages[static_cast<std::size_t>(page)].top() + 96 * scale + r * row;
    };
    const auto ink = [&](double y0, double y1, const QRectF& except = {}) {
        int n = 0;
        for (int y = std::max(0, int(std::ceil(y0))); y < std::min(window.height(), int(std::floor(y1))); ++y)
            for (int x = int(left); x < int(right); ++x)
                if (!except.contains(x, y) && qGray(window.pixel(x, y)) < 110) ++n;
        return n;
    };
    // Each line on the rows the pages give it: to row 57 of page 1, then from row 0 of page 2.
    const int onFirst = 58 - firstRow;
    for (int l = 0; l < lines; ++l) {
        const double y = l < onFirst ? rowTop(0, firstRow + l) : rowTop(1, l - onFirst);
        if (y < 0 || y + row > window.height()) continue;
        EXPECT_GT(ink(y + 2, y + row - 2), 20) << "line " << l << " is drawn on its row";
        const double caretY = h.caretRect(start + spans[static_cast<std::size_t>(l)].first)->y - h.contentOffset().y;
        EXPECT_NEAR(caretY, y, 0.5) << "line " << l;
    }
    // Between page 1's last row and page 2's first (glyphs may stand out of
    // their lines by a few points): only the number "2.".
    const SPLabel& number = e.view->geometry().pageViews()[1].number;
    const QRectF label(pages[1].left() + number.frame.x, pages[1].top() + number.frame.y, number.frame.width,
                       number.frame.height);
    EXPECT_EQ(ink(rowTop(0, 58) + 4, rowTop(1, 0) - 4, label.adjusted(-1, -1, 1, 1)), 0);
    EXPECT_GT(ink(label.top(), label.bottom()), 0) << "the page number is drawn";
}

TEST_F(SPQtEditor, AKeystrokeLaysOutOneParagraphAgain) {
    QtEditor e(pasteboard, 1);
    e.load(twoPages(), "1");
    SPQtLayoutHost& h = *e.host;
    h.layoutTextViewIfNeeded();
    const std::uint64_t before = h.paragraphLayoutsBuilt();
    const double used = *h.usedHeight();
    e.caret(20);
    QTest::keyClick(e.widget(), 'x');
    h.layoutTextViewIfNeeded();
    EXPECT_EQ(h.paragraphLayoutsBuilt(), before + 1);
    EXPECT_GE(*h.usedHeight(), used);

    // A width change lays every paragraph out again.
    e.widget()->resize(700, 800);
    QApplication::processEvents();
    h.layoutTextViewIfNeeded();
    EXPECT_GE(h.paragraphLayoutsBuilt(), before + 1 + h.paragraphCount());
}

TEST_F(SPQtEditor, TheFirstLoadLaysEveryParagraphOutOnce) {
    QtEditor e(pasteboard, 1);
    SPQtLayoutHost& h = *e.host;
    const std::uint64_t before = h.paragraphLayoutsBuilt(); // the empty document shown at start
    e.load(twoPages(), "1");
    h.layoutTextViewIfNeeded();
    ASSERT_GT(h.paragraphCount(), 4u);
    EXPECT_EQ(h.paragraphLayoutsBuilt() - before, h.paragraphCount());
}

// The same script at one zoom in an editor that lays paragraphs out by
// columns where it can and in one that shapes every paragraph.
void loadByColumnsAndShaped(QtEditor& columns, QtEditor& shaped, const Json& doc, double zoom) {
    shaped.host->setLaysOutByColumns(false);
    for (QtEditor* e : {&columns, &shaped}) {
        e->view->setZoom(zoom);
        e->load(doc.dump(), "1");
        e->host->layoutTextViewIfNeeded();
    }
}

// Every paragraph breaks, stands and reads as the shaped editor has it.
void expectSameLines(QtEditor& columns, QtEditor& shaped, double zoom) {
    const std::u16string& script = columns.view->textView().storage().string();
    for (const text::TextRange& para : spParagraphRanges(script)) {
        ASSERT_EQ(columns.host->lineSpans(para.location), shaped.host->lineSpans(para.location))
            << "zoom " << zoom << " at " << para.location << " "
            << utf16ToUtf8(script.substr(std::size_t(para.location), std::size_t(para.length)));
        EXPECT_EQ(*columns.host->caretRect(para.end()), *shaped.host->caretRect(para.end()));
        EXPECT_EQ(columns.host->displayedParagraph(para.location), shaped.host->displayedParagraph(para.location));
    }
    EXPECT_EQ(columns.host->usedHeight(), shaped.host->usedHeight());
}

// Paragraphs laid out by columns break, and stand as high, exactly where shaping them does.
TEST_F(SPQtEditor, ColumnLayoutBreaksWhereShapingDoes) {
    std::mt19937 rng(7);
    const std::vector<std::string> words{"Jana",   "vejde", "do",     "BYTU.",   "Přišel", "žluťoučký",    "kůň,",
                                         "(tiše)", "a",     "řekl:",  "\"Ne!\"", "Ó",      "AAAAAAAAAAAA", "1984",
                                         "WWW",    "fj",    "ďábel?", "&",       "#3"};
    const std::vector<std::string> types{"scene", "action", "character", "dialogue", "parenthetical", "transition"};
    Json doc = Json::array();
    for (int i = 0; i < 120; ++i) {
        std::string text;
        const int n = int(rng() % 40);
        for (int w = 0; w < n; ++w) {
            if (w > 0) text += rng() % 7 == 0 ? "  " : " ";
            text += words[rng() % words.size()];
            if (rng() % 17 == 0) text += "\n";
        }
        if (rng() % 9 == 0) text += " ";
        doc.push_back({{"id", "e" + std::to_string(i)}, {"type", types[rng() % types.size()]}, {"text", text}});
    }
    for (double zoom : {1.0, 1.37, 0.81, 2.13}) {
        QtEditor columns(pasteboard, 1), shaped(pasteboard, 2);
        loadByColumnsAndShaped(columns, shaped, doc, zoom);
        ASSERT_EQ(columns.host->paragraphCount(), shaped.host->paragraphCount());
        EXPECT_GT(columns.host->paragraphsLaidOutByColumns(), columns.host->paragraphCount() / 2);
        EXPECT_LE(shaped.host->paragraphsLaidOutByColumns(), 1u) << "only the empty document it started with";
        expectSameLines(columns, shaped, zoom);
    }
}

// A paragraph first laid out at its width holds no QTextLayout until it is
// drawn or hit; shaped then, it breaks, stands and reads as one whose layout
// was kept from before and laid out again.
TEST_F(SPQtEditor, AParagraphShapedWhenFirstNeededMatchesOneKeptShaped) {
    std::mt19937 rng(5);
    const std::vector<std::string> words{"Jana", "vejde", "do", "BYTU.", "Přišel", "žluťoučký", "kůň,", "Ó", "WWW"};
    const std::vector<std::string> types{"scene", "action", "character", "dialogue", "parenthetical", "transition"};
    Json doc = Json::array();
    for (int i = 0; i < 60; ++i) {
        std::string text;
        const int n = 3 + int(rng() % 30);
        for (int w = 0; w < n; ++w) text += (w > 0 ? " " : "") + words[rng() % words.size()];
        const auto units = static_cast<std::int64_t>(utf8ToUtf16(text).size());
        Json e = {{"id", "e" + std::to_string(i)}, {"type", types[std::size_t(i) % types.size()]}, {"text", text}};
        if (i % 4 == 0) e["spans"] = Json::array({{{"s", 0}, {"e", std::min<std::int64_t>(units, 7)}, {"b", true}}});
        doc.push_back(e);
    }
    for (double zoom : {1.37, 2.13}) {
        QtEditor kept(pasteboard, 1), lazy(pasteboard, 2);
        for (QtEditor* e : {&kept, &lazy}) e->host->setLaysOutByColumns(false);
        // Every paragraph of `kept` shaped at one zoom, then laid out again at another.
        kept.view->setZoom(1.0);
        kept.load(doc.dump(), "1");
        kept.host->layoutTextViewIfNeeded();
        const std::u16string& script = kept.view->textView().storage().string();
        for (const text::TextRange& para : spParagraphRanges(script)) kept.host->lineSpans(para.location);
        ASSERT_EQ(kept.host->paragraphsShaped(), kept.host->paragraphCount());
        kept.view->setZoom(zoom);
        kept.view->commitProps();
        kept.host->layoutTextViewIfNeeded();

        lazy.view->setZoom(zoom);
        lazy.load(doc.dump(), "1");
        lazy.host->layoutTextViewIfNeeded();
        EXPECT_LT(lazy.host->paragraphsShaped(), lazy.host->paragraphCount() / 4) << "only what was drawn or hit";
        expectSameLines(kept, lazy, zoom);
        EXPECT_EQ(lazy.host->paragraphsShaped(), lazy.host->paragraphCount());
    }
}

// Typing keeps the caret's paragraph shaped from key to drawing; moving on,
// it gives the glyphs up again, so a long script holds one paragraph's worth.
TEST_F(SPQtEditor, OnlyTheCaretsParagraphKeepsItsGlyphs) {
    QtEditor e(pasteboard, 1);
    e.load(kThree, "1");
    QWidget* w = e.widget();
    const text::TextStorage& storage = e.view->textView().storage();
    const auto paragraph = [&](std::size_t i) {
        return spParagraphContent(spParagraphRanges(storage.string())[i], storage);
    };
    const std::size_t n = spParagraphRanges(storage.string()).size();
    ASSERT_GE(n, 3u);
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < n; ++i) {
            const text::TextRange para = paragraph(i);
            e.caret(para.location + para.length);
            QTest::keyClick(w, 'x');
            w->grab();
            // (The heading is not laid out by columns: shaped whole, it keeps none.)
            EXPECT_LE(e.host->paragraphsKeepingGlyphs(), 1u) << i;
            if (i > 0) EXPECT_EQ(e.host->paragraphsKeepingGlyphs(), 1u) << i;
            const std::vector<std::pair<int, int>> spans = e.host->lineSpans(para.location);
            ASSERT_FALSE(spans.empty()) << i;
            EXPECT_EQ(spans.back().first + spans.back().second, para.length + 1) << "the key typed is drawn, " << i;
        }
    }
    // A paragraph the caret left is shaped again when hit, with its lines.
    EXPECT_EQ(e.host->lineSpans(paragraph(0).location).size(), 1u);
    EXPECT_EQ(e.host->paragraphsKeepingGlyphs(), 1u);
}

// Dashes between spaces, highlights, underlines and notes keep a paragraph
// on columns (bold and italic runs have it shaped); its lines still break,
// stand and draw where shaping puts them.
TEST_F(SPQtEditor, ColumnLayoutOfDashesAndSpansMatchesShaping) {
    std::mt19937 rng(11);
    const std::vector<std::string> words{"Jana", "vejde", "–",    "do", "BYTU", "Přišel", "žluťoučký", "kůň,",
                                         "a",    "–",     "řekl", "Ó",  "1984", "WWW",    "ďábel?"};
    const std::vector<std::string> types{"scene", "action", "character", "dialogue", "text"};
    Json doc = Json::array();
    for (int i = 0; i < 80; ++i) {
        std::string text;
        const int n = 4 + int(rng() % 30);
        for (int w = 0; w < n; ++w) {
            if (w > 0) text += " ";
            text += words[rng() % words.size()];
        }
        const auto units = static_cast<std::int64_t>(utf8ToUtf16(text).size());
        Json e = {{"id", "e" + std::to_string(i)}, {"type", types[rng() % types.size()]}, {"text", text}};
        Json spans = Json::array();
        if (i % 10 == 0) spans.push_back({{"s", 0}, {"e", std::min<std::int64_t>(units, 9)}, {"b", true}});
        if (i % 10 == 5) spans.push_back({{"s", units / 2}, {"e", units}, {"i", true}});
        if (i % 3 == 0) spans.push_back({{"s", units / 2}, {"e", units}, {"hl", "yellow"}});
        if (i % 4 == 0) spans.push_back({{"s", units / 3}, {"e", units / 2}, {"u", true}, {"strike", true}});
        if (!spans.empty()) e["spans"] = spans;
        if (i % 7 == 0)
            e["notes"] = Json::array(
                {{{"id", "n" + std::to_string(i)}, {"s", 1}, {"e", 4}, {"color", "blue"}, {"text", "Zkrátit?"}}});
        doc.push_back(e);
    }
    for (double zoom : {1.0, 1.37, 0.81}) {
        QtEditor columns(pasteboard, 1), shaped(pasteboard, 2);
        loadByColumnsAndShaped(columns, shaped, doc, zoom);
        ASSERT_EQ(columns.host->paragraphCount(), shaped.host->paragraphCount());
        EXPECT_GT(columns.host->paragraphsLaidOutByColumns(), columns.host->paragraphCount() / 2);
        expectSameLines(columns, shaped, zoom);
        // Both draw the same picture.
        EXPECT_EQ(columns.host->render(), shaped.host->render()) << "zoom " << zoom;
    }
}

// Lines as long as their element's column allows, laid out by columns and
// shaped (a bold run, a hyphen), and words longer than the line: at every
// zoom, and at the scale a narrow window gives, every paragraph breaks where
// it breaks at the page's own scale, as the JavaScript layer counts it.
TEST_F(SPQtEditor, LinesBreakAlikeAtEveryZoomAndWindowWidth) {
    const std::string full = "žluťoučký žluťoučký žluťoučký žluťoučký žluťoučký ďábelskéch"; // 60 columns
    const Json doc = Json::array({
        {{"id", "a1"}, {"type", "action"}, {"text", full + " " + full + " " + full}},
        {{"id", "a2"},
         {"type", "action"},
         {"text", full + " " + full},
         {"spans", Json::array({{{"s", 0}, {"e", 9}, {"b", true}}})}},
        {{"id", "a3"}, {"type", "action"}, {"text", std::string(50, 'x') + "-slovo " + full}},
        {{"id", "c1"}, {"type", "character"}, {"text", "Jana" + std::string(80, 'a')}},
        {{"id", "d1"}, {"type", "dialogue"}, {"text", "žluťoučký žluťoučký žluťoučký kůňúp kůňúp"}},
        {{"id", "p1"}, {"type", "parenthetical"}, {"text", "(žluťoučký kůň úpěl ódy!) ano"}},
        {{"id", "t1"}, {"type", "transition"}, {"text", "PROLÍNAČKA DO ČERNÉ: STŘIH"}},
        {{"id", "a4"}, {"type", "action"}, {"text", "   " + std::string(70, 'b') + " " + std::string(130, 'c')}},
    });
    const auto linesOf = [](QtEditor& e) {
        std::vector<std::vector<std::pair<int, int>>> out;
        for (const text::TextRange& para : spParagraphRanges(e.view->textView().storage().string()))
            out.push_back(e.host->lineSpans(para.location));
        return out;
    };
    QtEditor atOne(pasteboard, 1);
    atOne.view->setZoom(1);
    atOne.load(doc.dump(), "1");
    ASSERT_EQ(atOne.view->styler().scale, 1.0);
    const auto expected = linesOf(atOne);
    using Spans = std::vector<std::pair<int, int>>;
    EXPECT_EQ(expected[0], (Spans{{0, 61}, {61, 61}, {122, 60}})) << "60 columns to a line";
    EXPECT_EQ(expected[1], (Spans{{0, 61}, {61, 60}})) << "shaped for its bold run";
    EXPECT_EQ(expected[3], (Spans{{0, 38}, {38, 38}, {76, 8}})) << "a word longer than the cue's line";
    EXPECT_EQ(expected[4], (Spans{{0, 36}, {36, 5}}));
    EXPECT_EQ(expected[5], (Spans{{0, 26}, {26, 3}}));
    EXPECT_EQ(expected[6], (Spans{{0, 21}, {21, 5}}));
    EXPECT_EQ(expected[7], (Spans{{0, 60}, {60, 14}, {74, 60}, {134, 60}, {194, 10}}));

    for (double zoom : {0.6, 0.8, 0.9, 1.1, 1.3, 2.13}) {
        QtEditor e(pasteboard, 2);
        e.view->setZoom(zoom);
        e.load(doc.dump(), "1");
        EXPECT_EQ(linesOf(e), expected) << "zoom " << zoom;
    }
    QtEditor narrow(pasteboard, 3);
    narrow.widget()->resize(760, 800);
    QApplication::processEvents();
    narrow.load(doc.dump(), "1");
    ASSERT_LT(narrow.view->styler().scale, 0.95);
    EXPECT_EQ(linesOf(narrow), expected) << "scale " << narrow.view->styler().scale;
    // Typing at the caret keeps the lines too (the caret's paragraph keeps its layout).
    narrow.caret(3);
    QTest::keyClick(narrow.widget(), Qt::Key_Delete);
    QTest::keyClick(narrow.widget(), 'x');
    narrow.host->layoutTextViewIfNeeded();
    EXPECT_EQ(linesOf(narrow), expected);
}

// A page's decoration stands on its row as the text of that row does: the
// same words drawn as a decoration and as the row's text have their ink on
// the same pixel rows, at the page's own scale and scaled.
TEST_F(SPQtEditor, APagesDecorationsStandOnTheirRowsAsTheText) {
    for (const int width : {1000, 760}) {
        QtEditor e(pasteboard, 1);
        e.view->setColorScheme("light");
        e.widget()->resize(width, 800);
        QApplication::processEvents();
        e.load(R"j([{"id":"a1","type":"action","text":"(DÁLE) (DÁLE)"},{"id":"a2","type":"action","text":"Dál."}])j",
               "1");
        e.view->setLayoutJson(
            R"j({"pages":[{"n":1,"firstRow":0,"lastRow":2,"deco":[{"row":0,"xIn":5,"text":"(DÁLE) (DÁLE)"}]}]})j");
        e.view->commitProps();
        settle();
        const double k = e.view->styler().scale, row = 16 * k;
        const QRectF page = e.host->pageRects().at(0);
        const QImage window = e.widget()->grab().toImage();
        // The pixel rows with ink between two inches of the page, around row 0.
        const auto inkRows = [&](double fromIn, double toIn) {
            const double top = page.top() + 96 * k;
            int first = -1, last = -1;
            for (int y = int(top - row / 2); y < int(top + 1.5 * row); ++y)
                for (int x = int(page.left() + fromIn * 96 * k); x < int(page.left() + toIn * 96 * k); ++x)
                    if (const QRgb c = window.pixel(x, y); qGray(c) < 160 && qBlue(c) - qRed(c) < 40) { // not the caret
                        if (first < 0) first = y;
                        last = y;
                    }
            return std::make_pair(first, last);
        };
        const auto text = inkRows(1.5, 2.5), deco = inkRows(5, 6);
        ASSERT_GE(text.first, 0) << "scale " << k;
        EXPECT_EQ(deco, text) << "scale " << k;
    }
}

void pinch(QWidget* w, Qt::NativeGestureType type, double value, QPointF at = {400, 300}) {
    QNativeGestureEvent e(type, QPointingDevice::primaryPointingDevice(), 2, at, at, w->mapToGlobal(at), value,
                          QPointF());
    QApplication::sendEvent(w, &e);
}

TEST_F(SPQtEditor, APinchPreviewsThenReportsTheRoundedZoom) {
    QtEditor e(pasteboard, 1);
    e.load(twoPages(), "1");
    QWidget* w = e.widget();
    pinch(w, Qt::BeginNativeGesture, 0);
    pinch(w, Qt::ZoomNativeGesture, 0.1);
    pinch(w, Qt::ZoomNativeGesture, 0.12454545); // 1.1 × 1.1245 ≈ 1.24
    EXPECT_NEAR(e.host->textViewTransform().k, 1.237, 1e-3) << "previewed as a transform";
    EXPECT_DOUBLE_EQ(e.view->geometry().zoom(), 1.0);
    pinch(w, Qt::EndNativeGesture, 0);
    EXPECT_TRUE(e.host->textViewTransform().isIdentity());
    Json zoom;
    for (const auto& ev : e.events)
        if (ev.name == "onEditorZoom") zoom = ev.payload;
    ASSERT_TRUE(zoom.is_object());
    EXPECT_DOUBLE_EQ(zoom["zoom"].get<double>(), 1.24);
    EXPECT_NEAR(e.view->styler().scale, 1.24 * e.view->geometry().fitScale().first, 1e-9);

    // A tiny pinch changes nothing and reports nothing.
    e.events.clear();
    pinch(w, Qt::BeginNativeGesture, 0);
    pinch(w, Qt::ZoomNativeGesture, 0.003);
    pinch(w, Qt::EndNativeGesture, 0);
    EXPECT_TRUE(e.events.empty() || std::none_of(e.events.begin(), e.events.end(),
                                                 [](const auto& ev) { return ev.name == "onEditorZoom"; }));
}

TEST_F(SPQtEditor, CtrlWheelAndATouchpadPinchOnThePageZoomLikeAPinch) {
    QtEditor e(pasteboard, 1);
    e.load(twoPages(), "1");
    QWidget* page = dynamic_cast<QAbstractScrollArea*>(e.widget())->viewport();
    auto zooms = [&] {
        std::vector<double> out;
        for (const auto& ev : e.events)
            if (ev.name == "onEditorZoom") out.push_back(ev.payload["zoom"].get<double>());
        return out;
    };
    // Without Ctrl the wheel scrolls.
    auto wheel = [&](int delta, Qt::KeyboardModifiers mods) {
        QWheelEvent w(QPointF(400, 300), page->mapToGlobal(QPointF(400, 300)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      mods, Qt::NoScrollPhase, false);
        QApplication::sendEvent(page, &w);
    };
    wheel(-120, Qt::NoModifier);
    EXPECT_TRUE(zooms().empty());
    EXPECT_DOUBLE_EQ(e.view->geometry().zoom(), 1.0);
    wheel(120, Qt::ControlModifier);
    ASSERT_EQ(zooms(), std::vector<double>{1.1});
    EXPECT_NEAR(e.view->styler().scale, 1.1 * e.view->geometry().fitScale().first, 1e-9);
    wheel(-240, Qt::ControlModifier);
    ASSERT_EQ(zooms().size(), 2u);
    EXPECT_LT(zooms()[1], 1.0);

    // The desktop delivers a touchpad pinch to the page under the pointer.
    e.events.clear();
    pinch(page, Qt::BeginNativeGesture, 0);
    pinch(page, Qt::ZoomNativeGesture, 0.5);
    pinch(page, Qt::EndNativeGesture, 0);
    ASSERT_EQ(zooms().size(), 1u);
    EXPECT_GT(zooms()[0], 1.0);
}

TEST_F(SPQtEditor, CtrlBackspaceAndCtrlDeleteTakeAWord) {
    QtEditor e(pasteboard, 1);
    e.load(kThree, "1");
    QWidget* w = e.widget();
    e.caret(26); // after "Jana vejde."
    QTest::keyClick(w, Qt::Key_Backspace, Qt::ControlModifier);
    settle();
    EXPECT_EQ(e.lastPatch()["upserts"][0]["text"], "Jana ") << "the word with its full stop";
    QTest::keyClick(w, Qt::Key_Left, Qt::ControlModifier);
    EXPECT_EQ(e.view->textView().selectedRange().location, 15) << "to the start of the word before";
    QTest::keyClick(w, Qt::Key_Delete, Qt::ControlModifier);
    settle();
    EXPECT_EQ(e.lastPatch()["upserts"][0]["text"], " ");
    e.caret(15);
    QTest::keyClick(w, Qt::Key_Backspace, Qt::ControlModifier);
    settle();
    EXPECT_EQ(e.lastPatch()["order"].size(), 2u) << "at a paragraph's start it joins the paragraphs";
}

// A Letter page zoomed: centred while it fits, scrolled sideways when it does not.
TEST_F(SPQtEditor, AZoomedLetterPageIsCentredOrScrollsSideways) {
    struct Case {
        int width;
        double zoom;
        bool fits;
    };
    for (const Case c :
         {Case{1300, 1.25, true}, Case{1000, 1.25, false}, Case{700, 1.25, false}, Case{1000, 2.0, false}}) {
        SCOPED_TRACE(testing::Message() << c.width << " × " << c.zoom);
        QtEditor e(pasteboard, 1);
        e.view->setFormat("letter");
        e.view->setZoom(c.zoom);
        e.load(twoPages(), "1");
        e.widget()->resize(c.width, 800);
        settle();
        auto* area = dynamic_cast<QAbstractScrollArea*>(e.widget());
        const int view = area->viewport()->width();
        const std::vector<QRectF> pages = e.host->pageRects();
        ASSERT_FALSE(pages.empty());
        const QRectF page = pages[0];
        QScrollBar* bar = area->horizontalScrollBar();
        if (c.fits) {
            EXPECT_NEAR(page.left(), view - page.right(), 1.0) << "centred";
            EXPECT_EQ(bar->maximum(), 0);
        } else {
            EXPECT_GE(page.left(), 0) << "the left edge is shown";
            EXPECT_GE(bar->maximum(), int(page.right()) - view) << "the rest is a scroll away";
            EXPECT_TRUE(bar->isVisible());
            bar->setValue(bar->maximum());
            settle();
            EXPECT_LE(e.host->pageRects()[0].right(), view + 0.5) << "the right edge can be reached";
        }
    }
}

TEST_F(SPQtEditor, ZoomKeepsTheAnchoredLineInPlace) {
    QtEditor e(pasteboard, 1);
    e.load(twoPages(), "1");
    SPQtLayoutHost& h = *e.host;
    h.setContentOffset({0, 900}, false);
    const double anchorY = h.contentInset().top + 8;
    const std::int64_t at = *h.closestPosition({h.containerInsets().left + 40, h.contentOffset().y + anchorY});
    const double before = *h.lineTop(at) - h.contentOffset().y;
    e.view->setZoom(2);
    e.view->commitProps();
    const double after = *h.lineTop(at) - h.contentOffset().y;
    EXPECT_NEAR(after, anchorY - (anchorY - before) * 2, 1.0);
}

TEST_F(SPQtEditor, ASideInsetChangeAnimatesFromTheOldPicture) {
    QtEditor e(pasteboard, 1);
    e.load(twoPages(), "1");
    QApplication::processEvents();
    e.view->setContentInsetLeft(200);
    e.view->commitProps();
    EXPECT_TRUE(e.host->transitionRunning());
    clock.advance(0.25);
    EXPECT_TRUE(e.host->transitionRunning());
    clock.advance(0.2);
    EXPECT_FALSE(e.host->transitionRunning()) << "0.3 s and done";
    EXPECT_DOUBLE_EQ(e.view->geometry().appliedSideInsets().first, 200);
}

TEST_F(SPQtEditor, APreeditIsShownAsMarkedTextUntilItIsCommitted) {
    QtEditor e(pasteboard, 1);
    e.load(kThree, "1");
    e.caret(26);
    const SPRect plain = *e.host->caretRect(26);
    QInputMethodEvent compose("c", {});
    QApplication::sendEvent(e.widget(), &compose);
    EXPECT_TRUE(e.host->hasMarkedText());
    EXPECT_EQ(e.view->textView().storage().length(), 31) << "the composition is not stored";
    EXPECT_EQ(e.host->displayedParagraph(20).toStdString(), "Jana vejde.") << "drawn from the preedit area";
    const SPRect marked = *e.host->caretRect(26);
    EXPECT_GT(marked.x, plain.x) << "the caret stands after the composition";

    QInputMethodEvent commit;
    commit.setCommitString(QString::fromUtf8("č"));
    QApplication::sendEvent(e.widget(), &commit);
    EXPECT_FALSE(e.host->hasMarkedText());
    settle();
    EXPECT_EQ(e.lastPatch()["upserts"][0]["text"], "Jana vejde.č");
    EXPECT_DOUBLE_EQ(e.host->caretRect(27)->x, marked.x);
}

TEST_F(SPQtEditor, AClickPlacesTheCaretAndShiftClickSelects) {
    QtEditor e(pasteboard, 1);
    e.load(kThree, "1");
    SPQtLayoutHost& h = *e.host;
    auto widgetPoint = [&](std::int64_t offset) {
        const SPRect r = *h.caretRect(offset);
        return QPoint(int(r.x - h.horizontalOffset() + 1), int(r.y - h.contentOffset().y + r.height / 2));
    };
    QTest::mouseClick(h.editorWidget()->viewport(), Qt::LeftButton, {}, widgetPoint(19));
    EXPECT_EQ(e.view->textView().selectedRange(), (text::TextRange{19, 0}));
    QTest::mouseClick(h.editorWidget()->viewport(), Qt::LeftButton, Qt::ShiftModifier, widgetPoint(24));
    EXPECT_EQ(e.view->textView().selectedRange(), (text::TextRange{19, 5}));
    EXPECT_TRUE(h.isFirstResponder());
}

// The edit menu acts on the paragraph right-clicked, not on the caret's.
TEST_F(SPQtEditor, ARightClickMovesTheCaretBeforeTheMenuIsBuilt) {
    QtEditor e(pasteboard, 1);
    e.load(kThree, "1");
    SPQtLayoutHost& h = *e.host;
    QWidget* w = e.widget();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    const SPRect heading = *h.caretRect(3);
    const QPoint at =
        h.editorWidget()->viewport()->mapTo(w, QPoint(int(heading.x - h.horizontalOffset() + 1),
                                                      int(heading.y - h.contentOffset().y + heading.height / 2)));
    e.caret(19); // in the action
    // Chooses "Postava" under "Typ prvku" in the menu the right click opens.
    QTimer::singleShot(0, w, [] {
        auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!popup) return;
        for (QAction* a : popup->actions())
            if (a->menu() && a->text() == QString::fromUtf8("Typ prvku"))
                for (QAction* type : a->menu()->actions())
                    if (type->text() == QString::fromUtf8("Postava")) type->trigger();
        popup->close();
    });
    QTest::mousePress(w->windowHandle(), Qt::RightButton, {}, at);
    QTest::mouseRelease(w->windowHandle(), Qt::RightButton, {}, at);
    const std::vector<SPElement> now =
        spReadElements(e.view->textView().storage(), e.view->document().tail(), e.view->document().notes());
    ASSERT_EQ(now.size(), 3u);
    EXPECT_EQ(now[0].type, "character") << "the heading clicked";
    EXPECT_EQ(now[1].type, "action") << "where the caret was";
    EXPECT_EQ(e.view->textView().selectedRange(), (text::TextRange{3, 0}));

    // A right click inside a selection keeps it.
    e.caret(15, 4);
    const SPRect action = *h.caretRect(17);
    const QPoint inside = h.editorWidget()->viewport()->mapTo(
        w, QPoint(int(action.x - h.horizontalOffset() + 1), int(action.y - h.contentOffset().y + action.height / 2)));
    QTimer::singleShot(0, w, [] {
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    });
    QTest::mousePress(w->windowHandle(), Qt::RightButton, {}, inside);
    QTest::mouseRelease(w->windowHandle(), Qt::RightButton, {}, inside);
    EXPECT_EQ(e.view->textView().selectedRange(), (text::TextRange{15, 4}));
}

TEST_F(SPQtEditor, TypingKeepsTheCaretInView) {
    QtEditor e(pasteboard, 1);
    e.load(kThree, "1");
    e.widget()->resize(1000, 300);
    QApplication::processEvents();
    SPQtLayoutHost& h = *e.host;
    e.caret(31);
    for (int i = 0; i < 30; ++i) QTest::keyClick(e.widget(), Qt::Key_Return);
    const SPRect caret = *h.caretRect(e.view->textView().selectedRange().location);
    EXPECT_GT(h.contentOffset().y, 0);
    EXPECT_LE(caret.maxY(), h.contentOffset().y + h.viewSize().height + 0.5);
    EXPECT_GE(caret.y, h.contentOffset().y);
}

TEST_F(SPQtEditor, ParagraphsFollowEveryKindOfEdit) {
    QtEditor e(pasteboard, 1);
    e.load(twoPages(), "1");
    SPQtLayoutHost& h = *e.host;
    text::TextStorage& s = e.view->textView().storage();
    std::mt19937 rng(7);
    const std::u16string pieces[] = {u"x", u"\n", u"ab\ncd", u"", u"\n\n", u"\u2028"};
    for (int step = 0; step < 60; ++step) {
        const auto len = s.length();
        const std::int64_t at = std::uniform_int_distribution<std::int64_t>(0, len)(rng);
        const std::int64_t cut =
            std::uniform_int_distribution<std::int64_t>(0, std::min<std::int64_t>(40, len - at))(rng);
        const std::u16string& put = pieces[std::uniform_int_distribution<int>(0, 5)(rng)];
        if (step % 4 == 0) {
            text::TextStorage::Transaction t(s); // two changes reported as one
            s.replaceCharacters({at, cut}, put);
            s.replaceCharacters({0, 0}, u"y");
        } else {
            s.replaceCharacters({at, cut}, put);
        }
        h.layoutTextViewIfNeeded();
        const std::u16string& text = s.string();
        std::size_t count = 0, start = 0;
        while (true) {
            const std::size_t lf = std::min(text.find(u'\n', start), text.size());
            QString stored = QString::fromStdU16String(text.substr(start, lf - start));
            stored.replace(QChar(0x2028), QChar::LineSeparator);
            ASSERT_EQ(h.displayedParagraph(static_cast<std::int64_t>(start)).toUpper(), stored.toUpper())
                << "step " << step;
            ++count;
            if (lf == text.size()) break;
            start = lf + 1;
        }
        ASSERT_EQ(h.paragraphCount(), count) << "step " << step;
    }
}

// Placement after a change is finished only as far as something reads it: what
// the host reports, read in any order, equals a layout made from scratch.
TEST_F(SPQtEditor, LazilyPlacedLinesMatchAFreshLayout) {
    QtEditor e(pasteboard, 1);
    std::string json = "[";
    for (int i = 0; i < 240; ++i) {
        const char* type = i % 3 == 0 ? "character" : i % 3 == 1 ? "dialogue" : "action";
        json += (i ? "," : "") + std::string(R"({"id":"p)") + std::to_string(i) + R"(","type":")" + type +
                R"(","text":"Radek )" + std::to_string(i) +
                (i % 7 == 0 ? " ktery se zalomi az na dalsi radek, protoze je dlouhy a dlouhy a dlouhy" : "") + R"("})";
    }
    e.load(json + "]", "1");
    SPQtLayoutHost& h = *e.host;
    text::TextStorage& s = e.view->textView().storage();
    std::mt19937 rng(11);
    const std::u16string pieces[] = {u"\n", u"slovo ", u"", u"\n\n",
                                     u"dlouhy radek dlouhy radek dlouhy radek dlouhy radek "};
    auto report = [&](const std::vector<std::int64_t>& offsets) {
        std::vector<double> out;
        for (std::int64_t at : offsets) {
            const auto r = h.caretRect(at);
            out.push_back(r ? r->y : -1);
        }
        out.push_back(h.usedHeight().value_or(-1));
        return out;
    };
    for (int step = 0; step < 24; ++step) {
        const auto len = s.length();
        const std::int64_t at = std::uniform_int_distribution<std::int64_t>(0, len / 3)(rng);
        const std::int64_t cut = step % 3 == 0 ? std::uniform_int_distribution<std::int64_t>(0, 30)(rng) : 0;
        s.replaceCharacters({at, cut}, pieces[std::uniform_int_distribution<int>(0, 4)(rng)]);
        h.layoutTextViewIfNeeded();
        // Far offsets first, then near ones, so reads run ahead of and behind what was placed.
        std::vector<std::int64_t> offsets;
        offsets.reserve(12);
        for (int k = 0; k < 12; ++k) offsets.push_back(std::uniform_int_distribution<std::int64_t>(0, s.length())(rng));
        const std::vector<double> lazy = report(offsets);
        const SPSize size = h.containerSize();
        h.setContainerSize({size.width + 1, size.height}); // every paragraph laid out and placed again
        h.layoutTextViewIfNeeded();
        h.setContainerSize(size);
        h.layoutTextViewIfNeeded();
        ASSERT_EQ(lazy, report(offsets)) << "step " << step;
    }
}

TEST(SPQtFonts, EachScreenplayFaceIsItsOwnFile) {
    if (!spRegisterScreenplayFonts()) GTEST_SKIP() << "no Courier Prime here";
    // Qt's font list is read before any test builds an editor: every face must still be told apart.
    std::set<qsizetype> outlines;
    for (int k = 0; k < 4; ++k) {
        const text::Font f = spScreenplayFont(k & 1, k & 2, 16);
        QFont q(QString::fromStdString(f.family));
        q.setBold(f.bold);
        q.setItalic(f.italic);
        outlines.insert(QRawFont::fromFont(q).fontTable("CFF ").size());
    }
    EXPECT_EQ(outlines.size(), 4u);
}

TEST_F(SPQtEditor, ScreenModeDrawsNoPages) {
    QtEditor e(pasteboard, 1);
    e.load(twoPages(), "1");
    e.view->setViewMode("screen");
    e.view->commitProps();
    QApplication::processEvents();
    EXPECT_TRUE(e.view->geometry().pageViews().empty());
    EXPECT_TRUE(e.view->geometry().appliedBands().empty());
    EXPECT_GT(*e.host->usedHeight(), 0);
}

} // namespace
} // namespace tarn

namespace tarn {
namespace {

std::string longScript() {
    std::string doc = "[";
    for (int i = 0; i < 200; ++i)
        doc += std::string(i ? "," : "") + R"({"id":"p)" + std::to_string(i) + R"(","text":"Jana vejde do pokoje."})";
    return doc + "]";
}

// Elements of every kind and of many lengths: pages end with room to spare,
// so a shift from an edit above can end at a page break.
std::string mixedScript(int count = 280) {
    const char* kinds[] = {"scene", "action", "character", "parenthetical", "dialogue", "action", "shot", "transition"};
    std::string doc = "[";
    for (int i = 0; i < count; ++i) {
        const char* kind = kinds[i % 8];
        std::string text = std::string(kind) == "scene" ? "INT. BYT - NOC" : "Jana";
        if (std::string(kind) == "action" || std::string(kind) == "dialogue")
            for (int w = 0; w < (i * 7) % 23; ++w) text += " jde dlouhou chodbou";
        doc += std::string(i ? "," : "") + R"({"id":"m)" + std::to_string(i) + R"(","type":")" + kind +
               R"(","text":")" + text + R"("})";
    }
    return doc + "]";
}

TEST_F(SPQtEditor, EnterInTheMiddleLeavesLaterLinesAndPagesAsAFreshLayout) {
    QtEditor e(pasteboard, 1);
    e.load(longScript(), "1");
    SPQtLayoutHost& h = *e.host;
    const auto paragraphStarts = [](const std::u16string& s) {
        std::vector<std::int64_t> out{0};
        for (std::size_t k = 0; k < s.size(); ++k)
            if (s[k] == u'\n') out.push_back(static_cast<std::int64_t>(k) + 1);
        return out;
    };
    // Each paragraph's first line and the page views, read the way painting and hit tests read them.
    const auto picture = [&](QtEditor& ed) {
        std::vector<double> ys;
        for (std::int64_t at : paragraphStarts(ed.view->textView().storage().string())) {
            const auto r = ed.host->caretRect(at);
            ys.push_back(r ? r->y : -1);
            ys.push_back(r ? r->x : -1);
        }
        ys.push_back(ed.host->usedHeight().value_or(-1));
        return std::make_pair(ys, ed.view->geometry().pageViews());
    };
    const std::size_t pagesBefore = e.view->geometry().pageViews().size();
    for (int round = 0; round < 6; ++round) {
        // Enter in the middle of the script, a few lines at a time, until the pages grow.
        for (int k = 0; k < 12; ++k) {
            const auto starts = paragraphStarts(e.view->textView().storage().string());
            e.caret(starts[starts.size() / 2] + 4);
            e.view->textView().insertText(u"\n");
            h.layoutTextViewIfNeeded();
        }
        QtEditor fresh(pasteboard, 2);
        fresh.load(*spEncodeElements(e.view->document().readElements()), "1");
        fresh.host->layoutTextViewIfNeeded();
        ASSERT_EQ(fresh.view->textView().storage().string(), e.view->textView().storage().string());
        const auto edited = picture(e), made = picture(fresh);
        ASSERT_EQ(edited.first, made.first) << "round " << round;
        ASSERT_EQ(edited.second.size(), made.second.size()) << "round " << round;
        for (std::size_t i = 0; i < made.second.size(); ++i)
            EXPECT_TRUE(edited.second[i] == made.second[i]) << "round " << round << " page " << i;
    }
    EXPECT_GT(e.view->geometry().pageViews().size(), pagesBefore);
}

// The used height after an edit comes from the paragraphs placed for it and
// a shift for the rest: it must be what placing everything gives.
TEST_F(SPQtEditor, UsedHeightAfterEditsIsAFreshLayoutsWithoutPlacingTheRest) {
    const auto starts = [](const std::u16string& s) {
        std::vector<std::int64_t> out{0};
        for (std::size_t k = 0; k < s.size(); ++k)
            if (s[k] == u'\n') out.push_back(static_cast<std::int64_t>(k) + 1);
        return out;
    };
    struct Edit {
        const char* name;
        double at; // where in the script, as a fraction of its paragraphs
        std::function<void(SPTextView&, std::int64_t)> run;
    };
    const auto enter = [](SPTextView& v, std::int64_t p) {
        v.select({p + 4, 0});
        v.insertText(u"\n");
    };
    const std::vector<Edit> edits{
        {"enter in the middle", 0.5, enter},
        {"enter again just below", 0.52, enter},
        {"enter near the top", 0.05, enter},
        {"a line that wraps", 0.3,
         [](SPTextView& v, std::int64_t p) {
             v.select({p + 4, 0});
             v.insertText(u" a pak dlouho stojí u okna a dívá se do dvora, kde nikdo není, jen vítr a listí");
         }},
        {"a letter that moves nothing below", 0.3,
         [](SPTextView& v, std::int64_t p) {
             v.select({p + 2, 0});
             v.insertText(u"a");
         }},
        {"join two paragraphs", 0.8,
         [](SPTextView& v, std::int64_t p) {
             v.select({p, 0});
             v.deleteBackward();
         }},
        {"delete across paragraphs", 0.4,
         [](SPTextView& v, std::int64_t p) {
             v.replace({p + 2, 70}, u"");
         }},
        {"enter at the end", 1.0, enter},
        {"enter far down after the end", 0.9, enter},
    };
    // Pages laid out by the JavaScript layer put a band between every two pages.
    std::string paginated = R"({"pages":[)";
    for (int n = 1; n <= 14; ++n)
        paginated += std::string(n > 1 ? "," : "") + R"({"n":)" + std::to_string(n) + R"(,"firstRow":0,"lastRow":47})";
    paginated += "]}";
    struct Setup {
        const char* name;
        const char* mode;
        std::string layout;
        std::string script;
    };
    for (const Setup& setup : {Setup{"pages", "pages", "", longScript()}, Setup{"screen", "screen", "", longScript()},
                               Setup{"paginated", "pages", paginated, longScript()},
                               // Enter at the end of the script leaves an empty element of the last one's type.
                               Setup{"ending in a transition", "pages", paginated, mixedScript(280)},
                               Setup{"ending in a parenthetical", "pages", paginated, mixedScript(276)}}) {
        const char* mode = setup.mode;
        const char* name = setup.name;
        const auto open = [&](QtEditor& ed, const std::string& elements) {
            ed.view->setViewMode(mode);
            if (!setup.layout.empty()) ed.view->setLayoutJson(setup.layout);
            ed.load(elements, "1");
        };
        QtEditor e(pasteboard, 1);
        open(e, setup.script);
        if (!setup.layout.empty()) {
            ASSERT_GT(e.view->geometry().appliedBands().size(), 10u);
        }
        for (const Edit& edit : edits) {
            SPTextView& v = e.view->textView();
            const auto paras = starts(v.storage().string());
            const auto k = static_cast<std::size_t>(edit.at * static_cast<double>(paras.size() - 1));
            edit.run(v, paras[k]);
            e.host->layoutTextViewIfNeeded();
            const double used = e.host->usedHeight().value_or(-1);
            QtEditor fresh(pasteboard, 2);
            open(fresh, *spEncodeElements(e.view->document().readElements()));
            ASSERT_EQ(fresh.view->textView().storage().string(), v.storage().string()) << name << ": " << edit.name;
            EXPECT_NEAR(used, fresh.host->usedHeight().value_or(-2), 1e-6) << name << ": " << edit.name;
            EXPECT_EQ(e.view->geometry().pageViews().size(), fresh.view->geometry().pageViews().size())
                << name << ": " << edit.name;
        }
        // Then every paragraph where a fresh layout puts it: the pending moves of
        // starts and lines all came out right.
        QtEditor fresh(pasteboard, 2);
        open(fresh, *spEncodeElements(e.view->document().readElements()));
        for (std::int64_t at : starts(fresh.view->textView().storage().string())) {
            const auto a = e.host->caretRect(at), b = fresh.host->caretRect(at);
            ASSERT_EQ(a.has_value(), b.has_value()) << name << " at " << at;
            if (a) {
                EXPECT_TRUE(a->x == b->x && a->y == b->y && a->height == b->height) << name << " at " << at;
            }
        }
    }
}

// Pages that end with room to spare: the shift of an Enter above can end at a
// page break, past which the used height takes the later paragraphs as they
// were placed. It must still be what placing everything gives.
TEST_F(SPQtEditor, EnterAbovePagesWithRoomLeftKeepsTheUsedHeightOfAFreshLayout) {
    std::string pages = R"({"pages":[)";
    for (int n = 1; n <= 60; ++n)
        pages += std::string(n > 1 ? "," : "") + R"({"n":)" + std::to_string(n) + R"(,"firstRow":0,"lastRow":47})";
    pages += "]}";
    const auto open = [&](QtEditor& ed, const std::string& elements) {
        ed.view->setViewMode("pages");
        ed.view->setLayoutJson(pages);
        ed.load(elements, "1");
    };
    QtEditor e(pasteboard, 1);
    open(e, mixedScript());
    ASSERT_GT(e.view->geometry().appliedBands().size(), 20u);
    for (double at : {0.1, 0.25, 0.4, 0.55, 0.7, 0.85}) {
        SPTextView& v = e.view->textView();
        const std::u16string s = v.storage().string();
        // The end of the first paragraph of some length from `at` on, less three units.
        std::size_t start = static_cast<std::size_t>(at * static_cast<double>(s.size()));
        start = s.rfind(u'\n', start) + 1;
        std::size_t end = s.find(u'\n', start);
        while (end != std::u16string::npos && end - start < 12) {
            start = end + 1;
            end = s.find(u'\n', start);
        }
        ASSERT_NE(end, std::u16string::npos) << at;
        v.select({static_cast<std::int64_t>(end) - 3, 0});
        v.insertText(u"\n");
        e.host->layoutTextViewIfNeeded();
        const double used = e.host->usedHeight().value_or(-1);
        QtEditor fresh(pasteboard, 2);
        open(fresh, *spEncodeElements(e.view->document().readElements()));
        ASSERT_EQ(fresh.view->textView().storage().string(), v.storage().string()) << at;
        EXPECT_NEAR(used, fresh.host->usedHeight().value_or(-2), 1e-6) << at;
        EXPECT_EQ(e.view->geometry().pageViews().size(), fresh.view->geometry().pageViews().size()) << at;
    }
}

// The empty last element has no characters to carry its style: it is drawn as
// its type wherever the caret is, live as after a reload, and placed as the
// same element with text would be.
TEST_F(SPQtEditor, TheEmptyLastElementIsDrawnAsItsTypeLiveAsAfterAReload) {
    QtEditor e(pasteboard, 1);
    e.load(kThree, "1");
    SPTextView& v = e.view->textView();
    double zoom = 1;
    struct Step {
        const char* name;
        std::function<void()> run;
        const char* type;
    };
    const std::vector<Step> steps{
        {"enter at the end",
         [&] {
             e.caret(v.storage().length());
             v.insertText(u"\n");
         },
         "character"},
        {"made a parenthetical", [&] { e.view->commands().applyElementType(SPElementType::parenthetical); },
         "parenthetical"},
        {"undone", [&] { e.view->typing().performUndo(); }, "character"},
        {"caret at the top, then zoomed",
         [&] {
             e.caret(0);
             zoom = 1.5;
             e.view->setZoom(zoom);
             e.view->commitProps();
         },
         "character"},
    };
    for (const Step& step : steps) {
        step.run();
        settle();
        e.host->layoutTextViewIfNeeded();
        const std::int64_t end = v.storage().length();
        ASSERT_EQ(v.storage().characterAt(end - 1), u'\n') << step.name;
        std::vector<SPElement> elements = e.view->document().readElements();
        ASSERT_EQ(elements.back().text, "") << step.name;
        EXPECT_EQ(elements.back().type, step.type) << step.name;
        const auto open = [&](QtEditor& ed, const std::vector<SPElement>& els) {
            ed.view->setZoom(zoom);
            ed.load(*spEncodeElements(els), "1");
            ed.host->layoutTextViewIfNeeded();
        };
        QtEditor fresh(pasteboard, 2);
        open(fresh, elements);
        elements.back().text = "x";
        QtEditor typed(pasteboard, 3);
        open(typed, elements);
        const auto live = e.host->caretRect(end), reloaded = fresh.host->caretRect(end),
                   written = typed.host->caretRect(end);
        ASSERT_TRUE(live && reloaded && written) << step.name;
        EXPECT_TRUE(live->x == reloaded->x && live->y == reloaded->y && live->height == reloaded->height)
            << step.name << ": " << live->x << "," << live->y << " reloaded at " << reloaded->x << "," << reloaded->y;
        EXPECT_TRUE(live->x == written->x && live->y == written->y && live->height == written->height)
            << step.name << ": " << live->x << "," << live->y << " with text at " << written->x << "," << written->y;
        EXPECT_NEAR(e.host->usedHeight().value_or(-1), fresh.host->usedHeight().value_or(-2), 1e-6) << step.name;
    }
}

TEST_F(SPQtEditor, TheFirstLoadShowsTheTopOfPageOne) {
    struct Case {
        const char* name;
        const char* format;
        double zoom;
        double side;
    };
    for (const Case c : {Case{"a4", "a4", 1, 0}, Case{"letter", "letter", 1, 0}, Case{"zoom", "a4", 1.5, 0},
                         Case{"side insets", "a4", 1, 120}}) {
        QtEditor e(pasteboard, 1);
        e.view->setFormat(c.format);
        e.view->setZoom(c.zoom);
        e.view->setContentInsetLeft(c.side);
        e.view->setContentInsetTop(52);
        e.load(longScript(), "1");
        EXPECT_DOUBLE_EQ(e.host->contentOffset().y, -52) << c.name;
    }
}

// Opening the window leaves the focus where it was; a click takes it.
TEST_F(SPQtEditor, TheEditorTakesTheFocusOnlyWhenAsked) {
    QWidget window;
    window.resize(1000, 800);
    QtEditor e(pasteboard, 1);
    e.widget()->setParent(&window);
    e.widget()->setGeometry(0, 0, 1000, 800);
    e.load(kThree, "1");
    e.events.clear();
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QApplication::processEvents();
    EXPECT_FALSE(e.widget()->hasFocus());
    EXPECT_FALSE(e.host->isFirstResponder());
    for (const auto& ev : e.events) EXPECT_NE(ev.name, "onEditingChange") << ev.payload.dump();

    QTest::mouseClick(e.host->editorWidget()->viewport(), Qt::LeftButton, {}, QPoint(200, 150));
    EXPECT_TRUE(e.widget()->hasFocus());
    EXPECT_TRUE(e.host->isFirstResponder());
    e.widget()->setParent(nullptr);
}

// The caret blink repaints the caret and nothing else.
TEST_F(SPQtEditor, TheCaretBlinkRepaintsOnlyTheCaret) {
    QtEditor e(pasteboard, 1);
    e.load(kThree, "1");
    e.widget()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(e.widget()));
    e.host->becomeFirstResponder();
    e.caret(19);
    QApplication::processEvents();
    // The caret was moved behind the view's back: drawn once where it is now,
    // so the blink has no old place to clear.
    e.host->editorWidget()->viewport()->repaint();

    struct PaintWatch : QObject {
        std::vector<QRect> painted;
        bool eventFilter(QObject*, QEvent* ev) override {
            if (ev->type() == QEvent::Paint) painted.push_back(static_cast<QPaintEvent*>(ev)->region().boundingRect());
            return false;
        }
    } watch;
    QWidget* viewport = e.host->editorWidget()->viewport();
    QApplication::processEvents();
    viewport->installEventFilter(&watch);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !watch.painted.empty(); }, 3000)) << "a blink repaints";
    viewport->removeEventFilter(&watch);
    const SPRect caret = *e.host->caretRect(19);
    const QRect blink = watch.painted.front();
    EXPECT_LE(blink.width(), 8);
    EXPECT_LE(blink.height(), int(caret.height) + 4);
}

// What the window shows: the platform's backing store, which keeps what a
// paint leaves alone and what was scrolled within it. Paints are counted.
struct SPQtScreenCopy : QObject {
    SPQtLayoutHost& host;
    QRegion painted;
    explicit SPQtScreenCopy(SPQtLayoutHost& h) : host(h) { h.editorWidget()->viewport()->installEventFilter(this); }
    ~SPQtScreenCopy() override {
        if (host.editorWidget()) host.editorWidget()->viewport()->removeEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* ev) override {
        if (ev->type() == QEvent::Paint) painted |= static_cast<QPaintEvent*>(ev)->region();
        return false;
    }
    std::int64_t paintedPixels() const {
        std::int64_t n = 0;
        for (const QRect& r : painted) n += std::int64_t(r.width()) * r.height();
        return n;
    }
    QImage screen() const {
        QWidget* viewport = host.editorWidget()->viewport();
        QBackingStore* store = viewport->window()->backingStore();
        QPaintDevice* device = store ? store->paintDevice() : nullptr;
        if (!device || device->devType() != QInternal::Image) return {};
        const QPoint at = viewport->mapTo(viewport->window(), QPoint(0, 0));
        return static_cast<QImage*>(device)
            ->copy(QRect(at, viewport->size()))
            .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
};

// A keystroke repaints the rows of its paragraph. One that moves the lines
// below (a line wrapped or unwrapped, Enter, a joining Backspace) scrolls
// their picture and repaints little more, in paper pages and on the screen,
// and so does one that scrolls the view at its bottom. Either way the window
// then shows what a full repaint draws.
TEST_F(SPQtEditor, AnEditRepaintsWhatItChangedAndTheWindowMatchesAFullRepaint) {
    // A blink between the edit's paint and the comparison would show in one picture only.
    const int flash = QApplication::cursorFlashTime();
    QApplication::setCursorFlashTime(0);
    const auto restore = qScopeGuard([flash] { QApplication::setCursorFlashTime(flash); });
    for (const char* mode : {"pages", "screen"}) {
        QtEditor e(pasteboard, 1);
        e.view->setViewMode(mode);
        e.load(longScript(), "1");
        e.widget()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(e.widget()));
        e.host->becomeFirstResponder();
        SPQtLayoutHost& h = *e.host;
        SPTextView& tv = e.view->textView();
        const int width = h.editorWidget()->viewport()->width(), height = h.editorWidget()->viewport()->height();
        // On paper, a page's lower edge and the next page's top in the lower half of the view.
        const std::vector<QRectF> pages = h.pageRects();
        if (!pages.empty()) h.setContentOffset({0, h.contentOffset().y + pages[0].bottom() - height * 0.7}, false);
        const auto paragraphEnd = [&](std::int64_t at) {
            const std::u16string& s = tv.storage().string();
            return static_cast<std::int64_t>(std::min(s.find(u'\n', static_cast<std::size_t>(at)), s.size()));
        };
        // Counted from the end, as the edits above it leave that count.
        const auto paragraphsAfter = [&](std::int64_t at) {
            const std::u16string& s = tv.storage().string();
            return std::count(s.begin() + at, s.end(), u'\n');
        };
        const auto nthFromTheEnd = [&](std::ptrdiff_t n) {
            const std::u16string& s = tv.storage().string();
            std::int64_t k = static_cast<std::int64_t>(s.size());
            while (n > 0 && --k >= 0)
                if (s[static_cast<std::size_t>(k)] == u'\n') --n;
            return k;
        };
        // The caret's paragraph's last line filled to one letter short of wrapping.
        const auto fillLine = [&] {
            tv.select({paragraphEnd(tv.selectedRange().location), 0});
            const auto count = [&] { return h.lineSpans(tv.selectedRange().location).size(); };
            const std::size_t lines = count();
            for (int n = 0; n < 40 && count() == lines; ++n) tv.insertText(u"xxxxxxxx");
            for (int n = 0; n < 8 && count() > lines; ++n) tv.deleteBackward();
            settle();
            QApplication::processEvents();
            return h.lineSpans(tv.selectedRange().location).size() == lines;
        };
        // A paragraph a quarter down the view, and the one after it.
        const std::int64_t at =
            paragraphEnd(*h.closestPosition({h.containerInsets().left + 10, h.contentOffset().y + height / 4.0}));
        const auto below = paragraphsAfter(at) - 1;
        e.caret(at - 4);
        settle();
        QApplication::processEvents();
        const double lineTop = h.caretRect(at)->y - h.contentOffset().y;
        ASSERT_GT(lineTop, 0);
        ASSERT_LT(lineTop, height / 2);

        const auto key = [](int k) { return [k](QWidget* w) { QTest::keyClick(w, Qt::Key(k)); }; };
        const auto letter = [](QWidget* w) { QTest::keyClick(w, 'x'); };
        struct Case {
            const char* name;
            std::function<void(QWidget*)> type;
            bool movesBelow;
            bool wraps = false;
        };
        const std::vector<Case> cases = {
            {"a letter", letter, false},
            {"a backspace", key(Qt::Key_Backspace), false},
            {"a letter with a caron",
             [](QWidget* w) {
                 QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("ř"));
                 QApplication::sendEvent(w, &press);
             },
             false},
            {"a letter that wraps its line", letter, true, true},
            {"a backspace that unwraps it", key(Qt::Key_Backspace), true},
            {"an Enter", key(Qt::Key_Return), true},
            {"a joining backspace", key(Qt::Key_Backspace), true},
        };
        const auto check = [&](const std::string& name, const std::function<void(QWidget*)>& type,
                               std::int64_t maxPixels) {
            SPQtScreenCopy copy(h);
            ASSERT_FALSE(copy.screen().isNull()) << name << ": the window's picture is at hand";
            type(e.widget());
            settle();
            QApplication::processEvents();
            ASSERT_FALSE(copy.painted.isEmpty()) << name;
            EXPECT_LT(copy.paintedPixels(), maxPixels) << name;
            EXPECT_TRUE(copy.screen() == h.render()) << name << ": the window differs from a full repaint";
        };
        for (const Case& c : cases) {
            const std::string name = std::string(mode) + ": " + c.name;
            if (c.wraps) {
                ASSERT_TRUE(fillLine()) << name;
            }
            const double belowWas = h.caretRect(nthFromTheEnd(below))->y;
            // Its own rows and, for a move, the strips the scroll uncovers and the pages' edges.
            check(name, c.type, std::int64_t(width) * height / (c.movesBelow ? 4 : 8));
            EXPECT_EQ(h.caretRect(nthFromTheEnd(below))->y != belowWas, c.movesBelow) << name;
        }

        // At the bottom of the view, a line that wraps scrolls the view by a line.
        e.caret(nthFromTheEnd(
            paragraphsAfter(*h.closestPosition({h.containerInsets().left + 10, h.contentOffset().y + height * 0.9}))));
        e.view->geometry().scrollSelectionToVisible();
        ASSERT_TRUE(fillLine()) << mode;
        h.setContentOffset({0, h.caretRect(tv.selectedRange().location)->maxY() - height + 2}, false);
        settle();
        QApplication::processEvents();
        const double offset = h.contentOffset().y;
        check(std::string(mode) + ": a wrap that scrolls the view", letter, std::int64_t(width) * height / 4);
        EXPECT_GT(h.contentOffset().y, offset) << mode << ": the view follows the caret";

        // At the end of the script, with nothing below the last line to move:
        // the edit's own rows, not the rest of the view.
        e.caret(tv.storage().length());
        h.setContentOffset({0, h.caretRect(tv.storage().length())->y - height / 3.0}, false);
        settle();
        QApplication::processEvents();
        for (const Case& c : cases) {
            const std::string name = std::string(mode) + " at the end: " + c.name;
            if (c.wraps) {
                ASSERT_TRUE(fillLine()) << name;
            }
            check(name, c.type, std::int64_t(width) * height / 8);
        }

        // A note bubble over the lines that a paragraph made above moves
        // stays where it is. The caret stays above, so the bubble stays shown.
        e.caret(0);
        const std::int64_t split =
            paragraphEnd(*h.closestPosition({h.containerInsets().left + 10, h.contentOffset().y + height / 4.0}));
        h.setNoteBubble(false, {100, height * 0.6, 400, 80});
        settle();
        QApplication::processEvents();
        check(
            std::string(mode) + ": lines moving under a note bubble",
            [&](QWidget*) {
                tv.replace({split, 0}, u"\nJana se vrátí.");
                h.layoutTextViewIfNeeded();
            },
            std::int64_t(width) * height / 3);
    }
}

// A key typed at the end of a long element repaints the line it lands on,
// not the element's earlier lines; one that wraps repaints from the line
// the word left. The window shows what a full repaint draws.
TEST_F(SPQtEditor, AKeyRepaintsFromTheLineItChanged) {
    const int flash = QApplication::cursorFlashTime();
    QApplication::setCursorFlashTime(0);
    const auto restore = qScopeGuard([flash] { QApplication::setCursorFlashTime(flash); });
    std::string text = "slovo";
    for (int w = 0; w < 60; ++w) text += " slovo";
    QtEditor e(pasteboard, 1);
    e.load(R"([{"id":"s1","type":"scene","text":"INT. BYT - NOC"},{"id":"a1","type":"action","text":")" + text +
               R"("}])",
           "1");
    e.widget()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(e.widget()));
    e.host->becomeFirstResponder();
    SPQtLayoutHost& h = *e.host;
    const std::int64_t end = e.view->textView().storage().length();
    const auto painted = [&](const std::function<void()>& act, int step) {
        SPQtScreenCopy copy(h);
        act();
        settle();
        QApplication::processEvents();
        if (step >= 0) EXPECT_TRUE(copy.screen() == h.render()) << step << ": the window differs from a full repaint";
        return copy.painted.boundingRect().height();
    };
    // The whole element, as a change of its format repaints it.
    e.caret(15, end - 15);
    settle();
    QApplication::processEvents();
    const int whole = painted([&] { e.view->runCommand(R"({"kind":"toggleMark","mark":"b"})"); }, -1);
    e.view->typing().performUndo();
    e.caret(end);
    settle();
    QApplication::processEvents();
    const std::size_t lines = h.lineSpans(end).size();
    ASSERT_GE(lines, 5u);
    int keys = 0;
    for (; keys < 80 && h.lineSpans(end).size() == lines; ++keys)
        EXPECT_LT(painted([&] { QTest::keyClick(e.widget(), 'x'); }, keys), whole / 3) << keys;
    EXPECT_GT(keys, 1);
    EXPECT_GT(h.lineSpans(end).size(), lines) << "the last key wrapped its line";
}

// The scroll bar repaints when its slider moves, and only then; what the
// window shows of it is what painting it again draws.
TEST_F(SPQtEditor, TheScrollBarRepaintsWhenItsSliderMoves) {
    QtEditor e(pasteboard, 1);
    e.load(longScript(), "1");
    QApplication::processEvents();
    QScrollBar* bar = e.host->editorWidget()->verticalScrollBar();
    struct Paints : QObject {
        int n = 0;
        bool eventFilter(QObject*, QEvent* ev) override {
            if (ev->type() == QEvent::Paint) ++n;
            return false;
        }
    } paints;
    bar->installEventFilter(&paints);
    const auto shown = [&] {
        QPaintDevice* device = bar->window()->backingStore()->paintDevice();
        if (device->devType() != QInternal::Image) return QImage();
        return static_cast<QImage*>(device)->copy(QRect(bar->mapTo(bar->window(), QPoint(0, 0)), bar->size()));
    };
    const auto slider = [&] {
        QStyleOptionSlider option;
        option.initFrom(bar);
        option.orientation = bar->orientation();
        option.minimum = bar->minimum();
        option.maximum = bar->maximum();
        option.sliderPosition = option.sliderValue = bar->value();
        option.pageStep = bar->pageStep();
        option.singleStep = bar->singleStep();
        option.subControls = QStyle::SC_All;
        return bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
    };
    // Away from either end, whose arrows may be drawn disabled.
    e.host->setContentOffset({0, 1000}, false);
    QApplication::processEvents();
    int still = 0, moved = 0;
    for (double by : {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 300.0}) {
        const QRect was = slider();
        paints.n = 0;
        e.host->setContentOffset({0, e.host->contentOffset().y + by}, false);
        QApplication::processEvents();
        const bool moves = slider() != was;
        (moves ? moved : still) += 1;
        EXPECT_EQ(paints.n > 0, moves) << "by " << by;
        const QImage before = shown();
        ASSERT_FALSE(before.isNull());
        bar->repaint();
        EXPECT_TRUE(shown() == before) << "by " << by << ": the bar differs from a fresh paint";
    }
    EXPECT_GT(still, 0);
    EXPECT_GT(moved, 0);
}

// A line that an element gains on a page is taken up by the page's own
// room: the content's height, and so the scroll bar's range, stays.
TEST_F(SPQtEditor, TypingThatWrapsALineLeavesTheScrollRangeAlone) {
    QtEditor e(pasteboard, 1);
    e.load(longScript(), "1");
    QWidget* w = e.widget();
    QScrollBar* bar = e.host->editorWidget()->verticalScrollBar();
    const text::TextStorage& storage = e.view->textView().storage();
    const text::TextRange para = spParagraphContent(spParagraphRanges(storage.string())[100], storage);
    e.caret(para.location + para.length);
    QTest::keyClick(w, ' ');
    settle();
    int changes = 0;
    QObject::connect(bar, &QScrollBar::rangeChanged, [&] { ++changes; });
    const std::size_t linesBefore = e.host->lineSpans(para.location).size();
    for (int i = 0; i < 150; ++i) {
        QTest::keyClick(w, char('a' + i % 26));
        if (i % 7 == 6) QTest::keyClick(w, ' ');
        settle();
    }
    ASSERT_GE(e.host->lineSpans(para.location).size(), linesBefore + 2) << "lines were wrapped";
    EXPECT_EQ(changes, 0);
}

} // namespace
} // namespace tarn
