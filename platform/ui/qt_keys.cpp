/*
 * Turns a Qt key event into the shell's Key, and a key command's input and flags back into a Qt
 * shortcut. keyFromQt drives the first direction: it finds the HID usage from the scan code where
 * the platform's numbering is known, else from Qt's key, and then uses that usage to choose the
 * text. The swap of Ctrl to Command and Super to Control is written out in the flag conversion,
 * both usage lookups and qtShortcut, so a change to one must be made in all of them or presses
 * stop agreeing with their flags and shortcuts.
 */
#include "ui/qt_keys.h"

#include <QGuiApplication>

#include <array>

namespace tarn::ui {

// Tests each bit by itself, so combinations add up: Ctrl with Shift gives Command and Shift. Qt
// modifiers without a line here are dropped.
KeyModifierFlags modifierFlagsFromQt(Qt::KeyboardModifiers m) {
    KeyModifierFlags f = 0;
    if (m & Qt::ShiftModifier) f |= KeyModifier::Shift;
    if (m & Qt::ControlModifier) f |= KeyModifier::Command;
    if (m & Qt::MetaModifier) f |= KeyModifier::Control;
    if (m & Qt::AltModifier) f |= KeyModifier::Alternate;
    if (m & Qt::KeypadModifier) f |= KeyModifier::NumericPad;
    return f;
}

int hidUsageFromLinuxKeycode(unsigned code) {
    // Indexed by the evdev code (linux/input-event-codes.h).
    static const std::array<unsigned char, 128> table = [] {
        // Starts as all zeros, so a code not filled in below reads as 0, the answer for unknown.
        std::array<unsigned char, 128> t{};
        const unsigned char row1[] = {30, 31, 32, 33, 34, 35, 36, 37, 38, 39}; // 1..0 at 2..11
        for (int i = 0; i < 10; ++i) t[2 + i] = row1[i];
        t[1] = 41;  // Esc
        t[12] = 45; // -
        t[13] = 46; // =
        t[14] = 42; // Backspace
        t[15] = 43; // Tab
        const char* qwerty = "qwertyuiop";
        // evdev numbers letters by their place in the row, HID by the alphabet, so the string
        // spells the row: code 21 is i = 5, the letter y. The place counts, not the layout: a
        // German keyboard's z sits there and still gets the usage of Y.
        for (int i = 0; i < 10; ++i) t[16 + i] = static_cast<unsigned char>(HID::letter(qwerty[i]));
        t[26] = 47;           // [
        t[27] = 48;           // ]
        t[28] = 40;           // Enter
        t[29] = HID::LeftGUI; // left Ctrl plays Command
        const char* asdf = "asdfghjkl";
        for (int i = 0; i < 9; ++i) t[30 + i] = static_cast<unsigned char>(HID::letter(asdf[i]));
        t[39] = 51; // ;
        t[40] = 52; // '
        t[41] = 53; // `
        t[42] = HID::LeftShift;
        t[43] = 49; // backslash
        const char* zxcv = "zxcvbnm";
        for (int i = 0; i < 7; ++i) t[44 + i] = static_cast<unsigned char>(HID::letter(zxcv[i]));
        t[51] = 54; // ,
        t[52] = 55; // .
        t[53] = 56; // /
        t[54] = HID::RightShift;
        t[55] = 85; // keypad *
        t[56] = HID::LeftAlt;
        t[57] = 44;                                                                  // Space
        t[58] = 57;                                                                  // Caps Lock
        // Code 59 gives 58 and code 68 gives 67. F11 and F12 do not continue the run in evdev, so
        // they are set apart at 87 and 88.
        for (int i = 0; i < 10; ++i) t[59 + i] = static_cast<unsigned char>(58 + i); // F1..F10
        t[69] = 83;                                                                  // Num Lock
        t[70] = 71;                                                                  // Scroll Lock
        // evdev counts the keypad from its top row down and HID from 1 up, so no single offset
        // fits: code 71 (7) gives 95, code 79 (1) gives 89.
        t[71] = 95;
        t[72] = 96;
        t[73] = 97; // keypad 7 8 9
        t[74] = 86; // keypad -
        t[75] = 92;
        t[76] = 93;
        t[77] = 94; // keypad 4 5 6
        t[78] = 87; // keypad +
        t[79] = 89;
        t[80] = 90;
        t[81] = 91;  // keypad 1 2 3
        t[82] = 98;  // keypad 0
        t[83] = 99;  // keypad .
        t[86] = 100; // the extra key beside left Shift
        t[87] = 68;
        t[88] = 69;            // F11 F12
        t[96] = 88;            // keypad Enter
        t[97] = HID::RightGUI; // right Ctrl plays Command
        t[98] = 84;            // keypad /
        t[99] = 70;            // Print Screen
        t[100] = HID::RightAlt;
        t[102] = 74;                // Home
        t[103] = 82;                // Up
        t[104] = 75;                // Page Up
        t[105] = 80;                // Left
        t[106] = 79;                // Right
        t[107] = 77;                // End
        t[108] = 81;                // Down
        t[109] = 78;                // Page Down
        t[110] = 73;                // Insert
        t[111] = 76;                // Delete
        t[119] = 72;                // Pause
        t[125] = HID::LeftControl;  // left Super plays Control
        t[126] = HID::RightControl; // right Super plays Control
        t[127] = 101;               // Menu
        return t;
    }();
    // The code is unsigned, so the upper bound is the only check needed; 128 and above give 0, as
    // the gaps inside the table do.
    return code < table.size() ? table[code] : 0;
}

// Qt's key is the symbol typed, not the place pressed, so shifted symbols are led back to the key
// that carries them on a US keyboard: Key_Exclam gives 30, the usage of 1. The keypad modifier
// separates keys that share a symbol.
int hidUsageFromQtKey(int key, Qt::KeyboardModifiers modifiers) {
    const bool keypad = modifiers & Qt::KeypadModifier;
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return HID::A + (key - Qt::Key_A);
    // Counts up from the first digit: keypad 3 is Keypad1 + 2. Zero needs its own line, since HID
    // puts it after 9 while Qt puts it before 1.
    if (key >= Qt::Key_1 && key <= Qt::Key_9) return (keypad ? HID::Keypad1 : HID::Digit1) + (key - Qt::Key_1);
    if (key == Qt::Key_0) return keypad ? HID::Keypad0 : HID::Digit0;
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return 58 + (key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Return: return HID::Return;
    case Qt::Key_Enter: return HID::KeypadEnter;
    case Qt::Key_Escape: return HID::Escape;
    case Qt::Key_Backspace: return HID::Backspace;
    case Qt::Key_Tab:
    // Qt reports Shift+Tab as Backtab, which is the same physical key.
    case Qt::Key_Backtab: return HID::Tab;
    case Qt::Key_Space: return HID::Space;
    case Qt::Key_Minus:
    case Qt::Key_Underscore: return keypad ? 86 : 45;
    case Qt::Key_Equal: return 46;
    case Qt::Key_Plus: return keypad ? 87 : 46;
    case Qt::Key_BracketLeft:
    case Qt::Key_BraceLeft: return 47;
    case Qt::Key_BracketRight:
    case Qt::Key_BraceRight: return 48;
    case Qt::Key_Backslash:
    case Qt::Key_Bar: return 49;
    case Qt::Key_Semicolon:
    case Qt::Key_Colon: return 51;
    case Qt::Key_Apostrophe:
    case Qt::Key_QuoteDbl: return 52;
    case Qt::Key_QuoteLeft:
    case Qt::Key_AsciiTilde: return 53;
    case Qt::Key_Comma:
    case Qt::Key_Less: return 54;
    case Qt::Key_Period:
    case Qt::Key_Greater: return keypad ? 99 : 55;
    case Qt::Key_Slash:
    case Qt::Key_Question: return keypad ? 84 : HID::Slash;
    // Off the keypad an asterisk is Shift+8, hence 37, the usage of 8.
    case Qt::Key_Asterisk: return keypad ? 85 : 37;
    case Qt::Key_Exclam: return 30;
    case Qt::Key_At: return 31;
    case Qt::Key_NumberSign: return 32;
    case Qt::Key_Dollar: return 33;
    case Qt::Key_Percent: return 34;
    case Qt::Key_AsciiCircum: return 35;
    case Qt::Key_Ampersand: return 36;
    case Qt::Key_ParenLeft: return 38;
    case Qt::Key_ParenRight: return 39;
    case Qt::Key_CapsLock: return 57;
    case Qt::Key_Print: return 70;
    case Qt::Key_ScrollLock: return 71;
    case Qt::Key_Pause: return 72;
    case Qt::Key_Insert: return 73;
    // The keypad modifier is not asked from here on, so by this route Home typed on the keypad
    // with Num Lock off is the same as the Home key.
    case Qt::Key_Home: return HID::Home;
    case Qt::Key_PageUp: return HID::PageUp;
    case Qt::Key_Delete: return HID::ForwardDelete;
    case Qt::Key_End: return HID::End;
    case Qt::Key_PageDown: return HID::PageDown;
    case Qt::Key_Right: return HID::RightArrow;
    case Qt::Key_Left: return HID::LeftArrow;
    case Qt::Key_Down: return HID::DownArrow;
    case Qt::Key_Up: return HID::UpArrow;
    case Qt::Key_NumLock: return 83;
    case Qt::Key_Menu: return 101;
    // Qt's key does not tell left from right for Ctrl, Shift and Alt, so the left usage stands for
    // both; Super has a key for each side.
    case Qt::Key_Control: return HID::LeftGUI;
    case Qt::Key_Meta:
    case Qt::Key_Super_L: return HID::LeftControl;
    case Qt::Key_Super_R: return HID::RightControl;
    case Qt::Key_Shift: return HID::LeftShift;
    case Qt::Key_Alt: return HID::LeftAlt;
    case Qt::Key_AltGr: return HID::RightAlt;
    default: return 0;
    }
}

namespace {
// True if even one character is a control code or DEL. Empty text gives false, so callers test for
// that separately.
bool isControlText(const QString& t) {
    for (QChar c : t)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) return true;
    return false;
}

// What the key types by itself: letters in the case Shift gives them, other
// printable keys as Qt names them.
QString plainCharacters(int key, bool shift) {
    // The case comes from Shift alone; Caps Lock has no effect here.
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        QChar c(char16_t('a' + (key - Qt::Key_A)));
        return shift ? QString(c.toUpper()) : QString(c);
    }
    // Qt names Latin-1 letters by their capitals, so they are lowered: 0xC4 gives ä. Digits and
    // punctuation stay as they are.
    if (key >= 0x20 && key < 0xff && key != Qt::Key_Space) return QString(QChar(char16_t(key))).toLower();
    if (key == Qt::Key_Space) return QStringLiteral(" ");
    // Arrows and other named keys lie far above 0xff and have no plain text; nor do letters past
    // Latin-1, for which keyFromQt falls back on the event's text.
    return {};
}
} // namespace

