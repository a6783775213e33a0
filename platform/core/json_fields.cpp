/*
 * Does the untemplated work behind JSON reading and writing: error paths, parsing and dumping,
 * float text, and the start of ObjectReader. Parsing scans the raw text for nesting before it
 * builds a value, and turns parser exceptions into a JsonError. ObjectReader holds a pointer into
 * the caller's value plus its first error, which the field reads check before they look up a key.
 */
#include "core/json_fields.h"

#include <charconv>

#include "core/logger.h"

namespace tarn::json {

std::string keyPath(std::string_view base, std::string_view key) {
    // At the document root the key stands alone, without a leading dot; below it, "objects[1]" and
    // "kind" give "objects[1].kind".
    if (base.empty()) return std::string(key);
    std::string out;
    out.reserve(base.size() + 1 + key.size());
    out.append(base).append(".").append(key);
    return out;
}

std::string indexPath(std::string_view base, std::size_t index) {
    std::string out(base);
    out += '[';
    out += std::to_string(index);
    out += ']';
    return out;
}

std::string dumpJson(const Json& value) {
    try {
        return value.dump(-1, ' ', false, Json::error_handler_t::replace);
    } catch (const std::exception&) {
        return "null";
    }
}

std::size_t nestingDepth(std::string_view text, std::size_t limit) {
    std::size_t depth = 0, deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i; // the escaped character cannot end the string
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"': inString = true; break;
        case '[':
        case '{':
            if (++depth > deepest) {
                deepest = depth;
                // One level past the limit settles the answer: with limit 256 the 257th open level
                // returns 257, which is enough for parseJson to refuse the text.
                if (deepest > limit) return deepest;
            }
            break;
        case ']':
        case '}':
            // A stray closing bracket must not wrap the unsigned depth below zero.
            if (depth > 0) --depth;
            break;
        default: break;
        }
    }
    return deepest;
}

JsonResult<Json> parseJson(std::string_view text) {
    if (nestingDepth(text) > kMaxJsonDepth)
        return unexpected(makeError("", "JSON je vnořený hlouběji než " + std::to_string(kMaxJsonDepth) + " úrovní"));
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::parse_error& e) {
        return unexpected(makeError("", std::string("neplatný JSON na bajtu ") + std::to_string(e.byte)));
    } catch (const std::exception&) {
        // 1e999 is valid syntax but overflows a double, which the library throws as out_of_range,
        // so there is no byte offset to report.
        return unexpected(makeError("", "neplatný JSON"));
    }
}

double floatAsWritten(float v) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    if (ec != std::errc()) return static_cast<double>(v);
    // The shortest digits that identify the float are read again as a double; widening v directly
    // would keep its binary rounding tail.
    double d = 0;
    auto [p, ec2] = std::from_chars(buf, end, d);
    if (ec2 != std::errc() || p != end) return static_cast<double>(v);
    return d;
}

void logDroppedEntries(const std::string& path, std::size_t dropped, std::size_t bound) {
    static const Logger log("cz.tarn.app", "json");
    log.notice("Seznam ", path.empty() ? std::string("(dokument)") : path, " má víc než ", bound, " prvků; ", dropped,
               " dalších vynecháno");
}

const char* typeName(const Json& v) {
    switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "logická hodnota";
    case Json::value_t::string: return "text";
    case Json::value_t::array: return "pole";
    case Json::value_t::object: return "objekt";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "číslo";
    case Json::value_t::binary: return "pole bajtů";
    default: return "neznámý typ";
    }
}

ObjectReader::ObjectReader(const Json& value, std::string path) : path_(std::move(path)) {
    // The argument is already moved into path_, so the error has to use path_. On failure obj_
    // stays null and find() returns nullptr.
    if (value.is_object())
        obj_ = &value;
    else
        err_ = makeError(path_, std::string("očekáván objekt, je ") + typeName(value));
}

const Json* ObjectReader::find(std::string_view key) const {
    if (!obj_) return nullptr;
    auto it = obj_->find(key);
    return it == obj_->end() ? nullptr : &*it;
}

} // namespace tarn::json
