#pragma once
// Qt key events as keys of the shell: HID usages, modifier flags and
// characters, and key-command shortcuts as Qt key sequences. The Ctrl key is
// Command and the Super (Meta) key is Control.
#include <QKeyEvent>
#include <QKeySequence>

#include <string_view>

#include "ui/key_input.h"

namespace tarn::ui {

KeyModifierFlags modifierFlagsFromQt(Qt::KeyboardModifiers modifiers);
// HID usage of a Linux input (evdev) key code; 0 when unknown.
int hidUsageFromLinuxKeycode(unsigned evdevCode);
// HID usage from Qt's key (when the platform gives no scan code); 0 when unknown.
int hidUsageFromQtKey(int qtKey, Qt::KeyboardModifiers modifiers);
Key keyFromQt(const QKeyEvent& event);
// The Qt shortcut of a key command; empty when the input has no Qt key.
QKeySequence qtShortcut(std::string_view input, KeyModifierFlags flags);

} // namespace tarn::ui
