/*
 * Turns moments, counts, amounts and shoot-day lists into the short English or Czech strings the
 * widgets show. Day arithmetic goes through localday, which converts seconds to a civil date in
 * the current TZ, while date patterns, digit grouping and currency go through ICU. The methods
 * that format by skeleton share one process-wide formatter cache, locked by a mutex and keyed on
 * the TZ value as well, so a changed TZ gets its own formatters. Day keys tie the parts together:
 * dayKey writes them, shootLine compares them as text, and date reads them back into local
 * moments.
 */
#include "widgethost/widget_text.h"

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

namespace tarn::widgets {

namespace localday {

namespace {
std::tm widgetTextLocal(double t) {
    ::tzset();
    // Moments beyond a JavaScript date's range are held at its ends.
    constexpr double bound = kMaxMomentMs / 1000.0;
    // NaN becomes 0, and the clamp keeps infinities and huge values within what the cast can hold.
    // Floor puts a fraction before 1970 in its own second: -0.5 gives -1, where a bare cast would
    // give 0.
    const double held = std::isnan(t) ? 0.0 : std::clamp(std::floor(t), -bound, bound);
    std::time_t secs = static_cast<std::time_t>(held);
    std::tm tm{};
    ::localtime_r(&secs, &tm);
    return tm;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long long widgetTextDaysFromCivil(long long y, unsigned m, unsigned d) {
    // January and February count with the year before, so a leap day is the last day of the
    // shifted year and needs no special case.
    y -= m <= 2;
    // Division rounds toward zero, so a negative year is first moved down by 399: year -1 gives
    // era -1, and yoe stays within 0 to 399.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // March is month 0 here, so 1 March is day 0 and 1 April is (153 + 2) / 5 = 31. The unsigned
    // -3 wraps, but the sum wraps back.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // A 400-year era has 146097 days, and 719468 moves the zero from 1 March of year 0 to
    // 1970-01-01. That date itself gives era 4 and doe 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<long long>(doe) - 719468;
}
} // namespace

double startOfDay(double t) {
    std::tm tm = widgetTextLocal(t);
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    // Lets mktime decide whether summer time holds at midnight. On the day of a clock change the
    // flag taken from t can be the wrong one and would move the result by an hour.
    tm.tm_isdst = -1;
    return static_cast<double>(std::mktime(&tm));
}

Ymd ymd(double t) {
    std::tm tm = widgetTextLocal(t);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

// mktime carries excess over, so 30 February 2025 becomes 2 March instead of failing.
std::optional<double> fromYmd(int year, int month, int day) {
    ::tzset();
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_isdst = -1;
    errno = 0;
    std::time_t r = std::mktime(&tm);
    // -1 is also the valid moment one second before 1970, so it counts as a failure only with
    // errno set, which is why errno is cleared first.
    if (r == static_cast<std::time_t>(-1) && errno != 0) return std::nullopt;
    // A day without its midnight starts at its first existing moment.
    return startOfDay(static_cast<double>(r));
}

// Subtracts civil dates, not seconds, because a day with a clock change lasts 23 or 25 hours. In
// Prague 29 March 2025 23:50 to 31 March 00:10 is 2 days, though only 23 h 20 min pass.
int dayOffset(double t, double from) {
    Ymd a = ymd(from), b = ymd(t);
    return static_cast<int>(
        widgetTextDaysFromCivil(b.year, static_cast<unsigned>(b.month), static_cast<unsigned>(b.day)) -
        widgetTextDaysFromCivil(a.year, static_cast<unsigned>(a.month), static_cast<unsigned>(a.day)));
}

} // namespace localday

namespace {

struct WidgetTextWords {
    const char* yesterday;
    const char* today;
    const char* tomorrow;
    const char* workingDay;
    const char* shootTomorrow;
};
constexpr WidgetTextWords kEnglishWords{"Yesterday", "Today", "Tomorrow", "Working day", "Shoot tomorrow"};
constexpr WidgetTextWords kCzechWords{"Včera", "Dnes", "Zítra", "Pracovní den", "Zítra natáčení"};

std::string widgetTextUtf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// Both locales write the day before the month and use a 24-hour clock.
icu::Locale widgetTextLocale(bool english) { return english ? icu::Locale("en", "GB") : icu::Locale("cs", "CZ"); }

// Formatters by language, skeleton and zone: building one costs far more
// than using it, and the host draws many faces.
class WidgetTextFormatters {
public:
    // Looks up or builds the formatter and uses it under one lock. A failed build returns an empty
    // string and caches nothing, so the next call tries again.
    std::string format(bool english, const char* skeleton, double t) {
        const char* tzEnv = std::getenv("TZ");
        std::string zone = tzEnv ? tzEnv : "";
        std::lock_guard lock(mutex_);
        auto key = std::make_tuple(english, std::string(skeleton), zone);
        auto it = cache_.find(key);
        if (it == cache_.end()) {
            UErrorCode status = U_ZERO_ERROR;
            icu::Locale loc = widgetTextLocale(english);
            std::unique_ptr<icu::DateTimePatternGenerator> gen(
                icu::DateTimePatternGenerator::createInstance(loc, status));
            if (U_FAILURE(status)) return {};
            icu::UnicodeString pattern = gen->getBestPattern(icu::UnicodeString::fromUTF8(skeleton), status);
            auto fmt = std::make_unique<icu::SimpleDateFormat>(pattern, loc, status);
            // ICU calls do nothing once status holds an error, so this one check covers both the
            // pattern and the formatter.
            if (U_FAILURE(status)) return {};
            // Asks the host for its zone now instead of using ICU's stored default, which could
            // predate a change of TZ. The formatter takes ownership of the zone object.
            fmt->adoptTimeZone(icu::TimeZone::detectHostTimeZone());
            it = cache_.emplace(key, std::move(fmt)).first;
        }
        icu::UnicodeString out;
        // ICU counts in milliseconds, the callers in seconds.
        it->second->format(t * 1000.0, out);
        return widgetTextUtf8(out);
    }

private:
    std::mutex mutex_;
    std::map<std::tuple<bool, std::string, std::string>, std::unique_ptr<icu::SimpleDateFormat>> cache_;
};

WidgetTextFormatters& widgetTextFormatters() {
    static WidgetTextFormatters f;
    return f;
}

std::string widgetTextGrouped(bool english, std::int64_t n) {
    UErrorCode status = U_ZERO_ERROR;
    auto formatted = icu::number::NumberFormatter::withLocale(widgetTextLocale(english)).formatInt(n, status);
    if (U_FAILURE(status)) return std::to_string(n);
    return widgetTextUtf8(formatted.toString(status));
}

// Digits, after an optional "+"; anything else, or an overflow, does not read.
std::optional<long long> widgetTextReadPiece(std::string_view piece) {
    // from_chars does not accept a leading plus, so it is removed here.
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    // Checked beforehand because from_chars would accept a minus and would stop quietly at the
    // first other character.
    for (char c : piece)
        if (c < '0' || c > '9') return std::nullopt;
    long long v = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
    if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    return v;
}

} // namespace

std::string capitalised(std::string_view text) {
    if (text.empty()) return {};
    icu::UnicodeString s =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // Reads a whole code point, which may take two UTF-16 units; U16_LENGTH then skips exactly
    // that many. u_toupper maps one code point to one, so a letter such as "ß" stays as it is.
    UChar32 first = s.char32At(0);
    icu::UnicodeString out;
    out.append(u_toupper(first));
    out.append(s, U16_LENGTH(first), s.length() - U16_LENGTH(first));
    return widgetTextUtf8(out);
}

std::string WText::format(double t, const char* skeleton, bool cap) const {
    std::string s = widgetTextFormatters().format(english(), skeleton, t);
    return cap ? capitalised(s) : s;
}

// "j" asks for the hour style the locale prefers.
std::string WText::time(double t) const { return format(t, "jm", false); }
std::string WText::weekday(double t) const { return format(t, "EEEE", true); }

std::string WText::dayOfMonth(double t) const {
    if (english()) return format(t, "d", false);
    return std::to_string(localday::ymd(t).day) + ".";
}

std::string WText::longDate(double t) const { return format(t, "EEEEdMMMM", true); }

// Czech uses one form for 1 to 4 and another for 0 and from 5 up.
std::string WText::andMore(std::int64_t n) const {
    std::string num = widgetTextGrouped(english(), n);
    if (english()) return "and " + num + " more";
    return "a " + num + " " + (n >= 1 && n <= 4 ? "další" : "dalších");
}

std::string WText::money(double amount, std::string_view currency) const {
    // Tested on the unrounded amount: 12 shows no decimals, but 11.999 shows two and rounds to
    // 12.00. Infinity equals its own trunc, hence the isfinite test.
    const bool whole = std::isfinite(amount) && std::trunc(amount) == amount;
    const int fraction = whole ? 0 : 2;
    UErrorCode status = U_ZERO_ERROR;
    std::string code(currency);
    icu::CurrencyUnit unit(icu::StringPiece(code.c_str()), status);
    if (U_SUCCESS(status)) {
        auto formatted = icu::number::NumberFormatter::withLocale(widgetTextLocale(english()))
                             .unit(unit)
                             .precision(icu::number::Precision::fixedFraction(fraction))
                             .formatDouble(amount, status);
        if (U_SUCCESS(status)) return widgetTextUtf8(formatted.toString(status));
    }
    // Reached when ICU rejects the code or the formatting, for example a four-letter code: 12 with
    // "ABCD" gives "12 ABCD".
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", fraction, amount);
    return std::string(buf) + " " + code;
}

// Splits at dashes, drops empty and unreadable pieces, and needs exactly three numbers left.
// "2025-03-07-x" therefore reads, while "2025-03-07T10" loses its last piece and fails.
std::optional<double> WText::date(const std::optional<std::string>& dayKey) {
    if (!dayKey) return std::nullopt;
    std::vector<long long> parts;
    std::string_view rest = *dayKey;
    while (true) {
        auto dash = rest.find('-');
        std::string_view piece = rest.substr(0, dash);
        if (!piece.empty())
            if (auto v = widgetTextReadPiece(piece)) parts.push_back(*v);
        if (dash == std::string_view::npos) break;
        rest.remove_prefix(dash + 1);
    }
    if (parts.size() != 3) return std::nullopt;
    // Keeps the casts to int below in range. No lower bound is needed, as a piece cannot be
    // negative.
    for (long long p : parts)
        if (p > 1'000'000) return std::nullopt;
    return localday::fromYmd(static_cast<int>(parts[0]), static_cast<int>(parts[1]), static_cast<int>(parts[2]));
}

std::string WText::dayLabel(double t, double now) const {
    const WidgetTextWords& w = english() ? kEnglishWords : kCzechWords;
    switch (dayOffset(t, now)) {
    case -1: return w.yesterday;
    case 0: return w.today;
    case 1: return w.tomorrow;
    default: break;
    }
    // Weekday and date are formatted apart so that a single space joins them, whatever separator
    // the locale would put there.
    return format(t, "EEE", true) + " " + format(t, english() ? "dMMM" : "dM", false);
}

std::string WText::when(double start, std::optional<double> end, double now) const {
    std::string s = dayLabel(start, now) + " " + time(start);
    // The end is shown only for a start today; on other days it is dropped.
    if (dayOffset(start, now) == 0 && end) s += "\u2013" + time(*end);
    return s;
}

std::string WText::unread(std::int64_t n) const {
    std::string num = std::to_string(n);
    if (english()) return num + " unread";
    return num + " " + (n == 1 ? "nepřečtená" : (n >= 2 && n <= 4) ? "nepřečtené" : "nepřečtených");
}

// Zero padding makes the text order of four-digit years match the date order, which shootLine
// depends on.
std::string WText::dayKey(double t) {
    auto d = localday::ymd(t);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
    return buf;
}

std::string WText::shootDay(std::int64_t i, std::int64_t n) const {
    if (n < 2) return english() ? kEnglishWords.workingDay : kCzechWords.workingDay;
    if (english()) return "Day " + std::to_string(i) + " of " + std::to_string(n);
    return "Den " + std::to_string(i) + " z " + std::to_string(n);
}

// A shoot today wins, then the first later day, then a later shootFrom. The phase is the answer
// when none applies or the date is unreadable or more than 14 days off.
std::string WText::shootLine(const WProject& project, double now) const {
    const std::string k = dayKey(now);
    const auto& days = project.days;
    for (std::size_t i = 0; i < days.size(); ++i)
        if (days[i] == k) return shootDay(static_cast<std::int64_t>(i + 1), static_cast<std::int64_t>(days.size()));
    std::optional<std::string> next;
    // Takes the first later key in list order, which is the nearest only if the list ascends. Keys
    // must be padded too: "2025-6-9" sorts after "2025-06-10".
    for (const auto& d : days)
        if (d > k) {
            next = d;
            break;
        }
    if (!next && project.shootFrom && *project.shootFrom > k) next = project.shootFrom;
    if (!next) return project.phase;
    // The WText:: is needed, since the new variable already hides the method's name in its own
    // initialiser.
    auto date = WText::date(next);
    // Text such as "not-a-day" sorts after any key that starts with a digit, so it can get this
    // far.
    if (!date) return project.phase;
    const int d = dayOffset(*date, now);
    if (d == 1) return english() ? kEnglishWords.shootTomorrow : kCzechWords.shootTomorrow;
    if (d >= 2 && d <= 14) {
        if (english()) return "Shoot in " + std::to_string(d) + " days";
        return "Natáčení za " + std::to_string(d) + " " + (d < 5 ? "dny" : "dní");
    }
    return project.phase;
}

} // namespace tarn::widgets
