/*
 * Fetches an icon for the lock, redraws it as a square and keeps it as a file. LockIconFetcher
 * runs the slow part, download, decoding and PNG encoding, on its own worker, then hands the image
 * to the main thread, which shows it and writes the file. A failed step on the worker ends the job
 * early, so the previous file stays in place. The alive_ flag tells a late main-thread task that
 * its owner is gone.
 */
#include "signin/lock_icon.h"

#include <curl/curl.h>

#include <QBuffer>
#include <QPainter>
#include <QSaveFile>
#include <QUrl>

#include "core/app_paths.h"
#include "core/scheduler.h"
#include "core/thread_pool.h"
#include "core/transfer_error_text.h"

namespace tarn::signin {
namespace {

struct LockIconBody {
    std::string bytes;
    std::size_t max = 0;
    bool over = false;
};

std::size_t lockIconWrite(char* data, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<LockIconBody*>(user);
    std::size_t n = size * count;
    // A body of exactly max bytes passes: with max 10 and 8 held, 2 more fit and 3 set over.
    if (body->bytes.size() + n > body->max) {
        body->over = true;
        return 0; // stops the transfer
    }
    body->bytes.append(data, n);
    return n;
}

} // namespace

bool lockIconAddressAllowed(const std::string& uri) {
    QUrl url(QString::fromStdString(uri), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == "https") return true;
    if (scheme != "http") return false;
    // QUrl gives an IPv6 host without its brackets, so the loopback address compares as ::1.
    const QString host = url.host().toLower();
    return host == "127.0.0.1" || host == "::1" || host == "localhost";
}

Expected<std::string, std::string> fetchLockIconBytes(const std::string& uri, std::size_t maxBytes) {
    if (!lockIconAddressAllowed(uri)) return unexpected(std::string("adresa ikony není povolena"));
    CURL* curl = curl_easy_init();
    if (!curl) return unexpected(std::string("curl"));
    LockIconBody body;
    body.max = maxBytes;
    curl_easy_setopt(curl, CURLOPT_URL, uri.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // The fetcher calls this off the main thread, where curl must not use signals for its
    // timeouts.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    // This limit works on an announced length; lockIconWrite covers bodies that arrive without
    // one.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, lockIconWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    // Checked before rc in general, since the write callback's stop makes curl report a plain
    // write error that would hide the real cause.
    if (body.over || rc == CURLE_FILESIZE_EXCEEDED) return unexpected(std::string("ikona je příliš velká"));
    if (rc != CURLE_OK) return unexpected(transferErrorText(rc));
    if (status < 200 || status > 299) return unexpected("HTTP " + std::to_string(status));
    return std::move(body.bytes);
}

std::optional<QImage> renderLockIcon(const std::string& bytes) {
    QImage decoded = QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()));
    if (decoded.isNull()) return std::nullopt;
    QImage out(kLockIconPixels, kLockIconPixels, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(out.rect(), decoded); // stretched to the square
    p.end();
    return out;
}

std::filesystem::path lockIconFile() { return AppPaths::data() / "tarn-app-lock-icon.png"; }

std::optional<QImage> loadStoredLockIcon(const std::filesystem::path& file) {
    QImage image(QString::fromStdString(file.string()));
    if (image.isNull()) return std::nullopt;
    return image;
}

LockIconFetcher::LockIconFetcher(std::filesystem::path file, std::function<void(const QImage&)> show)
    : file_(std::move(file)),
      show_(std::move(show)),
      worker_(std::make_unique<ThreadPool>("cz.tarn.app.app-lock.icon", 1)) {}

// Lowering the flag first makes a task still queued on the main thread return before it touches
// the members.
LockIconFetcher::~LockIconFetcher() {
    *alive_ = false;
    worker_->shutdown();
}

void LockIconFetcher::fetch(const std::string& uri) {
    if (!lockIconAddressAllowed(uri)) return;
    std::weak_ptr<bool> alive = alive_;
    worker_->post([this, alive, uri] {
        auto bytes = fetchLockIconBytes(uri);
        if (!bytes) return;
        auto icon = renderLockIcon(*bytes);
        if (!icon) return;
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!icon->save(&buffer, "PNG")) return;
        onMain([this, alive, image = *icon, png] {
            auto a = alive.lock();
            if (!a || !*a) return;
            // Shown before the write, so a disk failure does not keep the icon from appearing.
            if (show_) show_(image);
            std::error_code ec;
            std::filesystem::create_directories(file_.parent_path(), ec);
            // QSaveFile writes to a temporary file and replaces the target at commit, so a failed
            // or short write leaves the old icon whole.
            QSaveFile out(QString::fromStdString(file_.string()));
            if (out.open(QIODevice::WriteOnly) && out.write(png) == png.size()) out.commit();
        });
    });
}

} // namespace tarn::signin
