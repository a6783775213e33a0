/*
 * Converts values between JavaScriptCore and Json in both directions, on top of a few string and
 * property helpers. Inbound, read and readList recurse through readAt and readItems, which draw on
 * one shared budget and stop at the first refusal. A refused read returns a null Json, so it is
 * refusal, not the result, that tells failure from a JavaScript null. Outbound, makeJsValue walks
 * a Json tree and moves its byte buffers into the engine, so the tree is spent afterwards. One
 * table maps the byte kinds both ways.
 */
#include "host/js_values.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/json_fields.h"
#include "core/utf.h"
#include "host/module_definition.h"

// Exported by the engine without a public header: tells the collector of
// memory outside its heap that a JavaScript object keeps alive.
extern "C" void JSReportExtraMemoryCost(JSContextRef ctx, size_t size);

namespace tarn::host {

namespace {

// Adopts a reference the caller already owns, without retaining it, and releases it once at scope
// exit. Null is accepted because a failed string conversion yields null. Copying is deleted since
// two holders of one reference would release it twice.
struct JsStringHolder {
    JSStringRef s;
    explicit JsStringHolder(JSStringRef str) : s(str) {}
    ~JsStringHolder() {
        if (s) JSStringRelease(s);
    }
    JsStringHolder(const JsStringHolder&) = delete;
    JsStringHolder& operator=(const JsStringHolder&) = delete;
};

struct KindOfTypedArray {
    JSTypedArrayType js;
    BytesKind kind;
    std::size_t elementSize;
};
// Searched by either column. The Uint8 row has to stay first: it is the fallback when a BytesKind
// has no row.
constexpr KindOfTypedArray kTypedArrayKinds[] = {
    {kJSTypedArrayTypeUint8Array, BytesKind::Uint8, 1},
    {kJSTypedArrayTypeInt8Array, BytesKind::Int8, 1},
    {kJSTypedArrayTypeUint8ClampedArray, BytesKind::Uint8Clamped, 1},
    {kJSTypedArrayTypeInt16Array, BytesKind::Int16, 2},
    {kJSTypedArrayTypeUint16Array, BytesKind::Uint16, 2},
    {kJSTypedArrayTypeInt32Array, BytesKind::Int32, 4},
    {kJSTypedArrayTypeUint32Array, BytesKind::Uint32, 4},
    {kJSTypedArrayTypeFloat32Array, BytesKind::Float32, 4},
    {kJSTypedArrayTypeFloat64Array, BytesKind::Float64, 8},
    {kJSTypedArrayTypeArrayBuffer, BytesKind::ArrayBuffer, 1},
};

// Null means the value is to be read as an ordinary object, which covers both non-typed objects
// and typed arrays without a row.
const KindOfTypedArray* typedArrayKind(JSTypedArrayType t) {
    for (const auto& k : kTypedArrayKinds)
        if (k.js == t) return &k;
    return nullptr;
}

const KindOfTypedArray& typedArrayKind(BytesKind kind) {
    for (const auto& k : kTypedArrayKinds)
        if (k.kind == kind) return k;
    return kTypedArrayKinds[0];
}

// A number as JSON.parse would read JSON.stringify's text of it.
Json numberJson(double d) {
    // JSON has no NaN or infinity, and JSON.stringify writes null for them.
    if (!std::isfinite(d)) return nullptr;
    // Whole numbers become integers, so 5.0 is stored as 5 and -0.0 as 0.
    if (d == std::floor(d)) {
        // 2^63 is exact as a double but one past the int64 maximum, hence the strict upper bounds;
        // casting an out-of-range double is undefined behaviour. 1e19 is above 2^63 and below
        // 2^64, so it becomes unsigned, while 1e20 stays a double.
        constexpr double kTwo63 = 9223372036854775808.0;
        if (d >= -kTwo63 && d < kTwo63) return static_cast<std::int64_t>(d);
        if (d >= 0 && d < 2 * kTwo63) return static_cast<std::uint64_t>(d);
    }
    return d;
}

// Deallocator handed to the engine with the byte array. The second argument is the heap-allocated
// vector itself; deleting it frees the bytes that the first argument points to.
void releaseBytes(void*, void* vector) { delete static_cast<std::vector<std::uint8_t>*>(vector); }

} // namespace

// Borrows the string; the caller still has to release it.
std::string jsString(JSStringRef s) {
    const JSChar* chars = JSStringGetCharactersPtr(s);
    return utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(chars), JSStringGetLength(s)));
}

