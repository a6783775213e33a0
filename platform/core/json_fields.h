#pragma once
// Field readers and writers shared by every JSON record. Objects keep their
// key order (ordered_json) because records are written in field order.
#include <algorithm>
#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/expected.h"
#include "core/json_fwd.h"

namespace tarn {

namespace json {

std::string keyPath(std::string_view base, std::string_view key);
std::string indexPath(std::string_view base, std::size_t index);

inline JsonError makeError(std::string path, std::string message) {
    return JsonError{std::move(path), std::move(message)};
}

// Levels of arrays and objects a parsed text may nest. Copying, comparing
// and writing a value recurse once per level, so deeper text is refused
// before any value is built.
inline constexpr std::size_t kMaxJsonDepth = 256;

// Compact text; invalid UTF-8 becomes U+FFFD; never throws.
std::string dumpJson(const Json& value);
// Parses without throwing; the error names the byte offset. Text nested
// deeper than kMaxJsonDepth is an error.
JsonResult<Json> parseJson(std::string_view text);
// The deepest nesting of arrays and objects in the text, counted without
// parsing; stops counting once past `limit`.
std::size_t nestingDepth(std::string_view text, std::size_t limit = kMaxJsonDepth);

const char* typeName(const Json& v);

// The double whose shortest text is the float's shortest text, so 0.1f is
// written as 0.1 rather than 0.10000000149011612. Reads back as the same float.
double floatAsWritten(float v);

template <class T>
struct Codec;

template <class T>
concept JsonRecord = requires(const Json& j, const std::string& p) {
    { T::fromJson(j, p) } -> std::same_as<JsonResult<T>>;
};

template <class T>
concept JsonWritableRecord = requires(const T& t) {
    {t.toJson()};
};

template <class T>
JsonResult<T> decodeValue(const Json& v, const std::string& path) {
    return Codec<T>::decode(v, path);
}

template <class T>
JsonResult<Json> encodeValue(const T& v, const std::string& path) {
    return Codec<T>::encode(v, path);
}

template <>
struct Codec<Json> {
    static JsonResult<Json> decode(const Json& v, const std::string&) { return v; }
    static JsonResult<Json> encode(const Json& v, const std::string&) { return v; }
};

template <>
struct Codec<bool> {
    static JsonResult<bool> decode(const Json& v, const std::string& path) {
        if (!v.is_boolean())
            return unexpected(makeError(path, std::string("očekávána logická hodnota, je ") + typeName(v)));
        return v.get<bool>();
    }
    static JsonResult<Json> encode(bool v, const std::string&) { return Json(v); }
};

template <>
struct Codec<std::string> {
    static JsonResult<std::string> decode(const Json& v, const std::string& path) {
        if (!v.is_string()) return unexpected(makeError(path, std::string("očekáván text, je ") + typeName(v)));
        return v.get<std::string>();
    }
    static JsonResult<Json> encode(const std::string& v, const std::string&) { return Json(v); }
};

// Integers: 12 and 12.0 are accepted, 12.5, booleans, non-finite and
// out-of-range numbers are not.
template <class T>
    requires(std::integral<T> && !std::same_as<T, bool>)
struct Codec<T> {
    static JsonResult<T> decode(const Json& v, const std::string& path) {
        using L = std::numeric_limits<T>;
        if (v.is_number_unsigned()) {
            auto u = v.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(L::max())) return unexpected(makeError(path, "číslo mimo rozsah"));
            return static_cast<T>(u);
        }
        if (v.is_number_integer()) {
            auto i = v.get<std::int64_t>();
            if constexpr (std::is_unsigned_v<T>) {
                if (i < 0 || static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(L::max()))
                    return unexpected(makeError(path, "číslo mimo rozsah"));
            } else {
                if (i < static_cast<std::int64_t>(L::min()) || i > static_cast<std::int64_t>(L::max()))
                    return unexpected(makeError(path, "číslo mimo rozsah"));
            }
            return static_cast<T>(i);
        }
        if (v.is_number_float()) {
            double d = v.get<double>();
            if (!std::isfinite(d) || std::trunc(d) != d) return unexpected(makeError(path, "očekáváno celé číslo"));
            // Compare in long double so the bounds of 64-bit types are exact.
            long double ld = d;
            if (ld < static_cast<long double>(L::min()) || ld > static_cast<long double>(L::max()))
                return unexpected(makeError(path, "číslo mimo rozsah"));
            return static_cast<T>(d);
        }
        return unexpected(makeError(path, std::string("očekáváno celé číslo, je ") + typeName(v)));
    }
    static JsonResult<Json> encode(T v, const std::string&) { return Json(v); }
};

template <class T>
    requires std::floating_point<T>
struct Codec<T> {
    static JsonResult<T> decode(const Json& v, const std::string& path) {
        if (!v.is_number()) return unexpected(makeError(path, std::string("očekáváno číslo, je ") + typeName(v)));
        double d = v.get<double>();
        if (!std::isfinite(d)) return unexpected(makeError(path, "číslo není konečné"));
        if constexpr (std::is_same_v<T, float>) {
            // Numbers are rounded to the nearest float; those that would round
            // to infinity (from FLT_MAX plus half an ulp on) are refused.
            if (std::fabs(d) >= 0x1.ffffffp+127) return unexpected(makeError(path, "číslo mimo rozsah"));
        }
        return static_cast<T>(d);
    }
    static JsonResult<Json> encode(T v, const std::string& path) {
        if (!std::isfinite(v)) return unexpected(makeError(path, "číslo není konečné"));
        if constexpr (std::is_same_v<T, float>)
            return Json(floatAsWritten(v));
        else
            return Json(static_cast<double>(v));
    }
};

template <class T>
struct Codec<std::vector<T>> {
    static JsonResult<std::vector<T>> decode(const Json& v, const std::string& path) {
        if (!v.is_array()) return unexpected(makeError(path, std::string("očekáváno pole, je ") + typeName(v)));
        std::vector<T> out;
        out.reserve(v.size());
        for (std::size_t i = 0; i < v.size(); ++i) {
            auto r = Codec<T>::decode(v[i], indexPath(path, i));
            if (!r) return unexpected(std::move(r).error());
            out.push_back(std::move(r).value());
        }
        return out;
    }
    static JsonResult<Json> encode(const std::vector<T>& v, const std::string& path) {
        Json out = Json::array();
        for (std::size_t i = 0; i < v.size(); ++i) {
            auto r = Codec<T>::encode(v[i], indexPath(path, i));
            if (!r) return r;
            out.push_back(std::move(r).value());
        }
        return out;
    }
};

// An object of string keys to values of one type; keys come back sorted.
template <class T>
struct Codec<std::map<std::string, T>> {
    static JsonResult<std::map<std::string, T>> decode(const Json& v, const std::string& path) {
        if (!v.is_object()) return unexpected(makeError(path, std::string("očekáván objekt, je ") + typeName(v)));
        std::map<std::string, T> out;
        for (auto it = v.begin(); it != v.end(); ++it) {
            auto r = Codec<T>::decode(it.value(), keyPath(path, it.key()));
            if (!r) return unexpected(std::move(r).error());
            out.insert_or_assign(it.key(), std::move(r).value());
        }
        return out;
    }
    static JsonResult<Json> encode(const std::map<std::string, T>& v, const std::string& path) {
        Json out = Json::object();
        for (const auto& [key, value] : v) {
            auto r = Codec<T>::encode(value, keyPath(path, key));
            if (!r) return r;
            out[key] = std::move(r).value();
        }
        return out;
    }
};

// A fixed-length array: any other length is an error.
template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
    static JsonResult<std::array<T, N>> decode(const Json& v, const std::string& path) {
        if (!v.is_array()) return unexpected(makeError(path, std::string("očekáváno pole, je ") + typeName(v)));
        if (v.size() != N)
            return unexpected(
                makeError(path, "očekáváno pole o " + std::to_string(N) + " prvcích, má " + std::to_string(v.size())));
        std::array<T, N> out{};
        for (std::size_t i = 0; i < N; ++i) {
            auto r = Codec<T>::decode(v[i], indexPath(path, i));
            if (!r) return unexpected(std::move(r).error());
            out[i] = std::move(r).value();
        }
        return out;
    }
    static JsonResult<Json> encode(const std::array<T, N>& v, const std::string& path) {
        Json out = Json::array();
        for (std::size_t i = 0; i < N; ++i) {
            auto r = Codec<T>::encode(v[i], indexPath(path, i));
            if (!r) return r;
            out.push_back(std::move(r).value());
        }
        return out;
    }
};

