/*
 * Runs one HTTPS request through a curl easy handle and turns its end into a result or a failure.
 * make copies the request and pin into a heap block, sets every curl option and hands the
 * callbacks a pointer to one RequestState. While curl runs, onPrereq checks the certificate,
 * onRead feeds the upload, onBody stores the answer and onTransferInfo reports progress; each
 * notes in that state why it stopped the transfer. finish reads those notes before curl's own
 * code, so it must come after curl is done. performPinned does all the steps on the calling
 * thread.
 */
#include "lan/pinned_request.h"

#include <curl/curl.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/logger.h"
#include "lan/progress_throttle.h"

namespace tarn::lan {

namespace {

const Logger& lanLog() {
    static const Logger log("cz.tarn.app", "lan");
    return log;
}

void initCurlOnce() {
    static std::once_flag once;
    // Other curl calls rely on the global setup, and call_once makes threads that arrive together
    // wait until it is done.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// 8 MiB, or 8388608 bytes.
constexpr std::int64_t kWritebackWindow = std::int64_t{8} << 20;

// What the callbacks and finish share for one transfer. The raw pointers lead into the Impl that
// holds this state, so they stay valid as long as the handle does. A callback can only tell curl
// to stop; the flags here keep the reason.
struct RequestState {
    const LanPin* pin = nullptr;
    CURL* easy = nullptr;
    std::size_t maxBody = 0;
    std::string body;
    bool pinFailed = false;
    const PinnedRequest* request = nullptr;
    std::int64_t sent = 0;
    bool sourceShort = false;
    // Also serves as a file offset for sync_file_range, which fits when the sink's descriptor
    // starts at offset 0.
    std::int64_t written = 0;
    std::int64_t writebackFrom = 0; // where writeback was last started
    std::optional<LanFailure> sinkFailure;
    ProgressThrottle throttle;
    bool cancelled = false;
    // We stopped reading a body we keep no more of; the answer stands.
    bool bodyCut = false;
};

std::uint64_t monotonicNs() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// The leaf certificate's SHA-256 against the pin; false on no leaf.
bool leafMatches(CURL* easy, const LanPin& pin) {
    // The session belongs to curl and is only borrowed here. The backend is checked first because
    // internals is a gnutls_session_t only when curl runs on GnuTLS.
    const curl_tlssessioninfo* info = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || !info ||
        info->backend != CURLSSLBACKEND_GNUTLS || !info->internals)
        return false;
    auto session = static_cast<gnutls_session_t>(info->internals);
    unsigned count = 0;
    const gnutls_datum_t* chain = gnutls_certificate_get_peers(session, &count);
    if (!chain || count == 0) return false;
    // 32 bytes is the size of a SHA-256 digest. The hash covers the whole DER certificate, not
    // just its public key, so a renewed certificate needs a new pin even if the key stays.
    std::array<std::uint8_t, 32> digest{};
    if (gnutls_hash_fast(GNUTLS_DIG_SHA256, chain[0].data, chain[0].size, digest.data()) < 0) return false;
    return pin.matches(digest);
}

// The server closed or reset the connection during the handshake: a network
// failure, not a certificate that failed the pin (which onPrereq decides).
bool handshakeCut(int curlCode, const char* errorText) {
    // curl has one code for many handshake errors, so the cause is found by looking for GnuTLS's
    // own message in curl's error text. With an empty text nothing matches, and the error is
    // handled as an ordinary curl failure.
    if (curlCode != CURLE_SSL_CONNECT_ERROR) return false;
    const std::string_view text(errorText);
    for (int e : {GNUTLS_E_PREMATURE_TERMINATION, GNUTLS_E_PULL_ERROR, GNUTLS_E_PUSH_ERROR})
        if (text.find(gnutls_strerror(e)) != std::string_view::npos) return true;
    return false;
}

// curl calls this once the connection is up and before it sends the request. Aborting here ends
// the transfer with a general callback error, which finish replaces with the pinning failure
// because pinFailed is set.
int onPrereq(void* data, char*, char*, int, int) {
    auto* state = static_cast<RequestState*>(data);
    if (leafMatches(state->easy, *state->pin)) return CURL_PREREQFUNC_OK;
    if (!state->pinFailed) lanLog().log(LogLevel::Error, "LAN: certifikát serveru nesouhlasí s připnutým otiskem");
    state->pinFailed = true;
    return CURL_PREREQFUNC_ABORT;
}

// Without a response yet, status stays 0 and the answer is false.
bool isSuccess(CURL* easy) {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return status >= 200 && status <= 299;
}

// Returning exactly the byte count tells curl to go on. A 2xx download goes to the file
// descriptor; everything else goes to the memory body.
std::size_t onBody(char* data, std::size_t size, std::size_t n, void* user) {
    auto* state = static_cast<RequestState*>(user);
    std::size_t bytes = size * n;
    if (const auto& sink = state->request->download; sink && isSuccess(state->easy)) {
        // Checked before the write, so a chunk that would pass the limit is not written even in
        // part. A body of exactly maxBytes is accepted.
        if (state->written + static_cast<std::int64_t>(bytes) > sink->maxBytes) {
            state->sinkFailure = failure(kIo, std::string(msg::kStoreFailed) + ": soubor je příliš velký");
            return CURL_WRITEFUNC_ERROR;
        }
        std::size_t done = 0;
        while (done < bytes) {
            ssize_t w = ::write(sink->fd, data + done, bytes - done);
            // A signal may interrupt the write before any byte moved, which is no failure. Short
            // writes are handled by the loop, which goes on from done.
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                // A write of 0 bytes sets no errno, so EIO stands in for it.
                state->sinkFailure = ioFailure(msg::kStoreFailed, {}, w < 0 ? errno : EIO);
                return CURL_WRITEFUNC_ERROR;
            }
            done += static_cast<std::size_t>(w);
        }
        state->written += static_cast<std::int64_t>(bytes);
        // Writeback starts while the body streams in, so the fsync before the
        // rename finds little left to write and the page cache stays small.
        if (state->written - state->writebackFrom >= kWritebackWindow) {
            ::sync_file_range(sink->fd, state->writebackFrom, state->written - state->writebackFrom,
                              SYNC_FILE_RANGE_WRITE);
            state->writebackFrom = state->written;
        }
        return bytes;
    }
    // A non-2xx download keeps no body, and no body is read past its cap: the
    // answer stands with what was kept and the connection is closed, so a
    // server cannot make us read an endless error page.
    std::size_t room = state->request->download ? 0 : state->maxBody - state->body.size();
    // The body never grows past maxBody, so the subtraction for room can't wrap. With a cap of
    // 65536, 60000 bytes kept and a chunk of 16384, room is 5536: that much is appended and the
    // transfer is cut. A chunk that just fits doesn't cut it.
    state->body.append(data, bytes < room ? bytes : room);
    if (bytes <= room) return bytes;
    state->bodyCut = true;
    return CURL_WRITEFUNC_ERROR;
}

// Reads the upload body from its file; a file that ends early aborts the
// request rather than sending it short.
std::size_t onRead(char* buffer, std::size_t size, std::size_t n, void* user) {
    auto* state = static_cast<RequestState*>(user);
    const UploadBody& body = *state->request->upload;
    // The request promised curl exactly length bytes, so reading stops there even if the file goes
    // on. With length 10 and 8 sent, at most 2 are read.
    std::int64_t left = body.length - state->sent;
    if (left <= 0) return 0;
    std::size_t want = size * n;
    if (static_cast<std::int64_t>(want) > left) want = static_cast<std::size_t>(left);
    ssize_t r;
    do {
        // pread takes its own offset and leaves the descriptor's file position alone.
        r = ::pread(body.fd, buffer, want, body.offset + state->sent);
    } while (r < 0 && errno == EINTR);
    // Both a read error and an end of file before length bytes land here.
    if (r <= 0) {
        state->sourceShort = true;
        return CURL_READFUNC_ABORT;
    }
    state->sent += r;
    return static_cast<std::size_t>(r);
}

int onTransferInfo(void* user, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow) {
    auto* state = static_cast<RequestState*>(user);
    const auto& report = state->request->onProgress;
    // Each path returns 0, because any other value would make curl abort the transfer.
    if (!report) return 0;
    std::int64_t bytes, total;
    if (state->request->upload) {
        bytes = ulNow;
        total = state->request->upload->length;
        // Nothing has moved and curl knows no upload size yet, so there is nothing to report.
        if (ulNow == 0 && ulTotal == 0) return 0;
    } else {
        // The bytes of an error page are not progress of the download.
        if (!isSuccess(state->easy) || dlNow == 0) return 0;
        bytes = dlNow;
        // curl gives 0 when the server sent no length; the callback gets -1 for that.
        total = dlTotal > 0 ? dlTotal : -1;
    }
    if (state->throttle.pass(bytes, total, monotonicNs())) report(bytes, total);
    return 0;
}

} // namespace

