/*
 * Chooses which backend reads a model (glTF, USD or assimp) and turns away input that is too large
 * or nested too deeply before a parser sees it. Both entry points settle the format through
 * formatOf, so the bytes usually outrank the name. readModelFile loads the whole file and hands
 * OBJ, FBX and DAE straight to assimp, since it alone knows the folder their side files may come
 * from; the rest goes on to readModelBytes. Errors come back as text in the result, and the cancel
 * flag is passed down to the USD and assimp readers.
 */
#include "assets/model_reader.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/app_paths.h"
#include "core/json_fields.h"
#include "usd/usd_layer.h"
#include "usd/usdz_package.h"

namespace tarn::previs {

namespace {
// Larger files are refused before reading.
constexpr std::uintmax_t kMaxModelBytes = 1ull << 30;

// The lambda takes an unsigned char because std::tolower is undefined for the negative values that
// a plain char above 0x7F can give.
std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool isUsd(const std::string& ext) { return ext == "usdz" || ext == "usd" || ext == "usda" || ext == "usdc"; }

bool readableModelExtension(const std::string& ext) {
    return ext == "glb" || ext == "gltf" || ext == "obj" || ext == "fbx" || ext == "dae" || isUsd(ext);
}

// Whether a text starts (after blank and comment lines) with an OBJ statement.
bool looksLikeObj(std::string_view text) {
    static constexpr std::string_view kStatements[] = {"v", "vt", "vn",     "f",      "o", "g",
                                                       "s", "l",  "mtllib", "usemtl", "vp"};
    std::size_t at = 0;
    while (at < text.size()) {
        // A last line without a newline ends at text.size(); `at` then becomes one past the size,
        // which ends the loop.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string_view::npos || line[first] == '#') continue;
        line.remove_prefix(first);
        const std::string_view word = line.substr(0, line.find_first_of(" \t\r"));
        // The first line holding a statement decides and later ones are not looked at. Something
        // must follow the word: "v 0 0 0" counts (1 < 7 characters), a text that is just "g" does
        // not.
        return std::find(std::begin(kStatements), std::end(kStatements), word) != std::end(kStatements) &&
               word.size() < line.size();
    }
    return false;
}
// The JSON of a glTF file, or a GLB's first chunk (all of the rest when its length lies).
std::string_view gltfJsonText(std::span<const std::uint8_t> bytes, bool binary) {
    const auto* text = reinterpret_cast<const char*>(bytes.data());
    if (!binary) return {text, bytes.size()};
    // The 12-byte GLB header and the first chunk's 8-byte header must be there before the chunk
    // length at offset 12 can be read; anything shorter yields empty text and is left to the glTF
    // reader to judge.
    if (bytes.size() < 20) return {};
    std::uint32_t length = 0;
    std::memcpy(&length, bytes.data() + 12, 4);
    return {text + 20, std::min<std::size_t>(length, bytes.size() - 20)};
}

ModelResult readGltfChecked(std::span<const std::uint8_t> bytes, bool binary) {
    // tinygltf's JSON parser recurses once per level: deep text would overflow the stack.
    if (json::nestingDepth(gltfJsonText(bytes, binary)) > json::kMaxJsonDepth)
        return unexpected(std::string("JSON modelu je vnořený příliš hluboko"));
    return detail::readGltf(bytes, binary);
}
// The bytes decide where they name a format (a URL without extension is
// taken for USDZ, a local file read through /proc has no name at all); OBJ,
// recognised only by its first statement, yields to a readable extension.
std::string formatOf(std::span<const std::uint8_t> bytes, std::string_view extension) {
    // Lowercased so that "OBJ" from a file name compares equal to the names used here. Bytes
    // starting with "v 0 0 0" stay "dae" when the name says dae, but become "obj" when the
    // extension is empty or unknown.
    std::string ext = lower(extension);
    if (std::string sniffed = modelFormatOf(bytes);
        !sniffed.empty() && (sniffed != "obj" || !readableModelExtension(ext)))
        return sniffed;
    return ext;
}
} // namespace

// Fixed signatures are tried before guesses about text. The USD test has to come before the OBJ
// one, which would skip "#usda 1.0" as a comment line.
std::string modelFormatOf(std::span<const std::uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (text.starts_with("glTF")) return "glb";
    if (text.starts_with("Kaydara FBX Binary")) return "fbx";
    if (usd::looksLikeZip(text)) return "usdz";
    if (std::string usd = usd::layerFormatOf(text); !usd.empty()) return usd;
    const std::string_view head = text.substr(0, 4096);
    // The UTF-8 byte order mark's three bytes are skipped like white space, so a marked file is
    // still known by its first real character.
    const std::size_t first = head.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
    if (first == std::string_view::npos) return {};
    if (head[first] == '{') return "gltf";
    if (head[first] == '<' && head.find("<COLLADA") != std::string_view::npos) return "dae";
    if (head.substr(first).starts_with("; FBX")) return "fbx";
    if (looksLikeObj(head)) return "obj";
    return {};
}

ModelResult readModelBytes(std::span<const std::uint8_t> bytes, std::string_view extension,
                           const std::atomic<bool>* cancelled) {
    if (cancelled && cancelled->load()) return unexpected(std::string(kModelReadCancelled));
    // The size check keeps begin() + 4 inside the span for very short input.
    if (bytes.size() >= 4 && std::equal(bytes.begin(), bytes.begin() + 4, "glTF")) return readGltfChecked(bytes, true);
    const std::string ext = formatOf(bytes, extension);
    if (ext == "glb") return readGltfChecked(bytes, true);
    if (ext == "gltf") return readGltfChecked(bytes, false);
    detail::AssimpLimits assimp;
    assimp.cancelled = cancelled;
    if (ext == "obj" || ext == "fbx" || ext == "dae") return detail::readWithAssimp(bytes, ext, std::nullopt, assimp);
    if (isUsd(ext)) return detail::readUsd(bytes, cancelled);
    return unexpected("Neznámý formát modelu: " + std::string(extension));
}

// False also covers formats without such framing and files that can't be read, so a caller learns
// nothing certain from it.
bool modelFileLooksWhole(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec || size > kMaxModelBytes) return false;
    const auto data = readFile(file, kMaxModelBytes);
    if (!data) return false;
    const std::string_view text(*data);
    if (usd::looksLikeZip(text)) return usd::zipLooksWhole(text);
    if (text.starts_with("glTF") && text.size() >= 12) {
        // The GLB header holds the length of the whole file at offset 8: a file that says 5000 but
        // has 4200 bytes arrived cut short.
        std::uint32_t length = 0;
        std::memcpy(&length, text.data() + 8, 4);
        return length == text.size();
    }
    return false;
}

