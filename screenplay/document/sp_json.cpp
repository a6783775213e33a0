#include "document/sp_json.h"

#include <nlohmann/json.hpp>

#include "core/utf.h"

namespace tarn {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of a "\uXXXX" escape at s[i], or -1.
int escapedUnit(std::string_view s, std::size_t i) {
    if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
    int v = 0;
    for (std::size_t k = 2; k < 6; ++k) {
        const int d = hexDigit(s[i + k]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

} // namespace

std::string spRepairJsonText(std::string_view in) {
    std::string text = spIsWellFormedUtf8(in) ? std::string(in) : utf16ToUtf8(utf8ToUtf16(in));
    if (text.find("\\u") == std::string::npos) return text;
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '\\') {
            out.push_back(text[i++]);
            continue;
        }
        // Outside strings a backslash is invalid anyway; inside, escapes come in whole.
        const int unit = escapedUnit(text, i);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const int low = escapedUnit(text, i + 6);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                out.append(text, i, 12);
                i += 12;
            } else {
                out.append("\\ufffd");
                i += 6;
            }
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            out.append("\\ufffd");
            i += 6;
        } else {
            const std::size_t n = std::min<std::size_t>(2, text.size() - i);
            out.append(text, i, n);
            i += n;
        }
    }
    return out;
}

namespace {

// Reads the top-level array one element at a time: each element's value is
// built alone, decoded and dropped, so no tree of the whole document is ever
// held. Anything but a well-formed array stops it (false), and the caller
// takes the whole-tree path, which words the error.
class ElementsReader final : public nlohmann::json_sax<Json> {
public:
    std::vector<SPElement> elements;

    bool null() override { return value(Json()); }
    bool boolean(bool v) override { return value(Json(v)); }
    bool number_integer(number_integer_t v) override { return value(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return value(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return value(Json(v)); }
    bool string(string_t& v) override { return value(Json(std::move(v))); }
    bool binary(binary_t& v) override { return value(Json::binary(std::move(v))); }
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override {
        if (depth_ == 0) {
            depth_ = 1;
            return true;
        }
        return open(Json::array());
    }
    bool end_array() override {
        if (depth_ == 1) {
            depth_ = 0;
            return true;
        }
        return close();
    }
    bool key(string_t& k) override {
        key_ = std::move(k);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // A value where the builder stands: the element itself, or inside it.
    Json* place(Json v) {
        if (open_.empty()) {
            element_ = std::move(v);
            return &element_;
        }
        Json& top = *open_.back();
        if (top.is_array()) {
            top.push_back(std::move(v));
            return &top.back();
        }
        Json& slot = top[key_];
        slot = std::move(v);
        return &slot;
    }
    bool value(Json v) {
        if (depth_ == 0) return false; // not an array
        place(std::move(v));
        if (depth_ == 1) finish();
        return true;
    }
    bool open(Json v) {
        if (depth_ == 0 || depth_ >= json::kMaxJsonDepth) return false;
        open_.push_back(place(std::move(v)));
        ++depth_;
        return true;
    }
    bool close() {
        open_.pop_back();
        if (--depth_ == 1) finish();
        return true;
    }
    void finish() {
        auto r = SPElement::fromJson(element_, json::indexPath("", index_++));
        if (r) elements.push_back(std::move(r).value());
        element_ = Json();
    }

    std::size_t depth_ = 0;
    std::size_t index_ = 0;
    Json element_;
    std::vector<Json*> open_;
    string_t key_;
};

} // namespace

json::JsonResult<std::vector<SPElement>> spDecodeElements(std::string_view jsonText, std::size_t expectedCount) {
    const bool clean = spIsWellFormedUtf8(jsonText) && jsonText.find("\\u") == std::string_view::npos;
    const std::string repaired = clean ? std::string() : spRepairJsonText(jsonText);
    const std::string_view text = clean ? jsonText : std::string_view(repaired);
    if (json::nestingDepth(text) <= json::kMaxJsonDepth) {
        ElementsReader reader;
        reader.elements.reserve(expectedCount);
        bool read = false;
        try {
            read = Json::sax_parse(text.begin(), text.end(), &reader);
        } catch (const std::exception&) {
            read = false;
        }
        if (read) return std::move(reader.elements);
    }
    auto parsed = json::parseJson(text);
    if (!parsed) return unexpected(parsed.error());
    if (!parsed->is_array())
        return unexpected(json::makeError("", std::string("očekáváno pole, je ") + json::typeName(*parsed)));
    return json::lenientList<SPElement>(*parsed, "");
}

json::JsonResult<SPLayoutInfo> spDecodeLayout(std::string_view jsonText) {
    auto parsed = json::parseJson(spRepairJsonText(jsonText));
    if (!parsed) return unexpected(parsed.error());
    return SPLayoutInfo::fromJson(*parsed, "");
}

json::JsonResult<std::string> spEncodeElements(const std::vector<SPElement>& elements) {
    auto encoded = json::encodeValue(elements, "");
    if (!encoded) return unexpected(encoded.error());
    return json::dumpJson(*encoded);
}

json::JsonResult<std::string> spEncodePatch(const SPPatch& patch) {
    auto encoded = patch.toJson();
    if (!encoded) return unexpected(encoded.error());
    return json::dumpJson(*encoded);
}

} // namespace tarn