// Lives on the heap and is never moved, since curl keeps raw pointers to the header list, the
// state and the error buffer. All of them must outlast the transfer.
struct PinnedTransfer::Impl {
    PinnedRequest request;
    LanPin pin;
    std::unique_ptr<CURL, EasyDeleter> easy;
    std::unique_ptr<curl_slist, ListDeleter> headers;
    RequestState state;
    char errorText[CURL_ERROR_SIZE] = {};
};

// Only the unique_ptr moves on return, so the addresses taken from impl below stay valid. The
// request and pin are moved in first, as state points at the stored copies and not at the
// parameters.
LanResult<std::unique_ptr<PinnedTransfer>> PinnedTransfer::make(PinnedRequest request, LanPin pin) {
    initCurlOnce();
    auto impl = std::make_unique<Impl>();
    impl->request = std::move(request);
    impl->pin = std::move(pin);
    impl->easy.reset(curl_easy_init());
    if (!impl->easy) return unexpected(failure(kNetwork, "Nedostatek paměti"));
    RequestState& state = impl->state;
    const PinnedRequest& req = impl->request;
    state.pin = &impl->pin;
    state.easy = impl->easy.get();
    state.maxBody = req.maxBody;
    state.request = &req;

    curl_slist* rawList = nullptr;
    auto append = [&](const std::string& line) {
        if (auto* next = curl_slist_append(rawList, line.c_str())) rawList = next;
    };
    for (const auto& line : headerLines(req.headers)) append(line);
    // A header name with nothing after the colon tells curl to leave out its own header. Otherwise
    // an upload could wait for a "100 Continue" before sending its body.
    append("Expect:");
    impl->headers.reset(rawList);

    CURL* c = impl->easy.get();
    curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // A 3xx status comes back to the caller as the answer.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // The pin decides, in onPrereq; no trust anchors, dates or host names.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
    // No trust store to load, then.
    curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, onPrereq);
    curl_easy_setopt(c, CURLOPT_PREREQDATA, &state);
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    // The star matches every host, so a proxy set in the environment is not used.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    // Keeps curl from using signals for timeouts, which is not safe in a program with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, impl->errorText);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, impl->headers.get());
    // Larger reads and writes than curl's 16 KiB default: fewer callbacks and TLS records per megabyte.
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024);
    curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, 1024L * 1024);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &state);
    if (req.upload) {
        curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
        // Gives curl the body size up front, so it can send a Content-Length; onRead stops at the
        // same number.
        curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(req.upload->length));
        curl_easy_setopt(c, CURLOPT_READFUNCTION, onRead);
        curl_easy_setopt(c, CURLOPT_READDATA, &state);
    }
    if (req.onProgress) {
        // curl's progress calls are off by default, and the callback would not run without this.
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onTransferInfo);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &state);
    }
    // curl already sends GET by default and PUT for an upload, so the verb is overridden only for
    // other cases, such as a POST with an upload body.
    if (req.method != "GET" && !(req.upload && req.method == "PUT"))
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    if (req.deadlineMs) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(*req.deadlineMs));
    if (req.idleSeconds) {
        // A speed below 1 byte per second for idleSeconds ends the transfer, so a slow one that
        // keeps moving may run as long as it needs.
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(*req.idleSeconds));
    }
    return std::unique_ptr<PinnedTransfer>(new PinnedTransfer(std::move(impl)));
}