ModelResult readModelFile(const std::filesystem::path& file, std::string_view extension,
                          const std::atomic<bool>* cancelled) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) return unexpected(ec.message());
    if (size > kMaxModelBytes) return unexpected(std::string("Soubor modelu je příliš velký"));
    auto data = readFile(file, kMaxModelBytes);
    if (!data) return unexpected(data.error().message);
    std::string ext(extension);
    // path::extension() keeps the dot, so ".obj" becomes "obj"; a name without an extension leaves
    // the text empty and the bytes decide.
    if (ext.empty()) {
        ext = file.extension().string();
        if (!ext.empty()) ext.erase(0, 1);
    }
    const auto* p = reinterpret_cast<const std::uint8_t*>(data->data());
    const std::string kind = formatOf({p, data->size()}, ext);
    // Side files only beside a real file: a descriptor's /proc name has no folder of the model's.
    const auto folder = std::filesystem::absolute(file, ec).parent_path();
    detail::AssimpLimits assimp;
    assimp.cancelled = cancelled;
    if (kind == "obj" || kind == "fbx" || kind == "dae")
        return detail::readWithAssimp({p, data->size()}, kind,
                                      folder.string().starts_with("/proc/") ? std::nullopt : std::optional(folder),
                                      assimp);
    // The format found is passed on as the extension, so an unknown one is named in the error
    // message. The span points into `data`, which outlives the call.
    return readModelBytes({p, data->size()}, kind, cancelled);
}

} // namespace tarn::previs
