/*
 * Pins the exact strings and the day arithmetic of the widget texts in both languages. The fixture
 * switches the process to Prague time before each of its tests and puts the former TZ back
 * afterwards, so moments built with at() and the code under test agree on the zone. Most cases are
 * tables of input and expected text, run in a loop.
 */
#include "widgethost/widget_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace tarn::widgets {
namespace {

class WidgetTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        // old_ stays empty when TZ was not set, and TearDown reads that as the order to unset it
        // again.
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", "Europe/Prague", 1);
        ::tzset();
    }
    void TearDown() override {
        if (old_.empty())
            unsetenv("TZ");
        else
            setenv("TZ", old_.c_str(), 1);
        ::tzset();
    }
    // A local moment in Prague.
    static double at(int y, int mo, int d, int h = 12, int mi = 0) {
        // Adds elapsed seconds to local midnight, so on the day of a clock change the hours after
        // the change would be off by one. The date must be one fromYmd accepts, as the result is
        // dereferenced unchecked.
        return *localday::fromYmd(y, mo, d) + h * 3600.0 + mi * 60.0;
    }
    std::string old_;
    WText cs{"cs"}, en{"en"};
};

TEST_F(WidgetTextTest, OnlyExactlyEnIsEnglish) {
    // The match is exact and case-sensitive, so even "EN" and "en-GB" give Czech.
    for (const char* lang : {"EN", "en-GB", "", "de"}) EXPECT_EQ(WText(lang).andMore(3), "a 3 další") << lang;
    EXPECT_EQ(en.andMore(3), "and 3 more");
}

TEST_F(WidgetTextTest, CzechPlurals) {
    struct Row {
        std::int64_t n;
        const char* more;
        const char* unread;
    } rows[] = {
        {0, "a 0 dalších", "0 nepřečtených"}, {1, "a 1 další", "1 nepřečtená"},     {3, "a 3 další", "3 nepřečtené"},
        {4, "a 4 další", "4 nepřečtené"},     {5, "a 5 dalších", "5 nepřečtených"},
    };
    // The rows sit on both sides of each change of form: 0, 1, 3, 4 and 5.
    for (const auto& r : rows) {
        EXPECT_EQ(cs.andMore(r.n), r.more);
        EXPECT_EQ(cs.unread(r.n), r.unread);
    }
    EXPECT_EQ(en.unread(1), "1 unread");
    // Grouped by the locale in the overflow line, never in the unread count.
    EXPECT_EQ(en.andMore(12345), "and 12,345 more");
    // The Czech grouping mark is a no-break space, so an ordinary space in the expected text would
    // not match.
    EXPECT_EQ(cs.andMore(12345), "a 12\u00a0345 dalších");
    EXPECT_EQ(cs.unread(12345), "12345 nepřečtených");
}

TEST_F(WidgetTextTest, MoneyWithZeroOrTwoDecimals) {
    EXPECT_EQ(cs.money(12, "CZK"), "12\u00a0Kč");
    EXPECT_EQ(cs.money(12.5, "CZK"), "12,50\u00a0Kč");
    // British English has no symbol of its own for this currency and prints the code, with a
    // no-break space after it.
    EXPECT_EQ(en.money(18400, "CZK"), "CZK\u00a018,400");
    EXPECT_EQ(en.money(12.5, "EUR"), "€12.50");
}

TEST_F(WidgetTextTest, DayKeys) {
    // Five past midnight in Prague is 23:05 UTC on 31 December, so a key made from UTC would name
    // the wrong year.
    EXPECT_EQ(WText::dayKey(at(2025, 1, 1, 0, 5)), "2025-01-01");
    const double march7 = *localday::fromYmd(2025, 3, 7);
    struct Row {
        const char* key;
        std::optional<double> date;
    } rows[] = {
        {"2025-03-07", march7},          {"2025-3-7", march7},
        {"2025--03-07", march7},         {"2025-03-07-x", march7},
        {"+2025-03-07", march7},         {"2025-03", std::nullopt},
        {"2025-03-07T10", std::nullopt}, {"99999999999999999999-1-1", std::nullopt},
    };
    // Row by row: missing padding, a doubled dash, a stray fourth piece and a plus are tolerated;
    // too few numbers, a piece with letters in it and an overflow are not.
    for (const auto& r : rows) EXPECT_EQ(WText::date(std::string(r.key)), r.date) << r.key;
    EXPECT_FALSE(WText::date(std::nullopt));
}

