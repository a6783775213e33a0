/*
 * Tests the updater with real archives, a loopback HTTP server, a JavaScript runtime and a swap
 * script working on a temporary install. A typical test builds the fixture, packs an update with
 * writeZip, serves it signed and calls downloadAndInstall from JavaScript, whose outcome comes
 * back as a string. The swap itself happens later in another process, so it is judged by polling
 * files: "ran" and "seen", written by the fake programs, and the status file. Killing the child
 * that plays the old program lets the swap begin. The URL, checksum and extraction rules are
 * tested directly, without the fixture.
 */
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <QProcess>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "assets/loopback_http_server.h"
#include "core/logger.h"
#include "host/test_modules.h"
#include "host/wrong_type_test_support.h"
#include "security/crypto.h"
#include "services/services_test_support.h"
#include "services/updater.h"
#include "testing/temp_dir.h"

namespace tarn::services {
namespace {

using testing::ServicesRuntime;
using LoopbackHttpServerResponse = previs::testing::LoopbackHttpServer::Response;

// One archive entry; a name alone gives an empty regular file with mode 0644. For a link the data
// stays unused, and link is written as a hard link's target when hardlink is set, otherwise as a
// symlink's when the type is AE_IFLNK.
struct ZipEntry {
    ZipEntry(std::string name, std::string data = {}, mode_t type = AE_IFREG, std::string link = {},
             bool hardlink = false, int perm = 0644)
        : name(std::move(name)),
          data(std::move(data)),
          type(type),
          link(std::move(link)),
          hardlink(hardlink),
          perm(perm) {}
    std::string name;
    std::string data;
    mode_t type = AE_IFREG;
    std::string link;      // symlink target
    bool hardlink = false; // link names another entry
    int perm = 0644;
};

// Writes the entries in the order given, so that a case can put a link before the file that passes
// through it. A failed ASSERT here ends only this helper, not the test that called it.
void writeZip(const std::filesystem::path& file, const std::vector<ZipEntry>& entries) {
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    ASSERT_EQ(archive_write_open_filename(a, file.c_str()), ARCHIVE_OK);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, e.perm);
        if (e.hardlink)
            archive_entry_set_hardlink(entry, e.link.c_str());
        else if (e.type == AE_IFLNK)
            archive_entry_set_symlink(entry, e.link.c_str());
        // libarchive takes the body's length from the header, so the size must be set before the
        // header is written. Folders and links have no body and declare 0.
        archive_entry_set_size(entry, e.type == AE_IFREG && !e.hardlink ? la_int64_t(e.data.size()) : 0);
        archive_write_header(a, entry);
        if (e.type == AE_IFREG && !e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
        archive_entry_free(entry);
    }
    // Closing writes the zip's central directory, so the file is complete only after this call.
    archive_write_close(a);
    archive_write_free(a);
}

// A file that is missing or cannot be opened reads as an empty string. The polling tests rely on
// this: they compare the contents of "ran" before any program has created it.
std::string readAll(const std::filesystem::path& f) {
    std::ifstream in(f, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(UpdaterRules, UrlRuleAndChecksum) {
    const std::vector<std::pair<std::string, bool>> urls = {
        {"https://example.com/tarn.zip", true},
        {"https://10.0.0.1:8443/u.zip", true},
        {"http://127.0.0.1/u.zip", true},
        {"http://127.0.0.1:8080/u.zip", true},
        {"http://localhost/u.zip", true},
        {"http://example.com/u.zip", false},
        {"http://127.0.0.2/u.zip", false},
        {"ftp://example.com/u.zip", false},
        {"file:///tmp/u.zip", false},
        {"example.com/u.zip", false},
        {"", false},
        {"http://localhost.evil.com/u.zip", false},
    };
    for (const auto& [url, ok] : urls) EXPECT_EQ(updateUrlAllowed(url), ok) << url;

    testutil::TempDir dir;
    // The temporary stream is closed at the end of the statement, so the three bytes are on disk
    // before the next line hashes them.
    std::ofstream(dir / "abc") << "abc";
    EXPECT_EQ(*sha256Hex(dir / "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_FALSE(sha256Hex(dir / "missing"));
}

// Each refused case breaks one rule, and the first case shows that ordinary folders, modes and
// inner links still pass. For the chain of links, "tarn/b/../.." read as plain text is the output
// folder itself; on disk b already is the output folder, so "b/.." is its parent. Judging each
// link by its text alone would therefore miss it.
TEST(UpdaterArchive, RefusesEntriesThatLeaveTheFolderOrGrowTooLarge) {
    struct Case {
        const char* name;
        std::vector<ZipEntry> entries;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"plain files, folders and an inner link",
         {{"tarn/", "", AE_IFDIR},
          {"tarn/bin/tarn", "#!/bin/sh\n", AE_IFREG, "", false, 0755},
          {"tarn/share/tarn/main.jsbundle", "x"},
          {"tarn/share/tarn/alias", "", AE_IFLNK, "main.jsbundle"}},
         true},
        {"parent folder", {{"../evil", "x"}}, false},
        {"parent inside the path", {{"tarn/../../evil", "x"}}, false},
        {"absolute path", {{"/tmp/tarn-evil", "x"}}, false},
        {"link out of the folder", {{"tarn/ln", "", AE_IFLNK, "../../../etc"}}, false},
        {"absolute link", {{"tarn/ln", "", AE_IFLNK, "/etc/passwd"}}, false},
        {"write through a link", {{"tarn/ln", "", AE_IFLNK, "."}, {"tarn/ln/../../x", "x"}}, false},
        // Each inside when judged alone; together share leads to the folder's parent.
        {"a chain of links", {{"tarn/b", "", AE_IFLNK, ".."}, {"tarn/share", "", AE_IFLNK, "b/../.."}}, false},
        {"size bomb", {{"zeros", std::string(3 << 20, '\0')}}, false},
    };
    for (const auto& c : cases) {
        testutil::TempDir dir;
        std::filesystem::create_directory(dir / "out");
        writeZip(dir / "a.zip", c.entries);
        // The limit of 1 << 20 lies below the 3 << 20 zero bytes of the size bomb, which compress
        // to a small archive, so the size of the zip file alone would not reveal it.
        auto r = extractUpdateArchive(dir / "a.zip", dir / "out", ExtractLimits{1 << 20, 100});
        EXPECT_EQ(bool(r), c.ok) << c.name << (r ? "" : ": " + r.error().message);
        EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "evil")) << c.name;
    }
    testutil::TempDir dir;
    std::filesystem::create_directory(dir / "out");
    // The mode asks for set-user-id and write access for everybody: 04777 without 04000 is 0777,
    // and without the write bits 022 it is the expected 0755.
    writeZip(dir / "a.zip", {{"tarn/bin/tarn", "#!/bin/sh\n", AE_IFREG, "", false, 04777}});
    ASSERT_TRUE(extractUpdateArchive(dir / "a.zip", dir / "out"));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "out/tarn/bin/tarn").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << "no set-id bits, nobody else writes";
}

// An install in a temporary prefix, an update served from the loopback
// server, and the old program played by a child process the script waits for.
struct UpdaterFixture {
    // Members are destroyed in reverse order, so the runtime declared last goes first, while the
    // counter, server and folders that its module may still use exist. The paths below are built
    // from this folder, so it has to stay first.
    testutil::TempDir dir;
    std::filesystem::path prefix = dir / "prefix";
    std::filesystem::path tmp = dir / "tmp";
    std::filesystem::path status = dir / "status";
    previs::testing::LoopbackHttpServer server;
    // A fresh key for each fixture: its public half replaces the built-in publisher's key in the
    // options, which lets serve() sign updates that the module accepts.
    security::P256PrivateKey key = *security::P256PrivateKey::generate();
    QProcess oldProcess;
    int quits = 0;
    ServicesRuntime r;

