// The sample bundle itself on the application's window: its screenplay
// paginated as the JavaScript layer does it, and what a person writes kept
// across a quit and a new start.
#include <QLabel>
#include <QTabBar>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "app_test_support.h"
#include "document/sp_json.h"
#include "document/sp_read_back.h"
#include "editor/sp_qt_layout_host.h"
#include "editor/tarn_screenplay_view.h"
#include "testing/temp_dir.h"

using namespace tarn;
using tarn::host::test::waitUntil;

namespace {

// The app's data folder for one test: what the sample saves goes there.
class DataFolder {
public:
    DataFolder() { setenv("TARN_DATA_DIR", dir_.path().c_str(), 1); }
    ~DataFolder() { unsetenv("TARN_DATA_DIR"); }
    DataFolder(const DataFolder&) = delete;
    DataFolder& operator=(const DataFolder&) = delete;
    std::filesystem::path path() const { return dir_.path(); }

private:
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
};

std::vector<Page> pagesOf(const std::string& layoutJson) {
    std::vector<Page> out;
    const Json layout = Json::parse(layoutJson);
    for (const Json& p : layout["pages"]) {
        Page page{p["n"].get<int>(), p["firstRow"].get<int>(), p["lastRow"].get<int>(), p.value("topId", ""), {}};
        for (const Json& d : p.value("deco", Json::array())) page.decoRows.push_back(d["row"].get<int>());
        out.push_back(page);
    }
    return out;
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

    // Every line of every paragraph: on a row of its page the pagination gave text.
    const auto linesOnTheirRows = [&] {
        const double scale = view.styler().scale, row = 16 * scale;
        std::vector<double> tops;
        for (const QRectF& r : h.pageRects()) tops.push_back(r.top() + h.contentOffset().y);
        ASSERT_GE(tops.size(), pages.size());
        const double lineGap = 96 * scale; // from a page's top to its row 0
        const auto elements =
            spReadElements(view.textView().storage(), view.document().tail(), view.document().notes());
        const std::u16string& text = view.textView().storage().string();
        std::int64_t start = 0;
        for (const SPElement& e : elements) {
            const auto spans = h.lineSpans(start);
            for (std::size_t l = 0; l < spans.size(); ++l) {
                const double y = h.caretRect(start + spans[l].first)->y;
                const auto page =
                    static_cast<std::size_t>(std::upper_bound(tops.begin(), tops.end(), y) - tops.begin() - 1);
                ASSERT_LT(page, pages.size()) << e.id << " at scale " << scale;
                const int r = static_cast<int>(std::lround((y - tops[page] - lineGap) / row));
                const Page& p = pages[page];
                EXPECT_GE(r, p.firstRow) << e.id << " line " << l << " on page " << p.n << " at scale " << scale;
                EXPECT_LE(r, p.lastRow) << e.id << " line " << l << " on page " << p.n << " at scale " << scale;
                EXPECT_EQ(std::count(p.decoRows.begin(), p.decoRows.end(), r), 0)
                    << e.id << " line " << l << " under a decoration on page " << p.n << " at scale " << scale;
                if (l == 0 && e.id == p.topId)
                    EXPECT_EQ(r, p.firstRow) << e.id << " opens page " << p.n << " at scale " << scale;
            }
            const auto lf = text.find(u'\n', static_cast<std::size_t>(start));
            if (lf == std::u16string::npos) break;
            start = static_cast<std::int64_t>(lf) + 1;
        }
    };
    linesOnTheirRows();
    // The same pages at every zoom: the lines break alike.
    for (const char* zoom : {"0.6", "0.9", "1.3"}) {
        s.a.eval(std::string("TarnSample.screenplay.view.setProps({ zoom: ") + zoom + " }), 0");
        s.a.settle();
        h.layoutTextViewIfNeeded();
        linesOnTheirRows();
    }
    s.a.eval("TarnSample.screenplay.view.setProps({ zoom: 1 }), 0");
    s.a.settle();
    h.layoutTextViewIfNeeded();
    const double scale = view.styler().scale, row = 16 * scale;
    std::vector<double> tops;
    for (const QRectF& r : h.pageRects()) tops.push_back(r.top() + h.contentOffset().y);
    const double lineGap = 96 * scale;

    // The window between each two pages: only the number of the second.
    for (std::size_t i = 0; i + 1 < pages.size(); ++i) {
        h.setContentOffset({0, tops[i] + lineGap + 40 * row}, false);
        s.a.settle();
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
        EXPECT_EQ(ink(rowTop(i, 58) + 4, rowTop(i + 1, 0) - 4, label.adjusted(-1, -1, 1, 1)), 0)
            << "between pages " << i + 1 << " and " << i + 2;
        EXPECT_GT(ink(label.top(), label.bottom(), {}), 0) << "the number of page " << i + 2;
    }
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
        QApplication::processEvents();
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
        QApplication::processEvents();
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
