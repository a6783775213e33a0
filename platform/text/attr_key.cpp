#include "text/attr_key.h"

#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tarn::text {

struct AttrKey::Entry {
    std::string name;
    std::uint32_t ordinal;
};

namespace {

// Process-wide table of key names; it only grows, and keys are few.
struct KeyTable {
    std::mutex lock;
    std::deque<AttrKey::Entry> entries; // stable addresses
    std::unordered_map<std::string_view, const AttrKey::Entry*> byName;
};

KeyTable& keyTable() {
    static KeyTable* table = new KeyTable; // never destroyed: keys outlive static teardown
    return *table;
}

} // namespace

AttrKey::AttrKey(std::string_view name) {
    KeyTable& t = keyTable();
    std::lock_guard guard(t.lock);
    if (auto it = t.byName.find(name); it != t.byName.end()) {
        ordinal_ = it->second->ordinal;
        return;
    }
    t.entries.push_back(Entry{std::string(name), static_cast<std::uint32_t>(t.entries.size())});
    const Entry* entry = &t.entries.back();
    ordinal_ = entry->ordinal;
    t.byName.emplace(entry->name, entry);
}

std::string_view AttrKey::name() const {
    KeyTable& t = keyTable();
    std::lock_guard guard(t.lock);
    return t.entries[ordinal_].name; // the entry stays where it is
}

} // namespace tarn::text
