// The accessory bar over the real editor view: what the window shows after
// scrolling, a type change, a resize, hiding and showing again is what a
// fresh paint of the whole window draws.
#include <QApplication>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include "assist/sp_qt_accessory.h"
#include "assist/sp_qt_overlay.h"
#include "assist/sp_qt_pill.h"
#include "core/scheduler.h"
#include "editor/sp_qt_layout_host.h"
#include "editor/sp_qt_pasteboard.h"
#include "editor/tarn_screenplay_view.h"

namespace tarn {
namespace {

std::string accessoryScript() {
    std::string doc = "[";
    for (int i = 0; i < 120; ++i)
        doc += std::string(i ? "," : "") + R"({"id":"a)" + std::to_string(i) + R"(","type":")" +
               (i % 3 == 0 ? "character" : "action") + R"(","text":"Jana vejde do pokoje a rozhlédne se."})";
    return doc + "]";
}

// The window as its backing store holds it, beside a fresh paint of every widget in it.
::testing::AssertionResult showsAFreshPaint(QWidget* window) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        QApplication::processEvents();
        // Repaints asked for by now are drawn; no timer (a slide's next frame) runs in between.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents();
        const auto held = [window] {
            return window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
        };
        const QImage shown = held();
        // Every widget of the window painted again, into a picture of its own:
        // nothing left in the backing store can show through.
        const QImage fresh = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        if (shown.size() != fresh.size()) return ::testing::AssertionFailure() << "sizes differ";
        if (shown == fresh) return ::testing::AssertionSuccess();
        // A caret blink between the two pictures: the next round settles it.
        if (attempt == 1) {
            int differ = 0;
            QRect where;
            for (int y = 0; y < shown.height(); ++y)
                for (int x = 0; x < shown.width(); ++x)
                    if (shown.pixel(x, y) != fresh.pixel(x, y)) {
                        ++differ;
                        where |= QRect(x, y, 1, 1);
                    }
            return ::testing::AssertionFailure() << differ << " pixels differ, within " << where.x() << "," << where.y()
                                                 << " " << where.width() << "x" << where.height();
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(SPAccessoryOverEditor, TheWindowShowsAFreshPaintAfterScrollsTypeChangesResizesAndHides) {
    VirtualClock clock;
    ScopedMainQueue scope{clock};
    auto view = std::make_unique<TarnScreenplayView>(spQtEditorPlatform());
    SPLayoutHost& host = view->layoutHost();
    SPQtKeyboardTracker tracker;
    SPAssistOverlay overlay(host, tracker);
    QWidget* w = view->widget();
    w->resize(700, 500);
    w->show();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    view->setElementsJson(accessoryScript());
    view->setRevision("1");
    view->commitProps();
    host.becomeFirstResponder();
    QApplication::processEvents();
    QApplication::processEvents();
    // Not findChild: without Q_OBJECT every widget would pass for the bar.
    SPAccessoryContainer* bar = overlay.accessory();
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(bar->isVisible()) << "the bar shows while the editor edits";
    EXPECT_TRUE(showsAFreshPaint(w)) << "shown";

    auto* area = static_cast<QAbstractScrollArea*>(w);
    for (int step : {37, 120, -53, 200}) {
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->value() + step);
        EXPECT_TRUE(showsAFreshPaint(w)) << "scrolled by " << step;
    }

    // A type change lights another chip and slides the bar to it: every frame
    // of the slide, and the end.
    SPAccessoryModel& model = view->smart().accessoryModel();
    for (SPElementType type : {SPElementType::character, SPElementType::transition, SPElementType::action}) {
        model.setType(type);
        for (int frame = 0; frame < 4; ++frame) {
            QTest::qWait(40);
            EXPECT_TRUE(showsAFreshPaint(w)) << "sliding, frame " << frame;
        }
        QTest::qWait(520);
        EXPECT_TRUE(showsAFreshPaint(w)) << "type changed";
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->value() + 45);
        EXPECT_TRUE(showsAFreshPaint(w)) << "scrolled after the type change";
    }

    w->resize(640, 460);
    EXPECT_TRUE(showsAFreshPaint(w)) << "resized";
    host.resignFirstResponder();
    QApplication::processEvents();
    EXPECT_TRUE(showsAFreshPaint(w)) << "hidden";
    host.becomeFirstResponder();
    QApplication::processEvents();
    EXPECT_TRUE(showsAFreshPaint(w)) << "shown again";
}

} // namespace
} // namespace tarn
