#pragma once
// Edits that keep the storage's invariants: one element per paragraph, each
// paragraph tagged with one metadata, unique ids, no CR or U+2029, and the
// empty last paragraph described by the tail metadata.
#include <optional>
#include <string_view>

#include "document/sp_ids.h"
#include "document/sp_para_meta.h"
#include "document/sp_styler.h"
#include "text/attributed_string.h"

namespace tarn {

struct SPEdit {
    text::TextRange range;              // whole paragraphs, last line feed included
    text::AttributedString replacement; // tagged and styled
    text::TextRange selection;          // empty: the caret after the inserted text
    std::optional<SPParaMeta> tail;     // absent: the tail stays as it was
};

// The replacement for typing, pasting, deleting or a line break; none when the
// edit starts in a paragraph without metadata.
std::optional<SPEdit> spMakeEdit(const text::AttributedString& storage, text::TextRange range,
                                 std::u16string_view typed, const SPMark& marks, const std::optional<SPParaMeta>& tail,
                                 SPIdGenerator& ids, const SPStyler& styler);
void spAppendRestyledRun(const text::AttrDict& attrs, std::u16string_view runText, text::AttributedString& replacement,
                         const SPParaMeta& current, const SPStyler& styler);

// Repairs the storage after the text system changed it; the range of the
// paragraphs examined, or none.
std::optional<text::TextRange> spNormalizeEdit(text::AttributedString& storage, text::TextRange changed,
                                               std::optional<SPParaMeta>& tail, SPIdGenerator& ids,
                                               const SPStyler& styler);
bool spParagraphTagged(const text::AttributedString& storage, text::TextRange paragraph, const SPParaMeta& meta);
// The per-run step of the font check: clears `all` and stops at the first run without the attribute.
void spRunHasAttribute(const text::AttrValue* value, bool& all, bool& stop);

void spEnsureUniqueIds(text::AttributedString& storage, std::optional<SPParaMeta>& tail, SPIdGenerator& ids,
                       const SPStyler& styler);

// Metadata for a paragraph an edit creates: a fresh id and the given type.
SPParaMeta spNewParaMeta(SPIdGenerator& ids, SPElementType type);

} // namespace tarn
