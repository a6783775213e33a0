/*
 * Tests the store that keeps queued widget actions and per-item action states in two files in the
 * shared folder. The plain tests cover the retention rule, the key form and the JSON form without
 * touching files. The fixture tests start with both files removed, go through the store's static
 * calls and read the result back. State times are in seconds, while the queue's action times are
 * in milliseconds. The last two tests cover a folder that cannot be made and two processes writing
 * at once.
 */
#include "widgetcore/widget_actions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "core/app_paths.h"

namespace tarn::widgets {
namespace {

class WidgetActionStoreTest : public ::testing::Test {
protected:
    // Removing a file that isn't there is no error, so the first run passes too. A failed ASSERT
    // here keeps the test body from running, so no body sees an empty dir_.
    void SetUp() override {
        auto dir = sharedContainer();
        ASSERT_TRUE(dir);
        dir_ = *dir;
        std::filesystem::remove(dir_ / std::string(kActionsFile));
        std::filesystem::remove(dir_ / std::string(kActionStateFile));
    }
    std::string fileText(std::string_view name) { return readFile(dir_ / std::string(name)).value_or("<none>"); }
    void writeText(std::string_view name, std::string_view text) {
        ASSERT_TRUE(writeFileAtomically(dir_ / std::string(name), text));
    }
    std::filesystem::path dir_;
};

WidgetAction action(std::string id, double at) { return {std::move(id), "task", "42", "u1", "", "done", at}; }

// Done lives for the half-open span up to until + 900: with until 1000 it is live at 1899 and gone
// at 1900. The other phases end at until itself, so Failed is live at 999 and gone at 1000.
TEST(WidgetActions, RetentionRuleKeepsDoneFor900SecondsPastUntil) {
    const double t = 1000;
    struct Row {
        ActionPhase phase;
        double now;
        bool live;
    } rows[] = {
        {ActionPhase::Done, t + 899, true}, {ActionPhase::Done, t + 900, false}, {ActionPhase::Failed, t, false},
        {ActionPhase::Failed, t - 1, true}, {ActionPhase::Busy, t, false},       {ActionPhase::Ask, t - 0.5, true},
    };
    for (const auto& r : rows)
        EXPECT_EQ(WidgetActionStore::isLive({r.phase, t, {}, {}}, r.now), r.live)
            << phaseName(r.phase) << " at " << r.now;
}

// The item goes in as it is, so a key may hold several colons and its last colon need not be the
// one after the kind.
TEST(WidgetActions, KeyIsKindColonItemUnescaped) { EXPECT_EQ(actionKey("task", "a:b"), "task:a:b"); }

TEST(WidgetActions, StateFileUsesSecondsSince2001AndLeavesAbsentOptionalsOut) {
    // In memory until counts Unix seconds; the file holds the distance from the reference date, so
    // offset + 25 is written as 25.0.
    ActionStates states{{"task:1", {ActionPhase::Busy, kReferenceDateOffset + 25, {}, {}}}};
    EXPECT_EQ(encodeStates(states), R"({"task:1":{"phase":"busy","until":25.0}})");
    // Key order is free, an unknown key such as "x" is skipped, a whole number is accepted for
    // "at", and a null "previous" reads as absent.
    auto back = decodeStates(R"({"task:1":{"until":25.5,"phase":"done","at":1,"previous":null,"x":3}})");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->at("task:1").until, kReferenceDateOffset + 25.5);
    EXPECT_EQ(back->at("task:1").at, kReferenceDateOffset + 1);
    EXPECT_FALSE(back->at("task:1").previous);
    // One unknown phase, a missing key or a wrong type spoils the whole file.
    EXPECT_FALSE(decodeStates(R"({"a":{"phase":"busy","until":1},"b":{"phase":"later","until":1}})"));
    EXPECT_FALSE(decodeStates(R"({"a":{"phase":"busy"}})"));
    EXPECT_FALSE(decodeActions(R"([{"id":"x","kind":"task","item":"1","owner":"o","rev":"","to":"","at":"1"}])"));
    EXPECT_TRUE(decodeActions(R"([{"id":"x","kind":"task","item":"1","owner":"o","rev":"","to":"","at":1.5,"y":0}])"));
}

TEST_F(WidgetActionStoreTest, UndecodableStateFileIsDroppedByTheNextWrite) {
    // "a" is valid and ends far after the write's time of 100, so its absence below comes from the
    // bad "b" and not from pruning.
    writeText(kActionStateFile, R"({"a":{"phase":"busy","until":99999999},"b":{"phase":"nope","until":1}})");
    EXPECT_TRUE(WidgetActionStore::loadStates().empty());
    WidgetActionStore::setState(WidgetActionState{ActionPhase::Ask, 110, {}, {}}, "task:1", 100);
    // Loading takes no time argument and still returns an entry whose until is 110, so expiry is
    // left to the writes and to isLive.
    auto states = WidgetActionStore::loadStates();
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states.begin()->first, "task:1");
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / std::string(kActionStateFile)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(WidgetActionStoreTest, SetStateWithoutStatePrunesAndRewrites) {
    WidgetActionStore::setState(WidgetActionState{ActionPhase::Busy, 125, {}, {}}, "task:1", 100);
    WidgetActionStore::setState(WidgetActionState{ActionPhase::Done, 110, "todo", 100}, "task:2", 100);
    // No state for a key that isn't stored still prunes by the given time: at 200 the busy entry
    // (until 125) is over, while the done one lasts to 110 + 900 = 1010.
    WidgetActionStore::setState(std::nullopt, "task:none", 200);
    auto states = WidgetActionStore::loadStates();
    ASSERT_EQ(states.size(), 1u); // busy left at its until; done stays 900 s more
    EXPECT_EQ(states.at("task:2").previous, "todo");
}

TEST_F(WidgetActionStoreTest, AppendDropsActionsSixtySecondsOld) {
    const double nowMs = 1'700'000'000'000.0;
    // OLD is 59999 ms old when it is added. The last append moves the time on by 1 ms, which makes
    // it exactly 60000 ms old and drops it, while KEPT reaches 59999 and stays.
    WidgetActionStore::append(action("OLD", nowMs - 60000), nowMs - 1);
    WidgetActionStore::append(action("KEPT", nowMs - 59999), nowMs - 1);
    WidgetActionStore::append(action("NEW", nowMs), nowMs);
    auto actions = WidgetActionStore::loadActions();
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0].id, "KEPT");
    EXPECT_EQ(actions[1].id, "NEW");
}

