#pragma once
// The widgets' texts in their two languages: "en" (exactly) is English as in
// en_GB, anything else Czech (cs_CZ). Dates follow the current time zone (TZ).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "widgethost/widget_snapshot.h"

namespace tarn::widgets {

// Local calendar days in the current time zone; moments are seconds since 1970.
namespace localday {
double startOfDay(double t);
struct Ymd {
    int year = 0, month = 0, day = 0;
};
Ymd ymd(double t);
std::optional<double> fromYmd(int year, int month, int day);
// Whole days from the day of `from` to the day of `t`.
int dayOffset(double t, double from);
} // namespace localday

class WText {
public:
    explicit WText(std::string lang) : lang_(std::move(lang)) {}
    bool english() const { return lang_ == "en"; }
    const std::string& lang() const { return lang_; }

    std::string time(double t) const;
    std::string weekday(double t) const;
    std::string dayOfMonth(double t) const;
    std::string longDate(double t) const;
    std::string andMore(std::int64_t n) const;
    std::string money(double amount, std::string_view currency) const;
    static std::optional<double> date(const std::optional<std::string>& dayKey);
    static int dayOffset(double t, double from) { return localday::dayOffset(t, from); }
    std::string dayLabel(double t, double now) const;
    std::string when(double start, std::optional<double> end, double now) const;
    std::string unread(std::int64_t n) const;
    static std::string dayKey(double t);
    std::string shootDay(std::int64_t i, std::int64_t n) const;
    std::string shootLine(const WProject& project, double now) const;

private:
    std::string format(double t, const char* skeleton, bool capitalised) const;
    std::string lang_;
};

// The first character upper-cased, the rest as it is.
std::string capitalised(std::string_view text);

} // namespace tarn::widgets
