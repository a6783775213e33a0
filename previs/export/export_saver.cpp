/*
 * Copies a finished export or still to a place the user picks, one save at a time. save checks the
 * source and opens the picker; the picker's callback posts the copy to a worker pool, and onMain
 * carries the result back to done. The source is opened once, and that same descriptor is checked
 * and later copied, whatever happens to its path meanwhile. gSaverActive spans all of this, so
 * each way out after it is set must clear it.
 */
#include "export/export_saver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>

#include "core/app_paths.h"
#include "core/scheduler.h"
#include "core/thread_pool.h"
#include "export/export_files.h"

namespace tarn::previs {

namespace {

std::atomic<bool> gSaverActive{false};

ThreadPool& saverPool() {
    static ThreadPool pool("export-save", 1);
    return pool;
}

// The folder is tried as written and with its links resolved, since p comes resolved. The slash
// after the match keeps "previs-export-old" from passing as "previs-export".
bool saverUnder(const fs::path& p, const fs::path& folder) {
    std::error_code ec;
    for (const fs::path& f : {folder.lexically_normal(), fs::weakly_canonical(folder, ec)}) {
        const std::string root = f.string(), s = p.string();
        if (s.size() > root.size() + 1 && s.compare(0, root.size(), root) == 0 && s[root.size()] == '/') return true;
    }
    return false;
}

// A name the file system refuses is the user's to change, not a full disk.
ExportFailure saverFailure(int err) {
    return err == ENAMETOOLONG || err == EINVAL || err == EILSEQ ? ExportFailure::invalid : ExportFailure::noDisk;
}

// Copies the opened source beside the destination and renames it into place.
// The temporary name stays short whatever the chosen name's length.
std::optional<ExportFailure> saverCopy(int from, const fs::path& to) {
    // NAME_MAX counts bytes, so accented names reach it sooner. Without this test a name too long
    // would fail only at the rename, after the whole copy.
    if (to.filename().string().size() > NAME_MAX) return ExportFailure::invalid;
    // The temporary file sits in the destination's folder because a rename works only within one
    // file system.
    const fs::path temp = to.parent_path() / (".partial-" + newExportUuid());
    FileDescriptor out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!out) return saverFailure(errno);
    // The copy must start at the first byte wherever the descriptor's position stands.
    int err = ::lseek(from, 0, SEEK_SET) == 0 ? 0 : errno;
    char buf[1 << 16];
    while (!err) {
        const ssize_t n = ::read(from, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno != EINTR) err = errno;
            continue;
        }
        // A write may take less than asked: of 65,536 bytes it may take 40,000, and the next round
        // sends the other 25,536.
        for (ssize_t done = 0; !err && done < n;) {
            const ssize_t w = ::write(out.get(), buf + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            // A write of 0 bytes would repeat for ever, so it ends the copy as a full disk.
            if (w <= 0) err = w < 0 ? errno : ENOSPC;
            done += w > 0 ? w : 0;
        }
    }
    // The data must reach the disk before the final name points to it, or a crash could leave a
    // damaged file there.
    if (!err && ::fsync(out.get()) != 0) err = errno;
    out.reset();
    std::error_code ec;
    if (!err) fs::rename(temp, to, ec);
    if (!err && ec) err = ec.value();
    if (err) {
        // This overwrites ec, which is why the rename's error was moved to err first. The chosen
        // name is untouched by a failed copy.
        fs::remove(temp, ec);
        return saverFailure(err);
    }
    return std::nullopt;
}

} // namespace

bool ExportSaver::active() { return gSaverActive.load(); }

std::string saveAsName(std::string_view suggestedName, const fs::path& source) {
    std::string name = exportFileName(suggestedName);
    const std::string ext = source.extension().string();
    if (ext.empty() || ext == ".mp4") return name;
    // exportFileName always ends in ".mp4", so four characters are swapped: "Film.mp4" for a PNG
    // still becomes "Film.png".
    return name.substr(0, name.size() - 4) + ext;
}

void ExportSaver::save(std::string_view uri, std::string_view suggestedName, std::shared_ptr<SaveAsPicker> picker,
                       std::function<void(ExportResult<std::string>)> done) {
    // Each answer copies done into its task, because the reference is good only while save runs.
    auto answer = [&done](ExportResult<std::string> r) { onMain([done, r] { done(r); }); };
    if (gSaverActive.load()) return answer(unexpected(ExportFailure::busy));
    if (uri.substr(0, 7) != "file://") return answer(unexpected(ExportFailure::invalid));
    auto opened = openConfined(uri, ConfinedOpen::ReadFile);
    if (!opened) return answer(unexpected(ExportFailure::invalid));
    // Only what the app wrote for the user: exports and stills.
    std::error_code ec;
    // The link behind the open descriptor names the file really held, so the folder check does not
    // rest on the uri's text.
    const fs::path real = fs::read_symlink(opened->procPath(), ec);
    auto exports = exportDirectory();
    if (ec || !((exports && saverUnder(real, *exports)) || saverUnder(real, AppPaths::caches() / "previs-captures")))
        return answer(unexpected(ExportFailure::invalid));
    if (!picker || !picker->hasWindow()) return answer(unexpected(ExportFailure::failed));

    // Set only after the last check, since the early returns above do not clear it.
    gSaverActive = true;
    // Shared by the picker's callback and the copy task, so the descriptor stays open until the
    // last of them is gone.
    auto source = std::make_shared<ConfinedFile>(std::move(*opened));
    picker->present(saveAsName(suggestedName, real),
                    [source, done = std::move(done)](std::optional<fs::path> chosen) mutable {
                        if (!chosen) {
                            gSaverActive = false;
                            // Closing the picker is a normal result, not a failure.
                            done(std::string("cancelled"));
                            return;
                        }
                        saverPool().post([source, to = *chosen, done = std::move(done)]() mutable {
                            const auto failure = saverCopy(source->fd.get(), to);
                            onMain([failure, done = std::move(done)] {
                                // Cleared before done runs, so done may start the next save at
                                // once.
                                gSaverActive = false;
                                if (!failure)
                                    done(std::string("saved"));
                                else
                                    done(unexpected(*failure));
                            });
                        });
                    });
}

} // namespace tarn::previs
