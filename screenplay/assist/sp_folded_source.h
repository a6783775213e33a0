#pragma once
// Folded keys of a source's cast or location list, kept while the same list
// comes back (the editor passes the same decoded source at every keystroke).
// Main thread; one cache per thread.
#include <string>
#include <vector>

#include "editor/sp_assist.h"

namespace tarn {

struct SPFoldedEntities {
    std::vector<SPSmartEntity> entities;    // what the keys were made from
    std::vector<std::u16string> names;      // spFold(name)
    std::vector<std::u16string> upperNames; // the name in capitals
    std::vector<std::u16string> upperKeys;  // spFold of the capitals
    std::vector<std::u16string> extras;     // spFold(actor) of cast, spFold(address) of locations
    std::vector<bool> first;                // a non-empty key not seen before in the list
};

enum class SPEntityList { cast, locations };
const SPFoldedEntities& spFoldedEntities(const std::vector<SPSmartEntity>& list, SPEntityList which);

} // namespace tarn
