#pragma once
// Keys as the shell and the JavaScript layer see them: USB HID usage codes of
// the keyboard page, the desktop modifier flags, and the inputs of key
// commands. On Linux the Ctrl key plays Command and the Super key plays
// Control, everywhere (menus, key commands, key views, events to JavaScript).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_fwd.h"

namespace tarn::ui {

using KeyModifierFlags = std::uint32_t;

namespace KeyModifier {
inline constexpr KeyModifierFlags AlphaShift = 1u << 16;
inline constexpr KeyModifierFlags Shift = 1u << 17;
inline constexpr KeyModifierFlags Control = 1u << 18;
inline constexpr KeyModifierFlags Alternate = 1u << 19;
inline constexpr KeyModifierFlags Command = 1u << 20;
inline constexpr KeyModifierFlags NumericPad = 1u << 21;
// The flags that make a shortcut different.
inline constexpr KeyModifierFlags ShortcutMask = Shift | Control | Alternate | Command;
} // namespace KeyModifier

// Key-command inputs for keys without a character of their own. They are
// private-use characters, so no text a user types or a model names equals them.
namespace KeyInput {
inline constexpr std::string_view Escape = "\x1b";
inline constexpr std::string_view UpArrow = "\xEF\x9C\x80";    // U+F700
inline constexpr std::string_view DownArrow = "\xEF\x9C\x81";  // U+F701
inline constexpr std::string_view LeftArrow = "\xEF\x9C\x82";  // U+F702
inline constexpr std::string_view RightArrow = "\xEF\x9C\x83"; // U+F703
inline constexpr std::string_view Home = "\xEF\x9C\xA9";       // U+F729
inline constexpr std::string_view End = "\xEF\x9C\xAB";        // U+F72B
inline constexpr std::string_view PageUp = "\xEF\x9C\xAC";     // U+F72C
inline constexpr std::string_view PageDown = "\xEF\x9C\xAD";   // U+F72D
inline constexpr std::string_view Delete = "\xEF\x9C\xA8";     // U+F728, forward delete
} // namespace KeyInput

// USB HID usages of the keyboard page that the shell names.
namespace HID {
inline constexpr int A = 4;
inline constexpr int Z = 29;
inline constexpr int Digit1 = 30;
inline constexpr int Digit0 = 39;
inline constexpr int Return = 40;
inline constexpr int Escape = 41;
inline constexpr int Backspace = 42;
inline constexpr int Tab = 43;
inline constexpr int Space = 44;
inline constexpr int Slash = 56;
inline constexpr int Home = 74;
inline constexpr int PageUp = 75;
inline constexpr int ForwardDelete = 76;
inline constexpr int End = 77;
inline constexpr int PageDown = 78;
inline constexpr int RightArrow = 79;
inline constexpr int LeftArrow = 80;
inline constexpr int DownArrow = 81;
inline constexpr int UpArrow = 82;
inline constexpr int KeypadEnter = 88;
inline constexpr int Keypad1 = 89;
inline constexpr int Keypad0 = 98;
inline constexpr int LeftControl = 224;
inline constexpr int LeftShift = 225;
inline constexpr int LeftAlt = 226;
inline constexpr int LeftGUI = 227; // Command
inline constexpr int RightControl = 228;
inline constexpr int RightShift = 229;
inline constexpr int RightAlt = 230;
inline constexpr int RightGUI = 231;
inline constexpr int letter(char c) { return A + (c - 'a'); }
} // namespace HID

// One hardware key of a press.
struct Key {
    int keyCode = 0; // HID usage
    KeyModifierFlags modifierFlags = 0;
    std::string characters;                  // what the key types with its modifiers
    std::string charactersIgnoringModifiers; // what it types without them (Shift still applies to letters)
};

// A press of one key; a press without a key (a remote button) has none.
struct Press {
    std::optional<Key> key;
};
using PressSet = std::vector<Press>;

// The key-command input that a pressed key matches.
std::string keyCommandInput(const Key& key);

// Keys a focused text field edits with: typing, Return, deleting by
// character or word, moving the cursor, select all, the clipboard, undo and redo.
bool isTextEditingKey(const Key& key);

// True when `text` is one user-perceived character (one grapheme cluster).
bool isSingleGrapheme(std::string_view text);

// Key names of menu descriptions ("Enter", "ArrowUp", a single character)
// turned into key-command inputs; none for every other text.
std::optional<std::string> menuKeyInput(std::string_view name);

// Modifier tokens "cmd", "shift", "alt", "ctrl" (exact) of a JSON array; other
// tokens are ignored; anything but an array of strings gives no modifiers.
KeyModifierFlags menuKeyModifiers(const Json& tokens);

// Mac-style text of a shortcut for dumps and logs: "⌘⇧N", "Esc", "⌃⌥↑".
std::string describeShortcut(std::string_view input, KeyModifierFlags flags);

} // namespace tarn::ui
