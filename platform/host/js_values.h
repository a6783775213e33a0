#pragma once
// Internal: values between JavaScriptCore and the host's JSON, converted in
// place (no JSON text on the way). Typed arrays and ArrayBuffers travel as
// binary values; lone surrogates become U+FFFD. JavaScript thread only.
#include <JavaScriptCore/JavaScript.h>

#include <cstddef>
#include <optional>
#include <string>

#include "core/json_fwd.h"

namespace tarn::host {

// Objects and arrays nest at most this deep, as the host's JSON reader allows.
inline constexpr int kMaxValueDepth = 256;

enum class ValueRefusal { Type, TooLarge };

// What JSON.stringify would make of `value`: undefined, functions and symbols
// are left out of objects and are null in lists, a non-finite number is
// null, `toJSON` is honoured. `budget` counts down the length of that text
// (bytes for binary data); running out refuses the value as TooLarge. A
// BigInt, a throwing getter or nesting past kMaxValueDepth (a cycle) is Type.
struct ValueReader {
    JSContextRef ctx;
    std::size_t budget;
    std::optional<ValueRefusal> refusal;

    Json read(JSValueRef value);
    // An array-like list (arguments, an array) whose undefined items are null.
    Json readList(JSValueRef list);

private:
    Json readAt(JSValueRef value, int depth, bool* omit);
    // An array or array-like list's items at `depth`; undefined items are null.
    Json readItems(JSObjectRef list, int depth);
    bool spend(std::size_t n);
};

// Builds the JavaScript value of `value`, taking binary data out of it
// without a copy (the engine is told of the memory it now holds).
JSValueRef makeJsValue(JSContextRef ctx, Json& value);

// Text between the engine and UTF-8.
std::string jsString(JSStringRef s);
std::string jsValueText(JSContextRef ctx, JSValueRef value); // its toString(), "" when that throws
JSStringRef makeJsString(const std::string& utf8);           // to release
JSValueRef makeJsStringValue(JSContextRef ctx, const std::string& utf8);

// A property of an object value, undefined when there is none.
JSValueRef jsProperty(JSContextRef ctx, JSValueRef object, const char* name);
void setJsProperty(JSContextRef ctx, JSObjectRef object, const char* name, JSValueRef value);

} // namespace tarn::host
