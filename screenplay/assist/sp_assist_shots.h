#pragma once
// Pictures of the writing assistance on an editor (run under Xvfb by the
// editor's pictures program): the pill, the accessory bar, note bubbles,
// cards and the tint on a mention.
#include <QString>

namespace tarn {

void spAssistShots(const QString& outputFolder);

} // namespace tarn
