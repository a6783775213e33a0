/*
 * Turns screenplay elements into one attributed string and recomputes the styling of a string
 * already built. Each element is sanitized, its text brought to storage form and cut into runs of
 * equal mark and note, and the styler supplies the attributes of each run. Note bodies go into the
 * caller's dictionary, while runs are tagged with the note's id. Restyling needs no elements: it
 * reads the paragraph data, mark and note id back from each run and asks the styler again.
 */
#include "document/sp_build.h"

#include <algorithm>

#include "core/utf.h"

namespace tarn {

// Keeps the line feed free to mean the end of a paragraph. Each replacement is one unit for one,
// so span and note offsets still fit afterwards; CR LF passed in directly becomes a space and
// U+2028.
void spConvertElementText(std::u16string& t) {
    for (char16_t& c : t) {
        if (c == u'\n' || c == 0x2029)
            c = 0x2028;
        else if (c == u'\r')
            c = u' ';
    }
}

text::AttributedString spAttributedElement(const SPElement& element, bool trailingLineFeed, SPNotesDictionary& notes,
                                           const SPStyler& styler) {
    text::AttributedString out;
    spAppendAttributedElement(out, element, trailingLineFeed, notes, styler);
    return out;
}

void spAppendAttributedElement(text::AttributedString& out, const SPElement& element, bool trailingLineFeed,
                               SPNotesDictionary& notes, const SPStyler& styler) {
    std::u16string t;
    const SPElement el = element.sanitized(&t);
    const SPParaMeta meta = el.paraMeta();
    spConvertElementText(t);
    const auto n = static_cast<std::int64_t>(t.size());

    // Per-unit marks and note ids, only where the element has any.
    std::vector<SPMark> marks;
    if (el.spans) marks = spMarksFromSpans(*el.spans, n, true);
    std::vector<const std::string*> noteIds;
    if (el.notes) {
        for (const SPNote& note : *el.notes) {
            // Keyed by id, so a later note with the same id replaces the earlier body, even across
            // elements.
            notes[note.id] = SPNoteMeta{note.color, note.text, note.by, note.at};
            if (noteIds.empty()) noteIds.assign(static_cast<std::size_t>(n), nullptr);
            // Where notes overlap, the later one wins: n1 over 0–4 and n2 over 2–6 leave n1 on
            // units 0–1 and n2 on 2–5. The stored pointers refer into `el`, which must outlive
            // them.
            for (std::int64_t k = std::max<std::int64_t>(note.s, 0); k < std::min(note.e, n); ++k)
                noteIds[static_cast<std::size_t>(k)] = &note.id;
        }
    }

    static const SPMark kDefault;
    auto markAt = [&](std::int64_t k) -> const SPMark& {
        return marks.empty() ? kDefault : marks[static_cast<std::size_t>(k)];
    };
    auto noteAt = [&](std::int64_t k) -> const std::string* {
        return noteIds.empty() ? nullptr : noteIds[static_cast<std::size_t>(k)];
    };
    auto sameNote = [](const std::string* a, const std::string* b) { return a == b || (a && b && *a == *b); };

    // The plain runs and the line feed share one dictionary, built once.
    std::optional<text::AttrDict> plain;
    const auto plainAttributes = [&]() -> const text::AttrDict& {
        if (!plain) plain = styler.attributes(meta, kDefault, std::nullopt);
        return *plain;
    };
    std::int64_t k = 0;
    while (k < n) {
        // A run grows while mark and note stay equal: ten units with bold over 2–5 give 0–2, 2–5
        // and 5–10.
        std::int64_t end = k + 1;
        while (end < n && markAt(end) == markAt(k) && sameNote(noteAt(end), noteAt(k))) ++end;
        const std::string* note = noteAt(k);
        const std::u16string_view run =
            std::u16string_view(t).substr(static_cast<std::size_t>(k), static_cast<std::size_t>(end - k));
        if (!note && markAt(k).isDefault())
            out.append(run, plainAttributes());
        else
            out.append(
                run, styler.attributes(meta, markAt(k), note ? std::optional<std::string_view>(*note) : std::nullopt));
        k = end;
    }
    // The line feed carries the paragraph's data without mark or note. For an empty element it is
    // the only unit that holds the tags.
    if (trailingLineFeed) out.append(u"\n", plainAttributes());
}

SPBuiltDocument spAttributedDocument(const std::vector<SPElement>& elements, SPNotesDictionary& notes,
                                     const SPStyler& styler) {
    SPBuiltDocument doc;
    for (std::size_t i = 0; i < elements.size(); ++i)
        spAppendAttributedElement(doc.text, elements[i], i + 1 < elements.size(), notes, styler);
    // The last paragraph has no line feed, so when its text is empty no unit can carry its tags
    // and they are returned in `tail`.
    if (!elements.empty()) {
        const SPElement last = elements.back().sanitized();
        if (last.text.empty()) doc.tail = last.paraMeta();
    }
    return doc;
}

void spCollectStyleRun(const text::AttrDict& attrs, text::TextRange range, std::vector<SPStyleRun>& into) {
    auto meta = SPParaMeta::fromAttributes(attrs);
    if (!meta) return;
    std::optional<std::string> note;
    if (const std::string* n = attrs.string(spKeys().note)) note = *n;
    into.push_back(SPStyleRun{range, std::move(*meta), std::move(note), spMarkFromAttributes(attrs)});
}

void spRestyle(text::AttributedString& storage, text::TextRange range, const SPStyler& styler) {
    if (range.length <= 0) return;
    std::vector<SPStyleRun> runs;
    // Runs are collected before any is rewritten, because setting attributes during the
    // enumeration would change the runs being walked. Attributes the styler doesn't produce are
    // dropped from tagged runs.
    storage.enumerateAttributes(
        range, [&](const text::AttrDict& attrs, text::TextRange r) { spCollectStyleRun(attrs, r, runs); });
    for (const SPStyleRun& run : runs)
        storage.setAttributes(
            styler.attributes(run.meta, run.mark,
                              run.noteId ? std::optional<std::string_view>(*run.noteId) : std::nullopt),
            run.range);
}

} // namespace tarn
