/*
 * Exercises the blocking upload and download against a local HTTPS server, and the staging and
 * sweeping of temporary files directly on disk. The fixture gives each test an empty working
 * folder inside the application's caches and an emptied part folder. Tests then compare three
 * things: what the server received, what the call returned, and what is left on disk, where a
 * leftover temporary file counts as a failure.
 */
#include "lan/lan_transfers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/app_paths.h"
#include "core/logger.h"
#include "lan/https_test_server.h"
#include "testing/temp_dir.h"

namespace tarn::lan {
namespace {

namespace fs = std::filesystem;
using testing::answer;
using testing::certificate;
using testing::HttpsTestServer;
using testing::readFile;
using testing::ScriptedResponse;
using testing::TestCertificate;

// Content depends on position, so a shifted or swapped block shows. With i * 131 alone the bytes
// would repeat every 256; adding i / 7 stretches that to 1792, and 1 MiB is not a multiple of it,
// so staging blocks in the wrong order differ too.
std::string pattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return s;
}

void writeFile(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
    // before the caller goes on.
    std::ofstream(p, std::ios::binary) << bytes;
}

// Hidden files are counted as well, which is what lets a forgotten download temporary show up. A
// missing folder counts as 0, where the iterator would throw.
std::size_t entries(const fs::path& dir) {
    if (!fs::exists(dir)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

class LanTransfers : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder must lie inside the application's folders, or the transfers would refuse its
        // paths.
        root_ = AppPaths::caches() / "lan-test";
        fs::remove_all(root_);
        auto folder = partFolder();
        ASSERT_TRUE(folder.has_value());
        parts_ = *folder;
        // The part folder is shared by all tests, so it is emptied and made anew; the checks for 0
        // entries depend on that.
        fs::remove_all(parts_);
        ASSERT_TRUE(partFolder().has_value());
    }
    void TearDown() override { fs::remove_all(root_); }
    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(server_.port()) + path;
    }

    // GoogleTest builds a new fixture for each test, so routes and recorded requests never carry
    // over.
    HttpsTestServer server_{certificate()};
    fs::path root_;
    fs::path parts_;
};

TEST_F(LanTransfers, UploadSendsExactRanges) {
    // 3670116 bytes, so the range of 3670016 bytes from offset 100 ends exactly at the last byte.
    const std::string data = pattern(3 * 1048576 + 524288 + 100);
    const fs::path source = root_ / "clip.mov";
    writeFile(source, data);
    server_.route("/up", answer(201, "stored"));
    struct Case {
        ChunkRange range;
        int status;
    } cases[] = {
        {{0, static_cast<std::int64_t>(data.size())}, 201}, // whole file: not staged
        {{100, 3 * 1048576 + 524288}, 201},                 // 3.5 MiB staged
        {{static_cast<std::int64_t>(data.size()), 0}, 201}, // empty range at the end
        {{7, 1}, 201},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::int64_t, std::int64_t>> progress;
        // Capturing the list by reference works because this overload returns only after the
        // transfer is over.
        auto r = uploadChunk(url("/up"), source.string(), c.range, {}, certificate().pinHex,
                             [&](std::int64_t b, std::int64_t t) { progress.emplace_back(b, t); });
        ASSERT_TRUE(r.has_value()) << r.error().message;
        EXPECT_EQ(r->status, c.status);
        EXPECT_EQ(r->body, "stored");
        auto req = server_.requests().back();
        EXPECT_EQ(req.method, "PUT");
        EXPECT_EQ(req.header("Content-Length"), std::to_string(c.range.length));
        EXPECT_EQ(req.header("Content-Type"), "application/octet-stream");
        EXPECT_EQ(req.body,
                  data.substr(static_cast<std::size_t>(c.range.offset), static_cast<std::size_t>(c.range.length)));
        // The part file must be gone by the time the call returns, not at some later cleanup.
        EXPECT_EQ(entries(parts_), 0u);
        // An empty range has no bytes to report, so progress is checked only for the others; the
        // last report must be complete, (1, 1) for the one-byte range.
        if (c.range.length > 0) {
            ASSERT_FALSE(progress.empty());
            EXPECT_EQ(progress.back(), std::make_pair(c.range.length, c.range.length));
        }
    }
    EXPECT_EQ(readFile(source), data);
}

