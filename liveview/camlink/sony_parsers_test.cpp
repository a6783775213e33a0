#include "camlink/sony_parsers.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "testing/allocation_meter.h"

namespace tarn::liveview {
namespace {

PTPBytes sonyDeviceInfoBytes(const std::vector<std::uint32_t>& arrayCounts, const std::vector<std::string>& texts) {
    PTPByteWriter w;
    w.writeUInt16(100);
    w.writeUInt32(0x11);
    w.writeUInt16(300);
    w.writePTPString("Sony PTP Extensions");
    w.writeUInt16(0);
    for (auto n : arrayCounts) {
        w.writeUInt32(n);
        for (std::uint32_t i = 0; i < n; ++i) w.writeUInt16(static_cast<std::uint16_t>(0x9200 + i));
    }
    for (const auto& t : texts) w.writePTPString(t);
    return w.data;
}

TEST(SonyDeviceInfo, ParsesTheDatasetAndLimitsArrays) {
    auto info = SonyDeviceInfo::parse(
        sonyDeviceInfoBytes({0, 0, 0, 0, 0}, {"Sony Corporation", "ILCE-7M4", "1.10", "0123456789"}));
    ASSERT_TRUE(info);
    EXPECT_EQ(*info, (SonyDeviceInfo{"Sony Corporation", "ILCE-7M4", "1.10", "0123456789"}));
    auto withArrays = SonyDeviceInfo::parse(sonyDeviceInfoBytes({3, 10000, 1, 0, 2}, {"S", "M", "V", "N"}));
    ASSERT_TRUE(withArrays);
    EXPECT_EQ(withArrays->serial, "N");
    auto tooMany = SonyDeviceInfo::parse(sonyDeviceInfoBytes({10001}, {}));
    ASSERT_FALSE(tooMany);
    EXPECT_EQ(tooMany.error(), PTPByteError::invalidString());
    auto cut = sonyDeviceInfoBytes({0, 0, 0, 0, 0}, {"S", "M"});
    auto afterModel = SonyDeviceInfo::parse(cut);
    ASSERT_FALSE(afterModel);
    EXPECT_EQ(afterModel.error(), PTPByteError::outOfBounds(1, 0));
}

TEST(SonyDeviceInfo, CameraKeys) {
    EXPECT_EQ(SonyDeviceInfo::makeCameraKey("A", "1"), "sony:f022e2d2be734f6e");
    EXPECT_EQ(SonyDeviceInfo::makeCameraKey("", ""), "sony:cbe5cfdf7c2118a9");
    SonyDeviceInfo a{"Sony", "ILCE-7M4", "1.0", "42"};
    SonyDeviceInfo b = a;
    b.version = "2.0";
    EXPECT_NE(a, b);
    EXPECT_EQ(a.cameraKey(), b.cameraKey());
    EXPECT_EQ(a.cameraKey().size(), 21u);
    struct Case {
        const char* key;
        bool valid;
    };
    const Case keys[] = {{"sony:f022e2d2be734f6e", true},
                         {"sony:F022E2D2BE734F6E", false},
                         {"sony:f022e2d2be734f6", false},
                         {"sony:f022e2d2be734f6e0", false},
                         {"sony:../../../etc/pwd", false},
                         {"canon:f022e2d2be734f6", false},
                         {"", false},
                         {"sony:f022e2d2be734f6g", false}};
    for (const auto& c : keys) EXPECT_EQ(sonyIsValidCameraKey(c.key), c.valid) << c.key;
}

PTPBytes liveViewObject(std::uint32_t imageOffset, std::uint32_t imageSize, std::uint32_t focusOffset,
                        std::uint32_t focusSize, std::size_t total) {
    PTPByteWriter w;
    for (auto v : {imageOffset, imageSize, focusOffset, focusSize}) w.writeUInt32(v);
    w.data.resize(std::max(total, w.data.size()), 0xEE);
    return w.data;
}

PTPBytes focusBlock(std::uint16_t n, std::uint32_t hBasis, std::uint32_t vBasis,
                    const std::vector<std::array<std::uint32_t, 4>>& frames, std::size_t cut = 0) {
    PTPByteWriter w;
    w.writeUInt16(3);
    w.data.resize(48, 0);
    w.writeUInt16(n);
    w.data.resize(56 + 24 * std::size_t{n}, 0);
    w.writeUInt32(hBasis);
    w.writeUInt32(vBasis);
    w.writeUInt16(static_cast<std::uint16_t>(frames.size()));
    w.data.resize(w.data.size() + 6, 0);
    for (const auto& f : frames) {
        w.writeUInt16(1);
        w.writeUInt16(2);
        w.writeUInt8(0);
        w.data.resize(w.data.size() + 3, 0);
        for (auto v : f) w.writeUInt32(v);
    }
    if (cut) w.data.resize(w.data.size() - cut);
    return w.data;
}

PTPBytes withFocus(const PTPBytes& block) {
    PTPBytes jpeg{0xFF, 0xD8, 0xFF, 0xD9};
    auto object = liveViewObject(16, 4, 20, static_cast<std::uint32_t>(block.size()), 16);
    object.insert(object.end(), jpeg.begin(), jpeg.end());
    object.insert(object.end(), block.begin(), block.end());
    return object;
}

TEST(SonyLiveViewParser, HeaderAndImage) {
    auto empty = SonyLiveViewParser::parse(liveViewObject(16, 0, 0, 0, 16));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().kind, SonyLiveViewError::Kind::emptyImage);
    auto outside = SonyLiveViewParser::parse(liveViewObject(16, 1, 0, 0, 16));
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error(), (SonyLiveViewError{SonyLiveViewError::Kind::imageOutOfBounds, {}, 16, 1, 16}));
    auto wraps = SonyLiveViewParser::parse(liveViewObject(0xFFFFFFF0, 0x20, 0, 0, 16));
    ASSERT_FALSE(wraps); // no 32-bit overflow lets it through
    auto shortHeader = SonyLiveViewParser::parse(PTPBytes(10, 0));
    ASSERT_FALSE(shortHeader);
    EXPECT_EQ(shortHeader.error().bytes, PTPByteError::outOfBounds(4, 2));

