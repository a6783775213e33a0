/*
 * Mixes a plan's clips block by block into one stereo AAC file. AudioMixdown::render() decodes and
 * checks the plan, resolves one file per clip and runs a MixdownJob on the calling thread, while
 * cancel() and cancelAll() reach the job through a map guarded by a mutex. The job splits the plan
 * into pieces, opens a piece's reader at the first block it touches, sums the weighted samples and
 * passes the block to the tap and then to the encoder. Output goes to a temporary file, committed
 * at the end and removed on failure.
 */
#include "audio/mixdown.h"

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

#include "audio/aac_writer.h"
#include "audio/audio_reader.h"

namespace tarn::audio {

namespace {

// The most pieces any one block mixes.
std::size_t maxPiecesInABlock(const std::vector<MixMath::Piece>& pieces, std::int64_t total) {
    std::int64_t blocks = (total + kMixBlock - 1) / kMixBlock;
    // Adds one where a piece enters and takes one away after its last block, so the running sum is
    // the number of pieces in a block. A piece over frames 0 to 48000 adds at 0 and subtracts at
    // 47999 / 4800 + 1 = 10. The extra slot takes the subtraction for pieces that reach the last
    // block. Pieces must keep 0 <= start < end <= total, as both ends become indexes.
    std::vector<std::int32_t> diff(static_cast<std::size_t>(blocks) + 1, 0);
    for (const auto& p : pieces) {
        diff[static_cast<std::size_t>(p.start / kMixBlock)] += 1;
        diff[static_cast<std::size_t>((p.end - 1) / kMixBlock) + 1] -= 1;
    }
    std::size_t best = 0;
    std::int64_t run = 0;
    for (std::int64_t b = 0; b < blocks; ++b) {
        run += diff[static_cast<std::size_t>(b)];
        best = std::max(best, static_cast<std::size_t>(run));
    }
    return best;
}

struct PieceReader {
    std::unique_ptr<AudioReader> reader;
    MixMath::EnvelopeCursor cursor;
};

} // namespace

MixdownJob::MixdownJob(MixPlanSpec plan, std::vector<LocalFile> files, std::function<void(double)> onProgress)
    : plan_(std::move(plan)), files_(std::move(files)), onProgress_(std::move(onProgress)) {}

AudioResult<MixOutput> MixdownJob::run() {
    const auto pieces = MixMath::pieces(plan_);
    // Checked before the pending file is created, so a crowded plan leaves nothing to remove.
    if (maxPiecesInABlock(pieces, plan_.totalSamples) > kMaxPiecesPerBlock) return unexpected(AudioFailure::failed);

    auto pending = newPendingMixFile("m4a");
    if (!pending) return unexpected(AudioFailure::failed);
    const fs::path path = pending->temp;
    auto fail = [&](AudioFailure f) -> AudioResult<MixOutput> {
        removeIfPresent(path);
        return unexpected(f);
    };
    auto writer = AacWriter::create(path, 2, 192000);
    if (!writer) return fail(AudioFailure::noEncoder);

    // Pieces by their first frame; `next` walks them, `active` holds the
    // ones the current block overlaps.
    std::vector<std::size_t> order(pieces.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return pieces[a].start < pieces[b].start; });
    std::size_t next = 0;
    std::vector<std::size_t> active; // kept in piece order, as the sum is
    std::map<std::size_t, PieceReader> readers;

    std::vector<float> mix(static_cast<std::size_t>(kMixBlock) * 2);
    std::vector<float> src;
    std::optional<std::chrono::steady_clock::time_point> lastReport; // none: report the first block
    const std::int64_t total = plan_.totalSamples;

