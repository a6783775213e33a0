// A widget's run from the widget host to the app: over the app's
// one-instance socket, answered by a bundle, recorded in the state file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "core/json_fields.h"
#include "core/logger.h"
#include "host/js_runtime.h"
#include "host/module_registry.h"
#include "host/test_modules.h"
#include "shell/instance_link.h"
#include "widgetbridge/tarn_shared_files_module.h"
#include "widgetbridge/widget_intents.h"
#include "widgetcore/widget_actions.h"
#include "widgethost/widget_host.h"

namespace tarn {
namespace {

std::optional<widgets::WidgetActionState> widgetRunState(const std::string& key) {
    auto states = widgets::WidgetActionStore::loadStates();
    auto it = states.find(key);
    return it == states.end() ? std::nullopt : std::optional(it->second);
}

// Run from the build folder (`make run`), the app finds the widget program
// beside it, as when installed.
TEST(WidgetRun, TheWidgetProgramStandsBesideTheApp) { EXPECT_TRUE(widgets::widgetsEmbedded()); }

TEST(WidgetRun, TheHostsRunReachesTheAppOverItsSocketAndEndsDone) {
    auto socket = shell::instanceSocketPath();
    ASSERT_TRUE(socket);
    widgets::WidgetActionHost actionHost;
    host::ModuleRegistry registry;
    registry.registerModule("TarnSharedFiles", [&] {
        return std::unique_ptr<host::NativeModule>(new widgets::TarnSharedFilesModule(actionHost));
    });
    host::JSRuntime rt(registry);
    // The test bundle: every action succeeds, the task's earlier column as its previous.
    ASSERT_EQ(host::test::evalScript(rt, "var M = Tarn.modules.TarnSharedFiles;"
                                         "M.addListener('onWidgetAction', () => JSON.parse(M.takeWidgetActions())"
                                         "  .forEach(a => M.finishWidgetAction(a.id, true, 'todo')));"
                                         "M.startWidgetActions(); 'ok'"),
              "ok");
    widgets::IntentEnvironment env;
    env.now = [] { return widgets::wallNow(); };
    int windows = 0;
    shell::InstanceLink link;
    ASSERT_TRUE(link.listen(*socket, [&](shell::InstanceMessage m) {
        if (widgets::runWidgetActivities(m, env)) ++windows;
    }));

    // The host's side runs on a thread of its own, as in its own process: the
    // hand-over waits for the app's answer, which this thread's loop gives.
    std::atomic<int> sent{-1};
    std::thread hostSide([&] { sent = widgets::sendRunToApp(widgets::RunIntent{"task", "9", "u1", "", "done"}); });
    ASSERT_TRUE(host::test::waitUntil([&] { return sent.load() >= 0; }, 10000));
    hostSide.join();
    ASSERT_EQ(sent.load(), 1);
    ASSERT_TRUE(host::test::waitUntil(
        [] {
            auto s = widgetRunState("task:9");
            return s && s->phase == widgets::ActionPhase::Done;
        },
        20000));
    EXPECT_EQ(widgetRunState("task:9")->previous, "todo");
    EXPECT_EQ(windows, 0); // a run opens no window
    EXPECT_TRUE(widgets::WidgetActionStore::loadActions().empty());

    // Another user's process that reaches the socket is refused by its uid.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
    // Open the way to the socket for the other user, so only the peer check stands.
    std::vector<std::pair<std::filesystem::path, mode_t>> opened;
    for (auto dir = socket->parent_path(); dir.has_relative_path(); dir = dir.parent_path()) {
        struct stat st {};
        ASSERT_EQ(::stat(dir.c_str(), &st), 0);
        opened.emplace_back(dir, st.st_mode & 07777);
        ASSERT_EQ(::chmod(dir.c_str(), (st.st_mode & 07777) | 0711), 0);
        if (dir == std::filesystem::temp_directory_path()) break;
    }
    ASSERT_EQ(::chmod(socket->c_str(), 0777), 0);
    ScopedLogCapture logs;
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        shell::InstanceMessage m;
        ui::UserActivity a;
        a.activityType = widgets::kRunActivity;
        a.userInfo = Json::object({{"kind", "task"}, {"item", "evil"}, {"owner", "x"}, {"rev", ""}, {"to", "done"}});
        m.activities.push_back(a);
        ::_exit(shell::InstanceLink::forward(*socket, m, 2000) ? 1 : 0);
    }
    int status = -1;
    ASSERT_TRUE(host::test::waitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 20000));
    for (const auto& [dir, mode] : opened) ::chmod(dir.c_str(), mode);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's message was taken";
    host::test::waitUntil([] { return false; }, 300);
    EXPECT_FALSE(widgetRunState("task:evil"));
    EXPECT_TRUE(logs.contains("Spojení od jiného uživatele odmítnuto"));
    EXPECT_EQ(windows, 0);
}

} // namespace
} // namespace tarn
