/*
 * Decides which dialogue blocks stand side by side. A block is a character item and the
 * parentheticals and dialogue after it, up to another type or a page break. Pairing rests on the
 * left-partner search, which walks back through touching blocks; the side map and the toggle both
 * ask it, so they agree. Positions are indices into one item list, with -1 for no block or
 * partner.
 */
#include "document/sp_dual.h"

namespace tarn {

namespace {

using Items = std::vector<SPDualItem>;

bool inRange(const Items& items, std::int64_t i) { return i >= 0 && i < static_cast<std::int64_t>(items.size()); }
const SPDualItem& at(const Items& items, std::int64_t i) { return items[static_cast<std::size_t>(i)]; }

bool isSpeech(SPElementType t) { return t == SPElementType::parenthetical || t == SPElementType::dialogue; }

// The block before the one starting at `current`, when it ends exactly there.
std::int64_t touchingBlockBefore(const Items& items, std::int64_t current) {
    const std::int64_t q = spDialogueBlockStart(items, current - 1);
    if (q < 0) return -1;
    const auto end = spDialogueBlockEnd(items, q);
    return end && *end == current ? q : -1;
}

} // namespace

std::string_view rawName(SPDualSide side) { return side == SPDualSide::left ? "left" : "right"; }

std::int64_t spDialogueBlockStart(const Items& items, std::int64_t index) {
    if (!inRange(items, index)) return -1;
    for (std::int64_t i = index;; --i) {
        const SPDualItem& it = at(items, i);
        if (it.type == SPElementType::character) return i;
        // The character test comes first, so a character with a page break still starts its own
        // block, while speech with a page break is cut off from the block above.
        if (!isSpeech(it.type) || it.pageBreak || i == 0) return -1;
    }
}

std::optional<std::int64_t> spDialogueBlockEnd(const Items& items, std::int64_t index) {
    if (!inRange(items, index) || at(items, index).type != SPElementType::character) return std::nullopt;
    // The end is exclusive: for character, parenthetical, dialogue, action it is 3 when starting
    // from 0.
    std::int64_t i = index + 1;
    while (inRange(items, i) && !at(items, i).pageBreak && isSpeech(at(items, i).type)) ++i;
    return i;
}

std::int64_t spDualLeftPartner(const Items& items, std::int64_t c) {
    if (!inRange(items, c)) return -1;
    const SPDualItem& item = at(items, c);
    if (item.type != SPElementType::character || !item.dual || item.pageBreak) return -1;
    const std::int64_t p = touchingBlockBefore(items, c);
    if (p < 0) return -1;
    // `k` counts the touching blocks back to the chain's start, which is a block that isn't dual,
    // has a page break or has no block touching it from before.
    std::int64_t k = 0;
    std::int64_t current = c;
    while (true) {
        const std::int64_t q = touchingBlockBefore(items, current);
        if (q < 0) break;
        ++k;
        if (!at(items, q).dual || at(items, q).pageBreak) break;
        current = q;
    }
    // Blocks pair off from the chain's start, so an odd count makes this one a right half. With
    // blocks at 0, 2 and 4, the last two dual, index 2 counts 1 and pairs with 0; index 4 counts 2
    // and stays single.
    return k % 2 == 1 ? p : -1;
}

SPDualSides spDualSides(const Items& items) {
    SPDualSides sides;
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(items.size()); ++i) {
        const SPDualItem& it = at(items, i);
        if (it.type != SPElementType::character || !it.dual || it.pageBreak) continue;
        const std::int64_t p = spDualLeftPartner(items, i);
        if (p < 0) continue;
        // The left block ends exactly where the right one starts, so `i` bounds it. Sides are
        // keyed by id, so items sharing an id share one entry.
        for (std::int64_t k = p; k < i; ++k) sides[at(items, k).id] = SPDualSide::left;
        const std::int64_t end = spDialogueBlockEnd(items, i).value_or(i + 1);
        for (std::int64_t k = i; k < end; ++k) sides[at(items, k).id] = SPDualSide::right;
    }
    return sides;
}

std::optional<SPDualToggle> spDualPartner(const Items& items, std::int64_t index) {
    const std::int64_t a = spDialogueBlockStart(items, index);
    if (a < 0) return std::nullopt;
    const std::int64_t e = *spDialogueBlockEnd(items, a);
    // Undoing an existing pair comes before making a new one, whether this block is the right half
    // or, in the next test, the left.
    if (spDualLeftPartner(items, a) != -1) return SPDualToggle{at(items, a).id, false};
    if (inRange(items, e) && spDualLeftPartner(items, e) == a) return SPDualToggle{at(items, e).id, false};
    if (!at(items, a).pageBreak) {
        const std::int64_t g = spDialogueBlockStart(items, a - 1);
        // A block before that is already a right half can't be paired again, so the search moves
        // on to the block after.
        if (g >= 0 && spDualLeftPartner(items, g) == -1) {
            const auto gEnd = spDialogueBlockEnd(items, g);
            if (gEnd && *gEnd == a) return SPDualToggle{at(items, a).id, true};
        }
    }
    if (inRange(items, e) && at(items, e).type == SPElementType::character && !at(items, e).pageBreak)
        return SPDualToggle{at(items, e).id, true};
    return std::nullopt;
}

} // namespace tarn
