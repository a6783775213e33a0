/*
 * Runs the store against real folders in a temporary directory and compares its answers with the
 * bytes and names found on disk. Delays are short or zero, and a test waits for the writer through
 * a promise set in the callback, through flush(), or by destroying the store, so none has to
 * sleep. Inner scopes mark where the destructor must have done its last write before the files are
 * checked.
 */
#include "core/document_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <iterator>

#include "testing/temp_dir.h"

using namespace tarn;
namespace fs = std::filesystem;

namespace {
std::string storedBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
// Sorted, since a directory is listed in no particular order and the tests compare whole lists.
std::vector<std::string> storedNames(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}
} // namespace

TEST(DocumentStore, ABurstOfTextsIsOneWriteAndTheLastTextLasts) {
    testutil::TempDir dir;
    {
        DocumentStore store(dir / "storage", 0.2);
        std::promise<Result<void>> written;
        // These twenty texts and the one after them are meant to fall within the 0.2 s delay, so
        // the writer finds only the last.
        for (int i = 0; i < 20; ++i) ASSERT_TRUE(store.write("scenar", "verze " + std::to_string(i)));
        ASSERT_TRUE(store.write("scenar", "konečná verze", [&](const Result<void>& r) { written.set_value(r); }));
        EXPECT_EQ(store.read("scenar")->value_or(""), "konečná verze") << "pending, read from memory";
        ASSERT_TRUE(written.get_future().get());
        // The count is raised before the callback runs, so once the future is ready it already
        // includes this write.
        EXPECT_EQ(store.writeCount(), 1u);
        EXPECT_EQ(storedBytes(dir / "storage" / "scenar"), "konečná verze");

        // Handed over and gone before the delay ran out: the end writes it.
        ASSERT_TRUE(store.write("komentar", "[]"));
    }
    // Opened after the first store is gone, so its answers come from the files and not from texts
    // held in memory.
    DocumentStore again(dir / "storage");
    EXPECT_EQ(again.read("komentar")->value_or(""), "[]");
    EXPECT_EQ(again.read("scenar")->value_or(""), "konečná verze");
    EXPECT_FALSE(again.read("nic")->has_value());
    EXPECT_EQ(storedNames(dir / "storage"), (std::vector<std::string>{"komentar", "scenar"})) << "no temporary files";
}

// What is there but does not read is moved aside, never written over; the
// name then starts afresh.
TEST(DocumentStore, AFileThatDoesNotReadIsSetAsideAndSaidSo) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        std::string kept; // the aside copy's content, for regular files
    };
    const Case cases[] = {
        {"not UTF-8", [](const fs::path& f) { std::ofstream(f, std::ios::binary) << "Jana\xff\xfe"; }, "Jana\xff\xfe"},
        {"over the bound",
         [](const fs::path& f) {
             std::ofstream(f) << "x";
             // Sets the length one byte over the bound without building a 16 MiB text in the test.
             fs::resize_file(f, DocumentStore::kMaxBytes + 1);
         },
         ""},
        {"a folder", [](const fs::path& f) { fs::create_directory(f); }, ""},
        {"a FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, ""},
    };
    // Each case gets its own folder, so the single name found after the read must be the copy set
    // aside.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testutil::TempDir dir;
        fs::create_directory(dir / "storage");
        c.make(dir / "storage" / "scenar");
        DocumentStore store(dir / "storage", 0);
        auto read = store.read("scenar");
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().code, "DAMAGED");
        const std::vector<std::string> names = storedNames(dir / "storage");
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(names[0].rfind("scenar.damaged-", 0), 0u);
        EXPECT_NE(read.error().message.find(names[0]), std::string::npos) << "the message names the copy";
        EXPECT_EQ(read.error().message.find(dir.path().string()), std::string::npos) << "but no path";
        if (!c.kept.empty()) EXPECT_EQ(storedBytes(dir / "storage" / names[0]), c.kept);

        EXPECT_FALSE(store.read("scenar")->has_value()) << "the name is free again";
        ASSERT_TRUE(store.write("scenar", "nový"));
        // With no delay the writer may take the text first; flush() then waits on writeMutex_
        // until that round ends, so the file is there either way.
        store.flush();
        EXPECT_EQ(storedBytes(dir / "storage" / "scenar"), "nový");
        EXPECT_EQ(storedNames(dir / "storage").size(), 2u) << "the copy stays";
    }
}

