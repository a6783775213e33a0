/*
 * Checks caller-list publishing at three levels: module methods called directly, functions reached
 * through the module definition, and calls queued through a real module host. The first two run in
 * a Fixture, which pairs the module with a fake directory and a temporary group folder and turns a
 * settled promise into an Outcome. The fake answers inside the call, so the Outcome is complete
 * when the helper returns. The last tests use DesktopCallDirectory, which loads the list from
 * disk, so what the module writes and what a directory accepts are checked against each other.
 */
#include "shell/tarn_caller_id_module.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <optional>

#include "core/app_paths.h"
#include "core/json_fields.h"
#include "core/logger.h"
#include "host/module_host.h"
#include "testing/temp_dir.h"

using namespace tarn;
using namespace tarn::shell;
namespace fs = std::filesystem;

namespace {
// Both answers are given on the calling thread before the method returns; the Fixture relies on
// this when it passes references to local Outcomes.
struct FakeDirectory : CallDirectoryManager {
    std::optional<std::string> reloadError;
    Result<CallDirectoryEnabledStatus> status = CallDirectoryEnabledStatus::Enabled;
    std::vector<std::string> reloads;
    void reloadExtension(const std::string& id, ReloadCompletion done) override {
        // Recorded before the result is chosen, so a reload that fails is counted too.
        reloads.push_back(id);
        // The module passes on only the message; the code "X" is replaced by its own
        // "reload_failed".
        if (reloadError) return done(unexpected(Error{"X", *reloadError}));
        done(CallDirectoryReload{});
    }
    void getEnabledStatus(const std::string&, StatusCompletion done) override { done(status); }
};

// What a promise settled with. An empty ok means it has not settled, so comparing ok with true or
// false also proves that the callback ran.
struct Outcome {
    std::optional<bool> ok;
    Json value;
    host::ModuleError error;
};

// Member order matters: group is built from tmp, and module receives directory, so both come
// first. The container function captures this, so a Fixture has to stay where it was built.
struct Fixture {
    testutil::TempDir tmp;
    fs::path group = tmp / "group.cz.tarn.app";
    bool containerAvailable = true;
    std::shared_ptr<FakeDirectory> directory = std::make_shared<FakeDirectory>();
    // Runs at each sync or clear, not at construction, so a test can still switch
    // containerAvailable or prepare the folder afterwards.
    TarnCallerIdModule module{directory, [this]() -> Result<fs::path> {
                                  if (!containerAvailable) return unexpected(Error{"IO", "none"});
                                  // The module sets no folder mode itself; this call is what
                                  // brings an existing 0755 folder back to 0700.
                                  if (auto r = ensurePrivateDirectory(group); !r) return unexpected(r.error());
                                  return group;
                              }};
    fs::path file() const { return group / "callerid.json"; }

    // The callback writes through a reference, so the Outcome must live until the promise settles.
    static host::Promise promise(Outcome& out) {
        return host::Promise([&out](bool ok, const Json& v, const host::ModuleError& e) {
            out.ok = ok;
            out.value = v;
            out.error = e;
        });
    }
    // Skips argument decoding: the entries reach the module already typed.
    Outcome sync(const std::vector<CallerEntry>& entries) {
        Outcome out;
        module.sync(entries, promise(out));
        return out;
    }
    // args is the whole argument list, so a list parameter needs a second pair of brackets:
    // [[{...}]]. The function runs directly on this thread, without the host's queue.
    Outcome call(const char* fn, Json args = Json::array()) {
        Outcome out;
        auto def = module.definition();
        def.function(fn)->asyncFn(host::Args(std::move(args)), promise(out));
        return out;
    }
    std::string written() const { return readFile(file()).value_or("<none>"); }
};

unsigned mode(const fs::path& p) {
    // Zeroed first, so a failed stat yields mode 0, which matches neither 0700 nor 0600.
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}
} // namespace

