#pragma once
// Shows scene headings, character names, transitions and shots in capitals
// without changing the stored text.
#include <optional>
#include <string>

#include "text/attributed_string.h"

namespace tarn {

class SPDisplayTransform {
public:
    // The paragraph to display instead of the stored one, or none to display
    // the stored text. `storage` may be null (the content has no storage yet).
    std::optional<text::AttributedString> textParagraph(const text::AttributedString* storage,
                                                        text::TextRange range) const;
    // The same paragraph's text alone, for a reader that needs no runs.
    std::optional<std::u16string> textOfParagraph(const text::AttributedString* storage, text::TextRange range) const;
};

// Upper-cases with the "cs_CZ" locale.
std::u16string spUpperCzech(std::u16string_view text);

} // namespace tarn