    // A program that notes the status file it found and that it ran.
    std::string program(const std::string& name, int exitCode = 0) const {
        // "seen" is overwritten by each run and "ran" is appended to. After a rollback "ran"
        // therefore shows the order of the runs, and "seen" shows the status as the last program
        // found it.
        return "#!/bin/sh\ncat '" + status.string() + "' > '" + (prefix / "seen").string() + "' 2>/dev/null\necho " +
               name + " >> '" + (prefix / "ran").string() + "'\nexit " + std::to_string(exitCode) + "\n";
    }

    // Builds the install, starts the process to wait for and registers the module. The adjust
    // callback runs after the defaults are set and before the options are copied into the module's
    // factory; a change made later would not reach the module.
    explicit UpdaterFixture(const std::function<void(UpdaterOptions&)>& adjust = {}) {
        std::filesystem::create_directories(prefix / "bin");
        std::filesystem::create_directories(prefix / "share/tarn");
        std::filesystem::create_directories(tmp);
        std::ofstream(prefix / "bin/tarn") << program("old");
        std::filesystem::permissions(prefix / "bin/tarn", std::filesystem::perms::owner_all);
        std::ofstream(prefix / "share/tarn/main.jsbundle") << "old bundle";
        oldProcess.start("/bin/sleep", {"30"});
        // QProcess reports a process id of 0 until the child runs, and 0 in waitForPid would mean
        // the test program itself.
        oldProcess.waitForStarted();
        UpdaterOptions o;
        o.prefix = prefix;
        o.temporary = tmp;
        o.statusFile = status;
        o.publisherKey = *key.publicX963();
        o.waitForPid = static_cast<pid_t>(oldProcess.processId());
        o.waitSeconds = 20;
        // Replaces the normal quit, which would end the test program, by a counter.
        o.quit = [this] { ++quits; };
        if (adjust) adjust(o);
        r.registry.registerModule("TarnUpdater", [o] { return std::make_unique<TarnUpdaterModule>(o); });
        r.start();
    }
    ~UpdaterFixture() {
        oldProcess.kill();
        oldProcess.waitForFinished();
    }

