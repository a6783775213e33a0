// Pictures of the editor on a real display (run under Xvfb): two A4 pages at
// zoom 1 with a paragraph flowing over the gap (also where the pagination
// counts it all on the first page), the same text in screen
// mode, and a character cue shown in capitals while it is stored as typed.
//   tarn_sp_editor_shots OUTPUT_FOLDER
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>

#include <cstdio>

#include "assist/sp_assist_shots.h"
#include "core/scheduler.h"
#include "document/sp_read_back.h"
#include "editor/sp_qt_layout_host.h"
#include "editor/sp_qt_pasteboard.h"
#include "editor/sp_qt_text_actions.h"
#include "ui/qt_menus.h"

using namespace tarn;

namespace {

// Builds the JSON by hand, so the texts must hold no quotes or backslashes. There are nine rounds
// of scene, action, character and dialogue, then one transition without a trailing comma to close
// the array.
std::string script() {
    const std::string action =
        "Jana projde dveřmi, rozsvítí a chvíli poslouchá. Venku prší, po ulici projede tramvaj a v kuchyni "
        "kape kohoutek. Na stole leží dopis, který tam ráno nebyl. ";
    std::string long_, longest;
    for (int i = 0; i < 4; ++i) long_ += action;
    for (int i = 0; i < 24; ++i) longest += action;
    std::string json = "[";
    for (int i = 0; i < 9; ++i) {
        const std::string n = std::to_string(i);
        json += R"({"id":"s)" + n + R"(","type":"scene","text":"int. byt - noc"},)";
        // The action's length varies so that page breaks fall in different places: round 1 repeats
        // the sentence pair 24 times, rounds 3, 5 and 7 four times and the even rounds once. The
        // longest one gives main a paragraph that can reach from one page to the next.
        json += R"({"id":"a)" + n + R"(","type":"action","text":")" +
                (i == 1  ? longest
                 : i % 2 ? long_
                         : action) +
                R"("},)";
        // The mixed case matters: main looks for this cue as "Jana" between two line breaks, which
        // tells it apart from the action that begins with the same name. It also reads the first
        // cue as elements[2], so the order within a round must stay.
        json += R"({"id":"c)" + n + R"(","type":"character","text":"Jana"},)";
        json += R"({"id":"d)" + n + R"(","type":"dialogue","text":"Je tu někdo? Slyšela jsem kroky už na schodech."},)";
    }
    json += R"({"id":"t1","type":"transition","text":"střih:"}])";
    return json;
}

