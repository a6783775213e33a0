#include "core/json_fields.h"

#include <charconv>

namespace tarn::json {

std::string keyPath(std::string_view base, std::string_view key) {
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

JsonResult<Json> parseJson(std::string_view text) {
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::parse_error& e) {
        return unexpected(makeError("", std::string("neplatný JSON na bajtu ") + std::to_string(e.byte)));
    } catch (const std::exception&) {
        return unexpected(makeError("", "neplatný JSON"));
    }
}

double floatAsWritten(float v) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    if (ec != std::errc()) return static_cast<double>(v);
    double d = 0;
    auto [p, ec2] = std::from_chars(buf, end, d);
    if (ec2 != std::errc() || p != end) return static_cast<double>(v);
    return d;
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
    default: return "neznámý typ";
    }
}

ObjectReader::ObjectReader(const Json& value, std::string path) : path_(std::move(path)) {
    if (value.is_object()) obj_ = &value;
    else err_ = makeError(path_, std::string("očekáván objekt, je ") + typeName(value));
}

const Json* ObjectReader::find(std::string_view key) const {
    if (!obj_) return nullptr;
    auto it = obj_->find(key);
    return it == obj_->end() ? nullptr : &*it;
}

} // namespace tarn::json
