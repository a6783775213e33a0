// The sample bundle itself on the application's window: its screenplay
// paginated as the JavaScript layer does it, what a person writes kept
// across a quit and a new start, and the Previs screen's export.
#include <QAbstractButton>
#include <QFileDialog>
#include <QLabel>
#include <QTabBar>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "app_test_support.h"
#include "bridge/scene_host_widget.h"
#include "bridge/tarn_scene3d_view.h"
#include "core/app_paths.h"
#include "document/sp_element.h"
#include "document/sp_json.h"
#include "document/sp_read_back.h"
#include "editor/sp_qt_layout_host.h"
#include "editor/tarn_screenplay_view.h"
#include "testing/temp_dir.h"

using namespace tarn;
using tarn::host::test::waitUntil;

namespace {

// The app's data folder for one test: what the sample saves goes there
// (its caches with TARN_CACHE_DIR).
class DataFolder {
public:
    explicit DataFolder(const char* variable = "TARN_DATA_DIR") : variable_(variable) {
        setenv(variable_, dir_.path().c_str(), 1);
    }
    ~DataFolder() { unsetenv(variable_); }
    DataFolder(const DataFolder&) = delete;
    DataFolder& operator=(const DataFolder&) = delete;
    std::filesystem::path path() const { return dir_.path(); }

private:
    const char* variable_;
    testutil::TempDir dir_;
};

// The application with the sample bundle run in it, as `make run` starts it.
struct SampleApp {
    apptest::RunningApp a;
    SampleApp() {
        std::optional<bool> ran;
        a.rt->loadBundle(TARN_SAMPLE_BUNDLE, [&](bool ok) { ran = ok; });
        EXPECT_TRUE(waitUntil([&] { return ran.has_value(); }, 60000));
        EXPECT_TRUE(ran.value_or(false)) << "the sample bundle ran";
        a.settle();
    }
    void showTab(const QString& title) {
        auto* bar = a.top()->findChild<QTabBar*>();
        ASSERT_NE(bar, nullptr);
        for (int i = 0; i < bar->count(); ++i)
            if (bar->tabText(i) == title) {
                a.click(bar->mapTo(a.top(), bar->tabRect(i).center()));
                a.settle();
                return;
            }
        FAIL() << "no tab " << title.toStdString();
    }
    TarnScreenplayView& screenplay() {
        auto* v =
            dynamic_cast<TarnScreenplayView*>(a.rt->host()->view(std::stoi(a.eval("TarnSample.screenplay.view.id"))));
        EXPECT_NE(v, nullptr);
        return *v;
    }
    QTextEdit* comment() {
        QTextEdit* edit = nullptr;
        for (auto* e : a.top()->findChildren<QTextEdit*>())
            if (e->isVisible()) edit = e;
        return edit;
    }
};

struct Page {
    int n = 0, firstRow = 0, lastRow = 0;
    std::string topId;
    std::vector<int> decoRows;
    std::vector<std::string> decoTexts;
};

std::vector<Page> pagesOf(const std::string& layoutJson) {
    std::vector<Page> out;
    const Json layout = Json::parse(layoutJson);
    for (const Json& p : layout["pages"]) {
        Page page{p["n"].get<int>(), p["firstRow"].get<int>(), p["lastRow"].get<int>(), p.value("topId", ""), {}, {}};
        for (const Json& d : p.value("deco", Json::array())) {
            page.decoRows.push_back(d["row"].get<int>());
            page.decoTexts.push_back(d["text"].get<std::string>());
        }
        out.push_back(page);
    }
    return out;
}

constexpr int kA4Rows = 58;

// One line of the script where the editor draws it.
struct Line {
    std::size_t element = 0, line = 0, lines = 0; // its element, which of its lines, of how many
    std::size_t page = 0;
    int row = 0;
};

std::vector<Line> linesOf(TarnScreenplayView& view, SPQtLayoutHost& h, const std::vector<SPElement>& elements) {
    const double scale = view.styler().scale, row = 16 * scale;
    std::vector<double> tops;
    for (const QRectF& r : h.pageRects()) tops.push_back(r.top() + h.contentOffset().y);
    const double lineGap = 96 * scale; // from a page's top to its row 0
    const std::u16string& text = view.textView().storage().string();
    std::vector<Line> out;
    std::int64_t start = 0;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const auto spans = h.lineSpans(start);
        for (std::size_t l = 0; l < spans.size(); ++l) {
            const double y = h.caretRect(start + spans[l].first)->y;
            const auto above = static_cast<std::size_t>(std::upper_bound(tops.begin(), tops.end(), y) - tops.begin());
            const std::size_t page = above - 1; // none (wrapped) above the first page
            const double top = above == 0 ? y + lineGap : tops[page];
            out.push_back({i, l, spans.size(), page, static_cast<int>(std::lround((y - top - lineGap) / row))});
        }
        const auto lf = text.find(u'\n', static_cast<std::size_t>(start));
        if (lf == std::u16string::npos) break;
        start = static_cast<std::int64_t>(lf) + 1;
    }
    return out;
}

