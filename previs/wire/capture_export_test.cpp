/*
 * Checks the capture and export records from JSON text to the point where they are used. Most
 * tests decode a small literal, then either compare fields, ask for the path of the first error,
 * or hand the record to the validators and path functions. Limits are tested on both sides, so a
 * changed bound shows up as one failing case. The path tests work on real files and links under
 * the application's folders, and remove the links they make.
 */
#include "wire/capture_export.h"

#include <unistd.h>

#include <fstream>
#include <limits>

#include "core/app_paths.h"
#include "testing/temp_dir.h"
#include "wire/capture_paths.h"
#include "wire/colors.h"
#include "wire/export_checks.h"
#include "wire/wire_test_support.h"

using namespace tarn;
using namespace tarn::wiretest;

namespace {

// A configuration that passes validation, 250 frames at 25 fps being 10 seconds. It has no
// audioUri, which the audio test relies on for its first case.
const char* kConfig = R"({"width":1920,"height":1080,"fps":25,"codec":"h264","bitrate":8000000,"keyInterval":50,
    "totalFrames":250,"quality":"best"})";

// Decodes afresh on each call, so one test's edits never reach another. The result is dereferenced
// unchecked, so kConfig must stay readable.
NativeExportConfig config() { return *read<NativeExportConfig>(kConfig); }

} // namespace

TEST(NativeCaptureOptions, DefaultsAndSizeBounds) {
    auto d = read<NativeCaptureOptions>("{}");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->width, 1920);
    EXPECT_EQ(d->height, 1080);
    EXPECT_EQ(d->format, "jpeg");
    EXPECT_EQ(d->quality, 0.9);
    EXPECT_TRUE(d->dof);
    // cameraId and directory are unset here and leave no key behind, rather than being written as
    // null.
    EXPECT_EQ(writtenKeys(*d), (Keys{"width", "height", "format", "quality", "dof"}));

    // A null width counts as missing and gives 1920, and the integer 1 is accepted for the
    // floating-point quality.
    auto n = read<NativeCaptureOptions>(R"({"width":null,"dof":false,"quality":1})");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->width, 1920);
    EXPECT_FALSE(n->dof);
    EXPECT_EQ(n->quality, 1.0);

    struct Case {
        const char* text;
        const char* path;
    };
    // A number in quotes is not converted. The bounds hold for each side alone, so 8192 by 1 is
    // accepted while 0, -1 and 8193 fail; "<ok>" stands for a successful read.
    const Case cases[] = {
        {R"({"width":"1920"})", "width"},         {R"({"width":0})", "width"},  {R"({"height":8193})", "height"},
        {R"({"width":8192,"height":1})", "<ok>"}, {R"({"width":-1})", "width"}, {R"({"cameraId":5})", "cameraId"},
    };
    for (const auto& c : cases) EXPECT_EQ(errorPath<NativeCaptureOptions>(c.text), c.path) << c.text;
}

TEST(NativeExportConfig, ReadAndAccepted) {
    auto c = read<NativeExportConfig>(kConfig);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->audioUri, std::nullopt);
    // The codec and later keys are missing too, yet the error names fps: the first failing field
    // is the one reported.
    EXPECT_EQ(errorPath<NativeExportConfig>(R"({"width":16,"height":16,"fps":29.97})"), "fps");
    EXPECT_EQ(errorPath<NativeExportConfig>(R"({"width":16,"height":16,"fps":24,"codec":"h264","bitrate":1,
        "keyInterval":1,"totalFrames":1})"),
              "quality");
    EXPECT_TRUE(validateExportConfig(config()));

    using Edit = void (*)(NativeExportConfig&);
    // Each edit breaks one rule of an otherwise accepted configuration. 8194 is even, so only the
    // upper bound can refuse it, while 1081 lies in range and fails for being odd. "H264" shows
    // that the codec name is case-sensitive, and 25 * 3600 + 1 is one frame more than an hour at
    // 25 fps.
    const Edit refused[] = {
        [](NativeExportConfig& c) { c.width = 15; },       [](NativeExportConfig& c) { c.width = 8194; },
        [](NativeExportConfig& c) { c.height = 1081; },    [](NativeExportConfig& c) { c.fps = 60; },
        [](NativeExportConfig& c) { c.codec = "H264"; },   [](NativeExportConfig& c) { c.bitrate = 99999; },
        [](NativeExportConfig& c) { c.keyInterval = 0; },  [](NativeExportConfig& c) { c.keyInterval = 601; },
        [](NativeExportConfig& c) { c.totalFrames = 0; },  [](NativeExportConfig& c) { c.totalFrames = 25 * 3600 + 1; },
        [](NativeExportConfig& c) { c.quality = "good"; },
    };
    for (std::size_t i = 0; i < std::size(refused); ++i) {
        auto c = config();
        refused[i](c);
        EXPECT_FALSE(validateExportConfig(c)) << "case " << i;
    }
    // The limits themselves are accepted: sides of 16 and 8192, and exactly 90000 frames, one hour
    // at 25 fps.
    auto edges = config();
    edges.width = edges.height = 8192;
    edges.totalFrames = 25 * 3600;
    EXPECT_TRUE(validateExportConfig(edges));
    edges.width = edges.height = 16;
    EXPECT_TRUE(validateExportConfig(edges));
}

