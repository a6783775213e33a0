// Editor commands: decoding and dispatch, formatting, element types, dual
// dialogue, page breaks and navigation.
#include <algorithm>
#include <cmath>

#include "document/sp_build.h"
#include "document/sp_palette.h"
#include "editor/tarn_screenplay_view.h"

namespace tarn {

using text::TextRange;

namespace {

bool inDialogueRun(SPElementType t) {
    return t == SPElementType::character || t == SPElementType::parenthetical || t == SPElementType::dialogue;
}

// Ranges that only touch do not overlap: {0, 5} and {5, 3} give s = 5 and e = 5, hence nullopt. A
// returned range therefore has at least one character.
std::optional<TextRange> intersection(TextRange a, TextRange b) {
    const std::int64_t s = std::max(a.location, b.location);
    const std::int64_t e = std::min(a.end(), b.end());
    if (e <= s) return std::nullopt;
    return TextRange{s, e - s};
}

} // namespace

// Decodes one command and hands it to the method for its kind. A command without an argument it
// cannot do without is dropped silently; only undecodable input and an unknown kind are logged.
void TarnScreenplayView::runCommand(std::string_view json) {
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
        // A missing colour is a request in itself and removes the highlight. setTextColor and
        // align below treat a missing value the same way.
        applyHighlight(c.color);
    } else if (k == "setTextSize") {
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
        applyAlignment(c.align ? spAlignFromRaw(*c.align) : std::nullopt);
    } else if (k == "addNote") {
        const SPNoteIn note = c.note.value_or(SPNoteIn{});
        attachNote(note.id, note.color.value_or("yellow"), note.text.value_or(""), note.by, note.at);
    } else if (k == "insertElements") {
        insertElementList(c.afterId, c.elements.value_or(std::vector<SPElement>{}));
    } else if (k == "scrollTo") {
        if (c.elementId) scrollToElement(*c.elementId, c.offset, c.select);
    } else if (k == "focus") {
        host_->becomeFirstResponder();
    } else if (k == "blur") {
        host_->resignFirstResponder();
    } else if (k == "undo") {
        performUndo();
    } else if (k == "redo") {
        performRedo();
    } else if (k == "requestNote") {
        sendNoteRequest();
    } else if (k == "togglePageBreak") {
        flipPageBreak();
    } else if (k == "endEditing") {
        // didEndEditing flushes too, but the call below does not depend on that notice arriving.
        host_->resignFirstResponder();
        flushPatch();
    } else if (k == "find") {
        if (host_->hasFindInteraction()) host_->presentFindNavigator(false);
    } else {
        log().error("Neznámý příkaz editoru: ", k);
    }
}

// Changes a copy of the range and sends it through applyEdit, so formatting gets its undo step,
// selection and refresh the same way as text edits. The callback sees coordinates that start at 0,
// not those of the document. It should keep the length of the copy, because the current selection
// is passed on unchanged. The edit carries no tail, so tail_ is left as it is.
void TarnScreenplayView::attributeEdit(TextRange range, const std::string& actionName,
                                       const std::function<void(text::AttributedString&)>& change) {
    text::AttributedString copy = textView_.storage().substring(range);
    change(copy);
    // Comes after the change, so that the styling is worked out from the new attributes.
    spRestyle(copy, {0, copy.length()}, styler_);
    applyEdit(SPEdit{range, std::move(copy), textView_.selectedRange(), std::nullopt}, actionName);
}

void TarnScreenplayView::applyElementType(SPElementType type) {
    if (props_.readOnly) return;
    ensureTail();
    const text::TextStorage& storage = textView_.storage();
    const auto covered = spParagraphRangesCovering(textView_.selectedRange(), storage.string());
    // The selection lies in the empty last paragraph. It has no characters to carry attributes, so
    // its meta lives in tail_, and the change needs an undo step of its own instead of a text
    // edit.
    if (covered.size() == 1 && covered.front().length == 0) {
        if (!tail_) return;
        const SPParaMeta kept = *tail_;
        tail_->type = type;
        textView_.history().registerUndo(this, weakly([kept](TarnScreenplayView& v) {
                                             v.tail_ = kept;
                                             v.afterChange();
                                         }));
        afterChange();
        return;
    }
    // Spans whole paragraphs even when the selection starts or ends inside one: covered ranges {0,
    // 6} and {6, 4} give {0, 10}.
    const TextRange r{covered.front().location, covered.back().end() - covered.front().location};
    if (covered.back().length == 0 && tail_) tail_->type = type;
    if (r.length <= 0) return;
    attributeEdit(r, "Typ prvku", [type](text::AttributedString& copy) {
        for (const TextRange& para : spParagraphRanges(copy.string())) {
            if (para.length <= 0) continue;
            // The meta is read at the first character and written back over the whole paragraph,
            // so all its characters agree afterwards.
            auto meta = SPParaMeta::fromAttributes(copy.attributes(para.location));
            if (!meta) continue;
            meta->type = type;
            // Only a character paragraph may carry the dual flag; applyDual checks for the same
            // type before it sets one.
            if (type != SPElementType::character) meta->dual = false;
            meta->apply(copy, para);
        }
    });
}

