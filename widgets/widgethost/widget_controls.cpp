/*
 * Works out what the action controls show and start from an entry, its action state and the ink. A
 * confirm button takes two taps, one to ask and one to run, while a task check runs on the first
 * tap and offers undo once done. Both need a real snapshot with an owner, because the run intent
 * carries that owner. The colour functions use named hues in full colour and tints of white or the
 * primary colour elsewhere.
 */
#include "widgethost/widget_controls.h"

namespace tarn::widgets {

namespace {
// Scales the alpha already there: 0.5 with a = 0.3 gives 0.15.
WColor widgetControlsOpacity(WColor c, double a) {
    c.a *= a;
    return c;
}
} // namespace

ConfirmFace confirmFace(const TarnEntry& entry, const std::string& kind, const std::string& item,
                        const std::string& rev, const std::string& label, const std::string& doneLabel, const WText& w,
                        bool compact) {
    ConfirmFace face;
    // The owner check also guards the dereference in the Ask case below.
    if (entry.isSample || !entry.snapshot || !entry.snapshot->owner) return face;
    face.shown = true;
    const bool en = w.english();
    auto state = entry.actionState(kind, item);
    if (!state) {
        face.tap = AskIntent{kind, item};
        face.pill = {"checkmark", compact ? "" : label, false};
        face.accessibility = label;
        return face;
    }
    switch (state->phase) {
    case ActionPhase::Ask:
        face.tap = RunIntent{kind, item, *entry.snapshot->owner, rev, ""};
        face.pill = {"checkmark", en ? "Sure?" : "Opravdu?", true};
        break;
    case ActionPhase::Busy: face.pill = {"ellipsis", compact ? "" : (en ? "One sec…" : "Chvilku…"), false}; break;
    // A compact done pill has no text, so prominence marks it instead.
    case ActionPhase::Done: face.pill = {"checkmark", compact ? "" : doneLabel, compact}; break;
    case ActionPhase::Failed: face.pill = {"exclamationmark", en ? "Failed" : "Nepodařilo se", false}; break;
    }
    face.accessibility = face.pill.text;
    return face;
}

RingFace ringFace(const TarnInk& ink, const std::string& column, std::optional<ActionPhase> phase,
                  const WColor& primary) {
    const bool full = ink.mode == RenderingMode::FullColor;
    RingFace f;
    // An empty phase equals no ActionPhase, so it falls through, as Ask does, to the ring drawn by
    // column.
    if (phase == ActionPhase::Done) {
        f.filled = true;
        f.fill = full ? named::green : widgetControlsOpacity(named::white, 0.3);
        f.symbol = "checkmark";
        f.symbolColor = named::white;
        return f;
    }
    const bool failed = phase == ActionPhase::Failed;
    const bool busy = phase == ActionPhase::Busy;
    f.track = failed && full ? named::red : widgetControlsOpacity(primary, 0.28);
    // Busy closes the circle whatever the column; a column not named here gets no arc.
    f.arc = busy ? 1.0 : column == "progress" ? 0.25 : column == "review" ? 0.75 : 0.0;
    if (!full)
        f.arcColor = named::white;
    else
        f.arcColor = busy ? named::green : column == "review" ? named::blue : named::orange;
    if (failed) {
        f.symbol = "exclamationmark";
        f.symbolColor = full ? named::red : named::white;
    }
    return f;
}

TaskCheckFace taskCheckFace(const TarnEntry& entry, const WTask& task) {
    TaskCheckFace face;
    const TarnSnapshot* s = entry.snapshot ? &*entry.snapshot : nullptr;
    if (entry.isSample || !s || !s->can || !s->can->task || !s->owner) return face;
    auto state = entry.actionState("task", task.id);
    // A state keeps the button on a task that can no longer be tapped, so undo stays reachable.
    if (!task.tap.value_or(false) && !state) return face;
    std::optional<std::string> previous;
    // Only Done makes previous the target; a failed run with a previous column still aims at
    // "done".
    if (state && state->phase == ActionPhase::Done && state->previous) previous = state->previous;
    face.phase = state ? std::optional(state->phase) : std::nullopt;
    face.tap = RunIntent{"task", task.id, *s->owner, "", previous.value_or("done")};
    face.accessibility = (previous ? "Vrátit: " : "Hotovo: ") + task.title;
    return face;
}

PillColors pillColors(const TarnInk& ink, bool prominent, const WColor& primary) {
    const bool full = ink.mode == RenderingMode::FullColor;
    if (prominent && full) return {named::white, named::green};
    if (prominent) return {primary, widgetControlsOpacity(primary, 0.3)};
    return {primary, widgetControlsOpacity(primary, 0.13)};
}

} // namespace tarn::widgets
