#pragma once
// The text view's key commands, its actions and their availability, and the
// edit menu with its Format submenu, as key commands and menu trees of the
// window-system layer, built from the editor's plain descriptions
// (editor/sp_text_actions.h). Command is the Ctrl key on Linux (ui/key_input.h).
#include <memory>
#include <optional>
#include <vector>

#include "editor/sp_text_actions.h"
#include "ui/menu.h"
#include "ui/standard_actions.h"

namespace tarn {

// The text view's own actions, by name.
namespace SPAction {
inline constexpr const char* tab = "spTab";
inline constexpr const char* lineBreak = "spLineBreak";
inline constexpr const char* smartUp = "spSmartUp";
inline constexpr const char* smartDown = "spSmartDown";
inline constexpr const char* smartAccept = "spSmartAccept";
inline constexpr const char* smartDismiss = "spSmartDismiss";
inline constexpr const char* cardDismiss = "spCardDismiss";
inline constexpr const char* quick = "spQuick:";
inline constexpr const char* setType = "spSetType:";
} // namespace SPAction

// Built afresh on every call; `editor` null is a text view whose editor is gone.
std::vector<std::shared_ptr<ui::KeyCommand>> spTextViewKeyCommands(const SPEditor* editor);

// Every action the text view answers (its own and the standard edit ones).
const std::vector<ui::Action>& spTextViewActions();
// Runs an action; false when it is not one of the text view's.
bool spPerformTextViewAction(SPEditor* editor, const ui::Action& action, const ui::Command* sender);
// Undo and redo always; paste on an editable view with text or screenplay elements on the pasteboard.
bool spCanPerformTextViewAction(const SPEditor* editor, const ui::Action& action);

// The edit menu for a range: the suggested actions, then the screenplay group.
ui::MenuPtr spEditMenu(SPEditor& view, text::TextRange range, const std::vector<ui::MenuElementPtr>& suggested);
// "Formát" for the caret paragraph's type (none when unknown).
ui::MenuPtr spFormatMenu(SPEditor& view, std::optional<SPElementType> type);

} // namespace tarn
