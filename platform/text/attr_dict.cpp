#include "text/attr_dict.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace tarn::text {

struct AttrDict::Data : std::enable_shared_from_this<AttrDict::Data> {
    std::vector<Entry> entries;  // sorted by key ordinal, keys unique
    std::size_t hash = 0;
};

namespace {

using Data = AttrDict::Data;

// Process-wide intern table of dictionaries. Entries hold raw pointers; a
// dictionary removes itself when its last reference goes away.
struct InternTable {
    std::mutex lock;
    std::unordered_multimap<std::size_t, const Data*> byHash;
};

InternTable& internTable() {
    static InternTable* table = new InternTable;  // never destroyed
    return *table;
}

struct Unintern {
    void operator()(const Data* d) const {
        {
            InternTable& t = internTable();
            std::lock_guard guard(t.lock);
            auto [first, last] = t.byHash.equal_range(d->hash);
            for (auto it = first; it != last; ++it) {
                if (it->second == d) {
                    t.byHash.erase(it);
                    break;
                }
            }
        }
        delete d;
    }
};

std::size_t hashEntries(const std::vector<AttrDict::Entry>& entries) {
    std::size_t h = entries.size();
    for (const auto& e : entries) {
        h ^= e.key.hash() + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        h ^= e.value.hash() + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    }
    return h;
}

bool sameEntries(const std::vector<AttrDict::Entry>& a, const std::vector<AttrDict::Entry>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i].key == b[i].key) || !(a[i].value == b[i].value)) return false;
    return true;
}

// Sorts by key ordinal and keeps the last entry of each key.
void canonicalise(std::vector<AttrDict::Entry>& entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.key.ordinal() < b.key.ordinal(); });
    std::size_t out = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (out > 0 && entries[out - 1].key == entries[i].key) {
            entries[out - 1].value = std::move(entries[i].value);
        } else {
            if (out != i) entries[out] = std::move(entries[i]);
            ++out;
        }
    }
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(out), entries.end());
}

std::shared_ptr<const Data> intern(std::vector<AttrDict::Entry> entries) {
    const std::size_t h = hashEntries(entries);
    InternTable& t = internTable();
    std::lock_guard guard(t.lock);
    auto [first, last] = t.byHash.equal_range(h);
    for (auto it = first; it != last; ++it) {
        if (!sameEntries(it->second->entries, entries)) continue;
        // A dictionary whose last reference is being released cannot be revived.
        if (auto alive = it->second->weak_from_this().lock()) return alive;
    }
    auto* d = new Data;
    d->entries = std::move(entries);
    d->hash = h;
    std::shared_ptr<const Data> owned(d, Unintern{});
    t.byHash.emplace(h, d);
    return owned;
}

const std::shared_ptr<const Data>& emptyData() {
    static auto* empty = new std::shared_ptr<const Data>(std::make_shared<const Data>());
    return *empty;
}

} // namespace

AttrDict::AttrDict() : data_(emptyData()) {}

AttrDict::AttrDict(std::initializer_list<Entry> entries)
    : AttrDict(fromEntries(std::vector<Entry>(entries))) {}

AttrDict AttrDict::fromEntries(std::vector<Entry> entries) {
    if (entries.empty()) return AttrDict();
    canonicalise(entries);
    return AttrDict(intern(std::move(entries)));
}

const AttrValue* AttrDict::get(AttrKey key) const {
    // Entries are sorted by ordinal: stop at the first one past the key.
    const std::uint32_t want = key.ordinal();
    for (const auto& e : data_->entries) {
        const std::uint32_t o = e.key.ordinal();
        if (o == want) return &e.value;
        if (o > want) return nullptr;
    }
    return nullptr;
}

const std::string* AttrDict::string(AttrKey key) const {
    const AttrValue* v = get(key);
    return v ? v->asString() : nullptr;
}

std::optional<bool> AttrDict::boolean(AttrKey key) const {
    const AttrValue* v = get(key);
    if (const bool* b = v ? v->asBool() : nullptr) return *b;
    return std::nullopt;
}

std::optional<std::int64_t> AttrDict::integer(AttrKey key) const {
    const AttrValue* v = get(key);
    if (const std::int64_t* i = v ? v->asInt() : nullptr) return *i;
    return std::nullopt;
}

const Color* AttrDict::color(AttrKey key) const {
    const AttrValue* v = get(key);
    return v ? v->asColor() : nullptr;
}

const Font* AttrDict::font(AttrKey key) const {
    const AttrValue* v = get(key);
    return v ? v->asFont() : nullptr;
}

const ParagraphStyle* AttrDict::paragraphStyle(AttrKey key) const {
    const AttrValue* v = get(key);
    return v ? v->asParagraphStyle() : nullptr;
}

std::size_t AttrDict::size() const { return data_->entries.size(); }
std::span<const AttrDict::Entry> AttrDict::entries() const { return data_->entries; }
std::size_t AttrDict::hash() const { return data_->hash; }

AttrDict AttrDict::setting(AttrKey key, AttrValue value) const {
    return AttrDictBuilder(*this).set(key, std::move(value)).build();
}

AttrDict AttrDict::removing(AttrKey key) const {
    if (!has(key)) return *this;
    return AttrDictBuilder(*this).remove(key).build();
}

AttrDict AttrDict::merging(const AttrDict& over) const {
    if (over.empty()) return *this;
    if (empty()) return over;
    std::vector<Entry> all(data_->entries.begin(), data_->entries.end());
    all.insert(all.end(), over.data_->entries.begin(), over.data_->entries.end());
    return fromEntries(std::move(all));
}

AttrDictBuilder::AttrDictBuilder(const AttrDict& start)
    : entries_(start.entries().begin(), start.entries().end()) {}

AttrDictBuilder& AttrDictBuilder::set(AttrKey key, AttrValue value) {
    for (auto& e : entries_) {
        if (e.key == key) {
            e.value = std::move(value);
            return *this;
        }
    }
    entries_.push_back({key, std::move(value)});
    return *this;
}

AttrDictBuilder& AttrDictBuilder::remove(AttrKey key) {
    std::erase_if(entries_, [&](const AttrDict::Entry& e) { return e.key == key; });
    return *this;
}

AttrDict AttrDictBuilder::build() && { return AttrDict::fromEntries(std::move(entries_)); }
AttrDict AttrDictBuilder::build() const& { return AttrDict::fromEntries(entries_); }

} // namespace tarn::text
