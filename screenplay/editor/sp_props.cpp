/*
 * Turns prop strings into enum cases, formats numbers for the log and names the props that differ
 * between two records. Unknown strings fall back to A4 and to pages instead of failing. The list
 * of changes prints zoom and the top and bottom insets through the number formatter, and compares
 * the document texts only when the caller has not.
 */
#include "editor/sp_props.h"

#include <charconv>
#include <cmath>

namespace tarn {

const std::string& SPSharedText::str() const {
    // A default-constructed text holds no pointer; the static gives the returned reference
    // something that outlives the call.
    static const std::string none;
    return text_ ? *text_ : none;
}

SPPageFormat spFormatFromProp(std::string_view text) {
    return text == "letter" ? SPPageFormat::letter : SPPageFormat::a4;
}

SPViewMode spViewModeFromProp(std::string_view text) {
    return text == "screen" ? SPViewMode::screen : SPViewMode::pages;
}

std::string spShortNumber(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    if (ec != std::errc()) return "?";
    std::string s(buf, end);
    // Whole numbers come out bare, so -3 becomes "-3.0"; an exponent form such as "1e+30" must not
    // get the suffix.
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

std::string SPProps::changes(const std::optional<SPProps>& previous, std::optional<bool> sameElements) const {
    if (!previous) return "první props";
    const SPProps& o = *previous;
    std::vector<std::string> items;
    auto arrow = [](std::string_view name, double from, double to) {
        return std::string(name) + " " + spShortNumber(from) + "→" + spShortNumber(to);
    };
    // A given `sameElements` decides alone; only without it are the texts compared here.
    if (sameElements ? !*sameElements : elementsJson != o.elementsJson) items.emplace_back("elements");
    if (revision != o.revision) items.emplace_back("revision");
    if (layoutJson != o.layoutJson) items.emplace_back("layout");
    if (smartTypeJson != o.smartTypeJson) items.emplace_back("smartType");
    if (format != o.format) items.emplace_back("format");
    // A NaN on both sides still counts as a change and reads "zoom nan→nan".
    if (!(zoom == o.zoom)) items.push_back(arrow("zoom", o.zoom, zoom));
    if (readOnly != o.readOnly) items.emplace_back("readOnly");
    if (colorScheme != o.colorScheme) items.emplace_back("colorScheme");
    if (viewMode != o.viewMode) items.emplace_back("viewMode");
    if (!(insetTop == o.insetTop)) items.push_back(arrow("insetTop", o.insetTop, insetTop));
    if (!(insetBottom == o.insetBottom)) items.push_back(arrow("insetBottom", o.insetBottom, insetBottom));
    if (!(insetLeft == o.insetLeft) || !(insetRight == o.insetRight)) items.emplace_back("insetLR");
    if (typeShortcutsInMenu != o.typeShortcutsInMenu) items.emplace_back("typeShortcuts");
    if (highlightIds != o.highlightIds) items.emplace_back("highlight");
    std::string out;
    for (const std::string& item : items) {
        if (!out.empty()) out += ", ";
        out += item;
    }
    // Empty when nothing listed differs, which includes records that differ only in
    // `quoteEnabled`.
    return out;
}

} // namespace tarn
