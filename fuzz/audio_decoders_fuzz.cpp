// Feeds arbitrary bytes to the audio engine's inputs: as a file through the
// source opener and decoder, and as text through the mix plan and the clip
// list. Nothing may crash, hang or read outside what it was given.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "audio/audio_reader.h"
#include "audio/local_files.h"
#include "audio/mix_plan.h"
#include "audio/play_clip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarn::audio;
    std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto plan = MixPlanSpec::decode(text); plan && plan->validate()) {
        auto pieces = MixMath::pieces(*plan);
        for (const auto& p : pieces) {
            const auto& clip = plan->clips[static_cast<std::size_t>(p.clip)];
            (void)MixMath::gain(p, clip, p.start);
            (void)MixMath::gain(p, clip, p.end - 1);
        }
    }
    if (auto clips = decodePlayClips(text))
        for (const auto& c : *clips) (void)c.gain(c.startSec);

    static const std::string path = [] {
        auto dir = tarn::AppPaths::temporary();
        if (!dir) std::abort();
        return (*dir / ("fuzz-input-" + std::to_string(::getpid()))).string();
    }();
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    auto file = resolveLocalURI(fileURL(path));
    if (!file) return 0;
    auto reader = AudioReader::open(std::move(*file), {48000, 2, true});
    if (!reader) return 0;
    std::vector<float> buf(4096 * 2);
    // A bounded amount: a tiny file may claim hours of audio.
    for (int i = 0; i < 64; ++i)
        if ((*reader)->read(buf.data(), 4096) == 0) break;
    return 0;
}
