#include "gpu/shader_cache.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include "core/logger.h"

namespace tarn::gpu {

namespace {

std::filesystem::path shaderCacheEnv(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? std::filesystem::path(v) : std::filesystem::path();
}

// Whether the value surely turns Mesa's cache off. Mesa takes "1", "y", "yes",
// "t" and "true" for on; what else it makes of a value differs between its
// versions, so only these leave the cache to the user.
bool turnsCacheOff(const char* value) {
    if (!value) return false;
    std::string v(value);
    std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static constexpr std::array<const char*, 5> kOn{"1", "y", "yes", "t", "true"};
    return std::find(kOn.begin(), kOn.end(), v) != kOn.end();
}

} // namespace

std::optional<std::uint64_t> freeSpaceFor(const std::filesystem::path& folder) {
    std::filesystem::path at = folder;
    for (;;) {
        struct statvfs st {};
        if (::statvfs(at.c_str(), &st) == 0) return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
        if (errno != ENOENT || at == at.parent_path() || at.empty()) return std::nullopt;
        at = at.parent_path();
    }
}

std::filesystem::path mesaShaderCacheDirectory() {
    if (auto dir = shaderCacheEnv("MESA_SHADER_CACHE_DIR"); !dir.empty()) return dir;
    if (auto xdg = shaderCacheEnv("XDG_CACHE_HOME"); !xdg.empty()) return xdg / "mesa_shader_cache";
    return shaderCacheEnv("HOME") / ".cache" / "mesa_shader_cache";
}

bool checkShaderCacheSpace(const FreeSpaceQuery& freeSpace) {
    // Already off by the user's own choice; "false" (or anything Mesa may read as it) is checked.
    if (turnsCacheOff(std::getenv("MESA_SHADER_CACHE_DISABLE"))) return false;
    const auto dir = mesaShaderCacheDirectory();
    const auto free = freeSpace ? freeSpace(dir) : std::nullopt;
    if (!free || *free >= kMinShaderCacheFreeBytes) return false;
    ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    Logger("cz.tarn.app", "gpu")
        .notice("Na disku s mezipamětí zbývá ", *free / 1024, " KiB: mezipaměť shaderů Mesa (", dir.string(),
                ") je vypnutá, shadery se překládají při každém spuštění");
    return true;
}

void prepareShaderCache() {
    static std::once_flag once;
    std::call_once(once, [] { checkShaderCacheSpace(); });
}

} // namespace tarn::gpu
