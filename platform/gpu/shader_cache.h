#pragma once
// Mesa keeps the shaders it compiles in a cache on disk, which it writes
// through a memory mapping: on a full disk such a write ends the process with
// SIGBUS, at start. Before a device starts, the disk of Mesa's cache folder
// is checked, and the cache is turned off (with one log line) when too little
// space is left there.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace tarn::gpu {

// Free bytes for us on the disk that holds a folder or, when it does not exist
// yet, its nearest existing parent; none when that cannot be read.
using FreeSpaceQuery = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;
std::optional<std::uint64_t> freeSpaceFor(const std::filesystem::path& folder);

// Below this much free space Mesa's cache is turned off.
inline constexpr std::uint64_t kMinShaderCacheFreeBytes = std::uint64_t{64} << 20;

// Mesa's folder: $MESA_SHADER_CACHE_DIR, else $XDG_CACHE_HOME/mesa_shader_cache,
// else ~/.cache/mesa_shader_cache.
std::filesystem::path mesaShaderCacheDirectory();

// Turns Mesa's cache off (MESA_SHADER_CACHE_DISABLE) when its disk is short of
// space, unless the user already turned it off; true when it did. It changes the
// environment: call it before other threads read it.
bool checkShaderCacheSpace(const FreeSpaceQuery& freeSpace = freeSpaceFor);

// The check, once per process: the program calls it first thing, and a
// device calls it before it starts in any program that did not.
void prepareShaderCache();

} // namespace tarn::gpu
