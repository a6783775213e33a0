/*
 * Default behavior for an object in a responder chain: taking and giving up the focus, keeping a
 * table of action handlers, and passing on what it doesn't handle. The window holds the focus
 * pointer, so these methods ask it each time and keep no flag here. For an action, targetForAction
 * walks nextResponder() to find a taker, and perform then runs that taker's handler.
 */
#include "ui/responder.h"

#include "ui/application.h"
#include "ui/window.h"

namespace tarn::ui {

Responder::~Responder() = default;

bool Responder::isFirstResponder() const {
    Window* w = responderWindow();
    return w && w->firstResponder() == this;
}

bool Responder::becomeFirstResponder() {
    Window* w = responderWindow();
    if (!w || !canBecomeFirstResponder()) return false;
    Responder* current = w->firstResponder();
    // Holding the focus already counts as success; going on would make this responder resign its
    // own focus first.
    if (current == this) return true;
    // An override of resignFirstResponder that returns false keeps the focus where it is.
    if (current && !current->resignFirstResponder()) return false;
    w->setFirstResponder(this);
    return true;
}

bool Responder::resignFirstResponder() {
    Window* w = responderWindow();
    // The check keeps a responder without the focus from clearing another one's.
    if (w && w->firstResponder() == this) w->setFirstResponder(nullptr);
    return true;
}

void Responder::addAction(Action action, std::function<void(const Command*)> handler) {
    // A second handler for the same action replaces the first.
    actions_[std::move(action)] = std::move(handler);
}

bool Responder::respondsTo(const Action& action) const { return actions_.count(action) != 0; }

bool Responder::canPerformAction(const Action& action, const Command* sender) const {
    (void)sender;
    return respondsTo(action);
}

void Responder::perform(const Action& action, const Command* sender) {
    auto it = actions_.find(action);
    if (it == actions_.end()) return;
    auto handler = it->second; // the handler may replace itself
    handler(sender);
}

Responder* Responder::targetForAction(const Action& action, const Command* sender) {
    for (Responder* r = this; r; r = r->nextResponder())
        if (r->canPerformAction(action, sender)) return r;
    return nullptr;
}

void Responder::pressesBegan(const PressSet& presses) {
    // Each call climbs one link, so an override that doesn't call this version ends the climb
    // there and noteUnhandled isn't reached.
    if (Responder* n = nextResponder())
        n->pressesBegan(presses);
    else if (Application* app = Application::shared())
        app->noteUnhandled(presses);
}

void Responder::pressesEnded(const PressSet& presses) {
    if (Responder* n = nextResponder())
        n->pressesEnded(presses);
    else if (Application* app = Application::shared())
        app->noteUnhandled(presses);
}

void Responder::pressesCancelled(const PressSet& presses) {
    if (Responder* n = nextResponder())
        n->pressesCancelled(presses);
    else if (Application* app = Application::shared())
        app->noteUnhandled(presses);
}

UndoManager* Responder::undoManager() const {
    Responder* n = nextResponder();
    return n ? n->undoManager() : nullptr;
}

} // namespace tarn::ui
