// Editor commands: decoding and dispatch, formatting, element types, dual
// dialogue, page breaks, navigation, insertion, the clipboard and notes.
#include "editor/sp_editor_commands.h"

#include <algorithm>
#include <cmath>

#include "core/scheduler.h"
#include "core/utf.h"
#include "document/sp_build.h"
#include "document/sp_palette.h"
#include "editor/sp_command.h"
#include "editor/sp_editor.h"

namespace tarn {

using text::TextRange;

namespace {

// These three types may follow one another in a dialogue run. dualRunAt stops at the first
// paragraph of some other type.
bool inDialogueRun(SPElementType t) {
    return t == SPElementType::character || t == SPElementType::parenthetical || t == SPElementType::dialogue;
}

// Ranges that merely touch count as no overlap: {0, 3} and {3, 2} give s = 3 and e = 3, so
// nothing. {2, 5} and {4, 10} give {4, 3}.
std::optional<TextRange> intersection(TextRange a, TextRange b) {
    const std::int64_t s = std::max(a.location, b.location);
    const std::int64_t e = std::min(a.end(), b.end());
    if (e <= s) return std::nullopt;
    return TextRange{s, e - s};
}

} // namespace

namespace {

// U+2028 is a line break inside a paragraph. Text leaving the editor gets an ordinary newline
// instead; the argument is taken by value, so the caller's string keeps its separators.
std::string plainText(std::u16string t) {
    std::replace(t.begin(), t.end(), char16_t(0x2028), u'\n');
    return utf16ToUtf8(t);
}

} // namespace

// Runs on the main thread. A command that decodes but lacks a field it needs, such as setType
// without a type, is dropped without a log line; only undecodable JSON and unknown kinds are
// logged.
void SPEditorCommands::runCommand(std::string_view json) {
    TARN_DCHECK_ON_MAIN_THREAD();
    auto decoded = spDecodeCommand(json);
    if (!decoded) {
        log().error("Neplatný příkaz editoru");
        return;
    }
    const SPCommand& c = *decoded;
    const std::string& k = c.kind;
    if (k == "setType") {
        if (c.type)
            if (auto t = spElementTypeFromRaw(*c.type)) applyElementType(*t);
    } else if (k == "toggleMark") {
        if (c.mark) applyMarkToggle(*c.mark);
    } else if (k == "highlight") {
        applyHighlight(c.color);
    } else if (k == "setTextSize") {
        // NaN has to be stopped here, because clamp and round would pass it on to the integer
        // cast, where it has no defined result.
        if (c.size && std::isfinite(*c.size)) {
            // Sizes far outside 8 … 36 all clamp alike; keep the rounding inside 64 bits.
            const double r = std::round(std::clamp(*c.size, -1e6, 1e6));
            applyTextSize(static_cast<std::int64_t>(r));
        }
    } else if (k == "quick") {
        if (c.action)
            if (auto q = spQuickFromRaw(*c.action)) insertQuick(*q);
    } else if (k == "setDual") {
        if (c.elementId) applyDual(*c.elementId, c.on);
    } else if (k == "toggleDual") {
        flipDualAtCaret();
    } else if (k == "setTextColor") {
        applyTextColor(c.color);
    } else if (k == "align") {
        // Without an align value the covered paragraphs lose their explicit alignment.
        applyAlignment(c.align ? spAlignFromRaw(*c.align) : std::nullopt);
    } else if (k == "addNote") {
        // A command with no note object still attaches a note, yellow and with empty text.
        const SPNoteIn note = c.note.value_or(SPNoteIn{});
        attachNote(note.id, note.color.value_or("yellow"), note.text.value_or(""), note.by, note.at);
    } else if (k == "insertElements") {
        insertElementList(c.afterId, c.elements.value_or(std::vector<SPElement>{}));
    } else if (k == "scrollTo") {
        if (c.elementId) geometry().scrollToElement(*c.elementId, c.offset, c.select);
    } else if (k == "focus") {
        host().becomeFirstResponder();
    } else if (k == "blur") {
        host().resignFirstResponder();
    } else if (k == "undo") {
        typing().performUndo();
    } else if (k == "redo") {
        typing().performRedo();
    } else if (k == "requestNote") {
        sendNoteRequest();
    } else if (k == "togglePageBreak") {
        flipPageBreak();
    } else if (k == "endEditing") {
        // Differs from blur in the flush. Focus is given up first, so a change made synchronously
        // while editing ends is already in place when the patch goes out.
        host().resignFirstResponder();
        patches().flushPatch();
    } else if (k == "find") {
        if (host().hasFindInteraction()) host().presentFindNavigator(false);
    } else {
        log().error("Neznámý příkaz editoru: ", k);
    }
}

// Paragraph data lives in two places: on the characters of each stored paragraph, and in
// document().tail() for an empty last paragraph, which has no characters to carry it. ensureTail
// comes first so that the second case has something to change.
void SPEditorCommands::applyElementType(SPElementType type) {
    if (props().readOnly) return;
    document().ensureTail();
    const text::TextStorage& storage = textView().storage();
    const auto covered = spParagraphRangesCovering(textView().selectedRange(), storage);
    // The selection lies wholly in the empty last paragraph. There is no text to edit, so the tail
    // is changed directly and its undo step is registered by hand.
    if (covered.size() == 1 && covered.front().length == 0) {
        if (!document().tail()) return;
        const SPParaMeta kept = *document().tail();
        document().tail()->type = type;
        // The old tail is captured by value and restored whole. Going through weakly makes the
        // step do nothing if the undo history outlives the editor.
        textView().history().registerUndo(this, view().weakly([kept](SPEditor& v) {
            v.document().tail() = kept;
            v.typing().afterChange();
        }));
        typing().afterChange();
        return;
    }
    const TextRange r{covered.front().location, covered.back().end() - covered.front().location};
    // A selection running into the empty last paragraph changes that one through the tail, since
    // the attribute edit below reaches characters only.
    if (covered.back().length == 0 && document().tail()) document().tail()->type = type;
    if (r.length <= 0) return;
    // The callback gets a copy of just the characters in r, so its offsets start at 0 and the
    // paragraphs are looked up again inside the copy.
    typing().attributeEdit(r, "Typ prvku", [type](text::AttributedString& copy) {
        for (const TextRange& para : spParagraphRanges(copy.string())) {
            if (para.length <= 0) continue;
            auto meta = SPParaMeta::fromAttributes(copy.attributes(para.location));
            if (!meta) continue;
            meta->type = type;
            // The dual flag belongs to character paragraphs, the one type applyDual sets it on, so
            // it must not survive a change to another type.
            if (type != SPElementType::character) meta->dual = false;
            meta->apply(copy, para);
        }
    });
}

void SPEditorCommands::applyMarkToggle(std::string_view mark) {
    if (props().readOnly) return;
    const SPAttributeKeys& keys = spKeys();
    // Whatever is not b, i or x counts as u, here and in the caret branch below.
    const text::AttrKey key = mark == "b" ? keys.b : mark == "i" ? keys.i : mark == "x" ? keys.x : keys.u;
    const TextRange sel = textView().selectedRange();
    if (sel.length > 0) {
        const std::u16string& s = textView().storage().string();
        // The mark is removed only if the whole selection already has it. With "ab" marked and "c"
        // not, the first toggle marks all three characters and the second clears all three.
        bool allSet = true;
        textView().storage().enumerateAttribute(key, sel, [&](const text::AttrValue* v, TextRange run, bool& stop) {
            // A line feed that forms its own run shows no formatting, so an unmarked one between
            // two fully marked paragraphs must not make the selection look partly marked.
            if (run.length == 1 && s[static_cast<std::size_t>(run.location)] == u'\n') return;
            const bool* b = v ? v->asBool() : nullptr;
            if (!(b && *b)) {
                allSet = false;
                stop = true;
            }
        });
        typing().attributeEdit(sel, "Formát", [&](text::AttributedString& copy) {
            if (allSet)
                copy.removeAttribute(key, {0, copy.length()});
            else
                copy.addAttribute(key, true, {0, copy.length()});
        });
        return;
    }
    // With a bare caret there is no text to format, so the toggle goes into the marks kept for the
    // next typed characters.
    if (mark == "b")
        typing().typingMark().b = !typing().typingMark().b;
    else if (mark == "i")
        typing().typingMark().i = !typing().typingMark().i;
    else if (mark == "x")
        typing().typingMark().x = !typing().typingMark().x;
    else
        typing().typingMark().u = !typing().typingMark().u;
    // No text edit happens in this branch, so the typing attributes are refreshed and the
    // selection is reported explicitly, in that order, to let the report follow the new marks.
    typing().refreshTypingAttributes();
    document().reportSelection();
}

// With a bare caret this covers the whole content of the caret paragraph, and in an empty
// paragraph it does nothing. No name removes the highlight.
void SPEditorCommands::applyHighlight(const std::optional<std::string>& name) {
    if (props().readOnly) return;
    const auto r = noteTargetRange();
    if (!r || r->length <= 0) return;
    typing().attributeEdit(*r, "Zvýraznění", [&](text::AttributedString& copy) {
        if (name)
            copy.addAttribute(spKeys().hl, *name, {0, copy.length()});
        else
            copy.removeAttribute(spKeys().hl, {0, copy.length()});
    });
}

// A colour that the palette lookup does not resolve is handled like no colour: the attribute is
// removed, and the unknown value is not stored.
void SPEditorCommands::applyTextColor(const std::optional<std::string>& color) {
    const std::optional<std::string> palette = color ? spPaletteColor(*color) : std::nullopt;
    if (!palette) return applyTextElementAttribute(spKeys().color, nullptr, "Barva textu");
    const text::AttrValue value(*palette);
    applyTextElementAttribute(spKeys().color, &value, "Barva textu");
}

// The normal size is represented by the absence of the attribute, so choosing it removes whatever
// was set. Other sizes are limited to the allowed range before they are stored.
void SPEditorCommands::applyTextSize(std::int64_t size) {
    if (size == kSPNormalTextSize) return applyTextElementAttribute(spKeys().size, nullptr, "Velikost písma");
    const text::AttrValue value(std::clamp(size, kSPMinTextSize, kSPMaxTextSize));
    applyTextElementAttribute(spKeys().size, &value, "Velikost písma");
}

// Changes text elements only; other paragraphs inside the selection are left as they are. The key
// must be the size or the colour key, because the caret branch takes any key but size for colour.
void SPEditorCommands::applyTextElementAttribute(const text::AttrKey& key, const text::AttrValue* value,
                                                 const std::string& actionName) {
    if (props().readOnly) return;
    const auto r = noteTargetRange();
    // Reached when the caret stands in a paragraph without content. The value is then kept for the
    // next typed characters, provided the paragraph is a text element. A caret in a filled
    // paragraph restyles that whole paragraph instead.
    if (!r) {
        const auto meta = document().spCaretParaMeta();
        if (!meta || meta->type != SPElementType::text) return;
        if (key == spKeys().size) {
            const std::int64_t* v = value ? value->asInt() : nullptr;
            typing().typingMark().size = v ? std::optional<std::int64_t>(*v) : std::nullopt;
        } else {
            const std::string* v = value ? value->asString() : nullptr;
            typing().typingMark().color = v ? std::optional<std::string>(*v) : std::nullopt;
        }
        typing().refreshTypingAttributes();
        document().reportSelection();
        return;
    }
    const text::TextStorage& storage = textView().storage();
    // Offsets are kept relative to r, because the edit callback works on a copy that starts there.
    // With r {10, 20} and paragraph content {15, 30}, the overlap is {15, 15} and the kept range
    // {5, 15}.
    std::vector<TextRange> kept;
    for (const TextRange& para : spParagraphRangesCovering(*r, storage)) {
        if (para.length <= 0) continue;
        const auto meta = SPParaMeta::fromAttributes(storage.attributes(para.location));
        if (!meta || meta->type != SPElementType::text) continue;
        if (auto i = intersection(*r, spParagraphContent(para, storage)))
            kept.push_back(TextRange{i->location - r->location, i->length});
    }
    // Leaving here keeps a selection without text elements from producing an edit that changes
    // nothing.
    if (kept.empty()) return;
    // One edit spans all of r even if only parts of it change, so several paragraphs are restyled
    // under a single action.
    typing().attributeEdit(*r, actionName, [&](text::AttributedString& copy) {
        for (const TextRange& k : kept) {
            if (value)
                copy.addAttribute(key, *value, k);
            else
                copy.removeAttribute(key, k);
        }
    });
}

void SPEditorCommands::applyAlignment(std::optional<SPAlign> align) {
    if (props().readOnly) return;
    const text::TextStorage& storage = textView().storage();
    // An empty last paragraph has no characters to carry an alignment, so it is left out. If
    // nothing else is covered, the command ends without an edit.
    std::vector<TextRange> covered;
    for (const TextRange& p : spParagraphRangesCovering(textView().selectedRange(), storage))
        if (p.length > 0) covered.push_back(p);
    if (covered.empty()) return;
    const TextRange r{covered.front().location, covered.back().end() - covered.front().location};
    typing().attributeEdit(r, "Zarovnání", [align](text::AttributedString& copy) {
        for (const TextRange& para : spParagraphRanges(copy.string())) {
            if (para.length <= 0) continue;
            auto meta = SPParaMeta::fromAttributes(copy.attributes(para.location));
            if (!meta) continue;
            meta->align = align;
            meta->apply(copy, para);
        }
    });
}

// Looks through the stored paragraphs for the id and stops at the first match. An absent `on`
// means off.
void SPEditorCommands::applyDual(const std::string& elementId, std::optional<bool> on) {
    if (props().readOnly) return;
    const text::TextStorage& storage = textView().storage();
    for (const TextRange& para : spParagraphRanges(storage)) {
        if (para.length <= 0) continue;
        auto meta = SPParaMeta::fromAttributes(storage.attributes(para.location));
        if (!meta || meta->id != elementId) continue;
        const bool want = on.value_or(false);
        // Other element types, and a flag that already has the wanted value, cause no edit.
        if (meta->type == SPElementType::character && meta->dual != want) {
            meta->dual = want;
            const SPParaMeta m = *meta;
            typing().attributeEdit(para, "Dvojitý dialog", [&m](text::AttributedString& copy) {
                m.apply(copy, {0, copy.length()});
            });
            // The elements are read again after the edit, so the sides are worked out with the new
            // flag.
            document().refreshDualSides(spReadElements(textView().storage(), document().tail(), document().notes()));
        }
        return;
    }
}

// The caret may be anywhere in the dialogue run. spDualPartner picks the element whose flag is to
// change, and its isNew becomes the new value. The read-only check is left to applyDual.
void SPEditorCommands::flipDualAtCaret() {
    const auto run = dualRunAt(textView().selectedRange().location);
    if (!run) return;
    const auto partner = spDualPartner(run->items, run->index);
    if (!partner) return;
    applyDual(partner->id, partner->isNew);
}

// Collects the unbroken stretch of dialogue-type paragraphs around the position, which may hold
// several characters. For action, character, dialogue, character, dialogue with the position in
// the second character, the run has four items and index 2. Outside such a stretch the result is
// empty.
std::optional<SPEditorCommands::SPDualRun> SPEditorCommands::dualRunAt(std::int64_t position) const {
    const text::TextStorage& storage = textView().storage();
    const text::TextStorage& s = storage;
    const std::int64_t length = storage.length();
    if (position < 0) return std::nullopt;
    // Walked paragraph by paragraph from the position, so the cost is the run's, not the document's.
    const TextRange at = spParagraphAt(std::min(position, length), s);
    // A position at or past the end of the text lies inside no range, yet it still counts as
    // belonging to the last paragraph.
    const bool contains = at.contains(position) || (at.length == 0 && at.location == position);
    if (!contains && position < length) return std::nullopt;
    // An empty paragraph has no attributes to read, so its data comes from the tail.
    auto metaOf = [&](TextRange p) {
        return p.length > 0 ? SPParaMeta::fromAttributes(storage.attributes(p.location)) : document().tail();
    };
    auto itemOf = [](const SPParaMeta& m) { return SPDualItem{m.id, m.type, m.dual, m.pageBreak}; };
    const auto meta = metaOf(at);
    if (!meta || !inDialogueRun(meta->type)) return std::nullopt;

    std::vector<SPDualItem> before;
    // p.location - 1 is the last character of the preceding paragraph, so each round moves back by
    // exactly one paragraph.
    for (TextRange p = at; p.location > 0;) {
        p = spParagraphAt(p.location - 1, s);
        const auto m = metaOf(p);
        if (!m || !inDialogueRun(m->type)) break;
        before.push_back(itemOf(*m));
    }
    SPDualRun run;
    run.items.assign(before.rbegin(), before.rend());
    // The number of paragraphs before the position is also the index of the paragraph pushed next.
    run.index = static_cast<std::int64_t>(run.items.size());
    run.items.push_back(itemOf(*meta));
    // Only a paragraph closed by a line feed has a successor. After the final line feed that
    // successor is the empty last paragraph, whose zero length then ends the loop.
    for (TextRange p = at; p.length > 0 && s.characterAt(p.end() - 1) == u'\n';) {
        p = spParagraphAt(p.end(), s);
        const auto m = metaOf(p);
        if (!m || !inDialogueRun(m->type)) break;
        run.items.push_back(itemOf(*m));
    }
    return run;
}

// A caret in stored text changes the paragraph's attributes through an edit. In the empty last
// paragraph the flag sits in the tail, so it is flipped in place and afterChange is called
// directly.
void SPEditorCommands::flipPageBreak() {
    if (props().readOnly) return;
    const SPCaretParagraph p = document().caretParagraph();
    if (p.length > 0 && p.meta) {
        SPParaMeta m = *p.meta;
        m.pageBreak = !m.pageBreak;
        typing().attributeEdit(p.range(), "Zlom stránky", [&m](text::AttributedString& copy) {
            m.apply(copy, {0, copy.length()});
        });
    } else if (document().tail()) {
        document().tail()->pageBreak = !document().tail()->pageBreak;
        typing().afterChange();
    }
}

// Shared by notes, highlight, text colour and size. A selection may span several paragraphs, so
// callers that need a single one cut it down themselves.
std::optional<TextRange> SPEditorCommands::noteTargetRange() const {
    const TextRange sel = textView().selectedRange();
    if (sel.length > 0) return sel;
    const SPCaretParagraph p = document().caretParagraph();
    if (p.contentLength >= 1) return p.content();
    return std::nullopt;
}

// Builds an edit that puts the elements after the anchor paragraph, or at the start of the
// document without an anchor. Nothing is applied here. The caller must have ensured the tail if
// the anchor may be the empty last paragraph.
std::optional<SPEdit> SPEditorCommands::anchoredInsertion(std::vector<SPElement> elements,
                                                          std::optional<TextRange> anchor) {
    if (elements.empty()) return std::nullopt;
    const text::TextStorage& storage = textView().storage();
    const std::u16string& s = storage.string();
    SPEdit edit;
    std::int64_t location = 0;
    // Number of characters between the end of the last inserted text and the end of the
    // replacement: 1 when the replacement closes with a line feed, 0 when it does not.
    std::int64_t trailing = 1;
    const bool endsWithLineFeed =
        anchor && anchor->length >= 1 && s[static_cast<std::size_t>(anchor->end() - 1)] == u'\n';
    // The insertion point is at the start of a line, so every element brings its own closing line
    // feed and the text after it stays a separate paragraph.
    if (!anchor || endsWithLineFeed) {
        location = anchor ? anchor->end() : 0;
        for (const SPElement& e : elements)
            edit.replacement.append(spAttributedElement(e, true, document().notes(), styler()));
    } else {
        const auto meta =
            anchor->length >= 1 ? SPParaMeta::fromAttributes(storage.attributes(anchor->location)) : document().tail();
        if (!meta) return std::nullopt;
        location = anchor->end();
        // This line feed closes the anchor paragraph, so it carries that paragraph's attributes,
        // not those of the first new element. The last new element then goes without one, as the
        // anchor did before.
        edit.replacement.append(u"\n", styler().attributes(*meta, SPMark{}, std::nullopt));
        for (std::size_t i = 0; i < elements.size(); ++i)
            edit.replacement.append(
                spAttributedElement(elements[i], i + 1 < elements.size(), document().notes(), styler()));
        trailing = 0;
        const SPElement last = elements.back().sanitized();
        // An empty last element leaves no characters to hold its type and id, so they travel in
        // the edit's tail.
        if (last.text.empty()) edit.tail = last.paraMeta();
    }
    edit.range = TextRange{location, 0};
    // Puts the caret behind the last inserted text. "AB" plus line feed at 5 gives 5 + 3 - 1 = 7;
    // a line feed plus "AB" at 4 gives 4 + 3 - 0 = 7.
    edit.selection = TextRange{std::max(location, location + edit.replacement.length() - trailing), 0};
    return edit;
}

// An empty caret paragraph is turned into the quick element and filled. Otherwise a new element
// goes in after the whole caret paragraph, wherever in it the caret stands.
void SPEditorCommands::insertQuick(SPQuick quick) {
    if (props().readOnly) return;
    document().ensureTail();
    const std::string name = quick == SPQuick::cut ? "Střih" : "Ticho";
    const std::u16string quickText = utf8ToUtf16(spQuickText(quick));
    const SPCaretParagraph p = document().caretParagraph();
    const text::TextStorage& storage = textView().storage();
    const bool empty = p.length == 0 || (p.length == 1 && storage.string()[static_cast<std::size_t>(p.start)] == u'\n');
    if (empty) {
        applyElementType(spQuickType(quick));
        const std::int64_t start = document().caretParagraph().start;
        // spMakeEdit is handed the tail, so it is ensured again after the type change.
        document().ensureTail();
        if (auto edit = spMakeEdit(textView().storage(), {start, 0}, quickText, typing().typingMark(),
                                   document().tail(), document().ids(), styler()))
            typing().applyEdit(*edit, name);
        textView().setSelectedRange({start + spQuickCaretOffset(quick), 0});
    } else {
        SPElement element;
        element.id = document().ids().nextElementId();
        element.type = std::string(rawName(spQuickType(quick)));
        element.text = std::string(spQuickText(quick));
        const std::string id = element.id;
        auto edit = anchoredInsertion({element}, p.range());
        if (!edit) return;
        typing().applyEdit(*edit, name);
        // The new element is found by its id, because its start depends on whether the anchor
        // paragraph ended with a line feed.
        if (auto at = document().offsetOfElement(id)) textView().setSelectedRange({*at + spQuickCaretOffset(quick), 0});
    }
    geometry().scrollSelectionToVisible();
    typing().afterChange();
}

void SPEditorCommands::insertElementList(const std::optional<std::string>& afterId,
                                         const std::vector<SPElement>& elements) {
    if (elements.empty()) return;
    document().ensureTail();
    const text::TextStorage& storage = textView().storage();
    // Holds the document's ids and then each id handed out below, so repeats within the list are
    // caught too. If the document has a, the list a, b, b becomes a new id, b and another new id.
    std::unordered_set<std::string> used;
    for (const SPElement& e : spReadElements(storage, document().tail(), document().notes())) used.insert(e.id);
    std::vector<SPElement> prepared;
    prepared.reserve(elements.size());
    for (const SPElement& e : elements) {
        SPElement clean = e.sanitized();
        if (clean.id.empty() || used.count(clean.id)) clean.id = document().ids().nextElementId();
        used.insert(clean.id);
        // The colours must reach the styler before anchoredInsertion, which uses it to build the
        // attributed text.
        if (clean.notes)
            for (const SPNote& n : *clean.notes) styler().noteColors[n.id] = n.color;
        prepared.push_back(std::move(clean));
    }
    std::optional<TextRange> anchor;
    // With an id, the list goes after that element; an id that is not found leaves the anchor
    // empty, which means the start of the document. Without an id, the list goes after the last
    // paragraph.
    if (afterId) {
        if (auto at = document().offsetOfElement(*afterId)) anchor = document().paragraphAt(*at).range();
    } else {
        anchor = spParagraphRanges(storage).back();
    }
    if (auto edit = anchoredInsertion(std::move(prepared), anchor)) typing().applyEdit(*edit, "Vložit");
}

// Puts two forms on the pasteboard as one item: plain text for other programs and the encoded
// elements for pasteFromPasteboard. The elements are left out if they cannot be encoded.
void SPEditorCommands::copySelection(bool cut) {
    const TextRange sel = textView().selectedRange();
    if (sel.length <= 0) return;
    const text::AttributedString piece = textView().storage().substring(sel);
    SPPasteboardItem item;
    item[kSPPlainTextType] = plainText(piece.string());
    if (auto json = spEncodeElements(spReadElements(piece, std::nullopt, document().notes())))
        item[kSPElementsType] = *json;
    view().pasteboard().setItem(item);
    // The text is deleted after the pasteboard has its copy. In a read-only editor a cut still
    // copies but removes nothing.
    if (cut && !props().readOnly) typing().structuredEdit(sel, u"", "Vyjmout");
}

void SPEditorCommands::pasteFromPasteboard() {
    if (props().readOnly) return;
    if (auto data = view().pasteboard().data(kSPElementsType)) {
        auto elements = spDecodeElements(*data);
        // A single copied element is pasted as plain text, so a few words join the paragraph at
        // the caret and do not become one of their own. Elements that fail to decode take the same
        // path.
        if (elements && elements->size() >= 2) {
            pasteElements(*elements);
            return;
        }
    }
    const auto text = view().pasteboard().string();
    if (!text || text->empty()) return;
    typing().structuredEdit(textView().selectedRange(), utf8ToUtf16(*text), "Vložit");
}

// Deleting the selection, splitting the paragraph and inserting the elements form one undo group.
// The caret paragraph is read after the deletion, since that moves the text. The read-only check
// is the caller's.
void SPEditorCommands::pasteElements(const std::vector<SPElement>& elements) {
    SPUndoManager& history = textView().history();
    history.beginUndoGrouping();
    if (textView().selectedRange().length > 0) typing().structuredEdit(textView().selectedRange(), u"", "Vložit");
    const SPCaretParagraph p = document().caretParagraph();

    std::vector<SPElement> prepared;
    prepared.reserve(elements.size());
    for (const SPElement& e : elements) {
        SPElement clean = e.sanitized();
        // Ids are replaced without looking at the old ones, because the copied original may still
        // be in the document. Note ids are renewed for the same reason.
        clean.id = document().ids().nextElementId();
        if (clean.notes)
            for (SPNote& n : *clean.notes) n.id = document().ids().nextNoteId();
        prepared.push_back(std::move(clean));
    }

    std::optional<TextRange> anchor;
    // At the start of a filled paragraph the elements go before it, so the anchor is the paragraph
    // above, or none at the start of the document. An empty paragraph falls to the next case and
    // is kept above the pasted elements.
    if (p.caret == p.start && p.contentLength >= 1) {
        if (p.caret > 0) anchor = document().paragraphAt(p.caret - 1).range();
    } else if (p.caret == p.start + p.contentLength) {
        anchor = p.range();
    } else {
        // In mid-paragraph the text is split first, and the first half becomes the anchor. With
        // "ABCD" at 10 and the caret at 12, the line feed lands at 12 and the caret at 13, so
        // position 12 finds the first half {10, 3}.
        typing().structuredEdit({p.caret, 0}, u"\n", "Vložit");
        anchor = document().paragraphAt(textView().selectedRange().location - 1).range();
    }
    for (const SPElement& e : prepared)
        if (e.notes)
            for (const SPNote& n : *e.notes) styler().noteColors[n.id] = n.color;
    document().ensureTail();
    if (auto edit = anchoredInsertion(std::move(prepared), anchor)) typing().applyEdit(*edit, "Vložit");
    history.endUndoGrouping();
    history.setActionName("Vložit");
}

// A note covers one paragraph, so the target is cut to the content of the one it starts in. With a
// paragraph at 10 holding 20 characters and a selection {12, 30}, the range is {12, 18} and the
// reported offsets are 2 and 20.
void SPEditorCommands::sendNoteRequest() {
    if (props().readOnly) return;
    const auto r = noteTargetRange();
    if (!r) return;
    const SPCaretParagraph p = document().paragraphAt(r->location);
    const std::int64_t s = std::max(r->location, p.start);
    const std::int64_t e = std::min(r->end(), p.start + p.contentLength);
    if (e - s <= 0 || !p.meta) return;
    // Stored before the event goes out, so an addNote sent straight from the event handler already
    // finds it. The textLoads count lets attachNote tell whether the document was loaded again in
    // between.
    pendingNote_ = PendingNote{{s, e - s}, p.meta->id, s - p.start, e - p.start, document().textLoads()};
    const std::u16string t =
        textView().storage().string().substr(static_cast<std::size_t>(s), static_cast<std::size_t>(e - s));
    view().dispatch(
        "onNoteRequest",
        Json{{"elementId", p.meta->id}, {"start", s - p.start}, {"end", e - p.start}, {"text", plainText(t)}});
}

// The range as it was at the request. It stays until attachNote takes it or another request
// replaces it.
std::optional<TextRange> SPEditorCommands::pendingNoteRange() const {
    if (!pendingNote_) return std::nullopt;
    return pendingNote_->range;
}

void SPEditorCommands::attachNote(const std::optional<std::string>& id, const std::string& color,
                                  const std::string& text, const std::optional<std::string>& by,
                                  const std::optional<std::string>& at) {
    // The request is used up even if the editor is read-only by now, so it cannot attach a later
    // note. Moving from an optional leaves it engaged, hence the explicit reset.
    const std::optional<PendingNote> pending = std::move(pendingNote_);
    pendingNote_.reset();
    if (props().readOnly) return;
    std::optional<TextRange> r;
    if (pending) {
        r = pending->range;
        // A document from the JavaScript layer may have moved the paragraph;
        // find it again by its id where the offsets still fit.
        if (pending->textLoads != document().textLoads()) {
            if (auto start = document().offsetOfElement(pending->elementId)) {
                const SPCaretParagraph p = document().paragraphAt(*start);
                // For stored offsets 2 and 20 the paragraph must still hold at least 20
                // characters. If it now starts at 40, the range becomes {42, 18}.
                if (pending->end <= p.contentLength)
                    r = TextRange{p.start + pending->start, pending->end - pending->start};
            }
        }
    } else {
        r = noteTargetRange();
    }
    if (!r) return;
    const text::TextStorage& storage = textView().storage();
    // A range reaching past the end of the present text is dropped before it is used for a
    // paragraph lookup.
    if (r->end() > storage.length()) return;
    // Cut to one paragraph here as well, because a note added without a request may start from a
    // selection across several.
    const SPCaretParagraph p = document().paragraphAt(r->location);
    const std::int64_t s = std::max(r->location, p.start);
    const std::int64_t e = std::min(r->end(), p.start + p.contentLength);
    if (e - s <= 0) return;
    const std::string noteId = id ? *id : document().ids().nextNoteId();
    // The note's data and colour are recorded before the text receives the id, so they can be
    // looked up as soon as the edit is styled. An id that is already known has its data
    // overwritten.
    document().notes()[noteId] = SPNoteMeta{color, text, by, at};
    styler().noteColors[noteId] = color;
    typing().attributeEdit({s, e - s}, "Poznámka", [&noteId](text::AttributedString& copy) {
        copy.addAttribute(spKeys().note, noteId, {0, copy.length()});
    });
}

} // namespace tarn
