/*
 * Tests the probe's building blocks on the CPU first, then the whole probe on a real GPU device.
 * The table, half-float and colour tests compare with values worked out by hand and need no
 * device. The folder tests run the complete probe into a temporary directory through
 * probeRunInto(), which collects the returned JSON and the status lines, and check those against
 * the file on disk. They share one device, so the kernels needn't be built again for each run.
 */
#include "export/post_probe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <nlohmann/json.hpp>

#include "post/camera_post_luts.h"

using namespace tarn;
using namespace tarn::previs;
namespace fs = std::filesystem;

namespace {

// Offset of an entry's red float, with red as the fastest axis. For n = 17 and (4, 12, 1) it is
// ((1 * 17 + 12) * 17 + 4) * 4 = 1988.
std::size_t lutAt(int n, int r, int g, int b) { return ((std::size_t(b) * n + g) * n + r) * 4; }

// Created on first use and kept until the process ends, so the pointer handed to the probe
// outlives each run.
gpu::Device& probeTestDevice() {
    static std::unique_ptr<gpu::Device> d = [] {
        auto made = gpu::Device::create();
        if (!made) ADD_FAILURE() << made.error().message;
        return made ? std::move(made.value()) : nullptr;
    }();
    return *d;
}

struct ProbeRun {
    nlohmann::json results;
    std::vector<std::string> lines;
};

// The probe runs synchronously, so the callback may hold a reference to the local result. The
// folder and the label are the third and fourth members of the config.
ProbeRun probeRunInto(const fs::path& outDir) {
    ProbeRun r;
    PostProbe::RunOptions options;
    options.perfSizes = {{32, 18}}; // the real sizes take seconds under the sanitizers
    options.device = &probeTestDevice();
    r.results = PostProbe::run(
        {{}, {}, outDir, "test-run"}, [&r](const std::string& l) { r.lines.push_back(l); }, options);
    return r;
}

// Gives each test a folder named after the process and the test, so test processes running side by
// side don't share files.
class PostProbeFolder : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("post-probe-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted run with the same process id may have left.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        // A folder without write permission would keep its contents from being deleted, so the
        // rights come back first. The error code swallows the case of tests that make no such
        // folder.
        fs::permissions(dir_ / "locked", fs::perms::owner_all, ec);
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
};

} // namespace

TEST(PostProbeLuts, EntriesFollowTheirFormulas) {
    const auto luts = PostProbe::probeLuts();
    // A wrong count has to stop the test here, since the lines below index the list.
    ASSERT_EQ(luts.size(), 3u);
    EXPECT_EQ(luts[0].name, "identita-17");
    EXPECT_EQ(luts[1].name, "teply-kontrast-33");
    EXPECT_EQ(luts[2].name, "cross-17");
    const int sizes[] = {17, 33, 17};
    for (int i = 0; i < 3; ++i) {
        const auto& l = luts[i];
        EXPECT_EQ(l.size, sizes[i]);
        ASSERT_EQ(l.rgba.size(), 4u * sizes[i] * sizes[i] * sizes[i]) << l.name;
        // Alpha is every fourth float, starting at index 3.
        for (std::size_t k = 3; k < l.rgba.size(); k += 4) ASSERT_EQ(l.rgba[k], 1.0f) << l.name << " alpha " << k;
    }
    EXPECT_EQ(luts[2].dmin, (PostProbe::Rgb{0.1, 0.1, 0.1}));
    EXPECT_EQ(luts[2].dmax, (PostProbe::Rgb{0.9, 0.9, 0.9}));
    EXPECT_EQ(luts[1].dmax, (PostProbe::Rgb{1, 1, 1}));

    // Positions are lattice indices and not colours: in a table of 17, index 4 means 4 / 16 =
    // 0.25.
    struct Entry {
        int lut, r, g, b;
        std::array<float, 3> rgb;
    };
    const Entry entries[] = {
        {0, 16, 0, 8, {1.0f, 0.0f, 0.5f}},
        {0, 4, 12, 1, {0.25f, 0.75f, 0.0625f}},
        {1, 0, 0, 0, {0.02f, 0.0f, -0.01f}},          // the lift and the lowered blue
        {1, 32, 32, 32, {1.06f, 1.0f, 0.89f}},        // red above 1 stays below the 1.2 cap
        {1, 16, 8, 24, {0.54f, 0.15625f, 0.749375f}}, // s(0.5), s(0.25) = 0.15625, 0.9 s(0.75) - 0.01
        {2, 4, 8, 16, {0.5f, 1.0f, 0.25f}},           // rotated: (g, b, r)
        {2, 16, 0, 0, {0.0f, 0.0f, 1.0f}},
    };
    for (const auto& e : entries) {
        const auto& l = luts[e.lut];
        const std::size_t at = lutAt(l.size, e.r, e.g, e.b);
        // The tables are computed in double and narrowed to float, so the comparison allows the
        // last few bits to differ.
        for (int c = 0; c < 3; ++c)
            EXPECT_FLOAT_EQ(l.rgba[at + c], e.rgb[c])
                << l.name << " (" << e.r << ", " << e.g << ", " << e.b << ") " << c;
    }
}