PinnedTransfer::PinnedTransfer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because Impl is complete only in this file, and unique_ptr needs the full type to
// delete it.
PinnedTransfer::~PinnedTransfer() = default;

void* PinnedTransfer::handle() const { return impl_->easy.get(); }

// Sets the flag only and does not stop curl; the caller has to end the transfer itself.
void PinnedTransfer::markCancelled() { impl_->state.cancelled = true; }

// The order of the checks decides which cause is reported when several apply. Call it once, since
// a success moves the body out.
LanResult<LanHTTPResult> PinnedTransfer::finish(int curlCode) {
    RequestState& state = impl_->state;
    // The pin verdict wins over whatever else ended the request.
    if (state.pinFailed) return unexpected(failure(kPinning, msg::kPinMismatch));
    if (state.cancelled) return unexpected(failure(kCancelled, msg::kCancelledText));
    if (state.sourceShort) return unexpected(failure(kIo, msg::kSourceShort));
    if (state.sinkFailure) return unexpected(*state.sinkFailure);
    // Stopping at the body cap makes curl report a write error, which is no failure here. Any
    // other code still counts as one.
    if (state.bodyCut && curlCode == CURLE_WRITE_ERROR) curlCode = CURLE_OK;
    if (curlCode != CURLE_OK && handshakeCut(curlCode, impl_->errorText)) {
        lanLog().log(LogLevel::Notice, "LAN: server přerušil navazování spojení: ", impl_->errorText);
        return unexpected(failure(kNetwork, msg::kHandshakeCut));
    }
    // Headers past libcurl's total limit end the transfer as a receive error.
    if (curlCode == CURLE_RECV_ERROR && std::string_view(impl_->errorText).starts_with("Too large response headers")) {
        lanLog().log(LogLevel::Notice, "LAN: ", impl_->errorText);
        return unexpected(failure(kNetwork, msg::kHeaderTooLarge));
    }
    if (curlCode != CURLE_OK) {
        lanLog().log(LogLevel::Notice, "LAN: požadavek selhal, curl ", curlCode, ": ",
                     impl_->errorText[0] ? impl_->errorText : curl_easy_strerror(static_cast<CURLcode>(curlCode)));
        return unexpected(failureForCurlCode(curlCode, false));
    }
    long status = 0;
    curl_easy_getinfo(impl_->easy.get(), CURLINFO_RESPONSE_CODE, &status);
    // The status stays 0 if curl ended well without seeing an HTTP response.
    if (status <= 0) return unexpected(failure(kNetwork, msg::kNoHttpResponse));
    return LanHTTPResult{status, std::move(state.body), std::nullopt};
}

const PinnedRequest& PinnedTransfer::request() const { return impl_->request; }

// Copies the request and pin, then blocks until curl is done. The curl code goes to finish even on
// failure, since only finish knows the real cause.
LanResult<LanHTTPResult> performPinned(const PinnedRequest& request, const LanPin& pin) {
    auto transfer = PinnedTransfer::make(request, pin);
    if (!transfer) return unexpected(transfer.error());
    CURLcode rc = curl_easy_perform(static_cast<CURL*>((*transfer)->handle()));
    return (*transfer)->finish(static_cast<int>(rc));
}

} // namespace tarn::lan