    auto object = liveViewObject(20, 3, 7, 0, 23);
    object[20] = 0xFF;
    object[21] = 0xD8;
    object[22] = 0x01;
    auto frame = SonyLiveViewParser::parse(object);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->jpeg, (PTPBytes{0xFF, 0xD8, 0x01}));
    EXPECT_FALSE(frame->focalInfoVersion); // focus size 0, whatever its offset
    EXPECT_TRUE(frame->focusFrames.empty());
}

TEST(SonyLiveViewParser, FocusBlock) {
    auto frame = SonyLiveViewParser::parse(withFocus(focusBlock(1, 1000, 500, {{100, 200, 300, 400}})));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->focalInfoVersion, 3);
    ASSERT_EQ(frame->focusFrames.size(), 1u);
    EXPECT_EQ(frame->focusFrames[0], (SonyFocusFrame{1, 2, 0.1, 0.4, 0.4, 0.6}));

    PTPByteWriter many; // announces 1001 records and holds none of them
    many.writeUInt16(3);
    many.data.resize(48, 0);
    many.writeUInt16(1001);
    many.data.resize(56, 0);
    const PTPBytes manyRecords = many.data;
    struct Case {
        const char* name;
        PTPBytes block;
        bool version;
        std::size_t frames;
    };
    const Case cases[] = {
        {"N above 1000", manyRecords, true, 0},
        {"zero basis", focusBlock(0, 0, 500, {{1, 2, 3, 4}}), true, 0},
        {"no frames", focusBlock(2, 10, 10, {}), true, 0},
        {"cut inside the second frame", focusBlock(0, 10, 10, {{1, 2, 3, 4}, {1, 2, 3, 4}}, 5), false, 0},
        {"cut in the header", PTPBytes(20, 0), false, 0},
        {"two frames", focusBlock(0, 10, 10, {{1, 2, 3, 4}, {5, 5, 5, 5}}), true, 2},
    };
    for (const auto& c : cases) {
        auto f = SonyLiveViewParser::parse(withFocus(c.block));
        ASSERT_TRUE(f) << c.name;
        EXPECT_EQ(f->focalInfoVersion.has_value(), c.version) << c.name;
        EXPECT_EQ(f->focusFrames.size(), c.frames) << c.name;
    }
}

