/*
 * Keeps an optional heap-allocated Json behind value semantics: copying clones it, moving hands
 * over the pointer, and const reads of an empty box share one static null, while mutable access
 * allocates first.
 */
#include "core/json_box.h"

#include <nlohmann/json.hpp>

namespace tarn {

namespace {
const Json& nullJson() {
    static const Json value;
    return value;
}
} // namespace

JsonBox::JsonBox() noexcept = default;
JsonBox::JsonBox(Json value) : value_(std::make_unique<Json>(std::move(value))) {}
JsonBox::JsonBox(const JsonBox& other) : value_(other.value_ ? std::make_unique<Json>(*other.value_) : nullptr) {}
JsonBox::JsonBox(JsonBox&& other) noexcept = default;
JsonBox& JsonBox::operator=(const JsonBox& other) {
    if (this != &other) value_ = other.value_ ? std::make_unique<Json>(*other.value_) : nullptr;
    return *this;
}
JsonBox& JsonBox::operator=(JsonBox&& other) noexcept = default;
JsonBox& JsonBox::operator=(Json value) {
    // Assigning into the existing Json keeps its address, so references from get() stay valid;
    // copying from another box replaces the object instead.
    if (value_)
        *value_ = std::move(value);
    else
        value_ = std::make_unique<Json>(std::move(value));
    return *this;
}
JsonBox::~JsonBox() = default;
JsonBox JsonBox::object() { return JsonBox(Json::object()); }

const Json& JsonBox::get() const { return value_ ? *value_ : nullJson(); }

Json& JsonBox::get() {
    if (!value_) value_ = std::make_unique<Json>();
    return *value_;
}

} // namespace tarn
