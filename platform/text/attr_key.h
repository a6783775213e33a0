#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace tarn::text {

// The name of a text attribute. Names are interned once per process, so two
// keys compare by their number in the table of names, and a key is as cheap
// to copy as that number (dictionaries hold one per entry, texts hold many).
class AttrKey {
public:
    explicit AttrKey(std::string_view name);

    std::string_view name() const;
    // Order of first interning; dictionaries keep their entries in this order.
    std::uint32_t ordinal() const { return ordinal_; }

    bool operator==(const AttrKey& o) const { return ordinal_ == o.ordinal_; }
    std::size_t hash() const { return std::hash<std::uint32_t>{}(ordinal_); }

    struct Entry;

private:
    std::uint32_t ordinal_;
};

} // namespace tarn::text
