#pragma once
// The failure of every audio operation, and the module error JavaScript
// sees for it: code "E_PREVIS_AUDIO_<case>", the bare case as its message.
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.h"

namespace tarn::audio {

enum class AudioFailure { unsupported, protected_, tooLong, tooBig, noEncoder, micDenied, failed, aborted, cancelled };

// The case name ("protected" for protected_).
std::string_view rawValue(AudioFailure f);
std::optional<AudioFailure> audioFailureFromRaw(std::string_view raw);

inline constexpr std::string_view kAudioErrorName = "TarnAudioError";

// The module error of a failure.
Error exception(AudioFailure f);

template <class T>
using AudioResult = Expected<T, AudioFailure>;

enum class AudioKindNative { music, vo };

// Exact, case-sensitive: "music" or "vo".
std::optional<AudioKindNative> audioKindFromRaw(std::string_view raw);
std::string_view rawValue(AudioKindNative k);

} // namespace tarn::audio
