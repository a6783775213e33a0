/*
 * Walks text by ICU character boundaries, either to count clusters or to cut after the first few.
 * Both functions convert to UTF-16 first, because ICU's boundaries are offsets in UTF-16 units,
 * and both fall back to plain code units when no iterator can be made.
 */
#include "core/grapheme_count.h"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include "core/utf.h"

namespace tarn {

std::size_t graphemeCount(std::string_view utf8, std::size_t limit) {
    if (utf8.empty()) return 0;
    std::u16string u16 = utf8ToUtf16(utf8);
    // Borrows the buffer without copying, so `u16` must outlive `text` and stay unchanged.
    icu::UnicodeString text(false, reinterpret_cast<const UChar*>(u16.data()), static_cast<int32_t>(u16.size()));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) return u16.size(); // never fewer than the code units would give
    it->setText(text);
    std::size_t n = 0;
    it->first();
    while (it->next() != icu::BreakIterator::DONE) {
        // With limit 2, the third cluster ends the walk and the answer is 3.
        if (++n > limit) return limit + 1;
    }
    return n;
}

std::string graphemePrefix(std::string_view utf8, std::size_t n) {
    std::u16string u16 = utf8ToUtf16(utf8);
    icu::UnicodeString text(false, reinterpret_cast<const UChar*>(u16.data()), static_cast<int32_t>(u16.size()));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) return utf16ToUtf8(std::u16string_view(u16).substr(0, n));
    it->setText(text);
    std::int32_t end = it->first();
    // `end` stays at the last boundary reached, so an `n` beyond the text returns all of it and 0
    // returns nothing.
    for (std::size_t i = 0; i < n; ++i) {
        std::int32_t next = it->next();
        if (next == icu::BreakIterator::DONE) break;
        end = next;
    }
    return utf16ToUtf8(std::u16string_view(u16).substr(0, static_cast<std::size_t>(end)));
}

} // namespace tarn