TEST(PostProbeLuts, HalfWordsRoundToNearestEven) {
    // In order: zero, one, a negative, a value that rounds down, the largest finite half, an
    // overflow to infinity, the smallest subnormal 2^-24, and a tie that goes to the even
    // neighbour.
    const std::vector<float> in{0.0f, 1.0f, -2.0f, 0.1f, 65504.0f, 1e6f, 5.9604645e-8f, 1.0f + 1.0f / 2048};
    const std::vector<std::uint16_t> want{0x0000, 0x3c00, 0xc000, 0x2e66, 0x7bff, 0x7c00, 0x0001, 0x3c00};
    EXPECT_EQ(PostProbe::halfWords(in), want);
    // A half NaN has many bit patterns, so just the exponent field, all ones, is compared.
    EXPECT_EQ(PostProbe::halfWords({std::nanf("")})[0] & 0x7c00, 0x7c00);
}

TEST(PostProbeColors, GridWithRedInnermostThenSixExtras) {
    const auto colors = PostProbe::probeColors();
    // The index of a grid colour is 25 * blue + 5 * green + red in steps, so 38 = 25 + 10 + 3 is
    // (0.75, 0.5, 0.25). Exact comparison works because the steps have exact binary values and the
    // extras repeat the same literals.
    ASSERT_EQ(colors.size(), 131u);
    EXPECT_EQ(colors[0], (PostProbe::Rgb{0, 0, 0}));
    EXPECT_EQ(colors[1], (PostProbe::Rgb{0.25, 0, 0}));
    EXPECT_EQ(colors[5], (PostProbe::Rgb{0, 0.25, 0}));
    EXPECT_EQ(colors[25], (PostProbe::Rgb{0, 0, 0.25}));
    EXPECT_EQ(colors[38], (PostProbe::Rgb{0.75, 0.5, 0.25}));
    EXPECT_EQ(colors[124], (PostProbe::Rgb{1, 1, 1}));
    const PostProbe::Rgb extras[] = {{0.001, 0.5, 0.999}, {0.0625, 0.9375, 0.5}, {0.1, 0.1, 0.1},
                                     {0.9, 0.9, 0.9},     {0.05, 0.95, 0.5},     {1, 1, 1}};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(colors[125 + i], extras[i]) << i;
}

