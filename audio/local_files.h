#pragma once
// Where the audio engine keeps its files, and how a URI from JavaScript
// becomes a file it may read.
//
// A URI is accepted only as a file URL inside the application's own folders
// (caches, data, app group, the private temporary folder): links are
// resolved first, and the resolved file is then opened confined beneath its
// folder, once, as a regular file owned by the user. Readers use that
// descriptor, never the name again.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "audio/audio_failure.h"
#include "core/app_paths.h"

namespace tarn::audio {

namespace fs = std::filesystem;

struct LocalFile {
    fs::path path; // resolved, absolute
    FileDescriptor fd;
};

AudioResult<LocalFile> resolveLocalURI(std::string_view uri);

// "file://" and the percent-encoded absolute path.
std::string fileURL(const fs::path& path);

// caches/previs-audio/local, created when missing.
AudioResult<fs::path> localAudioDirectory();
// caches/previs-export, created when missing.
AudioResult<fs::path> previsOutputFolder();

// A new, empty file of our own (created exclusively, 0600) named from a new
// random UUID: "<uuid>.<ext>" in the local audio folder.
AudioResult<fs::path> newLocalFile(std::string_view ext);
// "mix-<uuid>.<ext>" in the export folder.
AudioResult<fs::path> newMixFile(std::string_view ext);

// An output written under a hidden name beside its final one and renamed
// into place only when whole, so a crash never leaves part of a file under
// the name a caller would trust.
struct PendingFile {
    fs::path temp;  // ".partial-<final name>", created exclusively (0600)
    fs::path final; // not created
};
AudioResult<PendingFile> newPendingLocalFile(std::string_view ext);
AudioResult<PendingFile> newPendingMixFile(std::string_view ext);
// fsync, then rename to the final name (never over an existing file).
// failed when it cannot; the temporary file is then left to the caller.
AudioResult<fs::path> commitPendingFile(const PendingFile& file);
// Removes our own pending files (".partial-*") left by a crash in the local
// audio and export folders, once they are older than `minAgeSec`.
void sweepPendingFiles(double minAgeSec = 600);

std::string newUuid(); // lower case

void removeIfPresent(const std::optional<fs::path>& path);
std::optional<std::int64_t> fileSize(const fs::path& path);
std::optional<std::int64_t> fileSize(const FileDescriptor& fd);

// "ftyp" at bytes 4..7 and "mp4a" from byte 8 on, within the first 64 KiB.
bool isMp4aFile(const fs::path& path);

// Deletes our own "mix-*.m4a" files in the export folder modified more than
// `maxAgeSec` ago; everything else there (the animatic export's files) stays.
void sweepOldPrevisFiles(double maxAgeSec = 3600);

} // namespace tarn::audio
