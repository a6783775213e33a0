#include "document/sp_json.h"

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

json::JsonResult<std::vector<SPElement>> spDecodeElements(std::string_view jsonText) {
    auto parsed = json::parseJson(spRepairJsonText(jsonText));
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
