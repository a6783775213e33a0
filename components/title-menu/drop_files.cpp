/*
 * Copies dropped files into a private temporary folder, describes the result as JSON and clears
 * out old folders. Each drop gets a new folder, and copying works through open descriptors for
 * both the source and the folder. An item that cannot be copied is counted and does not stop the
 * rest. The sweep recognises its folders by the same name prefix the copy gives them, so the two
 * must change together.
 */
#include "title-menu/drop_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include <QMimeDatabase>
#include <QUrl>
#include <QUuid>

#include "core/app_paths.h"
#include "core/json_fields.h"

namespace tarn::components {
namespace {

// write may take fewer bytes than offered, so the loop advances past what was taken. An
// interrupted call is repeated, and a result of zero counts as failure because repeating it might
// never finish.
bool writeAllDrop(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool copyDropContents(int in, int out) {
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true; // a temporary copy: no need to wait for the disk
        if (!writeAllDrop(out, buffer, static_cast<std::size_t>(n))) return false;
    }
}

std::optional<std::string> dropMimeOf(const std::string& name) {
    static const QMimeDatabase db;
    // The type comes from the extension alone; the contents are not examined.
    const QMimeType type = db.mimeTypeForFile(QString::fromStdString(name), QMimeDatabase::MatchExtension);
    // The default type is what Qt answers when nothing matches, so it is reported as no type.
    if (!type.isValid() || type.isDefault()) return std::nullopt;
    return type.name().toStdString();
}

// Copies one dropped file into the folder; none when it is skipped.
std::optional<DroppedFile> copyOneDrop(const std::filesystem::path& source, const FileDescriptor& folder,
                                       const std::filesystem::path& folderPath) {
    // Only regular files: a folder, a device or a pipe is not opened for its contents.
    FileDescriptor in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    // The check uses the open descriptor, so the file tested is the one copied even if the path
    // changes meanwhile. O_NONBLOCK lets the open of a pipe without a writer return at once
    // instead of hanging before the check.
    struct stat st {};
    if (!in || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // A path such as "/" has an empty last component, and "one/.." has "..".
    const std::string name = source.filename().string();
    auto out = createFileIn(folder, name); // refuses "", ".", ".." and a name an earlier item took
    if (!out) return std::nullopt;
    // A partly written copy is removed, which also frees its name for a later item of the same
    // drop.
    if (!copyDropContents(in.get(), out->get())) {
        ::unlinkat(folder.get(), name.c_str(), 0);
        return std::nullopt;
    }
    struct stat copied {};
    DroppedFile f;
    f.name = name;
    // The size is that of the copy, not the source, which may have changed since; it is 0 if it
    // cannot be read.
    f.size = ::fstat(out->get(), &copied) == 0 ? static_cast<std::int64_t>(copied.st_size) : 0;
    f.uri = QUrl::fromLocalFile(QString::fromStdString((folderPath / name).string())).toString().toStdString();
    f.mime = dropMimeOf(name);
    return f;
}

} // namespace

// Each source adds either one file or one skip, so the two counts sum to the number of sources,
// and the files keep the drop's order.
DropResult copyDroppedFiles(const std::vector<std::optional<std::filesystem::path>>& sources,
                            const std::filesystem::path& tempRoot) {
    DropResult r;
    const auto folderPath =
        tempRoot / ("tarn-drop-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString());
    // A folder that cannot be made leaves every copy to fail and count.
    FileDescriptor folder;
    // O_NOFOLLOW and O_DIRECTORY make the open fail if a link or something other than a folder
    // stands at that path.
    if (ensurePrivateDirectory(folderPath))
        folder = FileDescriptor(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    for (const auto& source : sources) {
        std::optional<DroppedFile> copy;
        if (source && folder) copy = copyOneDrop(*source, folder, folderPath);
        if (copy)
            r.files.push_back(std::move(*copy));
        else
            ++r.skipped;
    }
    return r;
}

Json dropResultJson(const DropResult& result) {
    Json files = Json::array();
    // mime is written as an explicit null when unknown, so every file object has the same keys.
    for (const auto& f : result.files)
        files.push_back(
            Json{{"uri", f.uri}, {"name", f.name}, {"size", f.size}, {"mime", f.mime ? Json(*f.mime) : Json(nullptr)}});
    return Json{{"files", std::move(files)}, {"skipped", result.skipped}};
}

// Age is the time since the folder itself was last modified, and one exactly at the limit stays. A
// root that cannot be read gives 0.
std::size_t sweepOldDropFolders(const std::filesystem::path& tempRoot, double maxAgeSeconds) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::size_t removed = 0;
    const auto now = fs::file_time_type::clock::now();
    // The error code is shared with the calls in the body; a successful increment clears it, so
    // one unreadable folder does not end the sweep.
    for (fs::directory_iterator it(tempRoot, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // is_directory follows links, so a link to a folder needs its own test to be left alone.
        if (name.rfind("tarn-drop-", 0) != 0 || !it->is_directory(ec) || it->is_symlink(ec)) continue;
        const auto modified = fs::last_write_time(it->path(), ec);
        if (ec || std::chrono::duration<double>(now - modified).count() <= maxAgeSeconds) continue;
        // remove_all answers the largest value on failure; a folder only partly removed is not
        // counted.
        if (fs::remove_all(it->path(), ec) != static_cast<std::uintmax_t>(-1) && !ec) ++removed;
    }
    return removed;
}

} // namespace tarn::components