TEST_F(LanTransfers, StagingReadsAtMostOneMiB) {
    const std::string data = pattern(4 * 1048576);
    const fs::path source = root_ / "big.bin";
    writeFile(source, data);
    int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    fs::path staged;
    {
        auto part = StagedPart::stage(fd, {100, 3 * 1048576 + 524288});
        ASSERT_TRUE(part.has_value());
        // 3.5 MiB in pieces of at most 1 MiB: three full reads and one of 524288 bytes.
        EXPECT_EQ(part->reads(), 4);
        staged = part->path();
        // Only the owner may read or write the part, as it holds a copy of the user's data.
        EXPECT_EQ(fs::status(staged).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(readFile(staged), data.substr(100, 3 * 1048576 + 524288));
    }
    EXPECT_FALSE(fs::exists(staged));
    // A source shorter than the range: refused, nothing left behind.
    auto shortPart = StagedPart::stage(fd, {4 * 1048576 - 10, 20});
    ASSERT_FALSE(shortPart.has_value());
    EXPECT_EQ(shortPart.error(), failure(kIo, msg::kSourceShort));
    EXPECT_EQ(entries(parts_), 0u);
    ::close(fd);
}

TEST_F(LanTransfers, UploadHeadersAndRefusals) {
    const fs::path source = root_ / "a.bin";
    writeFile(source, pattern(1000));
    // A 500 answer is still a result with a status, not a failure; failures are for requests that
    // got no usable answer.
    server_.route("/up", answer(500, "broken"));
    // The caller's Content-Type is kept, but its Content-Length of 5 gives way to the 20 bytes of
    // the range.
    auto r = uploadChunk(url("/up"), "file://" + source.string(), {10, 20},
                         {{"Content-Type", "video/mp4"}, {"Content-Length", "5"}}, certificate().pinHex, nullptr);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 500);
    EXPECT_EQ(entries(parts_), 0u);
    auto req = server_.requests().back();
    EXPECT_EQ(req.header("Content-Type"), "video/mp4");
    EXPECT_EQ(req.header("Content-Length"), "20");
    // The scheme is compared without regard to case.
    EXPECT_TRUE(uploadChunk("HTTPS://127.0.0.1:" + std::to_string(server_.port()) + "/up", source.string(), {0, 1}, {},
                            certificate().pinHex, nullptr)
                    .has_value());

    testutil::TempDir outside;
    writeFile(outside / "x.bin", "xyz");
    // Each row breaks one rule and expects its own failure. The range {990, 11} ends at 1001 in a
    // file of 1000 bytes, one byte too far.
    struct Case {
        std::string url, file;
        ChunkRange range;
        LanFailure failure;
    } cases[] = {
        {"http://127.0.0.1/up", source.string(), {0, 1}, invalidArgument(msg::kHttpsOnly)},
        {url("/up"), "a.bin", {0, 1}, invalidArgument(msg::kFilePath)},
        {url("/up"), source.string(), {-1, 1}, invalidArgument(msg::kBadRange)},
        {url("/up"), source.string(), {990, 11}, invalidArgument(msg::kRangePastEnd)},
        {url("/up"), (outside / "x.bin").string(), {0, 1}, invalidArgument(msg::kOutsidePath)},
    };
    // Compared again at the end of the test: none of the refusals may reach the server.
    auto before = server_.requests().size();
    for (const auto& c : cases) {
        auto refused = uploadChunk(c.url, c.file, c.range, {}, certificate().pinHex, nullptr);
        ASSERT_FALSE(refused.has_value()) << c.file;
        EXPECT_EQ(refused.error(), c.failure) << c.file;
    }
    auto missing = uploadChunk(url("/up"), (root_ / "missing.bin").string(), {0, 0}, {}, certificate().pinHex, nullptr);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, kIo);
    // Said in Czech, without the path the caller gave.
    EXPECT_EQ(missing.error().message, "Soubor se nepodařilo otevřít: soubor nebo složka neexistuje");
    EXPECT_EQ(server_.requests().size(), before);
}

TEST_F(LanTransfers, SweepDeletesOnlyOldPartFiles) {
    // One instant serves both for the file times and for the sweep, so a slow run can't push a
    // file across the limit.
    auto now = fs::file_time_type::clock::now();
    writeFile(parts_ / "old.part", "x");
    writeFile(parts_ / "fresh.part", "y");
    fs::last_write_time(parts_ / "old.part", now - std::chrono::hours(25));
    fs::last_write_time(parts_ / "fresh.part", now - std::chrono::hours(23));
    sweepPartFolder(now);
    EXPECT_FALSE(fs::exists(parts_ / "old.part"));
    EXPECT_TRUE(fs::exists(parts_ / "fresh.part"));
    // This file lies outside root_, so TearDown would not remove it.
    fs::remove(parts_ / "fresh.part");
}

