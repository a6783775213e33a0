// The assistance's widgets floating over the real editor view: presses on
// them stay off the text they cover.
#include <QApplication>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include "assist/sp_assist_services.h"
#include "assist/sp_qt_accessory.h"
#include "assist/sp_qt_cards.h"
#include "assist/sp_qt_note_bubble.h"
#include "assist/sp_qt_overlay.h"
#include "assist/sp_qt_pill.h"
#include "core/scheduler.h"
#include "document/sp_read_back.h"
#include "editor/sp_qt_layout_host.h"
#include "editor/sp_qt_pasteboard.h"
#include "editor/tarn_screenplay_view.h"

namespace tarn {
namespace {

// An empty cue at the top, then enough action for text under the bar and the pill.
std::string overlayScript(int actions = 40) {
    std::string doc = R"([{"id":"c0","type":"character","text":""})";
    for (int i = 0; i < actions; ++i)
        doc +=
            R"(,{"id":"a)" + std::to_string(i) + R"(","type":"action","text":"Karel vejde do pokoje a rozhlédne se."})";
    return doc + "]";
}

class SPOverlayOverEditor : public ::testing::Test {
protected:
    VirtualClock clock;
    ScopedMainQueue scope{clock};
    std::unique_ptr<TarnScreenplayView> view;
    QWidget* w = nullptr;

    void SetUp() override {
        SPEditorPlatform p = spQtEditorPlatform();
        p.assist = spAssistServices();
        view = std::make_unique<TarnScreenplayView>(std::move(p));
        w = view->widget();
        w->resize(700, 500);
        w->show();
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        view->setSmartTypeJson(
            R"({"characters":[{"id":"c-petr","name":"Petr Novák-Dvořák"},{"id":"c-karel","name":"Karel"}]})");
        view->setElementsJson(overlayScript());
        view->setRevision("1");
        view->commitProps();
        view->layoutHost().becomeFirstResponder();
        settle();
    }
    void settle() {
        QApplication::processEvents();
        clock.advance(0.5);
        QApplication::processEvents();
    }
    SPQtLayoutHost& host() { return static_cast<SPQtLayoutHost&>(view->layoutHost()); }
    QWidget* viewport() { return host().editorWidget()->viewport(); }
    std::vector<SPElement> elements() {
        return spReadElements(view->textView().storage(), view->document().tail(), view->document().notes());
    }
    // The storage offset drawn under a point of the viewport.
    std::int64_t offsetUnder(QPoint inViewport) { return host().positionAt(inViewport).value_or(-1); }
    // A press and release where the window shows `inWidget` of `target`, as the pointer gives them.
    void click(QWidget* target, QPoint inWidget) {
        const QPoint at = target->mapTo(w->window(), inWidget);
        QTest::mousePress(w->window()->windowHandle(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(w->window()->windowHandle(), Qt::LeftButton, {}, at);
        QApplication::processEvents();
    }
};

TEST_F(SPOverlayOverEditor, AChipPressedOverTextInsertsIntoItsOwnParagraph) {
    QTest::keyClicks(host().editorWidget(), "Pet");
    settle();
    auto& pill = dynamic_cast<SPQtSuggestPillHost&>(view->smart().smartPill());
    ASSERT_TRUE(pill.showsSuggestions());
    const std::string insert = pill.items.front().insert;
    ASSERT_EQ(insert, "PETR NOVÁK-DVOŘÁK") << "a cue takes the name in capitals";
    QWidget* chip = pill.view()->chip(0);
    const QPoint centre = chip->rect().center();
    const std::int64_t under = offsetUnder(chip->mapTo(viewport(), centre));
    const std::vector<SPElement> before = elements();
    ASSERT_GT(under, 4) << "text lies under the chip";

    click(chip, centre);
    const std::vector<SPElement> after = elements();
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after[0].text, insert);
    for (std::size_t i = 1; i < after.size(); ++i) EXPECT_EQ(after[i], before[i]) << "paragraph " << i;
    EXPECT_EQ(view->textView().selectedRange(), (text::TextRange{17, 0}));
}

// A press on the bar beside its buttons, or on a card's body, leaves the caret
// where it was and the card open; a click on the text closes the card.
TEST_F(SPOverlayOverEditor, PressesOnTheBarAndACardStayOffTheText) {
    QWidget* bar = dynamic_cast<SPQtSuggestPillHost&>(view->smart().smartPill()).overlay()->accessory();
    ASSERT_TRUE(bar && bar->isVisible());
    view->textView().select({3, 0});
    const QPoint margin(6, 3);
    ASSERT_GT(offsetUnder(bar->mapTo(viewport(), margin)), 3) << "text lies under the bar";
    click(bar, margin);
    EXPECT_EQ(view->textView().selectedRange(), (text::TextRange{3, 0})) << "the bar's margin";

    // A card opened by pointing at a name, then a click on its text.
    const std::u16string& s = view->textView().storage().string();
    const text::TextRange name{static_cast<std::int64_t>(s.find(u"Karel")), 5};
    clock.advance(2); // well after the load's text change
    // The middle of the rows where the pointer lands in the name, at some column.
    QPoint over;
    for (int x = 0; x < viewport()->width() && over.isNull(); x += 4) {
        std::vector<int> rows;
        for (int y = 0; y < viewport()->height(); y += 2)
            if (const auto at = host().positionAt(QPointF(x, y)); at && *at > name.location && *at < name.end())
                rows.push_back(y);
        if (!rows.empty()) over = QPoint(x, (rows.front() + rows.back()) / 2);
    }
    ASSERT_FALSE(over.isNull());
    QTest::mouseMove(w->window()->windowHandle(), viewport()->mapTo(w->window(), over));
    clock.advance(0.41);
    QApplication::processEvents();
    auto& cards = dynamic_cast<SPQtEntityCardController&>(*view->smart().entityCards());
    ASSERT_TRUE(cards.isShowing());
    QWidget* card = &cards.view();
    const QPoint body(card->width() / 2, card->height() - 8);
    ASSERT_GT(offsetUnder(card->mapTo(viewport(), body)), 3) << "text lies under the card";
    click(card, body);
    // Past the double-click interval, when a click on the text reaches the cards.
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    EXPECT_EQ(view->textView().selectedRange(), (text::TextRange{3, 0})) << "the card's body";
    EXPECT_TRUE(cards.isShowing());

    // A click on the text itself closes it.
    click(viewport(), over);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !cards.isShowing(); }, 5000)) << "the name clicked";
}

