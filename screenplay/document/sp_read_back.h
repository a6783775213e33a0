#pragma once
// Reading the text storage back into elements, and the paragraph geometry
// the editor works with.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "document/sp_para_meta.h"
#include "text/attributed_string.h"

namespace tarn {

// The paragraph at a position (limited to the text): from after the last line
// feed before it up to and including the next line feed.
text::TextRange spParagraphAt(std::int64_t position, std::u16string_view text);
// A paragraph range less its closing line feed.
text::TextRange spParagraphContent(text::TextRange paragraph, std::u16string_view text);

std::vector<text::TextRange> spParagraphRanges(std::u16string_view text);
std::vector<text::TextRange> spParagraphRangesCovering(text::TextRange range, std::u16string_view text);
// The same, read from the storage without flattening its text: the typing
// path's form, whose cost is the paragraph's.
text::TextRange spParagraphAt(std::int64_t position, const text::AttributedString& text);
text::TextRange spParagraphContent(text::TextRange paragraph, const text::AttributedString& text);
std::vector<text::TextRange> spParagraphRangesCovering(text::TextRange range, const text::AttributedString& text);
// Every paragraph of the storage, as spParagraphRanges of its text, without
// a flattened copy of it (the length of a whole script).
std::vector<text::TextRange> spParagraphRanges(const text::AttributedString& text);

std::vector<SPElement> spReadElements(const text::AttributedString& storage, const std::optional<SPParaMeta>& tail,
                                      const SPNotesDictionary& notes);
// The same elements, each with the paragraph range it was read from, so a
// caller never has to assume element i is paragraph i.
struct SPReadBack {
    std::vector<SPElement> elements;
    std::vector<text::TextRange> ranges; // one per element
};
SPReadBack spReadElementsWithRanges(const text::AttributedString& storage, const std::optional<SPParaMeta>& tail,
                                    const SPNotesDictionary& notes);
SPElement spReadParagraph(const text::AttributedString& storage, text::TextRange paragraph, const SPParaMeta& meta,
                          const SPNotesDictionary& notes);

// What the per-run step of spReadParagraph collects. Marks are kept as runs
// (offset, length, mark) rather than one entry per unit; adjacent equal runs
// become one span just as equal units would.
struct SPReadCollector {
    struct MarkRun {
        std::int64_t offset;
        std::int64_t length;
        SPMark mark;
    };
    std::vector<MarkRun> marks; // non-default marks only, in order
    std::unordered_map<std::string, std::pair<std::int64_t, std::int64_t>> noteRanges;
    std::vector<std::string> noteOrder;
};
void spReadParagraphRun(const text::AttrDict& attrs, text::TextRange run, std::int64_t paragraphStart,
                        SPReadCollector& into);

std::int64_t spTextSize(text::TextRange paragraph, const text::AttributedString& storage, const SPParaMeta& meta);
// The run's size (an integer clamped to 8..36, else 12); raises `largest` to it.
std::int64_t spTextSizeRun(const text::AttrValue* value, std::int64_t& largest);

struct SPSelectionEnds {
    text::TextRange startParagraph;
    std::int64_t startOffset = 0; // within the start paragraph's content
    text::TextRange endParagraph;
    std::int64_t endOffset = 0; // within the end paragraph's content

    bool operator==(const SPSelectionEnds&) const = default;
};
std::optional<SPSelectionEnds> spSelectionEnds(text::TextRange selection, std::u16string_view text);

// The paragraph at a character index, as the editor's helpers see it.
struct SPParagraphInfo {
    SPElementType type = SPElementType::action;
    std::string id;
    text::TextRange contentRange; // without the closing line feed
    std::optional<SPLink> link;   // the valid link

    bool operator==(const SPParagraphInfo&) const = default;
};

} // namespace tarn
