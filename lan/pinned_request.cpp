#include "lan/pinned_request.h"

#include <curl/curl.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <memory>
#include <mutex>

#include "core/logger.h"

namespace tarn::lan {

namespace {

const Logger& lanLog() {
    static const Logger log("cz.tarn.app", "lan");
    return log;
}

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct RequestState {
    const LanPin* pin = nullptr;
    CURL* easy = nullptr;
    std::size_t maxBody = 0;
    std::string body;
    bool pinFailed = false;
};

// The leaf certificate's SHA-256 against the pin; false on no leaf.
bool leafMatches(CURL* easy, const LanPin& pin) {
    const curl_tlssessioninfo* info = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || !info ||
        info->backend != CURLSSLBACKEND_GNUTLS || !info->internals)
        return false;
    auto session = static_cast<gnutls_session_t>(info->internals);
    unsigned count = 0;
    const gnutls_datum_t* chain = gnutls_certificate_get_peers(session, &count);
    if (!chain || count == 0) return false;
    std::array<std::uint8_t, 32> digest{};
    if (gnutls_hash_fast(GNUTLS_DIG_SHA256, chain[0].data, chain[0].size, digest.data()) < 0) return false;
    return pin.matches(digest);
}

int onPrereq(void* data, char*, char*, int, int) {
    auto* state = static_cast<RequestState*>(data);
    if (leafMatches(state->easy, *state->pin)) return CURL_PREREQFUNC_OK;
    if (!state->pinFailed) lanLog().log(LogLevel::Error, "LAN: certifikát serveru nesouhlasí s připnutým otiskem");
    state->pinFailed = true;
    return CURL_PREREQFUNC_ABORT;
}

std::size_t onBody(char* data, std::size_t size, std::size_t n, void* user) {
    auto* state = static_cast<RequestState*>(user);
    std::size_t bytes = size * n;
    std::size_t room = state->maxBody - state->body.size();
    // Past the cap the bytes are dropped, not refused: the request still succeeds.
    state->body.append(data, bytes < room ? bytes : room);
    return bytes;
}

} // namespace

LanResult<LanHTTPResult> performPinned(const PinnedRequest& request, const LanPin& pin) {
    initCurlOnce();
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return unexpected(failure(kNetwork, "Nedostatek paměti"));
    RequestState state;
    state.pin = &pin;
    state.easy = easy.get();
    state.maxBody = request.maxBody;

    curl_slist* rawList = nullptr;
    auto append = [&](const std::string& line) {
        if (auto* next = curl_slist_append(rawList, line.c_str())) rawList = next;
    };
    for (const auto& line : headerLines(request.headers)) append(line);
    append("Expect:");
    std::unique_ptr<curl_slist, ListDeleter> list(rawList);

    CURL* c = easy.get();
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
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
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &state);
    if (request.method != "GET") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.deadlineMs) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(*request.deadlineMs));
    if (request.idleSeconds) {
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(*request.idleSeconds));
    }

    CURLcode rc = curl_easy_perform(c);
    if (state.pinFailed) return unexpected(failure(kPinning, msg::kPinMismatch));
    if (rc != CURLE_OK) {
        lanLog().log(LogLevel::Notice, "LAN: požadavek selhal, curl ", static_cast<int>(rc), ": ",
                     errorText[0] ? errorText : curl_easy_strerror(rc));
        return unexpected(failureForCurlCode(static_cast<int>(rc), false));
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status <= 0) return unexpected(failure(kNetwork, msg::kNoHttpResponse));
    return LanHTTPResult{status, std::move(state.body), std::nullopt};
}

} // namespace tarn::lan
