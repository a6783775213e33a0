/*
 * Tests the picker from the bottom up: first the text parsers, then the model with its two
 * callbacks, then the whole view mounted through the JavaScript host. The view tests send real
 * mouse and key events to the calendar's grid and compare the events that reach JavaScript, or
 * grab the calendar as an image and look at its pixels. Calendar tests that depend on a month set
 * the page themselves, so today's date does not decide which days are on screen.
 */
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "component_screen_test_util.h"
#include "host/wrong_type_test_support.h"
#include "multi-date-picker/mdp_model.h"
#include "multi-date-picker/tarn_multi_date_picker_view.h"

namespace tarn::components {
namespace {

TEST(MultiDatePicker, DayTexts) {
    struct Case {
        const char* text;
        std::optional<MDPDay> want;
    };
    // "2025-03-07-01" leaves four numbers and "2025-03" two, and both fail the count of three.
    // "07.03.2025" is a single piece, since only dashes separate, and it is not an integer to its
    // end. The twenty-digit year overflows and is dropped, which also leaves two numbers.
    // "2025-02-29" and "1900-02-29" have three, but February has 28 days in those years.
    const Case cases[] = {
        {"2025-03-07", MDPDay{2025, 3, 7}},
        {"2025-3-9", MDPDay{2025, 3, 9}},
        {"x-2025-03-07", MDPDay{2025, 3, 7}}, // the word is dropped first
        {"2025--03--07-", MDPDay{2025, 3, 7}},
        {"0999-12-31", MDPDay{999, 12, 31}},
        {"2024-02-29", MDPDay{2024, 2, 29}},
        {"2025-03", std::nullopt},
        {"07.03.2025", std::nullopt},
        {"x", std::nullopt},
        {"", std::nullopt},
        {"2025-03-07-01", std::nullopt},
        {"2025-13-45", std::nullopt}, // impossible days never reach the calendar
        {"2025-02-29", std::nullopt},
        {"1900-02-29", std::nullopt},
        {"2025-04-31", std::nullopt},
        {"2025-00-10", std::nullopt},
        {"2025-01-00", std::nullopt},
        {"0-01-01", std::nullopt},
        {"99999999999999999999-01-01", std::nullopt},
    };
    // The text is added to the failure message, since the loop would otherwise not tell which row
    // failed.
    for (const Case& c : cases) EXPECT_EQ(parseMDPDay(c.text), c.want) << c.text;
    // The year is padded to four digits; the order of the reported texts relies on it.
    EXPECT_EQ(formatMDPDay({999, 12, 31}), "0999-12-31");
    EXPECT_EQ(formatMDPDay({2025, 3, 1}), "2025-03-01");
}

TEST(MultiDatePicker, TintTexts) {
    struct Case {
        const char* text;
        std::uint32_t want;
    };
    // Short forms are not widened: "F80" is the number 0xF80. In "#ff8800;" the signs at both ends
    // are trimmed, while "hello" stops at its first letter, which is no hex digit, and gives 0.
    const Case cases[] = {
        {"FF8800", 0xFF8800},   {"#FF8800", 0xFF8800},  {"F80", 0x000F80},
        {"11223344", 0x223344}, {"hello", 0},           {"", 0},
        {"#ff8800;", 0xFF8800}, {"0x0A84FF", 0x0A84FF},
    };
    for (const Case& c : cases) EXPECT_EQ(parseMDPTint(c.text), c.want) << c.text;
}

TEST(MultiDatePicker, SelectedReportsNothingAndUserChangesReportSorted) {
    MDPModel m;
    std::vector<std::vector<std::string>> reports;
    int redraws = 0;
    m.onChange = [&](const std::vector<std::string>& d) { reports.push_back(d); };
    m.onRedraw = [&] { ++redraws; };
    // Two spellings of 9 March fall together in the set, and the impossible day and the word are
    // skipped, so five texts leave two days.
    m.applySelected({"2025-03-09", "2025-03-07", "2025-3-9", "2025-13-45", "nic"});
    EXPECT_EQ(m.selection(), (std::set<MDPDay>{{2025, 3, 7}, {2025, 3, 9}}));
    EXPECT_TRUE(reports.empty());
    // One redraw for the whole list, not one for each day.
    EXPECT_EQ(redraws, 1);
    // The same days in another order make an equal set, so assign() returns before the redraw.
    m.applySelected({"2025-03-07", "2025-03-09"});
    EXPECT_EQ(redraws, 1) << "an equal selection notifies no one";
    // Two user changes must give two reports, each with the full selection and not only the day
    // that was toggled.
    m.userToggle({2025, 3, 1});
    m.userToggle({999, 12, 31});
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], (std::vector<std::string>{"2025-03-01", "2025-03-07", "2025-03-09"}));
    // "0999-12-31" comes first because of its leading zero; as "999-12-31" it would sort after the
    // days of 2025.
    EXPECT_EQ(reports[1], (std::vector<std::string>{"0999-12-31", "2025-03-01", "2025-03-07", "2025-03-09"}));
    // Clearing the selection is reported too, as an empty list.
    m.userSelect({});
    EXPECT_EQ(reports.back(), std::vector<std::string>{});
    // The scheme is compared exactly, so "Light" with a capital counts as dark.
    for (const char* s : {"dark", "Light", ""}) {
        m.setScheme(s);
        EXPECT_FALSE(m.light()) << s;
    }
    m.setScheme("light");
    EXPECT_TRUE(m.light());
}

