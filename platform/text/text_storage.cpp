/*
 * Gathers edits into one pending record and passes it to observers once no transaction is open.
 * Each change arrives through edited(), which notifies at once at depth zero; otherwise the
 * endEditing() that closes the outermost transaction does. The pending range is kept in current
 * coordinates, so later edits shift or resize it.
 */
#include "text/text_storage.h"

#include <algorithm>

namespace tarn::text {

TextStorage::TextStorage(const AttributedString& content) : AttributedString(content) {}

void TextStorage::setContent(const AttributedString& content) { replaceCharacters(TextRange{0, length()}, content); }

void TextStorage::beginEditing() { ++depth_; }

void TextStorage::endEditing() {
    if (depth_ == 0) return;
    if (--depth_ == 0 && pending_.mask != 0) notify();
}

int TextStorage::addObserver(Observer observer) {
    const int token = nextToken_++;
    observers_.emplace_back(token, std::move(observer));
    return token;
}

void TextStorage::removeObserver(int token) {
    std::erase_if(observers_, [&](const auto& o) { return o.first == token; });
}

void TextStorage::edited(unsigned mask, TextRange oldRange, std::int64_t newLength) {
    const std::int64_t delta = newLength - oldRange.length;
    const TextRange now{oldRange.location, newLength};
    if (pending_.mask == 0) {
        pending_.editedRange = now;
        pending_.changeInLength = delta;
    } else {
        // Carry the earlier edited range over this change, then take the union.
        TextRange& e = pending_.editedRange;
        if (e.location >= oldRange.end()) {
            e.location += delta;
        } else if (e.end() > oldRange.location) {
            // Deleting 4..10 after an edit of 2..6 gives 4 - 6 = -2; the lower bound keeps the 2
            // units before the deletion.
            e.length = std::max<std::int64_t>(e.length + delta, oldRange.location - e.location);
        }
        const std::int64_t s = std::min(e.location, now.location);
        const std::int64_t end = std::max(e.end(), now.end());
        e = TextRange{s, end - s};
        pending_.changeInLength += delta;
    }
    pending_.mask |= mask;
    if (depth_ == 0) notify();
}

void TextStorage::notify() {
    const EditInfo info = pending_;
    // Cleared before the calls, so an edit made by an observer starts a new record.
    pending_ = EditInfo{};
    const auto observers = observers_; // an observer may add or remove observers
    for (const auto& [token, fn] : observers) fn(*this, info);
}

} // namespace tarn::text
