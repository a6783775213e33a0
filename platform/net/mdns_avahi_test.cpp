/*
 * Checks publishing and browsing against a real Avahi daemon without touching the host's network.
 * The first test starts this same program again through unshare, inside fresh namespaces where a
 * shell script brings up a bus and a daemon. An environment variable tells the two runs apart, so
 * each test skips itself in the run that is not its own. The inner run's exit status carries the
 * verdict back to the outer one.
 */
#include "net/mdns_avahi.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "net/event_queue.h"
#include "net/net_test_util.h"

// POSIX leaves it to the program to declare this.
extern "C" char** environ;

namespace tarn::net {
namespace {

constexpr const char* kInnerVariable = "TARN_AVAHI_NAMESPACE";
// The same number as the script's "exit 77": the environment is lacking, which is a skip and not a
// failure.
constexpr int kCannotSetUp = 77;

// Its own network, mount and process namespaces: a veth pair, a private
// /run with a system bus and an Avahi daemon, then this program again.
constexpr const char* kSetUp = R"(
set -e
mount -t tmpfs tmpfs /run || exit 77
mkdir -p /run/dbus /run/avahi-daemon
ip link set lo up || exit 77
ip link add v0 type veth peer name v1 || exit 77
ip addr add 10.99.0.1/24 dev v0
ip link set v0 up
ip link set v1 up
dbus-daemon --system --fork >/dev/null 2>&1 || exit 77
avahi-daemon -D --no-drop-root --no-chroot >/dev/null 2>&1 || exit 77
exec "$0" --gtest_filter=AvahiMdnsInNamespace.PublishedServiceIsFound --gtest_brief=1
)";

TEST(AvahiMdns, RunsInANamespaceOfItsOwn) {
    if (std::getenv(kInnerVariable)) GTEST_SKIP() << "the inner run";
    for (const char* tool : {"/usr/bin/unshare", "/usr/sbin/ip", "/usr/bin/dbus-daemon", "/usr/sbin/avahi-daemon"})
        if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
    if (::geteuid() != 0) GTEST_SKIP() << "making network namespaces needs root";
    // The script receives this path as $0 and executes it at its end.
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // -p takes effect only for children, hence -f. The shell becomes process 1 of its namespace
    // and exec keeps that number, so when the inner test ends the kernel also kills both daemons.
    std::vector<std::string> args = {"/usr/bin/unshare", "-n",      "-m", "-p",   "-f",
                                     "--mount-proc",     "/bin/sh", "-c", kSetUp, self};
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back(std::string(kInnerVariable) + "=1");
    // Pointers are taken only once `env` is complete: growing it could move the strings and leave
    // the pointers dangling.
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A run ended by a signal has no exit status to read and counts as a failure.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == kCannotSetUp)
        GTEST_SKIP() << "the namespace with its bus and Avahi daemon could not be set up here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(AvahiMdnsInNamespace, PublishedServiceIsFound) {
    if (!std::getenv(kInnerVariable)) GTEST_SKIP() << "runs inside the namespace that RunsInANamespaceOfItsOwn makes";
    auto mdns = AvahiMdns::create();
    ASSERT_TRUE(mdns);
    // Gives the client up to 500 × 10 ms, 5 seconds, to reach the daemon.
    for (int i = 0; i < 500 && !mdns->running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(mdns->running());
    EventQueue queue("avahi-test");
    // `latest` is written on the queue and read by this thread through found().
    std::mutex mutex;
    std::vector<MdnsResult> latest;
    auto browser = mdns->browse(
        "_tarn-lv._tcp", "local", queue,
        [&](const std::vector<MdnsResult>& r) {
            std::lock_guard lock(mutex);
            latest = r;
        },
        [](MdnsState, const std::string&) {});
    auto service = mdns->publish("0123456789abcdef", "_tarn-lv._tcp", "local", 4242, {{"v", "1"}, {"d", "ab"}}, queue,
                                 [](MdnsState, const std::string&) {});
    auto found = [&] {
        std::lock_guard lock(mutex);
        for (const auto& r : latest)
            if (r.name == "0123456789abcdef" && r.txt && r.txt->at("v") == "1" && !r.addresses.empty() &&
                r.addresses[0].port() == 4242)
                return true;
        return false;
    };
    EXPECT_TRUE(testing::waitFor(queue, found, 15.0));
    // Destroying the handle withdraws the service; the browser must then report a set without it.
    service.reset();
    EXPECT_TRUE(testing::waitFor(
        queue, [&] { return !found(); }, 15.0));
    browser.reset();
}

} // namespace
} // namespace tarn::net
