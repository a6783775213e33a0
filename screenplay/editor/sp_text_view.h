#pragma once
// The editor's text view without a toolkit: the text, the selection, the
// typing attributes and the undo history, and the text-input path through
// which typed text reaches the text (asking the delegate first).
#include <memory>
#include <string_view>

#include "editor/sp_undo_manager.h"
#include "text/attr_dict.h"
#include "text/text_storage.h"

namespace tarn {

class SPTextViewDelegate {
public:
    virtual ~SPTextViewDelegate() = default;
    // Whether the text view may make the change itself.
    virtual bool shouldChangeText(text::TextRange range, std::u16string_view replacement) = 0;
    virtual void textDidChange() = 0;
    virtual void selectionDidChange() = 0;
};

class SPTextView {
public:
    explicit SPTextView(SPTextViewDelegate& delegate) : delegate_(delegate) {}
    SPTextView(const SPTextView&) = delete;
    SPTextView& operator=(const SPTextView&) = delete;

    text::TextStorage& storage() { return storage_; }
    const text::TextStorage& storage() const { return storage_; }

    text::TextRange selectedRange() const { return selection_; }
    // Set by the program; the delegate is not told.
    void setSelectedRange(text::TextRange range);
    // Moved by the user (keys, pointer); the delegate is told when it changed.
    void select(text::TextRange range);

    const text::AttrDict& typingAttributes() const { return typingAttributes_; }
    void setTypingAttributes(const text::AttrDict& attrs) { typingAttributes_ = attrs; }

    // Created on first use; lives as long as the text view.
    SPUndoManager& history();
    bool hasHistory() const { return history_ != nullptr; }

    // Text input: typed or pasted by the input system at the selection.
    void insertText(std::u16string_view text);
    // Backspace: the selection, or the character (a whole surrogate pair) before the caret.
    void deleteBackward();
    // The input system's replacement of a range; made with the typing attributes when accepted.
    void replace(text::TextRange range, std::u16string_view text);

private:
    SPTextViewDelegate& delegate_;
    text::TextStorage storage_;
    text::TextRange selection_;
    text::AttrDict typingAttributes_;
    std::unique_ptr<SPUndoManager> history_;
};

} // namespace tarn
