#pragma once
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "text/attr_key.h"
#include "text/attr_value.h"

namespace tarn::text {

// An immutable attribute dictionary. Dictionaries are interned process-wide:
// two equal dictionaries share one representation, so comparing them is a
// pointer comparison and copying one is a reference-count increment. A text
// may hold one per paragraph, so the representation is one block: the count,
// the hash and the entries.
class AttrDict {
public:
    struct Entry {
        AttrKey key;
        AttrValue value;
    };

    AttrDict(); // the empty dictionary
    AttrDict(std::initializer_list<Entry> entries);
    AttrDict(const AttrDict& o) noexcept;
    AttrDict(AttrDict&& o) noexcept;
    AttrDict& operator=(const AttrDict& o) noexcept;
    AttrDict& operator=(AttrDict&& o) noexcept;
    ~AttrDict();
    // A later entry with the same key replaces an earlier one.
    static AttrDict fromEntries(std::vector<Entry> entries);

    const AttrValue* get(AttrKey key) const;
    bool has(AttrKey key) const { return get(key) != nullptr; }
    const std::string* string(AttrKey key) const;
    std::optional<bool> boolean(AttrKey key) const;
    std::optional<std::int64_t> integer(AttrKey key) const;
    const Color* color(AttrKey key) const;
    const Font* font(AttrKey key) const;
    const ParagraphStyle* paragraphStyle(AttrKey key) const;

    std::size_t size() const;
    bool empty() const { return size() == 0; }
    std::span<const Entry> entries() const;

    AttrDict setting(AttrKey key, AttrValue value) const;
    AttrDict removing(AttrKey key) const;
    // This dictionary with every entry of `over` added, replacing equal keys.
    AttrDict merging(const AttrDict& over) const;

    bool operator==(const AttrDict& o) const { return data_ == o.data_; }
    std::size_t hash() const;

    struct Data;

private:
    explicit AttrDict(const Data* d) : data_(d) {} // takes over one reference
    const Data* data_;
};

// Collects entries and interns them once at the end; cheaper than a chain of
// setting() calls when a dictionary is built from scratch.
class AttrDictBuilder {
public:
    // Room for a usual styled run's entries, so building one allocates once.
    AttrDictBuilder() { entries_.reserve(8); }
    explicit AttrDictBuilder(const AttrDict& start);

    AttrDictBuilder& set(AttrKey key, AttrValue value);
    AttrDictBuilder& remove(AttrKey key);
    AttrDict build() &&;
    AttrDict build() const&;

private:
    std::vector<AttrDict::Entry> entries_;
};

} // namespace tarn::text
