/*
 * Runs the store against real files in a temporary folder and checks results, file modes and log
 * lines. The tests cover the round trip of one item, refused names, links in place of an item or
 * of the folder, and a folder whose mode is too wide. The last test walks a table of obstacles and
 * compares the returned message with what was logged.
 */
#include "security/secure_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>

#include "core/logger.h"
#include "testing/temp_dir.h"

namespace tarn::security {
namespace {

namespace fs = std::filesystem;

Bytes storedBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// lstat() looks at a link itself rather than its target. The mask drops the file type bits: a
// regular file's 0100600 becomes 0600.
mode_t modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
}

TEST(SecureStore, ItemsAreOwnerOnlyFilesInAnOwnerOnlyFolder) {
    testutil::TempDir tmp;
    SecureStore store(tmp / "secrets");
    // The folder does not exist yet, so this goes through the ENOENT branch for the folder, not
    // the one for the item.
    auto missing = store.read("device-secret.v1");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);

    ASSERT_TRUE(store.write("device-secret.v1", storedBytes("one")));
    ASSERT_TRUE(store.write("device-secret.v1", storedBytes("two")));
    auto read = store.read("device-secret.v1");
    ASSERT_TRUE(read && *read);
    EXPECT_EQ(**read, storedBytes("two"));
    EXPECT_EQ(modeOf(tmp / "secrets"), 0700U);
    EXPECT_EQ(modeOf(tmp / "secrets" / "device-secret.v1"), 0600U);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "secrets"), fs::directory_iterator()), 1);

    ASSERT_TRUE(store.remove("device-secret.v1"));
    EXPECT_FALSE(*store.read("device-secret.v1"));
    // The item is already gone here, so this second removal meets ENOENT and must still succeed.
    EXPECT_TRUE(store.remove("device-secret.v1"));
}

TEST(SecureStore, NamesFromOutsideAreRefused) {
    testutil::TempDir tmp;
    SecureStore store(tmp / "secrets");
    // Each name breaks a rule: empty, a leading dot, or a character outside the set, namely the
    // slash, the space and the newline.
    for (const char* name : {"", ".hidden", "../escape", "a/b", "a b", "..", "cert.\n"}) {
        EXPECT_FALSE(store.write(name, storedBytes("x"))) << name;
        EXPECT_FALSE(store.read(name)) << name;
        EXPECT_FALSE(store.remove(name)) << name;
    }
    // One name with a character from each permitted group, including a dot that is not in front.
    EXPECT_TRUE(store.write("cert.0A-b_c", storedBytes("x")));
}

TEST(SecureStore, LinksAreNotFollowed) {
    testutil::TempDir tmp;
    { std::ofstream(tmp / "elsewhere") << "secret of another file"; }
    SecureStore store(tmp / "secrets");
    // This write also creates the folder, which must exist before a link can be placed in it.
    ASSERT_TRUE(store.write("real", storedBytes("x")));
    fs::create_symlink(tmp / "elsewhere", tmp / "secrets" / "linked");
    EXPECT_FALSE(store.read("linked"));
    // Writing replaces the link itself; the file it named is untouched.
    ASSERT_TRUE(store.write("linked", storedBytes("new")));
    EXPECT_FALSE(fs::is_symlink(tmp / "secrets" / "linked"));
    std::ifstream other(tmp / "elsewhere");
    std::string content((std::istreambuf_iterator<char>(other)), {});
    EXPECT_EQ(content, "secret of another file");

    // A folder that is a link is refused.
    fs::create_directory(tmp / "real-folder");
    fs::create_directory_symlink(tmp / "real-folder", tmp / "linked-folder");
    SecureStore viaLink(tmp / "linked-folder");
    // Writing is turned away by ensurePrivateDirectory(), reading by O_NOFOLLOW on the folder; the
    // empty target below shows that nothing got through.
    EXPECT_FALSE(viaLink.write("x", storedBytes("x")));
    EXPECT_FALSE(viaLink.read("x"));
    EXPECT_TRUE(fs::is_empty(tmp / "real-folder"));
}

TEST(SecureStore, AWiderFolderIsTightened) {
    testutil::TempDir tmp;
    fs::create_directory(tmp / "secrets");
    // Sets the mode explicitly to 0777, since the mode from create_directory() depends on the
    // umask.
    fs::permissions(tmp / "secrets", fs::perms::all);
    SecureStore store(tmp / "secrets");
    ASSERT_TRUE(store.write("k", storedBytes("x")));
    EXPECT_EQ(modeOf(tmp / "secrets"), 0700U);
}

// A refused read or removal says in Czech what failed; the item's name, its
// path and the system's words are in the log only.
TEST(SecureStore, RefusalsReadInCzechAndNameTheItemInTheLogOnly) {
    testutil::TempDir tmp;
    const struct Case {
        const char* label;
        // Puts the obstacle in place at the store's folder path, of which only the parent exists
        // when this is called.
        std::function<void(const fs::path& folder)> make;
        bool remove; // else read
        const char* message;
        int err; // 0: no system error to log
    } cases[] = {
        {"the folder is a file", [](const fs::path& f) { std::ofstream(f) << "x"; }, false,
         "úložiště nejde otevřít: cesta nevede do složky", ENOTDIR},
        {"the folder is a file, removing", [](const fs::path& f) { std::ofstream(f) << "x"; }, true,
         "úložiště nejde otevřít: cesta nevede do složky", ENOTDIR},
        {"the item is a link",
         [](const fs::path& f) {
             // The link's target does not exist, yet the expected error is ELOOP and not ENOENT:
             // O_NOFOLLOW refuses the link before its target matters.
             fs::create_directory(f);
             fs::create_symlink(f / "elsewhere", f / "device-secret.v1");
         },
         false, "položku úložiště nejde otevřít: cesta vede přes symbolický odkaz", ELOOP},
        {"the item is a folder", [](const fs::path& f) { fs::create_directories(f / "device-secret.v1"); }, false,
         "položka úložiště není soubor", 0},
        {"the item is a folder, removing", [](const fs::path& f) { fs::create_directories(f / "device-secret.v1"); },
         true, "položku úložiště nejde smazat: na místě souboru je složka", EISDIR},
    };
    // Gives each case a folder of its own, so one obstacle cannot affect the next.
    int n = 0;
    for (const Case& c : cases) {
        const fs::path folder = tmp / std::to_string(n++) / "secrets";
        fs::create_directories(folder.parent_path());
        c.make(folder);
        SecureStore store(folder);
        ScopedLogCapture log;
        const Error e = c.remove ? store.remove("device-secret.v1").error() : store.read("device-secret.v1").error();
        EXPECT_EQ(e.code, "SECURE_STORE") << c.label;
        EXPECT_EQ(e.message, c.message) << c.label;
        const std::string item = (folder / "device-secret.v1").string();
        // With a system error the log must hold the item's path, then "): ", then the strerror()
        // text. With err 0 just the path is looked for.
        EXPECT_TRUE(log.contains(c.err ? item + "): " + std::strerror(c.err) : item)) << c.label;
    }
}

} // namespace
} // namespace tarn::security