template <class T>
struct Codec<std::optional<T>> {
    static JsonResult<std::optional<T>> decode(const Json& v, const std::string& path) {
        if (v.is_null()) return std::optional<T>{};
        auto r = Codec<T>::decode(v, path);
        if (!r) return unexpected(std::move(r).error());
        return std::optional<T>(std::move(r).value());
    }
};

template <class T>
    requires JsonRecord<T>
struct Codec<T> {
    static JsonResult<T> decode(const Json& v, const std::string& path) { return T::fromJson(v, path); }
    static JsonResult<Json> encode(const T& v, const std::string& path) {
        if constexpr (requires {
                          { v.toJson() } -> std::same_as<JsonResult<Json>>;
                      }) {
            auto r = v.toJson();
            // A record writes its keys without knowing where it sits; put it there.
            if (!r && !path.empty()) {
                JsonError e = std::move(r).error();
                e.path = e.path.empty() ? path : keyPath(path, e.path);
                return unexpected(std::move(e));
            }
            return r;
        } else {
            (void)path;
            return Json(v.toJson());
        }
    }
};

// Reads the fields of one object; the first error wins and later reads are skipped.
class ObjectReader {
public:
    ObjectReader(const Json& value, std::string path);
    ObjectReader(Json&&, std::string) = delete; // it keeps a pointer to the value

