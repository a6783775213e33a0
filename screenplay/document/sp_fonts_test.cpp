/*
 * Checks screenplay font registration at two levels. One test goes through the process-wide
 * functions; the others build their own registry and call the detail functions with a chosen
 * folder list, so one test's fonts don't reach another's. Each of these registers first and then
 * asks which font a style gets. The tests that need the real faces are skipped where the Debian
 * folder is absent.
 */
#include "document/sp_fonts.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/logger.h"
#include "document/sp_font_registry.h"
#include "testing/temp_dir.h"

namespace tarn {
namespace {

const std::filesystem::path kDebianFolder = "/usr/share/fonts/opentype/courier-prime";

// The file fontconfig gives for a PostScript name in a configuration.
std::string fileOf(FcConfig* config, const char* postScriptName) {
    // The pattern holds the PostScript name alone, so weight and slant play no part in the match,
    // and the object set asks for just the file property.
    FcPattern* pat = FcPatternCreate();
    FcPatternAddString(pat, FC_POSTSCRIPT_NAME, reinterpret_cast<const FcChar8*>(postScriptName));
    FcObjectSet* os = FcObjectSetBuild(FC_FILE, nullptr);
    FcFontSet* set = FcFontList(config, pat, os);
    std::string file;
    FcChar8* f = nullptr;
    // The string f points to belongs to the font set, so it is copied before the set is destroyed.
    // With no match the result is an empty name.
    if (set && set->nfont > 0 && FcPatternGetString(set->fonts[0], FC_FILE, 0, &f) == FcResultMatch)
        file = reinterpret_cast<const char*>(f);
    if (set) FcFontSetDestroy(set);
    FcObjectSetDestroy(os);
    FcPatternDestroy(pat);
    return std::filesystem::path(file).filename().string();
}

TEST(SPFonts, ProcessFontsAreCourierPrime) {
    if (!std::filesystem::is_directory(kDebianFolder)) GTEST_SKIP() << "fonts-courier-prime is not installed";
    EXPECT_TRUE(spRegisterScreenplayFonts());
    EXPECT_EQ(spScreenplayFont(true, true, 14),
              (text::Font{"Courier Prime", "CourierPrime-BoldItalic", 14, true, true}));
    EXPECT_EQ(spScreenplayFont(false, false, 8).faceName, "CourierPrime-Regular");
}

TEST(SPFonts, RegistrationNamesEachFaceAfterItsFile) {
    if (!std::filesystem::is_directory(kDebianFolder)) GTEST_SKIP() << "fonts-courier-prime is not installed";
    detail::FontRegistry registry;
    // The first folder does not exist, so this also shows that the search goes on to the next one.
    ASSERT_TRUE(detail::spRegisterScreenplayFontsIn(registry, {"/nonexistent/TarnScreenplayFonts", kDebianFolder}));
    EXPECT_EQ(fileOf(registry.config, "CourierPrime-Regular"), "Courier Prime.otf");
    EXPECT_EQ(fileOf(registry.config, "CourierPrime-Bold"), "Courier Prime Bold.otf");
    EXPECT_EQ(fileOf(registry.config, "CourierPrime-Italic"), "Courier Prime Italic.otf");
    EXPECT_EQ(fileOf(registry.config, "CourierPrime-BoldItalic"), "Courier Prime Bold Italic.otf");
    EXPECT_EQ(detail::spScreenplayFontIn(registry, false, true, 12).faceName, "CourierPrime-Italic");
}

TEST(SPFonts, WithoutTheFolderCourierStandsInAndNeverItalic) {
    ScopedLogCapture log;
    detail::FontRegistry registry;
    EXPECT_FALSE(detail::spRegisterScreenplayFontsIn(registry, {"/nonexistent/TarnScreenplayFonts"}));
    EXPECT_TRUE(log.contains("Bundle TarnScreenplayFonts chybí, náhradou systémový Courier"));
    // Italic is asked for both times and must come back false, while bold is kept. Which fallback
    // family answers depends on the machine, so both are accepted.
    for (bool bold : {false, true}) {
        const text::Font f = detail::spScreenplayFontIn(registry, bold, true, 12);
        EXPECT_FALSE(f.italic);
        EXPECT_EQ(f.bold, bold);
        if (f.family == "Courier")
            EXPECT_EQ(f.faceName, bold ? "Courier-Bold" : "Courier");
        else
            EXPECT_EQ(f.family, "monospace");
    }
}

TEST(SPFonts, UnreadableFontFileIsLoggedAndSkipped) {
    testutil::TempDir dir;
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // registration reads it.
    std::ofstream(dir / "CourierPrime-Bold.ttf") << "not a font";
    ScopedLogCapture log;
    detail::FontRegistry registry;
    EXPECT_TRUE(detail::spRegisterScreenplayFontsIn(registry, {dir.path()})); // a file was found
    EXPECT_TRUE(log.contains("Písmo CourierPrime-Bold.ttf se nezaregistrovalo"));
    EXPECT_NE(detail::spScreenplayFontIn(registry, true, false, 12).faceName, "CourierPrime-Bold");
}

TEST(SPFonts, EmptyFolderFindsNoFile) {
    testutil::TempDir dir;
    detail::FontRegistry registry;
    EXPECT_FALSE(detail::spRegisterScreenplayFontsIn(registry, {dir.path()}));
}

} // namespace
} // namespace tarn
