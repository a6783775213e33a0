/*
 * Recognises audio among dropped files, derives a display name and a plain extension, and copies
 * the chosen file in blocks of up to 1 MiB. The copy goes into a pending file named with the
 * extension from dropExtension, and commitPendingFile takes over once the last byte and the final
 * length are in place. From the moment the pending file exists, errors go through one cleanup
 * lambda that removes it.
 */
#include "audio/audio_drop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include <QMimeDatabase>
#include <QString>

#include "core/grapheme_count.h"

namespace tarn::audio {

bool isAudioFile(const fs::path& file) {
    QMimeDatabase db;
    QMimeType type = db.mimeTypeForFile(QString::fromStdString(file.string()));
    if (!type.isValid()) return false;
    if (type.name().startsWith("audio/")) return true;
    const QStringList parents = type.allAncestors();
    return std::any_of(parents.begin(), parents.end(), [](const QString& p) { return p.startsWith("audio/"); });
}

std::optional<fs::path> firstAudioFile(const std::vector<fs::path>& files) {
    for (const auto& f : files)
        if (isAudioFile(f)) return f;
    return std::nullopt;
}

std::string dropDisplayName(const fs::path& file, const std::optional<std::string>& suggested) {
    std::string name = suggested ? *suggested : file.stem().string();
    return graphemePrefix(name, 200);
}

// "Song.MP3" gives "mp3", while "take.m4a~" stops at the tilde and gives "audio".
std::string dropExtension(const fs::path& file) {
    std::string ext = file.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    if (ext.empty() || ext.size() > 8) return "audio";
    for (char& c : ext) {
        // The character functions are undefined for negative char values, and a locale may accept
        // letters above 127, hence the cast and the range check.
        unsigned char u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) || u > 127) return "audio";
        c = static_cast<char>(std::tolower(u));
    }
    return ext;
}

AudioResult<fs::path> copyIntoLocalDirectory(const fs::path& source) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer.
    FileDescriptor in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!in) return unexpected(AudioFailure::failed);
    struct stat st {};
    // Checking the open descriptor rather than the path means the file tested is the one read
    // below.
    if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return unexpected(AudioFailure::failed);
    if (st.st_size > kMaxDropBytes) return unexpected(AudioFailure::tooBig);
    auto pending = newPendingLocalFile(dropExtension(source));
    if (!pending) return unexpected(AudioFailure::failed);
    const fs::path dest = pending->temp;
    auto fail = [&](AudioFailure f) -> AudioResult<fs::path> {
        removeIfPresent(dest);
        return unexpected(f);
    };
    // Without O_CREAT this opens only a file that already exists, so newPendingLocalFile must have
    // created it.
    FileDescriptor out(::open(dest.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!out) return fail(AudioFailure::failed);
    std::vector<char> buf(1 << 20);
    std::int64_t copied = 0;
    for (;;) {
        ssize_t n = ::read(in.get(), buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(AudioFailure::failed);
        if (n == 0) break;
        copied += n;
        // A file that grows while it is copied stops at the limit plus one byte.
        if (copied > kMaxDropBytes) return fail(AudioFailure::tooBig);
        // Runs of zeros stay holes, so a sparse file stays sparse.
        if (std::all_of(buf.data(), buf.data() + n, [](char c) { return c == 0; })) {
            if (::lseek(out.get(), n, SEEK_CUR) < 0) return fail(AudioFailure::failed);
            continue;
        }
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out.get(), buf.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return fail(AudioFailure::failed);
            done += w;
        }
    }
    // Seeking past the end does not lengthen a file. With 1 MiB of data followed by 1 MiB of
    // zeros, the size is still 1 MiB here, and this sets it to 2 MiB.
    if (::ftruncate(out.get(), copied) != 0) return fail(AudioFailure::failed);
    out.reset();
    auto done = commitPendingFile(*pending);
    if (!done) return fail(AudioFailure::failed);
    return *done;
}

} // namespace tarn::audio