// Texts are compared byte for byte, which covers order, truncation and layout at once. 12.9 is
// written as 12, while 0.5 becomes 0 and is dropped. 2^63 does not fit and is dropped; the next
// smaller double, 2^63 - 1024, is kept.
TEST(TarnCallerId, FileContents) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<CallerEntry> entries;
        const char* expected;
    } cases[] = {
        {"empty", {}, "[]"},
        {"ascending",
         {{420777000222, "B"}, {420777000111, "A"}},
         R"([{"phone":420777000111,"label":"A"},{"phone":420777000222,"label":"B"}])"},
        {"same number keeps given order",
         {{5, "druhý"}, {3, "x"}, {5, "první"}},
         R"([{"phone":3,"label":"x"},{"phone":5,"label":"druhý"},{"phone":5,"label":"první"}])"},
        {"unusable entries dropped",
         {{0, "nula"}, {-7, "záporné"}, {9, ""}, {10, "ok"}},
         R"([{"phone":10,"label":"ok"}])"},
        {"fraction toward zero", {{12.9, "a"}, {0.5, "pryč"}, {-0.9, "pryč"}}, R"([{"phone":12,"label":"a"}])"},
        {"no integer: dropped",
         {{nan, "nan"},
          {inf, "inf"},
          {-inf, "-inf"},
          {9223372036854775808.0, "2^63"},
          {1e19, "1e19"},
          {-1e19, "-1e19"},
          {9223372036854774784.0, "max"}},
         R"([{"phone":9223372036854774784,"label":"max"}])"},
    };
    for (const auto& c : cases) {
        Fixture f;
        auto out = f.sync(c.entries);
        // Dropped entries are not an error: the call succeeds even when nothing is left to write.
        EXPECT_EQ(out.ok, true) << c.name;
        EXPECT_EQ(out.value, Json(true)) << c.name;
        EXPECT_EQ(f.written(), c.expected) << c.name;
        // Comparing the whole vector proves exactly one reload, for the empty list too.
        EXPECT_EQ(f.directory->reloads, std::vector<std::string>{"cz.tarn.app.TarnCallDirectory"}) << c.name;
    }
}

// A missing field keeps the CallerEntry default, so {"phone":7} has an empty label and
// {"label":...} has phone 0. Both decode, then callerIdPairs drops them. The unknown field "extra"
// is ignored.
TEST(TarnCallerId, ArgumentsConvertByFieldName) {
    Fixture f;
    auto out = f.call("sync", Json::array({Json::array({Json{{"phone", 7}}, Json{{"label", "bez čísla"}},
                                                        Json{{"phone", 8.0}, {"label", "L"}, {"extra", 1}}})}));
    EXPECT_EQ(out.ok, true);
    EXPECT_EQ(f.written(), R"([{"phone":8,"label":"L"}])");

    // A field of the wrong type is caught while decoding, before sync is entered, so one bad entry
    // leaves neither a file nor a reload.
    for (const char* bad : {R"([[1]])", R"([[{"phone":"123","label":"x"}]])", R"([[{"phone":1,"label":5}]])"}) {
        Fixture g;
        auto r = g.call("sync", Json::parse(bad));
        EXPECT_EQ(r.ok, false) << bad;
        EXPECT_EQ(r.error.code, "ERR_ARGUMENT_TYPE") << bad;
        EXPECT_FALSE(fs::exists(g.file())) << bad;
        EXPECT_TRUE(g.directory->reloads.empty()) << bad;
    }
}

TEST(TarnCallerId, FolderAndFileAreTheUsersOnly) {
    Fixture f;
    // The folder exists beforehand with a wider mode, so the test shows that an existing folder is
    // tightened and not just that a new one starts private.
    fs::create_directories(f.group);
    ::chmod(f.group.c_str(), 0755);
    ::umask(0); // a permissive umask must not open the file
    auto out = f.sync({{1, "Jana Nováková"}});
    ::umask(022);
    // Asserted only after the umask is set back: it belongs to the process, and an early return
    // would leave it at 0 for later tests.
    ASSERT_EQ(out.ok, true);
    EXPECT_EQ(mode(f.group), 0700u);
    EXPECT_EQ(mode(f.file()), 0600u);
    // Replaced whole, no temporary file left beside it.
    ASSERT_EQ(f.sync({{2, "B"}}).ok, true);
    EXPECT_EQ(mode(f.file()), 0600u);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(f.group)) ++files;
    EXPECT_EQ(files, 1u);
}

