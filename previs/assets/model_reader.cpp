#include "assets/model_reader.h"

#include <algorithm>
#include <cctype>

#include "core/app_paths.h"

namespace tarn::previs {

namespace {
// Larger files are refused before reading.
constexpr std::uintmax_t kMaxModelBytes = 1ull << 30;

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}
} // namespace

ModelResult readModelBytes(std::span<const std::uint8_t> bytes, std::string_view extension) {
    if (bytes.size() >= 4 && std::equal(bytes.begin(), bytes.begin() + 4, "glTF")) return detail::readGltf(bytes, true);
    const std::string ext = lower(extension);
    if (ext == "glb") return detail::readGltf(bytes, true);
    if (ext == "gltf") return detail::readGltf(bytes, false);
    if (ext == "obj" || ext == "fbx" || ext == "dae") return detail::readWithAssimp(bytes, ext);
    if (ext == "usdz" || ext == "usd" || ext == "usdc" || ext == "usda")
        return unexpected(std::string("Formát USD se v této verzi nečte"));
    return unexpected("Neznámý formát modelu: " + std::string(extension));
}

ModelResult readModelFile(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) return unexpected(ec.message());
    if (size > kMaxModelBytes) return unexpected(std::string("Soubor modelu je příliš velký"));
    auto data = readFile(file);
    if (!data) return unexpected(data.error().message);
    std::string ext = file.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    const auto* p = reinterpret_cast<const std::uint8_t*>(data->data());
    const std::string kind = lower(ext);
    const bool glb = data->size() >= 4 && data->compare(0, 4, "glTF") == 0;
    if (!glb && (kind == "obj" || kind == "fbx" || kind == "dae"))
        return detail::readWithAssimp({p, data->size()}, kind, std::filesystem::absolute(file, ec).parent_path());
    return readModelBytes({p, data->size()}, ext);
}

} // namespace tarn::previs