TEST_F(WidgetActionStoreTest, RemoveDropsEveryCopyAndWritesEmptyQueue) {
    // With no file yet, remove still writes one, holding an empty list.
    WidgetActionStore::remove("X");
    EXPECT_EQ(fileText(kActionsFile), "[]");
    const double nowMs = 1'700'000'000'000.0;
    WidgetActionStore::append(action("A", nowMs), nowMs);
    WidgetActionStore::append(action("B", nowMs), nowMs);
    WidgetActionStore::append(action("A", nowMs), nowMs);
    WidgetActionStore::remove("A");
    auto actions = WidgetActionStore::loadActions();
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].id, "B");
}

TEST_F(WidgetActionStoreTest, NoContainerMeansNoFilesAndEmptyReads) {
    const char* home = std::getenv("TARN_HOME");
    ASSERT_TRUE(home);
    // Copied before setenv, which may invalidate the pointer getenv returned.
    const std::string keep = home;
    // A file where the folder should be: the container cannot be made.
    const std::string blocked = keep + "/blocked-group";
    ASSERT_TRUE(writeFileAtomically(blocked, "x"));
    // From here to unsetenv only EXPECT is used: a fatal ASSERT would leave the test early and let
    // the override reach later tests.
    setenv("TARN_APP_GROUP_DIR", blocked.c_str(), 1);
    EXPECT_FALSE(sharedContainer());
    WidgetActionStore::setState(WidgetActionState{ActionPhase::Ask, 110, {}, {}}, "task:1", 100);
    WidgetActionStore::append(action("A", 1), 1);
    EXPECT_TRUE(WidgetActionStore::loadStates().empty());
    EXPECT_TRUE(WidgetActionStore::loadActions().empty());
    unsetenv("TARN_APP_GROUP_DIR");
    // dir_ still names the folder from SetUp, so this shows the append did not fall back to it.
    EXPECT_EQ(fileText(kActionsFile), "<none>");
}

// The app (run intents) and the host (asks) write the two files at once;
// neither may overwrite the other's append or state.
TEST_F(WidgetActionStoreTest, TwoProcessesLoseNoAppendAndNoState) {
    constexpr int kEach = 60;
    // One fixed time serves every append, so no action ages past 60 s however slowly the loops
    // run. States get 600 s from their own write for the same reason.
    const double nowMs = wallNow() * 1000.0;
    // The who prefix keeps the ids and keys of the two processes apart, so 2 * 60 = 120 distinct
    // ones must remain in each file.
    auto work = [&](const char* who) {
        for (int i = 0; i < kEach; ++i) {
            std::string id = std::string(who) + std::to_string(i);
            WidgetActionStore::append(action(id, nowMs), nowMs);
            WidgetActionStore::setState(WidgetActionState{ActionPhase::Busy, wallNow() + 600, {}, {}},
                                        actionKey(who, std::to_string(i)), wallNow());
        }
    };
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // _exit skips the exit handlers and the flush of buffers copied from the parent, which
        // would otherwise run or print twice.
        work("host");
        ::_exit(0);
    }
    work("app");
    int status = 0;
    // Waiting comes before counting, so all the child's writes are in the files by then.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(WidgetActionStore::loadActions().size(), 2u * kEach);
    EXPECT_EQ(WidgetActionStore::loadStates().size(), 2u * kEach);
}

} // namespace
} // namespace tarn::widgets