TEST_F(WidgetTextTest, DayLabelsAndWhen) {
    const double now = at(2025, 3, 12, 9); // a Wednesday
    EXPECT_EQ(cs.dayLabel(at(2025, 3, 11), now), "Včera");
    EXPECT_EQ(en.dayLabel(at(2025, 3, 12, 23, 59), now), "Today");
    // Midnight itself already belongs to the new day.
    EXPECT_EQ(cs.dayLabel(at(2025, 3, 13, 0, 0), now), "Zítra");
    EXPECT_EQ(en.dayLabel(at(2025, 3, 10), now), "Mon 10 Mar");
    EXPECT_EQ(cs.dayLabel(at(2025, 3, 10), now), "Po 10. 3.");
    EXPECT_EQ(cs.when(at(2025, 3, 12, 14), at(2025, 3, 12, 15, 30), now), "Dnes 14:00\u201315:30");
    // An end is passed here too, but it must not appear because the start is not today.
    EXPECT_EQ(en.when(at(2025, 3, 13, 14), at(2025, 3, 13, 15), now), "Tomorrow 14:00");
    EXPECT_EQ(cs.weekday(now), "Středa");
    EXPECT_EQ(en.longDate(now), "Wednesday, 12 March");
    EXPECT_EQ(cs.dayOfMonth(now), "12.");
    // Across the spring change the offset still counts calendar days.
    EXPECT_EQ(WText::dayOffset(at(2025, 3, 31, 0, 10), at(2025, 3, 29, 23, 50)), 2);
}

TEST_F(WidgetTextTest, ShootLines) {
    const double now = at(2025, 6, 10);
    // Steps of 86400 seconds from noon land on the intended day, as Prague has no clock change in
    // the June days used.
    auto key = [&](int offset) { return WText::dayKey(now + offset * 86400.0); };
    WProject p;
    p.phase = "V přípravě";
    struct Row {
        std::vector<std::string> days;
        std::optional<std::string> shootFrom;
        const WText* text;
        const char* line;
    } rows[] = {
        {{key(-2), key(-1), key(0), key(1), key(2)}, {}, &en, "Day 3 of 5"},
        {{key(0)}, {}, &en, "Working day"},
        {{key(0)}, {}, &cs, "Pracovní den"},
        {{key(-1), key(1)}, {}, &en, "Shoot tomorrow"},
        {{key(4)}, {}, &cs, "Natáčení za 4 dny"},
        {{key(5)}, {}, &cs, "Natáčení za 5 dní"},
        {{key(14)}, {}, &en, "Shoot in 14 days"},
        {{key(15)}, {}, &en, "V přípravě"},
        {{}, key(3), &en, "Shoot in 3 days"},
        {{}, key(0), &en, "V přípravě"},
        {{"not-a-day"}, {}, &en, "V přípravě"},
    };
    // The rows cover the borders: 4 and 5 days for the Czech plural, 14 and 15 for the range. A
    // shootFrom equal to today is not later than today, so it yields the phase.
    for (const auto& r : rows) {
        p.days = r.days;
        p.shootFrom = r.shootFrom;
        EXPECT_EQ(r.text->shootLine(p, now), r.line);
    }
    EXPECT_EQ(cs.shootDay(2, 5), "Den 2 z 5");
    EXPECT_EQ(en.shootDay(1, 1), "Working day");
}

// Needs no fixture, since nothing here depends on the time zone. The accented first letters take
// two bytes in UTF-8, so changing a single byte would fail.
TEST(WidgetTextCapitalised, FirstCharacterOnly) {
    EXPECT_EQ(capitalised("čtvrtek"), "Čtvrtek");
    EXPECT_EQ(capitalised(""), "");
    EXPECT_EQ(capitalised("út 3. 4."), "Út 3. 4.");
}

} // namespace
} // namespace tarn::widgets
