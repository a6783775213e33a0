/*
 * Turns key presses and menu choices in the screenplay text view into calls on SPEditor. Key
 * bindings carry an SPTextAction plus an optional string argument, and spPerformTextAction decodes
 * that pair and forwards it to the editor's typing, smart or command part. Menu items skip the
 * action enum and hold closures that receive the editor when they run, so a built menu keeps no
 * reference to it. Both paths share the static tables at the top. The set of bindings depends on a
 * small bit state read from the editor, while menus are built from the caret paragraph and the
 * editor's props.
 */
#include "editor/sp_text_actions.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "document/sp_palette.h"
#include "editor/sp_editor.h"

namespace tarn {

using SPKeyModifier::command;
using SPKeyModifier::control;
using SPKeyModifier::shift;

namespace {

// One row per element type, used for the key bindings, the type menu and label lookup. The digit
// is the key pressed with command and control, and the symbol is used only by the menu.
struct TypeItem {
    SPElementType type;
    const char* digit;
    const char* label;
    const char* symbol;
};

// Row order is the order in both the shortcut list and the type menu. The digits skip 8 and 9
// because spTextViewKeyBindings gives those to the two quick inserts, so a new row must not reuse
// them.
constexpr std::array<TypeItem, 8> kTypeItems{{
    {SPElementType::scene, "1", "Scéna", "film"},
    {SPElementType::action, "2", "Akce", "text.alignleft"},
    {SPElementType::character, "3", "Postava", "person"},
    {SPElementType::parenthetical, "4", "Závorka", "parentheses"},
    {SPElementType::dialogue, "5", "Dialog", "text.bubble"},
    {SPElementType::transition, "6", "Přechod", "arrow.right"},
    {SPElementType::shot, "7", "Záběr", "camera"},
    {SPElementType::text, "0", "Text", "textformat"},
}};

// These strings serve as lookup keys for the colour and label and as the value handed to
// applyHighlight, so they must stay names that spHighlightColor knows. A name it doesn't resolve
// drops out of the menu.
constexpr std::array<const char*, 8> kHighlightNames{"yellow", "green",   "cyan", "blue",
                                                     "purple", "magenta", "red",  "tangerine"};

struct PaletteEntry {
    // This value identifies the swatch: it is looked up for the label, passed to spInkRGB for the
    // tint, and applied to the text in either theme.
    const char* light;
    const char* dark;
};
constexpr std::array<PaletteEntry, 8> kTextPalette{{{"#D70015", "#FF6961"},
                                                    {"#C93400", "#FFB340"},
                                                    {"#248A3D", "#30DB5B"},
                                                    {"#0071A4", "#70D7FF"},
                                                    {"#0040DD", "#409CFF"},
                                                    {"#8944AB", "#DA8FFF"},
                                                    {"#D30F45", "#FF6482"},
                                                    {"#6E6E6E", "#AEAEAE"}}};

SPKeyBinding key(std::string title, SPTextAction action, std::string input, unsigned modifiers, bool priority,
                 std::optional<std::string> argument = std::nullopt) {
    SPKeyBinding k;
    k.title = std::move(title);
    k.action = action;
    k.input = std::move(input);
    k.modifiers = modifiers;
    k.priority = priority;
    k.argument = std::move(argument);
    return k;
}

// Binds a non-character key. Title and input stay empty, the special field identifies the key, and
// the binding has no modifiers and takes priority.
SPKeyBinding special(SPTextAction action, SPSpecialKey which) {
    SPKeyBinding k = key("", action, "", 0, true);
    k.special = which;
    return k;
}

SPMenuItem item(std::string title, std::string symbol, std::function<void(SPEditor&)> run) {
    SPMenuItem c;
    c.title = std::move(title);
    c.symbol = std::move(symbol);
    c.run = std::move(run);
    return c;
}

// Builds a submenu. Callers pass an empty title with displayInline set to get a group shown in
// place rather than a nested entry.
SPMenuItem menu(std::string title, std::string symbol, std::vector<SPMenuItem> children, bool displayInline = false) {
    SPMenuItem m;
    m.title = std::move(title);
    m.symbol = std::move(symbol);
    m.children = std::move(children);
    m.displayInline = displayInline;
    return m;
}

// Formats a colour as "#RRGGBB", ignoring any alpha.
std::string hexOf(const text::Color& c) {
    static const char* digits = "0123456789ABCDEF";
    std::string s = "#";
    for (double v : {c.red, c.green, c.blue}) {
        // Limited first: a component far outside 0..1 (or NaN) must not overflow the int.
        const double unit = std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0);
        // Rounds to the nearest step: 0.5 gives 127.5, which becomes 128 and is written as "80".
        // The earlier clamp keeps b in 0..255, so both digit indexes stay within 0..15.
        const int b = static_cast<int>(std::lround(unit * 255));
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

} // namespace

// Wider than the set bound in spTextViewKeyBindings: copy, cut, paste, bold, italic and underline
// are listed here but get no binding there. The list is built on the first call and the returned
// reference stays valid afterwards.
const std::vector<SPTextAction>& spTextActions() {
    static const std::vector<SPTextAction> actions{
        SPTextAction::tab,         SPTextAction::lineBreak,    SPTextAction::smartUp,     SPTextAction::smartDown,
        SPTextAction::smartAccept, SPTextAction::smartDismiss, SPTextAction::cardDismiss, SPTextAction::quick,
        SPTextAction::setType,     SPTextAction::undo,         SPTextAction::redo,        SPTextAction::copy,
        SPTextAction::cut,         SPTextAction::paste,        SPTextAction::bold,        SPTextAction::italic,
        SPTextAction::underline};
    return actions;
}

// Returns an empty view for a type without a table row. Otherwise the view points at a string
// literal, so the caller may keep it.
std::string_view spTypeLabel(SPElementType type) {
    for (const TypeItem& t : kTypeItems)
        if (t.type == type) return t.label;
    return {};
}

namespace {
namespace KeyState {
// Single bits combined with OR, so a further flag needs the next power of two, 16.
constexpr unsigned editor = 1, typesInMenu = 2, pill = 4, card = 8;
} // namespace KeyState
} // namespace

// Condenses what the bindings depend on into one number. An editor with type shortcuts in the menu
// and a pill showing suggestions gives 1 + 2 + 4 = 7; a null editor gives 0.
unsigned spTextViewKeyState(const SPEditor* editor) {
    if (!editor) return 0;
    unsigned state = KeyState::editor;
    if (editor->props().typeShortcutsInMenu) state |= KeyState::typesInMenu;
    // The pill wins over the card, so at most one of the two bits is set. Both claim Escape, and
    // this keeps the key from being bound twice.
    if (editor->smart().smartPill().showsSuggestions())
        state |= KeyState::pill;
    else if (editor->smart().entityCards() && editor->smart().entityCards()->isShowing())
        state |= KeyState::card;
    return state;
}

// Builds a fresh list from the current state, so a list obtained earlier doesn't follow later
// changes to the pill, the card or the props. A null editor still yields the basic bindings,
// including the type digits, because its state is 0.
std::vector<SPKeyBinding> spTextViewKeyBindings(const SPEditor* editor) {
    const unsigned state = spTextViewKeyState(editor);
    std::vector<SPKeyBinding> out;
    out.push_back(key("Další typ prvku", SPTextAction::tab, "\t", 0, true));
    out.push_back(key("Zalomit řádek v prvku", SPTextAction::lineBreak, "\r", shift, true));
    if (!(state & KeyState::typesInMenu)) {
        for (const TypeItem& t : kTypeItems) {
            // The argument is the type's raw name, which spPerformTextAction turns back into a
            // type through spElementTypeFromRaw. The two must agree or the shortcut does nothing.
            auto k =
                key(t.label, SPTextAction::setType, t.digit, command | control, false, std::string(rawName(t.type)));
            k.discoverabilityTitle = std::string("Prvek: ") + t.label;
            out.push_back(std::move(k));
        }
        out.push_back(key("Střih", SPTextAction::quick, "8", command | control, false, "cut"));
        out.push_back(key("Ticho", SPTextAction::quick, "9", command | control, false, "silence"));
    }
    out.push_back(key("Zpět", SPTextAction::undo, "z", command, true));
    out.push_back(key("Znovu", SPTextAction::redo, "z", command | shift, true));
    // Arrows, Escape and plain Return are claimed only while suggestions show; otherwise this list
    // leaves the arrows and plain Return unbound. Shift with Return remains a line break in both
    // cases.
    if (state & KeyState::pill) {
        out.push_back(special(SPTextAction::smartUp, SPSpecialKey::upArrow));
        out.push_back(special(SPTextAction::smartDown, SPSpecialKey::downArrow));
        out.push_back(special(SPTextAction::smartDismiss, SPSpecialKey::escape));
        out.push_back(key("", SPTextAction::smartAccept, "\r", 0, true));
    } else if (state & KeyState::card) {
        out.push_back(special(SPTextAction::cardDismiss, SPSpecialKey::escape));
    }
    return out;
}

// Only paste is conditional: it needs an editable host and a pasteboard holding strings or
// screenplay elements. Other actions report true even for a null editor, which spPerformTextAction
// then ignores.
bool spCanPerformTextAction(const SPEditor* editor, SPTextAction action) {
    if (action != SPTextAction::paste) return true;
    if (!editor || !editor->layoutHost().isEditable()) return false;
    const SPPasteboard& pb = editor->pasteboard();
    return pb.hasStrings() || pb.contains(kSPElementsType);
}

// The argument matters only for quick and setType. A raw value that doesn't parse leaves the
// document alone instead of falling back to a default.
void spPerformTextAction(SPEditor* editor, SPTextAction action, std::string_view argument) {
    if (!editor) return;
    SPEditor& v = *editor;
    switch (action) {
    case SPTextAction::tab: v.typing().tabAction(); break;
    case SPTextAction::lineBreak: v.typing().lineBreakAction(); break;
    case SPTextAction::smartUp: v.smart().spMoveSuggestion(-1); break;
    case SPTextAction::smartDown: v.smart().spMoveSuggestion(1); break;
    case SPTextAction::smartAccept: v.smart().spAcceptHighlighted(); break;
    case SPTextAction::smartDismiss: v.smart().spDismissSuggestions(); break;
    case SPTextAction::cardDismiss:
        if (auto* cards = v.smart().entityCards()) cards->dismiss();
        break;
    case SPTextAction::quick:
        if (auto q = spQuickFromRaw(argument)) v.commands().insertQuick(*q);
        break;
    case SPTextAction::setType:
        if (auto t = spElementTypeFromRaw(argument)) v.commands().applyElementType(*t);
        break;
    case SPTextAction::undo: v.typing().performUndo(); break;
    case SPTextAction::redo: v.typing().performRedo(); break;
    case SPTextAction::copy: v.commands().copySelection(false); break;
    // The flag is the only difference from copy, so both share one path through copySelection.
    case SPTextAction::cut: v.commands().copySelection(true); break;
    case SPTextAction::paste: v.commands().pasteFromPasteboard(); break;
    case SPTextAction::bold: v.commands().applyMarkToggle("b"); break;
    case SPTextAction::italic: v.commands().applyMarkToggle("i"); break;
    case SPTextAction::underline: v.commands().applyMarkToggle("u"); break;
    }
}

// Clears the stored alignment when the choice equals the type's default, which is right for a
// transition and left for the rest. Choosing left on dialogue therefore passes nullopt, while left
// on a transition is passed explicitly. With no known type there is no default to match, so the
// choice is always explicit.
void spAlignChoice(SPEditor& editor, SPAlign chosen, std::optional<SPElementType> type) {
    const bool isDefault = (type && *type != SPElementType::transition && chosen == SPAlign::left) ||
                           (type && *type == SPElementType::transition && chosen == SPAlign::right);
    editor.commands().applyAlignment(isDefault ? std::nullopt : std::optional<SPAlign>(chosen));
}

SPMenuItem spFormatMenuItems(const SPEditor& editor, std::optional<SPElementType> type) {
    const auto meta = editor.document().spCaretParaMeta();
    // Starts from the same per-type default as spAlignChoice, then lets an explicit paragraph
    // alignment override it. The two rules must change together, or the checkmark would disagree
    // with what a choice does.
    SPAlign current = type == SPElementType::transition ? SPAlign::right : SPAlign::left;
    if (meta && meta->align) current = *meta->align;

    std::vector<SPMenuItem> aligns;
    const std::array<std::tuple<SPAlign, const char*, const char*>, 3> alignItems{
        {{SPAlign::left, "Vlevo", "text.alignleft"},
         {SPAlign::center, "Na střed", "text.aligncenter"},
         {SPAlign::right, "Vpravo", "text.alignright"}}};
    for (const auto& [align, title, symbol] : alignItems) {
        // The closure keeps the type seen when the menu was built. The alignment is copied under
        // its own name because C++17 doesn't allow capturing a structured binding directly.
        auto c = item(title, symbol, [align = align, type](SPEditor& v) { spAlignChoice(v, align, type); });
        c.checked = align == current;
        aligns.push_back(std::move(c));
    }

    std::vector<SPMenuItem> highlights;
    for (const char* name : kHighlightNames) {
        const auto color = spHighlightColor(std::string_view(name));
        if (!color) continue;
        auto c = item(spHighlightLabel(name), "circle.fill",
                      [n = std::string(name)](SPEditor& v) { v.commands().applyHighlight(n); });
        c.imageTint = hexOf(*color);
        highlights.push_back(std::move(c));
    }
    highlights.push_back(
        item("Bez zvýraznění", "circle.slash", [](SPEditor& v) { v.commands().applyHighlight(std::nullopt); }));

    std::vector<SPMenuItem> children;
    children.push_back(menu("Zarovnání", "text.alignleft", std::move(aligns)));
    children.push_back(menu("Zvýraznění", "highlighter", std::move(highlights)));
    // Text colour is offered only for plain text elements; an unknown type compares unequal and
    // gets no colour menu.
    if (type == SPElementType::text) {
        const bool dark = !editor.props().isLight();
        std::vector<SPMenuItem> colors;
        for (const PaletteEntry& e : kTextPalette) {
            const auto rgb = spInkRGB(e.light, dark);
            if (!rgb) continue;
            // Unpacks 0xRRGGBB, so 0x248A3D splits into 0x24, 0x8A and 0x3D. This colour is only
            // the swatch tint for the current theme; the action applies the light hex string.
            const text::Color shown = text::Color::rgb8((*rgb >> 16) & 255, (*rgb >> 8) & 255, *rgb & 255);
            auto c = item(spColorLabel(e.light), "circle.fill",
                          [light = std::string(e.light)](SPEditor& v) { v.commands().applyTextColor(light); });
            c.imageTint = hexOf(shown);
            colors.push_back(std::move(c));
        }
        colors.push_back(item("Výchozí barva", "circle.slash", [](SPEditor& v) {
            v.commands().applyTextElementAttribute(spKeys().color, nullptr, "Barva textu");
        }));
        children.push_back(menu("Barva textu", "paintpalette", std::move(colors)));
    }
    return menu("Formát", "textformat", std::move(children));
}

// Builds the edit menu for a selection. Only the length of the range is used, to decide whether
// quoting is offered; type and alignment come from the caret paragraph.
SPMenuItem spEditMenuItems(const SPEditor& editor, text::TextRange range) {
    std::optional<SPMenuItem> quote;
    if (range.length > 0 && editor.props().quoteEnabled)
        quote = item("Poslat do chatu", "bubble.left.and.text.bubble.right",
                     [](SPEditor& v) { v.smart().spQuoteSelection(); });

    std::vector<SPMenuItem> children;
    // A read-only editor gets at most the quote item and returns before any editing entry is
    // built. Without a quote the result is a menu with no children.
    if (editor.props().readOnly) {
        if (quote) children.push_back(menu("", "", {*quote}, true));
        return menu("", "", std::move(children));
    }

    const auto meta = editor.document().spCaretParaMeta();
    const std::optional<SPElementType> type = meta ? std::optional(meta->type) : std::nullopt;

    std::vector<SPMenuItem> types;
    for (const TypeItem& t : kTypeItems) {
        auto c = item(t.label, t.symbol, [ty = t.type](SPEditor& v) { v.commands().applyElementType(ty); });
        // With no caret paragraph the type is empty and equals no row, so nothing is checked.
        c.checked = type == t.type;
        types.push_back(std::move(c));
    }
    types.push_back(menu("", "",
                         {item("Střih", "scissors", [](SPEditor& v) { v.commands().insertQuick(SPQuick::cut); }),
                          item("Ticho", "pause", [](SPEditor& v) { v.commands().insertQuick(SPQuick::silence); })},
                         true));

    std::vector<SPMenuItem> group{
        item("Přidat poznámku", "note.text.badge.plus", [](SPEditor& v) { v.commands().sendNoteRequest(); })};
    // Moving from the optional is fine here because the read-only branch, its other user, has
    // already returned.
    if (quote) group.push_back(std::move(*quote));
    group.push_back(menu("Typ prvku", "list.bullet.indent", std::move(types)));
    group.push_back(spFormatMenuItems(editor, type));
    children.push_back(menu("", "", std::move(group), true));
    return menu("", "", std::move(children));
}

} // namespace tarn
