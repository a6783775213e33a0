/*
 * Hardware presses, menu commands and undo requests all leave here as "onEditorKey" events with a
 * key name, a down flag and modifier flags. pressesBegan hands each press to takeNormal or
 * takeModal, which record taken keys in held_; endPresses and releaseHeldKeys use that record to
 * send the matching key-up. Requests for the focus meet in claimFocus, which checks wantFocus_,
 * the topmost screen and the overlay flag before it takes anything. Queued and delayed work holds
 * only weak references to the view, so it does nothing once the view is gone.
 */
#include "shell/editor_keys_view.h"

#include "core/json_fields.h"
#include "core/scheduler.h"
#include "core/user_defaults.h"
#include "shell/app_delegate.h"
#include "shell/key_views.h"
#include "ui/application.h"
#include "ui/standard_actions.h"
#include "ui/view_controller.h"
#include "ui/window.h"

namespace tarn::shell {

namespace HID = ui::HID;
namespace Mod = ui::KeyModifier;

namespace {
bool overlayOpen() { return UserDefaults::standard().boolValue(kOverlayOpenKey); }
bool isModifierName(const std::string& n) { return n == "Shift" || n == "Alt" || n == "Meta" || n == "Control"; }
// The constructor and isEditAction share this list. An action added here also needs its own branch
// in the constructor's name chain, or it is sent as "Backspace".
const char* const kEditActions[] = {ui::kCopyAction, ui::kCutAction, ui::kPasteAction, ui::kSelectAllAction,
                                    ui::kDeleteAction};
bool isEditAction(const ui::Action& a) {
    for (const char* e : kEditActions)
        if (a == e) return true;
    return false;
}
} // namespace

// Names follow the key code, not the typed text, so Shift with the "/" key is still "/". An empty
// result means the key has no name here.
std::string editorKeyName(int code) {
    if (code >= HID::A && code <= HID::Z) return std::string(1, static_cast<char>('a' + (code - HID::A)));
    // In the key codes 0 comes after 9, so the upper bound is exclusive: 38 gives '1' + 8 = '9',
    // while 39 would give ':' and is left to the switch. The keypad range works the same way.
    if (code >= HID::Digit1 && code < HID::Digit0) return std::string(1, static_cast<char>('1' + (code - HID::Digit1)));
    if (code >= HID::Keypad1 && code < HID::Keypad0)
        return std::string(1, static_cast<char>('1' + (code - HID::Keypad1)));
    switch (code) {
    case HID::Digit0:
    case HID::Keypad0: return "0";
    case HID::Return:
    case HID::KeypadEnter: return "Enter";
    case HID::Escape: return "Escape";
    case HID::Backspace: return "Backspace";
    case HID::Tab: return "Tab";
    case HID::Space: return "Space";
    case 45: return "-";
    case 46: return "=";
    case 47: return "[";
    case 48: return "]";
    case 54: return ",";
    case 55: return ".";
    case HID::Slash: return "/";
    case HID::Home: return "Home";
    case HID::ForwardDelete: return "Delete";
    case HID::End: return "End";
    case HID::RightArrow: return "ArrowRight";
    case HID::LeftArrow: return "ArrowLeft";
    case HID::DownArrow: return "ArrowDown";
    case HID::UpArrow: return "ArrowUp";
    case HID::LeftControl:
    case HID::RightControl: return "Control";
    case HID::LeftShift:
    case HID::RightShift: return "Shift";
    case HID::LeftAlt:
    case HID::RightAlt: return "Alt";
    case HID::LeftGUI:
    case HID::RightGUI: return "Meta";
    default: return "";
    }
}

// ---- undo proxy and touch observer

void PrevisUndoProxy::undo() {
    // The owner is a weak reference, so a call that comes after the view is gone does nothing. The
    // undoable and redoable flags do not change here; they wait for the next props.
    if (auto* v = owner.get()) v->menuUndo(false);
}

void PrevisUndoProxy::redo() {
    if (auto* v = owner.get()) v->menuUndo(true);
}

EditorTouchObserver::EditorTouchObserver() {
    // The observer only watches, so the touch must reach the views under it without being
    // cancelled or held back.
    cancelsTouchesInView = false;
    delaysTouchesBegan = false;
    delaysTouchesEnded = false;
}

void EditorTouchObserver::touchesBegan(const std::vector<ui::Touch>& touches) {
    if (!touches.empty() && onTouch) onTouch(touches.front());
    // Failing right after the callback ends the gesture at its first touch, so it never competes
    // with other recognizers.
    setState(State::Failed);
}

// ---- the view

TarnEditorKeysView::TarnEditorKeysView() : touchObserver_(std::make_shared<EditorTouchObserver>()) {
    // The view is no touch target itself; it learns of touches through the observer on its window.
    setUserInteractionEnabled(false);
    history_.owner = ui::Responder::weak(this);
    auto weak = ui::Responder::weak(this);
    touchObserver_->onTouch = [weak](const ui::Touch& t) {
        if (auto* self = weak.get()) self->handleTouch(t);
    };
    for (const char* action : kEditActions) {
        // Copy becomes "c" with cmd set. Delete is the last branch and becomes "Backspace" with
        // cmd clear, since cmd is derived from the name.
        std::string name = action == std::string(ui::kCopyAction)        ? "c"
                           : action == std::string(ui::kCutAction)       ? "x"
                           : action == std::string(ui::kPasteAction)     ? "v"
                           : action == std::string(ui::kSelectAllAction) ? "a"
                                                                         : "Backspace";
        bool cmd = name != "Backspace";
        addAction(action, [this, name, cmd](const ui::Command*) { sendMenuKey(name, cmd, false); });
    }
    auto& center = NotificationCenter::defaultCenter();
    auto endedEditing = [weak](const Notification& n) {
        auto* self = weak.get();
        if (!self) return;
        // any_cast matches the exact type, so the sender must post the field as a ui::View*. Any
        // other type gives null here and the notification is ignored, as is a field outside the
        // host view.
        auto* const* field = std::any_cast<ui::View*>(&n.object);
        ui::View* host = self->hostView();
        if (field && *field && host && (*field)->isDescendantOf(*host)) self->claimFocusSoon(false);
    };
    observers_.push_back(
        center.addObserver(ui::kTextFieldDidEndEditingNotification, Delivery::MainQueue, endedEditing));
    observers_.push_back(center.addObserver(ui::kTextViewDidEndEditingNotification, Delivery::MainQueue, endedEditing));
    observers_.push_back(center.addObserver(ui::kApplicationDidBecomeActiveNotification, Delivery::MainQueue,
                                            [weak](const Notification&) {
                                                if (auto* self = weak.get()) self->claimFocusSoon(false);
                                            }));
    // Held keys are ended now because their key-ups may not arrive while the application is
    // inactive.
    observers_.push_back(center.addObserver(ui::kApplicationWillResignActiveNotification, Delivery::MainQueue,
                                            [weak](const Notification&) {
                                                if (auto* self = weak.get()) self->releaseHeldKeys();
                                            }));
}

TarnEditorKeysView::~TarnEditorKeysView() {
    observers_.clear();
    // The window may have gone first, so the weak reference is checked before the observer is
    // taken off.
    if (auto* w = observedWindow_.get()) w->removeGestureRecognizer(*touchObserver_);
}

void TarnEditorKeysView::declare(host::ViewBuilder<TarnEditorKeysView>& v) {
    using host::ArgType;
    // The value of focusToken is not read: the setter being called is the request itself, whatever
    // number comes with it.
    v.events({"onEditorKey"})
        .prop("focused", ArgType::Bool, [](TarnEditorKeysView& view, const Json& j) { view.setFocused(j.get<bool>()); })
        .prop("focusToken", ArgType::Integer, [](TarnEditorKeysView& view, const Json&) { view.setFocusToken(); })
        .prop("modalKeys", ArgType::Bool,
              [](TarnEditorKeysView& view, const Json& j) { view.modalKeys = j.get<bool>(); })
        .prop("consumeCombos", ArgType::StringArray,
              [](TarnEditorKeysView& view, const Json& j) {
                  // The new list replaces the old one entirely. An empty list makes takeNormal
                  // fall back to isDefaultCommandCombo.
                  view.consumeCombos.clear();
                  for (const auto& c : j) view.consumeCombos.insert(c.get<std::string>());
              })
        .prop("canUndo", ArgType::Bool,
              [](TarnEditorKeysView& view, const Json& j) { view.history().undoable = j.get<bool>(); })
        .prop("canRedo", ArgType::Bool,
              [](TarnEditorKeysView& view, const Json& j) { view.history().redoable = j.get<bool>(); })
        .prop("undoName", ArgType::String,
              [](TarnEditorKeysView& view, const Json& j) { view.history().undoName = j.get<std::string>(); })
        .prop("redoName", ArgType::String,
              [](TarnEditorKeysView& view, const Json& j) { view.history().redoName = j.get<std::string>(); });
}

void TarnEditorKeysView::setFocused(bool focused) {
    // The wish changes at once, while the focus itself moves in a main-queue task. A claim still
    // queued when the wish turns false is refused by claimFocus.
    wantFocus_ = focused;
    auto weak = ui::Responder::weak(this);
    if (focused) {
        onMain([weak] {
            if (auto* self = weak.get()) self->claimFocus(true);
        });
    } else {
        onMain([weak] {
            auto* self = weak.get();
            if (!self) return;
            // Keys can be held without the view being first responder, so they are released here
            // too. If resignFirstResponder follows, it finds held_ empty and sends nothing twice.
            self->releaseHeldKeys();
            if (self->isFirstResponder()) self->resignFirstResponder();
        });
    }
}

void TarnEditorKeysView::setFocusToken() { claimFocusSoon(true); }

bool TarnEditorKeysView::resignFirstResponder() {
    // Release comes first, since later key-ups go to whichever responder has the focus next and
    // would not end these keys.
    releaseHeldKeys();
    return NativeUIView::resignFirstResponder();
}

ui::UndoManager* TarnEditorKeysView::undoManager() const {
    // The wish decides, not the actual focus. The cast is needed because this method is const
    // while the platform needs a manager it can call undo on.
    if (wantFocus_) return const_cast<PrevisUndoProxy*>(&history_);
    return NativeUIView::undoManager();
}

bool TarnEditorKeysView::canPerformAction(const ui::Action& action, const ui::Command* sender) const {
    // Edit commands are refused under another screen or an open overlay, which leaves them to
    // other responders.
    if (isEditAction(action)) return wantFocus_ && isOnTopmostScreen() && !overlayOpen();
    return NativeUIView::canPerformAction(action, sender);
}

// ---- keys

bool TarnEditorKeysView::isDefaultCommandCombo(const std::string& n, ui::KeyModifierFlags flags) {
    // The caller has already found Command down, so only Shift and Alternate are left to judge.
    const bool shift = flags & Mod::Shift;
    const bool alt = flags & Mod::Alternate;
    // Shift is ignored for these keys, so "z" passes with and without it, which covers both undo
    // and redo.
    if (n == "c" || n == "x" || n == "v" || n == "d" || n == "a" || n == "g" || n == "z" || n == "Backspace" ||
        n == "Delete")
        return !alt;
    // "l" and "h" need Shift and refuse Alternate; "f" and "b" need Shift and allow Alternate.
    if (n == "l" || n == "h") return shift && !alt;
    if (n == "f" || n == "b") return shift;
    return false;
}

std::string TarnEditorKeysView::nameWithSecondChance(const ui::Key& key) const {
    std::string name = editorKeyName(key.keyCode);
    if (!name.empty()) return name;
    // With Control or Command down the typed text does not count. Code 100 typing "?" yields "?",
    // but the same key with Command stays nameless.
    if (key.modifierFlags & (Mod::Control | Mod::Command)) return name;
    return key.characters == "?" ? "?" : "";
}

void TarnEditorKeysView::sendKey(const std::string& name, bool down, const ui::Key& key) {
    const auto f = key.modifierFlags;
    Json payload{{"key", name},
                 {"down", down},
                 {"shift", bool(f & Mod::Shift)},
                 {"alt", bool(f & Mod::Alternate)},
                 {"cmd", bool(f & Mod::Command)},
                 {"ctrl", bool(f & Mod::Control)}};
    // "chars" is left out unless the key typed exactly one grapheme, so a receiver must not expect
    // it in each event.
    if (ui::isSingleGrapheme(key.characters)) payload["chars"] = key.characters;
    dispatch("onEditorKey", payload);
}

void TarnEditorKeysView::sendMenuKey(const std::string& name, bool cmd, bool shift) {
    // A menu command has no physical release, so both halves are sent at once and held_ is not
    // touched. The "menu" flag tells these events from real presses.
    for (bool down : {true, false}) {
        dispatch("onEditorKey", Json{{"key", name},
                                     {"down", down},
                                     {"shift", shift},
                                     {"alt", false},
                                     {"cmd", cmd},
                                     {"ctrl", false},
                                     {"menu", true}});
    }
}

// True means the press is consumed; false leaves it to the base class, even where an event has
// been sent, as for modifiers.
bool TarnEditorKeysView::takeNormal(const ui::Press& press) {
    if (!press.key) return false;
    const ui::Key& key = *press.key;
    const auto f = key.modifierFlags;
    std::string name = nameWithSecondChance(key);
    if (isModifierName(name)) {
        // Modifiers are recorded although they are passed on, so that they get their key-up like
        // the other reported keys.
        held_[key.keyCode] = name;
        sendKey(name, true, key);
        return false; // the platform still sees modifier keys
    }
    // This check comes after the modifier branch, so the Control key itself is reported while
    // combinations with Control are not.
    if (name.empty() || (f & Mod::Control) || name == "Tab" || name == "Enter") return false;
    if (f & Mod::Command) {
        if (!consumeCombos.empty()) {
            // The flags are appended in the fixed order c, s, a: Command, Shift and Alternate with
            // X give "x|csa". The match is exact, so "s|c" does not cover Command with Shift and
            // S, which builds "s|cs".
            std::string combo = name + "|c" + ((f & Mod::Shift) ? "s" : "") + ((f & Mod::Alternate) ? "a" : "");
            if (!consumeCombos.count(combo)) return false;
        } else if (!isDefaultCommandCombo(name, f)) {
            return false;
        }
    }
    // Only a taken key is recorded, under the name it was sent with, so its key-up carries the
    // same name.
    held_[key.keyCode] = name;
    sendKey(name, true, key);
    return true;
}

bool TarnEditorKeysView::takeModal(const ui::Press& press) {
    // The overlay is checked again because pressesBegan also comes here when the overlay is what
    // rules out normal mode.
    if (!modalKeys || !wantFocus_ || overlayOpen() || !press.key) return false;
    const ui::Key& key = *press.key;
    const auto f = key.modifierFlags;
    std::string name = nameWithSecondChance(key);
    // Escape counts with any modifiers, "?" only without Command, Control and Alternate. A "?"
    // typed on the "/" key is sent as "/" with "?" in its chars.
    bool take =
        name == "Escape" || (key.characters == "?" && !(f & Mod::Command) && !(f & (Mod::Control | Mod::Alternate)));
    if (!take) return false;
    const std::string recorded = name.empty() ? std::string("?") : name;
    held_[key.keyCode] = recorded;
    sendKey(recorded, true, key);
    return true;
}

void TarnEditorKeysView::pressesBegan(const ui::PressSet& presses) {
    if (!wantFocus_) return NativeUIView::pressesBegan(presses);
    // The mode is settled once for the whole set. What neither mode takes goes to the base class
    // in a single call.
    const bool normal = isOnTopmostScreen() && !overlayOpen();
    ui::PressSet left;
    for (const auto& p : presses)
        if (!(normal ? takeNormal(p) : takeModal(p))) left.push_back(p);
    if (!left.empty()) NativeUIView::pressesBegan(left);
}

void TarnEditorKeysView::endPresses(const ui::PressSet& presses, bool cancelled) {
    ui::PressSet left;
    for (const auto& p : presses) {
        if (!p.key) {
            left.push_back(p);
            continue;
        }
        // The record alone decides, not the current mode or focus. A key taken before the overlay
        // opened still gets its key-up, and one that was never taken passes on.
        auto it = held_.find(p.key->keyCode);
        if (it == held_.end()) {
            left.push_back(p);
            continue;
        }
        // The name is copied because erase invalidates the iterator. Erasing before sending also
        // keeps a release triggered by the event from ending the same key twice.
        std::string name = it->second;
        held_.erase(it);
        sendKey(name, false, *p.key);
        // The base class saw the modifier go down, so it must see it come up as well.
        if (isModifierName(name)) left.push_back(p);
    }
    if (left.empty()) return;
    if (cancelled)
        NativeUIView::pressesCancelled(left);
    else
        NativeUIView::pressesEnded(left);
}

void TarnEditorKeysView::pressesEnded(const ui::PressSet& presses) { endPresses(presses, false); }
void TarnEditorKeysView::pressesCancelled(const ui::PressSet& presses) { endPresses(presses, true); }

void TarnEditorKeysView::releaseHeldKeys() {
    if (held_.empty()) return;
    // The map is emptied before anything is sent, so a handler that leads back here finds nothing
    // held. A moved-from map has unspecified contents, hence the explicit clear.
    auto keys = std::move(held_);
    held_.clear();
    for (const auto& [code, name] : keys) {
        dispatch(
            "onEditorKey",
            Json{{"key", name}, {"down", false}, {"shift", false}, {"alt", false}, {"cmd", false}, {"ctrl", false}});
    }
}

// ---- screens and focus

bool TarnEditorKeysView::isOnTopmostScreen() const {
    ui::Window* w = window();
    if (!w) return false;
    ui::ViewController* vc = w->rootViewController();
    if (!vc) return true;
    // The walk stops below a screen that is being dismissed, so the screen under it counts as
    // topmost already.
    while (vc->presentedViewController() && !vc->presentedViewController()->isBeingDismissed())
        vc = vc->presentedViewController();
    if (!vc->isViewLoaded()) return true;
    return isDescendantOf(vc->view());
}

void TarnEditorKeysView::menuUndo(bool redo) {
    if (!wantFocus_ || !window() || !isOnTopmostScreen() || overlayOpen()) return;
    // Redo travels as "z" with Shift, undo as "z" without.
    sendMenuKey("z", true, redo);
}

ui::View* TarnEditorKeysView::hostView() const {
    // The nearest view controller up the chain defines the screen. If its view is not loaded the
    // result is null, not the window, so callers must check it.
    for (ui::Responder* r = nextResponder(); r; r = r->nextResponder()) {
        if (auto* vc = dynamic_cast<ui::ViewController*>(r)) return vc->isViewLoaded() ? &vc->view() : nullptr;
    }
    return window();
}

ui::Responder* TarnEditorKeysView::keyWindowFirstResponder() {
    // Every window lives in a window scene, so the key window is the key one among the scenes' windows.
    ui::Application* app = ui::Application::shared();
    ui::Window* key = app ? app->keyWindow() : nullptr;
    return key ? firstResponderIn(*key) : nullptr;
}

void TarnEditorKeysView::claimFocus(bool force) {
    if (!wantFocus_ || !window() || isFirstResponder() || !isOnTopmostScreen() || overlayOpen()) return;
    ui::Responder* current = keyWindowFirstResponder();
    if (current && current != this) {
        // A text input keeps the focus even against force; handleTouch therefore makes it resign
        // before it claims.
        if (dynamic_cast<ui::TextInput*>(current)) return; // also with force
        if (!force && dynamic_cast<TarnKeysView*>(current)) return;
        auto* view = dynamic_cast<ui::View*>(current);
        // Without force, a focused view outside this screen keeps the focus. A window as first
        // responder, or a responder that is no view, does not block the claim.
        if (!force && view && !dynamic_cast<ui::Window*>(view)) {
            ui::View* host = hostView();
            if (!host || !view->isDescendantOf(*host)) return;
        }
    }
    becomeFirstResponder();
}

void TarnEditorKeysView::claimFocusSoon(bool force) {
    // The conditions are checked when the delay ends, not now. Overlapping requests do no harm,
    // since claimFocus returns once the view has the focus.
    afterOnMain(kClaimDelay, [weak = ui::Responder::weak(this), force] {
        if (auto* self = weak.get()) self->claimFocus(force);
    }).detach();
}

void TarnEditorKeysView::handleTouch(const ui::Touch& touch) {
    ui::View* host = hostView();
    if (!wantFocus_ || !touch.view || !host || !touch.view->isDescendantOf(*host)) return;
    // The touched view may lie deep inside a text input, so its ancestors are checked too.
    for (ui::View* v = touch.view; v; v = v->superview())
        if (dynamic_cast<ui::TextInput*>(v)) return;
    if (!isOnTopmostScreen() || overlayOpen()) return;
    ui::Responder* current = keyWindowFirstResponder();
    if (current && current != this) {
        if (dynamic_cast<ui::TextInput*>(current)) {
            // Editing ends here because claimFocus would otherwise stop at the text input.
            current->resignFirstResponder();
        } else if (auto* keys = dynamic_cast<TarnKeysView*>(current)) {
            // A touch within the parent of the focused key view belongs to that view, which keeps
            // the focus.
            if (keys->superview() && touch.view->isDescendantOf(*keys->superview())) return;
        }
    }
    claimFocus(true);
}

void TarnEditorKeysView::willMoveToWindow(ui::Window* newWindow) {
    NativeUIView::willMoveToWindow(newWindow);
    ui::Window* observed = observedWindow_.get();
    // The observer comes off the old window before the move, so it is never left on a window the
    // view is no longer in.
    if (observed && observed != newWindow) {
        observed->removeGestureRecognizer(*touchObserver_);
        observedWindow_ = {};
    }
}

void TarnEditorKeysView::didMoveToWindow() {
    NativeUIView::didMoveToWindow();
    ui::Window* w = window();
    // The check keeps the observer from being added twice to the same window.
    if (w && observedWindow_.get() != w) {
        w->addGestureRecognizer(touchObserver_);
        observedWindow_ = ui::Responder::weak(w);
    }
    if (w)
        claimFocusSoon(false);
    else
        releaseHeldKeys();
}

} // namespace tarn::shell