    for (std::int64_t t = 0; t < total; t += kMixBlock) {
        if (cancelled_) return fail(AudioFailure::cancelled);
        const std::int64_t e = std::min(t + kMixBlock, total);
        std::fill(mix.begin(), mix.end(), 0.0f);
        while (next < order.size() && pieces[order[next]].start < e) {
            // Float sums depend on their order. Pieces enter by start frame but are kept by index,
            // so a block's sum does not depend on when they entered.
            active.insert(std::upper_bound(active.begin(), active.end(), order[next]), order[next]);
            ++next;
        }
        for (std::size_t pi : active) {
            const auto& p = pieces[pi];
            const auto& clip = plan_.clips[static_cast<std::size_t>(p.clip)];
            // Keyed by piece and not by clip, because one clip may have two pieces in the same
            // block at different places in its file.
            auto it = readers.find(pi);
            if (it == readers.end()) {
                const LocalFile& f = files_[static_cast<std::size_t>(p.clip)];
                // The reader takes over its own descriptor; files_ keeps the original for further
                // pieces of the clip.
                FileDescriptor dup(::fcntl(f.fd.get(), F_DUPFD_CLOEXEC, 0));
                if (!dup) return fail(AudioFailure::failed);
                // Probe the rate first: only a rate off by half a hertz or more is converted.
                auto opened = AudioReader::open(LocalFile{f.path, std::move(dup)});
                if (!opened) return fail(AudioFailure::unsupported);
                if (std::fabs((*opened)->fileRate() - kMixRate) >= 0.5) {
                    FileDescriptor again(::fcntl(f.fd.get(), F_DUPFD_CLOEXEC, 0));
                    if (!again) return fail(AudioFailure::failed);
                    opened = AudioReader::open(LocalFile{f.path, std::move(again)}, {48000, 0, false});
                    if (!opened) return fail(AudioFailure::unsupported);
                }
                // Seconds into the file at the piece's first frame. With fileStartSec 0,
                // sceneStart 0.5 and a piece that starts with a range from scene 2, this is 0 + 0
                // + 2 - 0.5 = 1.5. A sum below 0 is taken as 0, so the seek target is not
                // negative.
                double offset = clip.fileStartSec + static_cast<double>(p.start - p.range.start) / kMixRate +
                                p.range.srcStart - clip.sceneStart;
                std::int64_t frame = roundFrames((*opened)->fileRate() * std::max(offset, 0.0));
                // No cap at the container's length estimate: past the real end the reader ends.
                (*opened)->seekToFileFrame(frame);
                it = readers.emplace(pi, PieceReader{std::move(*opened), MixMath::EnvelopeCursor(clip.envelope)}).first;
            }
            AudioReader& r = *it->second.reader;
            // The part of the piece inside this block. A piece carried over goes on at t, where
            // its last read stopped, so it needs no new seek.
            const std::int64_t s = std::max(t, p.start);
            const std::int64_t n = std::min(p.end, e) - s;
            const std::size_t ch = static_cast<std::size_t>(r.outChannels());
            src.resize(static_cast<std::size_t>(n) * ch);
            std::size_t k = r.read(src.data(), static_cast<std::size_t>(n));
            // Stops at k because src may hold old samples beyond it. Once the file has ended, the
            // rest of the piece adds nothing.
            for (std::size_t i = 0; i < k; ++i) {
                const std::int64_t f = s + static_cast<std::int64_t>(i);
                double env = it->second.cursor.value(MixMath::sceneTime(p, f));
                float g = static_cast<float>(MixMath::cutRamp(p, f) * env);
                if (g == 0.0f) continue;
                const float* in = src.data() + i * ch;
                const std::size_t o = static_cast<std::size_t>(f - t) * 2;
                mix[o] += g * in[0];
                // A mono file feeds both sides at full level; of more than two channels, the first
                // two are used.
                mix[o + 1] += g * in[ch > 1 ? 1 : 0];
            }
        }
        // Pieces ending in this block close their files.
        std::erase_if(active, [&](std::size_t pi) {
            // Ends are exclusive, so a piece with end == e has no frame in the next block.
            // Dropping its reader now keeps the open ones within the limit checked at the start.
            if (pieces[pi].end > e) return false;
            readers.erase(pi);
            return true;
        });
        if (tap_) tap_(mix.data(), static_cast<std::size_t>(e - t));
        if (!(*writer)->write(mix.data(), static_cast<std::size_t>(e - t))) return fail(AudioFailure::failed);
        auto now = std::chrono::steady_clock::now();
        // After the first block, reports come at least 200 ms apart. They are capped at 0.99,
        // because 1.0 is sent once the file is committed.
        if (!lastReport || now - *lastReport >= std::chrono::milliseconds(200)) {
            lastReport = now;
            if (onProgress_) onProgress_(std::min(static_cast<double>(e) / static_cast<double>(total), 0.99));
        }
    }
    if (!(*writer)->finish()) return fail(AudioFailure::failed);
    writer->reset();
    std::int64_t bytes = fileSize(path).value_or(0);
    if (bytes <= 0) return fail(AudioFailure::failed);
    auto done = commitPendingFile(*pending);
    if (!done) return fail(done.error());
    if (onProgress_) onProgress_(1.0);
    return MixOutput{*done, static_cast<double>(total) / kMixRate, bytes};
}

AudioResult<MixOutput> AudioMixdown::render(std::string_view planJson, const std::string& id,
                                            std::function<void(double)> onProgress,
                                            std::function<void(const float*, std::size_t)> blockTap) {
    auto plan = MixPlanSpec::decode(planJson);
    if (!plan) return unexpected(plan.error());
    if (auto v = plan->validate(); !v) return unexpected(v.error());
    std::vector<LocalFile> files;
    files.reserve(plan->clips.size());
    for (const auto& c : plan->clips) {
        auto f = resolveLocalURI(c.uri);
        // One clip that does not resolve fails the render, even if no range plays it. The job
        // finds a clip's file by index, so none may be left out.
        if (!f) return unexpected(AudioFailure::unsupported);
        files.push_back(std::move(*f));
    }
    auto job = std::make_shared<MixdownJob>(std::move(*plan), std::move(files), std::move(onProgress));
    if (blockTap) job->setBlockTap(std::move(blockTap));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A second render under a running id replaces the entry: the earlier job runs on, but
        // cancel(id) now reaches the newer one. The lock is released before run(), since the tap
        // may call cancel() on this same thread.
        jobs_[id] = job;
    }
    auto out = job->run();
    removeJob(id, job);
    return out;
}

bool AudioMixdown::cancel(const std::string& id) {
    std::shared_ptr<MixdownJob> job;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = jobs_.find(id);
        if (it == jobs_.end()) return false;
        // The copy keeps the job alive if render() finishes and drops its entry before the flag is
        // set.
        job = it->second;
    }
    job->cancel();
    return true;
}

void AudioMixdown::cancelAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [id, job] : jobs_) job->cancel();
}

void AudioMixdown::removeJob(const std::string& id, const std::shared_ptr<MixdownJob>& job) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = jobs_.find(id);
    // The pointer check keeps a finished job from removing a newer one under the same id.
    if (it != jobs_.end() && it->second == job) jobs_.erase(it);
}

} // namespace tarn::audio
