/*
 * Translates between the editor's own actions, key bindings and menu items and the ui layer's
 * responder names, key commands and menu elements. Outward, bindings and items are turned into ui
 * objects; inward, a responder name is looked up and the matching editor action is queried or
 * performed. Both directions rest on one name table, and an argument attached to a key command
 * comes back through its property list when the command is performed.
 */
#include "editor/sp_qt_text_actions.h"

#include <string>

#include "core/json_fields.h"
#include "editor/sp_editor.h"

namespace tarn {

namespace {

// Each action of the editor by its responder name.
const std::vector<std::pair<SPTextAction, ui::Action>>& actionNames() {
    // Lookups scan this table from the top and take the first match, so an action needs a row here
    // both to get a responder name and to be found again from it.
    static const std::vector<std::pair<SPTextAction, ui::Action>> names{
        {SPTextAction::tab, SPAction::tab},
        {SPTextAction::lineBreak, SPAction::lineBreak},
        {SPTextAction::smartUp, SPAction::smartUp},
        {SPTextAction::smartDown, SPAction::smartDown},
        {SPTextAction::smartAccept, SPAction::smartAccept},
        {SPTextAction::smartDismiss, SPAction::smartDismiss},
        {SPTextAction::cardDismiss, SPAction::cardDismiss},
        {SPTextAction::quick, SPAction::quick},
        {SPTextAction::setType, SPAction::setType},
        {SPTextAction::undo, ui::kUndoAction},
        {SPTextAction::redo, ui::kRedoAction},
        {SPTextAction::copy, ui::kCopyAction},
        {SPTextAction::cut, ui::kCutAction},
        {SPTextAction::paste, ui::kPasteAction},
        {SPTextAction::bold, ui::kToggleBoldfaceAction},
        {SPTextAction::italic, ui::kToggleItalicsAction},
        {SPTextAction::underline, ui::kToggleUnderlineAction}};
    return names;
}

ui::Action nameOf(SPTextAction action) {
    for (const auto& [a, name] : actionNames())
        if (a == action) return name;
    return {};
}

std::optional<SPTextAction> actionNamed(const ui::Action& name) {
    for (const auto& [a, n] : actionNames())
        if (n == name) return a;
    return std::nullopt;
}

// Maps bit by bit, so shift and command together give Shift | Command; bits other than these three
// are dropped.
ui::KeyModifierFlags flagsOf(unsigned modifiers) {
    ui::KeyModifierFlags flags = 0;
    if (modifiers & SPKeyModifier::shift) flags |= ui::KeyModifier::Shift;
    if (modifiers & SPKeyModifier::control) flags |= ui::KeyModifier::Control;
    if (modifiers & SPKeyModifier::command) flags |= ui::KeyModifier::Command;
    return flags;
}

std::string inputOf(const SPKeyBinding& k) {
    // A special key wins over k.input, which is used only when special is none.
    switch (k.special) {
    case SPSpecialKey::upArrow: return std::string(ui::KeyInput::UpArrow);
    case SPSpecialKey::downArrow: return std::string(ui::KeyInput::DownArrow);
    case SPSpecialKey::escape: return std::string(ui::KeyInput::Escape);
    case SPSpecialKey::none: break;
    }
    return k.input;
}

std::string plistText(const ui::Command* sender) {
    // No sender, or a property list that isn't a string, such as the null of a binding without
    // argument, yields empty text.
    if (!sender || !sender->propertyList->is_string()) return {};
    return sender->propertyList->get<std::string>();
}

// A menu element whose commands run on the editor while it exists.
ui::MenuElementPtr element(const SPEditor& editor, const SPMenuItem& item) {
    // An item without run becomes a submenu, built recursively; one with run becomes a command,
    // and its children are ignored.
    if (!item.run) {
        std::vector<ui::MenuElementPtr> children;
        for (const SPMenuItem& child : item.children) children.push_back(element(editor, child));
        return ui::makeMenu(item.title, item.symbol, "", item.displayInline ? ui::MenuOption::DisplayInline : 0,
                            std::move(children));
    }
    auto c = ui::makeCommand(item.title, item.symbol, "");
    // The handler may be called after the editor is gone, so it holds a weak handle and does
    // nothing once that is null. It copies run because item is only borrowed during the build.
    c->handler = [weak = editor.weakSelf(), run = item.run] {
        if (SPEditor* self = weak.get()) run(*self);
    };
    // checked has three cases: unset leaves the command's default state, true gives On and false
    // gives Off.
    if (item.checked) c->state = *item.checked ? ui::MenuElementState::On : ui::MenuElementState::Off;
    if (!item.imageTint.empty()) c->imageTint = item.imageTint;
    return c;
}

// Elements passed in first stay ahead of the item's own children.
ui::MenuPtr menuOf(const SPEditor& editor, const SPMenuItem& item, std::vector<ui::MenuElementPtr> first = {}) {
    for (const SPMenuItem& child : item.children) first.push_back(element(editor, child));
    return ui::makeMenu(item.title, item.symbol, "", item.displayInline ? ui::MenuOption::DisplayInline : 0,
                        std::move(first));
}

} // namespace

std::vector<std::shared_ptr<ui::KeyCommand>> spTextViewKeyCommands(const SPEditor* editor) {
    std::vector<std::shared_ptr<ui::KeyCommand>> out;
    for (const SPKeyBinding& b : spTextViewKeyBindings(editor)) {
        // Stays JSON null unless the binding has an argument, which plistText later reads from the
        // sender.
        Json plist = nullptr;
        if (b.argument) plist = *b.argument;
        auto k = ui::makeKeyCommand(b.title, "", nameOf(b.action), inputOf(b), flagsOf(b.modifiers), std::move(plist));
        k->wantsPriorityOverSystemBehavior = b.priority;
        if (!b.discoverabilityTitle.empty()) k->discoverabilityTitle = b.discoverabilityTitle;
        out.push_back(std::move(k));
    }
    return out;
}

const std::vector<ui::Action>& spTextViewActions() {
    // Built once on first use, in the order of spTextActions(); later calls return the same
    // vector.
    static const std::vector<ui::Action> actions = [] {
        std::vector<ui::Action> out;
        for (SPTextAction a : spTextActions()) out.push_back(nameOf(a));
        return out;
    }();
    return actions;
}

bool spCanPerformTextViewAction(const SPEditor* editor, const ui::Action& action) {
    const auto a = actionNamed(action);
    return a && spCanPerformTextAction(editor, *a);
}

// The result tells whether the name was recognised, not whether the action changed anything.
bool spPerformTextViewAction(SPEditor* editor, const ui::Action& action, const ui::Command* sender) {
    const auto a = actionNamed(action);
    if (!a) return false;
    spPerformTextAction(editor, *a, plistText(sender));
    return true;
}

ui::MenuPtr spFormatMenu(SPEditor& view, std::optional<SPElementType> type) {
    return menuOf(view, spFormatMenuItems(view, type));
}

ui::MenuPtr spEditMenu(SPEditor& view, text::TextRange range, const std::vector<ui::MenuElementPtr>& suggested) {
    return menuOf(view, spEditMenuItems(view, range), suggested);
}

} // namespace tarn
