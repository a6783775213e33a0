/*
 * Translates failures and audio kinds to and from their strings. One table serves both directions
 * for failures, so the two cannot disagree, and exception builds the module error from the same
 * name.
 */
#include "audio/audio_failure.h"

#include <array>
#include <utility>

namespace tarn::audio {

namespace {
// A new case needs a row and a larger array size; without a row, rawValue reports it as "failed".
constexpr std::array<std::pair<AudioFailure, std::string_view>, 9> kFailures{{
    {AudioFailure::unsupported, "unsupported"},
    {AudioFailure::protected_, "protected"},
    {AudioFailure::tooLong, "tooLong"},
    {AudioFailure::tooBig, "tooBig"},
    {AudioFailure::noEncoder, "noEncoder"},
    {AudioFailure::micDenied, "micDenied"},
    {AudioFailure::failed, "failed"},
    {AudioFailure::aborted, "aborted"},
    {AudioFailure::cancelled, "cancelled"},
}};
} // namespace

std::string_view rawValue(AudioFailure f) {
    for (const auto& [c, n] : kFailures)
        if (c == f) return n;
    return "failed";
}

std::optional<AudioFailure> audioFailureFromRaw(std::string_view raw) {
    for (const auto& [c, n] : kFailures)
        if (n == raw) return c;
    return std::nullopt;
}

// For tooBig this gives the code "E_PREVIS_AUDIO_tooBig" and the message "tooBig".
Error exception(AudioFailure f) {
    std::string name(rawValue(f));
    return Error{"E_PREVIS_AUDIO_" + name, name, std::string(kAudioErrorName)};
}

std::optional<AudioKindNative> audioKindFromRaw(std::string_view raw) {
    if (raw == "music") return AudioKindNative::music;
    if (raw == "vo") return AudioKindNative::vo;
    return std::nullopt;
}

std::string_view rawValue(AudioKindNative k) { return k == AudioKindNative::music ? "music" : "vo"; }

} // namespace tarn::audio
