#pragma once
// The multi-date picker's model: the selected days, scheme and tint, and
// the day texts ("2025-03-07") that cross to JavaScript. No Qt.
#include <array>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::components {

struct MDPDay {
    int year = 0;
    int month = 0;
    int day = 0;
    auto operator<=>(const MDPDay&) const = default;
};

// "year-month-day" in three integers; pieces that are not integers are
// dropped first. Days that do not exist in the calendar ("2025-13-45",
// "2025-02-29") give none.
std::optional<MDPDay> parseMDPDay(std::string_view text);
// "%04d-%02d-%02d".
std::string formatMDPDay(const MDPDay& day);
// A hexadecimal colour as 0xRRGGBB: its lowest 24 bits; unreadable text is black.
std::uint32_t parseMDPTint(std::string_view text);

class MDPModel {
public:
    static constexpr std::uint32_t kDefaultTint = 0x0A84FF;

    const std::set<MDPDay>& selection() const { return selection_; }
    bool light() const { return light_; }
    std::uint32_t tint() const { return tint_; }

    // The JavaScript side's days: replaces the selection and reports nothing.
    void applySelected(const std::vector<std::string>& texts);
    void setScheme(std::string_view scheme) { assign(light_, scheme == "light"); }
    void setTint(std::string_view text) { assign(tint_, parseMDPTint(text)); }
    // A change the user made in the calendar: stored, then reported.
    void userSelect(std::set<MDPDay> days);
    void userToggle(const MDPDay& day);

    std::function<void(const std::vector<std::string>&)> onChange;
    // Observers: redraw after a change.
    std::function<void()> onRedraw;

private:
    template <class T>
    void assign(T& field, const T& v) {
        if (field == v) return;
        field = v;
        if (onRedraw) onRedraw();
    }
    void report() const;

    std::set<MDPDay> selection_;
    bool light_ = false;
    std::uint32_t tint_ = kDefaultTint;
    bool suppress_ = false;
};

} // namespace tarn::components