// With a selection this edits the text; with a bare caret it only flips the mark for the next
// typed characters. Any mark other than b, i or x is taken as u.
void TarnScreenplayView::applyMarkToggle(std::string_view mark) {
    if (props_.readOnly) return;
    const SPAttributeKeys& keys = spKeys();
    const text::AttrKey key = mark == "b" ? keys.b : mark == "i" ? keys.i : mark == "x" ? keys.x : keys.u;
    const TextRange sel = textView_.selectedRange();
    if (sel.length > 0) {
        const std::u16string& s = textView_.storage().string();
        bool allSet = true;
        // The mark is cleared only if every run already has it, otherwise it is set everywhere.
        // With "ab" selected and only "a" marked, the first toggle marks both and the second
        // clears both. A run that is a single newline is skipped, so an unmarked line end does not
        // stop the selection from counting as marked.
        textView_.storage().enumerateAttribute(key, sel, [&](const text::AttrValue* v, TextRange run, bool& stop) {
            if (run.length == 1 && s[static_cast<std::size_t>(run.location)] == u'\n') return;
            const bool* b = v ? v->asBool() : nullptr;
            if (!(b && *b)) {
                allSet = false;
                stop = true;
            }
        });
        attributeEdit(sel, "Formát", [&](text::AttributedString& copy) {
            if (allSet) copy.removeAttribute(key, {0, copy.length()});
            else copy.addAttribute(key, true, {0, copy.length()});
        });
        return;
    }
    if (mark == "b") typingMark_.b = !typingMark_.b;
    else if (mark == "i") typingMark_.i = !typingMark_.i;
    else if (mark == "x") typingMark_.x = !typingMark_.x;
    else typingMark_.u = !typingMark_.u;
    refreshTypingAttributes();
    reportSelection();
}

void TarnScreenplayView::applyHighlight(const std::optional<std::string>& name) {
    if (props_.readOnly) return;
    // Without a selection the whole content of the caret's paragraph is highlighted.
    const auto r = noteTargetRange();
    if (!r || r->length <= 0) return;
    attributeEdit(*r, "Zvýraznění", [&](text::AttributedString& copy) {
        if (name) copy.addAttribute(spKeys().hl, *name, {0, copy.length()});
        else copy.removeAttribute(spKeys().hl, {0, copy.length()});
    });
}

void TarnScreenplayView::applyTextColor(const std::optional<std::string>& color) {
    // A colour for which the palette returns nothing ends up like a missing one: the attribute is
    // removed, not set.
    const std::optional<std::string> palette = color ? spPaletteColor(*color) : std::nullopt;
    if (!palette) return applyTextElementAttribute(spKeys().color, nullptr, "Barva textu");
    const text::AttrValue value(*palette);
    applyTextElementAttribute(spKeys().color, &value, "Barva textu");
}

void TarnScreenplayView::applyTextSize(std::int64_t size) {
    // The normal size is stored as the absence of the attribute, so resetting a size leaves the
    // text as if it had never been sized. Other values are clamped to the limits: with 8 and 36, a
    // request for 50 stores 36.
    if (size == kSPNormalTextSize) return applyTextElementAttribute(spKeys().size, nullptr, "Velikost písma");
    const text::AttrValue value(std::clamp(size, kSPMinTextSize, kSPMaxTextSize));
    applyTextElementAttribute(spKeys().size, &value, "Velikost písma");
}

// Common path of colour and size, which apply only to paragraphs of type text. A null value
// removes the attribute.
void TarnScreenplayView::applyTextElementAttribute(const text::AttrKey& key, const text::AttrValue* value,
                                                   const std::string& actionName) {
    if (props_.readOnly) return;
    const auto r = noteTargetRange();
    // No range means that the caret is in a paragraph without content, so the choice is kept in
    // typingMark_ for the characters typed next.
    if (!r) {
        const auto meta = spCaretParaMeta();
        if (!meta || meta->type != SPElementType::text) return;
        if (key == spKeys().size) {
            const std::int64_t* v = value ? value->asInt() : nullptr;
            typingMark_.size = v ? std::optional<std::int64_t>(*v) : std::nullopt;
        } else {
            const std::string* v = value ? value->asString() : nullptr;
            typingMark_.color = v ? std::optional<std::string>(*v) : std::nullopt;
        }
        refreshTypingAttributes();
        reportSelection();
        return;
    }
    const text::TextStorage& storage = textView_.storage();
    // The pieces of the range that lie in text paragraphs; paragraphs of other types are passed
    // over. They are stored relative to the range, because the callback works on a copy that
    // starts at 0. For a range {10, 20} and a paragraph content {15, 5} the piece is {5, 5}.
    std::vector<TextRange> kept;
    for (const TextRange& para : spParagraphRangesCovering(*r, storage.string())) {
        if (para.length <= 0) continue;
        const auto meta = SPParaMeta::fromAttributes(storage.attributes(para.location));
        if (!meta || meta->type != SPElementType::text) continue;
        if (auto i = intersection(*r, spParagraphContent(para, storage.string())))
            kept.push_back(TextRange{i->location - r->location, i->length});
    }
    // Without this exit a range with no text paragraph would still add an undo step that changes
    // nothing.
    if (kept.empty()) return;
    attributeEdit(*r, actionName, [&](text::AttributedString& copy) {
        for (const TextRange& k : kept) {
            if (value) copy.addAttribute(key, *value, k);
            else copy.removeAttribute(key, k);
        }
    });
}

