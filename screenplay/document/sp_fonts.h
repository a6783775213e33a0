#pragma once
// The screenplay font: Courier Prime, registered for this process only, with
// Courier and then the monospaced system font as fallbacks.
#include <filesystem>
#include <string>
#include <vector>

#include "text/display_values.h"

namespace tarn {

// The font for a run; registers the fonts on first use.
text::Font spScreenplayFont(bool bold, bool italic, double size);

// Registers the four Courier Prime faces once per process; later calls give
// the first call's answer. Whether any font file was found.
bool spRegisterScreenplayFonts();

// Where the faces are looked for, first match wins: the "TarnScreenplayFonts"
// folder beside the program, then Debian's fonts-courier-prime folder.
std::vector<std::filesystem::path> spScreenplayFontFolders();

namespace detail {
struct FontRegistry; // a fontconfig configuration
// The work of spRegisterScreenplayFonts on a given configuration and folder
// list; exposed so the fallbacks can be tested in one process.
bool spRegisterScreenplayFontsIn(FontRegistry& registry, const std::vector<std::filesystem::path>& folders);
text::Font spScreenplayFontIn(FontRegistry& registry, bool bold, bool italic, double size);
} // namespace detail

} // namespace tarn