TEST(DocumentStore, TheOwnerSetsAsideWhatItCannotUse) {
    testutil::TempDir dir;
    DocumentStore store(dir / "storage", 0);
    // The folder itself does not exist yet, which counts as nothing stored and not as a failed
    // move.
    EXPECT_EQ(store.setAside("scenar").error().code, "MISSING");
    ASSERT_TRUE(store.write("scenar", "{nejde přečíst"));
    store.flush();
    auto aside = store.setAside("scenar");
    ASSERT_TRUE(aside);
    EXPECT_EQ(storedBytes(dir / "storage" / *aside), "{nejde přečíst");
    // The written text was let go after its write and the file has moved, so neither memory nor
    // disk has anything under the name.
    EXPECT_FALSE(store.read("scenar")->has_value());
}

TEST(DocumentStore, NamesStayInTheFolderAndTextsUnderTheBound) {
    testutil::TempDir dir;
    DocumentStore store(dir / "storage", 0);
    // 64 and 65 letters sit on both sides of the length bound; the other refused names are empty
    // or hold a dot, a slash, a space or a letter outside ASCII.
    const std::pair<std::string, bool> names[] = {
        {"sample-screenplay", true},
        {"A_1", true},
        {std::string(64, 'a'), true},
        {std::string(65, 'a'), false},
        {"", false},
        {"..", false},
        {"../x", false},
        {"a/b", false},
        {".skryty", false},
        {"x.damaged-1", false},
        {"scénář", false},
        {"a b", false},
    };
    for (const auto& [name, ok] : names) {
        EXPECT_EQ(DocumentStore::isValidName(name), ok) << name;
        if (ok) continue;
        EXPECT_EQ(store.write(name, "x").error().code, "NAME") << name;
        EXPECT_EQ(store.read(name).error().code, "NAME") << name;
        EXPECT_EQ(store.setAside(name).error().code, "NAME") << name;
    }
    EXPECT_EQ(store.write("velky", std::string(DocumentStore::kMaxBytes + 1, 'x')).error().code, "TOO_LARGE");
    store.flush();
    // The folder is created only by a round that has something to write, so its absence shows that
    // no refused text was queued.
    EXPECT_FALSE(fs::exists(dir / "storage")) << "nothing was written";
}

TEST(DocumentStore, AFailedWriteIsReportedAndTheTextKeptForTheNextTry) {
    testutil::TempDir dir;
    // A plain file in the folder's place makes creating the folder fail, and with it each write of
    // the round.
    std::ofstream(dir / "storage") << "a file where the folder goes";
    {
        DocumentStore store(dir / "storage", 0);
        std::promise<Result<void>> written;
        ASSERT_TRUE(store.write("scenar", "text", [&](const Result<void>& r) { written.set_value(r); }));
        // Waiting for the callback makes sure the failed attempt is over before the obstacle is
        // removed; otherwise the first try could succeed.
        const Result<void> r = written.get_future().get();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, "WRITE");
        EXPECT_EQ(r.error().message.find(dir.path().string()), std::string::npos);
        EXPECT_EQ(store.read("scenar")->value_or(""), "text") << "still held";

        fs::remove(dir / "storage");
        store.flush(); // nothing new: the failed text waits for the next change or the end
        EXPECT_FALSE(fs::exists(dir / "storage" / "scenar"));
    }
    // The destructor's round includes failed texts and tries the folder again, because only a
    // success is remembered.
    EXPECT_EQ(storedBytes(dir / "storage" / "scenar"), "text") << "the end tries once more";
}
