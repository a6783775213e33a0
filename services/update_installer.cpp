/*
 * Checks a downloaded archive, unpacks it into a fresh folder and hands over to a shell script
 * that swaps the installed files once the running process has ended. installUpdate drives it:
 * checksum and signature first, then the work folder, the extraction, checks of the unpacked tree
 * and of write access, and last the detached script. An error at one step stops the rest and
 * removes the work folder; once the script has started, the folder and the archive are the
 * script's to remove. The script reports through the status file, which takeUpdateStatus reads and
 * deletes.
 */
#include "services/update_installer.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>

#include "core/app_paths.h"
#include "core/logger.h"
#include "core/system_error_text.h"
#include "security/crypto.h"

namespace tarn::services {

namespace {

const Logger& updateLog() {
    static const Logger log("cz.tarn.app", "TarnUpdater");
    return log;
}

Error installError(std::string message) { return Error{"E_INSTALL", std::move(message)}; }

Error installSystemError(std::string_view what, const fs::path& path, int err) {
    return systemError("E_INSTALL", what, path, err, updateLog());
}

// A relative path of plain names: no root, no "..", nothing empty after normalising.
bool updateRelativePathIsPlain(const std::string& path) {
    if (path.empty() || path.front() == '/') return false;
    // Compared part by part, not as text: "a/../b" is refused, while a plain name such as "a..b"
    // passes. The trailing slash of a folder entry gives an empty last part, which passes too.
    for (const auto& part : fs::path(path)) {
        if (part == "..") return false;
    }
    return true;
}

} // namespace

Result<std::array<std::uint8_t, 32>> sha256File(const fs::path& file) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before the file type
    // below could refuse it.
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    // errno belongs to whichever call failed: when the open fails, fstat is not run and cannot
    // overwrite it.
    if (!fd || ::fstat(fd.get(), &st) != 0)
        return unexpected(installSystemError("Aktualizaci nelze otevřít", file, errno));
    if (!S_ISREG(st.st_mode)) return unexpected(installError("Aktualizaci nelze přečíst: nejde o běžný soubor"));
    security::Sha256Hasher hasher;
    std::vector<std::uint8_t> chunk(4u << 20);
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
        // A signal that interrupts the read is no error; the same chunk is simply asked for again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return unexpected(installSystemError("Aktualizaci nelze přečíst", file, errno));
        // Zero bytes is the end of the file, so an empty file still yields a digest, that of no
        // input.
        if (n == 0) break;
        hasher.update(std::span(chunk.data(), static_cast<std::size_t>(n)));
    }
    return hasher.finish();
}