    // Serves `zip` under `path` with a signature by `signer` (the publisher's when null).
    void serve(const std::string& path, const std::filesystem::path& zip,
               const security::P256PrivateKey* signer = nullptr) {
        // The signature covers the exact bytes of the archive and is served as raw DER beside it,
        // under the ".sig" name that the module asks for.
        const std::string bytes = readAll(zip);
        const auto sig = (signer ? signer : &key)
                             ->signDer(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        server.route(path, {200, bytes});
        server.route(path + ".sig", {200, std::string(sig->begin(), sig->end())});
    }

    // Packs an update with the same bin and share/tarn layout as the prefix, under a top folder
    // "tarn". A non-zero exitCode makes a program that runs but counts as unable to start.
    std::filesystem::path update(const std::string& name, int exitCode = 0) {
        auto zip = dir / (name + ".zip");
        writeZip(zip, {{"tarn/bin/tarn", program(name, exitCode), AE_IFREG, "", false, 0755},
                       {"tarn/share/tarn/main.jsbundle", name + " bundle"}});
        return zip;
    }

    // The call's outcome as "resolved" or "code|message".
    std::string install(const std::string& url, const std::string& sha) {
        // The result is cleared first, so that an earlier call's outcome cannot satisfy the wait.
        // The strings are pasted into single-quoted JavaScript without escaping and must not
        // contain quotes or backslashes.
        r.eval("out = undefined; Tarn.modules.TarnUpdater.downloadAndInstall('" + url + "', '" + sha +
               "').then(() => out = 'resolved', e => out = e.code + '|' + e.message); 'ok'");
        if (!r.waitFor("out !== undefined")) return "timeout";
        return r.eval("out");
    }
};

// The file must exist: the checksum is dereferenced without a test.
std::string shaOf(const std::filesystem::path& f) { return *sha256Hex(f); }

// What runs of the updater left in its temporary folder ("tarn-update-…" archives and work folders).
std::vector<std::string> updateLeftovers(const std::filesystem::path& tmp) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(tmp)) {
        const std::string name = e.path().filename().string();
        // The hyphen at the end of the prefix matters: "tarn-update.log" is not counted as a
        // leftover.
        if (name.starts_with("tarn-update-")) names.push_back(name);
    }
    // A directory is listed in no particular order; sorting lets tests compare the whole list.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(UpdaterInstall, SwapsAfterTheOldProcessEndsAndTheNewProgramReadsTheStatus) {
    UpdaterFixture f;
    const auto zip = f.update("new");
    f.serve("/u.zip", zip);
    std::string sha = shaOf(zip);
    for (auto& c : sha) c = static_cast<char>(std::toupper(c)); // any case
    f.r.eval(
        "var fractions = []; Tarn.modules.TarnUpdater.addListener('onProgress', e => fractions.push(e.fraction));");
    EXPECT_EQ(f.install(f.server.url("/u.zip"), sha), "resolved");
    // The promise resolves before the program is told to quit, so the quit has to be waited for.
    ASSERT_TRUE(host::test::waitUntil([&] { return f.quits == 1; }, 5000));
    EXPECT_EQ(f.r.eval("fractions.length > 0 && fractions[fractions.length - 1] === 1"), "true");
    // Nothing is swapped while the old program runs.
    QThread::msleep(700);
    EXPECT_EQ(readAll(f.prefix / "share/tarn/main.jsbundle"), "old bundle");
    f.oldProcess.kill();
    ASSERT_TRUE(host::test::waitUntil([&] { return readAll(f.prefix / "ran") == "new\n"; }, 20000))
        << readAll(f.prefix / "ran");
    EXPECT_EQ(readAll(f.prefix / "share/tarn/main.jsbundle"), "new bundle");
    // The status has the outcome on its first line and a message on its second, which is empty
    // after a success. The new program only copies the file, so it is still there for
    // takeUpdateStatus below, which reads and removes it.
    EXPECT_EQ(readAll(f.prefix / "seen"), "ok\n\n");
    const auto status = takeUpdateStatus(f.status);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->ok);
    EXPECT_FALSE(std::filesystem::exists(f.status));
}