// Conversion can run script, such as an object's toString, and so can throw; that gives an empty
// string here.
std::string jsValueText(JSContextRef ctx, JSValueRef value) {
    JSValueRef exception = nullptr;
    JsStringHolder s(JSValueToStringCopy(ctx, value, &exception));
    return s.s && !exception ? jsString(s.s) : std::string();
}

// The caller owns the returned reference and must release it, usually through JsStringHolder. The
// length is passed explicitly, so an embedded NUL does not end the string.
JSStringRef makeJsString(const std::string& utf8) {
    std::u16string u = utf8ToUtf16(utf8);
    return JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(u.data()), u.size());
}

JSValueRef makeJsStringValue(JSContextRef ctx, const std::string& utf8) {
    JsStringHolder s(makeJsString(utf8));
    return JSValueMakeString(ctx, s.s);
}

// A non-object, a missing property and a throwing getter all come back as undefined, so callers
// need no exception handling of their own.
JSValueRef jsProperty(JSContextRef ctx, JSValueRef object, const char* name) {
    if (!JSValueIsObject(ctx, object)) return JSValueMakeUndefined(ctx);
    JsStringHolder key(JSStringCreateWithUTF8CString(name));
    JSValueRef exception = nullptr;
    JSValueRef v = JSObjectGetProperty(ctx, const_cast<JSObjectRef>(object), key.s, &exception);
    return exception || !v ? JSValueMakeUndefined(ctx) : v;
}

void setJsProperty(JSContextRef ctx, JSObjectRef object, const char* name, JSValueRef value) {
    JsStringHolder key(JSStringCreateWithUTF8CString(name));
    JSObjectSetProperty(ctx, object, key.s, value, kJSPropertyAttributeNone, nullptr);
}

// ---- JavaScript to JSON

bool ValueReader::spend(std::size_t n) {
    // Refusal is sticky: the first reason is kept and later charges fail. That is why some callers
    // ignore the result and let read or readList discard the partial value.
    if (refusal) return false;
    if (n > budget) {
        refusal = ValueRefusal::TooLarge;
        return false;
    }
    budget -= n;
    return true;
}

// A top-level undefined, symbol or function has no container to be left out of, so it reads as
// null without a refusal.
Json ValueReader::read(JSValueRef value) {
    bool omit = false;
    Json out = readAt(value, 0, &omit);
    if (refusal) return Json();
    return out; // moved, not copied as a conditional's operand would be
}

Json ValueReader::readList(JSValueRef list) {
    if (!JSValueIsObject(ctx, list)) {
        refusal = ValueRefusal::Type;
        return Json();
    }
    // Items start at depth 1 because the list itself counts as depth 0, just as when read is given
    // an array.
    Json out = readItems(const_cast<JSObjectRef>(list), 1);
    if (refusal) return Json();
    return out;
}

Json ValueReader::readItems(JSObjectRef list, int depth) {
    const double length = JSValueToNumber(ctx, jsProperty(ctx, list, "length"), nullptr);
    // The 2 stands for the brackets. Each item costs at least 1, so a length above the remaining
    // budget can be refused before the loop: with a budget of 100, 98 remain and a length of 99 is
    // turned away at once.
    if (!spend(2) || !(length >= 0) || length > double(budget)) {
        if (!refusal) refusal = std::isfinite(length) ? ValueRefusal::TooLarge : ValueRefusal::Type;
        return Json();
    }
    Json out = Json::array();
    for (unsigned i = 0; i < static_cast<unsigned>(length) && !refusal; ++i) {
        JSValueRef exception = nullptr;
        JSValueRef item = JSObjectGetPropertyAtIndex(ctx, list, i, &exception);
        if (exception) {
            refusal = ValueRefusal::Type;
            break;
        }
        bool omit = false;
        Json j = readAt(item, depth, &omit);
        // An omitted item still holds its place as null, so later indexes do not shift; an object
        // drops the key instead.
        out.push_back(omit ? Json() : std::move(j));
        spend(1);
    }
    return out;
}

