/*
 * Finds the Courier Prime files on disk, adds them to a fontconfig configuration under names set
 * here, and picks a face for each combination of bold and italic. The first call to either public
 * function registers the fonts and resolves all four combinations; later calls only read that
 * stored result. Registration has to come before resolving, because a face is looked up by the
 * PostScript name that registration gave it. The functions in detail take the configuration as a
 * parameter, so the same steps can run on a separate one.
 */
#include "document/sp_fonts.h"

#include <fontconfig/fontconfig.h>
#include <unistd.h>

#include <array>
#include <mutex>
#include <optional>
#include <system_error>

#include "core/logger.h"
#include "document/sp_font_registry.h"

namespace tarn {

namespace {

// The names here are both written into fontconfig's patterns and used to look the face up again,
// so they need to change together.
struct Face {
    const char* postScriptName;
    const char* style;
    const char* fullName;
    bool bold;
    bool italic;
    // File names the face may have: the application's own and Debian's.
    std::array<const char*, 2> files;
};

// Each combination of bold and italic appears exactly once, so a search by the two flags has a
// single candidate.
constexpr std::array<Face, 4> kFaces = {{
    {"CourierPrime-Regular", "Regular", "Courier Prime", false, false, {"CourierPrime-Regular", "Courier Prime"}},
    {"CourierPrime-Bold", "Bold", "Courier Prime Bold", true, false, {"CourierPrime-Bold", "Courier Prime Bold"}},
    {"CourierPrime-Italic",
     "Italic",
     "Courier Prime Italic",
     false,
     true,
     {"CourierPrime-Italic", "Courier Prime Italic"}},
    {"CourierPrime-BoldItalic",
     "Bold Italic",
     "Courier Prime Bold Italic",
     true,
     true,
     {"CourierPrime-BoldItalic", "Courier Prime Bold Italic"}},
}};

constexpr const char* kFamily = "Courier Prime";

const Logger& fontLog() {
    static const Logger log("cz.tarn", "Screenplay");
    return log;
}

// Tries each name with both extensions before the next name: for the regular face
// CourierPrime-Regular.ttf, CourierPrime-Regular.otf, Courier Prime.ttf, then Courier Prime.otf.
// With the error code passed in, a failed check counts as no file and does not throw.
std::optional<std::filesystem::path> findFaceFile(const std::filesystem::path& folder, const Face& face) {
    std::error_code ec;
    for (const char* name : face.files) {
        for (const char* ext : {".ttf", ".otf"}) {
            auto p = folder / (std::string(name) + ext);
            if (std::filesystem::is_regular_file(p, ec)) return p;
        }
    }
    return std::nullopt;
}

// Gives the face's patterns in the application set the names the screenplay
// asks for; Debian's files all call themselves "Courier Prime Regular".
void nameFace(FcConfig* config, const std::string& file, const Face& face) {
    // The set belongs to the configuration, so changing its patterns takes effect in place and the
    // set must not be destroyed here.
    FcFontSet* set = FcConfigGetFonts(config, FcSetApplication);
    if (!set) return;
    for (int i = 0; i < set->nfont; ++i) {
        FcPattern* p = set->fonts[i];
        FcChar8* f = nullptr;
        if (FcPatternGetString(p, FC_FILE, 0, &f) != FcResultMatch || file != reinterpret_cast<const char*>(f))
            continue;
        // Adding to a pattern appends, so the old values have to go first or they would still come
        // before the new ones. The language keys go as well, since they describe the names being
        // removed.
        for (const char* key : {FC_FAMILY, FC_STYLE, FC_FULLNAME, FC_POSTSCRIPT_NAME, FC_WEIGHT, FC_SLANT,
                                FC_FAMILYLANG, FC_STYLELANG, FC_FULLNAMELANG})
            FcPatternDel(p, key);
        FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(kFamily));
        FcPatternAddString(p, FC_STYLE, reinterpret_cast<const FcChar8*>(face.style));
        FcPatternAddString(p, FC_FULLNAME, reinterpret_cast<const FcChar8*>(face.fullName));
        FcPatternAddString(p, FC_POSTSCRIPT_NAME, reinterpret_cast<const FcChar8*>(face.postScriptName));
        FcPatternAddInteger(p, FC_WEIGHT, face.bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
        FcPatternAddInteger(p, FC_SLANT, face.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    }
}

// Listing returns only fonts that carry this name, whereas matching would offer the nearest
// substitute and make a missing face look present.
bool hasFace(FcConfig* config, const char* postScriptName) {
    FcPattern* pat = FcPatternCreate();
    FcPatternAddString(pat, FC_POSTSCRIPT_NAME, reinterpret_cast<const FcChar8*>(postScriptName));
    FcObjectSet* os = FcObjectSetBuild(FC_FILE, nullptr);
    FcFontSet* found = FcFontList(config, pat, os);
    const bool any = found && found->nfont > 0;
    if (found) FcFontSetDestroy(found);
    FcObjectSetDestroy(os);
    FcPatternDestroy(pat);
    return any;
}

// Courier counts as available when fontconfig resolves it to a monospaced
// face (on Debian, the metric-compatible Nimbus Mono PS).
bool hasCourier(FcConfig* config, bool bold) {
    // Matching returns the closest font even when no Courier exists, which is why the spacing of
    // the result decides and not the mere fact of a match.
    FcPattern* pat = FcPatternCreate();
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>("Courier"));
    FcPatternAddInteger(pat, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    // Fontconfig expects both substitutions, the configuration's rules and then the defaults, to
    // be applied before matching.
    FcConfigSubstitute(config, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pat, &result);
    bool mono = false;
    if (match) {
        int spacing = 0;
        // A font that states no spacing counts as not monospaced.
        mono = FcPatternGetInteger(match, FC_SPACING, 0, &spacing) == FcResultMatch && spacing == FC_MONO;
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pat);
    return mono;
}

// Reads the link Linux keeps to the running executable. On failure the path is empty, and the
// caller then leaves that folder out.
std::filesystem::path programFolder() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path();
}

} // namespace

namespace detail {

FontRegistry::FontRegistry() : config(FcInitLoadConfigAndFonts()), owned(true) {}
FontRegistry::FontRegistry(FcConfig* shared) : config(shared), owned(false) {}
FontRegistry::~FontRegistry() {
    // Only a configuration loaded by the default constructor is destroyed; the shared one is still
    // in use by the rest of the process.
    if (owned && config) FcConfigDestroy(config);
}

bool spRegisterScreenplayFontsIn(FontRegistry& registry, const std::vector<std::filesystem::path>& folders) {
    std::error_code ec;
    // The first folder that exists is the only one used. A face missing from it is not looked for
    // in the later folders.
    const std::filesystem::path* folder = nullptr;
    for (const auto& f : folders) {
        if (std::filesystem::is_directory(f, ec)) {
            folder = &f;
            break;
        }
    }
    if (!folder) {
        fontLog().error("Bundle TarnScreenplayFonts chybí, náhradou systémový Courier");
        return false;
    }
    bool any = false;
    for (const Face& face : kFaces) {
        const auto file = findFaceFile(*folder, face);
        if (!file) continue;
        // Set as soon as a file is found, so the result does not depend on whether fontconfig
        // accepts that file.
        any = true;
        const std::string path = file->string();
        if (!FcConfigAppFontAddFile(registry.config, reinterpret_cast<const FcChar8*>(path.c_str()))) {
            fontLog().error("Písmo ", file->filename().string(),
                            " se nezaregistrovalo: ", "fontconfig soubor nepřijal");
            continue;
        }
        // The patterns exist only after the file was added, and they are recognised by this same
        // path.
        nameFace(registry.config, path, face);
    }
    return any;
}

// Falls back in three steps: the exact Courier Prime face, then Courier, then the generic
// monospace family. Both fallbacks are returned as upright, so a request for bold italic that ends
// at Courier gives Courier-Bold with italic false.
text::Font spScreenplayFontIn(FontRegistry& registry, bool bold, bool italic, double size) {
    for (const Face& face : kFaces) {
        if (face.bold == bold && face.italic == italic && hasFace(registry.config, face.postScriptName))
            return text::Font{kFamily, face.postScriptName, size, bold, italic};
    }
    if (hasCourier(registry.config, bold))
        return text::Font{"Courier", bold ? "Courier-Bold" : "Courier", size, bold, false};
    return text::Font{"monospace", "", size, bold, false};
}

} // namespace detail

// The order is the priority: the folder beside the program comes before the system's. Whether they
// exist is checked during registration.
std::vector<std::filesystem::path> spScreenplayFontFolders() {
    std::vector<std::filesystem::path> out;
    if (auto exe = programFolder(); !exe.empty()) out.push_back(exe / "TarnScreenplayFonts");
    out.emplace_back("/usr/share/fonts/opentype/courier-prime");
    return out;
}

namespace {

// The process's registration and the faces it resolved, made once.
struct ProcessFonts {
    // This constructor leaves owned false, so the registry never destroys the current
    // configuration.
    detail::FontRegistry registry{FcConfigGetCurrent()};
    bool found = false;
    std::array<text::Font, 4> faces; // index: bold + 2 * italic
};

ProcessFonts& processFonts() {
    // Initialising a local static runs once even when several threads arrive together, so the
    // fonts are not registered twice.
    static ProcessFonts* fonts = [] {
        FcInit();
        auto* f = new ProcessFonts; // lives for the process, like the registration
        f->found = detail::spRegisterScreenplayFontsIn(f->registry, spScreenplayFontFolders());
        // The bits of k are the two flags: k = 3 gives bold and italic, k = 2 italic alone. The
        // size 12 is replaced on each request.
        for (int k = 0; k < 4; ++k)
            f->faces[static_cast<std::size_t>(k)] = detail::spScreenplayFontIn(f->registry, k & 1, k & 2, 12);
        return f;
    }();
    return *fonts;
}

} // namespace

bool spRegisterScreenplayFonts() { return processFonts().found; }

text::Font spScreenplayFont(bool bold, bool italic, double size) {
    // Works on a copy, so setting the size leaves the shared table as it was. Bold italic reads
    // index 1 + 2 = 3.
    text::Font f = processFonts().faces[(bold ? 1u : 0u) + (italic ? 2u : 0u)];
    f.size = size;
    return f;
}

} // namespace tarn