// The bar stays along the bottom edge however the text scrolls, and the
// caret is kept above it.
TEST_F(SPOverlayOverEditor, TheBarStaysAtTheBottomAndTheCaretAboveIt) {
    QWidget* bar = dynamic_cast<SPQtSuggestPillHost&>(view->smart().smartPill()).overlay()->accessory();
    ASSERT_TRUE(bar && bar->isVisible());
    const QRect home = bar->geometry();
    ASSERT_EQ(home.bottom() + 1, viewport()->height());
    const auto caretInView = [&] {
        return view->geometry().toViewCoordinates(*host().caretRect(view->textView().selectedRange().end()));
    };

    for (int notches : {-3, -2, 1}) {
        const double was = host().contentOffset().y;
        QWheelEvent wheel(QPointF(300, 200), viewport()->mapToGlobal(QPointF(300, 200)), QPoint(),
                          QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport(), &wheel);
        settle();
        ASSERT_NE(host().contentOffset().y, was) << "the wheel scrolled";
        EXPECT_EQ(bar->geometry(), home) << "after " << notches << " notches";
    }

    // The caret on the last line above the bar, then typing on past it.
    view->textView().select({*host().positionAt(QPointF(300, home.top() - 4)), 0});
    QTest::keyClick(host().editorWidget(), Qt::Key_End);
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(host().editorWidget(), Qt::Key_Return);
        QTest::keyClicks(host().editorWidget(), "Dal.");
        settle();
        EXPECT_EQ(bar->geometry(), home) << "typed " << i;
        EXPECT_LE(caretInView().maxY(), home.top()) << "typed " << i;
    }
    QTest::keyClick(host().editorWidget(), Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(host().editorWidget(), Qt::Key_End, Qt::ControlModifier);
    settle();
    EXPECT_EQ(bar->geometry(), home) << "Ctrl+End";
    EXPECT_LE(caretInView().maxY(), home.top()) << "Ctrl+End";
}