Result<std::string> sha256Hex(const fs::path& file) {
    auto digest = sha256File(file);
    if (!digest) return unexpected(digest.error());
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : *digest) {
        // High half of the byte first: 0xa5 gives digits[10] and digits[5], so "a5".
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

Result<void> extractUpdateArchive(const fs::path& archive, const fs::path& dest, const ExtractLimits& limits) {
    using ReadPtr = std::unique_ptr<struct archive, int (*)(struct archive*)>;
    // Both handles carry their libarchive free function, so each early return below releases them.
    // The entry filled in by the loop belongs to the reader and is not freed here.
    ReadPtr in(archive_read_new(), archive_read_free);
    ReadPtr out(archive_write_disk_new(), archive_write_free);
    // Zip is the one format switched on; an archive of another kind ends in an error instead of
    // being unpacked.
    archive_read_support_format_zip(in.get());
    // libarchive's own guards as well as the checks below (the names it
    // writes are absolute: `dest` joined with the checked relative name).
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                  ARCHIVE_EXTRACT_NO_OVERWRITE);
    auto fail = [](std::string why) { return unexpected(Error{"E_INSTALL", std::move(why)}); };
    if (archive_read_open_filename(in.get(), archive.c_str(), 1 << 16) != ARCHIVE_OK) {
        return fail(std::string("archiv nelze otevřít: ") + archive_error_string(in.get()));
    }
    // Both counters run over the whole archive, so many small entries reach the limits just as one
    // huge entry does.
    std::uint64_t total = 0;
    std::size_t entries = 0;
    archive_entry* entry = nullptr;
    for (;;) {
        const int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        // Anything but a clean OK ends the extraction, libarchive's warnings included, so a
        // half-understood entry is not written.
        if (r != ARCHIVE_OK) return fail(std::string("poškozený archiv: ") + archive_error_string(in.get()));
        // Counted before the comparison: with a limit of 100000 the 100000th entry is still
        // accepted and the next one refused.
        if (++entries > limits.maxEntries) return fail("archiv má příliš mnoho položek");
        const char* raw = archive_entry_pathname(entry);
        // libarchive may return null for a name it cannot give; that becomes an empty name, which
        // the path check refuses.
        const std::string name = raw ? raw : "";
        if (!updateRelativePathIsPlain(name)) return fail("nepovolená cesta v archivu: " + name);
        if (archive_entry_hardlink(entry)) return fail("pevný odkaz v archivu: " + name);
        const auto type = archive_entry_filetype(entry);
        if (type == AE_IFLNK) {
            // A target may only lead down from the link's own folder: judged alone, links with ".."
            // could climb out together (b → "..", then share → "b/../.."), here or where the swap copies them.
            const char* target = archive_entry_symlink(entry);
            // The target is held to the same rule as a name: "lib/x" passes, while "../x" and "/x"
            // are refused.
            if (!target || !updateRelativePathIsPlain(target)) return fail("odkaz mimo aktualizaci: " + name);
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return fail("nepovolený typ souboru v archivu: " + name);
        }
        // Executable bits stay; set-id bits and others' write never.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
        // The entry's own name is replaced, so the disk writer puts it under dest whatever the
        // current folder of the process is. This must follow the check of the name: joining an
        // absolute name with "/" would drop dest altogether.
        archive_entry_set_pathname(entry, (dest / name).c_str());
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK) {
            return fail(std::string("zápis selhal: ") + archive_error_string(out.get()));
        }
        // Folders and links are complete with their header; only regular files have data blocks to
        // copy.
        if (type == AE_IFREG) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            for (;;) {
                const int d = archive_read_data_block(in.get(), &block, &size, &offset);
                if (d == ARCHIVE_EOF) break;
                if (d != ARCHIVE_OK) return fail(std::string("poškozený archiv: ") + archive_error_string(in.get()));
                // Counted as unpacked, whatever the header claims.
                total += size;
                // Checked before the block is written, so no more than maxBytes of file data
                // reaches the disk. Exactly maxBytes is still accepted.
                if (total > limits.maxBytes) return fail("archiv se rozbaluje na příliš mnoho dat");
                if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK) {
                    return fail(std::string("zápis selhal: ") + archive_error_string(out.get()));
                }
            }
        }
        // Errors that show up only when the file is completed surface here, while the entry's name
        // is still the current one.
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) {
            return fail(std::string("zápis selhal: ") + archive_error_string(out.get()));
        }
    }
    // The free function in the deleter would drop this result, so the writer is closed by hand. An
    // error at this last step must fail the extraction as well.
    if (archive_write_close(out.get()) != ARCHIVE_OK) {
        return fail(std::string("zápis selhal: ") + archive_error_string(out.get()));
    }
    return {};
}

Result<fs::path> runningInstallPrefix() {
    std::error_code ec;
    // The link is resolved to the real program file, so a start through a symbolic link still
    // finds the true install: "/opt/tarn/bin/tarn" gives the prefix "/opt/tarn".
    const fs::path exe = fs::canonical("/proc/self/exe", ec);
    if (ec || exe.parent_path().filename() != "bin") {
        return unexpected(installError("Tarn neběží z instalace (make install), aktualizovat ji nelze"));
    }
    return exe.parent_path().parent_path();
}

