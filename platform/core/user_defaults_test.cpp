/*
 * These tests check that settings survive from one UserDefaults to the next through the file on
 * disk, and what happens to values and files that do not fit the rules. Most work in a temporary
 * folder of their own, let one instance go out of scope so that its destructor writes what is
 * pending, then open a second instance on the same path and read back. Others hold one instance
 * open and use flush(), writeCount() and a chosen delay to tell when a write takes place.
 */
#include "core/user_defaults.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>

#include "testing/temp_dir.h"

using namespace tarn;

TEST(UserDefaults, PersistsAcrossInstances) {
    testutil::TempDir dir;
    auto file = dir / "defaults.json";
    {
        // The inner scope matters: the delayed write may not have run yet, and it is the
        // destructor at the closing brace that guarantees the file is complete before the second
        // instance loads it.
        UserDefaults d(file);
        d.set("cz.tarn.menuModel", Json{{"sections", Json::array()}});
        d.set("cz.tarn.overlayOpen", true);
        d.set("gone", 1);
        d.remove("gone");
    }
    UserDefaults again(file);
    EXPECT_TRUE(again.boolValue("cz.tarn.overlayOpen"));
    EXPECT_EQ(again.value("cz.tarn.menuModel")->dump(), R"({"sections":[]})");
    EXPECT_FALSE(again.value("gone"));
    EXPECT_FALSE(again.string("cz.tarn.overlayOpen")); // wrong type reads as absent
}

// Four threads store 50 keys each, 200 distinct keys in all, so a lost update shows up as an
// absent number in the second instance.
TEST(UserDefaults, ConcurrentWritersLoseNothing) {
    testutil::TempDir dir;
    auto file = dir / "defaults.json";
    {
        UserDefaults d(file);
        std::vector<std::thread> threads;
        threads.reserve(4);
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&d, t] {
                for (int i = 0; i < 50; ++i) d.set("k" + std::to_string(t) + "_" + std::to_string(i), i);
            });
        // The threads hold a reference to d, so they must be joined before the scope destroys it.
        for (auto& th : threads) th.join();
    }
    UserDefaults again(file);
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 50; ++i) EXPECT_EQ(again.number("k" + std::to_string(t) + "_" + std::to_string(i)), i);
}

namespace {
std::vector<std::filesystem::path> setAsideCopies(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().rfind("defaults.json.damaged-", 0) == 0) out.push_back(e.path());
    // Directory iteration has no defined order; sorting makes the result repeatable.
    std::sort(out.begin(), out.end());
    return out;
}
std::string contents(const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
} // namespace

// The three texts fail in different ways: one is not JSON, one is valid JSON but an array instead
// of an object, and one breaks off after a key.
TEST(UserDefaults, EveryDamagedFileIsKeptUnderItsOwnName) {
    testutil::TempDir dir;
    auto file = dir / "defaults.json";
    const std::string damaged[] = {"{not json", "[1,2]", "{\"second\": "};
    for (const auto& text : damaged) {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the next line loads it. From the second round on it replaces the good file that the
        // previous round's destructor wrote.
        std::ofstream(file) << text;
        UserDefaults d(file);
        EXPECT_FALSE(d.value("second"));
        // A change after the damaged file was moved aside must be saved as usual; the last line of
        // the test reads it back from disk.
        d.set("after", true);
    }
    auto copies = setAsideCopies(dir.path());
    ASSERT_EQ(copies.size(), 3u);
    // The names of the copies carry a time, so the test compares the sorted contents instead of
    // relying on which copy came first.
    std::vector<std::string> kept;
    kept.reserve(copies.size());
    for (const auto& c : copies) kept.push_back(contents(c));
    std::sort(kept.begin(), kept.end());
    std::vector<std::string> expected(std::begin(damaged), std::end(damaged));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(kept, expected);
    EXPECT_TRUE(UserDefaults(file).boolValue("after"));
}

