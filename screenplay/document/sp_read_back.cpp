/*
 * Turns the editor's attributed text back into screenplay elements, one paragraph at a time. A
 * line feed belongs to the paragraph it closes, and whatever follows the last line feed, even
 * nothing, forms a final paragraph. Metadata comes from a paragraph's first unit, or from the
 * caller's tail when the paragraph is empty. Attribute runs are gathered into a collector, which
 * then becomes spans and notes. Their offsets count UTF-16 units from the paragraph start,
 * although the element text is stored as UTF-8.
 */
#include "document/sp_read_back.h"

#include <algorithm>

#include "core/utf.h"

namespace tarn {

using text::TextRange;

namespace {

// Most screenplay text is ASCII; spare it the general conversion.
std::string asciiOrUtf8(std::u16string_view t) {
    for (char16_t c : t)
        if (c >= 0x80) return utf16ToUtf8(t);
    return std::string(t.begin(), t.end());
}

} // namespace

TextRange spParagraphAt(std::int64_t position, std::u16string_view t) {
    const auto len = static_cast<std::int64_t>(t.size());
    const std::int64_t p = std::clamp<std::int64_t>(position, 0, len);
    std::int64_t start = 0;
    // The search starts at p - 1, so a position on a line feed stays in the paragraph it closes.
    // In "a\n", position 1 gives {0, 2}, while position 2 finds the line feed at 1 and gives the
    // empty paragraph {2, 0}. At 0, p - 1 would wrap in the cast.
    if (p > 0) {
        const auto lf = t.rfind(u'\n', static_cast<std::size_t>(p - 1));
        start = lf == std::u16string_view::npos ? 0 : static_cast<std::int64_t>(lf) + 1;
    }
    if (start >= len) return TextRange{start, 0};
    const auto next = t.find(u'\n', static_cast<std::size_t>(start));
    const std::int64_t end = next == std::u16string_view::npos ? len : static_cast<std::int64_t>(next) + 1;
    return TextRange{start, end - start};
}

TextRange spParagraphContent(TextRange paragraph, std::u16string_view t) {
    // The length test comes first because an empty paragraph at 0 would otherwise read the unit at
    // -1.
    if (paragraph.length > 0 && t[static_cast<std::size_t>(paragraph.end() - 1)] == u'\n')
        return TextRange{paragraph.location, paragraph.length - 1};
    return paragraph;
}

// Gives one range more than there are line feeds, so the result is never empty. The ranges touch
// each other and together cover the whole text.
std::vector<TextRange> spParagraphRanges(std::u16string_view t) {
    std::vector<TextRange> out;
    std::size_t pos = 0;
    while (pos < t.size()) {
        const auto lf = t.find(u'\n', pos);
        if (lf == std::u16string_view::npos) break;
        out.push_back(TextRange{static_cast<std::int64_t>(pos), static_cast<std::int64_t>(lf + 1 - pos)});
        pos = lf + 1;
    }
    out.push_back(TextRange{static_cast<std::int64_t>(pos), static_cast<std::int64_t>(t.size() - pos)});
    return out;
}

std::vector<TextRange> spParagraphRangesCovering(TextRange range, std::u16string_view t) {
    std::vector<TextRange> out{spParagraphAt(range.location, t)};
    const std::int64_t end = TextRange{range.location, std::max<std::int64_t>(range.length, 0)}.end();
    while (out.back().end() < end) {
        const TextRange next = spParagraphAt(out.back().end(), t);
        // At the end of the text the lookup returns the same paragraph again, so a range reaching
        // past the text would loop forever without this test. For {0, 9} over "a\n", the second
        // {2, 0} stops the walk.
        if (next.location <= out.back().location) break;
        out.push_back(next);
    }
    return out;
}

TextRange spParagraphAt(std::int64_t position, const text::AttributedString& t) {
    const std::int64_t len = t.length();
    const std::int64_t p = std::clamp<std::int64_t>(position, 0, len);
    const std::int64_t start = p > 0 ? t.rfind(u'\n', p) + 1 : 0;
    if (start >= len) return TextRange{start, 0};
    const std::int64_t next = t.find(u'\n', start);
    const std::int64_t end = next < 0 ? len : next + 1;
    return TextRange{start, end - start};
}

TextRange spParagraphContent(TextRange paragraph, const text::AttributedString& t) {
    if (paragraph.length > 0 && t.characterAt(paragraph.end() - 1) == u'\n')
        return TextRange{paragraph.location, paragraph.length - 1};
    return paragraph;
}

std::vector<TextRange> spParagraphRangesCovering(TextRange range, const text::AttributedString& t) {
    std::vector<TextRange> out{spParagraphAt(range.location, t)};
    const std::int64_t end = TextRange{range.location, std::max<std::int64_t>(range.length, 0)}.end();
    while (out.back().end() < end) {
        const TextRange next = spParagraphAt(out.back().end(), t);
        if (next.location <= out.back().location) break;
        out.push_back(next);
    }
    return out;
}

std::vector<TextRange> spParagraphRanges(const text::AttributedString& t) {
    std::vector<TextRange> out;
    const std::int64_t len = t.length();
    std::int64_t pos = 0;
    // The bound is tested before the search, and a negative result ends the loop, leaving the rest
    // to the final range.
    for (std::int64_t lf; pos < len && (lf = t.find(u'\n', pos)) >= 0; pos = lf + 1)
        out.push_back(TextRange{pos, lf + 1 - pos});
    out.push_back(TextRange{pos, len - pos});
    return out;
}

std::vector<SPElement> spReadElements(const text::AttributedString& storage, const std::optional<SPParaMeta>& tail,
                                      const SPNotesDictionary& notes) {
    std::vector<SPElement> out;
    const auto ranges = spParagraphRanges(storage);
    out.reserve(ranges.size());
    for (const TextRange& r : ranges) {
        // Only the last range can be empty, since the others hold at least their line feed. It has
        // no unit to carry attributes, so its metadata has to come from the tail.
        std::optional<SPParaMeta> meta =
            r.length > 0 ? SPParaMeta::fromAttributes(storage.attributes(r.location)) : tail;
        if (!meta) continue;
        out.push_back(spReadParagraph(storage, r, *meta, notes));
    }
    return out;
}

SPReadBack spReadElementsWithRanges(const text::AttributedString& storage, const std::optional<SPParaMeta>& tail,
                                    const SPNotesDictionary& notes) {
    SPReadBack out;
    const auto ranges = spParagraphRanges(storage);
    out.elements.reserve(ranges.size());
    out.ranges.reserve(ranges.size());
    for (const TextRange& r : ranges) {
        std::optional<SPParaMeta> meta =
            r.length > 0 ? SPParaMeta::fromAttributes(storage.attributes(r.location)) : tail;
        if (!meta) continue;
        // Both lists grow together and only after the skip, so index i means the same paragraph in
        // each even when one without metadata was passed over.
        out.elements.push_back(spReadParagraph(storage, r, *meta, notes));
        out.ranges.push_back(r);
    }
    return out;
}

void spReadParagraphRun(const text::AttrDict& attrs, TextRange run, std::int64_t paragraphStart,
                        SPReadCollector& into) {
    const std::int64_t c = run.location - paragraphStart;
    SPMark mark = spMarkFromAttributes(attrs);
    if (!mark.isDefault()) {
        auto& marks = into.marks;
        // Runs also break where another attribute changes, such as a note starting inside bold
        // text. Runs {0, 2} and {2, 2} with equal marks therefore join into {0, 4}; a gap or a
        // different mark starts a new entry.
        if (!marks.empty() && marks.back().offset + marks.back().length == c && marks.back().mark == mark)
            marks.back().length += run.length;
        else
            marks.push_back({c, run.length, std::move(mark)});
    }
    if (const std::string* note = attrs.string(spKeys().note)) {
        auto it = into.noteRanges.find(*note);
        if (it != into.noteRanges.end()) {
            // A note id seen again widens its range to the outermost ends, so text between two
            // parts counts as part of the note.
            it->second.first = std::min(it->second.first, c);
            it->second.second = std::max(it->second.second, c + run.length);
        } else {
            into.noteRanges.emplace(*note, std::make_pair(c, c + run.length));
            // The map has no order of its own, so this list keeps the notes in order of first
            // appearance.
            into.noteOrder.push_back(*note);
        }
    }
}

SPElement spReadParagraph(const text::AttributedString& storage, TextRange paragraph, const SPParaMeta& meta,
                          const SPNotesDictionary& notes) {
    const TextRange content = spParagraphContent(paragraph, storage);

    std::u16string t = storage.text(content);
    // A line break inside a paragraph is held as U+2028 so that it does not end the paragraph. One
    // unit replaces one unit, which keeps the run offsets valid for the new text.
    std::replace(t.begin(), t.end(), char16_t(0x2028), u'\n');

    SPReadCollector collected;
    if (content.length > 0)
        storage.enumerateAttributes(content, [&](const text::AttrDict& attrs, TextRange run) {
            spReadParagraphRun(attrs, run, content.location, collected);
        });

    SPElement el;
    el.id = meta.id;
    el.type = std::string(rawName(meta.type));
    el.text = asciiOrUtf8(t);
    if (meta.align) el.align = std::string(rawName(*meta.align));
    if (!collected.marks.empty()) {
        std::vector<SPSpan> spans;
        for (const auto& run : collected.marks) {
            SPSpan sp;
            sp.s = run.offset;
            sp.e = run.offset + run.length;
            if (run.mark.b) sp.b = true;
            if (run.mark.i) sp.i = true;
            if (run.mark.u) sp.u = true;
            if (run.mark.x) sp.strike = true;
            sp.hl = run.mark.hl;
            sp.size = run.mark.size;
            sp.color = run.mark.color;
            spans.push_back(std::move(sp));
        }
        el.spans = std::move(spans);
    }
    if (!collected.noteOrder.empty()) {
        std::vector<SPNote> list;
        for (const std::string& id : collected.noteOrder) {
            const auto& [s, e] = collected.noteRanges.at(id);
            // Id and range come from the storage, the rest from the dictionary; these defaults
            // stand when the id has no entry.
            SPNote n{id, s, e, "yellow", "", std::nullopt, std::nullopt};
            if (auto it = notes.find(id); it != notes.end()) {
                n.color = it->second.color;
                n.text = it->second.text;
                n.by = it->second.by;
                n.at = it->second.at;
            }
            list.push_back(std::move(n));
        }
        el.notes = std::move(list);
    }
    if (meta.pageBreak) el.pageBreak = true;
    if (meta.dual && meta.type == SPElementType::character) el.dual = true;
    el.link = meta.validLink();
    // Comes last because it gives up t, from which the element text was made.
    return el.sanitized(std::move(t));
}

std::int64_t spTextSizeRun(const text::AttrValue* value, std::int64_t& largest) {
    std::int64_t size = kSPNormalTextSize;
    if (const std::int64_t* v = value ? value->asInt() : nullptr) size = std::clamp(*v, kSPMinTextSize, kSPMaxTextSize);
    largest = std::max(largest, size);
    return size;
}

std::int64_t spTextSize(TextRange paragraph, const text::AttributedString& storage, const SPParaMeta& meta) {
    if (meta.type != SPElementType::text || paragraph.length <= 0) return kSPNormalTextSize;
    // The closing line feed is left out: unmarked, it would count as 12 and lift a paragraph set
    // wholly in size 8.
    const TextRange range = spParagraphContent(storage.clamped(paragraph), storage);
    if (range.length <= 0) return kSPNormalTextSize;
    // Starting from 0 rather than the normal size lets a paragraph of small text report its own
    // size.
    std::int64_t largest = 0;
    storage.enumerateAttribute(spKeys().size, range,
                               [&](const text::AttrValue* v, TextRange) { spTextSizeRun(v, largest); });
    return largest > 0 ? largest : kSPNormalTextSize;
}

std::optional<SPSelectionEnds> spSelectionEnds(TextRange selection, std::u16string_view t) {
    const auto len = static_cast<std::int64_t>(t.size());
    if (selection.length < 1 || selection.location >= len) return std::nullopt;
    const TextRange startPara = spParagraphAt(selection.location, t);
    const std::int64_t end = std::min(len, selection.end());
    // The end paragraph is the one holding the last selected unit, so a selection that ends just
    // after a line feed does not reach into the next paragraph.
    const TextRange endPara = spParagraphAt(std::max(selection.location, end - 1), t);
    const TextRange startContent = spParagraphContent(startPara, t);
    const TextRange endContent = spParagraphContent(endPara, t);
    // Clamping to the content keeps the closing line feed out of both offsets. In "abc\ndef\n",
    // {2, 100} is cut to end at 8, which clamps to 7 and gives end offset 3 in the paragraph at 4.
    const std::int64_t startOffset =
        std::clamp(selection.location, startContent.location, startContent.end()) - startPara.location;
    const std::int64_t endOffset = std::clamp(end, endContent.location, endContent.end()) - endPara.location;
    // A lone line feed gives equal offsets in one paragraph, so nothing is selected. Offsets in
    // different paragraphs have different origins and are not compared.
    if (startPara == endPara && startOffset >= endOffset) return std::nullopt;
    return SPSelectionEnds{startPara, startOffset, endPara, endOffset};
}

} // namespace tarn