// Builds the text only; prepareUpdate writes it to a file and starts it. One round of the wait
// loop sleeps 0.3 s, so 60 seconds become 60 * 10 / 3 = 200 rounds, and a wait of zero or less
// still gets one.
std::string swapScriptText(pid_t pid, int waitSeconds) {
    // Only the two numbers are put into the text; every path arrives as an
    // argument and is used quoted.
    const std::string rounds = std::to_string(std::max(1, waitSeconds * 10 / 3));
    // Gives "bin/tarn share/tarn". The script's loops split this list at spaces, so an item must
    // not contain a space or a character special to the shell.
    std::string items;
    for (const auto& i : updateItems()) items.append(items.empty() ? "" : " ").append(i);
    // The order limits what a failure can spoil. All new files are first copied beside the old
    // ones as ".new", while the install is still whole; then the old ones become ".old", and only
    // then do the new ones take their names, both by moves within one folder. restore works from
    // any of these stages, because it touches an item only when its ".old" exists. When the wait
    // runs out nothing has been changed, so that branch reports the failure without restoring or
    // relaunching. The ".old" files are deleted last, after the start has been judged.
    return R"SH(#!/bin/sh
# Replaces the install once the program has ended; keeps the old files until
# the new program has started, and puts them back when a step fails. The work
# folder and the archive go on every exit, a failed one too.
# 1 prefix, 2 new files, 3 work folder, 4 archive, 5 log, 6 status file.
LOG="$5"
( : > "$LOG" ) 2>/dev/null || LOG=/dev/null
exec >>"$LOG" 2>&1
APP="$1"; NEW_SRC="$2"; WORK="$3"; ZIP="$4"; STATUS="$6"
WATCH=
# The watcher of a started program goes first (the program runs on), so that
# nothing writes into the work folder while it is removed.
cleanup() {
  if [ -n "$WATCH" ]; then /bin/kill -9 "$WATCH" 2>/dev/null; wait "$WATCH" 2>/dev/null; fi
  /bin/rm -rf "$WORK" "$ZIP"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM
ITEMS=")SH" +
           items + R"SH("
report() { printf '%s\n%s\n' "$1" "$2" > "$STATUS.tmp" && /bin/mv -f "$STATUS.tmp" "$STATUS"; }
start_tarn() { ( "$APP/bin/tarn" </dev/null >/dev/null 2>&1; echo $? > "$WORK/exit-status" ) & WATCH=$!; }
restore() {
  for i in $ITEMS; do
    /bin/rm -rf "$APP/$i.new"
    if [ -e "$APP/$i.old" ] || [ -L "$APP/$i.old" ]; then /bin/rm -rf "$APP/$i" && /bin/mv "$APP/$i.old" "$APP/$i"; fi
  done
}
# The old program comes back without a watcher: the work folder goes at exit,
# and a watcher killed then might not have started the program yet.
relaunch() { "$APP/bin/tarn" </dev/null >/dev/null 2>&1 & }
fail() { echo "$1"; restore; report failed "$1"; relaunch; exit 1; }
n=0
while /bin/kill -0 )SH" +
           std::to_string(pid) +
           R"SH( 2>/dev/null; do
  n=$((n + 1))
  if [ "$n" -gt )SH" +
           rounds +
           R"SH( ]; then echo "aplikace neskončila — ponechávám původní verzi"; report failed "Aplikace neskončila, aktualizace nebyla nasazena"; exit 1; fi
  /bin/sleep 0.3
done
for i in $ITEMS; do /bin/rm -rf "$APP/$i.new" "$APP/$i.old"; done
for i in $ITEMS; do
  /bin/cp -R "$NEW_SRC/$i" "$APP/$i.new" || fail "kopie nové verze selhala — ponechávám původní verzi"
done
for i in $ITEMS; do
  if [ -e "$APP/$i" ] || [ -L "$APP/$i" ]; then /bin/mv "$APP/$i" "$APP/$i.old" || fail "přesun staré verze selhal — ponechávám původní verzi"; fi
done
for i in $ITEMS; do /bin/mv "$APP/$i.new" "$APP/$i" || fail "nasazení nové verze selhalo — rollback"; done
report ok ""
/bin/rm -f "$WORK/exit-status"
start_tarn
# Started means still running after 3 s, or ended with status 0.
n=0
while [ "$n" -lt 10 ] && [ ! -s "$WORK/exit-status" ]; do /bin/sleep 0.3; n=$((n + 1)); done
if [ -s "$WORK/exit-status" ] && [ "$(cat "$WORK/exit-status")" != 0 ]; then
  fail "spuštění nové verze selhalo — rollback"
fi
/bin/sleep 5
for i in $ITEMS; do /bin/rm -rf "$APP/$i.old"; done
)SH";
}

Result<void> verifyUpdateArchive(const fs::path& archive, const std::string& expectedSha256,
                                 std::span<const std::uint8_t> signature, std::span<const std::uint8_t> publisherKey) {
    // The file is hashed once and the same digest serves both checks, so checksum and signature
    // speak of the same bytes.
    auto digest = sha256File(archive);
    if (!digest) return unexpected(digest.error());
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (auto b : *digest) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    std::string expected = expectedSha256;
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold.
    std::transform(expected.begin(), expected.end(), expected.begin(), [](unsigned char c) { return std::tolower(c); });
    // The whole strings are compared, so an expected value that is empty or of another length
    // cannot match.
    if (hex != expected) return unexpected(installError("Stažený soubor je poškozený (kontrolní součet nesedí)"));
    // The signature covers the raw 32 bytes, not the hexadecimal text. A key that cannot be read
    // ends in the same refusal as a wrong signature.
    const auto key = security::P256PublicKey::fromX963(publisherKey);
    if (!key || !key->verifyDigestDer(*digest, signature)) {
        return unexpected(installError("Aktualizace nemá platný podpis"));
    }
    return {};
}

