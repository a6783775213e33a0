#pragma once
// The state of one timecode label. Setting a field to another value tells
// the observer; setting the stored value again does not.
#include <functional>
#include <string>

#include "core/json_fields.h"
#include "timecode/color_from_hex.h"

namespace tarn::timecode {

enum class FontWeight { Regular, Semibold, Bold, Heavy };
enum class Alignment { Leading, Center, Trailing };
enum class FontDesign { Default, Monospaced };

struct TimecodeStyle {
    double offsetMs = 0;
    double fps = 25;
    bool dropFrame = false;
    double fontSize = 64;
    FontWeight weight = FontWeight::Semibold;
    HexColor color{};
    Alignment alignment = Alignment::Center;
    Alignment textAlignment = Alignment::Center;
    FontDesign design = FontDesign::Monospaced;
    bool operator==(const TimecodeStyle&) const = default;
};

class TimecodeModel {
public:
    const TimecodeStyle& style() const { return style_; }
    void setObserver(std::function<void()> observer) { observer_ = std::move(observer); }

    // Props as they come from JavaScript: a non-finite number arrives as null.
    void setOffsetMs(const Json& v);
    void setFps(const Json& v);
    void setDropFrame(bool on);
    void setFontSize(const Json& v);
    void setWeight(const std::string& name);
    void setColorHex(const std::string& hex);
    void setAlignment(const std::string& name);
    void setDesign(const std::string& name);

private:
    void apply(TimecodeStyle next);

    TimecodeStyle style_;
    std::function<void()> observer_;
};

} // namespace tarn::timecode
