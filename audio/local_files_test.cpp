/*
 * Checks the local file functions against real files, since links, FIFOs, sizes and ages need a
 * file system. Inputs are written beneath the application's temporary and caches folders, mostly
 * under fixed names that a later run overwrites or removes first. URL resolution and mp4a
 * detection run through tables of cases, while the sweep test sets modification times by hand
 * instead of waiting.
 */
#include "audio/local_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

namespace tarn::audio {
namespace {

// The unnamed stream is destroyed at the end of its statement, so the bytes are flushed and the
// file is closed before the path is returned. An existing file is truncated, which lets runs reuse
// names.
fs::path writeFile(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
}

fs::path tempRoot() { return *AppPaths::temporary(); }

TEST(ResolveLocalURI, Table) {
    fs::path caches = AppPaths::caches();
    fs::path inCaches = writeFile(caches / "previs-audio/local/a b.wav", "RIFF");
    fs::path inTemp = writeFile(tempRoot() / "resolve/clip.wav", "RIFF");
    // Lies in the system temporary folder, beneath no accepted root. The process id keeps
    // simultaneous runs from sharing it.
    fs::path outside = writeFile(fs::temp_directory_path() / ("tarn-audio-outside-" + std::to_string(::getpid())), "x");
    // create_symlink throws when the name exists, so links from an earlier run go first.
    fs::remove(tempRoot() / "resolve/link-in");
    fs::remove(tempRoot() / "resolve/link-out");
    fs::create_symlink(inCaches, tempRoot() / "resolve/link-in");
    fs::create_symlink(outside, tempRoot() / "resolve/link-out");

    struct Case {
        std::string uri;
        std::optional<fs::path> resolved; // none: unsupported
    };
    // Expected paths are canonical because a root may itself lie behind a link. The refused cases
    // include climbing out with .. and an escape cut short by a lone percent sign.
    const Case cases[] = {
        {fileURL(inCaches), fs::canonical(inCaches)},
        {fileURL(inTemp), fs::canonical(inTemp)},
        {"file://localhost" + fileURL(inTemp).substr(7), fs::canonical(inTemp)},
        // A link into the caches folder resolves to its target.
        {fileURL(tempRoot() / "resolve/link-in"), fs::canonical(inCaches)},
        {fileURL(tempRoot() / "resolve/link-out"), std::nullopt},
        {fileURL(caches), std::nullopt}, // a root itself
        {fileURL(tempRoot()), std::nullopt},
        {"file://" + (caches / "previs-audio/../../..").string() + outside.string(), std::nullopt},
        {fileURL(caches / "previs-audio/local/../../../x"), std::nullopt},
        {fileURL(outside), std::nullopt},
        {"https://example.com/a.wav", std::nullopt},
        {inTemp.string(), std::nullopt}, // a bare path
        {"no url at all", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {fileURL(inTemp) + "%", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = resolveLocalURI(c.uri);
        if (c.resolved) {
            ASSERT_TRUE(r) << c.uri;
            EXPECT_EQ(r->path, *c.resolved) << c.uri;
            EXPECT_TRUE(r->fd);
        } else {
            ASSERT_FALSE(r) << c.uri;
            EXPECT_EQ(r.error(), AudioFailure::unsupported) << c.uri;
        }
    }
    fs::remove(outside);
}

TEST(ResolveLocalURI, NamesThroughDifferentLinksGiveOneFile) {
    fs::path target = writeFile(tempRoot() / "links/t.wav", "RIFF");
    fs::remove(tempRoot() / "links/l1");
    fs::create_symlink(target, tempRoot() / "links/l1");
    auto a = resolveLocalURI(fileURL(target));
    auto b = resolveLocalURI(fileURL(tempRoot() / "links/l1"));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(fileURL(a->path), fileURL(b->path));
}

TEST(ResolveLocalURI, RefusesFifoAndFolders) {
    fs::path fifo = tempRoot() / "fifo";
    fs::remove(fifo);
    // Nothing writes to this FIFO, so a blocking open for reading would hang the test instead of
    // failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(resolveLocalURI(fileURL(fifo)));
    fs::create_directories(tempRoot() / "dir");
    EXPECT_FALSE(resolveLocalURI(fileURL(tempRoot() / "dir")));
}

// The letter č is C4 8D in UTF-8 and so takes two escapes; the percent sign becomes %25 and the
// slashes stay.
TEST(FileURL, PercentEncodesThePath) { EXPECT_EQ(fileURL("/a b/č%.wav"), "file:///a%20b/%C4%8D%25.wav"); }

TEST(LocalFiles, NewFilesAreUniqueAndTheFolderComesBack) {
    auto a = newLocalFile("m4a");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->extension(), ".m4a");
    EXPECT_EQ(a->parent_path().filename(), "local");
    // Shows that the next call creates the folder again. Files from other tests go with it, so
    // each test must write its own.
    fs::remove_all(a->parent_path());
    auto b = newLocalFile("caf");
    ASSERT_TRUE(b);
    EXPECT_TRUE(fs::exists(*b));
    EXPECT_NE(a->filename(), b->filename());
    auto m = newMixFile("m4a");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->filename().string().rfind("mix-", 0), 0u);
    EXPECT_EQ(m->parent_path().filename(), "previs-export");
    // 36 is the UUID with hyphens but no braces and 4 is the length of .m4a, so the name has 44
    // characters.
    EXPECT_EQ(m->filename().string().size(), std::string("mix-").size() + 36 + 4);
}

TEST(LocalFiles, FileSize) {
    fs::path empty = writeFile(tempRoot() / "sizes/empty", "");
    EXPECT_EQ(fileSize(empty), 0);
    EXPECT_EQ(fileSize(writeFile(tempRoot() / "sizes/three", "abc")), 3);
    EXPECT_FALSE(fileSize(tempRoot() / "sizes/missing"));
    removeIfPresent(tempRoot() / "sizes/missing"); // no error
    removeIfPresent(empty);
    EXPECT_FALSE(fs::exists(empty));
}

TEST(IsMp4aFile, Table) {
    // Here mp4a starts at byte 65536, the first one past the buffer, and must not be found.
    std::string past(65536, 'x');
    past.replace(4, 4, "ftyp");
    past += "mp4a";
    std::string straddling(65534, 'x');
    straddling.replace(4, 4, "ftyp");
    straddling += "mp4a"; // begins inside the first 64 KiB, ends outside it
    // The last possible match: mp4a fills bytes 65532 to 65535, exactly up to the end of the
    // buffer.
    std::string atEnd(65532, 'x');
    atEnd.replace(4, 4, "ftyp");
    atEnd += "mp4a";
    // Lengths are explicit because the strings hold zero bytes, and \x10 stands apart from ftyp
    // because the f would be read as another hex digit. The 11-byte case is one byte short; the
    // case that starts with mp4a has it before byte 8, where the search begins.
    const std::pair<std::string, bool> cases[] = {
        {std::string("\0\0\0\x10"
                     "ftypmp4",
                     11),
         false},
        {std::string("\0\0\0\x10"
                     "ftypmp4a",
                     12),
         true},
        {std::string("\0\0\0\x10"
                     "ftipmp4a",
                     12),
         false},
        {std::string("\0\0\0\x10"
                     "ftyp"
                     "M4A "
                     "\0\0\0\0"
                     "mp4a",
                     20),
         true},
        {std::string("mp4a"
                     "ftyp"
                     "xxxx",
                     12),
         false},
        {past, false},
        {straddling, false},
        {atEnd, true},
    };
    int i = 0;
    for (const auto& [bytes, want] : cases) {
        fs::path p = writeFile(tempRoot() / ("mp4a/" + std::to_string(i++)), bytes);
        EXPECT_EQ(isMp4aFile(p), want) << i - 1;
    }
    EXPECT_FALSE(isMp4aFile(tempRoot() / "mp4a/missing"));
}

TEST(SweepOldPrevisFiles, RemovesOnlyOurOldMixes) {
    auto dir = previsOutputFolder();
    ASSERT_TRUE(dir);
    fs::path oldMix = writeFile(*dir / "mix-old.m4a", "a");
    fs::path newMix = writeFile(*dir / "mix-new.m4a", "a");
    fs::path foreign = writeFile(*dir / "animatic.mp4", "a");
    fs::path oldOther = writeFile(*dir / "mix-old.mp4", "a");
    // Two hours is 7200 seconds, over the default limit of 3600; the new mix is only 60 seconds
    // old. Times are set after writing, since a write would renew them.
    auto twoHoursAgo = fs::file_time_type::clock::now() - std::chrono::hours(2);
    for (const auto& p : {oldMix, foreign, oldOther}) fs::last_write_time(p, twoHoursAgo);
    fs::last_write_time(newMix, fs::file_time_type::clock::now() - std::chrono::minutes(1));
    sweepOldPrevisFiles();
    EXPECT_FALSE(fs::exists(oldMix));
    EXPECT_TRUE(fs::exists(newMix));
    EXPECT_TRUE(fs::exists(foreign));
    EXPECT_TRUE(fs::exists(oldOther));
}

} // namespace
} // namespace tarn::audio