// The update is valid in every check made before the swap; only running it shows the failure, by
// exit code 3. Program, bundle and status are then all checked, since a rollback of only some
// files would leave a mixed install.
TEST(UpdaterInstall, ANewProgramThatCannotStartIsRolledBack) {
    UpdaterFixture f;
    const auto zip = f.update("broken", 3);
    f.serve("/u.zip", zip);
    EXPECT_EQ(f.install(f.server.url("/u.zip"), shaOf(zip)), "resolved");
    f.oldProcess.kill();
    // The broken one ran once, then the old one again.
    ASSERT_TRUE(host::test::waitUntil([&] { return readAll(f.prefix / "ran") == "broken\nold\n"; }, 20000))
        << readAll(f.prefix / "ran");
    EXPECT_EQ(readAll(f.prefix / "share/tarn/main.jsbundle"), "old bundle");
    EXPECT_NE(readAll(f.prefix / "bin/tarn").find("echo old"), std::string::npos);
    EXPECT_EQ(readAll(f.prefix / "seen"), "failed\nspuštění nové verze selhalo — rollback\n");
    // The script's work folder and the archive go with it.
    EXPECT_TRUE(host::test::waitUntil([&] { return updateLeftovers(f.tmp).empty(); }, 5000));
}

TEST(UpdaterInstall, AProgramThatDoesNotEndKeepsItsVersionAndLeavesNothing) {
    UpdaterFixture f([](UpdaterOptions& o) { o.waitSeconds = 1; });
    const auto zip = f.update("new");
    f.serve("/u.zip", zip);
    EXPECT_EQ(f.install(f.server.url("/u.zip"), shaOf(zip)), "resolved");
    // The old program goes on running: the script gives up after a second.
    ASSERT_TRUE(host::test::waitUntil([&] { return std::filesystem::exists(f.status); }, 10000));
    const auto status = takeUpdateStatus(f.status);
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->ok);
    // The status file can appear before the script has finished cleaning up, so the empty folder
    // is polled for instead of checked at once.
    EXPECT_TRUE(host::test::waitUntil([&] { return updateLeftovers(f.tmp).empty(); }, 5000));
    EXPECT_EQ(readAll(f.prefix / "share/tarn/main.jsbundle"), "old bundle");
}

