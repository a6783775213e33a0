/*
 * Turns both a pressed hardware key and the key names of a menu description into one vocabulary of
 * input strings, so that a shortcut can be matched by comparing strings and modifier flags. Keys
 * without a character of their own become the KeyInput constants or control characters, and other
 * keys keep the text they carry. The remaining functions decide which presses belong to text
 * editing and write a shortcut as symbols. No function here keeps state between calls.
 */
#include "ui/key_input.h"

#include "core/grapheme_count.h"
#include "core/json_fields.h"

namespace tarn::ui {

// The key code decides first, so Escape gives its input even when the key carries no characters.
// Backspace ("\b") and forward delete (KeyInput::Delete) stay distinct, as they do in
// menuKeyInput.
std::string keyCommandInput(const Key& key) {
    switch (key.keyCode) {
    case HID::Escape: return std::string(KeyInput::Escape);
    case HID::UpArrow: return std::string(KeyInput::UpArrow);
    case HID::DownArrow: return std::string(KeyInput::DownArrow);
    case HID::LeftArrow: return std::string(KeyInput::LeftArrow);
    case HID::RightArrow: return std::string(KeyInput::RightArrow);
    case HID::Home: return std::string(KeyInput::Home);
    case HID::End: return std::string(KeyInput::End);
    case HID::PageUp: return std::string(KeyInput::PageUp);
    case HID::PageDown: return std::string(KeyInput::PageDown);
    case HID::ForwardDelete: return std::string(KeyInput::Delete);
    case HID::Backspace: return "\b";
    case HID::Return:
    case HID::KeypadEnter: return "\r";
    case HID::Tab: return "\t";
    case HID::Space: return " ";
    default: return key.charactersIgnoringModifiers;
    }
}

bool isTextEditingKey(const Key& key) {
    using namespace KeyModifier;
    // Caps Lock and the keypad flag are masked out, or the exact comparisons with Command below
    // would fail while Caps Lock is on.
    const KeyModifierFlags mods = key.modifierFlags & ShortcutMask;
    const bool plainOrShift = (mods & ~Shift) == 0;
    switch (key.keyCode) {
    case HID::Return:
    case HID::KeypadEnter: return plainOrShift;
    case HID::Backspace:
    case HID::ForwardDelete:
    case HID::LeftArrow:
    case HID::RightArrow:
    case HID::UpArrow:
    case HID::DownArrow:
    case HID::Home:
    case HID::End: return (mods & Control) == 0; // Ctrl and Alt move and delete by words
    case HID::Escape:
    case HID::Tab: return false;
    default: break;
    }
    // Command with a letter is settled here, because the typed-text rule below rejects every press
    // that holds Command. The size check comes before c[0] is read and keeps multi-byte text out.
    if (mods == Command || mods == (Command | Shift)) {
        const std::string& c = key.charactersIgnoringModifiers;
        return c.size() == 1 && std::string_view("acvxyzACVXYZ").find(c[0]) != std::string_view::npos;
    }
    // Typed text: what the key writes with Shift or AltGr alone.
    if (mods & (Command | Control)) return false;
    // The cast matters where char is signed: the first UTF-8 byte of "č" is 0xC4, which would
    // otherwise compare as negative and be refused. Control characters and 0x7f are not typed
    // text.
    return !key.characters.empty() && static_cast<unsigned char>(key.characters[0]) >= 0x20 &&
           key.characters[0] != 0x7f;
}

// Counts clusters rather than bytes, so "e" plus a combining accent (three bytes) passes, while
// empty text and "ab" do not.
bool isSingleGrapheme(std::string_view text) { return graphemeCount(text, 1) == 1; }

// Names are compared exactly, before the single-character rule. A single character is returned
// with its case kept, since KeyCommand::matches reads "K" as Shift plus k.
std::optional<std::string> menuKeyInput(std::string_view name) {
    if (name == "Enter") return std::string("\r");
    if (name == "Backspace") return std::string("\b");
    if (name == "Delete") return std::string(KeyInput::Delete);
    if (name == "Escape") return std::string(KeyInput::Escape);
    if (name == "Space") return std::string(" ");
    if (name == "ArrowUp") return std::string(KeyInput::UpArrow);
    if (name == "ArrowDown") return std::string(KeyInput::DownArrow);
    if (name == "ArrowLeft") return std::string(KeyInput::LeftArrow);
    if (name == "ArrowRight") return std::string(KeyInput::RightArrow);
    if (isSingleGrapheme(name)) return std::string(name);
    return std::nullopt;
}

KeyModifierFlags menuKeyModifiers(const Json& tokens) {
    if (!tokens.is_array()) return 0;
    KeyModifierFlags flags = 0;
    // All tokens are checked before any is used: get_ref below throws on a non-string, and ["cmd",
    // 1] must give 0 rather than Command.
    for (const auto& t : tokens)
        if (!t.is_string()) return 0;
    for (const auto& t : tokens) {
        const auto& s = t.get_ref<const std::string&>();
        if (s == "cmd")
            flags |= KeyModifier::Command;
        else if (s == "shift")
            flags |= KeyModifier::Shift;
        else if (s == "alt")
            flags |= KeyModifier::Alternate;
        else if (s == "ctrl")
            flags |= KeyModifier::Control;
    }
    return flags;
}

// Modifiers come out in the fixed order Control, Alternate, Shift, Command, whatever the caller
// combined. Input "K" with Command first gains Shift and becomes "⇧⌘K"; "w" with Command is only
// raised to upper case and becomes "⌘W". Inputs without a symbol are written unchanged.
std::string describeShortcut(std::string_view input, KeyModifierFlags flags) {
    std::string out;
    // An upper-case letter implies Shift, as the desktop menus show it.
    if (input.size() == 1 && input[0] >= 'A' && input[0] <= 'Z') flags |= KeyModifier::Shift;
    if (flags & KeyModifier::Control) out += "⌃";
    if (flags & KeyModifier::Alternate) out += "⌥";
    if (flags & KeyModifier::Shift) out += "⇧";
    if (flags & KeyModifier::Command) out += "⌘";
    if (input == KeyInput::Escape)
        out += "Esc";
    else if (input == KeyInput::UpArrow)
        out += "↑";
    else if (input == KeyInput::DownArrow)
        out += "↓";
    else if (input == KeyInput::LeftArrow)
        out += "←";
    else if (input == KeyInput::RightArrow)
        out += "→";
    else if (input == KeyInput::Delete)
        out += "⌦";
    else if (input == KeyInput::Home)
        out += "↖";
    else if (input == KeyInput::End)
        out += "↘";
    else if (input == KeyInput::PageUp)
        out += "⇞";
    else if (input == KeyInput::PageDown)
        out += "⇟";
    else if (input == "\b")
        out += "⌫";
    else if (input == "\r")
        out += "↩";
    else if (input == "\t")
        out += "⇥";
    else if (input == " ")
        out += "Space";
    else if (input.size() == 1 && input[0] >= 'a' && input[0] <= 'z')
        out += static_cast<char>(input[0] - 'a' + 'A');
    else
        out += input;
    return out;
}

} // namespace tarn::ui