TEST(NativeExportFrame, ReadFitTimesAndIndex) {
    const std::string base = R"("index":0,"timeSec":0,"durationSec":0.04)";
    EXPECT_EQ(errorPath<NativeExportFrame>("{" + base + R"(,"fit":[0,0,1920,1080]})"), "warm");
    auto f = read<NativeExportFrame>("{" + base + R"(,"fit":[0,0,1920,1080],"warm":false,"overlay":null})");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->overlay, std::nullopt);
    // The path joins field names and zero-based positions, so it points at the second operation.
    // The first passes because an empty rgba list is still a present one.
    EXPECT_EQ(errorPath<NativeExportFrame>("{" + base + R"(,"fit":[],"warm":false,"overlay":{"w":10,"h":10,
        "ops":[{"k":"rect","rgba":[]},{"k":"rect"}]}})"),
              "overlay.ops[1].rgba");

    // A post chain holding only defaults is not the same as no post chain, so the two frames must
    // compare unequal.
    NativeExportFrame a = *f, b = *f;
    b.post = NativePostChain{};
    EXPECT_NE(a, b);

    struct Case {
        std::vector<double> fit;
        std::optional<ExportRect> rect;
    };
    // Values are rounded, then sizes are lowered to even numbers, and only then is the rectangle
    // held against the target: 1921 by 1081 becomes 1920 by 1080 and fits. A width of 1.4 rounds
    // to 1, drops to 0 and is refused. An offset of 1 with the full width ends at 1921, outside
    // the target, and -0.4 rounds to 0, which is inside.
    const Case fits[] = {
        {{0, 0, 1920, 1080}, ExportRect{0, 0, 1920, 1080}},
        {{0, 0, 1921, 1081}, ExportRect{0, 0, 1920, 1080}},
        {{1, 0, 1920, 1080}, std::nullopt},
        {{0, 0, 1920}, std::nullopt},
        {{10.5, 0, 100.9, 51}, ExportRect{11, 0, 100, 50}}, // halves away from zero, sizes made even
        {{0, 0, 1.4, 10}, std::nullopt},
        {{-0.4, 0, 10, 10}, ExportRect{0, 0, 10, 10}},
        {{0, 0, 1e300, 10}, std::nullopt},
        {{0, 0, std::numeric_limits<double>::infinity(), 10}, std::nullopt},
    };
    for (std::size_t i = 0; i < std::size(fits); ++i) {
        EXPECT_EQ(ExportRect::fit(fits[i].fit, 1920, 1080), fits[i].rect) << i;
    }
    // The rounded rectangle ends at 11 + 100 = 111, which fits a target 120 wide but not one 110
    // wide.
    EXPECT_EQ(ExportRect::fit({10.5, 0, 100.9, 51}, 120, 60), (ExportRect{11, 0, 100, 50}));
    EXPECT_EQ(ExportRect::fit({10.5, 0, 100.9, 51}, 110, 60), std::nullopt);

    // The frame time may reach 86400 seconds, inclusive. NaN has to be refused explicitly, since
    // it compares false against either bound.
    EXPECT_TRUE(checkFrameTimes(86400, 0));
    EXPECT_FALSE(checkFrameTimes(86400.001, 0));
    EXPECT_FALSE(checkFrameTimes(-1, 0));
    EXPECT_FALSE(checkFrameTimes(0, std::numeric_limits<double>::quiet_NaN()));

    // The arguments are the index, the total and the previous index, if there was one. Indices run
    // from 0 to total - 1 and must rise, so 3 after 3 is refused and 4 is accepted.
    EXPECT_TRUE(checkFrameIndex(0, 10, std::nullopt));
    EXPECT_FALSE(checkFrameIndex(10, 10, std::nullopt));
    EXPECT_FALSE(checkFrameIndex(3, 10, 3));
    EXPECT_TRUE(checkFrameIndex(4, 10, 3));
    EXPECT_FALSE(checkFrameIndex(-1, 10, std::nullopt));

    EXPECT_TRUE(checkFrameCameraId(std::nullopt));
    // An absent camera id is fine, but one that is present must not be empty.
    EXPECT_FALSE(checkFrameCameraId(std::string()));
    EXPECT_TRUE(checkFrameCameraId(std::string(128, 'c')));
    EXPECT_FALSE(checkFrameCameraId(std::string(129, 'c')));
    // Each of these letters takes two bytes in UTF-8, so the 256-byte id passes only because the
    // limit of 128 does not count bytes.
    std::string accented;
    for (int i = 0; i < 128; ++i) accented += "č";
    EXPECT_TRUE(checkFrameCameraId(accented));
}