// One descriptor: code, type, get/set, enabled, default, current, form.
struct Descriptor {
    std::uint16_t code;
    std::uint16_t type;
    std::function<void(PTPByteWriter&)> value;
    std::uint8_t form = 0;
    std::function<void(PTPByteWriter&)> formBody = nullptr;
};

PTPBytes propTable(std::uint64_t count, const std::vector<Descriptor>& ds) {
    PTPByteWriter w;
    w.writeUInt64(count);
    for (const auto& d : ds) {
        w.writeUInt16(d.code);
        w.writeUInt16(d.type);
        w.writeUInt8(1);
        w.writeUInt8(1);
        d.value(w);
        d.value(w);
        w.writeUInt8(d.form);
        if (d.formBody) d.formBody(w);
    }
    return w.data;
}

TEST(SonyPropParser, ValuesFormsAndStops) {
    auto u8 = [](std::uint8_t v) { return [v](PTPByteWriter& w) { w.writeUInt8(v); }; };
    auto empty = SonyPropParser::parse({});
    EXPECT_TRUE(empty.first.empty());
    ASSERT_TRUE(empty.second);
    EXPECT_EQ(empty.second->bytes, PTPByteError::outOfBounds(8, 0));

    auto values =
        SonyPropParser::parse(propTable(6, {{0x5001, 0x0001, u8(0xFF)},
                                            {0xD221, 0x0002, u8(1), 1,
                                             [](PTPByteWriter& w) {
                                                 w.writeUInt8(0);
                                                 w.writeUInt8(1);
                                                 w.writeUInt8(1);
                                             }},
                                            {0x5002, 0x4001,
                                             [](PTPByteWriter& w) {
                                                 w.writeUInt32(1);
                                                 w.writeUInt8(0xFF);
                                             }},
                                            {0x5003, 0xFFFF, [](PTPByteWriter& w) { w.writePTPString("F2.8"); }, 2,
                                             [](PTPByteWriter& w) {
                                                 w.writeUInt16(1);
                                                 w.writePTPString("a");
                                                 w.writeUInt16(0);
                                             }},
                                            {0x5004, 0x000A, [](PTPByteWriter& w) { w.writeData(PTPBytes(16, 1)); }},
                                            {0x5005, 0x0008, [](PTPByteWriter& w) { w.writeUInt64(31); }}}));
    EXPECT_FALSE(values.second);
    auto& t = values.first;
    ASSERT_EQ(t.size(), 6u);
    EXPECT_EQ(t[0x5001].current.describe(), "-1");
    EXPECT_FALSE(t[0x5001].current.asUnsigned());
    EXPECT_EQ(t[0xD221].current.asUnsigned(), 1u);
    EXPECT_EQ(t[0xD221].form.kind, SonyPropForm::Kind::range);
    EXPECT_EQ(t[0x5002].current.describe(), "[0xFF]");
    EXPECT_EQ(t[0x5003].current.describe(), "\"F2.8\"");
    EXPECT_EQ(t[0x5003].form.settable.size(), 1u);
    EXPECT_FALSE(t[0x5003].current.asUnsigned());
    EXPECT_EQ(t[0x5004].current.describe(), "<16 B>");
    EXPECT_EQ(t[0x5005].current.describe(), "0x1F");
    EXPECT_EQ((SonyPropValue{std::int64_t{0}}).asUnsigned(), 0u);
    EXPECT_EQ((SonyPropValue{std::vector<std::uint64_t>{}}).describe(), "[]");

    auto badForm = SonyPropParser::parse(propTable(3, {{0x5001, 2, u8(1)}, {0x5002, 2, u8(1), 7}}));
    EXPECT_EQ(badForm.first.size(), 1u);
    ASSERT_TRUE(badForm.second);
    EXPECT_EQ(badForm.second->kind, SonyPropParseError::Kind::unknownForm);
    EXPECT_EQ(badForm.second->code, 0x5002);
    EXPECT_EQ(badForm.second->form, 7);

    auto huge = SonyPropParser::parse(propTable(~std::uint64_t{0}, {{1, 2, u8(1)}, {2, 2, u8(1)}}));
    EXPECT_EQ(huge.first.size(), 2u);
    ASSERT_TRUE(huge.second);
    EXPECT_EQ(huge.second->kind, SonyPropParseError::Kind::bytes);

    auto twice = SonyPropParser::parse(propTable(3, {{7, 2, u8(1)}, {7, 2, u8(2)}, {8, 0x0042, u8(0)}}));
    ASSERT_EQ(twice.first.size(), 1u);
    EXPECT_EQ(twice.first[7].current.asUnsigned(), 2u);
    ASSERT_TRUE(twice.second);
    EXPECT_EQ(twice.second->kind, SonyPropParseError::Kind::unknownDataType);
    EXPECT_EQ(twice.second->parsedSoFar, 1);
    EXPECT_EQ(twice.second->dataType, 0x0042);

    auto bigArray = SonyPropParser::parse(propTable(1, {{9, 0x4002, [](PTPByteWriter& w) { w.writeUInt32(100001); }}}));
    ASSERT_TRUE(bigArray.second);
    EXPECT_EQ(bigArray.second->kind, SonyPropParseError::Kind::unknownDataType);
}