// Every line of every paragraph: on a row of its page the pagination gave text.
void expectLinesOnTheirRows(const std::vector<Line>& lines, const std::vector<SPElement>& elements,
                            const std::vector<Page>& pages, double scale) {
    for (const Line& line : lines) {
        const std::string& id = elements[line.element].id;
        ASSERT_LT(line.page, pages.size()) << id << " at scale " << scale;
        const Page& p = pages[line.page];
        EXPECT_GE(line.row, p.firstRow) << id << " line " << line.line << " on page " << p.n << " at scale " << scale;
        EXPECT_LE(line.row, p.lastRow) << id << " line " << line.line << " on page " << p.n << " at scale " << scale;
        EXPECT_EQ(std::count(p.decoRows.begin(), p.decoRows.end(), line.row), 0)
            << id << " line " << line.line << " under a decoration on page " << p.n << " at scale " << scale;
        if (line.line == 0 && id == p.topId)
            EXPECT_EQ(line.row, p.firstRow) << id << " opens page " << p.n << " at scale " << scale;
    }
}

// Where the editor drew the pages apart: no heading or cue left at a page's
// foot without what follows it, and a speech that goes on over a page says so.
void expectThePageRules(const std::vector<Line>& lines, const std::vector<SPElement>& elements,
                        const std::vector<Page>& pages) {
    // The cue of each speech element; none in a dual pair, which is not broken.
    std::vector<const SPElement*> cueOf(elements.size(), nullptr);
    const SPElement* cue = nullptr;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const std::string& t = elements[i].type;
        if (t == "character") {
            cue = &elements[i];
            const bool dual = elements[i].dual.value_or(false) ||
                              std::any_of(elements.begin() + std::ptrdiff_t(i) + 1,
                                          elements.begin() + std::ptrdiff_t(std::min(i + 4, elements.size())),
                                          [](const SPElement& e) { return e.dual.value_or(false); });
            if (dual) cue = nullptr;
        } else if (t == "dialogue" || t == "parenthetical") {
            cueOf[i] = cue;
        } else {
            cue = nullptr;
        }
    }
    int speechBreaks = 0;
    for (std::size_t k = 0; k + 1 < lines.size(); ++k) {
        const Line& a = lines[k];
        const Line& b = lines[k + 1];
        if (a.page == b.page) continue;
        const SPElement& ea = elements[a.element];
        const SPElement& eb = elements[b.element];
        EXPECT_EQ(b.page, a.page + 1) << eb.id << " skips a page";
        const Page& foot = pages[a.page];
        const Page& next = pages[b.page];
        if (b.element != a.element && !eb.pageBreak.value_or(false)) {
            EXPECT_NE(ea.type, "scene") << ea.id << " alone at the foot of page " << foot.n;
            EXPECT_NE(ea.type, "shot") << ea.id << " alone at the foot of page " << foot.n;
            EXPECT_NE(ea.type, "character") << ea.id << " parted from its speech at page " << foot.n;
            EXPECT_FALSE(ea.type == "parenthetical" && eb.type == "dialogue" && cueOf[a.element] &&
                         cueOf[a.element] == cueOf[b.element])
                << ea.id << " parted from its speech at page " << foot.n;
        }
        const SPElement* speaker = cueOf[b.element];
        if (!speaker || (b.element != a.element && cueOf[a.element] != speaker) || eb.pageBreak.value_or(false))
            continue;
        ++speechBreaks;
        const bool more = std::count(foot.decoTexts.begin(), foot.decoTexts.end(), "(DÁLE)") == 1;
        EXPECT_TRUE(more || foot.lastRow == kA4Rows - 1) << "(DÁLE) at the foot of page " << foot.n;
        const std::string name = QString::fromStdString(speaker->text).toUpper().toStdString() + " (POKRAČ.)";
        ASSERT_FALSE(next.decoRows.empty()) << "the speaker over the rest on page " << next.n;
        EXPECT_EQ(next.decoRows.front(), 0) << "page " << next.n;
        EXPECT_EQ(next.decoTexts.front(), name) << "page " << next.n;
    }
    EXPECT_GT(speechBreaks, 0) << "a speech runs over a page";
}

