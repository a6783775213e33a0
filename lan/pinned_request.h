#pragma once
// One HTTPS request to a server proven only by its pinned leaf certificate,
// on libcurl with GnuTLS. curl's own verification is off; the leaf's SHA-256
// is checked after the handshake and before any request byte is sent, on
// new and reused connections alike. https only, TLS 1.2 or later, no
// redirects, cookies, proxy, netrc or "Expect: 100-continue".
#include <cstdint>
#include <optional>
#include <string>

#include "lan/lan_failure.h"
#include "lan/lan_pin.h"
#include "lan/request_headers.h"

namespace tarn::lan {

struct LanHTTPResult {
    long status = 0;
    std::string body;                   // at most the request's maxBody bytes
    std::optional<std::string> fileURL; // a stored download
};

struct PinnedRequest {
    std::string url;
    std::string method = "GET";
    HeaderList headers;
    std::size_t maxBody = 65536;
    // A hard limit on the whole request (the probe's deadline).
    std::optional<std::int64_t> deadlineMs;
    // An idle limit: no byte moved for this long ends the request; never a
    // total on a transfer.
    std::optional<std::int64_t> idleSeconds;
};

// Runs the request on the calling thread. Any HTTP status is a result.
LanResult<LanHTTPResult> performPinned(const PinnedRequest& request, const LanPin& pin);

} // namespace tarn::lan
