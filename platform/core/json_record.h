#pragma once
// One description per JSON record: each field's key, member, rule and bounds,
// listed once in field order. The record's reader and writer both come from
// that description, so the two cannot drift apart.
//
//   constexpr auto kNote = json::record(json::required("text", &Note::text),
//                                       json::optional("color", &Note::color));
//   JsonResult<Note> Note::fromJson(const Json& v, const std::string& p) { return kNote.read(v, p); }
//   JsonResult<Json> Note::toJson() const { return kNote.write(*this); }
//
// Writing gives the fields in order, leaves absent optionals out and fails on
// a non-finite number, so null is never written.
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json_fields.h"

namespace tarn::json {

enum class FieldRule : std::uint8_t {
    Required,    // missing, null or of the wrong type: the record fails
    Optional,    // missing or null: absent; of the wrong type: the record fails
    Defaulted,   // missing or null: the member keeps its default; of the wrong type: the record fails
    Lenient,     // missing, null, of the wrong type or out of bounds: the member keeps its value
    LenientList, // an array whose entries that do not decode are skipped; anything else keeps the member
};

namespace detail {

template <class T>
struct OptionalOf {
    static constexpr bool value = false;
    using type = T;
};
template <class T>
struct OptionalOf<std::optional<T>> {
    static constexpr bool value = true;
    using type = T;
};

template <class T>
struct VectorOf {
    static constexpr bool value = false;
};
template <class T>
struct VectorOf<std::vector<T>> {
    static constexpr bool value = true;
    using type = T;
};

// The integer a bound applies to, when the member holds one.
template <class M>
std::optional<std::int64_t> integerOf(const M& m) {
    if constexpr (OptionalOf<M>::value) {
        if (!m) return std::nullopt;
        return integerOf(*m);
    } else if constexpr (std::is_integral_v<M> && !std::is_same_v<M, bool>) {
        return static_cast<std::int64_t>(m);
    } else {
        (void)m;
        return std::nullopt;
    }
}

inline constexpr std::int64_t kNoMin = std::numeric_limits<std::int64_t>::min();
inline constexpr std::int64_t kNoMax = std::numeric_limits<std::int64_t>::max();

std::string tooManyItemsMessage(std::size_t max);
std::string outOfRangeMessage(std::int64_t min, std::int64_t max);

} // namespace detail

// One field of a record R held in member M. Built by required(), optional(),
// defaulted(), lenient() and lenientList() below; bounds are added with
// atMostItems(), atMost() and inRange().
template <class R, class M, FieldRule Rule>
struct Field {
    using Record = R;
    using Member = M;
    static constexpr FieldRule rule = Rule;
    // Reads the member itself, for a field whose rule the others cannot say;
    // it reports through the reader's fail(). Writing stays the common one.
    using ReadFn = void (*)(ObjectReader& reader, std::string_view key, M& out);

    std::string_view key;
    M R::*member;
    std::size_t maxItems = kNoLimit;
    std::int64_t min = detail::kNoMin;
    std::int64_t max = detail::kNoMax;
    ReadFn readFn = nullptr;

    // An array longer than `n`: a strict field fails before its entries are
    // read; a lenient field keeps its value; a lenient list keeps its first `n`.
    constexpr Field atMostItems(std::size_t n) const {
        Field f = *this;
        f.maxItems = n;
        return f;
    }
    // An integer outside the range fails a strict field; a lenient one keeps its value.
    constexpr Field inRange(std::int64_t lo, std::int64_t hi) const {
        Field f = *this;
        f.min = lo;
        f.max = hi;
        return f;
    }
    constexpr Field atMost(std::int64_t hi) const { return inRange(detail::kNoMin, hi); }
    constexpr Field readWith(ReadFn fn) const {
        Field f = *this;
        f.readFn = fn;
        return f;
    }

    void read(ObjectReader& r, R& record) const {
        if (!r.ok()) return;
        M& out = record.*member;
        if (readFn) {
            readFn(r, key, out);
            return;
        }
        const Json* v = r.find(key);
        if constexpr (Rule == FieldRule::Lenient) {
            readLenient(r, v, out);
        } else if constexpr (Rule == FieldRule::LenientList) {
            readLenientList(r, v, out);
        } else {
            if (v && v->is_array() && v->size() > maxItems) {
                r.fail(key, detail::tooManyItemsMessage(maxItems));
                return;
            }
            if constexpr (Rule == FieldRule::Required)
                r.required(key, out);
            else if constexpr (Rule == FieldRule::Optional)
                r.optional(key, out);
            else
                r.defaulted(key, out);
            if (!r.ok()) return;
            if (auto n = detail::integerOf(out); n && (*n < min || *n > max))
                r.fail(key, min == detail::kNoMin ? "hodnota větší než " + std::to_string(max)
                                                  : detail::outOfRangeMessage(min, max));
        }
    }

