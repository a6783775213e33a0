#include "core/app_paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>

#include "core/logger.h"
#include "testing/file_permissions.h"
#include "testing/temp_dir.h"

using namespace tarn;

TEST(AppPaths, RootsFollowTheEnvironmentAndGroupIsPrivate) {
    const auto& home = tarn::testutil::testHome();
    EXPECT_EQ(AppPaths::caches(), home / "cache");
    auto group = AppPaths::appGroup();
    ASSERT_TRUE(group);
    struct stat st {};
    ASSERT_EQ(::stat(group->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    setenv("TARN_CACHE_DIR", "/somewhere/else", 1);
    EXPECT_EQ(AppPaths::caches(), "/somewhere/else");
    unsetenv("TARN_CACHE_DIR");
}

TEST(AppPaths, PrivateFolderIsTightenedAndALinkRefused) {
    tarn::testutil::TempDir dir;
    auto mode = [](const fs::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0u;
    };
    const auto open = dir / "open";
    fs::create_directories(open);
    ::chmod(open.c_str(), 0755);
    ASSERT_TRUE(ensurePrivateDirectory(open));
    EXPECT_EQ(mode(open), 0700u);

    // A link to a folder elsewhere is not the user's private folder.
    const auto link = dir / "link";
    fs::create_directory_symlink(open, link);
    EXPECT_FALSE(ensurePrivateDirectory(link));

    // Links and files in its place are refused without touching their targets.
    const auto file = dir / "file";
    std::ofstream(file) << "x";
    ::chmod(file.c_str(), 0644);
    const auto fileLink = dir / "file-link";
    fs::create_symlink(file, fileLink);
    const auto dangling = dir / "dangling";
    fs::create_symlink(dir / "nowhere", dangling);
    for (const auto& p : {fileLink, dangling, file}) EXPECT_FALSE(ensurePrivateDirectory(p)) << p;
    EXPECT_EQ(mode(file), 0644u);
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

TEST(AppPaths, AtomicWriteReplacesWholeFileWithMode) {
    tarn::testutil::TempDir dir;
    auto file = dir / "sub" / "callerid.json";
    ASSERT_TRUE(writeFileAtomically(file, "[1]"));
    ASSERT_TRUE(writeFileAtomically(file, "[]"));
    EXPECT_EQ(*readFile(file), "[]");
    struct stat st {};
    ::stat(file.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary files left behind.
    int entries = 0;
    for (auto& e : fs::directory_iterator(dir / "sub")) (void)e, ++entries;
    EXPECT_EQ(entries, 1);
}

// What cannot be read whole and at once is refused with one log line: a
// FIFO (which would block the open), a link (to /dev/zero, endless), a
// device, a file over the caller's cap. A missing file is no refusal.
TEST(AppPaths, ReadFileRefusesWhatWouldBlockOrFlood) {
    tarn::testutil::TempDir dir;
    const auto fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto zeroLink = dir / "zero";
    fs::create_symlink("/dev/zero", zeroLink);
    const auto big = dir / "big";
    std::ofstream(big) << std::string(101, 'x');
    struct Case {
        fs::path file;
        std::size_t cap;
    };
    for (const Case& c : {Case{fifo, 100}, Case{zeroLink, 100}, Case{"/dev/zero", 100}, Case{big, 100}}) {
        ScopedLogCapture logs;
        auto read = readFile(c.file, c.cap);
        ASSERT_FALSE(read) << c.file;
        EXPECT_EQ(read.error().code, kFileRefused) << c.file;
        EXPECT_EQ(logs.records().size(), 1u) << c.file;
        EXPECT_TRUE(logs.contains(c.file.string())) << c.file;
    }
    // A FIFO is refused by its descriptor's name as well.
    FileDescriptor fifoFd(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
    ASSERT_TRUE(fifoFd);
    const std::string fifoName = "/proc/self/fd/" + std::to_string(fifoFd.get());
    EXPECT_EQ(readFile(fifoName, 100).error().code, kFileRefused);
    // At the cap it is read whole, also by the name of a descriptor this
    // process holds; a missing file is an ordinary error, not logged.
    ScopedLogCapture logs;
    EXPECT_EQ(readFile(big, 101).value_or(""), std::string(101, 'x'));
    FileDescriptor bigFd(::open(big.c_str(), O_RDONLY));
    ASSERT_TRUE(bigFd);
    EXPECT_EQ(readFile("/proc/self/fd/" + std::to_string(bigFd.get()), 101).value_or(""), std::string(101, 'x'));
    // A missing file, or one beneath a file, is "no file", not logged.
    for (const auto& missing : {dir / "missing", big / "below"}) {
        auto read = readFile(missing, 100);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().code, kFileMissing) << missing;
    }
    EXPECT_TRUE(logs.records().empty());
}

// A file that is there but out of reach is never taken for a missing one.
TEST(AppPaths, ReadFileTellsAnUnreadableFileFromAMissingOne) {
    tarn::testutil::TempDir dir;
    const auto locked = dir / "locked";
    std::ofstream(locked) << "secret";
    ::chmod(locked.c_str(), 0);
    const auto closedDir = dir / "closed";
    fs::create_directory(closedDir);
    std::ofstream(closedDir / "inside") << "x";
    ::chmod(closedDir.c_str(), 0);
    tarn::testutil::ObeyFilePermissions obey;
    if (!obey.holds()) GTEST_SKIP() << "file modes cannot be held to here";
    for (const auto& file : {locked, closedDir / "inside"}) {
        ScopedLogCapture logs;
        auto read = readFile(file, 100);
        ASSERT_FALSE(read) << file;
        EXPECT_EQ(read.error().code, kFileUnreadable) << file;
        EXPECT_EQ(logs.count(file.string()), 1u) << file;
    }
    ::chmod(closedDir.c_str(), 0700);
}

namespace {
std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
} // namespace

// Both ways of resolving: openat2 beneath the root, and one component at a
// time as on a kernel without it (which refuses every link).
class ConfinedOpenTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (GetParam()) stepwise_.emplace();
    }
    std::optional<tarn::detail::ScopedStepwiseResolution> stepwise_;
};

TEST_P(ConfinedOpenTest, OpensOnlyBeneathTheApplicationsFolders) {
    const bool stepwise = GetParam();
    auto caches = AppPaths::caches();
    auto tmp = AppPaths::temporary();
    ASSERT_TRUE(tmp);
    tarn::testutil::TempDir outside; // the shared temporary folder is not allowed
    const auto exports = caches / "exports";
    fs::remove_all(caches);
    fs::create_directories(exports);
    std::ofstream(exports / "a.mp4") << "video";
    std::ofstream(outside / "existing.wav") << "someone else's";
    fs::create_directory_symlink("/etc", caches / "escape");
    fs::create_directory_symlink("exports", caches / "inner");
    // Links planted as the last component: one dangling, one to a file.
    fs::create_symlink(outside / "victim.wav", exports / "planted.wav");
    fs::create_symlink(outside / "existing.wav", exports / "link.wav");
    ASSERT_EQ(::mkfifo((exports / "fifo").c_str(), 0600), 0);

    using O = ConfinedOpen;
    struct Case {
        std::string input;
        O how;
        bool ok;
        bool okStepwise;
    };
    const Case cases[] = {
        {(exports / "a.mp4").string(), O::ReadFile, true, true},
        {"file://" + (exports / "b%20c.mp4").string(), O::CreateFile, true, true},
        {(*tmp / "x.wav").string(), O::CreateFile, true, true},
        {(exports / "sub" / ".." / "a.mp4").string(), O::ReadFile, true, true},
        {exports.string(), O::Directory, true, true},
        {(caches / "new" / "deep").string(), O::CreateDirectory, true, true},
        {(caches / "inner" / "a.mp4").string(), O::ReadFile, true, false},
        {(outside / "x.wav").string(), O::CreateFile, false, false},
        {(caches / ".." / ".." / ".." / "etc" / "passwd").string(), O::ReadFile, false, false},
        {(caches / "escape" / "passwd").string(), O::ReadFile, false, false},
        {(caches / "escape" / "sub").string(), O::CreateDirectory, false, false},
        {(exports / "planted.wav").string(), O::CreateFile, false, false},
        {(exports / "planted.wav").string(), O::CreateDirectory, false, false},
        {(exports / "link.wav").string(), O::CreateFile, false, false},
        {(exports / "link.wav").string(), O::ReadFile, false, false},
        {(exports / "fifo").string(), O::ReadFile, false, false},
        {(exports / "a.mp4").string(), O::Directory, false, false},
        {(exports / "missing.wav").string(), O::ReadFile, false, false},
        {"/etc/passwd", O::ReadFile, false, false},
        {"relative/path", O::ReadFile, false, false},
        {"", O::ReadFile, false, false},
        {"file://%zz", O::ReadFile, false, false},
        {"http://example.invalid/x", O::ReadFile, false, false},
    };
    for (const auto& c : cases) {
        auto r = openConfined(c.input, c.how);
        EXPECT_EQ(r.has_value(), stepwise ? c.okStepwise : c.ok) << c.input;
        if (!r) {
            EXPECT_EQ(r.error().code, "PATH");
        } else {
            EXPECT_GE(r->fd.get(), 0);
        }
    }
    // The links' targets were neither created nor written.
    EXPECT_FALSE(fs::exists(outside / "victim.wav"));
    EXPECT_EQ(slurp(outside / "existing.wav"), "someone else's");
    EXPECT_TRUE(fs::is_directory(caches / "new" / "deep"));

    // The descriptor is the file: what is written through it is there.
    auto made = openConfined((exports / "out.txt").string(), O::CreateFile);
    ASSERT_TRUE(made);
    ASSERT_EQ(::write(made->fd.get(), "ok", 2), 2);
    EXPECT_EQ(slurp(exports / "out.txt"), "ok");
}

INSTANTIATE_TEST_SUITE_P(Resolution, ConfinedOpenTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Stepwise" : "Openat2"; });

TEST(AppPaths, CreateFileInAnOpenedFolderTakesOnlyNewPlainNames) {
    auto dir = openConfined((AppPaths::caches() / "stills").string(), ConfinedOpen::CreateDirectory);
    ASSERT_TRUE(dir);
    tarn::testutil::TempDir outside;
    fs::create_symlink(outside / "victim.jpg", dir->path / "taken.jpg");
    EXPECT_TRUE(createFileIn(dir->fd, "NEW.jpg"));
    for (const char* name : {"NEW.jpg", "taken.jpg", "../x.jpg", "a/b.jpg", "..", "."})
        EXPECT_FALSE(createFileIn(dir->fd, name)) << name;
    EXPECT_FALSE(fs::exists(outside / "victim.jpg"));
}

TEST(AppPaths, TemporaryFolderIsPrivate) {
    auto tmp = AppPaths::temporary();
    ASSERT_TRUE(tmp);
    EXPECT_EQ(*tmp, tarn::testutil::testHome() / "tmp");
    struct stat st {};
    ASSERT_EQ(::lstat(tmp->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::getuid());
}
