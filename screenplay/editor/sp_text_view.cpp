/*
 * Keeps text, selection and undo history together and turns input into replacements the delegate
 * can refuse. Typing and backspace both end in replace, which asks the delegate, changes the
 * storage, moves the caret and then reports the change. Program moves of the selection are silent,
 * while user moves are reported only when the range differs.
 */
#include "editor/sp_text_view.h"

#include <algorithm>

namespace tarn {

using text::TextRange;

namespace {

// Start is limited first, then the length to what is left: {8, 5} in a text of 10 becomes {8, 2}.
TextRange clampTo(TextRange r, std::int64_t length) {
    const std::int64_t start = std::clamp<std::int64_t>(r.location, 0, length);
    const std::int64_t len = std::clamp<std::int64_t>(r.length, 0, length - start);
    return TextRange{start, len};
}

} // namespace

void SPTextView::setSelectedRange(TextRange range) { selection_ = clampTo(range, storage_.length()); }

void SPTextView::select(TextRange range) {
    const TextRange next = clampTo(range, storage_.length());
    if (next == selection_) return;
    selection_ = next;
    delegate_.selectionDidChange();
}

SPUndoManager& SPTextView::history() {
    if (!history_) history_ = std::make_unique<SPUndoManager>();
    return *history_;
}

void SPTextView::insertText(std::u16string_view text) { replace(selection_, text); }

void SPTextView::deleteBackward() {
    if (selection_.length > 0) {
        replace(selection_, u"");
        return;
    }
    const std::int64_t at = selection_.location;
    if (at <= 0) return;
    std::int64_t n = 1;
    const char16_t last = storage_.characterAt(at - 1);
    // A low surrogate is removed with its high half; an unpaired one goes alone.
    if (at >= 2 && last >= 0xDC00 && last <= 0xDFFF) {
        const char16_t first = storage_.characterAt(at - 2);
        if (first >= 0xD800 && first <= 0xDBFF) n = 2;
    }
    replace(TextRange{at - n, n}, u"");
}

void SPTextView::replace(TextRange range, std::u16string_view text) {
    if (!delegate_.shouldChangeText(range, text)) return;
    // Clamped after the question, so the delegate sees the range as it was asked for.
    const TextRange r = clampTo(range, storage_.length());
    storage_.replaceCharacters(r, text::AttributedString(std::u16string(text), typingAttributes_));
    // The selection moves with the change, before the change is reported.
    const TextRange caret{r.location + static_cast<std::int64_t>(text.size()), 0};
    if (caret != selection_) {
        selection_ = caret;
        delegate_.selectionDidChange();
    }
    delegate_.textDidChange();
}

} // namespace tarn
