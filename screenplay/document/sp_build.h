#pragma once
// Building the styled text storage from elements, and restyling it.
#include <optional>
#include <string>
#include <vector>

#include "document/sp_element.h"
#include "document/sp_para_meta.h"
#include "document/sp_styler.h"
#include "text/attributed_string.h"

namespace tarn {

// One element's paragraph: text with LF as U+2028, every run tagged and styled.
// The element is sanitized first; its notes' bodies go into `notes`.
text::AttributedString spAttributedElement(const SPElement& element, bool trailingLineFeed, SPNotesDictionary& notes,
                                           const SPStyler& styler);
// The same paragraph written at the end of `out`, as a document is built:
// no string of its own is made and copied for each element.
void spAppendAttributedElement(text::AttributedString& out, const SPElement& element, bool trailingLineFeed,
                               SPNotesDictionary& notes, const SPStyler& styler);

// The whole storage: every element's paragraph, all but the last ending in a
// line feed, and the tail metadata when the storage ends with an empty paragraph.
struct SPBuiltDocument {
    text::AttributedString text;
    std::optional<SPParaMeta> tail;
};
SPBuiltDocument spAttributedDocument(const std::vector<SPElement>& elements, SPNotesDictionary& notes,
                                     const SPStyler& styler);

struct SPStyleRun {
    text::TextRange range;
    SPParaMeta meta;
    std::optional<std::string> noteId;
    SPMark mark;
};
void spCollectStyleRun(const text::AttrDict& attrs, text::TextRange range, std::vector<SPStyleRun>& into);

// Recomputes the attributes of every tagged run in the range; untagged runs keep theirs.
void spRestyle(text::AttributedString& storage, text::TextRange range, const SPStyler& styler);

// Element text as the storage holds it: LF → U+2028, CR → space, U+2029 → U+2028.
void spConvertElementText(std::u16string& text);

} // namespace tarn