    // Missing, null or of the wrong type: error.
    template <class T>
    ObjectReader& required(std::string_view key, T& out) {
        if (err_) return *this;
        const Json* v = find(key);
        if (!v || v->is_null()) {
            err_ = makeError(keyPath(path_, key), "chybí povinný klíč");
            return *this;
        }
        assign(key, *v, out);
        return *this;
    }
    // Missing or null: absent. Wrong type: error.
    template <class T>
    ObjectReader& optional(std::string_view key, std::optional<T>& out) {
        if (err_) return *this;
        const Json* v = find(key);
        if (!v || v->is_null()) {
            out.reset();
            return *this;
        }
        T tmp{};
        if (assign(key, *v, tmp)) out = std::move(tmp);
        return *this;
    }
    // Missing or null: `out` keeps its value (the default). Wrong type: error.
    template <class T>
    ObjectReader& defaulted(std::string_view key, T& out) {
        if (err_) return *this;
        const Json* v = find(key);
        if (!v || v->is_null()) return *this;
        assign(key, *v, out);
        return *this;
    }
    // Missing, null or undecodable: `out` keeps its value. Never an error.
    template <class T>
    ObjectReader& lenient(std::string_view key, T& out) {
        if (err_) return *this;
        const Json* v = find(key);
        if (!v || v->is_null()) return *this;
        auto r = Codec<T>::decode(*v, keyPath(path_, key));
        if (r) out = std::move(r).value();
        return *this;
    }

    bool ok() const { return !err_.has_value(); }
    const JsonError& error() const { return *err_; }
    void fail(std::string_view key, std::string message) {
        if (!err_) err_ = makeError(keyPath(path_, key), std::move(message));
    }
    // A nested record's error, whose path is complete already.
    void fail(JsonError error) {
        if (!err_) err_ = std::move(error);
    }
    const Json* find(std::string_view key) const;
    std::string pathOf(std::string_view key) const { return keyPath(path_, key); }
    const std::string& path() const { return path_; }

    template <class T>
    JsonResult<T> finish(T value) {
        if (err_) return unexpected(*err_);
        return value;
    }

private:
    template <class T>
    bool assign(std::string_view key, const Json& v, T& out) {
        auto r = Codec<T>::decode(v, keyPath(path_, key));
        if (!r) {
            err_ = std::move(r).error();
            return false;
        }
        out = std::move(r).value();
        return true;
    }

    const Json* obj_ = nullptr;
    std::string path_;
    std::optional<JsonError> err_;
};

inline constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

// Logs the entries of a lenient list past its bound, which are not read.
void logDroppedEntries(const std::string& path, std::size_t dropped, std::size_t bound);

// A non-array gives an empty list; an element that does not decode is skipped.
// Past `maxItems` entries the rest are dropped (and logged), never an error.
template <class T, class F>
    requires std::invocable<F&, const Json&, const std::string&> std::vector<T>
    lenientList(const Json& v, const std::string& path, F&& decode, std::size_t maxItems = kNoLimit) {
        std::vector<T> out;
        if (!v.is_array()) return out;
        const std::size_t n = std::min(v.size(), maxItems);
        out.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            JsonResult<T> r = decode(v[i], indexPath(path, i));
            if (r) out.push_back(std::move(r).value());
        }
        if (v.size() > n) logDroppedEntries(path, v.size() - n, maxItems);
        return out;
    }

template <class T>
std::vector<T> lenientList(const Json& v, const std::string& path, std::size_t maxItems = kNoLimit) {
    return lenientList<T>(
        v, path, [](const Json& e, const std::string& p) { return Codec<T>::decode(e, p); }, maxItems);
}

// Writes one object in call order. Absent optionals are left out; a
// non-finite number is an error (a JSON library would silently write null).
class ObjectWriter {
public:
    explicit ObjectWriter(std::string path = {}) : path_(std::move(path)) {}

    template <class T>
    ObjectWriter& put(std::string_view key, const T& value) {
        if (err_) return *this;
        auto r = Codec<T>::encode(value, keyPath(path_, key));
        if (!r)
            err_ = std::move(r).error();
        else
            obj_[std::string(key)] = std::move(r).value();
        return *this;
    }
    ObjectWriter& put(std::string_view key, const char* value) { return put(key, std::string(value)); }

    // Any optional-like value: std::optional or a type used as one.
    template <class Optional>
    ObjectWriter& putOptional(std::string_view key, const Optional& value) {
        if (value) put(key, *value);
        return *this;
    }

    bool ok() const { return !err_.has_value(); }
    JsonResult<Json> finish() {
        if (err_) return unexpected(*err_);
        return std::move(obj_);
    }

private:
    Json obj_ = Json::object();
    std::string path_;
    std::optional<JsonError> err_;
};

} // namespace json
} // namespace tarn