TEST(NativeOverlayDraw, AcceptedRanges) {
    // The read is dereferenced unchecked, so the operations passed in must decode; a refusal below
    // therefore comes from validateOverlay and not from the reader.
    auto overlay = [](const std::string& ops) {
        return *read<NativeOverlayDraw>(R"({"w":1920,"h":1080,"ops":[)" + ops + "]}");
    };
    const char* rect = R"({"k":"rect","x":0,"y":0,"w":-5,"h":10,"rgba":[255,0,0]})";
    EXPECT_TRUE(validateOverlay(overlay(rect))); // a negative w is skipped when drawn, not refused
    EXPECT_TRUE(
        validateOverlay(overlay(R"({"k":"line","x1":0,"y1":0,"x2":1,"y2":1,"width":2,"dash":[4,0],"rgba":[]})")));
    EXPECT_TRUE(validateOverlay(overlay(R"({"k":"text","text":"A","x":0,"y":0,"px":512,"rgba":[]})")));

    // Each entry decodes but breaks one rule: an unknown kind, a missing px or line width, a value
    // just past its limit, nine dash lengths, or a negative dash length. The text limit is passed
    // at 201 characters.
    const std::string refused[] = {
        R"({"k":"circle","rgba":[]})",
        R"({"k":"text","text":"A","x":0,"y":0,"rgba":[]})",
        R"({"k":"text","text":"A","x":0,"y":0,"px":513,"rgba":[]})",
        R"({"k":"text","text":")" + std::string(201, 'a') + R"(","x":0,"y":0,"px":12,"rgba":[]})",
        R"({"k":"rect","x":100000.5,"rgba":[]})",
        R"({"k":"rect","rgba":[-100001]})",
        R"({"k":"line","x1":0,"y1":0,"x2":1,"y2":1,"rgba":[]})",
        R"({"k":"line","x1":0,"y1":0,"x2":1,"y2":1,"width":257,"rgba":[]})",
        R"({"k":"line","x1":0,"y1":0,"x2":1,"y2":1,"width":1,"dash":[1,1,1,1,1,1,1,1,1],"rgba":[]})",
        R"({"k":"line","x1":0,"y1":0,"x2":1,"y2":1,"width":1,"dash":[1,-1],"rgba":[]})",
    };
    for (const auto& op : refused) EXPECT_FALSE(validateOverlay(overlay(op))) << op;

    std::string many;
    // Every one of the 401 operations is acceptable alone, so the refusal comes from their number.
    for (int i = 0; i < 401; ++i) many += (i ? "," : "") + std::string(rect);
    EXPECT_FALSE(validateOverlay(overlay(many)));
    auto zero = overlay(rect);
    zero.w = 0;
    EXPECT_FALSE(validateOverlay(zero));
    zero.w = 8193;
    EXPECT_FALSE(validateOverlay(zero));

    EXPECT_EQ(overlayColor({255, 128, 0}), glm::dvec4(1, 128 / 255.0, 0, 1));
    // Alpha is already on 0...1 and is not divided by 255 like the colour channels.
    EXPECT_EQ(overlayColor({255, 255, 255, 0.5}), glm::dvec4(1, 1, 1, 0.5));
    EXPECT_EQ(overlayColor({}), glm::dvec4(0, 0, 0, 1));
    EXPECT_EQ(overlayColor({300, -5, 0, 2}), glm::dvec4(1, 0, 0, 1));
    // Infinity is treated as missing and gives 0, where clamping alone would have given 1.
    EXPECT_EQ(overlayColor({std::numeric_limits<double>::infinity(), 0, 0, std::numeric_limits<double>::quiet_NaN()}),
              glm::dvec4(0, 0, 0, 1));
}

