/*
 * Leaves the encoding to Qt: FullyEncoded percent-encodes what a URL cannot carry.
 */
#include "core/file_url.h"

#include <QString>
#include <QUrl>

namespace tarn {

std::string fileUrl(const std::filesystem::path& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path.string())).toString(QUrl::FullyEncoded).toStdString();
}

} // namespace tarn
