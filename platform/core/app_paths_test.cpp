#include "core/app_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "testing/temp_dir.h"

using namespace tarn;

TEST(AppPaths, RootsFollowTheEnvironmentAndGroupIsPrivate) {
    auto home = tarn::testutil::testHome();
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

TEST(AppPaths, ConfinePathAcceptsOnlyAppFolders) {
    auto caches = AppPaths::caches();
    ASSERT_TRUE(ensureDirectory(caches));
    tarn::testutil::TempDir outside; // under /tmp: the temporary folder is allowed
    fs::create_directories(caches / "exports");
    std::error_code ec;
    fs::create_directory_symlink("/etc", caches / "escape", ec);

    struct Case {
        std::string input;
        bool ok;
    };
    const Case cases[] = {
        {(caches / "exports" / "a.mp4").string(), true},
        {"file://" + (caches / "exports" / "b%20c.mp4").string(), true},
        {(outside / "x.wav").string(), true},
        {(caches / ".." / ".." / ".." / "etc" / "passwd").string(), false},
        {(caches / "escape" / "passwd").string(), false},
        {"/etc/passwd", false},
        {"relative/path", false},
        {"", false},
        {"file://%zz", false},
        {"http://example.invalid/x", false},
    };
    for (const auto& c : cases) {
        auto r = confinePath(c.input);
        EXPECT_EQ(r.has_value(), c.ok) << c.input;
        if (!c.ok && !r) {
            EXPECT_EQ(r.error().code, "PATH");
        }
    }
}