TEST_F(LanTransfers, SweepDeletesOnlyOldDownloadLeftovers) {
    const auto now = fs::file_time_type::clock::now();
    const fs::path deep = root_ / "shots" / "day1";
    fs::create_directories(deep);
    // Has the form randomName produces: upper-case hex, version digit 4, and a variant digit from
    // 8 to B.
    const std::string uuid = "0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0";
    struct Case {
        fs::path path;
        bool old;
        bool swept;
    } cases[] = {
        {deep / ("." + uuid + ".tarn-lan-download"), true, true},      // a killed download's
        {root_ / ("." + uuid + ".tarn-lan-download"), false, false},   // one that may be running
        {deep / ".notes.tarn-lan-download", true, false},              // not a name we make
        {deep / ("." + uuid + ".tarn-lan-download.mov"), true, false}, // nor this
        {deep / "clip.mov", true, false},                              // the user's file
    };
    for (const auto& c : cases) {
        writeFile(c.path, "x");
        // One minute on either side of the 10-minute limit. The rows that are old but not swept
        // show that age alone is not enough; the name must match too.
        fs::last_write_time(c.path, now - (c.old ? std::chrono::minutes(11) : std::chrono::minutes(9)));
    }
    sweepDownloadLeftovers(now);
    for (const auto& c : cases) {
        EXPECT_EQ(fs::exists(c.path), !c.swept) << c.path;
        // Removing a file that the sweep already deleted is no error.
        fs::remove(c.path);
    }
}

TEST_F(LanTransfers, DownloadReplacesOnlyWhenComplete) {
    const std::string body = pattern(300000);
    server_.route("/file", answer(200, body));
    server_.route("/gone", answer(404, "missing"));
    // This response starts with status 200 yet fails on the way, so a good status alone must not
    // lead to the rename.
    ScriptedResponse cut = answer(200, pattern(200000));
    cut.cutAfter = 5000;
    server_.route("/cut", cut);

    // Neither parent folder exists yet; the download has to create them.
    const fs::path dest = root_ / "new" / "folder" / "clip.mov";
    auto r = download(url("/file"), dest.string(), certificate().pinHex, nullptr);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->fileURL, "file://" + dest.string());
    EXPECT_EQ(readFile(dest), body);

    // Old content makes an unwanted replacement visible after each failed attempt.
    writeFile(dest, "old");
    for (const char* path : {"/gone", "/cut"}) {
        auto other = download(url(path), "file://" + dest.string(), certificate().pinHex, nullptr);
        if (std::string(path) == "/gone") {
            ASSERT_TRUE(other.has_value());
            EXPECT_EQ(other->status, 404);
            EXPECT_FALSE(other->fileURL.has_value());
        } else {
            ASSERT_FALSE(other.has_value());
            EXPECT_EQ(other.error().code, kUnreachable);
        }
        EXPECT_EQ(readFile(dest), "old") << path;
        EXPECT_EQ(entries(dest.parent_path()), 1u) << path; // no temporary file left
    }
    auto again = download(url("/file"), dest.string(), certificate().pinHex, nullptr);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(readFile(dest), body);

    // A folder where the file would go: Czech on screen, the system's words and the path in the log.
    {
        ScopedLogCapture log;
        // The rename can't put a file over a folder, so the failure comes only after the whole
        // body has arrived, with EISDIR as its cause.
        fs::create_directories(root_ / "taken" / "clip.mov" / "inside");
        auto taken = download(url("/file"), (root_ / "taken" / "clip.mov").string(), certificate().pinHex, nullptr);
        ASSERT_FALSE(taken.has_value());
        EXPECT_EQ(taken.error(), failure(kIo, "Stažený soubor se nepodařilo uložit: na místě souboru je složka"));
        EXPECT_TRUE(log.contains((root_ / "taken" / "clip.mov").string()));
        EXPECT_TRUE(log.contains(std::strerror(EISDIR)));
    }

    testutil::TempDir outside;
    auto refused = download(url("/file"), (outside / "x").string(), certificate().pinHex, nullptr);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), invalidArgument(msg::kOutsidePath));
}

// The returned URI is percent-encoded: handed back to an upload, a name with
// a space, "%" and "#" names the file downloaded, not another one.
TEST_F(LanTransfers, DownloadedUriRoundTripsThroughAnUpload) {
    const std::string body = pattern(70000);
    server_.route("/file", answer(200, body));
    server_.route("/up", answer(201, "stored"));
    // Given as a plain path, so "%41" is part of the name and is not decoded.
    const fs::path dest = root_ / "a b%41#c.bin";
    // The decoy has the name that "%41" would decode to. If the returned URI were not encoded, the
    // upload would pick this 12-byte file instead.
    writeFile(root_ / "a bA#c.bin", "another file");
    auto r = download(url("/file"), dest.string(), certificate().pinHex, nullptr);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    ASSERT_TRUE(r->fileURL.has_value());
    // The space becomes %20, "#" becomes %23, and "%" itself becomes %25, which turns "%41" into
    // "%2541".
    EXPECT_TRUE(r->fileURL->ends_with("/a%20b%2541%23c.bin")) << *r->fileURL;
    auto up = uploadChunk(url("/up"), *r->fileURL, {0, static_cast<std::int64_t>(body.size())}, {},
                          certificate().pinHex, nullptr);
    ASSERT_TRUE(up.has_value()) << up.error().message;
    EXPECT_EQ(server_.requests().back().body, body);
}

} // namespace
} // namespace tarn::lan
