/*
 * Turns asset URL text into the strings used for keys, file extensions and log lines, and tests
 * the shape of such text. The functions share no state and return copies, so a caller's buffer may
 * go away afterwards. Only the key goes through QUrl; the other URL functions cut or scan the raw
 * text and so answer for malformed input as well.
 */
#include "assets/asset_key.h"

#include <QUrl>

#include <cctype>
#include <charconv>

namespace tarn::previs {

std::string assetKey(std::string_view url) {
    const QString text = QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size()));
    const QUrl parsed(text, QUrl::StrictMode);
    // Text that strict parsing rejects becomes its own key, query included.
    if (!parsed.isValid()) return std::string(url);
    const QString key = parsed.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment).toString(QUrl::FullyEncoded);
    if (key.isEmpty()) return std::string(url);
    return key.toStdString();
}

std::string urlPathExtension(std::string_view url) {
    std::string_view rest = url.substr(0, url.find_first_of("?#"));
    if (const auto scheme = rest.find("://"); scheme != std::string_view::npos) {
        rest.remove_prefix(scheme + 3);
        const auto slash = rest.find('/');
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    }
    const auto slash = rest.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    const auto dot = last.rfind('.');
    // A leading dot marks a hidden file and a trailing dot has nothing after it, so neither yields
    // an extension.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == last.size()) return {};
    return std::string(last.substr(dot + 1));
}

std::string redactedURL(std::string_view url) {
    const auto cut = url.find_first_of("?#");
    return std::string(url.substr(0, cut));
}

bool isFileURL(std::string_view url) {
    constexpr std::string_view scheme = "file:";
    if (url.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != scheme[i]) return false;
    }
    return true;
}

bool parsesAsURL(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = text[i];
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) return false;
    }
    return text.find_first_of(" \t\r\n") == std::string_view::npos;
}

std::string shortestFloatText(float v) {
    char buf[48];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, ec == std::errc() ? end : buf);
    // 2 prints as "2" and becomes "2.0"; "0.1", "1e+20", "inf" and "nan" each contain one of these
    // characters and stay as they are.
    if (s.find_first_of(".eEni") == std::string::npos) s += ".0";
    return s;
}

} // namespace tarn::previs
