// The editor's side of the writing assistance: suggestions, their
// acceptance and links, the cards' hooks, the note bubble and the quote.
#include "editor/sp_smart_typing.h"

#include <algorithm>
#include <cmath>

#include "core/utf.h"
#include "document/sp_palette.h"
#include "editor/sp_editor.h"

namespace tarn {

using text::TextRange;

namespace {

// Passed both when the pill is filled and when an accepted text is ranked again.
constexpr int kSPSuggestionLimit = 6;

// Strips ASCII white space only. Bytes of multi-byte UTF-8 characters never match, so accented
// letters at either end stay whole; a string of nothing but spaces gives an empty one.
std::string trimmed(const std::string& s) {
    auto space = [](unsigned char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    std::size_t b = 0, e = s.size();
    while (b < e && space(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && space(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

bool lineTerminator(char c) { return c == '\n' || c == '\r'; }

// "Host (O.S.)" → "host()": the cue without a trailing "(…" and without any
// "(…)", trimmed, in capitals. A parenthesis never spans a line break.
std::string castName(const std::string& insert) {
    std::string name = insert;
    // Cuts at the first "(" with no line break after it. "Host (O.S.)" is cut at index 5 to "Host
    // ", which ends up as "HOST". In "A (x\nB (y)" the first parenthesis is passed over and the
    // cut falls at the second.
    for (std::size_t open = name.find('('); open != std::string::npos; open = name.find('(', open + 1)) {
        if (std::none_of(name.begin() + static_cast<std::ptrdiff_t>(open), name.end(), lineTerminator)) {
            name.erase(open);
            break;
        }
    }
    std::string out;
    std::size_t i = 0;
    // Removes closed pairs the cut above left because a line break follows them: "A (x)\nB"
    // becomes "A \nB". A "(" that is not closed on its line is copied like any other character.
    while (i < name.size()) {
        if (name[i] == '(') {
            std::size_t k = i + 1;
            while (k < name.size() && name[k] != ')' && !lineTerminator(name[k])) ++k;
            if (k < name.size() && name[k] == ')') {
                i = k + 1;
                continue;
            }
        }
        out.push_back(name[i++]);
    }
    // Capitals are made on UTF-16 text, so that "Dvořák" becomes "DVOŘÁK" and not only its ASCII
    // letters change.
    return utf16ToUtf8(spUpperCzech(utf8ToUtf16(trimmed(out))));
}

} // namespace

namespace {

// Identifies a dismissal by paragraph and text, as in "c1|Ho": an edit brings suggestions back,
// and the same words in another paragraph are not affected.
std::string smartKey(const SPSmartParagraph& c) { return c.meta.id + "|" + utf16ToUtf8(c.text); }

} // namespace

// The callbacks hold the editor weakly, so one that is kept and called after the editor is gone
// does nothing. The pill gets its pick handler before it is installed in the host.
void SPSmartTyping::install() {
    SPEditor& v = view();
    accessoryModel_.onSetType = v.weakly([](SPEditor& self, SPElementType t) { self.commands().applyElementType(t); });
    accessoryModel_.onQuick = v.weakly([](SPEditor& self, SPQuick q) { self.commands().insertQuick(q); });
    accessoryModel_.onDual = v.weakly([](SPEditor& self) { self.commands().flipDualAtCaret(); });
    smartPill_ = v.assist().makePill ? v.assist().makePill() : std::make_unique<SPSuggestPillHost>();
    smartPill_->onPick = v.weakly([](SPEditor& self, const SPSuggestion& s) { self.smart().spAcceptSuggestion(s); });
    smartPill_->install(host());
    makeEntityCards();
    host().setNoteBubble(true, noteBubbleFrame_);
}

void SPSmartTyping::shutdown() {
    // The assistance may call back while it goes; it must find the view gone.
    entityCards_.reset();
    // The pill goes last because the cards' keyboard hook reads it. After this smartPill_ is null,
    // and the suggestion methods use it without a check.
    smartPill_.reset();
}

void SPSmartTyping::textChanged() {
    // There are no cards when the assistance supplies no factory for them, or after shutdown.
    if (!entityCards_) return;
    entityCards_->lastTextChange = mainQueue().now();
    entityCards_->clearHover();
    if (entityCards_->isShowing()) entityCards_->dismiss();
}

// True means the Tab is used up, even if the highlighted index is out of range. Unlike
// spAcceptHighlighted, this inserts an exact item too instead of starting a new paragraph.
bool SPSmartTyping::acceptOnTab() {
    if (!smartPill_->showsSuggestions()) return false;
    const auto& items = smartPill_->items;
    const std::int64_t i = smartPill_->selected;
    // A copy: accepting hides the pill, which lets its list go.
    if (i >= 0 && i < static_cast<std::int64_t>(items.size())) {
        const SPSuggestion picked = items[static_cast<std::size_t>(i)];
        spAcceptSuggestion(picked);
    }
    return true;
}

// The conditions for suggesting anything: focus, a bare caret, an editable view, no input-method
// composition, and the caret right at the end of the paragraph's content. In "Ho\nx" offset 2
// qualifies and offset 1 does not. A paragraph without an id is refused because dismissals and
// picks are matched by id.
std::optional<SPSmartParagraph> SPSmartTyping::spSmartContext() const {
    const TextRange sel = textView().selectedRange();
    if (!host().isFirstResponder() || sel.length > 0 || props().readOnly || host().hasMarkedText()) return std::nullopt;
    const SPCaretParagraph p = document().caretParagraph();
    if (p.start + p.contentLength != sel.location) return std::nullopt;
    if (!p.meta || p.meta->id.empty()) return std::nullopt;
    std::u16string t = textView().storage().text({p.start, p.contentLength});
    // Line breaks inside a paragraph are stored as U+2028. One unit replaces one unit, so offsets
    // in this text still fit the storage.
    std::replace(t.begin(), t.end(), char16_t(0x2028), u'\n');
    return SPSmartParagraph{*p.meta, std::move(t)};
}

void SPSmartTyping::spRefreshSuggestions() {
    const auto context = spSmartContext();
    if (!context) {
        smartPill_->hide();
        return;
    }
    const std::string key = smartKey(*context);
    // A dismissal holds while paragraph and text are the same and is forgotten at the first
    // different key. Having no context, as when the caret moves away, returns earlier and leaves
    // it in place.
    if (smartDismissedKey_) {
        if (*smartDismissedKey_ == key) {
            smartPill_->hide();
            return;
        }
        smartDismissedKey_.reset();
    }
    std::vector<SPSuggestion> list;
    if (view().assist().suggestions)
        list = view().assist().suggestions(context->meta.type, context->text,
                                           static_cast<std::int64_t>(context->text.size()), view().smartSource(),
                                           kSPSuggestionLimit);
    if (list.empty()) {
        smartPill_->hide();
        return;
    }
    // Remembered for spAcceptSuggestion, which refuses a pick once the caret is in a paragraph
    // with another id.
    suggestedFor_ = context->meta.id;
    smartPill_->show(list, {props().insetTop, props().insetLeft, props().insetBottom, props().insetRight});
}

void SPSmartTyping::spDismissSuggestions() {
    // Without a context there is nothing to key the dismissal by: the pill just hides and an
    // earlier dismissal stays.
    if (const auto context = spSmartContext()) smartDismissedKey_ = smartKey(*context);
    smartPill_->hide();
}

void SPSmartTyping::spMoveSuggestion(int delta) {
    const auto n = static_cast<std::int64_t>(smartPill_->items.size());
    if (n == 0) return;
    // The remainder keeps the sign of the dividend in C++, hence the added n: with three items, 0
    // - 1 gives -1, then 2. The check for an empty list above also prevents a division by zero.
    smartPill_->selected = ((smartPill_->selected + delta) % n + n) % n;
    smartPill_->refresh();
}

void SPSmartTyping::spAcceptHighlighted() {
    const auto& items = smartPill_->items;
    const std::int64_t i = smartPill_->selected;
    if (i < 0 || i >= static_cast<std::int64_t>(items.size())) return;
    const SPSuggestion s = items[static_cast<std::size_t>(i)];
    // An exact item is already in the text, so accepting it means going on to the next paragraph.
    if (!s.exact) {
        spAcceptSuggestion(s);
        return;
    }
    // Dismissed before the line feed goes in, while the caret is still in the finished paragraph
    // and the key is made from its text.
    spDismissSuggestions();
    typing().structuredEdit(textView().selectedRange(), u"\n", "Nový prvek");
}

void SPSmartTyping::spAcceptSuggestion(const SPSuggestion& picked) {
    // A copy: hiding the pill lets its list go, and the pick may lie in it.
    const SPSuggestion suggestion = picked;
    const SPCaretParagraph p = document().caretParagraph();
    // Only into the paragraph it was ranked for, while the pill shows: a
    // click may come after the caret left it, or while the pill fades out.
    if (!smartPill_->visible || !p.meta || p.meta->id != suggestedFor_) {
        smartPill_->hide();
        return;
    }
    // `from` counts from the paragraph's start and is clamped to its content. With a1 starting at
    // 1, "xHo" typed and `from` 0, the caret is at 4 and the range {1, 3} is replaced. A caret
    // before the start gives length 0, a plain insertion.
    const std::int64_t start = p.start + std::clamp<std::int64_t>(suggestion.from, 0, p.contentLength);
    const std::int64_t length = std::max<std::int64_t>(0, textView().selectedRange().location - start);
    smartPill_->hide();
    typing().structuredEdit({start, length}, utf8ToUtf16(suggestion.insert), "Doplnit");
    // Linked after the edit, because the link is stored on the paragraph's characters and an empty
    // cue has none until the text is in.
    spLinkSuggestionEntity(suggestion);
    // Ranks the new text once more. If nothing is offered, or the best match is exact, the text
    // counts as finished and is dismissed, so the pill does not come back for what was just
    // accepted.
    if (const auto context = spSmartContext()) {
        std::vector<SPSuggestion> again;
        if (view().assist().suggestions)
            again = view().assist().suggestions(context->meta.type, context->text,
                                                static_cast<std::int64_t>(context->text.size()), view().smartSource(),
                                                kSPSuggestionLimit);
        if (again.empty() || again.front().exact) spDismissSuggestions();
    }
}

void SPSmartTyping::spLinkSuggestionEntity(const SPSuggestion& suggestion) {
    if (!suggestion.entityId || suggestion.kind == SPSuggestionKind::plain) return;
    const SPCaretParagraph p = document().caretParagraph();
    // Metadata is read from the first character's attributes, which an empty paragraph does not
    // have.
    if (p.length == 0) return;
    text::TextStorage& storage = textView().storage();
    auto meta = SPParaMeta::fromAttributes(storage.attributes(p.start));
    if (!meta) return;
    const bool location = suggestion.kind == SPSuggestionKind::location;
    // A location may be linked only on a scene and the other kinds only on a character cue;
    // elsewhere the accepted text stays unlinked.
    if (location ? meta->type != SPElementType::scene : meta->type != SPElementType::character) return;
    meta->link = location ? SPLink{"location", *suggestion.entityId, suggestion.title}
                          : SPLink{"cast", *suggestion.entityId, castName(suggestion.insert)};
    {
        // The inner block ends the transaction before the patch is scheduled. The metadata is
        // written over the whole paragraph, not just the inserted part.
        text::TextStorage::Transaction t(storage);
        meta->apply(storage, p.range());
    }
    patches().schedulePatch();
}

std::vector<SPPlain> SPSmartTyping::plainElements() const {
    std::vector<SPPlain> out;
    const text::TextStorage& storage = textView().storage();
    const std::u16string& s = storage.string();
    for (const TextRange& para : spParagraphRanges(s)) {
        // An empty last paragraph has no characters to carry attributes, so its metadata is kept
        // in the document's tail.
        const auto meta =
            para.length > 0 ? SPParaMeta::fromAttributes(storage.attributes(para.location)) : document().tail();
        // Paragraphs without an element are left out, so positions in the result need not match
        // paragraph numbers.
        if (!meta || meta->id.empty()) continue;
        const TextRange c = spParagraphContent(para, s);
        std::u16string t = s.substr(static_cast<std::size_t>(c.location), static_cast<std::size_t>(c.length));
        std::replace(t.begin(), t.end(), char16_t(0x2028), u'\n');
        out.push_back(SPPlain{meta->type, utf16ToUtf8(t)});
    }
    return out;
}

std::optional<SPParagraphInfo> SPSmartTyping::paragraphInfo(std::int64_t index) const {
    const SPCaretParagraph p = document().paragraphAt(index);
    if (!p.meta || p.meta->id.empty()) return std::nullopt;
    return SPParagraphInfo{p.meta->type, p.meta->id, p.content(), p.meta->validLink()};
}

void SPSmartTyping::makeEntityCards() {
    // The hooks live in the card controller and may be copied out of it. Each one looks the editor
    // up again when called and answers with a neutral value once it is gone.
    const WeakPtr<SPEditor> weak = view().weakSelf();
    auto view = [weak]() -> SPEditor* { return weak.get(); };
    SPEntityCardHooks hooks;
    hooks.source = [view] {
        auto* v = view();
        return v ? v->smartSource() : SPSmartSource::empty();
    };
    hooks.elements = [view] {
        auto* v = view();
        return v ? v->smart().plainElements() : std::vector<SPPlain>{};
    };
    hooks.paragraph = [view](std::int64_t index) -> std::optional<SPParagraphInfo> {
        auto* v = view();
        return v ? v->smart().paragraphInfo(index) : std::nullopt;
    };
    hooks.insets = [view] {
        auto* v = view();
        return v ? SPInsets{v->props().insetTop, v->props().insetLeft, v->props().insetBottom, v->props().insetRight}
                 : SPInsets{};
    };
    hooks.keyboardTop = [view] {
        auto* v = view();
        // Despite the name `overlap`, this is the y coordinate of the keyboard's top edge: without
        // a keyboard, a view 800 high gives 800.
        return v ? v->smart().smartPill().keyboard().overlap(v->layoutHost().viewSize()) : 0.0;
    };
    hooks.readOnly = [view] {
        auto* v = view();
        // A missing editor reads as read-only, so that nothing is taken to be editable.
        return v ? v->props().readOnly : true;
    };
    hooks.open = [view](SPEntityKind kind, const std::string& id) {
        if (auto* v = view()) v->dispatch("onEntityOpen", Json{{"kind", std::string(rawName(kind))}, {"id", id}});
    };
    // Qualified because the local lambda `view` hides the inherited method.
    const SPAssistServices& assist = SPViewPart::view().assist();
    if (assist.makeCards) entityCards_ = assist.makeCards(host(), std::move(hooks));
}

std::optional<std::string> SPSmartTyping::spNoteIdAt(std::int64_t index) const {
    const text::TextStorage& storage = textView().storage();
    // Also covers an empty text, where no index is valid.
    if (index < 0 || index >= storage.length()) return std::nullopt;
    if (const std::string* id = storage.attributes(index).string(spKeys().note)) return *id;
    return std::nullopt;
}

void SPSmartTyping::spShowNoteBubble() {
    const TextRange sel = textView().selectedRange();
    const std::int64_t length = textView().storage().length();
    // Hiding keeps the last frame, so the host is given the same rectangle again.
    auto hide = [this] {
        noteBubbleHidden_ = true;
        host().setNoteBubble(true, noteBubbleFrame_);
    };
    if (sel.length > 0 || typing().lastChangeWasTyping() || length == 0) return hide();
    // Tries the character after the caret, then the one before it, so a caret just behind a note
    // still shows it. For a note on units 0 to 3, caret 4 finds nothing at 4 and then the note at
    // 3. The clamps keep both lookups inside the text.
    auto id = spNoteIdAt(std::min(length - 1, sel.location));
    if (!id) id = spNoteIdAt(std::max<std::int64_t>(sel.location - 1, 0));
    if (!id) return hide();
    const auto note = document().notes().find(*id);
    // The text can carry the id of a note the document does not hold; the bubble then hides.
    if (note == document().notes().end()) return hide();
    noteModel_.text = note->second.text;
    noteModel_.color = spHighlightColor(std::string_view(note->second.color)).value_or(SPNoteModel{}.color);
    // A note without text is measured by its placeholder line, so the bubble does not collapse.
    const double height =
        host().measureNoteText(note->second.text.empty() ? "Poznámka bez textu" : note->second.text, 240, 400);
    spPlaceNearCaret(280, std::ceil(height) + 16);
    noteBubbleHidden_ = false;
    host().setNoteBubble(false, noteBubbleFrame_);
}

void SPSmartTyping::spPlaceNearCaret(double width, double height) {
    const auto caret = host().caretRect(textView().selectedRange().end());
    // Without a caret rectangle the previous frame stays in use.
    if (!caret) return;
    const SPRect c = geometry().toViewCoordinates(*caret);
    double x = std::max(c.x - 12, 8.0);
    // The right margin is applied last and wins over the left one. In a view 800 wide, a caret at
    // 700 gives 688, which a bubble 280 wide pulls back to 512.
    x = std::min(x, geometry().viewWidth() - width - 8);
    // Sits 6 above the caret's line, but no higher than 4 below the top inset; near the top it may
    // therefore cover that line.
    const double y = std::max(c.y - height - 6, props().insetTop + 4);
    noteBubbleFrame_ = SPRect{x, y, width, height};
}

void SPSmartTyping::spQuoteSelection() {
    if (!props().quoteEnabled) return;
    const text::TextStorage& storage = textView().storage();
    const auto ends = spSelectionEnds(textView().selectedRange(), storage.string());
    if (!ends) return;
    auto metaOf = [&](TextRange p) {
        return p.length > 0 ? SPParaMeta::fromAttributes(storage.attributes(p.location)) : document().tail();
    };
    const auto first = metaOf(ends->startParagraph);
    const auto last = metaOf(ends->endParagraph);
    // The event names both ends by element id, so a selection that begins or ends in a paragraph
    // without one is not quoted.
    if (!first || first->id.empty() || !last || last->id.empty()) return;
    view().dispatch("onQuoteRequest", Json{{"elementId", first->id},
                                           {"start", ends->startOffset},
                                           {"endElementId", last->id},
                                           {"endOffset", ends->endOffset},
                                           {"text", utf16ToUtf8(document().selectedText(4000))}});
}

} // namespace tarn
