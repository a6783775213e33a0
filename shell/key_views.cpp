/*
 * Turns native key presses and secondary clicks into events for the host, through three separate
 * views. Key names come from keysViewName, which depends only on its arguments; TarnKeysView sends
 * the name it returns, or passes the press to its base class when there is none. That view keeps
 * the wish for focus apart from the actual focus, which is changed in tasks given to onMain. The
 * Return view offers a key command instead and withdraws it while a text input inside it is
 * composing.
 */
#include "shell/key_views.h"

#include "core/json_fields.h"
#include "core/scheduler.h"
#include "ui/menu.h"
#include "ui/view.h"

namespace tarn::shell {

namespace HID = ui::HID;
using ui::KeyModifier::Command;
using ui::KeyModifier::Shift;

// The view itself is tested before its subviews, and the first hit ends the search.
ui::Responder* firstResponderIn(ui::View& view) {
    if (view.isFirstResponder()) return &view;
    for (ui::View* sub : view.subviews())
        if (ui::Responder* r = firstResponderIn(*sub)) return r;
    return nullptr;
}

// Works in stages: the calendar key, then the Command table or the media table, then a common
// table for whatever is still unnamed. Command+Shift+Right is in no early table, so it ends in the
// common one as ShiftArrowRight.
std::string keysViewName(int code, ui::KeyModifierFlags flags, bool mediaKeys, bool calendarKeys) {
    const bool cmd = flags & Command;
    const bool shift = flags & Shift;
    if (calendarKeys && !cmd && code == HID::letter('t')) return "KeyT";
    if (cmd) {
        switch (code) {
        case HID::letter('d'): return "Duplicate";
        case HID::letter('i'): return "Info";
        case HID::letter('o'):
        case HID::DownArrow: return "Open";
        case HID::Backspace:
        case HID::ForwardDelete: return "CmdDelete";
        case HID::UpArrow: return "GoUp";
        // Leaving the switch goes on to the common table below, which is how Command+C still
        // becomes Copy.
        default: break;
        }
    } else if (mediaKeys) {
        switch (code) {
        case HID::letter('f'): return "KeyF";
        case HID::letter('i'): return "KeyI";
        case HID::letter('j'): return "KeyJ";
        case HID::letter('k'): return "KeyK";
        case HID::letter('l'): return "KeyL";
        case HID::letter('m'): return "KeyM";
        case HID::letter('o'): return "KeyO";
        case HID::Home: return "Home";
        case HID::End: return "End";
        default: break;
        }
    }
    switch (code) {
    // These letters have a name only with Command; the empty string otherwise lets pressesBegan
    // pass plain typing on.
    case HID::letter('a'): return cmd ? "SelectAll" : "";
    case HID::letter('c'): return cmd ? "Copy" : "";
    case HID::letter('v'): return cmd ? "Paste" : "";
    case HID::letter('x'): return cmd ? "Cut" : "";
    case HID::letter('z'): return cmd ? (shift ? "Redo" : "Undo") : "";
    case HID::Return:
    case HID::KeypadEnter: return "Enter";
    case HID::Escape: return "Escape";
    // Reached only without Command, since the table above has already returned CmdDelete for that
    // case.
    case HID::Backspace:
    case HID::ForwardDelete: return "Delete";
    case HID::Tab: return shift ? "ShiftTab" : "Tab";
    case HID::Space: return "Space";
    case HID::RightArrow: return shift ? "ShiftArrowRight" : "ArrowRight";
    case HID::LeftArrow: return shift ? "ShiftArrowLeft" : "ArrowLeft";
    case HID::DownArrow: return shift ? "ShiftArrowDown" : "ArrowDown";
    case HID::UpArrow: return shift ? "ShiftArrowUp" : "ArrowUp";
    default: return "";
    }
}

// ---- TarnKeysView

TarnKeysView::TarnKeysView() { setUserInteractionEnabled(false); }

// focused goes through setFocused because it must also move the first responder; the two other
// flags are just read at the next key press.
void TarnKeysView::declare(host::ViewBuilder<TarnKeysView>& v) {
    v.events({"onKey"})
        .prop("focused", host::ArgType::Bool, [](TarnKeysView& view, const Json& j) { view.setFocused(j.get<bool>()); })
        .prop("mediaKeys", host::ArgType::Bool,
              [](TarnKeysView& view, const Json& j) { view.mediaKeys = j.get<bool>(); })
        .prop("calendarKeys", host::ArgType::Bool,
              [](TarnKeysView& view, const Json& j) { view.calendarKeys = j.get<bool>(); });
}

void TarnKeysView::setFocused(bool focused) {
    // Set at once, as canBecomeFirstResponder and pressesBegan read it; the task below then brings
    // the actual focus in line.
    wantFocus_ = focused;
    // The task holds a weak reference because the view may be gone by the time it runs.
    onMain([weak = ui::Responder::weak(this), focused] {
        TarnKeysView* self = weak.get();
        if (!self) return;
        if (focused) {
            // Without a window nothing is requested here; didMoveToWindow makes up for it once the
            // view is placed.
            if (self->window() && !self->isFirstResponder()) self->becomeFirstResponder();
        } else if (self->isFirstResponder()) {
            self->resignFirstResponder();
        }
    });
}

void TarnKeysView::didMoveToWindow() {
    NativeUIView::didMoveToWindow();
    // The window is null when the view has been taken out of one, and then there is no focus to
    // ask for.
    if (!window() || !wantFocus_ || isFirstResponder()) return;
    onMain([weak = ui::Responder::weak(this)] {
        if (TarnKeysView* self = weak.get()) self->becomeFirstResponder();
    });
}

void TarnKeysView::pressesBegan(const ui::PressSet& presses) {
    // Only the first press of the set is looked at; a set that is empty or has no key there goes
    // to the base class whole.
    if (!wantFocus_ || presses.empty() || !presses.front().key) return NativeUIView::pressesBegan(presses);
    const ui::Key& key = *presses.front().key;
    std::string name = keysViewName(key.keyCode, key.modifierFlags, mediaKeys, calendarKeys);
    if (name.empty()) return NativeUIView::pressesBegan(presses);
    dispatch("onKey", Json{{"key", name}});
}

// ---- TarnReturnKeyView

namespace {
// One constant ties together the registered handler, the key command and the check in
// canPerformAction; they must all use the same action.
constexpr const char* kHandleReturn = "handleReturn";
} // namespace

TarnReturnKeyView::TarnReturnKeyView() {
    addAction(kHandleReturn, [this](const ui::Command*) { dispatch("onReturn", Json::object()); });
}

void TarnReturnKeyView::declare(host::ViewBuilder<TarnReturnKeyView>& v) {
    v.events({"onReturn"}).prop("enabled", host::ArgType::Bool, [](TarnReturnKeyView& view, const Json& j) {
        view.enabled = j.get<bool>();
    });
}

// Adds Return to the commands of the base class, so those stay available whether or not the view
// is enabled.
std::vector<std::shared_ptr<ui::KeyCommand>> TarnReturnKeyView::keyCommands() const {
    auto commands = NativeUIView::keyCommands();
    if (!enabled) return commands;
    auto ret = ui::makeKeyCommand("", "", kHandleReturn, "\r", 0);
    // Ahead of a focused text field's own Return.
    ret->wantsPriorityOverSystemBehavior = true;
    commands.push_back(std::move(ret));
    return commands;
}

bool TarnReturnKeyView::canPerformAction(const ui::Action& action, const ui::Command* sender) const {
    if (action != kHandleReturn) return NativeUIView::canPerformAction(action, sender);
    if (!enabled) return false;
    // While an input method composes, Return belongs to it.
    auto* fr = firstResponderIn(const_cast<TarnReturnKeyView&>(*this));
    // A null first responder makes the cast null too, so having no focus, or focus on something
    // that is not a text input, counts as not composing and the command stays available.
    auto* input = dynamic_cast<ui::TextInput*>(fr);
    return !(input && input->hasMarkedText());
}

// ---- TarnSecondaryClickView

TarnSecondaryClickView::TarnSecondaryClickView() { addInteraction(std::make_shared<ui::ContextMenuInteraction>(this)); }

void TarnSecondaryClickView::declare(host::ViewBuilder<TarnSecondaryClickView>& v) { v.events({"onSecondaryClick"}); }

std::shared_ptr<ui::Menu> TarnSecondaryClickView::configurationForMenuAtLocation(ui::ContextMenuInteraction&,
                                                                                 ui::Point location) {
    dispatch("onSecondaryClick", Json{{"x", location.x}, {"y", location.y}});
    // Null means no menu is shown; the event is the only result of the click.
    return nullptr;
}

} // namespace tarn::shell