// Sets omit for values JSON.stringify would leave out, and lets the container decide what that
// means. Charges approximate the JSON text: {a: true} costs 2 for the braces, 1 + 4 for the key
// and 5 for the value, 12 in all.
Json ValueReader::readAt(JSValueRef value, int depth, bool* omit) {
    if (refusal) return Json();
    switch (JSValueGetType(ctx, value)) {
    case kJSTypeUndefined:
    case kJSTypeSymbol: *omit = true; return Json();
    case kJSTypeNull: spend(4); return Json();
    case kJSTypeBoolean: spend(5); return JSValueToBoolean(ctx, value);
    case kJSTypeNumber: spend(8); return numberJson(JSValueToNumber(ctx, value, nullptr));
    case kJSTypeString: {
        JsStringHolder s(JSValueToStringCopy(ctx, value, nullptr));
        if (!spend(JSStringGetLength(s.s) + 2)) return Json();
        return jsString(s.s);
    }
    case kJSTypeObject: break;
    default: refusal = ValueRefusal::Type; return Json(); // BigInt
    }
    // Also what ends a cyclic object, which would otherwise recurse until the stack or budget ran
    // out. Primitives returned above, so they are still accepted at this depth.
    if (depth >= kMaxValueDepth) {
        refusal = ValueRefusal::Type;
        return Json();
    }
    auto obj = const_cast<JSObjectRef>(value);
    if (JSObjectIsFunction(ctx, obj)) {
        *omit = true;
        return Json();
    }
    const JSTypedArrayType typed = JSValueGetTypedArrayType(ctx, value, nullptr);
    if (const KindOfTypedArray* kind = typedArrayKind(typed)) {
        const bool buffer = typed == kJSTypedArrayTypeArrayBuffer;
        const std::size_t size = buffer ? JSObjectGetArrayBufferByteLength(ctx, obj, nullptr)
                                        : JSObjectGetTypedArrayByteLength(ctx, obj, nullptr);
        // Charged before the vector is allocated, so an oversized buffer costs no memory.
        if (!spend(size)) return Json();
        const auto* base = static_cast<const std::uint8_t*>(buffer ? JSObjectGetArrayBufferBytesPtr(ctx, obj, nullptr)
                                                                   : JSObjectGetTypedArrayBytesPtr(ctx, obj, nullptr));
        // The engine's pointer is to the start of the backing buffer, not of the view. A
        // Uint8Array over bytes 4 to 7 needs the 4 added, or it would copy bytes 0 to 3.
        if (!buffer && base) base += JSObjectGetTypedArrayByteOffset(ctx, obj, nullptr);
        std::vector<std::uint8_t> bytes(size);
        if (size && base) std::memcpy(bytes.data(), base, size);
        return bytesValue(std::move(bytes), kind->kind);
    }
    JSValueRef toJson = jsProperty(ctx, value, "toJSON");
    if (JSValueIsObject(ctx, toJson) && JSObjectIsFunction(ctx, const_cast<JSObjectRef>(toJson))) {
        JSValueRef exception = nullptr;
        JSValueRef replaced = JSObjectCallAsFunction(ctx, const_cast<JSObjectRef>(toJson), obj, 0, nullptr, &exception);
        if (exception) {
            refusal = ValueRefusal::Type;
            return Json();
        }
        // Counting the replacement as a level deeper stops a toJSON that keeps returning objects
        // with a toJSON of their own.
        return readAt(replaced, depth + 1, omit);
    }
    if (JSValueIsArray(ctx, value)) return readItems(obj, depth + 1);
    Json out = Json::object();
    spend(2);
    // The name array is owned here, so the loop leaves by break, not return, to reach the release
    // below. The names inside it are borrowed and need no holder.
    JSPropertyNameArrayRef names = JSObjectCopyPropertyNames(ctx, obj);
    const std::size_t count = JSPropertyNameArrayGetCount(names);
    for (std::size_t i = 0; i < count && !refusal; ++i) {
        JSStringRef name = JSPropertyNameArrayGetNameAtIndex(names, i);
        if (!spend(JSStringGetLength(name) + 4)) break;
        JSValueRef exception = nullptr;
        JSValueRef item = JSObjectGetProperty(ctx, obj, name, &exception);
        if (exception) {
            refusal = ValueRefusal::Type;
            break;
        }
        bool itemOmit = false;
        Json j = readAt(item, depth + 1, &itemOmit);
        if (!itemOmit) out[jsString(name)] = std::move(j);
    }
    JSPropertyNameArrayRelease(names);
    return out;
}

