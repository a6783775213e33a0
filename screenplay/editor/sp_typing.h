#pragma once
// Editing: the typing rules that decide what the text view may change by
// itself, the edit primitive that registers its inverse as one undo step,
// typing runs that undo as one step, the marks for the next typed characters,
// and the refresh after every change.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "document/sp_edit.h"
#include "document/sp_para_meta.h"
#include "editor/sp_view_part.h"
#include "text/attributed_string.h"

namespace tarn {

// A run of natively typed characters that undoes as one step.
struct SPTypingRun {
    std::int64_t start = 0;
    std::int64_t length = 0;
    text::AttributedString old;
    text::TextRange selection;
    std::optional<SPParaMeta> tail;
};

class SPTyping final : public SPViewPart {
public:
    using SPViewPart::SPViewPart;

    // The text view's questions and notices.
    bool shouldChangeText(text::TextRange range, std::u16string_view replacement);
    void processTextChange();
    void selectionDidChange();

    void applyEdit(const SPEdit& edit, const std::string& actionName);
    // A change of the text built by the typing rules, applied as one edit.
    void structuredEdit(text::TextRange range, std::u16string_view replacement, const std::string& actionName);
    // The range's text changed by `change` and restyled, applied as one edit.
    void attributeEdit(text::TextRange range, const std::string& actionName,
                       const std::function<void(text::AttributedString&)>& change);
    void afterChange();
    void performUndo();
    void performRedo();
    void tabAction();
    void lineBreakAction();
    void refreshTypingAttributes();

    const SPMark& typingMark() const { return typingMark_; }
    SPMark& typingMark() { return typingMark_; }
    bool typingRunOpen() const { return typingRun_ != nullptr; }
    void endTypingRun() { typingRun_.reset(); }
    bool lastChangeWasTyping() const { return lastChangeWasTyping_; }

private:
    std::optional<text::TextRange> pendingDirty_;
    struct PendingTyping {
        text::TextRange range;
        text::AttributedString old;
        std::int64_t newLength = 0;
        text::TextRange selection;
        std::optional<SPParaMeta> tail;
    };
    std::optional<PendingTyping> pendingTyping_;
    std::shared_ptr<SPTypingRun> typingRun_;
    SPMark typingMark_;
    bool lastChangeWasTyping_ = false;
};

} // namespace tarn
