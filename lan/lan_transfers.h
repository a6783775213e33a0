#pragma once
// Chunk upload and file download over a pinned session. Local paths come
// from JavaScript and are opened only through openConfined.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "core/app_paths.h"
#include "lan/chunk_arguments.h"
#include "lan/lan_core.h"
#include "lan/pinned_request.h"

namespace tarn::lan {

using ProgressCallback = std::function<void(std::int64_t bytes, std::int64_t total)>;

inline constexpr std::size_t kUploadBodyLimit = 1048576;
inline constexpr std::size_t kStagingReadSize = 1048576;
inline constexpr std::int64_t kIdleSeconds = 60;
inline constexpr std::int64_t kDownloadCap = std::int64_t{64} << 30;
inline constexpr std::int64_t kDownloadKeepFree = std::int64_t{512} << 20;

// The private folder of part files: the caches folder's "tmp/tarn-lan" (0700).
LanResult<std::filesystem::path> partFolder();

// Deletes part files left in the part folder for more than 24 hours (by a
// crash); run when the transfer core starts.
void sweepPartFolder(std::filesystem::file_time_type now);

// Deletes the hidden temporary files (".<UUID>.tarn-lan-download") that a
// killed download left beside its destination, anywhere in the application's
// folders (where every destination lies), once they are older than 10
// minutes; run when the transfer core starts.
void sweepDownloadLeftovers(std::filesystem::file_time_type now);

// A range of an open file copied into a new part file, in reads of at most
// 1 MiB. The file is deleted when this goes away.
class StagedPart {
public:
    StagedPart() = default;
    StagedPart(StagedPart&& other) noexcept;
    StagedPart& operator=(StagedPart&&) = delete;
    StagedPart(const StagedPart&) = delete;
    StagedPart& operator=(const StagedPart&) = delete;
    ~StagedPart();

    int fd() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }
    int reads() const { return reads_; }

    static LanResult<StagedPart> stage(int sourceFd, const ChunkRange& range);

private:
    int fd_ = -1;
    std::filesystem::path path_;
    int reads_ = 0;
};

// A chunk upload made ready: the request, and what it reads from.
struct PreparedUpload {
    PinnedRequest request;
    LanPin pin;
    std::shared_ptr<FileDescriptor> source;
    std::shared_ptr<StagedPart> part; // for a range that is not the whole file
};
LanResult<PreparedUpload> prepareUpload(std::string_view url, std::string_view fileUri, ChunkRange range,
                                        const HeaderList& headers, std::string_view pin, ProgressCallback onProgress);

struct DownloadTarget; // the destination's folder and the temporary file beside it
struct PreparedDownload {
    PinnedRequest request;
    LanPin pin;
    std::shared_ptr<DownloadTarget> target; // deletes the temporary file unless stored
};
LanResult<PreparedDownload> prepareDownload(std::string_view url, std::string_view destination, std::string_view pin,
                                            ProgressCallback onProgress);
// Stores a 2xx body over the destination (fsync, rename); other outcomes pass through.
LanResult<LanHTTPResult> completeDownload(DownloadTarget& target, LanResult<LanHTTPResult> result);

// On the calling thread, without a pooled session.
LanResult<LanHTTPResult> uploadChunk(std::string_view url, std::string_view fileUri, ChunkRange range,
                                     const HeaderList& headers, std::string_view pin, ProgressCallback onProgress);

LanResult<LanHTTPResult> download(std::string_view url, std::string_view destination, std::string_view pin,
                                  ProgressCallback onProgress);

// Through the core's session for the pin, registered under `transferId`;
// `done` runs once (on the session's thread, or at once on a failure
// before the request starts).
void uploadChunk(LanCore& core, const std::string& transferId, std::string_view url, std::string_view fileUri,
                 ChunkRange range, const HeaderList& headers, std::string_view pin, ProgressCallback onProgress,
                 LanCore::Completion done);
void download(LanCore& core, const std::string& transferId, std::string_view url, std::string_view destination,
              std::string_view pin, ProgressCallback onProgress, LanCore::Completion done);

} // namespace tarn::lan
