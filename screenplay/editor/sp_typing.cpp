// Editing: the typing rules, the edit primitive with its undo step, typing
// runs and the refresh after every change.
#include "editor/sp_typing.h"

#include <algorithm>

#include "document/sp_build.h"
#include "editor/sp_editor.h"

namespace tarn {

using text::TextRange;

namespace {

// Seven types form a loop from action through shot and back to action. Text enters it at action,
// and no step leads back to text. The return after the switch covers a value outside the enum.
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

// U+2028 is left out on purpose: a soft line break stays inside its paragraph and takes the plain
// typing path.
bool breaksParagraph(char16_t c) { return c == u'\n' || c == u'\r' || c == 0x2029; }

} // namespace

// False does not always mean refusal: Return, Tab and changes across paragraphs are carried out
// here by other means, and the text view must not repeat them. True lets the view make the change,
// and processTextChange then finishes it from the pending fields set here.
bool SPTyping::shouldChangeText(TextRange range, std::u16string_view replacement) {
    if (props().readOnly) return false;
    const bool pillShows = smart().smartPill().showsSuggestions();
    if (replacement == u"\n") {
        if (pillShows)
            smart().spAcceptHighlighted();
        else
            structuredEdit(range, u"\n", "Nový prvek");
        return false;
    }
    if (replacement == u"\t") {
        tabAction();
        return false;
    }
    const text::TextStorage& storage = textView().storage();
    const std::int64_t length = storage.length();
    // An out-of-range request cannot be read from the storage, so it gets no pending typing record
    // and hence no undo step.
    const bool inside = range.location >= 0 && range.length >= 0 && range.end() <= length;
    bool crossesParagraphs = std::any_of(replacement.begin(), replacement.end(), breaksParagraph);
    if (!crossesParagraphs && inside && range.length > 0) {
        // Removing a newline joins two paragraphs, so even a plain letter typed over such a
        // selection needs the structured path.
        crossesParagraphs = storage.find(u'\n', range.location, range.end()) >= 0;
    }
    if (crossesParagraphs) {
        structuredEdit(range, replacement, "Úprava");
        return false;
    }
    // The range is in coordinates after the change: replacing {10, 4} with one letter leaves {10,
    // 1} to normalize.
    pendingDirty_ = TextRange{range.location, static_cast<std::int64_t>(replacement.size())};
    // Old text, selection and tail are captured now because the change overwrites them before
    // processTextChange runs.
    if (inside)
        pendingTyping_ = PendingTyping{range, storage.substring(range), static_cast<std::int64_t>(replacement.size()),
                                       textView().selectedRange(), document().tail()};
    // Emptying the last paragraph keeps its element: its metadata becomes the
    // tail's, as a structured deletion makes it, rather than a fresh guess.
    if (inside && replacement.empty() && range.length > 0 && range.end() == length) {
        const SPCaretParagraph last = document().paragraphAt(range.location);
        if (last.start == range.location && last.meta && !last.meta->id.empty()) document().tail() = last.meta;
    }
    lastChangeWasTyping_ = true;
    return true;
}

// The tail is ensured first because the edit is computed from it. When spMakeEdit yields nothing,
// neither the text nor the history changes.
void SPTyping::structuredEdit(TextRange range, std::u16string_view replacement, const std::string& actionName) {
    document().ensureTail();
    auto edit = spMakeEdit(textView().storage(), range, replacement, typingMark_, document().tail(), document().ids(),
                           styler());
    if (edit) applyEdit(*edit, actionName);
}

void SPTyping::processTextChange() {
    text::TextStorage& storage = textView().storage();
    // Without a pending range the whole text is normalized.
    const TextRange dirty = pendingDirty_ ? *pendingDirty_ : TextRange{0, storage.length()};
    pendingDirty_.reset();
    {
        text::TextStorage::Transaction t(storage);
        const auto normalized = spNormalizeEdit(storage, dirty, document().tail(), document().ids(), styler());
        styler().refreshTextParagraphStyles(storage, normalized ? *normalized : dirty);
    }
    document().ensureTail();

    if (pendingTyping_) {
        const PendingTyping change = std::move(*pendingTyping_);
        pendingTyping_.reset();
        SPUndoManager& history = textView().history();
        auto run = std::make_shared<SPTypingRun>();
        // A change touching only the run's own text extends it. With start 10 and length 3, a
        // letter at {13, 0} gives length 4 and a backspace at {12, 1} gives 2. A backspace at {9,
        // 1} lies before the start and begins a new run.
        if (typingRun_ && change.range.location >= typingRun_->start &&
            change.range.end() <= typingRun_->start + typingRun_->length) {
            // The earlier step is replaced, so the whole run undoes at once. Old text, selection
            // and tail stay those from before its first change.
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
        // The history is given a raw pointer as the target, so the run must be kept alive for it.
        history.retainTarget(run);
        // The step owns its run: the retained list is trimmed and must not
        // decide whether an undo step still does something.
        history.registerUndo(run.get(), view().weakly([r = std::shared_ptr<const SPTypingRun>(run)](SPEditor& v) {
            // Puts the old text back over everything the run produced; applyEdit records the
            // opposite step.
            v.typing().endTypingRun();
            v.typing().applyEdit(SPEdit{{r->start, r->length}, r->old, r->selection, r->tail}, "Psaní");
        }));
        history.setActionName("Psaní");
    }
    afterChange();
}

void SPTyping::selectionDidChange() {
    const TextRange sel = textView().selectedRange();
    // The text view moves the caret before it reports the change, so a move with typing pending
    // must not end the run. Otherwise only a caret right at the run's end keeps it: 13 for start
    // 10 and length 3.
    if (!pendingTyping_ && typingRun_ && !(sel.length == 0 && sel.location == typingRun_->start + typingRun_->length))
        typingRun_.reset();
    document().syncTypingAttributes();
    smart().spRefreshSuggestions();
    smart().spShowNoteBubble();
    // A card shown at most 0.4 ago on the queue's clock stays, so the selection change that comes
    // with its opening does not close it.
    if (smart().entityCards() && smart().entityCards()->isShowing() &&
        mainQueue().now() - smart().entityCards()->shownAt > 0.4)
        smart().entityCards()->dismiss();
    document().reportSelection();
    lastChangeWasTyping_ = false;
}

// The common path for structured edits, attribute edits and undo steps. Text, tail and selection
// are read before the change because the inverse needs all three.
void SPTyping::applyEdit(const SPEdit& e, const std::string& actionName) {
    text::TextStorage& storage = textView().storage();
    SPUndoManager& history = textView().history();
    const text::AttributedString old = storage.substring(e.range);
    const std::optional<SPParaMeta> oldTail = document().tail();
    const TextRange oldSelection = textView().selectedRange();
    const std::int64_t n = e.replacement.length();
    {
        text::TextStorage::Transaction t(storage);
        storage.replaceCharacters(e.range, e.replacement);
        styler().refreshTextParagraphStyles(storage, {e.range.location, n});
    }
    // An edit without a tail leaves the current one alone.
    if (e.tail) document().tail() = e.tail;
    document().ensureTail();
    const std::int64_t length = storage.length();
    // The selection is fitted to the new text: {50, 3} in a text of 40 becomes {40, 0}. The silent
    // setter is used, and afterChange reports the selection once everything is in place.
    const std::int64_t start = std::min(length, std::max<std::int64_t>(0, e.selection.location));
    textView().setSelectedRange({start, std::min(e.selection.length, std::max<std::int64_t>(0, length - start))});
    log().debug("Úprava ", actionName, " ", e.range.location, "+", e.range.length, " → ", n, ", zásobník ",
                history.canUndo() ? "plný" : "prázdný");

    // The inverse covers the new length: replacing {10, 4} with six characters is undone by
    // putting the four old ones over {10, 6}. Applying it registers its own inverse in turn.
    const SPEdit inverse{{e.range.location, n}, old, oldSelection, oldTail};
    history.registerUndo(
        this, view().weakly([inverse, actionName](SPEditor& v) { v.typing().applyEdit(inverse, actionName); }));
    history.setActionName(actionName);
    lastChangeWasTyping_ = false;
    // The run's offsets may no longer fit the text, so the next typed letter starts a new one.
    typingRun_.reset();
    afterChange();
}

// Both typing and applied edits end here, after the text and tail are settled, because the
// suggestions, reports and patch read that state.
void SPTyping::afterChange() {
    if (!view().appliedHighlightIds().empty()) document().renderHighlights();
    document().reportHistoryState();
    document().syncTypingAttributes();
    smart().textChanged();
    smart().spRefreshSuggestions();
    document().reportSelection();
    patches().schedulePatch();
}

void SPTyping::performUndo() {
    SPUndoManager& history = textView().history();
    log().debug("Zpět: nativní historie ", history.canUndo() ? "ano" : "ne");
    document().forgetReports();
    // The text view's own history comes first; only when it is empty is the request passed on as
    // an event.
    if (history.canUndo())
        history.undo();
    else
        view().dispatch("onEditorHistory", Json{{"kind", "undo"}});
    document().reportHistoryState();
}

void SPTyping::performRedo() {
    SPUndoManager& history = textView().history();
    document().forgetReports();
    if (history.canRedo())
        history.redo();
    else
        view().dispatch("onEditorHistory", Json{{"kind", "redo"}});
    document().reportHistoryState();
}

void SPTyping::tabAction() {
    // An accepted suggestion uses up the key, so the type changes only when there was none to
    // take.
    if (smart().acceptOnTab()) return;
    if (auto meta = document().spCaretParaMeta()) commands().applyElementType(nextInCycle(meta->type));
}

void SPTyping::lineBreakAction() {
    if (props().readOnly) return;
    const TextRange sel = textView().selectedRange();
    // U+2028 is one UTF-16 unit, hence length 1 whatever the selection's length was.
    pendingDirty_ = TextRange{sel.location, 1};
    textView().replace(sel, u"\u2028");
    // processTextChange clears the pending range, so a range still set means the change has not
    // been processed yet.
    if (pendingDirty_) processTextChange();
}

void SPTyping::attributeEdit(TextRange range, const std::string& actionName,
                             const std::function<void(text::AttributedString&)>& change) {
    // Works on a copy and applies it as an ordinary edit, which gives the attribute change its
    // undo step. The range and selection fit afterwards only if `change` keeps the copy's length.
    text::AttributedString copy = textView().storage().substring(range);
    change(copy);
    spRestyle(copy, {0, copy.length()}, styler());
    applyEdit(SPEdit{range, std::move(copy), textView().selectedRange(), std::nullopt}, actionName);
}

void SPTyping::refreshTypingAttributes() {
    const SPCaretParagraph p = document().caretParagraph();
    // Without metadata at the caret the previous typing attributes stay in force.
    if (!p.meta) return;
    const std::int64_t size = spTextSize(p.range(), textView().storage(), *p.meta);
    textView().setTypingAttributes(styler().typingAttributes(*p.meta, typingMark_, size));
}

} // namespace tarn