TEST(TarnMultiDatePickerView, ClicksThroughTheJavaScriptHost) {
    test::ComponentScreen s(std::type_identity<TarnMultiDatePickerModule>{}, "TarnMultiDatePicker");
    s.mount("TarnMultiDatePicker.TarnMultiDatePickerView",
            "selected: ['2025-03-07', '2025-3-9', '2025-13-45'], tint: '#FF8800', scheme: 'light'", "'onDatesChange'");
    auto& v = s.view<TarnMultiDatePickerView>();
    // The props have passed through the host and the parsers: the two readable days are kept and
    // the impossible one is gone.
    EXPECT_EQ(v.model().selection(), (std::set<MDPDay>{{2025, 3, 7}, {2025, 3, 9}}));
    EXPECT_EQ(v.model().tint(), 0xFF8800u);
    EXPECT_TRUE(v.model().light());
    MDPCalendar* cal = v.calendar();
    ASSERT_NE(cal, nullptr);
    cal->resize(360, 300);
    // The calendar opens on the current month, and cellRect() is empty for a day outside the month
    // shown.
    cal->setCurrentPage(2025, 3);
    // Lets pending layout work finish, so that the cell rectangles below are the final ones.
    QApplication::processEvents();
    EXPECT_EQ(s.events(), "") << "the prop sends no event";

    const QRect first = cal->cellRect(QDate(2025, 3, 1));
    ASSERT_FALSE(first.isEmpty());
    // cellRect() is in the coordinates of the grid's viewport, so the click has to go to the
    // viewport and not to the calendar.
    QTest::mouseClick(cal->grid()->viewport(), Qt::LeftButton, Qt::NoModifier, first.center());
    EXPECT_EQ(s.events(), R"(onDatesChange:{"dates":["2025-03-01","2025-03-07","2025-03-09"]})");

    // Taking days away; the last one gives an empty list.
    for (int day : {7, 9}) {
        // Toggling 7 and then 9 off leaves the lists 1 and 9, then 1 alone; the click on the 1st
        // after the loop empties the selection.
        const QRect r = cal->cellRect(QDate(2025, 3, day));
        QTest::mouseClick(cal->grid()->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    }
    QTest::mouseClick(cal->grid()->viewport(), Qt::LeftButton, Qt::NoModifier,
                      cal->cellRect(QDate(2025, 3, 1)).center());
    // Holds only the three events since the last read; the click on the 1st was read above.
    EXPECT_EQ(s.events(), R"(onDatesChange:{"dates":["2025-03-01","2025-03-09"]} )"
                          R"(onDatesChange:{"dates":["2025-03-01"]} onDatesChange:{"dates":[]})");
    // The picked day is drawn in the tint.
    s.eval("v.setProps({ selected: ['2025-03-20'] }); 0");
    // The new selection has to reach the calendar before the picture is taken.
    s.settle();
    const QImage shot = cal->grab().toImage();
    const QRect r20 = cal->cellRect(QDate(2025, 3, 20));
    // A point near the top of the cell, above the number: the disc is four pixels smaller than the
    // cell's shorter side, so when that is the height it starts about two pixels down, and four
    // pixels down is inside it. mapTo() is needed because the picture covers the whole calendar.
    const QPoint at = cal->grid()->viewport()->mapTo(cal, r20.center() + QPoint(0, -r20.height() / 2 + 4));
    // The mask drops the alpha byte before comparing with the tint.
    EXPECT_EQ(QColor(shot.pixel(at)).rgb() & 0xFFFFFFu, 0xFF8800u);
}

TEST(TarnMultiDatePickerView, MonthAndDayNamesAreCzechWhateverTheProcessLocale) {
    // Copies the process's default locale, so it must be taken before the default is changed.
    const QLocale before;
    // Set before the view is built, so Czech names can come only from the calendar's own locale.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    test::ComponentScreen s(std::type_identity<TarnMultiDatePickerModule>{}, "TarnMultiDatePicker");
    s.mount("TarnMultiDatePicker.TarnMultiDatePickerView", "", "'onDatesChange'");
    MDPCalendar* cal = s.view<TarnMultiDatePickerView>().calendar();
    ASSERT_NE(cal, nullptr);
    cal->setCurrentPage(2025, 5);
    QApplication::processEvents();
    auto* month = cal->findChild<QToolButton*>(QStringLiteral("qt_calendar_monthbutton"));
    ASSERT_NE(month, nullptr);
    EXPECT_EQ(month->text().toStdString(), "květen");
    // The weekday header: the grid's first row, Monday first.
    const QAbstractItemModel* grid = cal->grid()->model();
    QStringList header;
    for (int c = 0; c < grid->columnCount(); ++c) header << grid->data(grid->index(0, c)).toString();
    EXPECT_EQ(header.join(' ').toStdString(), "po út st čt pá so ne");
    // Puts the default back for the tests that run after this one in the same process.
    QLocale::setDefault(before);
}

// A view of the screen that has the focus and takes every key it is offered,
// as the sample's key view does.
struct KeyGrabber : ui::View {
    // Codes of the keys that reached this view; the test wants it to stay empty.
    std::vector<int> codes;
    bool canBecomeFirstResponder() const override { return true; }
    void pressesBegan(const ui::PressSet& p) override {
        // A press without a key is noted as -1, so that it too makes the list non-empty.
        for (const auto& press : p) codes.push_back(press.key ? press.key->keyCode : -1);
    }
};

// With a focused key view on the screen, a click on the grid gives it the
// keys: the arrows move the ringed day, Space and Enter toggle it.
TEST(TarnMultiDatePickerView, TheGridTakesArrowsSpaceAndEnterAheadOfTheScreensKeyView) {
    test::ComponentScreen s(std::type_identity<TarnMultiDatePickerModule>{}, "TarnMultiDatePicker");
    s.mount("TarnMultiDatePicker.TarnMultiDatePickerView", "selected: ['2025-03-07'], scheme: 'light'",
            "'onDatesChange'");
    KeyGrabber keys;
    s.root->view().addSubview(keys);
    // The rival view holds the focus first; otherwise the keys reaching the grid would prove
    // nothing.
    ASSERT_TRUE(keys.becomeFirstResponder());
    MDPCalendar* cal = s.view<TarnMultiDatePickerView>().calendar();
    ASSERT_NE(cal, nullptr);
    cal->resize(360, 300);
    cal->setCurrentPage(2025, 3);
    QApplication::processEvents();
    // The click does two things: it picks the 10th and makes it the day from which the arrows
    // move.
    QTest::mouseClick(cal->grid()->viewport(), Qt::LeftButton, Qt::NoModifier,
                      cal->cellRect(QDate(2025, 3, 10)).center());
    ASSERT_TRUE(cal->grid()->hasFocus());
    // The grid's focus-in event reaches the view through onFocusChange, which makes it first
    // responder.
    EXPECT_TRUE(s.view<TarnMultiDatePickerView>().isFirstResponder());
    EXPECT_EQ(s.events(), R"(onDatesChange:{"dates":["2025-03-07","2025-03-10"]})");

    // From the 10th, Right goes to the 11th and Space adds it; Down goes to the 18th and Return
    // adds it; Up and Left come back to the 10th, where Space takes it away. The arrows alone send
    // no event.
    QTest::keyClick(cal->grid(), Qt::Key_Right);
    QTest::keyClick(cal->grid(), Qt::Key_Space);
    QTest::keyClick(cal->grid(), Qt::Key_Down);
    QTest::keyClick(cal->grid(), Qt::Key_Return);
    QTest::keyClick(cal->grid(), Qt::Key_Up);
    QTest::keyClick(cal->grid(), Qt::Key_Left);
    QTest::keyClick(cal->grid(), Qt::Key_Space);
    EXPECT_EQ(s.events(), R"(onDatesChange:{"dates":["2025-03-07","2025-03-10","2025-03-11"]} )"
                          R"(onDatesChange:{"dates":["2025-03-07","2025-03-10","2025-03-11","2025-03-18"]} )"
                          R"(onDatesChange:{"dates":["2025-03-07","2025-03-11","2025-03-18"]})");
    EXPECT_TRUE(keys.codes.empty()) << "the screen's key view got " << keys.codes.size() << " keys";
    // Digits open no date box of Qt's own over the grid.
    QTest::keyClick(cal->grid(), Qt::Key_1);
    QApplication::processEvents();
    // A hidden date box would be harmless, so only a visible one fails.
    for (QWidget* w : cal->findChildren<QWidget*>()) EXPECT_FALSE(w->isVisible() && w->inherits("QDateTimeEdit"));
    // The key view is a local of this test and leaves the screen before it is destroyed.
    keys.removeFromSuperview();
}

// In either scheme every text of the picker reads against what is behind
// it: the month and year, the weekday names, days in and out of the month,
// and a picked day on its disc.
TEST(TarnMultiDatePickerView, EveryTextIsReadableInBothSchemes) {
    for (const char* scheme : {"dark", "light"}) {
        test::ComponentScreen s(std::type_identity<TarnMultiDatePickerModule>{}, "TarnMultiDatePicker");
        // For this tint mdpTextOn() picks black: the luminance is about 0.43, so black gives 0.48
        // / 0.05, about 9.6, and white only 1.05 / 0.48, about 2.2.
        s.mount("TarnMultiDatePicker.TarnMultiDatePickerView",
                std::string("selected: ['2025-03-07'], tint: '#FF9500', scheme: '") + scheme + "'", "");
        MDPCalendar* cal = s.view<TarnMultiDatePickerView>().calendar();
        ASSERT_NE(cal, nullptr);
        cal->resize(360, 300);
        cal->setCurrentPage(2025, 3);
        QApplication::processEvents();
        const QImage shot = cal->grab().toImage();
        std::vector<std::pair<std::string, QRect>> texts;
        for (const char* name : {"qt_calendar_monthbutton", "qt_calendar_yearbutton"}) {
            auto* b = cal->findChild<QToolButton*>(QString::fromLatin1(name));
            ASSERT_NE(b, nullptr);
            texts.emplace_back(name, QRect(b->mapTo(cal, QPoint(0, 0)), b->size()));
        }
        QTableView* grid = cal->grid();
        // Cells are measured in the viewport, while the picture's origin is the calendar's corner.
        auto inCalendar = [&](const QRect& r) { return QRect(grid->viewport()->mapTo(cal, r.topLeft()), r.size()); };
        const QAbstractItemModel* m = grid->model();
        for (int c = 0; c < m->columnCount(); ++c)
            texts.emplace_back("weekday " + std::to_string(c), inCalendar(grid->visualRect(m->index(0, c))));
        // 1 March 2025 is a Saturday, so the first week starts on Monday 24 February. The cell is
        // taken by index because cellRect() gives nothing for another month's day.
        texts.emplace_back("24 February", inCalendar(grid->visualRect(m->index(1, 0))));
        // A picked day, a plain Monday and a Sunday.
        for (int day : {7, 10, 16})
            texts.emplace_back(std::to_string(day) + " March", inCalendar(cal->cellRect(QDate(2025, 3, day))));
        for (const auto& [what, r] : texts) {
            // An empty rectangle has no pixels to measure, so it ends the test here.
            ASSERT_FALSE(r.isEmpty()) << what;
            EXPECT_GE(test::regionContrast(shot, r), 4.5) << scheme << ": " << what;
        }
    }
}

TEST(TarnMultiDatePickerView, WrongPropTypesAreRefused) {
    // The array mixes a good text with a number, so looking at the container or at its first
    // element alone would not catch it.
    host::test::expectWrongTypesRefused(TarnMultiDatePickerModule().definition(),
                                        {
                                            {"TarnMultiDatePickerView", "selected", Json::array({"2026-1-3", 4})},
                                            {"TarnMultiDatePickerView", "scheme", 1},
                                            {"TarnMultiDatePickerView", "tint", Json::object()},
                                        });
}

} // namespace
} // namespace tarn::components
