#pragma once
// The header lines of a chunk upload, built from the caller's headers.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "lan/lan_failure.h"

namespace tarn::lan {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::size_t kMaxCallerHeaders = 64;
inline constexpr std::size_t kMaxCallerHeaderBytes = 16 * 1024;

// Names must be HTTP tokens and values free of CR, LF and NUL: curl sends
// them verbatim, so anything else could split the request. At most 64
// headers and 16 KiB of names and values. Content-Length, Transfer-Encoding,
// Host, Connection and Expect are ours and dropped; a later header replaces
// an earlier one of the same name (any case). Content-Type defaults to
// "application/octet-stream"; Content-Length is the chunk length.
// Fails E_LAN_INVALID_ARGUMENT "Neplatná hlavička požadavku".
LanResult<HeaderList> uploadHeaders(const HeaderList& caller, std::int64_t length);

// The request line text curl takes: "Name: value".
std::vector<std::string> headerLines(const HeaderList& headers);

} // namespace tarn::lan
