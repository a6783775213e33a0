/*
 * Turns a libcurl result code into a Czech sentence, giving one shared sentence to codes that tell
 * a user the same thing and a numbered fallback to the rest.
 */
#include "core/transfer_error_text.h"

#include <curl/curl.h>

namespace tarn {

std::string transferErrorText(int curlCode) {
    // The interface takes a plain int, so its header needs no curl include; the cast brings back
    // the named constants.
    switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return "Adresa ke stažení není platná";
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST: return "Server se nepodařilo najít";
    case CURLE_COULDNT_CONNECT: return "K serveru se nepodařilo připojit";
    case CURLE_WEIRD_SERVER_REPLY: return "Server odpověděl nesrozumitelně";
    case CURLE_OPERATION_TIMEDOUT: return "Server neodpověděl včas";
    // Handshake, certificate, CA file, issuer, pinned key and certificate status failures all read
    // the same to the user.
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return "Zabezpečené spojení se serverem se nepodařilo ověřit";
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR: return "Spojení se serverem se přerušilo";
    // libcurl reports a response header line past its limit as lack of memory.
    case CURLE_OUT_OF_MEMORY: return "Hlavička odpovědi serveru je příliš velká";
    case CURLE_TOO_MANY_REDIRECTS: return "Server přesměrovává příliš mnohokrát";
    case CURLE_ABORTED_BY_CALLBACK: return "Stahování bylo přerušeno";
    case CURLE_FILESIZE_EXCEEDED: return "Soubor ke stažení je příliš velký";
    case CURLE_WRITE_ERROR: return "Stažená data se nepodařilo zapsat";
    case CURLE_BAD_CONTENT_ENCODING: return "Server poslal data v nesrozumitelném kódování";
    // Keeps the number so that an unlisted code can still be told apart. CURLE_OK, which is 0,
    // would land here as well, so pass only the codes of failed transfers.
    default: return "Stahování selhalo (chyba " + std::to_string(curlCode) + ")";
    }
}

} // namespace tarn