// A table of `descriptors` unsigned 8-bit settings, each with `choices` listed twice.
PTPBytes sonyChoicesTable(std::uint16_t descriptors, std::uint16_t choices) {
    PTPByteWriter w;
    w.writeUInt64(descriptors);
    for (std::uint16_t d = 0; d < descriptors; ++d) {
        w.writeUInt16(static_cast<std::uint16_t>(0x5000 + d));
        w.writeUInt16(0x0002);
        w.writeUInt8(1);
        w.writeUInt8(1);
        w.writeUInt8(0);
        w.writeUInt8(0);
        w.writeUInt8(2);
        for (int list = 0; list < 2; ++list) {
            w.writeUInt16(choices);
            for (std::uint16_t c = 0; c < choices; ++c) w.writeUInt8(static_cast<std::uint8_t>(c));
        }
    }
    return w.data;
}

// Each value read takes some forty bytes: the table's count of values, not
// its bytes, bounds what it holds.
TEST(SonyPropParser, ATableHoldsABoundedNumberOfValues) {
    struct Case {
        const char* name;
        std::uint16_t descriptors;
        std::uint16_t choices;
        bool whole;
    };
    const Case cases[] = {
        {"a camera's 400 settings of 60 choices", 400, 60, true},
        {"1 MiB of one-byte choices", 16, 32760, false},
    };
    for (const auto& c : cases) {
        const auto bytes = sonyChoicesTable(c.descriptors, c.choices);
        EXPECT_LE(bytes.size(), 1024u * 1024u) << c.name;
        testutil::AllocationMeter meter;
        auto [table, error] = SonyPropParser::parse(bytes);
        std::uint64_t values = 0;
        for (const auto& [code, prop] : table) values += 1 + prop.form.settable.size() + prop.form.available.size();
        EXPECT_LE(values, SonyPropParser::kMaxTableValues) << c.name;
        if (c.whole) {
            EXPECT_FALSE(error) << c.name;
            EXPECT_EQ(table.size(), c.descriptors) << c.name;
        } else {
            ASSERT_TRUE(error) << c.name;
            EXPECT_EQ(error->kind, SonyPropParseError::Kind::tooManyValues) << c.name;
            EXPECT_EQ(error->parsedSoFar, static_cast<std::int64_t>(table.size())) << c.name;
        }
        if (testutil::AllocationMeter::available()) {
            EXPECT_LT(meter.peakBytes(), std::size_t{24} << 20) << c.name;
        }
    }
}

} // namespace
} // namespace tarn::liveview
