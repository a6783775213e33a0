#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarn::text {

// The name of a text attribute. Names are interned once per process, so two
// keys compare by identity and a key is as cheap to copy as a pointer.
class AttrKey {
public:
    explicit AttrKey(std::string_view name);

    std::string_view name() const;
    // Order of first interning; dictionaries keep their entries in this order.
    std::uint32_t ordinal() const { return ordinal_; }

    bool operator==(const AttrKey& o) const { return entry_ == o.entry_; }
    std::size_t hash() const { return std::hash<const void*>{}(entry_); }

    struct Entry;

private:
    const Entry* entry_;
    std::uint32_t ordinal_; // kept beside the pointer: dictionary lookups compare it
};

} // namespace tarn::text
