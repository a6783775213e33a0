#include "core/grapheme_count.h"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include "core/utf.h"

namespace tarn {

std::size_t graphemeCount(std::string_view utf8, std::size_t limit) {
    if (utf8.empty()) return 0;
    std::u16string u16 = utf8ToUtf16(utf8);
    icu::UnicodeString text(false, reinterpret_cast<const UChar*>(u16.data()), static_cast<int32_t>(u16.size()));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) return u16.size(); // never fewer than the code units would give
    it->setText(text);
    std::size_t n = 0;
    it->first();
    while (it->next() != icu::BreakIterator::DONE) {
        if (++n > limit) return limit + 1;
    }
    return n;
}

} // namespace tarn
