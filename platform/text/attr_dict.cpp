#include "text/attr_dict.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

namespace tarn::text {

struct AttrDict::Data {
    std::vector<Entry> entries; // sorted by key ordinal, keys unique
    std::size_t hash = 0;
    // Of the exact pointer type handed out: converting weak pointers locks
    // them for a moment, and a temporary owner released under the table's
    // lock would run the deleter, which takes that lock again.
    std::weak_ptr<const Data> self;
};

namespace {

using Data = AttrDict::Data;

// Process-wide intern table of dictionaries: open addressing with linear
// probing over raw pointers; a dictionary removes itself when its last
// reference goes away.
class InternTable {
public:
    std::mutex lock;

    template <class Same>
    std::shared_ptr<const Data> find(std::size_t hash, Same&& same) const {
        for (std::size_t i = home(hash);; i = (i + 1) & mask()) {
            const Slot& s = slots_[i];
            if (!s.data) return nullptr;
            if (s.hash != hash || !same(*s.data)) continue;
            // A dictionary whose last reference is being released cannot be revived.
            if (auto alive = s.data->self.lock()) return alive;
        }
    }

    void insert(const Data* d) {
        if ((count_ + 1) * 4 > slots_.size() * 3) grow();
        place(d);
        ++count_;
    }

    void erase(const Data* d) {
        std::size_t i = home(d->hash);
        while (slots_[i].data != d) {
            if (!slots_[i].data) return;
            i = (i + 1) & mask();
        }
        // Backward-shift deletion keeps every probe chain unbroken.
        for (std::size_t j = (i + 1) & mask(); slots_[j].data; j = (j + 1) & mask()) {
            const std::size_t k = home(slots_[j].hash);
            const bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
            if (stays) continue;
            slots_[i] = slots_[j];
            i = j;
        }
        slots_[i] = Slot{};
        --count_;
    }

private:
    struct Slot {
        std::size_t hash = 0;
        const Data* data = nullptr;
    };

    std::size_t mask() const { return slots_.size() - 1; }
    std::size_t home(std::size_t hash) const {
        std::uint64_t x = hash; // spread the bits before masking
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 33;
        return static_cast<std::size_t>(x) & mask();
    }
    void place(const Data* d) {
        std::size_t i = home(d->hash);
        while (slots_[i].data) i = (i + 1) & mask();
        slots_[i] = Slot{d->hash, d};
    }
    void grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        for (const Slot& s : old)
            if (s.data) place(s.data);
    }

    std::vector<Slot> slots_ = std::vector<Slot>(1024);
    std::size_t count_ = 0;
};

InternTable& internTable() {
    static InternTable* table = new InternTable; // never destroyed
    return *table;
}

struct Unintern {
    void operator()(const Data* d) const {
        {
            InternTable& t = internTable();
            std::lock_guard guard(t.lock);
            t.erase(d);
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
    const auto before = [](const auto& a, const auto& b) { return a.key.ordinal() < b.key.ordinal(); };
    if (entries.size() <= 24) {
        // A run's few entries: an insertion sort, stable and without the merge buffer.
        for (std::size_t i = 1; i < entries.size(); ++i)
            for (std::size_t j = i; j > 0 && before(entries[j], entries[j - 1]); --j)
                std::swap(entries[j], entries[j - 1]);
    } else {
        std::stable_sort(entries.begin(), entries.end(), before);
    }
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
    if (auto found = t.find(h, [&](const Data& d) { return sameEntries(d.entries, entries); })) return found;
    auto* d = new Data;
    d->entries = std::move(entries);
    // Kept for as long as the text uses it: no room left over from building.
    d->entries.shrink_to_fit();
    d->hash = h;
    std::shared_ptr<const Data> owned(d, Unintern{});
    d->self = owned;
    t.insert(d);
    return owned;
}

const std::shared_ptr<const Data>& emptyData() {
    static auto* empty = new std::shared_ptr<const Data>(std::make_shared<const Data>());
    return *empty;
}

} // namespace

AttrDict::AttrDict() : data_(emptyData()) {}

AttrDict::AttrDict(std::initializer_list<Entry> entries) : AttrDict(fromEntries(std::vector<Entry>(entries))) {}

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

AttrDictBuilder::AttrDictBuilder(const AttrDict& start) : entries_(start.entries().begin(), start.entries().end()) {}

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