// The window between each two pages (every `step`th): only the number of the second.
void expectNothingInTheGaps(apptest::RunningApp& a, TarnScreenplayView& view, SPQtLayoutHost& h,
                            const std::vector<Page>& pages, std::size_t step = 1) {
    const double scale = view.styler().scale, row = 16 * scale;
    const double lineGap = 96 * scale;
    std::vector<double> tops;
    for (const QRectF& r : h.pageRects()) tops.push_back(r.top() + h.contentOffset().y);
    for (std::size_t i = 0; i + 1 < pages.size(); i += (i + step + 1 < pages.size() ? step : 1)) {
        h.setContentOffset({0, tops[i] + lineGap + 40 * row}, false);
        a.settle();
        const std::vector<QRectF> rects = h.pageRects();
        const QImage window = h.editorWidget()->grab().toImage();
        const double left = rects[i].left() + 96 * scale, right = rects[i].right() - 80 * scale;
        const auto rowTop = [&](std::size_t page, int r) { return rects[page].top() + lineGap + r * row; };
        const SPLabel& number = view.geometry().pageViews()[i + 1].number;
        const QRectF label(rects[i + 1].left() + number.frame.x, rects[i + 1].top() + number.frame.y,
                           number.frame.width, number.frame.height);
        const auto ink = [&](double y0, double y1, const QRectF& except) {
            int n = 0;
            for (int y = std::max(0, int(std::ceil(y0))); y < std::min(window.height(), int(std::floor(y1))); ++y)
                for (int x = int(left); x < int(right); ++x)
                    if (!except.contains(x, y) && qGray(window.pixel(x, y)) < 110) ++n;
            return n;
        };
        ASSERT_LT(rowTop(i + 1, 0), window.height()) << "the gap after page " << i + 1 << " is in view";
        EXPECT_EQ(ink(rowTop(i, kA4Rows) + 4, rowTop(i + 1, 0) - 4, label.adjusted(-1, -1, 1, 1)), 0)
            << "between pages " << i + 1 << " and " << i + 2;
        EXPECT_GT(ink(label.top(), label.bottom(), {}), 0) << "the number of page " << i + 2;
    }
}

std::vector<SPElement> elementsOf(TarnScreenplayView& view) {
    return spReadElements(view.textView().storage(), view.document().tail(), view.document().notes());
}

} // namespace

