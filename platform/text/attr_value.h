#pragma once
#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "text/display_values.h"

namespace tarn::text {

// An opaque shared value an attribute may carry (an attachment, a custom
// marker); equality and hashing are the object's own.
class AttrObject {
public:
    virtual ~AttrObject() = default;
    virtual bool equals(const AttrObject& other) const = 0;
    virtual std::size_t hash() const = 0;
};

// The value of one attribute: a bool, an integer, a number, a UTF-8 string,
// a colour, a font, a paragraph style or a shared object. Kinds never convert
// into each other: a bool is not an integer.
class AttrValue {
public:
    AttrValue(bool v) : v_(v) {}
    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char>)
    AttrValue(T v) : v_(static_cast<std::int64_t>(v)) {}
    AttrValue(double v) : v_(v) {}
    AttrValue(float v) : v_(static_cast<double>(v)) {}
    AttrValue(std::string v) : v_(std::move(v)) {}
    AttrValue(std::string_view v) : v_(std::string(v)) {}
    AttrValue(const char* v) : v_(std::string(v)) {}
    AttrValue(Color v) : v_(v) {}
    // Fonts and paragraph styles are few and shared: every value of one holds the same copy.
    AttrValue(const Font& v);
    AttrValue(const ParagraphStyle& v);
    AttrValue(std::shared_ptr<const ParagraphStyle> v) : v_(std::move(v)) {}
    AttrValue(std::shared_ptr<const AttrObject> v) : v_(std::move(v)) {}

    const bool* asBool() const { return std::get_if<bool>(&v_); }
    const std::int64_t* asInt() const { return std::get_if<std::int64_t>(&v_); }
    const double* asDouble() const { return std::get_if<double>(&v_); }
    const std::string* asString() const { return std::get_if<std::string>(&v_); }
    const Color* asColor() const { return std::get_if<Color>(&v_); }
    const Font* asFont() const;
    const ParagraphStyle* asParagraphStyle() const;
    const AttrObject* asObject() const;
    template <class T>
    const T* asObjectOf() const {
        return dynamic_cast<const T*>(asObject());
    }

    // Deep equality; NaN equals NaN so that a value always equals itself.
    bool operator==(const AttrValue& o) const;
    std::size_t hash() const;

private:
    std::variant<bool, std::int64_t, double, std::string, Color, std::shared_ptr<const Font>,
                 std::shared_ptr<const ParagraphStyle>, std::shared_ptr<const AttrObject>>
        v_;
};

} // namespace tarn::text