TEST(NativeOverlayOp, WrittenKeysAndRoundTrip) {
    // The keys are given in the reverse of the written order, so the check below shows that output
    // order comes from the record and not from the input. All fields are set so that the round
    // trip covers each of them.
    auto op = read<NativeOverlayOp>(R"({"rgba":[1,2,3,0.5],"align":"center","mono":true,"weight":600,"px":14,
        "text":"Záběr 1","dash":[2,2],"width":1,"y2":4,"x2":3,"y1":2,"x1":1,"h":8,"w":7,"y":6,"x":5,"k":"text"})");
    ASSERT_TRUE(op);
    EXPECT_EQ(writtenKeys(*op), (Keys{"k", "x", "y", "w", "h", "x1", "y1", "x2", "y2", "width", "dash", "text", "px",
                                      "weight", "mono", "align", "rgba"}));
    EXPECT_EQ(roundTrip(*op), *op);
    EXPECT_EQ(errorPath<NativeOverlayOp>(R"({"k":"text","weight":600.5,"rgba":[]})"), "weight");
}

TEST(CapturePaths, ConfinedToTheApplicationsFolders) {
    NativeCaptureOptions o;
    auto def = captureDirectory(o);
    ASSERT_TRUE(def);
    EXPECT_EQ(def->path, AppPaths::caches() / "previs-captures");
    EXPECT_TRUE(fs::is_directory(def->path)); // created, and open
    EXPECT_GE(def->fd.get(), 0);

    // The parent step is resolved rather than refused, because the result still lies inside the
    // caches folder.
    o.directory = (AppPaths::caches() / "stills" / ".." / "stills2").string();
    auto inside = captureDirectory(o);
    ASSERT_TRUE(inside) << inside.error().message;
    EXPECT_EQ(inside->path.filename(), "stills2");

    for (const char* outside : {"/etc", "/tmp/../etc/x", "relative/dir", ""}) {
        o.directory = outside;
        auto r = captureDirectory(o);
        ASSERT_FALSE(r) << outside;
        EXPECT_EQ(r.error().code, "PATH");
        EXPECT_FALSE(r.error().message.empty());
    }

    // A symbolic link inside the caches that leads out is refused.
    fs::create_directories(AppPaths::caches());
    fs::path link = AppPaths::caches() / "escape";
    std::error_code ec;
    // Creating a link throws if the name is taken, so one left by an interrupted run is removed
    // first.
    fs::remove(link, ec);
    fs::create_directory_symlink("/etc", link);
    o.directory = (link / "sub").string();
    EXPECT_FALSE(captureDirectory(o));
    fs::remove(link, ec);
    // So is a dangling link as the folder itself; its target is not made.
    fs::path target = fs::path(testutil::testHome()) / "elsewhere";
    fs::create_directory_symlink(target, link);
    o.directory = link.string();
    EXPECT_FALSE(captureDirectory(o));
    EXPECT_FALSE(fs::exists(target));
    fs::remove(link, ec);
}

TEST(CapturePaths, ExportAudioMustBeAnExistingConfinedFileUrl) {
    auto c = config();
    auto none = exportAudioPath(c);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, std::nullopt);

    fs::create_directories(AppPaths::data());
    // The space in the name makes the test depend on "%20" being decoded in the URL.
    fs::path audio = AppPaths::data() / "zvuk stopa.m4a";
    std::ofstream(audio) << "x";
    std::string url = "file://" + audio.parent_path().string() + "/zvuk%20stopa.m4a";
    c.audioUri = url;
    auto ok = exportAudioPath(c);
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ((*ok)->path, audio);
    char byte = 0;
    // Reading through the descriptor shows that the file was really opened, not just that its path
    // was accepted.
    EXPECT_EQ(::read((*ok)->fd.get(), &byte, 1), 1); // the opened file itself
    EXPECT_EQ(byte, 'x');

    // The first address names the existing file and fails only for lacking the scheme; the last is
    // well formed and confined but has no file behind it.
    for (std::string bad : {audio.string(), std::string("https://example.org/a.m4a"), std::string("file:///etc/passwd"),
                            "file://" + (AppPaths::data() / "missing.m4a").string()}) {
        c.audioUri = bad;
        auto r = exportAudioPath(c);
        EXPECT_FALSE(r) << bad;
    }
}
