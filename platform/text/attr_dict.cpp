/*
 * Builds attribute dictionaries so that equal contents share one block. fromEntries() sorts the
 * entries and drops repeated keys; intern() then looks the result up in a process-wide table under
 * its lock and either takes a reference to the block it finds or inserts a new one. Handles count
 * references without the lock, and whoever drops the last one takes the lock to remove the block
 * before freeing it. Changes start from a copy of the entries and pass through fromEntries()
 * again. The empty dictionary has its own block outside the table.
 */
#include "text/attr_dict.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace tarn::text {

struct AttrDict::Data {
    // References; a finder revives a dictionary only while it has some.
    mutable std::atomic<std::uint32_t> refs{1};
    std::uint32_t size = 0;
    std::size_t hash = 0;
    // The entries follow in the same block, sorted by key ordinal, keys unique.
    Entry* entries() { return reinterpret_cast<Entry*>(this + 1); }
    const Entry* entries() const { return reinterpret_cast<const Entry*>(this + 1); }
};

namespace {

using Data = AttrDict::Data;

// Process-wide intern table of dictionaries: open addressing with linear
// probing over raw pointers; a dictionary removes itself when its last
// reference goes away.
class InternTable {
public:
    // Held by the callers around find(), insert() and erase(); the table does not lock itself.
    std::mutex lock;

    template <class Same>
    const Data* find(std::size_t hash, Same&& same) const {
        for (std::size_t i = home(hash);; i = (i + 1) & mask()) {
            const Slot& s = slots_[i];
            if (!s.data) return nullptr;
            if (s.hash != hash || !same(*s.data)) continue;
            // A dictionary whose last reference is being released cannot be revived.
            std::uint32_t refs = s.data->refs.load(std::memory_order_relaxed);
            // Adds a reference only while the count is above zero. At zero the probe goes on,
            // since a newer equal block may sit further along the chain.
            while (refs != 0 && !s.data->refs.compare_exchange_weak(refs, refs + 1, std::memory_order_relaxed)) {}
            if (refs != 0) return s.data;
        }
    }

    void insert(const Data* d) {
        // Keeps at least a quarter of the slots empty, which is also what ends the probe loops.
        // With 1024 slots, 768 entries fit and the 769th doubles the table.
        if ((count_ + 1) * 4 > slots_.size() * 3) grow();
        place(d);
        ++count_;
    }