TEST(UpdaterInstall, AQuitStillPendingWhenTheModuleGoesNeverRuns) {
    UpdaterFixture f;
    const auto zip = f.update("new");
    f.serve("/u.zip", zip);
    EXPECT_EQ(f.install(f.server.url("/u.zip"), shaOf(zip)), "resolved");
    f.r.rt.reset(); // the module goes within the half second before its quit
    // The condition never holds, so this waits the full 900 ms, past the moment at which the quit
    // would have come.
    host::test::waitUntil([] { return false; }, 900);
    EXPECT_EQ(f.quits, 0);
}

// Each refused call differs from a good one in a single point, so the message shows which check
// caught it. The stranger's archive has the right checksum, the slip archive contains a proper
// program beside the bad path, and the archive that answers 404 has a signature that can be
// fetched.
TEST(UpdaterInstall, RefusalsLeaveTheInstallUntouched) {
    UpdaterFixture f;
    const auto good = f.update("new");
    auto stranger = security::P256PrivateKey::generate();
    f.serve("/stranger.zip", good, &*stranger);
    const auto slip = f.dir / "slip.zip";
    writeZip(slip, {{"tarn/bin/tarn", "x", AE_IFREG, "", false, 0755}, {"../../escaped", "x"}});
    f.serve("/slip.zip", slip);
    const auto empty = f.dir / "empty.zip";
    writeZip(empty, {{"other/readme", "x"}});
    f.serve("/empty.zip", empty);
    f.serve("/u.zip", good);
    f.server.route("/missing.zip.sig", {200, "sig"});
    f.server.route("/missing.zip", {404, "nic"});

    EXPECT_EQ(f.install(f.server.url("/stranger.zip"), shaOf(good)), "E_INSTALL|Aktualizace nemá platný podpis");
    EXPECT_EQ(f.install(f.server.url("/slip.zip"), shaOf(slip)), "E_INSTALL|Rozbalení aktualizace selhalo");
    EXPECT_EQ(f.install(f.server.url("/empty.zip"), shaOf(empty)), "E_INSTALL|V aktualizaci chybí aplikace");
    EXPECT_EQ(f.install(f.server.url("/u.zip"), ""), "E_INSTALL|Stažený soubor je poškozený (kontrolní součet nesedí)");
    EXPECT_EQ(f.install(f.server.url("/missing.zip"), shaOf(good)), "E_DOWNLOAD|Server vrátil 404");
    EXPECT_EQ(f.install("http://example.com/u.zip", shaOf(good)), "E_URL|Neplatná URL aktualizace");
    EXPECT_EQ(f.install("tarn.zip", shaOf(good)), "E_URL|Neplatná URL aktualizace");
    // No folder to write into (a mode would not stop root, who runs CI).
    std::filesystem::rename(f.prefix / "share", f.dir / "share-away");
    EXPECT_EQ(f.install(f.server.url("/u.zip"), shaOf(good)),
              "E_INSTALL|Aplikaci nelze aktualizovat — chybí oprávnění zapisovat do složky s aplikací");
    std::filesystem::rename(f.dir / "share-away", f.prefix / "share");
    // No folder for the archive: Czech on screen, the system's words and the path in the log.
    {
        // The capture has to exist before the call, since the path and the system's message go to
        // the log and not into the rejection.
        ScopedLogCapture log;
        std::filesystem::rename(f.tmp, f.dir / "tmp-away");
        EXPECT_EQ(f.install(f.server.url("/u.zip"), shaOf(good)),
                  "E_DOWNLOAD|Soubor pro aktualizaci nelze vytvořit: soubor nebo složka neexistuje");
        std::filesystem::rename(f.dir / "tmp-away", f.tmp);
        EXPECT_TRUE(log.contains((f.tmp / "tarn-update-").string()));
        EXPECT_TRUE(log.contains(std::strerror(ENOENT)));
    }
    EXPECT_FALSE(std::filesystem::exists(f.dir.path().parent_path() / "escaped"));
    EXPECT_EQ(f.quits, 0);
    EXPECT_EQ(readAll(f.prefix / "share/tarn/main.jsbundle"), "old bundle");
    // Refused runs leave neither their archive nor their work folder.
    EXPECT_EQ(updateLeftovers(f.tmp), std::vector<std::string>{});
    // The work folders are the user's own.
    for (const auto& e : std::filesystem::directory_iterator(f.tmp)) {
        struct stat st {};
        ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 077, 0u) << e.path();
    }
}

