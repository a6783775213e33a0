#pragma once
// A damaged file moved out of the way before its owner writes a new one, so
// what could not be decoded is kept for a person to look at.
#include <filesystem>
#include <optional>

namespace tarn {

// Moves `file` to "<name>.damaged-<local time>", or with "-2", "-3"… when
// that name is taken: an earlier damaged copy is never replaced. Nothing
// when it cannot be moved.
std::optional<std::filesystem::path> setAside(const std::filesystem::path& file);

} // namespace tarn
