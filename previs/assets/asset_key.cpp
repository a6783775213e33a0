#include "assets/asset_key.h"

#include <QUrl>

namespace tarn::previs {

std::string assetKey(std::string_view url) {
    const QString text = QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size()));
    const QUrl parsed(text, QUrl::StrictMode);
    if (!parsed.isValid()) return std::string(url);
    const QString key = parsed.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment).toString(QUrl::FullyEncoded);
    if (key.isEmpty()) return std::string(url);
    return key.toStdString();
}

std::string urlPathExtension(std::string_view url) {
    const QUrl parsed(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())));
    const QString path = parsed.path();
    const qsizetype slash = path.lastIndexOf('/');
    const QString last = path.mid(slash + 1);
    const qsizetype dot = last.lastIndexOf('.');
    if (dot <= 0 || dot == last.size() - 1) return {};
    return last.mid(dot + 1).toStdString();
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

} // namespace tarn::previs