    void erase(const Data* d) {
        std::size_t i = home(d->hash);
        // Searches by pointer, not by content: while this block was dying, an equal one may have
        // been inserted beside it.
        while (slots_[i].data != d) {
            if (!slots_[i].data) return;
            i = (i + 1) & mask();
        }
        // Backward-shift deletion keeps every probe chain unbroken.
        for (std::size_t j = (i + 1) & mask(); slots_[j].data; j = (j + 1) & mask()) {
            const std::size_t k = home(slots_[j].hash);
            // An entry stays if its home k lies after the hole i and up to its own slot j, counted
            // around the end. With i = 5 and j = 7, home 6 stays, but home 4 moves into 5, because
            // its probe would stop at the hole. With i = 1022 and j = 1 after the wrap, home 1023
            // stays and home 1020 moves.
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

    // Works as a modulus only for a power of two, so the slot count starts at 1024 and only
    // doubles.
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
        // The swap comes first because place() writes to slots_ and takes the home slot from its
        // new size.
        old.swap(slots_);
        for (const Slot& s : old)
            if (s.data) place(s.data);
    }

    std::vector<Slot> slots_ = std::vector<Slot>(1024);
    std::size_t count_ = 0;
};

InternTable& internTable() {
    // Dictionaries with static lifetime may still release their blocks during exit and need the
    // table then.
    static InternTable* table = new InternTable; // never destroyed
    return *table;
}

Data* makeData(std::vector<AttrDict::Entry>&& entries, std::size_t hash) {
    // One allocation holds the header and the entries, so destroyData() must destroy the entries
    // itself before freeing the block.
    void* block = ::operator new(sizeof(Data) + entries.size() * sizeof(AttrDict::Entry));
    auto* d = new (block) Data;
    d->size = static_cast<std::uint32_t>(entries.size());
    d->hash = hash;
    std::uninitialized_move(entries.begin(), entries.end(), d->entries());
    return d;
}

void destroyData(const Data* d) {
    std::destroy_n(d->entries(), d->size);
    d->~Data();
    ::operator delete(const_cast<Data*>(d));
}

// The caller already holds a reference, so the count cannot be zero here and relaxed order is
// enough.
void retain(const Data* d) { d->refs.fetch_add(1, std::memory_order_relaxed); }

void release(const Data* d) {
    // Only the thread that takes the count from 1 to 0 goes on. Until it has the lock, the block
    // is still in the table with count 0, which find() skips.
    if (d->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    {
        InternTable& t = internTable();
        std::lock_guard guard(t.lock);
        t.erase(d);
    }
    // Must follow the erase, since find() reads the block through its slot; after that nobody can
    // reach it and the lock is not needed.
    destroyData(d);
}

std::size_t hashEntries(const std::vector<AttrDict::Entry>& entries) {
    // Depends on the order of the entries, so they must be canonical before they are hashed.
    std::size_t h = entries.size();
    for (const auto& e : entries) {
        h ^= e.key.hash() + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        h ^= e.value.hash() + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    }
    return h;
}

bool sameEntries(const Data& d, const std::vector<AttrDict::Entry>& b) {
    if (d.size != b.size()) return false;
    const AttrDict::Entry* a = d.entries();
    for (std::size_t i = 0; i < b.size(); ++i)
        if (!(a[i].key == b[i].key) || !(a[i].value == b[i].value)) return false;
    return true;
}

// Sorts by key ordinal and keeps the last entry of each key.
void canonicalise(std::vector<AttrDict::Entry>& entries) {
    // Both sorts must be stable: equal keys keep their input order, which is how the later entry
    // wins below.
    const auto before = [](const auto& a, const auto& b) { return a.key.ordinal() < b.key.ordinal(); };
    if (entries.size() <= 24) {
        // A run's few entries: an insertion sort, stable and without the merge buffer.
        for (std::size_t i = 1; i < entries.size(); ++i)
            for (std::size_t j = i; j > 0 && before(entries[j], entries[j - 1]); --j)
                std::swap(entries[j], entries[j - 1]);
    } else {
        std::stable_sort(entries.begin(), entries.end(), before);
    }
    // Compacts in place, with out as the number of entries kept. Sorted a:2, b:1, b:3 keeps a:2
    // and b:1, then b takes the value 3, out ends at 2 and the tail is erased.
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

const Data* intern(std::vector<AttrDict::Entry> entries) {
    const std::size_t h = hashEntries(entries);
    InternTable& t = internTable();
    // One lock spans lookup and insertion, so two threads cannot both miss and insert equal
    // blocks. Either way the caller receives one reference, from find() or from the new block's
    // initial count.
    std::lock_guard guard(t.lock);
    if (const Data* found = t.find(h, [&](const Data& d) { return sameEntries(d, entries); })) return found;
    Data* d = makeData(std::move(entries), h);
    t.insert(d);
    return d;
}

// Never released: its first reference is its own.
const Data* emptyData() {
    // This block is not in the intern table, so an empty list must come here and not to intern(),
    // or two empty dictionaries would compare unequal.
    static const Data* empty = makeData({}, 0);
    return empty;
}

} // namespace

AttrDict::AttrDict() : data_(emptyData()) { retain(data_); }
AttrDict::AttrDict(const AttrDict& o) noexcept : data_(o.data_) { retain(data_); }
AttrDict::AttrDict(AttrDict&& o) noexcept : data_(o.data_) {
    // The source gets the empty block, so data_ is never null and the accessors need no check.
    o.data_ = emptyData();
    retain(o.data_);
}
AttrDict& AttrDict::operator=(const AttrDict& o) noexcept {
    if (this == &o || data_ == o.data_) return *this;
    retain(o.data_);
    release(data_);
    data_ = o.data_;
    return *this;
}
AttrDict& AttrDict::operator=(AttrDict&& o) noexcept {
    // The old block travels to the source and is released when that is destroyed or assigned
    // again.
    if (this != &o) std::swap(data_, o.data_);
    return *this;
}
AttrDict::~AttrDict() { release(data_); }

AttrDict::AttrDict(std::initializer_list<Entry> entries) : AttrDict(fromEntries(std::vector<Entry>(entries))) {}

AttrDict AttrDict::fromEntries(std::vector<Entry> entries) {
    if (entries.empty()) return AttrDict();
    canonicalise(entries);
    return AttrDict(intern(std::move(entries)));
}

// The pointer leads into the shared block and stays valid while some dictionary holds it. With
// ordinals 3 and 8 stored, a search for 5 stops at 8.
const AttrValue* AttrDict::get(AttrKey key) const {
    // Entries are sorted by ordinal: stop at the first one past the key.
    const std::uint32_t want = key.ordinal();
    for (const auto& e : entries()) {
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
    // Tests the pointer, not the value, so a stored false is returned as false and not as nothing.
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

std::size_t AttrDict::size() const { return data_->size; }
std::span<const AttrDict::Entry> AttrDict::entries() const { return {data_->entries(), data_->size}; }
std::size_t AttrDict::hash() const { return data_->hash; }

AttrDict AttrDict::setting(AttrKey key, AttrValue value) const {
    return AttrDictBuilder(*this).set(key, std::move(value)).build();
}

AttrDict AttrDict::removing(AttrKey key) const {
    // An absent key leaves the content the same, so this skips the rebuild and the table's lock.
    if (!has(key)) return *this;
    return AttrDictBuilder(*this).remove(key).build();
}

AttrDict AttrDict::merging(const AttrDict& over) const {
    if (over.empty()) return *this;
    if (empty()) return over;
    std::vector<Entry> all(entries().begin(), entries().end());
    // The entries of over go last, so for equal keys fromEntries() keeps theirs.
    all.insert(all.end(), over.entries().begin(), over.entries().end());
    return fromEntries(std::move(all));
}

AttrDictBuilder::AttrDictBuilder(const AttrDict& start) : entries_(start.entries().begin(), start.entries().end()) {}

AttrDictBuilder& AttrDictBuilder::set(AttrKey key, AttrValue value) {
    // Replaces in place, so a builder does not gather several entries for one key.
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
// Copies, so the builder can be used again. set() and remove() return an lvalue, so a chain ending
// in build() selects this overload; the moving one needs an rvalue such as std::move(builder).
AttrDict AttrDictBuilder::build() const& { return AttrDict::fromEntries(entries_); }

} // namespace tarn::text
