#pragma once
// Small helpers shared by the screenplay document tests.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/json_fields.h"
#include "document/sp_element.h"

namespace tarn::sptest {

// An element decoded (leniently) from a JSON object text.
inline SPElement el(std::string_view jsonObject) {
    auto parsed = json::parseJson(jsonObject);
    EXPECT_TRUE(parsed.has_value()) << jsonObject;
    auto decoded = SPElement::fromJson(parsed.has_value() ? *parsed : Json::object(), "");
    EXPECT_TRUE(decoded.has_value()) << jsonObject;
    return decoded.has_value() ? *decoded : SPElement{};
}

// The element's JSON, compact, keys in field order.
inline std::string js(const SPElement& e) {
    auto j = e.toJson();
    return j.has_value() ? json::dumpJson(*j) : "<encode failed>";
}

} // namespace tarn::sptest