TEST(UserDefaults, AFileThatCannotBeReadIsNeverWrittenOver) {
    // A link that loops cannot be opened, nor its target known; a FIFO would
    // block the start and is no settings file of ours.
    for (bool fifo : {false, true}) {
        testutil::TempDir dir;
        auto file = dir / "defaults.json";
        if (fifo)
            ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        else
            std::filesystem::create_symlink("defaults.json", file);
        {
            // With no flush delay the writer thread has every chance to write before the checks
            // below, which makes a wrong write likelier to show.
            UserDefaults d(file, 0);
            d.set("k", 1);
            EXPECT_EQ(d.number("k"), 1); // still works for this run
            d.flush();
            EXPECT_EQ(d.writeCount(), 0u);
        }
        // symlink_status looks at the link itself; status would try to follow the loop and fail.
        EXPECT_EQ(std::filesystem::symlink_status(file).type(),
                  fifo ? std::filesystem::file_type::fifo : std::filesystem::file_type::symlink);
        EXPECT_TRUE(setAsideCopies(dir.path()).empty());
    }
}

TEST(UserDefaults, ValuesOverTheBoundAreRefused) {
    testutil::TempDir dir;
    UserDefaults d(dir / "defaults.json");
    d.set("k", "small");
    // One character over the limit before the quotes and the key are even counted.
    const std::string big(UserDefaults::kMaxValueBytes + 1, 'x');
    struct Case {
        Json value;
        bool ok;
    };
    // The array case shows that the whole value is measured: its halves are 524288 characters
    // each, within the limit alone, but with brackets, quotes and comma they come to 1048583. The
    // accepted case must stay last, because the refused ones expect "small" to be still stored.
    const Case cases[] = {
        {Json(big), false},
        {Json::array({big.substr(0, big.size() / 2), big.substr(0, big.size() / 2)}), false},
        {Json(big.substr(0, UserDefaults::kMaxValueBytes / 2)), true},
    };
    for (const auto& c : cases) {
        auto r = d.update("k", c.value);
        EXPECT_EQ(r.has_value(), c.ok);
        if (!r) {
            EXPECT_EQ(r.error().code, "TOO_LARGE");
            EXPECT_EQ(d.string("k"), "small");
        } else {
            EXPECT_EQ(*d.value("k"), c.value);
        }
    }
}

TEST(UserDefaults, OnlyChangesAreWrittenAndBurstsCoalesce) {
    testutil::TempDir dir;
    auto file = dir / "defaults.json";
    {
        UserDefaults d(file, 3600); // nothing is written before flush() or the end
        for (int i = 0; i < 1000; ++i) d.set("n", i);
        d.flush();
        EXPECT_EQ(d.writeCount(), 1u);
        // The stored value is already 999 after the first loop, so neither these calls nor the
        // removal of an absent key leaves anything for flush() to write.
        for (int i = 0; i < 1000; ++i) d.set("n", 999);
        d.remove("absent");
        d.flush();
        EXPECT_EQ(d.writeCount(), 1u);
        d.set("last", true); // pending: written when the defaults go away
    }
    UserDefaults again(file);
    EXPECT_EQ(again.number("n"), 999);
    EXPECT_TRUE(again.boolValue("last"));
}

TEST(UserDefaults, WriterThreadSavesWithoutBeingAsked) {
    testutil::TempDir dir;
    auto file = dir / "defaults.json";
    UserDefaults d(file, 0.001);
    d.set("k", "v");
    // Polls for at least five seconds in the worst case, and ends as soon as the writer thread has
    // saved.
    for (int i = 0; i < 5000 && d.writeCount() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(d.writeCount(), 1u);
    EXPECT_EQ(UserDefaults(file).string("k"), "v");
}

TEST(UserDefaults, OldLeftoversOfOurOwnWritesAreSweptAtStart) {
    testutil::TempDir dir;
    auto file = dir / "defaults.json";
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    auto make = [&](const std::string& name, bool aged) {
        std::ofstream(dir / name) << "{";
        // The time is set back after the stream has closed, since writing would make the file new
        // again.
        if (aged) std::filesystem::last_write_time(dir / name, old);
    };
    make(".defaults.json.a1B2c3", true);   // a killed write's
    make(".defaults.json.Zz9yX8", false);  // a write that may be under way
    // The ending has five characters where the swept name above has six.
    make(".defaults.json.a1B2c", true);    // not mkstemp's name
    make(".other.json.a1B2c3", true);      // another file's
    make("defaults.json.damaged-1", true); // a damaged copy kept on purpose
    UserDefaults d(file);
    EXPECT_FALSE(std::filesystem::exists(dir / ".defaults.json.a1B2c3"));
    for (const char* kept :
         {".defaults.json.Zz9yX8", ".defaults.json.a1B2c", ".other.json.a1B2c3", "defaults.json.damaged-1"})
        EXPECT_TRUE(std::filesystem::exists(dir / kept)) << kept;
}