TEST_F(PostProbeFolder, WritesItsResultsWithSortedKeys) {
    // Neither level of this path exists yet, so the probe has to create both.
    const auto run = probeRunInto(dir_ / "nested" / "out");
    const auto& r = run.results;
    EXPECT_FALSE(r.contains("error")) << r.dump(2);
    EXPECT_EQ(r["label"], "test-run");
    EXPECT_EQ(r["catalyst"], false);
    EXPECT_FALSE(r["gpu"].get<std::string>().empty());
    EXPECT_TRUE(r["lut"]["ok"].get<bool>()) << r["lut"].dump();
    EXPECT_TRUE(r["falseColor"]["ok"].get<bool>()) << r["falseColor"].dump();
    EXPECT_EQ(r["ok"], true);
    // Three LUTs at two strengths. Rows follow that nesting, which makes row 1 the identity table
    // at full strength.
    ASSERT_EQ(r["lut"]["rows"].size(), 6u);
    EXPECT_EQ(r["lut"]["rows"][1]["lut"], "identita-17");
    EXPECT_EQ(r["lut"]["rows"][1]["strength"], 1.0);
    for (const auto& row : r["lut"]["rows"]) EXPECT_LE(row["maxErr255"].get<double>(), 1.0) << row.dump();
    EXPECT_TRUE(r["falseColor"]["mismatch"].empty());
    // One frame size times three passes.
    ASSERT_EQ(r["perf"].size(), 3u);
    EXPECT_EQ(r["perf"][2]["pass"], "lut+falseColor+waveform");
    EXPECT_EQ(r["perf"][2]["w"], 32);
    EXPECT_EQ(r["perf"][2]["h"], 18);
    for (const auto& p : r["perf"]) EXPECT_TRUE(p["gpuMs"].is_number()) << p.dump(); // the device gives times

    // The whole list is compared, so a missing, extra or reordered status line fails too.
    const std::vector<std::string> want{"post-probe: kernely", "post-probe: LUT OK", "post-probe: False Color OK",
                                        "post-probe: OK (výsledek v post-probe.json)"};
    EXPECT_EQ(run.lines, want);

    std::ifstream in(dir_ / "nested" / "out" / "post-probe.json");
    std::stringstream text;
    text << in.rdbuf();
    ASSERT_FALSE(text.str().empty());
    // Holds because the number output of the JSON library reads back to the same doubles.
    EXPECT_EQ(nlohmann::json::parse(text.str()), r);
    // Pretty-printed, keys sorted.
    EXPECT_EQ(text.str().rfind("{\n  \"catalyst\": false,\n  \"date\": ", 0), 0u) << text.str().substr(0, 80);
    // The probe's LUTs are gone from the shared cache.
    EXPECT_FALSE(CameraPostLuts::shared().contains("probe/identita-17.cube"));
    // The cache is asked after run() has returned, which is when the owner's LUTs are released.
    EXPECT_FALSE(CameraPostLuts::shared().contains("probe/perf.cube"));
}

TEST_F(PostProbeFolder, AFileThatCannotBeWrittenIsReported) {
    std::ofstream(dir_ / "plain") << "x";
    fs::create_directories(dir_ / "locked");
    // Readable and enterable but not writable, so a new file can't be made inside.
    fs::permissions(dir_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    struct Case {
        const char* what;
        fs::path outDir;
    };
    std::vector<Case> cases{{"a file in place of the folder", dir_ / "plain" / "out"}};
    // Root isn't bound by the permission bits and would succeed in writing, so the case is skipped
    // for it.
    if (::geteuid() != 0) cases.push_back({"a read-only folder", dir_ / "locked"});
    for (const auto& c : cases) {
        const auto run = probeRunInto(c.outDir);
        ASSERT_TRUE(run.results.contains("error")) << c.what;
        // Compares just the start, because the rest of the message comes from the failed write.
        EXPECT_EQ(run.results["error"].get<std::string>().rfind("post-probe.json se nepodařilo zapsat", 0), 0u)
            << c.what << ": " << run.results["error"];
        EXPECT_EQ(run.results["ok"], true) << c.what; // the probes themselves passed
        ASSERT_FALSE(run.lines.empty());
        EXPECT_EQ(run.lines.back().rfind("post-probe: OK (post-probe.json se nepodařilo zapsat", 0), 0u)
            << run.lines.back();
        // For the first case the parent is a plain file, so the path can't exist; for the second
        // this shows that nothing was left in the folder.
        EXPECT_FALSE(fs::exists(c.outDir / "post-probe.json")) << c.what;
    }
}
