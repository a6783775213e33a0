#include "store/hdri_image.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include <ImfChannelList.h>
#include <ImfFloatVectorAttribute.h>
#include <ImfFrameBuffer.h>
#include <ImfMultiPartOutputFile.h>
#include <ImfOutputPart.h>
#include <ImfPartType.h>
#include <ImfRgbaFile.h>
#include <ImfStringAttribute.h>
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include "testing/allocation_meter.h"
#include "testing/temp_dir.h"

namespace tarn::previs {
namespace {

HdriImage image(int w, int h, float value = 1) {
    HdriImage img{w, h, std::vector<float>(static_cast<std::size_t>(w) * h * 4, value)};
    for (std::size_t i = 3; i < img.rgba.size(); i += 4) img.rgba[i] = 1;
    return img;
}

TEST(Hdri, KeyIgnoresQueryAndRoundsYaw) {
    struct Case {
        std::string url;
        std::optional<float> yaw;
        std::string key;
    } cases[] = {
        {"https://x.cz/a/sky.hdr?sig=1", 10.04f, "https://x.cz/a/sky.hdr|yaw=10.0"},
        {"https://x.cz/a/sky.hdr?sig=2#f", 10.01f, "https://x.cz/a/sky.hdr|yaw=10.0"},
        {"https://x.cz/a/sky.hdr", std::nullopt, "https://x.cz/a/sky.hdr|yaw=0.0"},
        {"https://x.cz/a/sky.hdr", NAN, "https://x.cz/a/sky.hdr|yaw=0.0"},
        {"https://x.cz/a/sky.hdr", -90.06f, "https://x.cz/a/sky.hdr|yaw=-90.1"},
    };
    for (const auto& c : cases) EXPECT_EQ(hdriKey(c.url, c.yaw), c.key) << c.url;
}

TEST(Hdri, PrepareRotatesClampsAndMeasures) {
    HdriImage img = image(4, 2);
    for (int row = 0; row < 2; ++row)
        for (int c = 0; c < 4; ++c) img.rgba[(row * 4 + c) * 4] = static_cast<float>(c); // red = column
    img.rgba[0 * 4 + 1] = 100;                                                           // green of (0,0)
    auto p = prepareHdri(img, 0);
    ASSERT_TRUE(p);
    // Old column 0 lands in column 1, and its 100 is stored as 24.
    EXPECT_EQ(p->image.rgba[1 * 4 + 0], 0.0f);
    EXPECT_EQ(p->image.rgba[1 * 4 + 1], 24.0f);
    EXPECT_EQ(p->image.rgba[2 * 4 + 0], 1.0f);
    EXPECT_EQ(p->image.rgba[0 * 4 + 0], 3.0f);
    // Both rows weigh the same, so the mean is the plain average of luminance.
    double sum = 0;
    for (int i = 0; i < 8; ++i) {
        const float* px = &p->image.rgba[i * 4];
        sum += 0.2126 * px[0] + 0.7152 * px[1] + 0.0722 * px[2];
    }
    EXPECT_NEAR(p->mean, sum / 8, 1e-4);

    EXPECT_FALSE(prepareHdri(HdriImage{}, 0));
    EXPECT_NEAR(prepareHdri(image(4, 2, 0), 90)->mean, 0.001f, 1e-7);
}

void writeRadiance(const std::filesystem::path& path, int w, int h, bool withPixels) {
    std::ofstream f(path, std::ios::binary);
    f << "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " << h << " +X " << w << "\n";
    if (!withPixels) return;
    for (int i = 0; i < w * h; ++i) f.write("\x80\x80\x80\x81", 4); // 1.0 grey
}

TEST(Hdri, DecodeRadianceAndRefuseTheRest) {
    testutil::TempDir dir;
    const auto good = dir.path() / "sky.hdr";
    writeRadiance(good, 4, 2, true);
    auto d = decodeHdri(good.string());
    ASSERT_TRUE(d.image);
    EXPECT_EQ(d.image->width, 4);
    EXPECT_EQ(d.image->height, 2);
    EXPECT_NEAR(d.image->rgba[0], 1.0f, 1e-6);

    const auto huge = dir.path() / "huge.hdr";
    writeRadiance(huge, 20000, 10000, false);
    EXPECT_EQ(decodeHdri(huge.string()).error, HdriDecodeError::tooLarge);

    const auto text = dir.path() / "note.hdr";
    std::ofstream(text) << "not an image";
    EXPECT_EQ(decodeHdri(text.string()).error, HdriDecodeError::notAnImage);
    EXPECT_EQ(decodeHdri((dir.path() / "missing.hdr").string()).error, HdriDecodeError::notAnImage);
}

// Run-length encoded scan lines as Radiance writers make them: per channel,
// runs (count + 128, value) and literals (count, values).
std::string rleRadiance(int w, int h) {
    std::string out =
        "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(h) + " +X " + std::to_string(w) + "\n";
    for (int y = 0; y < h; ++y) {
        out += {char(2), char(2), char(w >> 8), char(w & 0xff)};
        for (int c = 0; c < 4; ++c) {
            const char v = c == 3 ? char(0x81) : char(0x80);
            out += {char(128 + w - 2), v};                // a run
            out += {char(2), v, c == 0 ? char(0x40) : v}; // two literals, the last red halved
        }
    }
    return out;
}

TEST(Hdri, RadianceRunLengthsAndTruncatedFilesEndInAnError) {
    testutil::TempDir dir;
    const auto rle = dir.path() / "rle.hdr";
    const std::string bytes = rleRadiance(16, 3);
    std::ofstream(rle, std::ios::binary) << bytes;
    auto d = decodeHdri(rle.string());
    ASSERT_TRUE(d.image);
    EXPECT_EQ(d.image->width, 16);
    EXPECT_EQ(d.image->height, 3);
    EXPECT_EQ(d.image->rgba[0], 1.0f);
    EXPECT_EQ(d.image->rgba[(2 * 16 + 15) * 4], 0.5f);
    EXPECT_EQ(d.image->rgba[(2 * 16 + 15) * 4 + 1], 1.0f);

    // Every cut of the file, a header alone among them, fails cleanly and at once
    // (a Radiance decoder that stalls at the end of its input never returns here).
    for (std::size_t cut : {std::size_t(49), bytes.size() - 1, bytes.size() / 2, std::size_t(40)}) {
        const auto part = dir.path() / ("cut" + std::to_string(cut) + ".hdr");
        std::ofstream(part, std::ios::binary) << bytes.substr(0, cut);
        EXPECT_EQ(decodeHdri(part.string()).error, HdriDecodeError::notAnImage) << cut;
    }
    // A run longer than what is left of the line, and a zero count.
    for (char bad : {char(128 + 20), char(0)}) {
        std::string broken = bytes;
        broken[bytes.find('\n', bytes.find("\n-Y") + 1) + 1 + 4] = bad; // the first count
        const auto path = dir.path() / "bad.hdr";
        std::ofstream(path, std::ios::binary) << broken;
        EXPECT_EQ(decodeHdri(path.string()).error, HdriDecodeError::notAnImage) << int(bad);
    }
}

TEST(Hdri, EightBitPicturesWidenThroughTheSrgbCurve) {
    testutil::TempDir dir;
    const auto path = dir.path() / "sky.png";
    const unsigned char px[8] = {188, 10, 255, 255, 10, 188, 0, 128};
    ASSERT_TRUE(stbi_write_png(path.c_str(), 2, 1, 4, px, 8));
    auto d = decodeHdri(path.string());
    ASSERT_TRUE(d.image);
    // 188 is 0.5029 linear through the sRGB curve (a 2.2 power gives 0.5394); 10 is 0.003035 (0.001683).
    EXPECT_NEAR(d.image->rgba[0], 0.50289f, 1e-4);
    EXPECT_NEAR(d.image->rgba[1], 0.0030353f, 1e-6);
    EXPECT_EQ(d.image->rgba[2], 1.0f);
    // Premultiplied by a linear alpha.
    EXPECT_NEAR(d.image->rgba[7], 128 / 255.0f, 1e-6);
    EXPECT_NEAR(d.image->rgba[5], 0.50289f * 128 / 255.0f, 1e-4);
}

TEST(Hdri, DecodeOpenExrWithItsLimits) {
    testutil::TempDir dir;
    const auto good = dir.path() / "sky.exr";
    {
        Imf::Rgba pixels[2] = {Imf::Rgba(2.5f, 0.5f, 100.0f, 1.0f), Imf::Rgba(0.0f, 1.0f, 0.25f, 0.5f)};
        Imf::RgbaOutputFile out(good.c_str(), 2, 1, Imf::WRITE_RGBA);
        out.setFrameBuffer(pixels, 1, 2);
        out.writePixels(1);
    }
    auto d = decodeHdri(good.string());
    ASSERT_TRUE(d.image);
    EXPECT_EQ(d.image->width, 2);
    EXPECT_EQ(d.image->height, 1);
    const std::vector<float> expected = {2.5f, 0.5f, 100.0f, 1.0f, 0.0f, 1.0f, 0.25f, 0.5f};
    EXPECT_EQ(d.image->rgba, expected) << "linear and premultiplied as stored";

    // A data window past the cap is refused from the header, before any pixel buffer.
    const auto huge = dir.path() / "huge.exr";
    {
        Imf::Header header(9000, 2);
        Imf::RgbaOutputFile out(huge.c_str(), header, Imf::WRITE_RGBA);
        std::vector<Imf::Rgba> row(9000 * 2);
        out.setFrameBuffer(row.data(), 1, 9000);
        out.writePixels(2);
    }
    EXPECT_EQ(decodeHdri(huge.string()).error, HdriDecodeError::tooLarge);

    // The magic number and then nothing sensible.
    const auto broken = dir.path() / "broken.exr";
    std::ofstream(broken, std::ios::binary) << std::string("\x76\x2f\x31\x01", 4) << "garbage";
    EXPECT_EQ(decodeHdri(broken.string()).error, HdriDecodeError::notAnImage);
}

// OpenEXR sizes a text, a list of numbers or an attribute of a type it does
// not know from its header and fills it before reading it: a file of a few
// hundred bytes whose attribute claims 2 GiB cost seconds and gigabytes. The
// file reads as it was written; with such a claim, it is refused at once.
TEST(Hdri, AnOpenExrAttributeLargerThanItsFileIsRefusedAtOnce) {
    testutil::TempDir dir;
    const auto file = dir.path() / "sky.exr";
    {
        Imf::Header header(2, 1);
        header.compression() = Imf::PIZ_COMPRESSION;
        header.insert("comments", Imf::StringAttribute("sky"));
        header.insert("weights", Imf::FloatVectorAttribute(std::vector<float>{1, 2}));
        Imf::Rgba pixels[2] = {Imf::Rgba(1, 1, 1, 1), Imf::Rgba(0.5f, 0.5f, 0.5f, 1)};
        Imf::RgbaOutputFile out(file.c_str(), header, Imf::WRITE_RGBA);
        out.setFrameBuffer(pixels, 1, 2);
        out.writePixels(1);
    }
    ASSERT_TRUE(decodeHdri(file.string()).image);
    std::stringstream stored;
    stored << std::ifstream(file, std::ios::binary).rdbuf();
    const std::string written = stored.str();

    const std::int32_t claimed = 0x7ffffff0;
    // The size field of the attribute `entry` (its name and type) set to `value`.
    auto sized = [](std::string bytes, const std::string& entry, std::int32_t value) {
        const auto at = bytes.find(entry);
        if (at != std::string::npos) std::memcpy(bytes.data() + at + entry.size(), &value, 4);
        return bytes;
    };
    const std::string channels = std::string("channels\0chlist\0", 16);
    const auto channelsAt = written.find(channels);
    ASSERT_NE(channelsAt, std::string::npos);
    std::int32_t channelBytes = 0;
    std::memcpy(&channelBytes, written.data() + channelsAt + channels.size(), 4);
    // After the channel list, an attribute of a type OpenEXR does not know,
    // claiming 2 GiB; the list's size field passes over it, as if it were
    // one of the list's channels.
    std::string hidden = std::string("junk\0junk\0", 10);
    hidden.append(reinterpret_cast<const char*>(&claimed), 4);
    std::string hiding = sized(written, channels, static_cast<std::int32_t>(channelBytes + hidden.size()));
    hiding.insert(channelsAt + channels.size() + 4 + static_cast<std::size_t>(channelBytes), hidden);

    const std::pair<const char*, std::string> cases[] = {
        {"a text", sized(written, std::string("comments\0string\0", 16), claimed)},
        {"a list of numbers", sized(written, std::string("weights\0floatvector\0", 20), claimed)},
        {"behind a channel list's size", hiding},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        ASSERT_NE(bytes, written);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        testutil::AllocationMeter meter;
        EXPECT_EQ(decodeHdri(file.string()).error, HdriDecodeError::notAnImage);
        if (testutil::AllocationMeter::available()) EXPECT_LT(meter.peakBytes(), std::size_t{16} << 20);
    }

    // Each header of a multi-part file is walked: its first part still reads.
    const auto parts = dir.path() / "parts.exr";
    {
        std::vector<Imf::Header> headers(2, Imf::Header(2, 1));
        for (int i = 0; i < 2; ++i) {
            headers[i].setName("part" + std::to_string(i));
            headers[i].setType(Imf::SCANLINEIMAGE);
            for (const char* channel : {"R", "G", "B", "A"})
                headers[i].channels().insert(channel, Imf::Channel(Imf::HALF));
            headers[i].insert("comments", Imf::StringAttribute("sky"));
        }
        Imf::MultiPartOutputFile out(parts.c_str(), headers.data(), 2);
        Imf::Rgba pixels[2] = {Imf::Rgba(1, 1, 1, 1), Imf::Rgba(0.5f, 0.5f, 0.5f, 1)};
        for (int i = 0; i < 2; ++i) {
            Imf::FrameBuffer frame;
            char* base = reinterpret_cast<char*>(pixels);
            for (const char* channel : {"R", "G", "B", "A"}) {
                frame.insert(channel, Imf::Slice(Imf::HALF, base, sizeof(Imf::Rgba), 0));
                base += sizeof(half);
            }
            Imf::OutputPart part(out, i);
            part.setFrameBuffer(frame);
            part.writePixels(1);
        }
    }
    auto read = decodeHdri(parts.string());
    ASSERT_TRUE(read.image);
    EXPECT_EQ(read.image->rgba, (std::vector<float>{1, 1, 1, 1, 0.5f, 0.5f, 0.5f, 1}));
}

} // namespace
} // namespace tarn::previs
