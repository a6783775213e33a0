/*
 * Pins down the strings that failures and audio kinds turn into, since callers outside C++ see
 * them. The failure cases are checked in both directions, from value to error and from name back
 * to value.
 */
#include "audio/audio_failure.h"

#include <gtest/gtest.h>

namespace tarn::audio {

TEST(AudioFailure, EveryCaseGivesItsCodeAndBareName) {
    const std::pair<AudioFailure, const char*> cases[] = {
        {AudioFailure::unsupported, "unsupported"}, {AudioFailure::protected_, "protected"},
        {AudioFailure::tooLong, "tooLong"},         {AudioFailure::tooBig, "tooBig"},
        {AudioFailure::noEncoder, "noEncoder"},     {AudioFailure::micDenied, "micDenied"},
        {AudioFailure::failed, "failed"},           {AudioFailure::aborted, "aborted"},
        {AudioFailure::cancelled, "cancelled"},
    };
    for (const auto& [f, name] : cases) {
        Error e = exception(f);
        EXPECT_EQ(e.code, std::string("E_PREVIS_AUDIO_") + name);
        EXPECT_EQ(e.message, name);
        EXPECT_EQ(e.name, "TarnAudioError");
        EXPECT_EQ(audioFailureFromRaw(name), f);
    }
    // Lookup is case-sensitive, and the enumerator's spelling with its underscore is not accepted
    // in place of "protected".
    EXPECT_FALSE(audioFailureFromRaw("TooBig"));
    EXPECT_FALSE(audioFailureFromRaw("protected_"));
}

TEST(AudioKind, ExactRawValuesOnly) {
    EXPECT_EQ(audioKindFromRaw("music"), AudioKindNative::music);
    EXPECT_EQ(audioKindFromRaw("vo"), AudioKindNative::vo);
    // Wrong case, an empty string, a trailing space and an unknown word must each be refused
    // rather than mapped to a default.
    for (const char* other : {"Music", "VO", "", "music ", "drums"}) EXPECT_FALSE(audioKindFromRaw(other)) << other;
}

} // namespace tarn::audio
