#pragma once
// The key capture views of TarnKeys: named key commands while focused, the
// Return key inside a view, and secondary clicks.
#include <string>

#include "host/module_definition.h"
#include "host/native_ui_view.h"

namespace tarn::shell {

// The first responder among a view and its descendants, depth first; none when none is.
ui::Responder* firstResponderIn(ui::View& view);

// The name TarnKeysView gives a key; empty for none.
std::string keysViewName(int keyCode, ui::KeyModifierFlags flags, bool mediaKeys, bool calendarKeys);

class TarnKeysView : public host::NativeUIView {
public:
    TarnKeysView();
    static void declare(host::ViewBuilder<TarnKeysView>& v);

    void setFocused(bool focused);
    bool wantFocus() const { return wantFocus_; }
    bool mediaKeys = false;
    bool calendarKeys = false;

    bool canBecomeFirstResponder() const override { return wantFocus_; }
    void didMoveToWindow() override;
    void pressesBegan(const ui::PressSet& presses) override;

private:
    bool wantFocus_ = false;
};

class TarnReturnKeyView : public host::NativeUIView {
public:
    TarnReturnKeyView();
    static void declare(host::ViewBuilder<TarnReturnKeyView>& v);

    bool enabled = true;

    std::vector<std::shared_ptr<ui::KeyCommand>> keyCommands() const override;
    bool canPerformAction(const ui::Action& action, const ui::Command* sender) const override;
};

class TarnSecondaryClickView : public host::NativeUIView, public ui::ContextMenuInteractionDelegate {
public:
    TarnSecondaryClickView();
    static void declare(host::ViewBuilder<TarnSecondaryClickView>& v);

    std::shared_ptr<ui::Menu> configurationForMenuAtLocation(ui::ContextMenuInteraction& interaction,
                                                             ui::Point location) override;
};

} // namespace tarn::shell