// Sets the alignment of every non-empty paragraph the selection touches; nullopt takes the
// paragraph's own alignment away. The empty last paragraph is left out, so tail_ keeps its
// alignment.
void TarnScreenplayView::applyAlignment(std::optional<SPAlign> align) {
    if (props_.readOnly) return;
    const text::TextStorage& storage = textView_.storage();
    std::vector<TextRange> covered;
    for (const TextRange& p : spParagraphRangesCovering(textView_.selectedRange(), storage.string()))
        if (p.length > 0) covered.push_back(p);
    if (covered.empty()) return;
    const TextRange r{covered.front().location, covered.back().end() - covered.front().location};
    attributeEdit(r, "Zarovnání", [align](text::AttributedString& copy) {
        for (const TextRange& para : spParagraphRanges(copy.string())) {
            if (para.length <= 0) continue;
            auto meta = SPParaMeta::fromAttributes(copy.attributes(para.location));
            if (!meta) continue;
            meta->align = align;
            meta->apply(copy, para);
        }
    });
}

// Finds the paragraph by its id and sets its dual flag, where a missing `on` means false. The edit
// is made only when the flag really changes, so repeating a command adds no undo step.
void TarnScreenplayView::applyDual(const std::string& elementId, std::optional<bool> on) {
    if (props_.readOnly) return;
    const text::TextStorage& storage = textView_.storage();
    for (const TextRange& para : spParagraphRanges(storage.string())) {
        if (para.length <= 0) continue;
        auto meta = SPParaMeta::fromAttributes(storage.attributes(para.location));
        if (!meta || meta->id != elementId) continue;
        const bool want = on.value_or(false);
        if (meta->type == SPElementType::character && meta->dual != want) {
            meta->dual = want;
            const SPParaMeta m = *meta;
            // The reference to m is sound because attributeEdit runs the callback before it
            // returns.
            attributeEdit(para, "Dvojitý dialog", [&m](text::AttributedString& copy) { m.apply(copy, {0, copy.length()}); });
            refreshDualSides(spReadElements(textView_.storage(), tail_, notes_));
        }
        // Ends at the first match, and the loop must not go on over ranges computed before the
        // edit.
        return;
    }
}

// spDualPartner picks the paragraph to flag from the run and the caret's index in it. Its isNew is
// passed on as the wanted state, so false clears an existing flag.
void TarnScreenplayView::flipDualAtCaret() {
    const auto run = dualRunAt(textView_.selectedRange().location);
    if (!run) return;
    const auto partner = spDualPartner(run->items, run->index);
    if (!partner) return;
    applyDual(partner->id, partner->isNew);
}

