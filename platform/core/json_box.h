#pragma once
// A Json held by pointer, so a widely included header can keep one by value
// with only "core/json_fwd.h": the whole nlohmann header costs seconds per
// object in the sanitizer build. Copies are deep; a default or moved-from box
// reads as null.
#include <memory>

#include "core/json_fwd.h"

namespace tarn {

class JsonBox {
public:
    JsonBox() noexcept;
    JsonBox(Json value); // NOLINT(google-explicit-constructor): a box stands in for the value
    JsonBox(const JsonBox& other);
    JsonBox(JsonBox&& other) noexcept;
    JsonBox& operator=(const JsonBox& other);
    JsonBox& operator=(JsonBox&& other) noexcept;
    JsonBox& operator=(Json value);
    ~JsonBox();
    // An empty JSON object, for members whose default is one.
    static JsonBox object();

    const Json& get() const;
    Json& get(); // makes the null value it reads as when empty

    const Json& operator*() const { return get(); }
    Json& operator*() { return get(); }
    const Json* operator->() const { return &get(); }
    Json* operator->() { return &get(); }
    operator const Json&() const { return get(); } // NOLINT(google-explicit-constructor)

private:
    std::unique_ptr<Json> value_;
};

} // namespace tarn
