#pragma once
// Password fields that leave no copy of what was typed: the field's text
// lives in one buffer made large enough up front, so typing never moves it
// (each move would leave the characters so far in freed memory), and taking
// the password wipes that buffer and the field's undo steps where they lie.
#include <string>

class QLineEdit;

namespace tarn::signin {

// Makes `field` a password field of this kind.
void makeSecretField(QLineEdit* field);

// The field's text as UTF-8 in a buffer of its own on the heap (moving it
// moves no characters); the field is left empty and wiped.
std::string takeSecret(QLineEdit* field);

} // namespace tarn::signin
