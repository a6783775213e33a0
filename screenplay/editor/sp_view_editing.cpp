// Editing: the typing rules, the edit primitive with its undo step, typing
// runs, the tail upkeep and the refresh after every change.
#include <algorithm>

#include "editor/tarn_screenplay_view.h"

namespace tarn {

using text::TextRange;

namespace {

// Text is outside the cycle: it enters at action, and no step leads back to it.
SPElementType nextInCycle(SPElementType t) {
    switch (t) {
    case SPElementType::action: return SPElementType::character;
    case SPElementType::character: return SPElementType::dialogue;
    case SPElementType::dialogue: return SPElementType::parenthetical;
    case SPElementType::parenthetical: return SPElementType::scene;
    case SPElementType::scene: return SPElementType::transition;
    case SPElementType::transition: return SPElementType::shot;
    case SPElementType::shot: return SPElementType::action;
    case SPElementType::text: return SPElementType::action;
    }
    return SPElementType::action;
}

// U+2028 is missing on purpose: lineBreakAction inserts it as a line break that stays within the
// paragraph.
bool breaksParagraph(char16_t c) { return c == u'\n' || c == u'\r' || c == 0x2029; }

} // namespace

// Returns true only for a change within one paragraph, which the text view then makes itself and
// processTextChange completes. Newlines, tabs and changes across paragraphs are handled here and
// refused to the view, since otherwise they would be applied twice.
bool TarnScreenplayView::shouldChangeText(TextRange range, std::u16string_view replacement) {
    if (props_.readOnly) return false;
    const bool pillShows = smartPill_->showsSuggestions();
    if (replacement == u"\n") {
        if (pillShows) spAcceptHighlighted();
        else structuredEdit(range, u"\n", "Nový prvek");
        return false;
    }
    if (replacement == u"\t") {
        if (pillShows) {
            const auto& items = smartPill_->items;
            const std::int64_t i = smartPill_->selected;
            if (i >= 0 && i < static_cast<std::int64_t>(items.size())) spAcceptSuggestion(items[static_cast<std::size_t>(i)]);
        } else if (auto meta = spCaretParaMeta()) {
            applyElementType(nextInCycle(meta->type));
        }
        return false;
    }
    const text::TextStorage& storage = textView_.storage();
    const std::int64_t length = storage.length();
    const bool inside = range.location >= 0 && range.length >= 0 && range.end() <= length;
    bool crossesParagraphs = std::any_of(replacement.begin(), replacement.end(), breaksParagraph);
    // Deleting a newline joins two paragraphs, so it needs structuredEdit even if the replacement
    // has no break. The bounds are checked first because the search uses raw iterators.
    if (!crossesParagraphs && inside && range.length > 0) {
        const std::u16string& s = storage.string();
        crossesParagraphs = std::find(s.begin() + range.location, s.begin() + range.end(), u'\n') != s.begin() + range.end();
    }
    if (crossesParagraphs) {
        structuredEdit(range, replacement, "Úprava");
        return false;
    }
    // Given in coordinates after the change: replacing {5, 3} by two characters makes {5, 2}
    // dirty.
    pendingDirty_ = TextRange{range.location, static_cast<std::int64_t>(replacement.size())};
    // The old text, selection and tail must be saved now, because the view changes the storage as
    // soon as this returns true.
    if (inside)
        pendingTyping_ = PendingTyping{range, storage.substring(range), static_cast<std::int64_t>(replacement.size()),
                                       textView_.selectedRange(), tail_};
    lastChangeWasTyping_ = true;
    return true;
}

void TarnScreenplayView::structuredEdit(TextRange range, std::u16string_view replacement,
                                        const std::string& actionName) {
    ensureTail();
    auto edit = spMakeEdit(textView_.storage(), range, replacement, typingMark_, tail_, ids_, styler_);
    // No edit means nothing to change, and no undo step is added.
    if (edit) applyEdit(*edit, actionName);
}

// Completes a change already in the storage: normalizes the touched paragraphs, updates the tail
// and puts the typed characters into an undo step. Without a pending range the whole text counts
// as dirty.
void TarnScreenplayView::processTextChange() {
    text::TextStorage& storage = textView_.storage();
    const TextRange dirty = pendingDirty_ ? *pendingDirty_ : TextRange{0, storage.length()};
    pendingDirty_.reset();
    {
        text::TextStorage::Transaction t(storage);
        const auto normalized = spNormalizeEdit(storage, dirty, tail_, ids_, styler_);
        styler_.refreshTextParagraphStyles(storage, normalized ? *normalized : dirty);
    }
    ensureTail();

    if (pendingTyping_) {
        const PendingTyping change = std::move(*pendingTyping_);
        pendingTyping_.reset();
        SPUndoManager& history = textView_.history();
        auto run = std::make_shared<SPTypingRun>();
        // A change that lies within the open run, its end included, extends it. Typing one
        // character at 13 after a run {10, 3} gives the length 3 - 0 + 1 = 4. The former step is
        // replaced by one that keeps the first old text, selection and tail, so a single undo
        // takes back all four characters.
        if (typingRun_ && change.range.location >= typingRun_->start &&
            change.range.end() <= typingRun_->start + typingRun_->length) {
            history.removeAllActions(typingRun_.get());
            run->start = typingRun_->start;
            run->old = typingRun_->old;
            run->selection = typingRun_->selection;
            run->tail = typingRun_->tail;
            run->length = typingRun_->length - change.range.length + change.newLength;
        } else {
            run->start = change.range.location;
            run->length = change.newLength;
            run->old = change.old;
            run->selection = change.selection;
            run->tail = change.tail;
        }
        typingRun_ = run;
        history.retainTarget(run);
        // The step owns its run: the retained list is trimmed and must not
        // decide whether an undo step still does something.
        history.registerUndo(run.get(), weakly([r = std::shared_ptr<const SPTypingRun>(run)](TarnScreenplayView& v) {
                                 v.typingRun_.reset();
                                 v.applyEdit(SPEdit{{r->start, r->length}, r->old, r->selection, r->tail}, "Psaní");
                             }));
        history.setActionName("Psaní");
    }
    afterChange();
}

void TarnScreenplayView::selectionDidChange() {
    const TextRange sel = textView_.selectedRange();
    // Typing leaves the caret at the end of the run; any other selection closes it, and the next
    // character starts a new undo step. While a typed change is still pending, the run's length is
    // out of date and cannot be compared.
    if (!pendingTyping_ && typingRun_ && !(sel.length == 0 && sel.location == typingRun_->start + typingRun_->length))
        typingRun_.reset();
    syncTypingAttributes();
    spRefreshSuggestions();
    spShowNoteBubble();
    if (entityCards_ && entityCards_->isShowing() && mainQueue().now() - entityCards_->shownAt > 0.4)
        entityCards_->dismiss();
    reportSelection();
    lastChangeWasTyping_ = false;
}

bool TarnScreenplayView::shouldBeginEditing() {
    return !(entityCards_ && mainQueue().now() < entityCards_->blockEditingUntil);
}

void TarnScreenplayView::didBeginEditing() { dispatch("onEditingChange", Json{{"isEditing", true}}); }

void TarnScreenplayView::didEndEditing() {
    smartPill_->hide();
    flushPatch();
    dispatch("onEditingChange", Json{{"isEditing", false}});
}

// Replaces a range and registers the edit that restores the old text, tail and selection. Undoing
// calls this method again, which registers its own inverse, and that becomes the redo. Any edit
// closes the typing run.
void TarnScreenplayView::applyEdit(const SPEdit& e, const std::string& actionName) {
    text::TextStorage& storage = textView_.storage();
    SPUndoManager& history = textView_.history();
    const text::AttributedString old = storage.substring(e.range);
    const std::optional<SPParaMeta> oldTail = tail_;
    const TextRange oldSelection = textView_.selectedRange();
    const std::int64_t n = e.replacement.length();
    {
        text::TextStorage::Transaction t(storage);
        storage.replaceCharacters(e.range, e.replacement);
        styler_.refreshTextParagraphStyles(storage, {e.range.location, n});
    }
    if (e.tail) tail_ = e.tail;
    ensureTail();
    const std::int64_t length = storage.length();
    // Keeps the selection inside the new text: with length 10, a wanted {8, 5} becomes {8, 2}.
    const std::int64_t start = std::min(length, std::max<std::int64_t>(0, e.selection.location));
    textView_.setSelectedRange({start, std::min(e.selection.length, std::max<std::int64_t>(0, length - start))});
    log().debug("Úprava ", actionName, " ", e.range.location, "+", e.range.length, " → ", n, ", zásobník ",
                history.canUndo() ? "plný" : "prázdný");

    // Covers the length of the new text, not the old: if {4, 2} was replaced by five characters,
    // the inverse replaces {4, 5} with the former two.
    const SPEdit inverse{{e.range.location, n}, old, oldSelection, oldTail};
    history.registerUndo(this, weakly([inverse, actionName](TarnScreenplayView& v) { v.applyEdit(inverse, actionName); }));
    history.setActionName(actionName);
    lastChangeWasTyping_ = false;
    typingRun_.reset();
    afterChange();
}

// Keeps the rule that tail_ is set exactly when the text is empty or ends in a newline, that is,
// when the last paragraph has no characters. An existing tail is kept as it is.
void TarnScreenplayView::ensureTail() {
    const std::u16string& s = textView_.storage().string();
    if (!s.empty() && s.back() != u'\n') {
        tail_.reset();
        return;
    }
    if (tail_) return;
    SPElementType type = SPElementType::scene;
    if (!s.empty()) {
        // The last index is the final newline, which belongs to the paragraph before the empty
        // one. Its type decides the new one: dialogue follows character or parenthetical, scene
        // follows transition, and other types repeat. Empty text starts with a scene.
        const auto before = paragraphAt(static_cast<std::int64_t>(s.size()) - 1).meta;
        if (before) {
            switch (before->type) {
            case SPElementType::character:
            case SPElementType::parenthetical: type = SPElementType::dialogue; break;
            case SPElementType::transition: type = SPElementType::scene; break;
            default: type = before->type;
            }
        }
    }
    tail_ = spNewParaMeta(ids_, type);
}

// Text edits, typing and changes of tail_ alone all end here; code that sets tail_ directly must
// call it for the change to be reported and the patch scheduled.
void TarnScreenplayView::afterChange() {
    if (!appliedHighlightIds_.empty()) renderHighlights();
    reportHistoryState();
    syncTypingAttributes();
    if (entityCards_) {
        entityCards_->lastTextChange = mainQueue().now();
        entityCards_->clearHover();
        if (entityCards_->isShowing()) entityCards_->dismiss();
    }
    spRefreshSuggestions();
    reportSelection();
    schedulePatch();
}

void TarnScreenplayView::performUndo() {
    SPUndoManager& history = textView_.history();
    log().debug("Zpět: nativní historie ", history.canUndo() ? "ano" : "ne");
    // With an empty history of its own, the editor passes the request out as an event.
    if (history.canUndo()) history.undo();
    else dispatch("onEditorHistory", Json{{"kind", "undo"}});
    reportHistoryState();
}

void TarnScreenplayView::performRedo() {
    SPUndoManager& history = textView_.history();
    if (history.canRedo()) history.redo();
    else dispatch("onEditorHistory", Json{{"kind", "redo"}});
    reportHistoryState();
}

// Follows the same rules as a typed tab in shouldChangeText, so the two have to change together.
void TarnScreenplayView::tabAction() {
    if (smartPill_->showsSuggestions()) {
        const auto& items = smartPill_->items;
        const std::int64_t i = smartPill_->selected;
        if (i >= 0 && i < static_cast<std::int64_t>(items.size())) spAcceptSuggestion(items[static_cast<std::size_t>(i)]);
        return;
    }
    if (auto meta = spCaretParaMeta()) applyElementType(nextInCycle(meta->type));
}

void TarnScreenplayView::lineBreakAction() {
    if (props_.readOnly) return;
    const TextRange sel = textView_.selectedRange();
    pendingDirty_ = TextRange{sel.location, 1};
    textView_.replace(sel, u"\u2028");
    // processTextChange clears the pending range. If it is still set, the replacement brought no
    // notice and the change is completed here; otherwise it would be processed twice.
    if (pendingDirty_) processTextChange();
}

} // namespace tarn
