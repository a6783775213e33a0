#pragma once
// What a drop of audio files comes to, apart from the window system: which
// dropped file counts as audio, the name shown for it, and its copy into
// the local audio folder.
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_failure.h"
#include "audio/local_files.h"

namespace tarn::audio {

inline constexpr std::int64_t kMaxDropBytes = 209'715'200; // 200 MiB

// By its content and name (QMimeDatabase): an audio/* type or one below it.
bool isAudioFile(const fs::path& file);
// The first audio file of a drop, in the drop's order.
std::optional<fs::path> firstAudioFile(const std::vector<fs::path>& files);
// The suggested name, else the file's name without its extension; at most
// 200 characters.
std::string dropDisplayName(const fs::path& file, const std::optional<std::string>& suggested = std::nullopt);
// Lower case, 1 to 8 ASCII letters or digits; otherwise "audio".
std::string dropExtension(const fs::path& file);
// Copies a regular file (links are not followed) into the local audio
// folder; tooBig above 200 MiB (also when it grows while copying, and the
// part copied is removed), failed on any other error.
AudioResult<fs::path> copyIntoLocalDirectory(const fs::path& source);

} // namespace tarn::audio
