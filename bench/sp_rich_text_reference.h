#pragma once
// The reference a user would otherwise pick for a styled script: Qt's rich
// text document, loaded from the same JSON with the editor's geometry and marks.
#include <string>

namespace tarn::bench {

// Decodes the elements and builds the QTextDocument; its character count.
// Laid out: every block laid out at the page's text width as well, the work
// the editor's load does before it shows the script.
int spLoadRichTextReference(const std::string& elementsJson, bool laidOut);

} // namespace tarn::bench
