/*
 * Checks the failure codes and texts, the title rule, the bars, the disk estimate, the sweep and
 * the generated names. Most tests compare tables or worked numbers. The sweep test works in the
 * folder exportDirectory returns, so it uses file names of its own and deletes at the end what the
 * sweep was meant to leave.
 */
#include "export/export_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "core/app_paths.h"
#include "export/export_failure.h"

namespace tarn::previs {
namespace {

TEST(ExportFailureTest, CodesAndCzechTexts) {
    struct Row {
        ExportFailure f;
        const char* code;
        const char* message;
    };
    const Row rows[] = {
        {ExportFailure::invalid, "E_PREVIS_EXPORT_invalid", "Neplatné údaje exportu"},
        {ExportFailure::busy, "E_PREVIS_EXPORT_busy", "Už běží jiný export"},
        {ExportFailure::noEncoder, "E_PREVIS_EXPORT_noEncoder", "Kodér videa tenhle formát neumí"},
        {ExportFailure::noDisk, "E_PREVIS_EXPORT_noDisk", "Na zařízení není dost místa"},
        {ExportFailure::gpu, "E_PREVIS_EXPORT_gpu", "Grafika zařízení export přerušila"},
        {ExportFailure::failed, "E_PREVIS_EXPORT_failed", "Export se nepovedl"},
        {ExportFailure::cancelled, "E_PREVIS_EXPORT_cancelled", "Export je zrušený"},
        {ExportFailure::notStarted, "E_PREVIS_EXPORT_notStarted", "Export ještě nezačal"},
    };
    // Each row must agree by every route: the code and text functions, the Error built from the
    // failure, and the name turned back into the value.
    for (const auto& r : rows) {
        EXPECT_EQ(exportFailureCode(r.f), r.code);
        EXPECT_EQ(exportFailureMessage(r.f), r.message);
        Error e = exportError(r.f);
        EXPECT_EQ(e.code, r.code);
        EXPECT_EQ(e.message, r.message);
        EXPECT_EQ(exportFailureFromName(exportFailureName(r.f)), r.f);
    }
    // The name lookup heeds case, and an unknown or empty name gives nothing rather than a default
    // failure.
    EXPECT_EQ(exportFailureFromName("Invalid"), std::nullopt);
    EXPECT_EQ(exportFailureFromName("NOTSTARTED"), std::nullopt);
    EXPECT_EQ(exportFailureFromName(""), std::nullopt);
}

// In the first row the suffix goes in spite of its capitals, and the slash is removed without a
// space in its place, hence "Ústínad". The last row loses one ".mp4" only and gets it back.
TEST(ExportFilesTest, FileNamesOfTitles) {
    const std::string longTitle(200, 'a');
    struct Row {
        std::string title;
        std::string name;
    } rows[] = {
        {"Scéna 12: Ústí/nad Labem.MP4", "Scéna 12 Ústínad Labem.mp4"},
        {"Záběr", "Záběr.mp4"},
        {"  ... ", "Animatik.mp4"},
        {"/\\:*?\"<>|", "Animatik.mp4"},
        {"", "Animatik.mp4"},
        {"..skryté", "skryté.mp4"},
        {"a\tb\nc", "abc.mp4"},
        {"  \n Žluťoučký kůň \n", "Žluťoučký kůň.mp4"},
        {longTitle, std::string(120, 'a') + ".mp4"},
        {"film.mp4.mp4", "film.mp4.mp4"},
    };
    for (const auto& r : rows) EXPECT_EQ(exportFileName(r.title), r.name) << r.title;
    // 120 characters, not bytes: accented letters are counted once.
    const std::string accented = exportFileName(std::string(200 / 2, 'x') + std::string("ěščřžýáíé") + "ěščř");
    // The title has 100 + 9 + 4 = 113 characters but 126 bytes, so a limit of 120 bytes would have
    // cut it.
    EXPECT_EQ(accented, std::string(100, 'x') + "ěščřžýáíéěščř.mp4");
}

TEST(ExportFilesTest, LetterboxBars) {
    using R = ExportRect;
    EXPECT_TRUE(exportBars(R{0, 0, 120, 60}, 120, 60).empty());
    // The picture has the full height, so the top and bottom bars are 0 high and dropped; the
    // right one starts at 10 + 100 = 110.
    EXPECT_EQ(exportBars(R{10, 0, 100, 60}, 120, 60), (std::vector<R>{{0, 0, 10, 60}, {110, 0, 10, 60}}));
    EXPECT_EQ(exportBars(R{0, 5, 120, 50}, 120, 60), (std::vector<R>{{0, 0, 120, 5}, {0, 55, 120, 5}}));
    EXPECT_EQ(exportBars(R{2, 4, 100, 50}, 120, 60),
              (std::vector<R>{{0, 0, 120, 4}, {0, 54, 120, 6}, {0, 4, 2, 50}, {102, 4, 18, 50}}));
    // The fit rule the bars work with (10.5 rounds away from zero, odd sizes made even).
    EXPECT_EQ(ExportRect::fit({10.5, 0, 100.9, 51}, 120, 60), (R{11, 0, 100, 50}));
    // By the same rule 1.4 rounds to 1 and, made even, drops to 0, so no rectangle is left.
    EXPECT_EQ(ExportRect::fit({0, 0, 1.4, 10}, 120, 60), std::nullopt);
}

// The last case is an hour at 400 Mbit/s: 400,000,000 × 3600 × 0.125 × 1.03 is about 185.4 GB, far
// beyond 32 bits.
TEST(ExportFilesTest, DiskEstimate) {
    // 8 Mbit/s for 10 s: 10 MB plus 3 %.
    EXPECT_EQ(exportDiskEstimate(8'000'000, 240, 24, 0), 10'300'000);
    // The audio is added after the 3 %, byte for byte.
    EXPECT_EQ(exportDiskEstimate(8'000'000, 240, 24, 1234), 10'301'234);
    // The largest configuration stays in range.
    EXPECT_GT(exportDiskEstimate(400'000'000, 30 * 3600, 30, 0), 0);
}

TEST(ExportFilesTest, SweepRemovesOldEntriesButKeepsTheAudio) {
    auto dir = exportDirectory();
    ASSERT_TRUE(dir);
    auto write = [](const fs::path& p) { std::ofstream(p) << "x"; };
    const fs::path old = *dir / "old-sweep.mp4", kept = *dir / "mix-sweep.m4a", fresh = *dir / "fresh-sweep.mp4";
    const fs::path oldFolder = *dir / "save-sweep";
    write(old);
    write(kept);
    write(fresh);
    fs::create_directories(oldFolder);
    write(oldFolder / "Film.mp4");
    const auto twoHoursAgo = fs::file_time_type::clock::now() - std::chrono::hours(2);
    // The times are set last because writing Film.mp4 into the folder renews the folder's own
    // time. The film itself stays new, yet goes with its folder, since the sweep looks only at
    // top-level entries.
    for (const auto& p : {old, kept, oldFolder}) fs::last_write_time(p, twoHoursAgo);
    // The default limit of 3600 s applies, half the age given to the old entries.
    sweepExportDirectory({kept});
    EXPECT_FALSE(fs::exists(old));
    EXPECT_FALSE(fs::exists(oldFolder));
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_TRUE(isInsideExportDirectory(kept));
    EXPECT_FALSE(isInsideExportDirectory(*dir));
    // As text this path begins with the export folder; only resolving the ".." shows that it leads
    // out.
    EXPECT_FALSE(isInsideExportDirectory(*dir / ".." / "elsewhere.mp4"));
    fs::remove(kept);
    fs::remove(fresh);
}

TEST(ExportFilesTest, GeneratedNamesAreLowerCaseUuids) {
    auto a = exportFileURL("jpg", "thumb-");
    auto b = exportFileURL("jpg", "thumb-");
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    const std::string name = a->filename().string();
    EXPECT_EQ(name.rfind("thumb-", 0), 0u);
    // "thumb-" has 6 characters, the UUID with its hyphens 36 and ".jpg" 4.
    EXPECT_EQ(name.size(), 6u + 36u + 4u);
    for (char c : name) EXPECT_FALSE(c >= 'A' && c <= 'Z');
    // Making a name creates no file, so the size below is the 0 of a missing one.
    EXPECT_FALSE(fs::exists(*a));
    EXPECT_EQ(fileSize(*a), 0);
    EXPECT_TRUE(availableCapacity(a->parent_path()).has_value());
}

} // namespace
} // namespace tarn::previs
