#pragma once
// The action controls as plain faces: what a confirm button, a task check,
// a task ring and an action pill show in an entry, and which intent a tap
// starts. The view layer draws the faces; nothing here keeps state.
#include <optional>
#include <string>
#include <variant>

#include "widgethost/widget_text.h"
#include "widgethost/widget_theme.h"
#include "widgethost/widget_timeline.h"

namespace tarn::widgets {

struct AskIntent {
    std::string kind, item;
    bool operator==(const AskIntent&) const = default;
};
struct RunIntent {
    std::string kind, item, owner, rev, to;
    bool operator==(const RunIntent&) const = default;
};
using WidgetIntent = std::variant<AskIntent, RunIntent>;

struct PillFace {
    std::string symbol;
    std::string text;
    bool prominent = false;
    bool operator==(const PillFace&) const = default;
};

struct ConfirmFace {
    bool shown = false;
    std::optional<WidgetIntent> tap; // absent: a pill only
    PillFace pill;
    std::string accessibility;
};

ConfirmFace confirmFace(const TarnEntry& entry, const std::string& kind, const std::string& item,
                        const std::string& rev, const std::string& label, const std::string& doneLabel, const WText& w,
                        bool compact);

struct RingFace {
    bool filled = false; // done: a filled circle with a check mark
    WColor fill;         // of the filled circle
    WColor track;        // the full circle's stroke
    double arc = 0;      // fraction of the arc, from the top clockwise
    WColor arcColor;
    std::optional<std::string> symbol; // "checkmark" or "exclamationmark"
    WColor symbolColor;
};

// `primary` is the scheme's primary colour (the track's base).
RingFace ringFace(const TarnInk& ink, const std::string& column, std::optional<ActionPhase> phase,
                  const WColor& primary);

struct TaskCheckFace {
    std::optional<RunIntent> tap; // absent: the plain ring
    std::optional<ActionPhase> phase;
    std::string accessibility;
};

TaskCheckFace taskCheckFace(const TarnEntry& entry, const WTask& task);

struct PillColors {
    WColor foreground;
    WColor background;
};
PillColors pillColors(const TarnInk& ink, bool prominent, const WColor& primary);

} // namespace tarn::widgets
