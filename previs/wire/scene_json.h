#pragma once
// The two conversions between JSON text and wire records used at the
// JavaScript boundary. No state; safe on any thread.
#include <string_view>

#include "core/json_fields.h"
#include "core/logger.h"

namespace tarn::SceneJSON {

// Reads a record (or a strict array of records) from JSON text. Malformed
// JSON and every reading error go to the caller unchanged; nothing is logged.
template <class T>
json::JsonResult<T> decode(std::string_view text) {
    auto parsed = json::parseJson(text);
    if (!parsed) return unexpected(std::move(parsed).error());
    return json::decodeValue<T>(*parsed, {});
}

namespace detail {
void logWriteFailure(const json::JsonError& error);
} // namespace detail

// Writes a record as a JSON object for an event payload or a result. Never
// fails: a record that cannot be written (a non-finite number) gives an
// empty object, and the failure is logged.
template <class T>
Json dictionary(const T& record) {
    auto written = json::encodeValue(record, {});
    if (!written) {
        detail::logWriteFailure(written.error());
        return Json::object();
    }
    if (!written->is_object()) {
        detail::logWriteFailure(json::makeError({}, "záznam není objekt"));
        return Json::object();
    }
    return std::move(written).value();
}

} // namespace tarn::SceneJSON
