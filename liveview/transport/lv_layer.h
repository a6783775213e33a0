/*
 * Names two layers and keeps a set of them as bits of one byte, with the usual set operations. A
 * layer's number is its bit position, and the operators return through fromRaw, so a set holds a
 * raw value from 0 to 3.
 */
#pragma once
// Simulcast layers of a camera and sets of them in one byte.
#include <cstdint>
#include <optional>

namespace tarn::liveview {

// The values double as shift counts in LvLayerSet::of: preview gives 1, full gives 2.
enum class LvLayer : std::uint8_t { preview = 0, full = 1 };

inline std::optional<LvLayer> lvLayerFromByte(std::uint8_t byte) {
    if (byte > 1) return std::nullopt;
    return static_cast<LvLayer>(byte);
}

class LvLayerSet {
public:
    constexpr LvLayerSet() = default;
    // Only the two low bits are kept: a raw 5 is {preview}.
    static constexpr LvLayerSet fromRaw(std::uint8_t raw) { return LvLayerSet(static_cast<std::uint8_t>(raw & 3U)); }
    static constexpr LvLayerSet of(LvLayer layer) {
        return LvLayerSet(static_cast<std::uint8_t>(1U << static_cast<unsigned>(layer)));
    }
    static constexpr LvLayerSet both() { return fromRaw(3); }

    constexpr std::uint8_t raw() const { return raw_; }
    constexpr bool empty() const { return raw_ == 0; }
    constexpr bool contains(LvLayer layer) const { return (raw_ & of(layer).raw_) != 0; }
    // The empty set is a subset of any set.
    constexpr bool isSubsetOf(LvLayerSet other) const { return (raw_ & ~other.raw_) == 0; }
    constexpr bool isDisjoint(LvLayerSet other) const { return (raw_ & other.raw_) == 0; }

    constexpr LvLayerSet operator|(LvLayerSet o) const { return fromRaw(raw_ | o.raw_); }
    constexpr LvLayerSet operator&(LvLayerSet o) const { return fromRaw(raw_ & o.raw_); }
    constexpr LvLayerSet operator^(LvLayerSet o) const { return fromRaw(raw_ ^ o.raw_); }
    // Inverting sets the high bits too, but the AND clears them: both minus preview is 3 & ~1 = 2,
    // {full}.
    constexpr LvLayerSet operator-(LvLayerSet o) const { return fromRaw(raw_ & ~o.raw_); }
    constexpr void insert(LvLayer layer) { raw_ = (*this | of(layer)).raw_; }
    constexpr void remove(LvLayer layer) { raw_ = (*this - of(layer)).raw_; }

    constexpr bool operator==(const LvLayerSet&) const = default;

private:
    // Does not mask, hence private: outside values enter through fromRaw.
    constexpr explicit LvLayerSet(std::uint8_t raw) : raw_(raw) {}
    std::uint8_t raw_ = 0;
};

} // namespace tarn::liveview
