#include "editor/sp_text_actions.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "document/sp_palette.h"
#include "editor/tarn_screenplay_view.h"

namespace tarn {

using ui::KeyModifier::Command;
using ui::KeyModifier::Control;
using ui::KeyModifier::Shift;

namespace {

struct TypeItem {
    SPElementType type;
    const char* digit;
    const char* label;
    const char* symbol;
};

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

constexpr std::array<const char*, 8> kHighlightNames{"yellow", "green",   "cyan", "blue",
                                                     "purple", "magenta", "red",  "tangerine"};

struct PaletteEntry {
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

std::shared_ptr<ui::KeyCommand> key(std::string title, ui::Action action, std::string input, ui::KeyModifierFlags flags,
                                    bool priority, Json plist = nullptr) {
    auto k = ui::makeKeyCommand(std::move(title), "", std::move(action), std::move(input), flags, std::move(plist));
    k->wantsPriorityOverSystemBehavior = priority;
    return k;
}

std::string plistText(const ui::Command* sender) {
    if (!sender || !sender->propertyList->is_string()) return {};
    return sender->propertyList->get<std::string>();
}

// A menu item whose action runs on the view while it exists.
std::shared_ptr<ui::Command> item(const TarnScreenplayView& view, std::string title, std::string symbol,
                                  std::function<void(TarnScreenplayView&)> run) {
    auto c = ui::makeCommand(std::move(title), std::move(symbol), "");
    c->handler = [weak = view.weakSelf(), run = std::move(run)] {
        if (TarnScreenplayView* self = weak.get()) run(*self);
    };
    return c;
}

std::string hexOf(const text::Color& c) {
    static const char* digits = "0123456789ABCDEF";
    std::string s = "#";
    for (double v : {c.red, c.green, c.blue}) {
        // Limited first: a component far outside 0..1 (or NaN) must not overflow the int.
        const double unit = std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0);
        const int b = static_cast<int>(std::lround(unit * 255));
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

} // namespace

std::string_view spTypeLabel(SPElementType type) {
    for (const TypeItem& t : kTypeItems)
        if (t.type == type) return t.label;
    return {};
}

std::vector<std::shared_ptr<ui::KeyCommand>> spTextViewKeyCommands(TarnScreenplayView* editor) {
    std::vector<std::shared_ptr<ui::KeyCommand>> out;
    out.push_back(key("Další typ prvku", SPAction::tab, "\t", 0, true));
    out.push_back(key("Zalomit řádek v prvku", SPAction::lineBreak, "\r", Shift, true));
    if (!editor || !editor->props().typeShortcutsInMenu) {
        for (const TypeItem& t : kTypeItems) {
            auto k = key(t.label, SPAction::setType, t.digit, Command | Control, false, std::string(rawName(t.type)));
            k->discoverabilityTitle = std::string("Prvek: ") + t.label;
            out.push_back(std::move(k));
        }
        out.push_back(key("Střih", SPAction::quick, "8", Command | Control, false, "cut"));
        out.push_back(key("Ticho", SPAction::quick, "9", Command | Control, false, "silence"));
    }
    out.push_back(key("Zpět", ui::kUndoAction, "z", Command, true));
    out.push_back(key("Znovu", ui::kRedoAction, "z", Command | Shift, true));
    if (!editor) return out;
    if (editor->smart().smartPill().showsSuggestions()) {
        out.push_back(key("", SPAction::smartUp, std::string(ui::KeyInput::UpArrow), 0, true));
        out.push_back(key("", SPAction::smartDown, std::string(ui::KeyInput::DownArrow), 0, true));
        out.push_back(key("", SPAction::smartDismiss, std::string(ui::KeyInput::Escape), 0, true));
        out.push_back(key("", SPAction::smartAccept, "\r", 0, true));
    } else if (editor->smart().entityCards() && editor->smart().entityCards()->isShowing()) {
        out.push_back(key("", SPAction::cardDismiss, std::string(ui::KeyInput::Escape), 0, true));
    }
    return out;
}

const std::vector<ui::Action>& spTextViewActions() {
    static const std::vector<ui::Action> actions{SPAction::tab,
                                                 SPAction::lineBreak,
                                                 SPAction::smartUp,
                                                 SPAction::smartDown,
                                                 SPAction::smartAccept,
                                                 SPAction::smartDismiss,
                                                 SPAction::cardDismiss,
                                                 SPAction::quick,
                                                 SPAction::setType,
                                                 ui::kUndoAction,
                                                 ui::kRedoAction,
                                                 ui::kCopyAction,
                                                 ui::kCutAction,
                                                 ui::kPasteAction,
                                                 ui::kToggleBoldfaceAction,
                                                 ui::kToggleItalicsAction,
                                                 ui::kToggleUnderlineAction};
    return actions;
}

bool spCanPerformTextViewAction(TarnScreenplayView* editor, const ui::Action& action) {
    if (action == ui::kUndoAction || action == ui::kRedoAction) return true;
    if (action == ui::kPasteAction) {
        if (!editor || !editor->layoutHost().isEditable()) return false;
        const SPPasteboard& pb = editor->pasteboard();
        return pb.hasStrings() || pb.contains(kSPElementsType);
    }
    for (const ui::Action& a : spTextViewActions())
        if (a == action) return true;
    return false;
}

bool spPerformTextViewAction(TarnScreenplayView* editor, const ui::Action& a, const ui::Command* sender) {
    bool known = false;
    for (const ui::Action& x : spTextViewActions()) known = known || x == a;
    if (!known) return false;
    if (!editor) return true;
    TarnScreenplayView& v = *editor;
    if (a == SPAction::tab)
        v.typing().tabAction();
    else if (a == SPAction::lineBreak)
        v.typing().lineBreakAction();
    else if (a == SPAction::smartUp)
        v.smart().spMoveSuggestion(-1);
    else if (a == SPAction::smartDown)
        v.smart().spMoveSuggestion(1);
    else if (a == SPAction::smartAccept)
        v.smart().spAcceptHighlighted();
    else if (a == SPAction::smartDismiss)
        v.smart().spDismissSuggestions();
    else if (a == SPAction::cardDismiss) {
        if (auto* cards = v.smart().entityCards()) cards->dismiss();
    } else if (a == SPAction::quick) {
        if (auto q = spQuickFromRaw(plistText(sender))) v.commands().insertQuick(*q);
    } else if (a == SPAction::setType) {
        if (auto t = spElementTypeFromRaw(plistText(sender))) v.commands().applyElementType(*t);
    } else if (a == ui::kUndoAction)
        v.typing().performUndo();
    else if (a == ui::kRedoAction)
        v.typing().performRedo();
    else if (a == ui::kCopyAction)
        v.commands().copySelection(false);
    else if (a == ui::kCutAction)
        v.commands().copySelection(true);
    else if (a == ui::kPasteAction)
        v.commands().pasteFromPasteboard();
    else if (a == ui::kToggleBoldfaceAction)
        v.commands().applyMarkToggle("b");
    else if (a == ui::kToggleItalicsAction)
        v.commands().applyMarkToggle("i");
    else if (a == ui::kToggleUnderlineAction)
        v.commands().applyMarkToggle("u");
    return true;
}

void spAlignChoice(TarnScreenplayView& view, SPAlign chosen, std::optional<SPElementType> type) {
    const bool isDefault = (type && *type != SPElementType::transition && chosen == SPAlign::left) ||
                           (type && *type == SPElementType::transition && chosen == SPAlign::right);
    view.commands().applyAlignment(isDefault ? std::nullopt : std::optional<SPAlign>(chosen));
}

ui::MenuPtr spFormatMenu(TarnScreenplayView& view, std::optional<SPElementType> type) {
    const auto meta = view.document().spCaretParaMeta();
    SPAlign current = type == SPElementType::transition ? SPAlign::right : SPAlign::left;
    if (meta && meta->align) current = *meta->align;

    std::vector<ui::MenuElementPtr> aligns;
    const std::array<std::tuple<SPAlign, const char*, const char*>, 3> alignItems{
        {{SPAlign::left, "Vlevo", "text.alignleft"},
         {SPAlign::center, "Na střed", "text.aligncenter"},
         {SPAlign::right, "Vpravo", "text.alignright"}}};
    for (const auto& [align, title, symbol] : alignItems) {
        auto c =
            item(view, title, symbol, [align = align, type](TarnScreenplayView& v) { spAlignChoice(v, align, type); });
        c->state = align == current ? ui::MenuElementState::On : ui::MenuElementState::Off;
        aligns.push_back(c);
    }

    std::vector<ui::MenuElementPtr> highlights;
    for (const char* name : kHighlightNames) {
        const auto color = spHighlightColor(std::string_view(name));
        if (!color) continue;
        auto c = item(view, spHighlightLabel(name), "circle.fill",
                      [n = std::string(name)](TarnScreenplayView& v) { v.commands().applyHighlight(n); });
        c->imageTint = hexOf(*color);
        highlights.push_back(c);
    }
    highlights.push_back(item(view, "Bez zvýraznění", "circle.slash",
                              [](TarnScreenplayView& v) { v.commands().applyHighlight(std::nullopt); }));

    std::vector<ui::MenuElementPtr> children{ui::makeMenu("Zarovnání", "text.alignleft", "", 0, std::move(aligns)),
                                             ui::makeMenu("Zvýraznění", "highlighter", "", 0, std::move(highlights))};
    if (type == SPElementType::text) {
        const bool dark = !view.props().isLight();
        std::vector<ui::MenuElementPtr> colors;
        for (const PaletteEntry& e : kTextPalette) {
            const auto rgb = spInkRGB(e.light, dark);
            if (!rgb) continue;
            const text::Color shown = text::Color::rgb8((*rgb >> 16) & 255, (*rgb >> 8) & 255, *rgb & 255);
            auto c =
                item(view, spColorLabel(e.light), "circle.fill",
                     [light = std::string(e.light)](TarnScreenplayView& v) { v.commands().applyTextColor(light); });
            c->imageTint = hexOf(shown);
            colors.push_back(c);
        }
        colors.push_back(item(view, "Výchozí barva", "circle.slash", [](TarnScreenplayView& v) {
            v.commands().applyTextElementAttribute(spKeys().color, nullptr, "Barva textu");
        }));
        children.push_back(ui::makeMenu("Barva textu", "paintpalette", "", 0, std::move(colors)));
    }
    return ui::makeMenu("Formát", "textformat", "", 0, std::move(children));
}

ui::MenuPtr spEditMenu(TarnScreenplayView& view, text::TextRange range,
                       const std::vector<ui::MenuElementPtr>& suggested) {
    std::shared_ptr<ui::Command> quote;
    if (range.length > 0 && view.props().quoteEnabled)
        quote = item(view, "Poslat do chatu", "bubble.left.and.text.bubble.right",
                     [](TarnScreenplayView& v) { v.smart().spQuoteSelection(); });

    std::vector<ui::MenuElementPtr> children = suggested;
    if (view.props().readOnly) {
        if (quote) children.push_back(ui::makeMenu("", "", "", ui::MenuOption::DisplayInline, {quote}));
        return ui::makeMenu("", "", "", 0, std::move(children));
    }

    const auto meta = view.document().spCaretParaMeta();
    const std::optional<SPElementType> type = meta ? std::optional(meta->type) : std::nullopt;

    auto quicks = ui::makeMenu(
        "", "", "", ui::MenuOption::DisplayInline,
        {item(view, "Střih", "scissors", [](TarnScreenplayView& v) { v.commands().insertQuick(SPQuick::cut); }),
         item(view, "Ticho", "pause", [](TarnScreenplayView& v) { v.commands().insertQuick(SPQuick::silence); })});
    std::vector<ui::MenuElementPtr> types;
    for (const TypeItem& t : kTypeItems) {
        auto c =
            item(view, t.label, t.symbol, [ty = t.type](TarnScreenplayView& v) { v.commands().applyElementType(ty); });
        c->state = type == t.type ? ui::MenuElementState::On : ui::MenuElementState::Off;
        types.push_back(c);
    }
    types.push_back(quicks);

    std::vector<ui::MenuElementPtr> group{item(view, "Přidat poznámku", "note.text.badge.plus",
                                               [](TarnScreenplayView& v) { v.commands().sendNoteRequest(); })};
    if (quote) group.push_back(quote);
    group.push_back(ui::makeMenu("Typ prvku", "list.bullet.indent", "", 0, std::move(types)));
    group.push_back(spFormatMenu(view, type));
    children.push_back(ui::makeMenu("", "", "", ui::MenuOption::DisplayInline, std::move(group)));
    return ui::makeMenu("", "", "", 0, std::move(children));
}

} // namespace tarn
