/*
 * Works out what to show for paragraphs displayed in capitals, leaving the storage as typed. Both
 * methods check the type tag on the paragraph's first unit, then upper-case each attribute run by
 * itself. A run is replaced only when its length stays the same, so a position in the shown text
 * is the same position in the stored paragraph. One method returns a styled copy and the other
 * plain text, and both must follow the same rules to agree.
 */
#include "document/sp_display_transform.h"

#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <vector>

#include "document/sp_para_meta.h"

namespace tarn {

// Any ICU failure other than a short buffer gives the input back unchanged.
std::u16string spUpperCzech(std::u16string_view in) {
    if (in.empty()) return {};
    static_assert(sizeof(UChar) == sizeof(char16_t));
    // Capitals can be longer than the input, as ß becomes SS. Eight spare units cover small growth
    // without a second pass.
    std::u16string out(in.size() + 8, u'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t n =
            u_strToUpper(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                         reinterpret_cast<const UChar*>(in.data()), static_cast<int32_t>(in.size()), "cs_CZ", &status);
        // On overflow ICU still returns the full length needed, so the second attempt gets a
        // buffer of exactly that size.
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(n), u'\0');
            continue;
        }
        if (U_FAILURE(status)) return std::u16string(in);
        out.resize(static_cast<std::size_t>(n));
        return out;
    }
    return std::u16string(in);
}

namespace {

// Whether the paragraph at the range is one shown in capitals.
bool shownInCapitals(const text::AttributedString* storage, text::TextRange range) {
    // The bounds are checked before the tag is read; range {1, 5} in a storage of three units ends
    // at 6 and is refused.
    if (!storage || range.length <= 0 || range.location < 0 || range.end() > storage->length()) return false;
    const text::AttrValue* v = storage->attribute(spKeys().type, range.location);
    const std::string* typeName = v ? v->asString() : nullptr;
    if (!typeName) return false;
    const SPElementType type = spParseElementType(std::string_view(*typeName));
    return type == SPElementType::scene || type == SPElementType::character || type == SPElementType::transition ||
           type == SPElementType::shot;
}

} // namespace

std::optional<std::u16string> SPDisplayTransform::textOfParagraph(const text::AttributedString* storage,
                                                                  text::TextRange range) const {
    if (!shownInCapitals(storage, range)) return std::nullopt;
    std::u16string text = storage->text(range);
    bool changed = false;
    // Run by run, as textParagraph does: a run whose length would change stays as typed.
    storage->enumerateAttributes(range, [&](const text::AttrDict&, text::TextRange run) {
        // Runs are located from the start of the storage, but `text` starts at the paragraph: with
        // a paragraph at 20, a run at 24 is written at 4.
        const auto at = static_cast<std::size_t>(run.location - range.location);
        const std::u16string_view original(text.data() + at, static_cast<std::size_t>(run.length));
        const std::u16string upper = spUpperCzech(original);
        // A run already in capitals doesn't count as a change, so a paragraph typed wholly in
        // capitals returns none.
        if (upper.size() != original.size() || upper == original) return;
        std::copy(upper.begin(), upper.end(), text.begin() + static_cast<std::ptrdiff_t>(at));
        changed = true;
    });
    if (!changed) return std::nullopt;
    return text;
}

std::optional<text::AttributedString> SPDisplayTransform::textParagraph(const text::AttributedString* storage,
                                                                        text::TextRange range) const {
    if (!shownInCapitals(storage, range)) return std::nullopt;

    text::AttributedString copy = storage->substring(range);
    // Collect first, replace after: same-length replacements keep the runs in place.
    std::vector<std::pair<text::TextRange, std::u16string>> replacements;
    copy.enumerateAttributes({0, copy.length()}, [&](const text::AttrDict&, text::TextRange run) {
        const std::u16string_view original(copy.string().data() + run.location, static_cast<std::size_t>(run.length));
        std::u16string upper = spUpperCzech(original);
        // A run whose length would change (ß → SS) stays as typed, so offsets hold.
        if (upper.size() == original.size() && upper != original) replacements.emplace_back(run, std::move(upper));
    });
    if (replacements.empty()) return std::nullopt;
    for (const auto& [run, upper] : replacements) {
        // A run has one set of attributes throughout, so those of its first unit serve the whole
        // replacement. Earlier replacements kept their length, so this location is still right.
        const text::AttrDict attrs = copy.attributes(run.location);
        copy.replaceCharacters(run, text::AttributedString(upper, attrs));
    }
    return copy;
}

} // namespace tarn