    void write(ObjectWriter& w, const R& record) const {
        const M& value = record.*member;
        if constexpr (detail::OptionalOf<M>::value)
            w.putOptional(key, value);
        else
            w.put(key, value);
    }

private:
    void readLenient(ObjectReader& r, const Json* v, M& out) const {
        if (!v || v->is_null()) return;
        if (v->is_array() && v->size() > maxItems) return;
        auto decoded = Codec<M>::decode(*v, r.pathOf(key));
        if (!decoded) return;
        if (auto n = detail::integerOf(*decoded); n && (*n < min || *n > max)) return;
        out = std::move(decoded).value();
    }

    void readLenientList(ObjectReader& r, const Json* v, M& out) const {
        if (!v || !v->is_array()) return;
        using List = typename detail::OptionalOf<M>::type;
        static_assert(detail::VectorOf<List>::value, "a lenient list is a std::vector or an optional one");
        out = lenientList<typename detail::VectorOf<List>::type>(*v, r.pathOf(key), maxItems);
    }
};

template <class R, class M>
constexpr Field<R, M, FieldRule::Required> required(std::string_view key, M R::*member) {
    return {key, member};
}

template <class R, class T>
constexpr Field<R, std::optional<T>, FieldRule::Optional> optional(std::string_view key, std::optional<T> R::*member) {
    return {key, member};
}

template <class R, class M>
constexpr Field<R, M, FieldRule::Defaulted> defaulted(std::string_view key, M R::*member) {
    return {key, member};
}

template <class R, class M>
constexpr Field<R, M, FieldRule::Lenient> lenient(std::string_view key, M R::*member) {
    return {key, member};
}

template <class R, class M>
constexpr Field<R, M, FieldRule::LenientList> lenientList(std::string_view key, M R::*member) {
    return {key, member};
}

// The description of a record: its fields in the order they are written,
// which is also the order they are read unless readingOrder() says otherwise.
template <class R, class... F>
class RecordDescription {
public:
    static constexpr std::size_t kFields = sizeof...(F);
    using Order = std::array<std::uint8_t, kFields>;

    constexpr explicit RecordDescription(F... fields) : fields_(fields...) {
        for (std::size_t i = 0; i < kFields; ++i) order_[i] = static_cast<std::uint8_t>(i);
    }

    // Field indexes in the order they are read, where that differs from the
    // written order; it decides which key the first error names.
    constexpr RecordDescription readingOrder(Order order) const {
        RecordDescription d = *this;
        d.order_ = order;
        return d;
    }

    // Reads into a record that starts as `start` (its defaults).
    JsonResult<R> read(const Json& v, const std::string& path, R start = R{}) const {
        ObjectReader r(v, path);
        readFields(r, start);
        return r.finish(std::move(start));
    }

    // Reads the fields through an existing reader, for records that check more afterwards.
    void readFields(ObjectReader& r, R& record) const {
        for (std::uint8_t index : order_) {
            if (!r.ok()) return;
            readAt(index, r, record, std::index_sequence_for<F...>{});
        }
    }

    JsonResult<Json> write(const R& record) const {
        ObjectWriter w;
        std::apply([&](const auto&... field) { (field.write(w, record), ...); }, fields_);
        return w.finish();
    }

private:
    template <std::size_t... I>
    void readAt(std::size_t index, ObjectReader& r, R& record, std::index_sequence<I...>) const {
        ((index == I ? std::get<I>(fields_).read(r, record) : void()), ...);
    }

    std::tuple<F...> fields_;
    Order order_{};
};

template <class First, class... Rest>
constexpr auto record(First first, Rest... rest) {
    using R = typename First::Record;
    static_assert((std::is_same_v<R, typename Rest::Record> && ...), "every field belongs to the same record");
    return RecordDescription<R, First, Rest...>(first, rest...);
}

} // namespace tarn::json