TEST(UpdaterModule, WrongArgumentTypesAreRefused) {
    // Each call has one wrong argument beside a valid one, so both positions are tested on their
    // own: an array as the checksum, then a number as the URL.
    host::test::expectWrongTypesRefused(
        TarnUpdaterModule().definition(),
        {{"", "downloadAndInstall", Json::array({"https://example.org/tarn.zip", Json::array()})},
         {"", "downloadAndInstall", Json::array({1, "ab"})}});
}

TEST(UpdaterModule, ConstantsAndCheckRequestsWhileObserved) {
    UpdaterFixture f;
    EXPECT_EQ(f.r.eval("const U = Tarn.modules.TarnUpdater; [U.available, U.version, U.build].join('|')"), "true|0|0");
    f.r.eval("var checks = 0;");
    // Nobody listens yet: no event.
    NotificationCenter::defaultCenter().post("cz.tarn.checkForUpdates");
    f.r.eval("var sub = U.addListener('onCheckRequested', () => checks++); 'ok'");
    // The observer is registered some time after addListener returns, so posting at once could be
    // missed. The count belongs to the process-wide centre: an observer left by another module
    // would break this comparison.
    ASSERT_TRUE(host::test::waitUntil(
        [] { return NotificationCenter::defaultCenter().observerCount("cz.tarn.checkForUpdates") == 1; }, 5000));
    NotificationCenter::defaultCenter().post("cz.tarn.checkForUpdates");
    // Exactly 1 also proves that the post made before anybody listened was not delivered later;
    // otherwise the count would reach 2.
    ASSERT_TRUE(f.r.waitFor("checks === 1"));
    f.r.eval("sub.remove(); 'ok'");
    ASSERT_TRUE(host::test::waitUntil(
        [] { return NotificationCenter::defaultCenter().observerCount("cz.tarn.checkForUpdates") == 0; }, 5000));
    NotificationCenter::defaultCenter().post("cz.tarn.checkForUpdates");
    // Gives an event sent by mistake time to arrive before the count is read.
    QThread::msleep(200);
    EXPECT_EQ(f.r.eval("checks"), "1");
}

TEST(UpdaterInstall, ALaterCallEndsADownloadStillRunning) {
    UpdaterFixture f;
    const auto zip = f.update("new");
    f.serve("/u.zip", zip);
    const std::string bytes = readAll(zip);
    f.server.route("/held.zip", {200, bytes, true});
    f.server.route("/held.zip.sig", {200, "x"});
    f.r.eval("var first; Tarn.modules.TarnUpdater.downloadAndInstall('" + f.server.url("/held.zip") + "', '" +
             shaOf(zip) + "').then(() => first = 'resolved', e => first = e.code + '|' + e.message); 'ok'");
    // Waits until the server has the request for the archive, so that the second call really meets
    // a running download.
    ASSERT_TRUE(host::test::waitUntil([&] { return f.server.hits("/held.zip") == 1; }, 10000));
    // The server holds the first; the second call ends it and installs.
    EXPECT_EQ(f.install(f.server.url("/u.zip"), shaOf(zip)), "resolved");
    ASSERT_TRUE(f.r.waitFor("first !== undefined"));
    EXPECT_EQ(f.r.eval("first"), "E_DOWNLOAD|Stahování bylo přerušeno");
    f.server.releaseHeld();
    ASSERT_TRUE(host::test::waitUntil([&] { return f.quits == 1; }, 5000));
    // Only the installed run's archive and work folder, for the script.
    const auto left = updateLeftovers(f.tmp);
    ASSERT_EQ(left.size(), 2u);
    // Exactly one of the two names ends in ".zip": the comparison is true for an archive and a
    // folder in either order, and false for two of a kind.
    EXPECT_TRUE(left[0].ends_with(".zip") != left[1].ends_with(".zip"));
}

