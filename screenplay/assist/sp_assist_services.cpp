/*
 * Fills an SPAssistServices with factories that make a new pill host or card controller on each
 * call, and with spSuggestions as the function that supplies suggestions.
 */
#include "assist/sp_assist_services.h"

#include "assist/sp_qt_cards.h"
#include "assist/sp_qt_pill.h"
#include "assist/sp_suggestions.h"

namespace tarn {

SPAssistServices spAssistServices() {
    SPAssistServices s;
    s.makePill = [] { return std::make_unique<SPQtSuggestPillHost>(); };
    s.makeCards = [](SPLayoutHost& container, SPEntityCardHooks hooks) -> std::unique_ptr<SPEntityCardController> {
        return std::make_unique<SPQtEntityCardController>(container, std::move(hooks));
    };
    s.suggestions = spSuggestions;
    return s;
}

} // namespace tarn