Key keyFromQt(const QKeyEvent& e) {
    Key key;
    const QString platform = QGuiApplication::platformName();
    quint32 scan = e.nativeScanCode();
    // X11 and Wayland keycodes are the evdev code plus 8: 24 becomes 16, the Q key. Other
    // platforms number keys differently and skip this. The test for more than 8 also keeps the
    // unsigned subtraction from wrapping.
    if (scan > 8 && (platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland"))))
        key.keyCode = hidUsageFromLinuxKeycode(scan - 8);
    // Reached with 0 when the event has no usable scan code or the table has no entry for it.
    if (!key.keyCode) key.keyCode = hidUsageFromQtKey(e.key(), e.modifiers());
    key.modifierFlags = modifierFlagsFromQt(e.modifiers());
    const bool shift = e.modifiers() & Qt::ShiftModifier;
    QString text = e.text();
    // These keys get fixed text whatever the event carried, so Shift+Tab still types a tab.
    switch (key.keyCode) {
    case HID::Return:
    case HID::KeypadEnter: text = QStringLiteral("\r"); break;
    case HID::Tab: text = QStringLiteral("\t"); break;
    case HID::Backspace: text = QStringLiteral("\b"); break;
    case HID::Escape: text = QStringLiteral("\x1b"); break;
    default:
        // With Ctrl held Qt delivers a control code: Ctrl+C arrives as 0x03 and is turned back
        // into c.
        if (text.isEmpty() || isControlText(text)) text = plainCharacters(e.key(), shift);
    }
    key.characters = text.toStdString();
    QString plain = plainCharacters(e.key(), shift);
    // For a letter such as č, past 0xff, the typed text stands in. Return, Tab, Backspace and
    // Escape leave this string empty, as their text is a control code.
    if (plain.isEmpty() && !text.isEmpty() && !isControlText(text)) plain = text;
    key.charactersIgnoringModifiers = plain.toStdString();
    return key;
}

// Named inputs are compared first; what remains must be a single character.
QKeySequence qtShortcut(std::string_view input, KeyModifierFlags flags) {
    int key = 0;
    if (input == KeyInput::Escape)
        key = Qt::Key_Escape;
    else if (input == KeyInput::UpArrow)
        key = Qt::Key_Up;
    else if (input == KeyInput::DownArrow)
        key = Qt::Key_Down;
    else if (input == KeyInput::LeftArrow)
        key = Qt::Key_Left;
    else if (input == KeyInput::RightArrow)
        key = Qt::Key_Right;
    else if (input == KeyInput::Delete)
        key = Qt::Key_Delete;
    else if (input == KeyInput::Home)
        key = Qt::Key_Home;
    else if (input == KeyInput::End)
        key = Qt::Key_End;
    else if (input == KeyInput::PageUp)
        key = Qt::Key_PageUp;
    else if (input == KeyInput::PageDown)
        key = Qt::Key_PageDown;
    else if (input == "\b")
        key = Qt::Key_Backspace;
    else if (input == "\r")
        key = Qt::Key_Return;
    else if (input == "\t")
        key = Qt::Key_Tab;
    else if (input == " ")
        key = Qt::Key_Space;
    else {
        // The size is in UTF-16 units, not bytes: č passes, while empty input, longer words and
        // characters outside the basic plane give an empty sequence.
        QString s = QString::fromUtf8(input.data(), static_cast<qsizetype>(input.size()));
        if (s.size() != 1) return {};
        QChar c = s.at(0);
        // Qt's letter keys are capitals in either case, so a capital has to be carried as Shift:
        // with Command, a gives Ctrl+A and A gives Ctrl+Shift+A.
        if (c.isLetter() && c.isUpper()) flags |= KeyModifier::Shift;
        key = c.toUpper().unicode();
    }
    // NumericPad has no part in the sequence and is left out.
    int mods = 0;
    if (flags & KeyModifier::Command) mods |= Qt::CTRL;
    if (flags & KeyModifier::Control) mods |= Qt::META;
    if (flags & KeyModifier::Alternate) mods |= Qt::ALT;
    if (flags & KeyModifier::Shift) mods |= Qt::SHIFT;
    return QKeySequence(key | mods);
}

} // namespace tarn::ui