// The sample's script is longer than the three pages the editor breaks by
// itself: with the sample's pagination every line sits on the rows its page
// gives it, clear of the decorations, and between two pages the window shows
// nothing but the page number.
TEST(SampleBundle, AScriptOfManyPagesIsPaginatedWithNothingInTheGapsOrUnderTheNumbers) {
    DataFolder data;
    SampleApp s;
    s.showTab("Scénář");
    ASSERT_TRUE(s.a.waitFor("TarnSample.screenplay.layout().length > 0"));
    TarnScreenplayView& view = s.screenplay();
    auto& h = dynamic_cast<SPQtLayoutHost&>(view.layoutHost());
    // The transition the sample inserts at its start has come back and been paginated.
    ASSERT_TRUE(s.a.waitFor("TarnSample.screenplay.elements().some((e) => e.id === 'ins1')"));
    s.a.settle();
    h.layoutTextViewIfNeeded();
    const std::vector<Page> pages = pagesOf(s.a.eval("TarnSample.screenplay.layout()"));
    ASSERT_GT(pages.size(), 10u);
    EXPECT_TRUE(std::any_of(pages.begin(), pages.end(), [](const Page& p) { return !p.decoRows.empty(); }))
        << "a speech runs over a page";

    const std::vector<SPElement> elements = elementsOf(view);
    expectLinesOnTheirRows(linesOf(view, h, elements), elements, pages, view.styler().scale);
    // The same pages at every zoom: the lines break alike.
    for (const char* zoom : {"0.6", "0.9", "1.3"}) {
        s.a.eval(std::string("TarnSample.screenplay.view.setProps({ zoom: ") + zoom + " }), 0");
        s.a.settle();
        h.layoutTextViewIfNeeded();
        expectLinesOnTheirRows(linesOf(view, h, elements), elements, pages, view.styler().scale);
    }
    s.a.eval("TarnSample.screenplay.view.setProps({ zoom: 1 }), 0");
    s.a.settle();
    h.layoutTextViewIfNeeded();
    expectThePageRules(linesOf(view, h, elements), elements, pages);
    expectNothingInTheGaps(s.a, view, h, pages);
}

// A feature-length script a person saved (well over a hundred pages), opened
// again: every page broken where the sample's pagination broke it, by the
// rules of a screenplay page, and nothing in the gaps.
TEST(SampleBundle, AScriptOfOverAHundredPagesIsPaginatedByTheRules) {
    DataFolder data;
    std::string script;
    {
        SampleApp first;
        script = first.a.eval("JSON.stringify(TarnScreenplaySample.script(280))");
    } // quit: what it saved goes first, the long script over it
    ASSERT_TRUE(writeFileAtomically(data.path() / "storage" / "sample-screenplay", script));

    SampleApp s;
    s.showTab("Scénář");
    TarnScreenplayView& view = s.screenplay();
    auto& h = dynamic_cast<SPQtLayoutHost&>(view.layoutHost());
    ASSERT_EQ(s.a.eval("TarnSample.screenplay.elements().length"), std::to_string(Json::parse(script).size()));
    s.a.settle();
    h.layoutTextViewIfNeeded();
    const std::vector<Page> pages = pagesOf(s.a.eval("TarnSample.screenplay.layout()"));
    ASSERT_GT(pages.size(), 100u);
    const std::vector<SPElement> elements = elementsOf(view);
    ASSERT_EQ(elements.size(), Json::parse(script).size());
    const std::vector<Line> lines = linesOf(view, h, elements);
    ASSERT_EQ(lines.back().page + 1, pages.size()) << "the editor shows the pages the pagination made";
    expectLinesOnTheirRows(lines, elements, pages, view.styler().scale);
    expectThePageRules(lines, elements, pages);
    expectNothingInTheGaps(s.a, view, h, pages, 7);
}