namespace {

// Steps 3 to 9 of an installation, in its work folder.
Result<void> prepareUpdate(const InstallRequest& r, const fs::path& work) {
    // 3. Unpack, confined to the work folder.
    if (::mkdir((work / "files").c_str(), 0700) != 0)
        return unexpected(installSystemError("Složku pro aktualizaci nelze vytvořit", work, errno));
    // The exact reason goes to the log, and the caller gets a general message.
    if (auto unpacked = extractUpdateArchive(r.archive, work / "files", r.limits); !unpacked) {
        updateLog().error("Rozbalení aktualizace selhalo: ", unpacked.error().message);
        return unexpected(installError("Rozbalení aktualizace selhalo"));
    }
    // 4. The new install: "tarn/bin/tarn" as a regular executable file and the "tarn/share/tarn" folder.
    const fs::path root = work / "files" / "tarn";
    struct stat st {};
    // lstat does not follow links, so a symbolic link in place of the program or of the share
    // folder is refused. The second call reuses st, which is why the file's mode has to be tested
    // before it.
    if (::lstat((root / "bin/tarn").c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR) ||
        ::lstat((root / "share/tarn").c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return unexpected(installError("V aktualizaci chybí aplikace"));
    }
    // 7. The folders the swap writes into.
    for (const auto& item : updateItems()) {
        // For the prefix "/opt/tarn" these are "/opt/tarn/bin" and "/opt/tarn/share". Renaming and
        // deleting need write access to the containing folder, so that is what is tested, before
        // the program is asked to end.
        const fs::path parent = (r.prefix / item).parent_path();
        struct stat pst {};
        if (::stat(parent.c_str(), &pst) != 0 || !S_ISDIR(pst.st_mode) || ::access(parent.c_str(), W_OK) != 0) {
            return unexpected(
                installError("Aplikaci nelze aktualizovat — chybí oprávnění zapisovat do složky s aplikací"));
        }
    }
    // 8. The script, readable by the user only.
    const fs::path script = work / "swap.sh";
    // The script lies in the work folder, so whoever removes that folder removes the script with
    // it.
    if (auto written = writeFileAtomically(script, swapScriptText(r.waitForPid, r.waitSeconds),
                                           fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);
        !written) {
        return unexpected(Error{"E_INSTALL", written.error().message});
    }
    // 9. Started detached: it outlives this process.
    const QStringList args{QString::fromStdString(script.string()),
                           QString::fromStdString(r.prefix.string()),
                           QString::fromStdString(root.string()),
                           QString::fromStdString(work.string()),
                           QString::fromStdString(r.archive.string()),
                           QString::fromStdString((r.temporary / "tarn-update.log").string()),
                           QString::fromStdString(r.statusFile.string())};
    // The first argument is the script itself, its $0; the others become $1 to $6 in the order the
    // script's header lists. Success only means that the shell was started: whatever happens later
    // is known from the status file alone.
    if (!QProcess::startDetached("/bin/sh", args)) {
        return unexpected(installError("Instalační skript se nepodařilo spustit"));
    }
    return {};
}

} // namespace

Result<void> installUpdate(const InstallRequest& r) {
    // 1. Checksum and the publisher's signature, before anything is unpacked.
    if (auto verified = verifyUpdateArchive(r.archive, r.expectedSha256, r.signature, r.publisherKey); !verified) {
        return verified;
    }
    // 2. A private work folder in the user's own temporary folder.
    const fs::path work =
        r.temporary / ("tarn-update-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString());
    // mkdir fails when the name already exists, so the folder is known to be new and empty, and
    // mode 0700 closes it to other users.
    if (::mkdir(work.c_str(), 0700) != 0)
        return unexpected(installSystemError("Složku pro aktualizaci nelze vytvořit", work, errno));
    auto prepared = prepareUpdate(r, work);
    // A refused update leaves nothing behind; one that is on its way is the script's to clean up.
    if (!prepared) {
        std::error_code ec;
        // A failed removal is ignored, so the caller still gets the error that stopped the update.
        fs::remove_all(work, ec);
    }
    return prepared;
}

std::optional<UpdateStatus> takeUpdateStatus(const fs::path& statusFile) {
    std::ifstream in(statusFile);
    if (!in) return std::nullopt;
    std::string first, message;
    std::getline(in, first);
    std::getline(in, message);
    // Closed before the removal, as the contents are already held in the two strings.
    in.close();
    std::error_code ec;
    // Removed before the contents are judged, so an unreadable status does not come back at each
    // start.
    fs::remove(statusFile, ec);
    // An empty file or an unknown first word counts as no status. "failed" followed by a line of
    // text gives ok = false with that text as the message.
    if (first != "ok" && first != "failed") return std::nullopt;
    return UpdateStatus{first == "ok", message};
}

} // namespace tarn::services
