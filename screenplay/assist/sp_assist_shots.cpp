/*
 * Drives a real editor window through a fixed script and saves a picture of each assist state: the
 * suggestion pill, accessory bar, note bubbles, mention tint and cards. Two kinds of time are in
 * play: the virtual clock moves in explicit advance calls, while settle waits in real time for Qt
 * and loader threads. The steps build on each other, since typed text, selection, focus and scroll
 * position carry over, so moving one can change the later pictures.
 */
#include "assist/sp_assist_shots.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QThread>

#include <cstdio>
#include <fstream>

#include "assist/sp_assist_services.h"
#include "assist/sp_qt_cards.h"
#include "assist/sp_qt_note_bubble.h"
#include "assist/sp_qt_pill.h"
#include "core/app_paths.h"
#include "core/scheduler.h"
#include "editor/sp_qt_layout_host.h"
#include "editor/sp_qt_pasteboard.h"

namespace tarn {

namespace {

// Lets real-time animations and the loader's threads finish while the virtual clock holds.
void settle(VirtualClock& clock, int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        // Both queues are served in each round, so work that one hands to the other still gets
        // done before the time is up.
        clock.runPending();
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
}

// Handles waiting events first so that pending layout and repaints are in the picture. A failed
// save is only printed, and the run goes on. The image format follows from the file suffix.
void save(QWidget* w, const QString& path) {
    QApplication::processEvents();
    const QImage img = w->grab().toImage();
    std::printf("%s %s\n", img.save(path) ? "uloženo" : "NELZE ULOŽIT", qPrintable(path));
}

std::string bannerFile() {
    QImage img(640, 360, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, 640, 360);
    g.setColorAt(0, QColor(70, 120, 170));
    g.setColorAt(1, QColor(220, 170, 90));
    // Covers every pixel, which matters because a new QImage starts with undefined contents.
    p.fillRect(img.rect(), g);
    p.setPen(QPen(Qt::white, 6));
    p.drawLine(0, 300, 640, 220);
    // The painter has to let go of the image before it is saved.
    p.end();
    (void)ensureDirectory(AppPaths::caches());
    const auto path = AppPaths::caches() / "shot-banner.png";
    img.save(QString::fromStdString(path.string()));
    return "file://" + path.string();
}

// Builds the script the shots rely on. The code below finds its places by searching for these
// exact texts and adding offsets, so a change of wording here must be matched there.
std::string doc() {
    std::string json = "[";
    json += R"({"id":"s1","type":"scene","text":"INT. DŮM/KUCHYŇ - DEN"},)";
    // The note runs from 0 to 11, the length of the name with its space, and its empty text is
    // what brings up the placeholder bubble.
    json += R"({"id":"a1","type":"action","text":"Karel Novák otevře okno. Eva čeká u dveří.",)"
            R"("notes":[{"id":"n1","s":0,"e":11,"color":"yellow","text":""}]},)";
    for (int i = 0; i < 5; ++i) {
        json += R"({"id":"c)" + std::to_string(i) + R"(","type":"character","text":"KAREL NOVÁK"},)";
        json += R"({"id":"d)" + std::to_string(i) + R"(","type":"dialogue","text":"Tady je zima."},)";
    }
    std::string long_;
    // The sentence has 44 characters with its final space, so the note reaches 2640, enough to be
    // cut with an ellipsis.
    for (int i = 0; i < 60; ++i) long_ += "Dlouhá poznámka k replice, která pokračuje. ";
    json +=
        R"({"id":"a2","type":"action","text":"Eva si sedne.","notes":[{"id":"n2","s":0,"e":3,"color":"green","text":")" +
        long_ + R"("}]},)";
    json += R"({"id":"h1","type":"shot","text":"DETAIL OKNA"},)";
    // Filler that puts height between the first scene and the second, whose heading is later
    // scrolled to near the bottom.
    for (int i = 0; i < 12; ++i) json += R"({"id":"f)" + std::to_string(i) + R"(","type":"action","text":"Ticho."},)";
    json += R"({"id":"s2","type":"scene","text":"EXT. DŮM - NOC"},)";
    // This empty cue and the empty heading after it are where the pill shots type.
    json += R"({"id":"k1","type":"character","text":""},)";
    json += R"({"id":"s3","type":"scene","text":""}])";
    return json;
}

} // namespace