// Collects the unbroken stretch of character, parenthetical and dialogue paragraphs around the
// position, and the index of the one that holds it. For scene, character, dialogue, action with
// the position in the dialogue, the items are character and dialogue and the index is 1. The
// result is nullopt when the position's own paragraph is of another type.
std::optional<TarnScreenplayView::SPDualRun> TarnScreenplayView::dualRunAt(std::int64_t position) const {
    const text::TextStorage& storage = textView_.storage();
    const std::u16string& s = storage.string();
    const std::int64_t length = storage.length();
    if (position < 0) return std::nullopt;
    // Walked paragraph by paragraph from the position, so the cost is the run's, not the document's.
    const TextRange at = spParagraphAt(std::min(position, length), s);
    // An empty paragraph contains no position, so it is matched by its location. A position at the
    // very end of the text lies behind the last character and is accepted as part of the last
    // paragraph.
    const bool contains = at.contains(position) || (at.length == 0 && at.location == position);
    if (!contains && position < length) return std::nullopt;
    auto metaOf = [&](TextRange p) {
        // The empty last paragraph has no character to read from; tail_ speaks for it.
        return p.length > 0 ? SPParaMeta::fromAttributes(storage.attributes(p.location)) : tail_;
    };
    auto itemOf = [](const SPParaMeta& m) { return SPDualItem{m.id, m.type, m.dual, m.pageBreak}; };
    const auto meta = metaOf(at);
    if (!meta || !inDialogueRun(meta->type)) return std::nullopt;

    std::vector<SPDualItem> before;
    for (TextRange p = at; p.location > 0;) {
        p = spParagraphAt(p.location - 1, s);
        const auto m = metaOf(p);
        if (!m || !inDialogueRun(m->type)) break;
        before.push_back(itemOf(*m));
    }
    SPDualRun run;
    // The paragraphs before were gathered nearest first, so they are copied in reverse, and their
    // count becomes the index of the paragraph at the position.
    run.items.assign(before.rbegin(), before.rend());
    run.index = static_cast<std::int64_t>(run.items.size());
    run.items.push_back(itemOf(*meta));
    // Another paragraph follows only after a newline. Behind the final newline lies the empty last
    // paragraph, whose zero length ends the loop.
    for (TextRange p = at; p.length > 0 && s[static_cast<std::size_t>(p.end() - 1)] == u'\n';) {
        p = spParagraphAt(p.end(), s);
        const auto m = metaOf(p);
        if (!m || !inDialogueRun(m->type)) break;
        run.items.push_back(itemOf(*m));
    }
    return run;
}

void TarnScreenplayView::flipPageBreak() {
    if (props_.readOnly) return;
    const SPCaretParagraph p = caretParagraph();
    // A paragraph with characters takes the flag through an edit; the flag of the empty last one
    // is kept in tail_.
    if (p.length > 0 && p.meta) {
        SPParaMeta m = *p.meta;
        m.pageBreak = !m.pageBreak;
        attributeEdit(p.range(), "Zlom stránky", [&m](text::AttributedString& copy) { m.apply(copy, {0, copy.length()}); });
    } else if (tail_) {
        tail_->pageBreak = !tail_->pageBreak;
        afterChange();
    }
}

std::optional<std::int64_t> TarnScreenplayView::offsetOfElement(const std::string& id) const {
    const text::TextStorage& storage = textView_.storage();
    for (const TextRange& para : spParagraphRanges(storage.string())) {
        // An element without text at the end of the document is found through tail_.
        const auto meta = para.length > 0 ? SPParaMeta::fromAttributes(storage.attributes(para.location)) : tail_;
        if (meta && meta->id == id) return para.location;
    }
    return std::nullopt;
}

void TarnScreenplayView::scrollToElement(const std::string& elementId, std::optional<std::int64_t> offset,
                                         std::optional<bool> select) {
    const auto start = offsetOfElement(elementId);
    if (!start) return;
    const SPCaretParagraph p = paragraphAt(*start);
    // A missing, zero or negative offset means the paragraph's start, and one that is too large is
    // cut to its content. With the start at 100, content length 12 and offset 40, the target is
    // 112.
    const std::int64_t within = offset && *offset >= 1 ? *offset : 0;
    const std::int64_t target = p.start + std::min(p.contentLength, within);
    // Layout is brought up to the target before caretRect is asked for a position there.
    if (host_->hasTextLayout()) host_->ensureLayout({0, target});
    // An empty optional is not equal to true, so the caret moves only on an explicit request.
    if (select == true) textView_.select({target, 0});
    const auto caret = host_->caretRect(target);
    if (!caret) return;
    const double top = host_->contentInset().top;
    // Leaves three line units and 16 more above the caret, but does not scroll above the start of
    // the content, which is at -top. With top 50 and line unit 12, a caret at 500 gives 398, while
    // one at 20 gives -82 and is raised to -50.
    const double y = std::max(caret->y - top - 3 * styler_.lineUnit() - 16, -top);
    host_->setContentOffset({host_->contentOffset().x, y}, true);
}

// The selection if there is one, else the content of the caret's paragraph. nullopt means the
// paragraph has no content, which applyTextElementAttribute takes as the sign to set the typing
// marks instead.
std::optional<TextRange> TarnScreenplayView::noteTargetRange() const {
    const TextRange sel = textView_.selectedRange();
    if (sel.length > 0) return sel;
    const SPCaretParagraph p = caretParagraph();
    if (p.contentLength >= 1) return p.content();
    return std::nullopt;
}

// Changing typingMark_ alone does not reach the text view; this call combines it with the
// paragraph's meta and size and hands the result over. Without meta the former attributes stay.
void TarnScreenplayView::refreshTypingAttributes() {
    const SPCaretParagraph p = caretParagraph();
    if (!p.meta) return;
    const std::int64_t size = spTextSize(p.range(), textView_.storage(), *p.meta);
    textView_.setTypingAttributes(styler_.typingAttributes(*p.meta, typingMark_, size));
}

} // namespace tarn
