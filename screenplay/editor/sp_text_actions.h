#pragma once
// The text view's key bindings, its actions and their availability, and the
// edit menu with its Format submenu, as plain descriptions. The Qt view turns
// them into the window system's key commands and menus (sp_qt_text_actions.h).
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/sp_element.h"
#include "text/attributed_string.h"

namespace tarn {

class SPEditor;

// Every action the text view answers: its own, then the standard edit ones.
enum class SPTextAction {
    tab,
    lineBreak,
    smartUp,
    smartDown,
    smartAccept,
    smartDismiss,
    cardDismiss,
    quick,
    setType,
    undo,
    redo,
    copy,
    cut,
    paste,
    bold,
    italic,
    underline,
};
// In the order above.
const std::vector<SPTextAction>& spTextActions();

// Modifier bits of a key binding; Command is the Ctrl key on Linux.
namespace SPKeyModifier {
inline constexpr unsigned shift = 1;
inline constexpr unsigned control = 2;
inline constexpr unsigned command = 4;
} // namespace SPKeyModifier

enum class SPSpecialKey { none, upArrow, downArrow, escape };

struct SPKeyBinding {
    std::string title;
    std::string discoverabilityTitle; // empty: the title
    SPTextAction action = SPTextAction::tab;
    std::string input; // the key's text, when `special` is none
    SPSpecialKey special = SPSpecialKey::none;
    unsigned modifiers = 0;
    bool priority = false;               // before the system's own handling of the key
    std::optional<std::string> argument; // what the action reads: a type's or a quick's raw name
};

// Built afresh on every call; `editor` null is a text view whose editor is gone.
std::vector<SPKeyBinding> spTextViewKeyBindings(const SPEditor* editor);
// What the bindings depend on, as one number: equal numbers, equal bindings.
unsigned spTextViewKeyState(const SPEditor* editor);
// Undo and redo always; paste on an editable view with text or screenplay elements on the pasteboard.
bool spCanPerformTextAction(const SPEditor* editor, SPTextAction action);
// Runs an action; `argument` is the binding's (empty from a menu or without one).
void spPerformTextAction(SPEditor* editor, SPTextAction action, std::string_view argument);

// The type's Czech label ("Scéna", "Akce"...).
std::string_view spTypeLabel(SPElementType type);

// A menu element: a command when `run` is set, else a menu of `children`.
struct SPMenuItem {
    std::string title;
    std::string symbol;
    std::function<void(SPEditor&)> run;
    std::vector<SPMenuItem> children;
    bool displayInline = false;
    std::optional<bool> checked; // a command that shows its state
    std::string imageTint;       // "#RRGGBB", or empty
};

// The edit menu for a range without the suggested actions, which go first:
// the screenplay group (or only the quote on a read-only view).
SPMenuItem spEditMenuItems(const SPEditor& editor, text::TextRange range);
// "Formát" for the caret paragraph's type (none when unknown).
SPMenuItem spFormatMenuItems(const SPEditor& editor, std::optional<SPElementType> type);
// Applies the chosen alignment; a type's own default is stored as none.
void spAlignChoice(SPEditor& editor, SPAlign chosen, std::optional<SPElementType> type);

} // namespace tarn
