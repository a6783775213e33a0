#include "shell/window_chrome.h"

namespace tarn::shell {

// The dressing itself (title bars, backgrounds, window buttons) arrives with
// the window chrome; until then a pass has nothing to change.
void applyWindowChrome() {}

} // namespace tarn::shell