// ---- JSON to JavaScript

JSValueRef makeJsValue(JSContextRef ctx, Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded: return JSValueMakeNull(ctx);
    case Json::value_t::boolean: return JSValueMakeBoolean(ctx, value.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: {
        // JavaScript numbers are doubles, so integers beyond 2^53 may round: 9007199254740993
        // arrives as 9007199254740992.
        const double d = value.get<double>();
        return std::isfinite(d) ? JSValueMakeNumber(ctx, d) : JSValueMakeNull(ctx);
    }
    case Json::value_t::string: return makeJsStringValue(ctx, value.get_ref<const std::string&>());
    case Json::value_t::array: {
        JSObjectRef out = JSObjectMakeArray(ctx, 0, nullptr, nullptr);
        unsigned i = 0;
        for (Json& item : value) JSObjectSetPropertyAtIndex(ctx, out, i++, makeJsValue(ctx, item), nullptr);
        return out;
    }
    case Json::value_t::object: {
        JSObjectRef out = JSObjectMake(ctx, nullptr, nullptr);
        for (auto& [key, item] : value.items()) {
            JsStringHolder name(makeJsString(key));
            JSObjectSetProperty(ctx, out, name.s, makeJsValue(ctx, item), kJSPropertyAttributeNone, nullptr);
        }
        return out;
    }
    case Json::value_t::binary: {
        const KindOfTypedArray& kind = typedArrayKind(bytesKind(value));
        // The vector goes on the heap because the engine uses its storage in place and frees it
        // later through releaseBytes.
        auto* bytes =
            new std::vector<std::uint8_t>(std::move(static_cast<std::vector<std::uint8_t>&>(value.get_binary())));
        const std::size_t size = bytes->size();
        // A length that is no whole number of elements is refused by the engine; keep the bytes.
        const JSTypedArrayType type =
            kind.kind == BytesKind::ArrayBuffer || size % kind.elementSize != 0 ? kJSTypedArrayTypeUint8Array : kind.js;
        if (size == 0) {
            // No deallocator is registered on this path, so the vector has to be freed here.
            delete bytes;
            JSObjectRef empty = JSObjectMakeTypedArray(ctx, type, 0, nullptr);
            return kind.kind == BytesKind::ArrayBuffer ? JSObjectGetTypedArrayBuffer(ctx, empty, nullptr) : empty;
        }
        JSObjectRef array =
            JSObjectMakeTypedArrayWithBytesNoCopy(ctx, type, bytes->data(), size, releaseBytes, bytes, nullptr);
        if (!array) return JSValueMakeNull(ctx); // the engine released the bytes
        JSReportExtraMemoryCost(ctx, size);
        return kind.kind == BytesKind::ArrayBuffer ? JSObjectGetTypedArrayBuffer(ctx, array, nullptr) : array;
    }
    }
    return JSValueMakeNull(ctx);
}

} // namespace tarn::host
