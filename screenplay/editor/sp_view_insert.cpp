// Structural edits: quick inserts, elements from the JavaScript layer, the
// clipboard, and notes.
#include <algorithm>

#include "core/utf.h"
#include "document/sp_build.h"
#include "editor/tarn_screenplay_view.h"

namespace tarn {

using text::TextRange;

namespace {

// The string is taken by value, so the caller's text keeps its U+2028 separators and only the copy
// that leaves the editor gets line feeds.
std::string plainText(std::u16string t) {
    std::replace(t.begin(), t.end(), char16_t(0x2028), u'\n');
    return utf16ToUtf8(t);
}

} // namespace

// Builds the edit without applying it; callers hand the result to applyEdit. Without an anchor the
// elements go to the start of the text, after an anchor that ends in a line feed they follow it,
// and after an unterminated last paragraph a line feed is added first. Returns null for an empty
// list, or when the unterminated paragraph has no metadata to style that line feed with.
std::optional<SPEdit> TarnScreenplayView::anchoredInsertion(std::vector<SPElement> elements,
                                                            std::optional<TextRange> anchor) {
    if (elements.empty()) return std::nullopt;
    const text::TextStorage& storage = textView_.storage();
    const std::u16string& s = storage.string();
    SPEdit edit;
    std::int64_t location = 0;
    std::int64_t trailing = 1;
    // The length check comes first because an empty anchor has no last character. An anchor {5, 3}
    // looks at index 7.
    const bool endsWithLineFeed =
        anchor && anchor->length >= 1 && s[static_cast<std::size_t>(anchor->end() - 1)] == u'\n';
    if (!anchor || endsWithLineFeed) {
        location = anchor ? anchor->end() : 0;
        for (const SPElement& e : elements) edit.replacement.append(spAttributedElement(e, true, notes_, styler_));
    } else {
        // An empty paragraph has no character to carry attributes, so its metadata comes from
        // tail_. The added line feed takes this metadata because it closes the old paragraph, not
        // the first new one.
        const auto meta = anchor->length >= 1 ? SPParaMeta::fromAttributes(storage.attributes(anchor->location)) : tail_;
        if (!meta) return std::nullopt;
        location = anchor->end();
        edit.replacement.append(u"\n", styler_.attributes(*meta, SPMark{}, std::nullopt));
        for (std::size_t i = 0; i < elements.size(); ++i)
            edit.replacement.append(spAttributedElement(elements[i], i + 1 < elements.size(), notes_, styler_));
        trailing = 0;
        // With no text and no line feed of its own, an empty last element leaves no character to
        // hold its metadata, so the edit carries it as the new tail.
        const SPElement last = elements.back().sanitized();
        if (last.text.empty()) edit.tail = last.paraMeta();
    }
    edit.range = TextRange{location, 0};
    // Puts the caret at the end of the last element's text. At location 10, "abc\n" gives 10 + 4 -
    // 1 = 13, before the closing line feed, while "\nabc" gives 10 + 4 - 0 = 14.
    edit.selection = TextRange{std::max(location, location + edit.replacement.length() - trailing), 0};
    return edit;
}

// An empty paragraph is converted in place, while one with text is left alone and gets a new
// element after it. Both ways the caret is placed last, because applying the edit sets a selection
// of its own.
void TarnScreenplayView::insertQuick(SPQuick quick) {
    if (props_.readOnly) return;
    ensureTail();
    const std::string name = quick == SPQuick::cut ? "Střih" : "Ticho";
    const std::u16string quickText = utf8ToUtf16(spQuickText(quick));
    const SPCaretParagraph p = caretParagraph();
    const text::TextStorage& storage = textView_.storage();
    // A paragraph in the middle of the text still holds its line feed when empty, so length 1 has
    // to be checked as well as length 0.
    const bool empty = p.length == 0 || (p.length == 1 && storage.string()[static_cast<std::size_t>(p.start)] == u'\n');
    if (empty) {
        applyElementType(spQuickType(quick));
        // The start is read again after the type change instead of reusing p, which describes the
        // text before it.
        const std::int64_t start = caretParagraph().start;
        ensureTail();
        if (auto edit = spMakeEdit(textView_.storage(), {start, 0}, quickText, typingMark_, tail_, ids_, styler_))
            applyEdit(*edit, name);
        textView_.setSelectedRange({start + spQuickCaretOffset(quick), 0});
    } else {
        SPElement element;
        element.id = ids_.nextElementId();
        element.type = std::string(rawName(spQuickType(quick)));
        element.text = std::string(spQuickText(quick));
        const std::string id = element.id;
        auto edit = anchoredInsertion({element}, p.range());
        if (!edit) return;
        applyEdit(*edit, name);
        // The element is found by its id because its offset depends on whether anchoredInsertion
        // had to put a line feed in front of it.
        if (auto at = offsetOfElement(id)) textView_.setSelectedRange({*at + spQuickCaretOffset(quick), 0});
    }
    scrollSelectionToVisible();
    afterChange();
}

void TarnScreenplayView::insertElementList(const std::optional<std::string>& afterId,
                                           const std::vector<SPElement>& elements) {
    if (elements.empty()) return;
    ensureTail();
    const text::TextStorage& storage = textView_.storage();
    std::unordered_set<std::string> used;
    // Ids must be unique across the text and within the list itself. If the text holds "n" and the
    // list brings "n", "m", "m", the first and third get new ids and the second keeps its own.
    for (const SPElement& e : spReadElements(storage, tail_, notes_)) used.insert(e.id);
    std::vector<SPElement> prepared;
    prepared.reserve(elements.size());
    for (const SPElement& e : elements) {
        SPElement clean = e.sanitized();
        if (clean.id.empty() || used.count(clean.id)) clean.id = ids_.nextElementId();
        used.insert(clean.id);
        // Colours are registered before anchoredInsertion builds the styled text, since it passes
        // this styler along.
        if (clean.notes)
            for (const SPNote& n : *clean.notes) styler_.noteColors[n.id] = n.color;
        prepared.push_back(std::move(clean));
    }
    // An afterId that is not found leaves the anchor empty, which inserts at the start of the
    // text; no afterId at all means after the last paragraph.
    std::optional<TextRange> anchor;
    if (afterId) {
        if (auto at = offsetOfElement(*afterId)) anchor = paragraphAt(*at).range();
    } else {
        anchor = spParagraphRanges(storage.string()).back();
    }
    if (auto edit = anchoredInsertion(std::move(prepared), anchor)) applyEdit(*edit, "Vložit");
}

// Copying works in a read-only view too, and a cut there only copies. The plain text is always put
// on the pasteboard, the elements only if they could be encoded.
void TarnScreenplayView::copySelection(bool cut) {
    const TextRange sel = textView_.selectedRange();
    if (sel.length <= 0) return;
    const text::AttributedString piece = textView_.storage().substring(sel);
    SPPasteboardItem item;
    item[kSPPlainTextType] = plainText(piece.string());
    if (auto json = spEncodeElements(spReadElements(piece, std::nullopt, notes_))) item[kSPElementsType] = *json;
    pasteboard_->setItem(item);
    if (cut && !props_.readOnly) structuredEdit(sel, u"", "Vyjmout");
}

void TarnScreenplayView::pasteFromPasteboard() {
    if (props_.readOnly) return;
    if (auto data = pasteboard_->data(kSPElementsType)) {
        auto elements = spDecodeElements(*data);
        // A single element falls through to the plain text, so a few words copied out of one
        // paragraph join the paragraph at the caret instead of starting a new one.
        if (elements && elements->size() >= 2) {
            pasteElements(*elements);
            return;
        }
    }
    const auto text = pasteboard_->string();
    if (!text || text->empty()) return;
    structuredEdit(textView_.selectedRange(), utf8ToUtf16(*text), "Vložit");
}

void TarnScreenplayView::pasteElements(const std::vector<SPElement>& elements) {
    SPUndoManager& history = textView_.history();
    // Deleting the selection, splitting the paragraph and inserting are separate edits; the group
    // makes them one undo step. A return added below must still close the group.
    history.beginUndoGrouping();
    if (textView_.selectedRange().length > 0) structuredEdit(textView_.selectedRange(), u"", "Vložit");
    const SPCaretParagraph p = caretParagraph();

    std::vector<SPElement> prepared;
    prepared.reserve(elements.size());
    for (const SPElement& e : elements) {
        SPElement clean = e.sanitized();
        // Pasted elements and notes get new ids even if theirs look free, since the originals may
        // still be in the text. A kept note id would make both copies share one body in notes_.
        clean.id = ids_.nextElementId();
        if (clean.notes)
            for (SPNote& n : *clean.notes) n.id = ids_.nextNoteId();
        prepared.push_back(std::move(clean));
    }

    std::optional<TextRange> anchor;
    // At the start of a paragraph with text the elements go before it, so the anchor is the
    // paragraph above, or none at the top of the text. An empty paragraph fails this test and is
    // handled as a caret at the end.
    if (p.caret == p.start && p.contentLength >= 1) {
        if (p.caret > 0) anchor = paragraphAt(p.caret - 1).range();
    } else if (p.caret == p.start + p.contentLength) {
        anchor = p.range();
    } else {
        // Splits the paragraph and anchors on its first half. With "abcd" at 0 and the caret at 2,
        // the text becomes "ab\ncd", the caret stands at 3, and the paragraph at 2 is {0, 3}, so
        // the elements land between the halves.
        structuredEdit({p.caret, 0}, u"\n", "Vložit");
        anchor = paragraphAt(textView_.selectedRange().location - 1).range();
    }
    for (const SPElement& e : prepared)
        if (e.notes)
            for (const SPNote& n : *e.notes) styler_.noteColors[n.id] = n.color;
    ensureTail();
    if (auto edit = anchoredInsertion(std::move(prepared), anchor)) applyEdit(*edit, "Vložit");
    history.endUndoGrouping();
    history.setActionName("Vložit");
}

void TarnScreenplayView::sendNoteRequest() {
    if (props_.readOnly) return;
    const auto r = noteTargetRange();
    if (!r) return;
    const SPCaretParagraph p = paragraphAt(r->location);
    const std::int64_t s = std::max(r->location, p.start);
    const std::int64_t e = std::min(r->end(), p.start + p.contentLength);
    if (e - s <= 0 || !p.meta) return;
    // Keeps both the absolute range and the offsets within the paragraph. A target at 16 to 20 in
    // a paragraph starting at 16 is sent as 0 to 4, and textLoads_ later tells attachNote whether
    // the absolute range still holds.
    pendingNote_ = PendingNote{{s, e - s}, p.meta->id, s - p.start, e - p.start, textLoads_};
    const std::u16string t = textView_.storage().string().substr(static_cast<std::size_t>(s), static_cast<std::size_t>(e - s));
    dispatch("onNoteRequest",
             Json{{"elementId", p.meta->id}, {"start", s - p.start}, {"end", e - p.start}, {"text", plainText(t)}});
}

std::optional<TextRange> TarnScreenplayView::pendingNoteRange() const {
    if (!pendingNote_) return std::nullopt;
    return pendingNote_->range;
}

void TarnScreenplayView::attachNote(const std::optional<std::string>& id, const std::string& color,
                                    const std::string& text, const std::optional<std::string>& by,
                                    const std::optional<std::string>& at) {
    // The request is used up before any early return, so a later call cannot pick it up again.
    const std::optional<PendingNote> pending = std::move(pendingNote_);
    pendingNote_.reset();
    if (props_.readOnly) return;
    std::optional<TextRange> r;
    if (pending) {
        r = pending->range;
        // A document from the JavaScript layer may have moved the paragraph;
        // find it again by its id where the offsets still fit.
        if (pending->textLoads != textLoads_) {
            if (auto start = offsetOfElement(pending->elementId)) {
                const SPCaretParagraph p = paragraphAt(*start);
                if (pending->end <= p.contentLength) r = TextRange{p.start + pending->start, pending->end - pending->start};
            }
        }
    } else {
        r = noteTargetRange();
    }
    if (!r) return;
    const text::TextStorage& storage = textView_.storage();
    // A remembered range can be older than the text, so it is checked against the current length
    // before the paragraph lookup.
    if (r->end() > storage.length()) return;
    const SPCaretParagraph p = paragraphAt(r->location);
    const std::int64_t s = std::max(r->location, p.start);
    const std::int64_t e = std::min(r->end(), p.start + p.contentLength);
    if (e - s <= 0) return;
    const std::string noteId = id ? *id : ids_.nextNoteId();
    // The text carries only the note's id. The body and colour are stored under it first, so they
    // are there when the attribute edit restyles the range.
    notes_[noteId] = SPNoteMeta{color, text, by, at};
    styler_.noteColors[noteId] = color;
    // The callback holds noteId by reference, so it has to run before this method returns.
    attributeEdit({s, e - s}, "Poznámka", [&noteId](text::AttributedString& copy) {
        copy.addAttribute(spKeys().note, noteId, {0, copy.length()});
    });
}

} // namespace tarn