// Lets Qt handle its waiting layout and paint events before the grab, so the picture shows the
// state just set. A failed write is printed and the run goes on with the next picture.
void save(QWidget* w, const QString& path) {
    QApplication::processEvents();
    const QImage img = w->grab().toImage();
    std::printf("%s %s\n", img.save(path) ? "uloženo" : "NELZE ULOŽIT", qPrintable(path));
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(out);
    // Declared ahead of the view, so the clock and its queue still exist whenever the view is
    // destroyed.
    VirtualClock clock;
    ScopedMainQueue scope(clock);

    auto view = std::make_unique<TarnScreenplayView>(spQtEditorPlatform());
    // The cast is unchecked and relies on the platform having been made by spQtEditorPlatform. The
    // reference is not used after view.reset() below.
    auto& host = static_cast<SPQtLayoutHost&>(view->layoutHost());
    QWidget* w = view->widget();
    w->resize(1000, 1400);
    w->show();
    QApplication::processEvents();
    view->setElementsJson(script());
    view->setRevision("1");
    view->setColorScheme("light");
    view->commitProps();
    QApplication::processEvents();
    // The search below dereferences lineTop without a check, so the text has to be laid out first.
    host.layoutTextViewIfNeeded();

    // Scrolled to the first gap that a paragraph flows over.
    const double top = host.containerInsets().top;
    // A UTF-16 string, so start, end and the cue's position found in it can be passed to the host
    // as text offsets.
    const std::u16string& s = view->textView().storage().string();
    // One page pitch is the fallback, so the first picture still has a place to scroll to when no
    // paragraph crosses a gap.
    double gapY = spPagePitch(SPPageFormat::a4, view->styler().scale);
    bool found = false;
    std::size_t flowing = 0;
    // Bands are tried in turn, and for each one all paragraphs are walked from the start. A
    // paragraph matches when its first line begins above the band and its last line begins at or
    // below the band's bottom: for a band from 1000 to 1100, first 960 and last 1116 match, while
    // last 984 does not.
    for (const SPRect& band : view->geometry().appliedBands()) {
        for (std::size_t start = 0; start < s.size() && !found;) {
            std::size_t end = s.find(u'\n', start);
            if (end == std::u16string::npos) end = s.size();
            // lineTop includes the container's top inset and the bands do not, so the inset is
            // taken off before comparing and added back for gapY.
            const double first = *host.lineTop(static_cast<std::int64_t>(start)) - top;
            const double last = *host.lineTop(static_cast<std::int64_t>(end)) - top;
            if (first < band.minY() && last >= band.maxY()) {
                found = true;
                flowing = start;
                gapY = band.y + top;
                std::printf("paragraph at %zu flows over the gap at %.1f\n", start, band.y);
            }
            // Steps past the line break. After a last paragraph without one, start becomes larger
            // than the text's size and the loop ends.
            start = end + 1;
        }
        if (found) break;
    }
    // The widget is 1400 high, so stopping 700 above the gap puts it about halfway down the
    // picture.
    host.setContentOffset({0, gapY - 700}, false);
    save(w, out + "/pages-gap.png");

    // The same paragraph where the JavaScript layer's pagination counts all
    // its rows on page 1: it still ends the page at its last row and goes on
    // below page 2's top margin.
    if (found) {
        const auto at = static_cast<std::int64_t>(flowing);
        const double row = 16 * view->styler().scale;
        const auto first = static_cast<long>(std::lround((*host.lineTop(at) - top) / row));
        const auto lines = static_cast<long>(host.lineSpans(at).size());
        // lastRow is inclusive, hence the minus one: a paragraph of 20 lines starting at row 40
        // ends at row 59.
        view->setLayoutJson(R"({"pages":[{"n":1,"firstRow":0,"lastRow":)" + std::to_string(first + lines - 1) +
                            R"(},{"n":2,"firstRow":0,"lastRow":57}]})");
        view->commitProps();
        QApplication::processEvents();
        host.setContentOffset({0, gapY - 700}, false);
        save(w, out + "/pages-split.png");
        // Hands over an empty page list so that the made-up pagination does not carry over into
        // the next pictures.
        view->setLayoutJson(R"({"pages":[]})");
        view->commitProps();
    }
    host.setContentOffset({0, -host.contentInset().top}, false);
    save(w, out + "/pages-top.png");

    // The cue: stored "Jana", drawn "JANA"; zoomed in.
    const auto elements = spReadElements(view->textView().storage(), view->document().tail(), view->document().notes());
    std::printf("cue stored as \"%s\", shown as \"%s\"\n", elements[2].text.c_str(),
                qPrintable(host.displayedParagraph(static_cast<std::int64_t>(s.find(u"\nJana\n") + 1))));
    // Zoom changes the layout but not the text, so the cue's offset stays the same while its
    // rectangle must be asked for again after the commit.
    view->setZoom(2);
    view->commitProps();
    QApplication::processEvents();
    const auto cue = static_cast<std::int64_t>(s.find(u"\nJana\n") + 1);
    const SPRect cueRect = *host.caretRect(cue);
    host.setContentOffset({0, cueRect.y - 300}, false);
    host.setHorizontalOffset(std::max(0.0, cueRect.x - 560));
    // Four units cover the whole stored name. The selection goes back to the start after the
    // picture, which also makes the first paragraph the one that setType changes later.
    view->textView().setSelectedRange({cue, 4});
    save(w, out + "/cue-zoom2.png");
    view->textView().setSelectedRange({0, 0});

    view->setZoom(1);
    view->setViewMode("screen");
    view->commitProps();
    QApplication::processEvents();
    host.setContentOffset({0, -host.contentInset().top}, false);
    save(w, out + "/screen.png");
    auto* bar = host.editorWidget()->verticalScrollBar();
    std::printf("screen: offset %.1f, bar %d in %d..%d, content %.1f\n", host.contentOffset().y, bar->value(),
                bar->minimum(), bar->maximum(), host.contentSize().height);

    // The edit menu on a text paragraph, with its Format submenu opened beside it.
    view->runCommand(R"({"kind":"setType","type":"text"})");
    // Built after the setType command, so the menu is made for a paragraph that is already of type
    // text. It is declared ahead of qm and therefore outlives it.
    auto menu = spEditMenu(*view, view->textView().selectedRange(), {});
    QMenu qm;
    ui::fillMenu(qm, *menu);
    // popup returns at once, whereas exec would wait for a choice and the picture could not be
    // taken.
    qm.popup(QPoint(100, 100));
    QApplication::processEvents();
    qm.grab().save(out + "/edit-menu.png");
    // The submenus are found by their visible Czech captions, so these strings have to match the
    // menu's labels exactly; otherwise the colour menu's picture is not taken.
    for (QAction* a : qm.actions())
        if (a->menu() && a->text() == QString::fromUtf8("Formát")) {
            for (QAction* b : a->menu()->actions())
                if (b->menu() && b->text() == QString::fromUtf8("Barva textu")) {
                    b->menu()->popup(QPoint(400, 100));
                    QApplication::processEvents();
                    b->menu()->grab().save(out + "/text-colour-menu.png");
                    b->menu()->hide();
                }
        }
    qm.hide();
    std::printf("uloženo %s\n", qPrintable(out + "/edit-menu.png"));

    // Destroys the editor while the application, the clock and the queue still exist, and before
    // the next set of pictures starts.
    view.reset();
    spAssistShots(out);
    return 0;
}
