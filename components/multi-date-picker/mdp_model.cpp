/*
 * Turns day and colour texts into values and back, and carries out changes of the selection. Texts
 * from JavaScript go through parseMDPDay() into a set that replaces the selection silently; the
 * user's changes end in userSelect(), which stores the set and then reports it. Redraws come from
 * assign(), and only when the value differs.
 */
#include "multi-date-picker/mdp_model.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

namespace tarn::components {
namespace {

// 2024 and 2000 are leap years, 1900 is not.
bool mdpLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int mdpDaysInMonth(int y, int m) {
    // Indexed by m - 1, so the month must already be known to lie in 1 to 12.
    static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && mdpLeapYear(y) ? 29 : kDays[static_cast<std::size_t>(m - 1)];
}

int mdpHexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool mdpAlnum(char c) {
    // The cast matters: isalnum() is undefined for negative values. Bytes of non-ASCII letters
    // count as letters, so trimming stops at them.
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || static_cast<unsigned char>(c) >= 0x80;
}

} // namespace

std::optional<MDPDay> parseMDPDay(std::string_view text) {
    std::vector<long long> numbers;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('-', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view piece = text.substr(start, end - start);
        long long v = 0;
        std::string_view digits = piece;
        if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
        const auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        // A piece counts only if it was read to its end; "7x" and numbers too big for long long
        // are dropped.
        if (!digits.empty() && ec == std::errc() && p == digits.data() + digits.size()) numbers.push_back(v);
        start = end + 1;
    }
    if (numbers.size() != 3) return std::nullopt;
    // Only days that exist reach the calendar: "2025-13-45" is refused, not rolled over.
    const long long y = numbers[0], m = numbers[1], d = numbers[2];
    // The month is checked before mdpDaysInMonth() uses it as an index.
    if (y < 1 || y > 9999 || m < 1 || m > 12) return std::nullopt;
    if (d < 1 || d > mdpDaysInMonth(static_cast<int>(y), static_cast<int>(m))) return std::nullopt;
    return MDPDay{static_cast<int>(y), static_cast<int>(m), static_cast<int>(d)};
}

std::string formatMDPDay(const MDPDay& day) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", day.year, day.month, day.day);
    return buf;
}

std::uint32_t parseMDPTint(std::string_view text) {
    while (!text.empty() && !mdpAlnum(text.front())) text.remove_prefix(1);
    while (!text.empty() && !mdpAlnum(text.back())) text.remove_suffix(1);
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    // The leading hex digits; the low bits survive any overflow.
    std::uint64_t value = 0;
    for (char c : text) {
        const int d = mdpHexDigit(c);
        if (d < 0) break;
        value = value << 4 | static_cast<std::uint64_t>(d);
    }
    // "11223344" keeps its last six digits, 0x223344.
    return static_cast<std::uint32_t>(value & 0xFFFFFF);
}

void MDPModel::applySelected(const std::vector<std::string>& texts) {
    suppress_ = true;
    // Built aside and assigned once, so a list of many days causes one redraw at most.
    std::set<MDPDay> days;
    for (const auto& t : texts)
        if (auto d = parseMDPDay(t)) days.insert(*d);
    assign(selection_, days);
    suppress_ = false;
}

void MDPModel::userSelect(std::set<MDPDay> days) {
    assign(selection_, days);
    report();
}

void MDPModel::userToggle(const MDPDay& day) {
    std::set<MDPDay> days = selection_;
    // erase() returns 0 when the day was not picked, and then it is added.
    if (!days.erase(day)) days.insert(day);
    userSelect(std::move(days));
}

void MDPModel::report() const {
    if (suppress_) return;
    std::vector<std::string> out;
    for (const auto& d : selection_) out.push_back(formatMDPDay(d));
    std::sort(out.begin(), out.end());
    if (onChange) onChange(out);
}

} // namespace tarn::components
