/*
 * Builds the health URL from a host and port, and checks the URLs and local paths a caller hands
 * in. Text that needs parsing goes through parseUrl into an owned curl URL handle, and part copies
 * single components out of it. healthUrl and checkLocalFile use curl only to accept or refuse and
 * return their own text, while checkHttpsUrl returns the URL as curl read it. Nothing is shared
 * between calls.
 */
#include "lan/lan_url.h"

#include <curl/curl.h>

#include <memory>
#include <optional>

namespace tarn::lan {

namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlStringDeleter {
    void operator()(char* s) const { curl_free(s); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

UrlHandle parseUrl(const std::string& text, unsigned flags) {
    UrlHandle u(curl_url());
    if (!u) return nullptr;
    // c_str() ends at the first NUL, so curl would judge only the front of the text while the
    // caller kept all of it.
    if (text.find('\0') != std::string::npos) return nullptr;
    if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), flags) != CURLUE_OK) return nullptr;
    return u;
}

std::optional<std::string> part(const UrlHandle& u, CURLUPart which) {
    char* raw = nullptr;
    if (curl_url_get(u.get(), which, &raw, 0) != CURLUE_OK || !raw) return std::nullopt;
    std::unique_ptr<char, CurlStringDeleter> owned(raw);
    return std::string(raw);
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Only s is lowered, and only A to Z, so the prefix must be given in lower case.
bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

} // namespace

LanResult<std::string> healthUrl(std::string_view hostText, std::int64_t port) {
    constexpr std::string_view kBadHost = "Neplatná adresa serveru";
    if (port < 1 || port > 65535) return unexpected(invalidArgument("Neplatný port serveru"));
    std::string_view host = trimBlanks(hostText);
    // These characters would move the host boundary: "user@host" would connect to "host", and
    // "a/b" to "a".
    if (host.empty() || host.find_first_of("/@?#") != std::string_view::npos)
        return unexpected(invalidArgument(kBadHost));
    std::string urlHost;
    // A colon without brackets is taken as IPv6, so "nas:8443" becomes "[nas:8443]" and the parse
    // below refuses it.
    if (host.front() != '[' && host.find(':') != std::string_view::npos) {
        urlHost = "[";
        for (char c : host) {
            if (c == '%')
                urlHost += "%25";
            else
                urlHost.push_back(c);
        }
        urlHost += "]";
    } else {
        urlHost = std::string(host);
    }
    std::string url = "https://" + urlHost + ":" + std::to_string(port) + std::string(kHealthPath);
    // The parse catches what the character check lets through, such as "bad host" or "[::1".
    if (!parseUrl(url, 0)) return unexpected(invalidArgument(kBadHost));
    return url;
}

LanResult<std::string> checkHttpsUrl(std::string_view text) {
    // curl reads "https:///x" as the host "x"; an empty authority is no host.
    if (!startsWithNoCase(text, "https://") || text.size() <= 8 || text[8] == '/')
        return unexpected(invalidArgument(msg::kHttpsOnly));
    // The flag lets curl parse schemes it has no support for, so the scheme has to be compared
    // below.
    auto u = parseUrl(std::string(text), CURLU_NON_SUPPORT_SCHEME);
    if (!u) return unexpected(invalidArgument(msg::kHttpsOnly));
    auto scheme = part(u, CURLUPART_SCHEME); // curl gives it in lower case
    auto host = part(u, CURLUPART_HOST);
    if (!scheme || *scheme != "https" || !host || host->empty()) return unexpected(invalidArgument(msg::kHttpsOnly));
    auto url = part(u, CURLUPART_URL);
    if (!url) return unexpected(invalidArgument(msg::kHttpsOnly));
    return *url;
}

LanResult<std::string> checkLocalFile(std::string_view text) {
    if (!text.empty() && text.front() == '/' && text.find('\0') == std::string_view::npos) return std::string(text);
    if (startsWithNoCase(text, "file:")) {
        auto u = parseUrl(std::string(text), CURLU_NON_SUPPORT_SCHEME);
        if (u) {
            auto scheme = part(u, CURLUPART_SCHEME);
            if (scheme && *scheme == "file") return std::string(text);
        }
    }
    return unexpected(invalidArgument(msg::kFilePath));
}

} // namespace tarn::lan
