// The editor's side of the writing assistance: when suggestions are asked
// for, how they are accepted and linked, the cards' hooks, the note bubble,
// and the quote of the selection.
#include <algorithm>
#include <cmath>

#include "core/utf.h"
#include "document/sp_palette.h"
#include "editor/tarn_screenplay_view.h"

namespace tarn {

using text::TextRange;

namespace {

// Both requests for suggestions pass this cap, so the check made after an acceptance asks under
// the same terms as the one that fills the pill.
constexpr int kSPSuggestionLimit = 6;

std::string trimmed(const std::string& s) {
    auto space = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    std::size_t b = 0, e = s.size();
    while (b < e && space(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && space(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

bool lineTerminator(char c) { return c == '\n' || c == '\r'; }

// "Host (O.S.)" → "HOST": the cue without a trailing "(…" and without any
// "(…)", trimmed, in capitals. A parenthesis never spans a line break.
std::string castName(const std::string& insert) {
    std::string name = insert;
    // The search steps past a parenthesis that has a line break anywhere after it. The first one
    // with none cuts the name there, closed or not, so "Host (O.S." gives "HOST" as well.
    for (std::size_t open = name.find('('); open != std::string::npos; open = name.find('(', open + 1)) {
        if (std::none_of(name.begin() + static_cast<std::ptrdiff_t>(open), name.end(), lineTerminator)) {
            name.erase(open);
            break;
        }
    }
    std::string out;
    std::size_t i = 0;
    while (i < name.size()) {
        // Parentheses still here have a line break further on. One closed on its own line is
        // dropped whole, while one left open is copied as ordinary text: "A (x)\nB" becomes "A
        // \nB".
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
    return utf16ToUtf8(spUpperCzech(utf8ToUtf16(trimmed(out))));
}

} // namespace

// Gives a context only when a suggestion could be typed straight on: the editor has focus and may
// be edited, nothing is selected, no input-method composition is pending, and the caret stands at
// the very end of the paragraph's content. A paragraph without metadata or with an empty id gives
// none, since the dismissal key is built from the id.
std::optional<SPSmartContext> TarnScreenplayView::spSmartContext() const {
    const TextRange sel = textView_.selectedRange();
    if (!host_->isFirstResponder() || sel.length > 0 || props_.readOnly || host_->hasMarkedText()) return std::nullopt;
    const SPCaretParagraph p = caretParagraph();
    if (p.start + p.contentLength != sel.location) return std::nullopt;
    if (!p.meta || p.meta->id.empty()) return std::nullopt;
    std::u16string t = textView_.storage().string().substr(static_cast<std::size_t>(p.start),
                                                           static_cast<std::size_t>(p.contentLength));
    // The line separator and the line feed are one UTF-16 unit each, so offsets into this text
    // still match offsets into the paragraph.
    std::replace(t.begin(), t.end(), char16_t(0x2028), u'\n');
    return SPSmartContext{*p.meta, std::move(t)};
}

namespace {

// Pairs the paragraph id with its full text, so a dismissal holds for exactly this wording in this
// paragraph.
std::string smartKey(const SPSmartContext& c) { return c.meta.id + "|" + utf16ToUtf8(c.text); }

} // namespace

// Shows, updates or hides the pill for the present caret. Having no context hides the pill but
// keeps the dismissed key, so moving the caret away and back to unchanged text does not bring a
// dismissed pill up again.
void TarnScreenplayView::spRefreshSuggestions() {
    const auto context = spSmartContext();
    if (!context) {
        smartPill_->hide();
        return;
    }
    const std::string key = smartKey(*context);
    if (smartDismissedKey_) {
        if (*smartDismissedKey_ == key) {
            smartPill_->hide();
            return;
        }
        // The paragraph or its text differs from what was dismissed, so the dismissal is spent.
        // Returning to the old wording later will offer suggestions again.
        smartDismissedKey_.reset();
    }
    std::vector<SPSuggestion> list;
    if (assist_.suggestions)
        list = assist_.suggestions(context->meta.type, context->text, static_cast<std::int64_t>(context->text.size()),
                                   smartSource_, kSPSuggestionLimit);
    if (list.empty()) smartPill_->hide();
    else smartPill_->show(list, {props_.insetTop, props_.insetLeft, props_.insetBottom, props_.insetRight});
}

void TarnScreenplayView::spDismissSuggestions() {
    // The key is taken from the state at the moment of the call, so an edit made afterwards lifts
    // the dismissal. Without a context the previous key stays as it was.
    if (const auto context = spSmartContext()) smartDismissedKey_ = smartKey(*context);
    smartPill_->hide();
}

void TarnScreenplayView::spMoveSuggestion(int delta) {
    const auto n = static_cast<std::int64_t>(smartPill_->items.size());
    if (n == 0) return;
    // The second addition and modulo are needed because % keeps the sign of a negative left side
    // in C++. With 4 items, moving up from 0 gives -1 % 4 = -1, then (-1 + 4) % 4 = 3, the last
    // item.
    smartPill_->selected = ((smartPill_->selected + delta) % n + n) % n;
    smartPill_->refresh();
}

void TarnScreenplayView::spAcceptHighlighted() {
    const auto& items = smartPill_->items;
    const std::int64_t i = smartPill_->selected;
    if (i < 0 || i >= static_cast<std::int64_t>(items.size())) return;
    // Copied because spAcceptSuggestion() hides the pill before it reads the suggestion; a
    // reference would depend on the pill keeping its items through that.
    const SPSuggestion s = items[static_cast<std::size_t>(i)];
    // An exact suggestion has nothing left to fill in, so accepting it acts as a line break and
    // starts a new element.
    if (!s.exact) {
        spAcceptSuggestion(s);
        return;
    }
    // Must come before the edit: the key has to describe the paragraph as it is now, with the
    // caret still at its end.
    spDismissSuggestions();
    structuredEdit(textView_.selectedRange(), u"\n", "Nový prvek");
}

// Replaces the text between the suggestion's starting offset and the caret, then links the entity
// and decides whether more should be offered. With a paragraph at 100, from = 3 and the caret at
// 108, the replaced range is {103, 5}.
void TarnScreenplayView::spAcceptSuggestion(const SPSuggestion& suggestion) {
    const SPCaretParagraph p = caretParagraph();
    // Clamping keeps the start inside the paragraph's content, and the floor of zero below turns a
    // start beyond the caret into a plain insertion.
    const std::int64_t start = p.start + std::clamp<std::int64_t>(suggestion.from, 0, p.contentLength);
    const std::int64_t length = std::max<std::int64_t>(0, textView_.selectedRange().location - start);
    smartPill_->hide();
    structuredEdit({start, length}, utf8ToUtf16(suggestion.insert), "Doplnit");
    // Runs after the edit because it looks up the paragraph at the caret again and writes to its
    // new range.
    spLinkSuggestionEntity(suggestion);
    // Asks again with the completed text. If nothing is left to offer, or the best match is
    // already the text itself, the new wording is recorded as dismissed so that the next refresh
    // does not reopen the pill over it.
    if (const auto context = spSmartContext()) {
        std::vector<SPSuggestion> again;
        if (assist_.suggestions)
            again = assist_.suggestions(context->meta.type, context->text,
                                        static_cast<std::int64_t>(context->text.size()), smartSource_,
                                        kSPSuggestionLimit);
        if (again.empty() || again.front().exact) spDismissSuggestions();
    }
}

// Stores in the paragraph's metadata which entity the accepted text stands for. Plain suggestions
// and those without an entity id leave any existing link alone.
void TarnScreenplayView::spLinkSuggestionEntity(const SPSuggestion& suggestion) {
    if (!suggestion.entityId || suggestion.kind == SPSuggestionKind::plain) return;
    const SPCaretParagraph p = caretParagraph();
    // An empty last paragraph has no character whose attributes could be read or could carry the
    // link.
    if (p.length == 0) return;
    text::TextStorage& storage = textView_.storage();
    auto meta = SPParaMeta::fromAttributes(storage.attributes(p.start));
    if (!meta) return;
    const bool location = suggestion.kind == SPSuggestionKind::location;
    // A location is linked from a scene paragraph and the other kinds from a character paragraph;
    // a mismatch leaves the metadata untouched.
    if (location ? meta->type != SPElementType::scene : meta->type != SPElementType::character) return;
    // A location keeps the suggestion's title, while a cast link keeps the bare name, so a cue
    // inserted as "Host (O.S.)" is linked as "HOST".
    meta->link = location ? SPLink{"location", *suggestion.entityId, suggestion.title}
                          : SPLink{"cast", *suggestion.entityId, castName(suggestion.insert)};
    {
        text::TextStorage::Transaction t(storage);
        meta->apply(storage, p.range());
    }
    schedulePatch();
}

std::vector<SPPlain> TarnScreenplayView::plainElements() const {
    std::vector<SPPlain> out;
    const text::TextStorage& storage = textView_.storage();
    const std::u16string& s = storage.string();
    for (const TextRange& para : spParagraphRanges(s)) {
        // An empty final paragraph has no characters to hold attributes, so its metadata lives in
        // tail_. Paragraphs without metadata or an id are left out of the list.
        const auto meta = para.length > 0 ? SPParaMeta::fromAttributes(storage.attributes(para.location)) : tail_;
        if (!meta || meta->id.empty()) continue;
        const TextRange c = spParagraphContent(para, s);
        std::u16string t = s.substr(static_cast<std::size_t>(c.location), static_cast<std::size_t>(c.length));
        std::replace(t.begin(), t.end(), char16_t(0x2028), u'\n');
        out.push_back(SPPlain{meta->type, utf16ToUtf8(t)});
    }
    return out;
}

std::optional<SPParagraphInfo> TarnScreenplayView::paragraphInfo(std::int64_t index) const {
    const SPCaretParagraph p = paragraphAt(index);
    if (!p.meta || p.meta->id.empty()) return std::nullopt;
    return SPParagraphInfo{p.meta->type, p.meta->id, p.content(), p.meta->validLink()};
}

// Builds the callbacks through which the cards read the editor, then hands them to the factory if
// one was supplied.
void TarnScreenplayView::makeEntityCards() {
    // The hooks hold a weak reference to the view rather than `this`, so a card that outlives the
    // view gets a neutral answer instead of following a dangling pointer. Any hook added here
    // should go through view() and check for null in the same way.
    const std::weak_ptr<TarnScreenplayView*> weak = self_;
    auto view = [weak]() -> TarnScreenplayView* {
        auto s = weak.lock();
        return s ? *s : nullptr;
    };
    SPEntityCardHooks hooks;
    hooks.source = [view] {
        auto* v = view();
        return v ? v->smartSource_ : SPSmartSource::empty();
    };
    hooks.elements = [view] {
        auto* v = view();
        return v ? v->plainElements() : std::vector<SPPlain>{};
    };
    hooks.paragraph = [view](std::int64_t index) -> std::optional<SPParagraphInfo> {
        auto* v = view();
        return v ? v->paragraphInfo(index) : std::nullopt;
    };
    hooks.insets = [view] {
        auto* v = view();
        return v ? SPInsets{v->props_.insetTop, v->props_.insetLeft, v->props_.insetBottom, v->props_.insetRight}
                 : SPInsets{};
    };
    hooks.keyboardTop = [view] {
        auto* v = view();
        return v ? v->smartPill_->keyboard().overlap(v->host_->viewSize()) : 0.0;
    };
    hooks.readOnly = [view] {
        auto* v = view();
        // With the view gone, the answer is read-only, so that no editing is offered.
        return v ? v->props_.readOnly : true;
    };
    hooks.open = [view](SPEntityKind kind, const std::string& id) {
        if (auto* v = view()) v->dispatch("onEntityOpen", Json{{"kind", std::string(rawName(kind))}, {"id", id}});
    };
    if (assist_.makeCards) entityCards_ = assist_.makeCards(*host_, std::move(hooks));
}

std::optional<std::string> TarnScreenplayView::spNoteIdAt(std::int64_t index) const {
    const text::TextStorage& storage = textView_.storage();
    if (index < 0 || index >= storage.length()) return std::nullopt;
    if (const std::string* id = storage.attributes(index).string(spKeys().note)) return *id;
    return std::nullopt;
}

// The bubble belongs to a resting caret: a selection, a change made by typing or an empty document
// hides it. Otherwise the note is looked up at the caret, and an id with no entry in notes_ hides
// the bubble too.
void TarnScreenplayView::spShowNoteBubble() {
    const TextRange sel = textView_.selectedRange();
    const std::int64_t length = textView_.storage().length();
    auto hide = [this] {
        noteBubbleHidden_ = true;
        host_->setNoteBubble(true, noteBubbleFrame_);
    };
    if (sel.length > 0 || lastChangeWasTyping_ || length == 0) return hide();
    // At the end of the document there is no character at the caret, so the last one is used:
    // length 10 and caret 10 look at 9. The second lookup, one character back, finds a note that
    // ends right before the caret.
    auto id = spNoteIdAt(std::min(length - 1, sel.location));
    if (!id) id = spNoteIdAt(std::max<std::int64_t>(sel.location - 1, 0));
    if (!id) return hide();
    const auto note = notes_.find(*id);
    if (note == notes_.end()) return hide();
    noteModel_.text = note->second.text;
    noteModel_.color = spHighlightColor(std::string_view(note->second.color)).value_or(SPNoteModel{}.color);
    const double height =
        host_->measureNoteText(note->second.text.empty() ? "Poznámka bez textu" : note->second.text, 240, 400);
    // Has to run before the bubble is shown, because it writes the frame passed to the host. A
    // measured height of 33.2 gives 34 + 16 = 50.
    spPlaceNearCaret(280, std::ceil(height) + 16);
    noteBubbleHidden_ = false;
    host_->setNoteBubble(false, noteBubbleFrame_);
}

// Adds the text view's origin and takes away the scroll position, turning a rectangle inside the
// text view into one relative to the visible view.
SPRect TarnScreenplayView::toViewCoordinates(const SPRect& r) const {
    const SPRect frame = host_->textViewFrame();
    return SPRect{r.x + frame.x - host_->horizontalOffset(), r.y + frame.y - host_->contentOffset().y, r.width,
                  r.height};
}

// Puts the bubble 6 above the caret and slightly to its left, keeping a margin of 8 at the sides.
// Without a caret rectangle the previous frame stays.
void TarnScreenplayView::spPlaceNearCaret(double width, double height) {
    const auto caret = host_->caretRect(textView_.selectedRange().end());
    if (!caret) return;
    const SPRect c = toViewCoordinates(*caret);
    double x = std::max(c.x - 12, 8.0);
    x = std::min(x, viewWidth() - width - 8);
    // Near the top there may be no room above the caret; the bubble then stops 4 below the top
    // inset and may cover the line.
    const double y = std::max(c.y - height - 6, props_.insetTop + 4);
    noteBubbleFrame_ = SPRect{x, y, width, height};
}

// Scrolls by the smallest distance that brings the end of the selection between the top and bottom
// insets, and does nothing if it is already there.
void TarnScreenplayView::scrollSelectionToVisible() {
    const auto caret = host_->caretRect(textView_.selectedRange().end());
    if (!caret) return;
    const SPInsets inset = host_->contentInset();
    const SPPoint offset = host_->contentOffset();
    const double visibleTop = offset.y + inset.top;
    const double visibleBottom = offset.y + viewHeight() - inset.bottom;
    double y;
    if (caret->minY() < visibleTop) y = offset.y - (visibleTop - caret->minY());
    else if (caret->maxY() <= visibleBottom) return;
    else y = offset.y + std::min(caret->minY() - visibleTop, caret->maxY() - visibleBottom);
    y = std::clamp(y, -inset.top, scrollClampMax());
    // Differences under half a unit are ignored, so rounding does not start a scroll.
    if (std::fabs(y - offset.y) >= 0.5) host_->setContentOffset({offset.x, y}, true);
}

// Sends the selection as two element ids with an offset in each, plus its text. Nothing is sent
// unless both end paragraphs have an id, since the receiver could not locate the quote without
// them.
void TarnScreenplayView::spQuoteSelection() {
    if (!props_.quoteEnabled) return;
    const text::TextStorage& storage = textView_.storage();
    const auto ends = spSelectionEnds(textView_.selectedRange(), storage.string());
    if (!ends) return;
    auto metaOf = [&](TextRange p) {
        return p.length > 0 ? SPParaMeta::fromAttributes(storage.attributes(p.location)) : tail_;
    };
    const auto first = metaOf(ends->startParagraph);
    const auto last = metaOf(ends->endParagraph);
    if (!first || first->id.empty() || !last || last->id.empty()) return;
    dispatch("onQuoteRequest", Json{{"elementId", first->id},
                                    {"start", ends->startOffset},
                                    {"endElementId", last->id},
                                    {"endOffset", ends->endOffset},
                                    {"text", utf16ToUtf8(selectedText(4000))}});
}

} // namespace tarn