TEST(TarnCallerId, FailuresAndTheirCodes) {
    { // No container: sync rejects, clear resolves false; nothing reloads.
        Fixture f;
        f.containerAvailable = false;
        auto s = f.sync({{1, "a"}});
        EXPECT_EQ(s.ok, false);
        EXPECT_EQ(s.error.code, "no_app_group");
        EXPECT_EQ(s.error.message, "App Group nedostupná");
        auto c = f.call("clear");
        EXPECT_EQ(c.ok, true);
        EXPECT_EQ(c.value, Json(false));
        EXPECT_TRUE(f.directory->reloads.empty());
    }
    { // The file cannot be replaced: write_failed, no reload.
        Fixture f;
        // A directory with content takes the file's name. A file cannot replace it, and
        // std::filesystem::remove deletes a directory only when it is empty, so this one obstacle
        // makes both sync and clear fail.
        fs::create_directories(f.file() / "inside");
        auto s = f.sync({{1, "a"}});
        EXPECT_EQ(s.ok, false);
        EXPECT_EQ(s.error.code, "write_failed");
        EXPECT_FALSE(s.error.message.empty());
        EXPECT_TRUE(f.directory->reloads.empty());
        // ...and it cannot be removed either: delete_failed in Czech, the system's words and the path
        // in the log, no reload.
        ScopedLogCapture log;
        auto c = f.call("clear");
        EXPECT_EQ(c.ok, false);
        EXPECT_EQ(c.error.code, "delete_failed");
        EXPECT_EQ(c.error.message, "Seznam volajících nelze smazat: složka není prázdná");
        EXPECT_TRUE(log.contains(f.file().string()));
        // strerror is asked for the text because its wording depends on the platform.
        EXPECT_TRUE(log.contains(std::strerror(ENOTEMPTY)));
        EXPECT_TRUE(f.directory->reloads.empty());
    }
    { // A failed reload: sync keeps the new file; clear removes it but does not claim success.
        Fixture f;
        f.directory->reloadError = "Rozšíření neodpovídá.";
        // The file is written before the reload is requested, so the call rejects although the new
        // list is already on disk.
        auto s = f.sync({{1, "a"}});
        EXPECT_EQ(s.ok, false);
        EXPECT_EQ(s.error.code, "reload_failed");
        EXPECT_EQ(s.error.message, "Rozšíření neodpovídá.");
        EXPECT_EQ(f.written(), R"([{"phone":1,"label":"a"}])");
        // reloadError is still set, so clear gets past the removal and fails at the same step as
        // sync did.
        auto c = f.call("clear");
        EXPECT_EQ(c.ok, false);
        EXPECT_EQ(c.error.code, "reload_failed");
        EXPECT_FALSE(fs::exists(f.file()));
    }
    { // Clear without a file still reloads.
        Fixture f;
        // Removing a missing file reports no error, so clear goes on to the reload and the
        // extension can drop a list it loaded earlier.
        auto c = f.call("clear");
        EXPECT_EQ(c.ok, true);
        EXPECT_EQ(c.value, Json(true));
        EXPECT_EQ(f.directory->reloads.size(), 1u);
    }
}

TEST(TarnCallerId, StatusIsTrueOnlyWhenEnabled) {
    Fixture f;
    using S = CallDirectoryEnabledStatus;
    // Unknown resolves to false like Disabled; the promise rejects only when the directory itself
    // returns an error.
    const std::pair<S, bool> cases[] = {{S::Enabled, true}, {S::Disabled, false}, {S::Unknown, false}};
    for (auto [status, expected] : cases) {
        f.directory->status = status;
        auto out = f.call("status");
        EXPECT_EQ(out.ok, true);
        EXPECT_EQ(out.value, Json(expected));
    }
    f.directory->status = unexpected(Error{"X", "Služba nedostupná."});
    auto out = f.call("status");
    EXPECT_EQ(out.ok, false);
    EXPECT_EQ(out.error.code, "status_failed");
    EXPECT_EQ(out.error.message, "Služba nedostupná.");
}

