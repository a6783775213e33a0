/*
 * Builds folded and capitalised keys for a cast or location list, in vectors parallel to its
 * entities, and keeps the latest result of each kind per thread.
 */
#include "assist/sp_folded_source.h"

#include <unordered_set>

#include "assist/sp_smart_text.h"
#include "core/utf.h"

namespace tarn {

const SPFoldedEntities& spFoldedEntities(const std::vector<SPSmartEntity>& list, SPEntityList which) {
    thread_local SPFoldedEntities cache[2];
    SPFoldedEntities& c = cache[which == SPEntityList::cast ? 0 : 1];
    // The list is compared by value, so an edited entity rebuilds the keys. That overwrites what
    // earlier returned references of the same kind point to.
    if (c.entities == list && c.names.size() == list.size()) return c;
    SPFoldedEntities f;
    f.entities = list;
    std::unordered_set<std::u16string> seen;
    for (const SPSmartEntity& e : list) {
        const std::u16string name = utf8ToUtf16(e.name);
        f.names.push_back(spFold(name));
        f.upperNames.push_back(spUpperCz(name));
        f.upperKeys.push_back(spFold(f.upperNames.back()));
        const auto& extra = which == SPEntityList::cast ? e.actor : e.address;
        f.extras.push_back(extra ? spFold(*extra) : std::u16string());
        f.first.push_back(!f.names.back().empty() && seen.insert(f.names.back()).second);
    }
    c = std::move(f);
    return c;
}

} // namespace tarn
