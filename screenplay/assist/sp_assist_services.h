#pragma once
// What an editor is built with: the pill and the cards on Qt Widgets, and the
// ranked suggestions of the text core.
#include "editor/sp_assist.h"

namespace tarn {

SPAssistServices spAssistServices();

} // namespace tarn