void spAssistShots(const QString& out) {
    VirtualClock clock;
    ScopedMainQueue scope(clock);
    SPEditorPlatform platform = spQtEditorPlatform();
    // Must be set before the platform is moved into the view.
    platform.assist = spAssistServices();
    auto view = std::make_unique<TarnScreenplayView>(std::move(platform));
    // The cast relies on the platform above coming from spQtEditorPlatform.
    auto& host = static_cast<SPQtLayoutHost&>(view->layoutHost());
    QWidget* w = view->widget();
    w->resize(900, 760);
    w->show();
    const std::string banner = bannerFile();
    view->setSmartTypeJson(R"({"characters":[{"id":"c1","name":"Karel Novák","actor":"Jan Tříska","role":"otec"},)"
                           R"({"id":"c2","name":"Karolína Malá","actor":"Eva Holubová"},{"name":"Kamil"}],)"
                           R"("locations":[{"id":"l1","name":"Dům","address":"Lesní 3, Beroun","photo":")" +
                           banner +
                           R"("},{"id":"l2","name":"Kavárna Slavia"}],"times":["DEN","NOC","RÁNO","VEČER"],)"
                           R"("sceneIntros":["INT.","EXT.","INT./EXT."],"canOpenCast":true,"canOpenLocations":true})");
    view->setElementsJson(doc());
    view->setRevision("1");
    view->setViewMode("screen");
    view->setColorScheme("light");
    view->commitProps();
    settle(clock, 100);
    host.layoutTextViewIfNeeded();
    clock.advance(2);
    w->setFocus();
    host.becomeFirstResponder();
    settle(clock, 100);
    const std::u16string& s = view->textView().storage().string();
    // Positions count UTF-16 units. A text that is not found gives -1, because npos converts to
    // that.
    auto at = [&](std::u16string_view text, std::size_t from = 0) {
        return static_cast<std::int64_t>(s.find(text, from));
    };

    // The pill: cast in an empty cue, locations after the intro, times after the separator.
    auto typeAtEnd = [&](std::int64_t paragraphEnd, std::u16string_view text) {
        view->textView().select({paragraphEnd, 0});
        // Inserts one unit at a time, as typing would, so the assist code sees each step.
        for (char16_t c : text) view->textView().insertText(std::u16string_view(&c, 1));
        settle(clock, 450);
    };
    // The heading has 14 characters and one more ends its paragraph, so 15 lands at the start of
    // the empty cue.
    const std::int64_t cue = at(u"EXT. DŮM - NOC") + 15;
    typeAtEnd(cue, u"Ka");
    save(w, out + "/assist-pill-character.png");
    view->history().undo();
    // Measured after the undo: the last heading is empty, so the end of the text is its start, and
    // letters left in the cue before it would shift that.
    const std::int64_t heading = static_cast<std::int64_t>(view->textView().storage().string().size());
    typeAtEnd(heading, u"INT. ");
    save(w, out + "/assist-pill-location.png");
    // Continues behind the five characters of the intro typed just before.
    typeAtEnd(heading + 5, u"DŮM - ");
    save(w, out + "/assist-pill-plain.png");
    view->smart().spDismissSuggestions();

    // The accessory bar with "Záběr" lit (the dual toggle dimmed: nothing to pair).
    view->textView().select({at(u"DETAIL OKNA") + 3, 0});
    settle(clock, 700);
    save(w, out + "/assist-accessory-bar.png");

    // Note bubbles: an empty note, then a long one ending in an ellipsis.
    view->textView().select({at(u"Karel Novák otevře") + 4, 0});
    // Four characters in is inside the note's range of 0 to 11.
    settle(clock, 100);
    save(w, out + "/assist-note-placeholder.png");
    view->textView().select({at(u"Eva si sedne") + 1, 0});
    settle(clock, 100);
    save(w, out + "/assist-note-long.png");
    view->textView().select({0, 0});
    host.resignFirstResponder();
    w->clearFocus();
    settle(clock, 100);

    // Pointing: the tint on a mention, then the cards.
    auto pointAt = [&](std::int64_t index, std::int64_t length) {
        // Takes the middle of the first rectangle and turns text coordinates into viewport ones by
        // adding the text frame's origin and subtracting the scroll. With x 100, width 80, frame x
        // 40 and no scroll, the pointer goes to 180. Without a rectangle nothing moves.
        const auto rects = host.textRects({index, length});
        if (rects.empty()) return;
        const SPRect r = rects.front();
        const SPRect f = host.textViewFrame();
        const QPointF p(r.x + r.width / 2 + f.x - host.horizontalOffset(),
                        r.y + r.height / 2 + f.y - host.contentOffset().y);
        QWidget* vp = host.editorWidget()->viewport();
        QMouseEvent move(QEvent::MouseMove, p, vp->mapToGlobal(p), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(vp, &move);
    };
    clock.advance(2); // long after the typing above, or no card opens
    pointAt(at(u"Karel Novák otevře"), 11);
    // Stops at 0.1, when the tint shows but no card does. The further 0.4 below brings the total
    // to 0.5, the same wait the other two cards get.
    clock.advance(0.1);
    settle(clock, 50);
    save(w, out + "/assist-mention-tint.png");
    clock.advance(0.4);
    settle(clock, 500);
    // The capitals match the first character cue, not the mention in the action text pointed at
    // before.
    pointAt(at(u"KAREL NOVÁK"), 11);
    clock.advance(0.5);
    settle(clock, 600);
    save(w, out + "/assist-card-character.png");

    // A location near the bottom: the card goes above, with the banner.
    const double y = *host.lineTop(at(u"EXT. DŮM - NOC"));
    // Places the heading about 640 down in a window 760 high, which leaves too little room for a
    // card below it.
    host.setContentOffset({0, y - 640}, false);
    settle(clock, 100);
    // Skips the five characters of the intro and covers the three of the place name.
    pointAt(at(u"EXT. DŮM - NOC") + 5, 3);
    clock.advance(0.5);
    // The longest wait of the run, as the banner has to be loaded from its file as well.
    settle(clock, 900);
    save(w, out + "/assist-card-location.png");
    // Destroys the view while the clock and the main queue scope still exist; host and w must not
    // be used after this.
    view.reset();
}

} // namespace tarn
