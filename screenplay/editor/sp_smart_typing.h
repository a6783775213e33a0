#pragma once
// The editor's side of the writing assistance: when suggestions are asked
// for, how they are accepted and linked, the entity cards and their hooks,
// the accessory bar, the note bubble, and the quote of the selection.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "document/sp_para_meta.h"
#include "document/sp_read_back.h"
#include "editor/sp_assist.h"
#include "editor/sp_geometry.h"
#include "editor/sp_view_part.h"

namespace tarn {

struct SPSmartParagraph {
    SPParaMeta meta;
    std::u16string text; // line feeds for line breaks
};

class SPSmartTyping final : public SPViewPart {
public:
    using SPViewPart::SPViewPart;

    // Creates the pill, the cards and the accessory bar's actions.
    void install();
    // Lets the assistance go first, while the view still reads as gone.
    void shutdown();

    std::optional<SPSmartParagraph> spSmartContext() const;
    void spRefreshSuggestions();
    void spMoveSuggestion(int delta);
    void spAcceptHighlighted();
    // Refused unless the pill shows and the caret is in the paragraph its suggestions were ranked for.
    void spAcceptSuggestion(const SPSuggestion& picked);
    // Tab with the pill showing: accepts the highlighted suggestion; false when none shows.
    bool acceptOnTab();
    void spDismissSuggestions();
    void spLinkSuggestionEntity(const SPSuggestion& suggestion);
    void spShowNoteBubble();
    void spPlaceNearCaret(double width, double height);
    std::optional<std::string> spNoteIdAt(std::int64_t index) const;
    void spQuoteSelection();
    // After a change of the text: the open card goes.
    void textChanged();

    SPSuggestPillHost& smartPill() { return *smartPill_; }
    const SPSuggestPillHost& smartPill() const { return *smartPill_; }
    SPEntityCardController* entityCards() { return entityCards_.get(); }
    const SPEntityCardController* entityCards() const { return entityCards_.get(); }
    SPAccessoryModel& accessoryModel() { return accessoryModel_; }
    const SPNoteModel& noteModel() const { return noteModel_; }
    bool noteBubbleHidden() const { return noteBubbleHidden_; }
    SPRect noteBubbleFrame() const { return noteBubbleFrame_; }

private:
    void makeEntityCards();
    std::vector<SPPlain> plainElements() const;
    std::optional<SPParagraphInfo> paragraphInfo(std::int64_t index) const;

    std::unique_ptr<SPSuggestPillHost> smartPill_;
    std::optional<std::string> smartDismissedKey_;
    // The id of the paragraph the pill's suggestions were ranked for.
    std::string suggestedFor_;
    std::unique_ptr<SPEntityCardController> entityCards_;
    SPNoteModel noteModel_;
    bool noteBubbleHidden_ = true;
    SPRect noteBubbleFrame_;
    SPAccessoryModel accessoryModel_;
};

} // namespace tarn
