#pragma once
// Responders: objects that can hold the keyboard focus, answer actions and
// receive key presses, linked into one chain (view → view controller →
// superview … → window → application → application delegate).
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/weak_ptr.h"
#include "ui/key_input.h"

namespace tarn::ui {

class Command;
class KeyCommand;
class UndoManager;
class Window;

// An action's name, as menus and key commands carry it ("copy:", "tarnMenuAction:").
using Action = std::string;

class Responder {
public:
    Responder() = default;
    virtual ~Responder();
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    virtual Responder* nextResponder() const { return nullptr; }
    // The window whose first responder this can be.
    virtual Window* responderWindow() const { return nullptr; }

    virtual bool canBecomeFirstResponder() const { return false; }
    virtual bool becomeFirstResponder();
    virtual bool resignFirstResponder();
    bool isFirstResponder() const;

    // Key commands this responder offers while it is in the chain.
    virtual std::vector<std::shared_ptr<KeyCommand>> keyCommands() const { return {}; }

    // Whether this responder takes the action now; by default, when it has a handler for it.
    virtual bool canPerformAction(const Action& action, const Command* sender) const;
    bool respondsTo(const Action& action) const;
    // Runs this responder's handler of the action (the target was found already).
    void perform(const Action& action, const Command* sender);
    // The first responder of the chain from here that can perform the action.
    Responder* targetForAction(const Action& action, const Command* sender);

    // Presses go up the chain unless a responder takes them; at the end they
    // go to the platform's own handling.
    virtual void pressesBegan(const PressSet& presses);
    virtual void pressesEnded(const PressSet& presses);
    virtual void pressesCancelled(const PressSet& presses);

    // The undo manager of this point of the chain; by default the next responder's.
    virtual UndoManager* undoManager() const;

    // A reference that reads null once the responder is gone (main thread only).
    template <class T>
    static WeakPtr<T> weak(T* r) {
        return r->weakFactory_.getWeakPtr(r);
    }

protected:
    void addAction(Action action, std::function<void(const Command*)> handler);

private:
    std::map<Action, std::function<void(const Command*)>> actions_;
    WeakPtrFactory<Responder> weakFactory_{this};
};

} // namespace tarn::ui
