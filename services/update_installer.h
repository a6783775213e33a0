#pragma once
// Turns a downloaded update archive into a pending replacement of the
// installed program: checksum, the publisher's signature, a confined
// extraction into a private work folder, and the swap script that replaces
// the install once the running program has ended and rolls back when the
// new one does not start.
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/expected.h"

namespace tarn::services {

namespace fs = std::filesystem;

// What an archive may unpack to: anything larger or longer is refused.
struct ExtractLimits {
    std::uint64_t maxBytes = 4ull << 30;
    std::size_t maxEntries = 100'000;
};

// The install's files the update replaces, relative to the prefix.
inline const std::vector<std::string>& updateItems() {
    static const std::vector<std::string> items{"bin/tarn", "share/tarn"};
    return items;
}

// The SHA-256 of a file as 64 lower-case hexadecimal digits, read in 4 MiB chunks.
Result<std::string> sha256Hex(const fs::path& file);
// The same with the raw digest, for the signature check.
Result<std::array<std::uint8_t, 32>> sha256File(const fs::path& file);

// Unpacks a zip into `dest` (which must exist): only files, folders and
// symbolic links that stay inside `dest`; no absolute paths, no "..", in
// names or link targets, no hard links or devices, nothing beyond the
// limits. The error says why.
Result<void> extractUpdateArchive(const fs::path& archive, const fs::path& dest, const ExtractLimits& limits = {});

// The install prefix of the running program ("<prefix>/bin/tarn"), or an
// error when it does not run from an install.
Result<fs::path> runningInstallPrefix();

// The text of the swap script; `pid` is the process it waits for, at most `waitSeconds`.
std::string swapScriptText(pid_t pid, int waitSeconds);

struct InstallRequest {
    fs::path archive;
    std::string expectedSha256;
    std::vector<std::uint8_t> signature;    // DER ECDSA P-256 over the archive's SHA-256
    std::vector<std::uint8_t> publisherKey; // X9.63 P-256 point
    fs::path prefix;                        // the install to replace
    fs::path temporary;                     // the user's private temporary folder
    fs::path statusFile;                    // written by the script for the next start
    pid_t waitForPid = 0;                   // the process that must end first
    int waitSeconds = 60;
    ExtractLimits limits;
};

// The archive's SHA-256 against the expected digits (any case), then the
// publisher's signature of that digest (DER ECDSA P-256).
Result<void> verifyUpdateArchive(const fs::path& archive, const std::string& expectedSha256,
                                 std::span<const std::uint8_t> signature, std::span<const std::uint8_t> publisherKey);

// Errors are "E_INSTALL" with the step's Czech message. A refused update
// leaves no work folder behind; the archive is the caller's.
Result<void> installUpdate(const InstallRequest& request);

// The outcome the swap script left for this start, read once and removed:
// none, or ok with an empty message, or the failure's message.
struct UpdateStatus {
    bool ok = false;
    std::string message;
};
std::optional<UpdateStatus> takeUpdateStatus(const fs::path& statusFile);

} // namespace tarn::services