// The sample's cast and locations reach a person typing: a scene heading is
// offered the location, a cue the character, and Tab takes either, linked.
TEST(SampleBundle, TheSamplesCastAndLocationsAreSuggestedAsAPersonTypes) {
    DataFolder data;
    SampleApp s;
    s.showTab("Scénář");
    TarnScreenplayView& view = s.screenplay();
    auto& h = dynamic_cast<SPQtLayoutHost&>(view.layoutHost());
    s.a.click(s.a.centreOf(h.editorWidget()));
    s.a.press(Qt::Key_End, Qt::ControlModifier);
    const auto typeOfCaret = [&] {
        const auto meta = view.document().caretParagraph().meta;
        return meta ? std::string(rawName(meta->type)) : std::string();
    };
    // A new paragraph of the type, by Tab as a writer cycles it.
    const auto newParagraph = [&](const std::string& type) {
        s.a.press(Qt::Key_Return, Qt::NoModifier, "\r");
        for (int i = 0; i < 8 && typeOfCaret() != type; ++i) s.a.press(Qt::Key_Tab, Qt::NoModifier, "\t");
        ASSERT_EQ(typeOfCaret(), type);
    };
    SPSuggestPillHost& pill = view.smart().smartPill();

    newParagraph("scene");
    s.a.type("INT");
    s.a.press(Qt::Key_Period, Qt::NoModifier, ".");
    s.a.press(Qt::Key_Space, Qt::NoModifier, " ");
    s.a.type("Ka");
    s.a.settle();
    ASSERT_TRUE(pill.showsSuggestions()) << "a location for the heading";
    EXPECT_EQ(pill.items.front().insert, "KAVÁRNA - ");
    s.a.press(Qt::Key_Tab, Qt::NoModifier, "\t");
    s.a.type("NOC"); // the time of day is offered next: typed out whole, Return starts the next paragraph

    newParagraph("character");
    s.a.type("Pe");
    s.a.settle();
    ASSERT_TRUE(pill.showsSuggestions()) << "a character for the cue";
    EXPECT_EQ(pill.items.front().insert, "PETR");
    s.a.press(Qt::Key_Tab, Qt::NoModifier, "\t");

    // Linked in what the sample keeps.
    ASSERT_TRUE(s.a.waitFor("TarnSample.screenplay.elements().some((e) => e.text === 'PETR' && "
                            "e.link && e.link.kind === 'cast' && e.link.id === 'cast-petr')"));
    EXPECT_EQ(s.a.eval("TarnSample.screenplay.elements().some((e) => e.text === 'INT. KAVÁRNA - NOC' && "
                       "e.link && e.link.kind === 'location' && e.link.id === 'loc-kavarna')"),
              "true");
}

// Typed into the comment and the screenplay, each time followed at once by
// the app's quit (the host goes, as at Ctrl+Q), before the editor's pause
// sends what was typed: the next start shows all of it.
TEST(SampleBundle, WhatAPersonWritesIsThereAfterAQuitAndANewStart) {
    DataFolder data;
    {
        SampleApp s;
        s.showTab("Komentář");
        QTextEdit* comment = s.comment();
        ASSERT_NE(comment, nullptr);
        comment->setFocus();
        ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == comment; })) << "the keys go to the comment";
        s.a.press(Qt::Key_End, Qt::ControlModifier);
        s.a.type(" Diky");
        // Saved: the screen says so in words, with no raw data.
        QLabel* status = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            s.a.settle();
            for (auto* l : s.a.top()->findChildren<QLabel*>())
                if (l->isVisible() && l->text().startsWith("Komentář je uložen")) status = l;
            return status != nullptr;
        })) << "the comment is saved";
        EXPECT_EQ(status->text().toStdString(), "Komentář je uložen (11 slov).");

        s.showTab("Scénář");
        TarnScreenplayView& view = s.screenplay();
        auto& h = dynamic_cast<SPQtLayoutHost&>(view.layoutHost());
        s.a.click(s.a.centreOf(h.editorWidget()));
        ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == h.editorWidget(); }))
            << "the keys go to the script";
        s.a.press(Qt::Key_End, Qt::ControlModifier);
        s.a.type(" Konec prvni casti");
    } // quit
    EXPECT_TRUE(std::filesystem::exists(data.path() / "storage" / "sample-screenplay"));
    {
        SampleApp s;
        s.showTab("Komentář");
        QTextEdit* comment = s.comment();
        ASSERT_NE(comment, nullptr);
        comment->setFocus();
        ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == comment; })) << "the keys go to the comment";
        s.a.press(Qt::Key_End, Qt::ControlModifier);
        s.a.type(" znovu");
    } // quit

    SampleApp again;
    again.showTab("Scénář");
    TarnScreenplayView& view = again.screenplay();
    const auto elements = spReadElements(view.textView().storage(), view.document().tail(), view.document().notes());
    std::string files;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(data.path() / "storage", ec), end; !ec && it != end; it.increment(ec))
        files += it->path().filename().string() + " ";
    EXPECT_TRUE(std::any_of(elements.begin(), elements.end(),
                            [](const SPElement& e) { return e.text.ends_with("Konec prvni casti"); }))
        << "last: " << elements.back().text << "; stored: " << files;
    EXPECT_EQ(again.a.eval("TarnSample.screenplay.elements().filter((e) => e.id === 'ins1').length"), "1")
        << "the sample's start is not repeated over a saved script";
    again.showTab("Komentář");
    QTextEdit* comment = again.comment();
    ASSERT_NE(comment, nullptr);
    EXPECT_TRUE(comment->toPlainText().endsWith(" Diky znovu")) << comment->toPlainText().toStdString();
}