// A press on the note bubble leaves the caret where it was; a suggestion
// pill shown over the caret's line at the bottom moves the line above it.
TEST_F(SPOverlayOverEditor, TheNoteBubbleAndThePillStayOffTheCaretsText) {
    Json doc = Json::parse(overlayScript());
    doc[5]["notes"] = Json::array({{{"id", "n1"}, {"s", 0}, {"e", 5}, {"color", "blue"}, {"text", "Zkrátit?"}}});
    doc.push_back({{"id", "c9"}, {"type", "character"}, {"text", ""}});
    view->setElementsJson(doc.dump());
    view->setRevision("2");
    view->commitProps();
    settle();

    const std::int64_t inNote = *view->document().offsetOfElement("a4") + 2;
    const SPRect at = view->geometry().toViewCoordinates(*host().caretRect(inNote));
    click(viewport(), QPoint(int(at.x), int(at.y + at.height / 2)));
    settle();
    ASSERT_EQ(view->textView().selectedRange(), (text::TextRange{inNote, 0}));
    SPQtNoteBubble* bubble = nullptr; // no meta-object of its own: findChild cannot tell it apart
    for (QObject* child : viewport()->children())
        if (auto* b = dynamic_cast<SPQtNoteBubble*>(child)) bubble = b;
    ASSERT_TRUE(bubble && bubble->isVisible());
    const QPoint centre = bubble->rect().center();
    ASSERT_NE(offsetUnder(bubble->mapTo(viewport(), centre)), inNote) << "other text lies under the bubble";
    click(bubble, centre);
    EXPECT_EQ(view->textView().selectedRange(), (text::TextRange{inNote, 0}));

    auto& pill = dynamic_cast<SPQtSuggestPillHost&>(view->smart().smartPill());
    QTest::keyClick(host().editorWidget(), Qt::Key_End, Qt::ControlModifier);
    settle();
    QTest::keyClicks(host().editorWidget(), "Pet");
    settle();
    ASSERT_TRUE(pill.showsSuggestions());
    const SPRect caret = view->geometry().toViewCoordinates(*host().caretRect(view->textView().selectedRange().end()));
    EXPECT_LE(caret.maxY(), pill.frame().y) << "the caret's line above the pill";
    EXPECT_GE(caret.y, 0);
}

// Typing on the line above the bar paints none of it; a scroll, which moves
// the text under it, paints it from the one picture of its glass.
TEST_F(SPOverlayOverEditor, TypingAboveTheBarLeavesItAlone) {
    SPQtAccessoryBar* bar = dynamic_cast<SPQtSuggestPillHost&>(view->smart().smartPill()).overlay()->accessory()->bar();
    QTest::keyClick(host().editorWidget(), Qt::Key_End, Qt::ControlModifier);
    settle();
    const int paints = bar->paints();
    for (int i = 0; i < 8; ++i) {
        QTest::keyClick(host().editorWidget(), 'x');
        settle();
    }
    EXPECT_EQ(bar->paints(), paints);
    QWheelEvent wheel(QPointF(300, 200), viewport()->mapToGlobal(QPointF(300, 200)), QPoint(), QPoint(0, 240),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport(), &wheel);
    settle();
    EXPECT_GT(bar->paints(), paints);
    EXPECT_EQ(bar->glass().picturesDrawn(), 1);
}

} // namespace
} // namespace tarn
