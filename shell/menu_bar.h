#pragma once
// The menu bar built from the stored menu model, with the shell's fixed
// commands, whenever the main menu is (re)built.
#include "ui/menu.h"

namespace tarn::shell {

void buildMenuBar(ui::MenuBuilder& builder);

} // namespace tarn::shell
