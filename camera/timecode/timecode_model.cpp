/*
 * Turns raw prop values into a usable TimecodeStyle. Each setter changes a copy of the current
 * style and passes it to apply(), which stores it and calls the observer if anything differs.
 * Unusable input gives the field's default and does not keep the former value.
 */
#include "timecode/timecode_model.h"

#include <cmath>

namespace tarn::timecode {

namespace {

// A finite number greater than 0, else the fallback.
double positiveOr(const Json& v, double fallback) {
    // A numeric string such as "30" is no number here; it gives the fallback, as 0 and -25 do.
    if (!v.is_number()) return fallback;
    const double d = v.get<double>();
    return std::isfinite(d) && d > 0 ? d : fallback;
}

} // namespace

void TimecodeModel::apply(TimecodeStyle next) {
    // NaN never equals itself, so a stored NaN would make every later call look like a change; the
    // setters filter it out first.
    if (next == style_) return;
    style_ = next;
    // Called after the store, so an observer that reads style() sees the new values.
    if (observer_) observer_();
}

void TimecodeModel::setOffsetMs(const Json& v) {
    TimecodeStyle next = style_;
    // Zero and negative offsets are valid, hence no positiveOr() here.
    const double d = v.is_number() ? v.get<double>() : 0;
    next.offsetMs = std::isfinite(d) ? d : 0;
    apply(next);
}

void TimecodeModel::setFps(const Json& v) {
    TimecodeStyle next = style_;
    next.fps = positiveOr(v, 25);
    apply(next);
}

void TimecodeModel::setDropFrame(bool on) {
    TimecodeStyle next = style_;
    next.dropFrame = on;
    apply(next);
}

void TimecodeModel::setFontSize(const Json& v) {
    TimecodeStyle next = style_;
    next.fontSize = positiveOr(v, 64);
    apply(next);
}

void TimecodeModel::setWeight(const std::string& name) {
    TimecodeStyle next = style_;
    next.weight = name == "regular" ? FontWeight::Regular
                  : name == "bold"  ? FontWeight::Bold
                  : name == "heavy" ? FontWeight::Heavy
                                    : FontWeight::Semibold;
    apply(next);
}

void TimecodeModel::setColorHex(const std::string& hex) {
    TimecodeStyle next = style_;
    next.color = colorFromHex(hex).value_or(HexColor{});
    apply(next);
}

void TimecodeModel::setAlignment(const std::string& name) {
    TimecodeStyle next = style_;
    next.alignment = name == "leading"    ? Alignment::Leading
                     : name == "trailing" ? Alignment::Trailing
                                          : Alignment::Center;
    next.textAlignment = next.alignment;
    apply(next);
}

void TimecodeModel::setDesign(const std::string& name) {
    TimecodeStyle next = style_;
    next.design = name == "default" ? FontDesign::Default : FontDesign::Monospaced;
    apply(next);
}

} // namespace tarn::timecode
