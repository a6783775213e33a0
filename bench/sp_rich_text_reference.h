#pragma once
// The reference a user would otherwise pick for a styled script: Qt's rich
// text document, loaded from the same JSON with the editor's geometry and marks.
#include <string>

namespace tarn::bench {

// Decodes the elements and builds the QTextDocument; its character count.
int spLoadRichTextReference(const std::string& elementsJson);

} // namespace tarn::bench
