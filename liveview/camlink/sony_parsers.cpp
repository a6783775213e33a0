#include "camlink/sony_parsers.h"

#include <cstdio>

#include "security/crypto.h"

namespace tarn::liveview {

namespace {

PTPByteResult<void> sonyParsersSkipArray(PTPByteReader& r) {
    auto count = r.readUInt32();
    if (!count) return unexpected(count.error());
    // The count is judged before anything is skipped.
    if (*count > SonyDeviceInfo::kMaxArrayCount) return unexpected(PTPByteError::invalidString());
    auto skipped = r.readBytes(static_cast<std::int64_t>(*count) * 2);
    if (!skipped) return unexpected(skipped.error());
    return {};
}

} // namespace

PTPByteResult<SonyDeviceInfo> SonyDeviceInfo::parse(std::span<const std::uint8_t> data) {
    PTPByteReader r(data);
#define SONY_TRY(expr)                                                                                                 \
    do {                                                                                                               \
        auto sonyTry = (expr);                                                                                         \
        if (!sonyTry) return unexpected(sonyTry.error());                                                              \
    } while (0)
    SONY_TRY(r.readUInt16());
    SONY_TRY(r.readUInt32());
    SONY_TRY(r.readUInt16());
    SONY_TRY(r.readPTPString());
    SONY_TRY(r.readUInt16());
    for (int i = 0; i < 5; ++i) SONY_TRY(sonyParsersSkipArray(r));
#undef SONY_TRY
    SonyDeviceInfo info;
    for (std::string* field : {&info.manufacturer, &info.model, &info.version, &info.serial}) {
        auto s = r.readPTPString();
        if (!s) return unexpected(s.error());
        *field = std::move(*s);
    }
    return info;
}

std::string SonyDeviceInfo::makeCameraKey(std::string_view model, std::string_view serial) {
    std::string joined = std::string(model) + "|" + std::string(serial);
    auto digest = security::sha256(std::span(reinterpret_cast<const std::uint8_t*>(joined.data()), joined.size()));
    std::string key = "sony:";
    char hex[3];
    for (int i = 0; i < 8; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", digest[static_cast<std::size_t>(i)]);
        key += hex;
    }
    return key;
}

bool sonyIsValidCameraKey(std::string_view key) {
    if (key.size() != 21 || key.substr(0, 5) != "sony:") return false;
    for (char c : key.substr(5))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string SonyLiveViewError::describe() const {
    switch (kind) {
    case Kind::bytes: return "bytes(" + bytes.describe() + ")";
    case Kind::imageOutOfBounds:
        return "imageOutOfBounds(offset: " + std::to_string(offset) + ", size: " + std::to_string(size) +
               ", total: " + std::to_string(total) + ")";
    case Kind::emptyImage: return "emptyImage";
    }
    return {};
}

namespace {

// Version and frames of a focus block; nothing at all when the block is cut short.
void sonyParsersFocus(std::span<const std::uint8_t> block, SonyLiveViewFrame& frame) {
    PTPByteReader r(block);
    auto version = r.readUInt16();
    if (!version || !r.skip(46)) return;
    auto n = r.readUInt16();
    if (!n || !r.skip(6)) return;
    if (*n > 1000) {
        frame.focalInfoVersion = *version;
        return;
    }
    if (!r.skip(24 * static_cast<std::int64_t>(*n))) return;
    auto hBasis = r.readUInt32();
    auto vBasis = r.readUInt32();
    auto m = r.readUInt16();
    if (!hBasis || !vBasis || !m || !r.skip(6)) return;
    if (*hBasis == 0 || *vBasis == 0 || *m == 0 || *m > 1000) {
        frame.focalInfoVersion = *version;
        return;
    }
    std::vector<SonyFocusFrame> frames;
    for (unsigned i = 0; i < *m; ++i) {
        auto type = r.readUInt16();
        auto state = r.readUInt16();
        auto flag = r.readUInt8();
        bool pad = flag && r.skip(3).has_value();
        auto a = r.readUInt32();
        auto b = r.readUInt32();
        auto c = r.readUInt32();
        auto d = r.readUInt32();
        if (!type || !state || !pad || !a || !b || !c || !d) return;
        double h = *hBasis;
        double v = *vBasis;
        frames.push_back({*type, *state, *a / h, *b / v, *d / h, *c / v});
    }
    frame.focalInfoVersion = *version;
    frame.focusFrames = std::move(frames);
}

} // namespace

Expected<SonyLiveViewFrame, SonyLiveViewError> SonyLiveViewParser::parse(std::span<const std::uint8_t> object) {
    PTPByteReader r(object.subspan(0, std::min<std::size_t>(object.size(), 16)));
    std::uint32_t header[4];
    for (auto& field : header) {
        auto v = r.readUInt32();
        if (!v) {
            SonyLiveViewError e;
            e.bytes = v.error();
            return unexpected(e);
        }
        field = *v;
    }
    auto [imageOffset, imageSize, focusOffset, focusSize] = header;
    auto total = static_cast<std::uint64_t>(object.size());
    if (imageSize == 0) return unexpected(SonyLiveViewError{SonyLiveViewError::Kind::emptyImage, {}, 0, 0, 0});
    if (std::uint64_t{imageOffset} + imageSize > total) {
        return unexpected(SonyLiveViewError{
            SonyLiveViewError::Kind::imageOutOfBounds, {}, imageOffset, imageSize, static_cast<std::int64_t>(total)});
    }
    SonyLiveViewFrame frame;
    frame.jpeg.assign(object.begin() + imageOffset, object.begin() + imageOffset + imageSize);
    if (focusSize != 0 && std::uint64_t{focusOffset} + focusSize <= total)
        sonyParsersFocus(object.subspan(focusOffset, focusSize), frame);
    return frame;
}

std::optional<std::uint64_t> SonyPropValue::asUnsigned() const {
    if (const auto* u = std::get_if<std::uint64_t>(&value)) return *u;
    if (const auto* s = std::get_if<std::int64_t>(&value); s && *s >= 0) return static_cast<std::uint64_t>(*s);
    return std::nullopt;
}

std::string SonyPropValue::describe() const {
    char hex[24];
    if (const auto* s = std::get_if<std::int64_t>(&value)) return std::to_string(*s);
    if (const auto* u = std::get_if<std::uint64_t>(&value)) {
        std::snprintf(hex, sizeof hex, "0x%llX", static_cast<unsigned long long>(*u));
        return hex;
    }
    if (const auto* t = std::get_if<std::string>(&value)) return "\"" + *t + "\"";
    if (const auto* a = std::get_if<std::vector<std::uint64_t>>(&value)) {
        std::string out = "[";
        for (std::size_t i = 0; i < a->size(); ++i) {
            std::snprintf(hex, sizeof hex, "0x%llX", static_cast<unsigned long long>((*a)[i]));
            out += (i ? "," : "") + std::string(hex);
        }
        return out + "]";
    }
    return "<" + std::to_string(std::get<Raw>(value).bytes.size()) + " B>";
}

namespace {

struct SonyPropReading {
    PTPByteReader& r;
    std::uint16_t code;
    std::uint16_t dataType;
    std::int64_t parsedSoFar;
    std::uint64_t& valuesLeft; // of the whole table: a value or an array element each

    // Each value costs some forty bytes held, so the table's count is what bounds it.
    bool charge(std::uint64_t values) const {
        if (values > valuesLeft) return false;
        valuesLeft -= values;
        return true;
    }
    Expected<SonyPropValue, SonyPropParseError> tooMany() const {
        SonyPropParseError out;
        out.kind = SonyPropParseError::Kind::tooManyValues;
        out.code = code;
        out.dataType = dataType;
        out.parsedSoFar = parsedSoFar;
        return unexpected(out);
    }

    Expected<SonyPropValue, SonyPropParseError> fail(PTPByteError e) const {
        SonyPropParseError out;
        out.bytes = e;
        return unexpected(out);
    }
    Expected<SonyPropValue, SonyPropParseError> unknownType() const {
        SonyPropParseError out;
        out.kind = SonyPropParseError::Kind::unknownDataType;
        out.code = code;
        out.dataType = dataType;
        out.parsedSoFar = parsedSoFar;
        return unexpected(out);
    }

    // An element of the integer types 1...8, unsigned and as read.
    PTPByteResult<std::uint64_t> integer(std::uint16_t type) const {
        switch (type) {
        case 1:
        case 2: {
            auto v = r.readUInt8();
            if (!v) return unexpected(v.error());
            return std::uint64_t{*v};
        }
        case 3:
        case 4: {
            auto v = r.readUInt16();
            if (!v) return unexpected(v.error());
            return std::uint64_t{*v};
        }
        case 5:
        case 6: {
            auto v = r.readUInt32();
            if (!v) return unexpected(v.error());
            return std::uint64_t{*v};
        }
        default: return r.readUInt64();
        }
    }

    Expected<SonyPropValue, SonyPropParseError> value() const {
        if (!charge(1)) return tooMany();
        if (dataType >= 1 && dataType <= 8) {
            auto v = integer(dataType);
            if (!v) return fail(v.error());
            if (dataType % 2 == 0) return SonyPropValue{*v};
            std::int64_t s = dataType == 1   ? static_cast<std::int8_t>(*v)
                             : dataType == 3 ? static_cast<std::int16_t>(*v)
                             : dataType == 5 ? static_cast<std::int32_t>(*v)
                                             : static_cast<std::int64_t>(*v);
            return SonyPropValue{s};
        }
        if (dataType == 9 || dataType == 10) {
            auto b = r.readBytes(16);
            if (!b) return fail(b.error());
            return SonyPropValue{SonyPropValue::Raw{std::move(*b)}};
        }
        if (dataType >= 0x4001 && dataType <= 0x4008) {
            auto count = r.readUInt32();
            if (!count) return fail(count.error());
            if (*count > SonyPropParser::kMaxArrayElements) return unknownType();
            if (!charge(*count)) return tooMany();
            std::vector<std::uint64_t> elements;
            for (std::uint32_t i = 0; i < *count; ++i) {
                auto v = integer(static_cast<std::uint16_t>(dataType - 0x4000));
                if (!v) return fail(v.error());
                elements.push_back(*v);
            }
            return SonyPropValue{std::move(elements)};
        }
        if (dataType == 0xFFFF) {
            auto s = r.readPTPString();
            if (!s) return fail(s.error());
            return SonyPropValue{std::move(*s)};
        }
        return unknownType();
    }
};

Expected<SonyProp, SonyPropParseError> sonyPropDescriptor(PTPByteReader& r, std::int64_t parsedSoFar,
                                                          std::uint64_t& valuesLeft) {
    auto bytesError = [](PTPByteError e) {
        SonyPropParseError out;
        out.bytes = e;
        return unexpected(out);
    };
    auto code = r.readUInt16();
    if (!code) return bytesError(code.error());
    auto type = r.readUInt16();
    if (!type) return bytesError(type.error());
    auto getSet = r.readUInt8();
    if (!getSet) return bytesError(getSet.error());
    auto enabled = r.readUInt8();
    if (!enabled) return bytesError(enabled.error());
    SonyPropReading reading{r, *code, *type, parsedSoFar, valuesLeft};
    auto factory = reading.value();
    if (!factory) return unexpected(factory.error());
    auto current = reading.value();
    if (!current) return unexpected(current.error());
    auto flag = r.readUInt8();
    if (!flag) return bytesError(flag.error());
    SonyProp prop{*code, *type, *getSet == 1, *enabled, std::move(*current), {}};
    if (*flag == 1) {
        prop.form.kind = SonyPropForm::Kind::range;
        for (int i = 0; i < 3; ++i) {
            auto v = reading.value();
            if (!v) return unexpected(v.error());
            prop.form.rangeValues.push_back(std::move(*v));
        }
    } else if (*flag == 2) {
        prop.form.kind = SonyPropForm::Kind::enumeration;
        for (auto* list : {&prop.form.settable, &prop.form.available}) {
            auto count = r.readUInt16();
            if (!count) return bytesError(count.error());
            for (unsigned i = 0; i < *count; ++i) {
                auto v = reading.value();
                if (!v) return unexpected(v.error());
                list->push_back(std::move(*v));
            }
        }
    } else if (*flag != 0) {
        SonyPropParseError out;
        out.kind = SonyPropParseError::Kind::unknownForm;
        out.code = *code;
        out.form = *flag;
        return unexpected(out);
    }
    return prop;
}

} // namespace

std::pair<std::map<std::uint16_t, SonyProp>, std::optional<SonyPropParseError>>
SonyPropParser::parse(std::span<const std::uint8_t> data) {
    std::map<std::uint16_t, SonyProp> table;
    PTPByteReader r(data);
    auto count = r.readUInt64();
    if (!count) {
        SonyPropParseError e;
        e.bytes = count.error();
        return {std::move(table), e};
    }
    std::uint64_t n = std::min(*count, kMaxDescriptors);
    std::uint64_t valuesLeft = kMaxTableValues;
    for (std::uint64_t i = 0; i < n; ++i) {
        auto prop = sonyPropDescriptor(r, static_cast<std::int64_t>(table.size()), valuesLeft);
        if (!prop) return {std::move(table), prop.error()};
        table[prop->code] = std::move(*prop);
    }
    return {std::move(table), std::nullopt};
}

} // namespace tarn::liveview
