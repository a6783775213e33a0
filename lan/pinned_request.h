#pragma once
// One HTTPS request to a server proven only by its pinned leaf certificate,
// on libcurl with GnuTLS. curl's own verification is off; the leaf's SHA-256
// is checked after the handshake and before any request byte is sent, on
// new and reused connections alike. https only, TLS 1.2 or later, no
// redirects, cookies, proxy, netrc or "Expect: 100-continue".
#include <cstdint>
#include <functional>
#include <memory>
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

// A request body read from an open file: `length` bytes from `offset`.
struct UploadBody {
    int fd = -1;
    std::int64_t offset = 0;
    std::int64_t length = 0;
};

// Where a download's 2xx body goes, and how much it may hold.
struct DownloadSink {
    int fd = -1;
    std::int64_t maxBytes = 0;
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
    std::optional<UploadBody> upload;     // sent as a PUT
    std::optional<DownloadSink> download; // 2xx bodies go there, not to `body`
    // Throttled progress: (bytes, total or -1).
    std::function<void(std::int64_t, std::int64_t)> onProgress;
};

// One request made ready: a curl easy handle configured for the request and
// the pin. Run it on one thread (curl_easy_perform or a multi handle), then
// ask `finish` for the outcome. Owns its copy of the request.
class PinnedTransfer {
public:
    static LanResult<std::unique_ptr<PinnedTransfer>> make(PinnedRequest request, LanPin pin);
    ~PinnedTransfer();
    PinnedTransfer(const PinnedTransfer&) = delete;
    PinnedTransfer& operator=(const PinnedTransfer&) = delete;

    void* handle() const; // the CURL easy handle
    const PinnedRequest& request() const;
    // Our own cancel ended it: finish reports E_LAN_CANCELLED (unless the pin failed first).
    void markCancelled();
    // The outcome once curl is done with `curlCode`. Any HTTP status is a result.
    LanResult<LanHTTPResult> finish(int curlCode);

private:
    struct Impl;
    explicit PinnedTransfer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Runs the request on the calling thread. Any HTTP status is a result.
LanResult<LanHTTPResult> performPinned(const PinnedRequest& request, const LanPin& pin);

} // namespace tarn::lan