// The Previs screen's export: its export view renders every frame of the
// animatic, which the save dialog then keeps where the person chose, and on
// the screen that view takes no room and shows nothing.
TEST(SampleBundle, ThePrevisExportIsSavedAndItsExportViewIsNotSeen) {
    if (!previs::sceneViewDevice()) GTEST_SKIP() << "no OpenGL here";
    DataFolder data;
    DataFolder caches("TARN_CACHE_DIR"); // where the export is written before it is saved
    SampleApp s;
    s.showTab("Previs");
    const auto statusStartingWith = [&](const QString& start) -> QLabel* {
        for (auto* l : s.a.top()->findChildren<QLabel*>())
            if (l->isVisible() && l->text().startsWith(start)) return l;
        return nullptr;
    };

    previs::TarnScene3DView* exporter = nullptr;
    for (int id = 1; id < 100000 && !exporter; ++id) {
        auto* v = dynamic_cast<previs::TarnScene3DView*>(s.a.rt->host()->view(id));
        if (v && v->store().sceneRole == previs::SceneRole::export_) exporter = v;
    }
    ASSERT_NE(exporter, nullptr) << "the screen has an export view";
    ASSERT_NE(exporter->widget(), nullptr);
    EXPECT_TRUE(exporter->widget()->window() == s.a.top()) << "it is on the screen, or it would stop";
    EXPECT_TRUE(exporter->widget()->rect().isEmpty()) << "it takes no room";
    EXPECT_TRUE(exporter->widget()->visibleRegion().isEmpty()) << "it shows nothing";

    QAbstractButton* exportButton = nullptr;
    for (auto* b : s.a.top()->findChildren<QAbstractButton*>())
        if (b->isVisible() && b->text() == "Exportovat animatik") exportButton = b;
    ASSERT_NE(exportButton, nullptr);
    s.a.click(s.a.centreOf(exportButton));

    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            dialog = s.a.top()->findChild<QFileDialog*>();
            return dialog != nullptr && dialog->isVisible();
        },
        180000))
        << "the export ends in the save dialog; the screen says: "
        << (statusStartingWith("Export") ? statusStartingWith("Export")->text().toStdString() : "");
    ASSERT_NE(statusStartingWith("Export hotový: 24 snímků"), nullptr) << "all 24 frames were written";
    EXPECT_TRUE(exporter->widget()->rect().isEmpty()) << "its thumbnails did not give it room";

    testutil::TempDir chosen;
    const std::filesystem::path file = chosen / "animatik.mp4";
    dialog->selectFile(QString::fromStdString(file.string()));
    static_cast<QDialog*>(dialog)->accept(); // as the dialog's Save button does
    ASSERT_TRUE(waitUntil([&] { return statusStartingWith("Uloženo") != nullptr; }, 20000));
    std::ifstream in(file, std::ios::binary);
    std::string head(8, '\0');
    in.read(head.data(), 8);
    EXPECT_EQ(head.substr(4), "ftyp") << "an MP4 file is where the person chose";
}
