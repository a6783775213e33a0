#pragma once
// Renders a mix plan into one stereo AAC file (192 kbit/s, 48 kHz) of
// exactly the plan's length, in blocks of 4800 frames.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "audio/audio_failure.h"
#include "audio/local_files.h"
#include "audio/mix_plan.h"

namespace tarn::audio {

inline constexpr std::int64_t kMixBlock = 4800;
// Readers open at once; each holds a descriptor and a decoder.
inline constexpr std::size_t kMaxPiecesPerBlock = 128;

struct MixOutput {
    fs::path path;
    double durationSec = 0;
    std::int64_t bytes = 0;
};

class MixdownJob {
public:
    // `files`: one opened file per clip, in clip order.
    MixdownJob(MixPlanSpec plan, std::vector<LocalFile> files, std::function<void(double)> onProgress);
    // Runs to the end on the calling thread.
    AudioResult<MixOutput> run();
    void cancel() { cancelled_ = true; }
    // Sees every mixed block (interleaved stereo) before it is encoded.
    void setBlockTap(std::function<void(const float*, std::size_t frames)> tap) { tap_ = std::move(tap); }

private:
    std::function<void(const float*, std::size_t)> tap_;
    MixPlanSpec plan_;
    std::vector<LocalFile> files_;
    std::function<void(double)> onProgress_;
    std::atomic<bool> cancelled_{false};
};

class AudioMixdown {
public:
    // Decodes, validates and resolves the plan, then runs the job on the
    // calling thread, registered under `id` while it runs.
    AudioResult<MixOutput> render(std::string_view planJson, const std::string& id,
                                  std::function<void(double)> onProgress,
                                  std::function<void(const float*, std::size_t)> blockTap = nullptr);
    // True when a job was registered under the id (it is then cancelled).
    bool cancel(const std::string& id);
    void cancelAll();

private:
    void removeJob(const std::string& id, const std::shared_ptr<MixdownJob>& job);
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<MixdownJob>> jobs_;
};

} // namespace tarn::audio