// One directory instance serves the whole test, so each step starts from the list the previous one
// loaded.
TEST(DesktopCallDirectory, ReloadReportsWhatItLoaded) {
    testutil::TempDir tmp;
    DesktopCallDirectory directory([&]() -> Result<fs::path> { return tmp.path(); });
    auto reload = [&](const std::string& id) {
        // Dereferencing got below relies on the completion having run before reloadExtension
        // returns.
        std::optional<Result<CallDirectoryReload>> got;
        directory.reloadExtension(id, [&](Result<CallDirectoryReload> r) { got = std::move(r); });
        return *got;
    };
    // No file has been written yet: that counts as an empty list, not as a failure.
    auto none = reload(kCallDirectoryExtensionId);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->entries, 0u);

    // Written with the module's own helpers, so the directory is tested on the real format; 2 and
    // 1 land in the file as 1 and 2.
    ASSERT_TRUE(writeFileAtomically(tmp / "callerid.json", callerIdJson(callerIdPairs({{2, "b"}, {1, "a"}}))));
    auto two = reload(kCallDirectoryExtensionId);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->entries, 2u);
    EXPECT_EQ(directory.loadedEntries(), 2u);

    // The first is cut-off JSON and the second an object instead of an array. The other two parse,
    // but hold a number and a label that callerIdPairs would have dropped.
    for (const char* damaged : {"{", R"({"phone":1})", R"([{"phone":0,"label":"a"}])", R"([{"phone":1,"label":""}])"}) {
        ASSERT_TRUE(writeFileAtomically(tmp / "callerid.json", damaged));
        EXPECT_FALSE(reload(kCallDirectoryExtensionId)) << damaged;
        EXPECT_EQ(directory.loadedEntries(), 2u) << "a damaged file keeps what was loaded";
    }
    EXPECT_FALSE(reload("cz.example.Other"));

    std::optional<Result<CallDirectoryEnabledStatus>> status;
    directory.getEnabledStatus(kCallDirectoryExtensionId, [&](auto r) { status = r; });
    // Checks both that the completion ran and that it brought a value, which the next line
    // dereferences.
    ASSERT_TRUE(status && *status);
    EXPECT_EQ(**status, CallDirectoryEnabledStatus::Enabled);
}

// A 2000-entry sync is followed at once by a short call. If the two overlapped or swapped, the
// long list could be the one left behind; ten rounds give such a race more chances to show.
TEST(TarnCallerId, BackToBackCallsKeepTheLastList) {
    // tmp, container, directory and registry are captured by reference or used by the host, so
    // they are declared before it and outlive it.
    testutil::TempDir tmp;
    auto container = [&]() -> Result<fs::path> { return tmp.path(); };
    auto directory = std::make_shared<DesktopCallDirectory>(container);
    host::ModuleRegistry registry;
    registry.registerModule("TarnCallerId", [&] { return std::make_unique<TarnCallerIdModule>(directory, container); });
    auto host = host::ModuleHost::create(registry, {});

    Json many = Json::array();
    // Numbers are doubles, as JavaScript has them; 420600000001 to 420600002000 lie far below
    // 2^53, so each is exact.
    for (int i = 1; i <= 2000; ++i)
        many.push_back(Json{{"phone", 420600000000.0 + i}, {"label", "Štáb " + std::to_string(i)}});
    const Json last = Json::array({Json{{"phone", 420777123456.0}, {"label", "Režie"}}});
    // Built with the same helpers as the file, so the comparison tells which list survived, not
    // how it is formatted.
    const std::string lastText = callerIdJson(callerIdPairs({{420777123456.0, "Režie"}}));

    // Runs the calls as JavaScript would, one right after the other, and waits for every Promise.
    auto run = [&](const std::vector<std::pair<const char*, Json>>& calls) {
        // Sized once and not resized: the callbacks refer to its elements by index.
        std::vector<std::promise<bool>> done(calls.size());
        for (std::size_t i = 0; i < calls.size(); ++i)
            host->callAsync(
                "TarnCallerId", calls[i].first, calls[i].second,
                host::Promise([&done, i](bool ok, const Json&, const host::ModuleError&) { done[i].set_value(ok); }));
        bool allOk = true;
        // get() stands before && so that each call is waited for even after a failure. The other
        // order would skip waits and could destroy done while callbacks still use it.
        for (auto& d : done) allOk = d.get_future().get() && allOk;
        return allOk;
    };
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(run({{"sync", Json::array({many})}, {"sync", Json::array({last})}}));
        // A plain == in EXPECT_TRUE keeps a list of 2000 entries out of the failure output.
        EXPECT_TRUE(readFile(tmp / "callerid.json").value_or("<none>") == lastText) << "an earlier list was kept";
        EXPECT_EQ(directory->loadedEntries(), 1u);

        ASSERT_TRUE(run({{"sync", Json::array({many})}, {"clear", Json::array()}}));
        EXPECT_FALSE(fs::exists(tmp / "callerid.json"));
        // The reload after clear finds no file and so loads an empty list.
        EXPECT_EQ(directory->loadedEntries(), 0u);
    }
}