TEST(UpdaterDownload, TooLargeOrTooSlowIsRefusedAndLeavesNothing) {
    UpdaterFixture f([](UpdaterOptions& o) {
        o.maxDownloadBytes = 1 << 20;
        o.downloadSeconds = 2;
    });
    const auto zip = f.update("new");
    // Ten gigabytes announced: nothing of the body is written.
    LoopbackHttpServerResponse big{200, std::string(64 << 10, 'x')};
    // Only 64 KiB are really sent, well below the 1 MiB cap, so the refusal must come from the
    // announced length.
    big.announcedLength = 10'000'000'000;
    f.server.route("/big.zip", big);
    f.server.route("/big.zip.sig", {200, "x"});
    // A hundred bytes a second of half a megabyte: ended at the deadline, not hours later.
    LoopbackHttpServerResponse slow{200, std::string(512 << 10, 'x')};
    // 524288 bytes at 100 a second would take about 87 minutes. The body is also below the 1 MiB
    // cap, so only the two-second deadline can end it.
    slow.bytesPerSecond = 100;
    f.server.route("/slow.zip", slow);
    f.server.route("/slow.zip.sig", {200, "x"});
    EXPECT_EQ(f.install(f.server.url("/big.zip"), shaOf(zip)), "E_DOWNLOAD|Aktualizace je příliš velká");
    EXPECT_EQ(updateLeftovers(f.tmp), std::vector<std::string>{});
    EXPECT_EQ(f.install(f.server.url("/slow.zip"), shaOf(zip)),
              "E_DOWNLOAD|Stahování aktualizace nestihlo časový limit");
    EXPECT_EQ(updateLeftovers(f.tmp), std::vector<std::string>{});
}

TEST(UpdaterDownload, QuittingEndsADownloadAndLeavesNothing) {
    UpdaterFixture f;
    const auto zip = f.update("new");
    LoopbackHttpServerResponse slow{200, std::string(3 << 20, 'x')};
    slow.bytesPerSecond = 100;
    f.server.route("/slow.zip", slow);
    f.server.route("/slow.zip.sig", {200, "x"});
    f.r.eval("Tarn.modules.TarnUpdater.downloadAndInstall('" + f.server.url("/slow.zip") + "', '" + shaOf(zip) +
             "').catch(() => {}); 'ok'");
    // Something must already lie in the temporary folder, or the empty list below would prove
    // nothing.
    ASSERT_TRUE(host::test::waitUntil([&] { return !updateLeftovers(f.tmp).empty(); }, 10000));
    // The program quits: its host and modules go, and the download with them.
    f.r.rt.reset();
    // Checked without polling: the download must have ended and removed its files by the time the
    // runtime is gone.
    EXPECT_EQ(updateLeftovers(f.tmp), std::vector<std::string>{});
}

TEST(UpdaterModule, StartSweepsOnlyStaleLeftoversOfItsOwn) {
    testutil::TempDir dir;
    const auto stale = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    for (const char* name : {"tarn-update-OLD.zip", "tarn-update-OLD", "tarn-update-NEW.zip", "other.zip"}) {
        if (std::string(name).ends_with(".zip"))
            std::ofstream(dir / name) << "x";
        else
            std::filesystem::create_directories(dir / name / "files");
        // The time is set after the folder's contents are made, because adding an entry renews a
        // folder's modification time. "other.zip" is made old too, so that only its name can save
        // it.
        if (std::string(name).find("NEW") == std::string::npos) std::filesystem::last_write_time(dir / name, stale);
    }
    std::ofstream(dir / "tarn-update.log") << "log";
    std::filesystem::last_write_time(dir / "tarn-update.log", stale);
    UpdaterOptions o;
    o.temporary = dir.path();
    o.statusFile = dir / "status";
    // The constructor does the sweep itself, before it returns, so the results are checked right
    // away. Both OLD entries go, and the fresh NEW archive stays.
    TarnUpdaterModule module(o);
    EXPECT_EQ(updateLeftovers(dir.path()), std::vector<std::string>{"tarn-update-NEW.zip"});
    EXPECT_TRUE(std::filesystem::exists(dir / "other.zip"));
    EXPECT_TRUE(std::filesystem::exists(dir / "tarn-update.log"));
}

} // namespace
} // namespace tarn::services
