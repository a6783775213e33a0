/*
 * Exercises the message format, the socket link, the instance lock and the launch decision on real
 * Unix sockets and files. A listener lives on the test's thread and answers only while that thread
 * runs the Qt event loop. A blocking forward or claimOrForward that should succeed therefore runs
 * in a second thread while spinUntil turns the loop; calling one on the test's own thread plays a
 * busy instance. Further helpers open raw connections and use up the process's descriptors to
 * reach the limits of accepting.
 */
#include "shell/instance_link.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalSocket>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

#include "core/logger.h"
#include "testing/temp_dir.h"

using namespace tarn;
using namespace tarn::shell;

TEST(InstanceMessage, KeepsOnlyTarnLinksAndWellFormedActivities) {
    InstanceMessage m;
    // The second link has its scheme in capitals: matching ignores case, but the link must come
    // back exactly as written.
    m.urls = {"tarn://calendar/2024-05-01", "TARN:shifts"};
    ui::UserActivity a;
    a.activityType = "cz.tarn.app.page";
    a.userInfo = Json{{"route", "/tasks"}};
    a.webpageURL = "https://tarn.cz";
    m.activities = {a};
    auto back = decodeInstanceMessage(encodeInstanceMessage(m));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->urls, m.urls);
    ASSERT_EQ(back->activities.size(), 1u);
    EXPECT_EQ(*back->activities[0].userInfo, *a.userInfo);
    EXPECT_EQ(back->activities[0].webpageURL, a.webpageURL);

    // Each list mixes one usable entry with wrong ones: other schemes and a number among the
    // links; an empty type, a missing type and a number among the activities. The bad entries
    // vanish without spoiling the message.
    auto mixed = decodeInstanceMessage(R"({"urls": ["file:///etc/passwd", "tarn://ok", 3, "javascript:x"],
                                           "activities": [{"activityType": ""}, {"title": "x"}, 5, {"activityType": "t"}]})");
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->urls, std::vector<std::string>{"tarn://ok"});
    ASSERT_EQ(mixed->activities.size(), 1u);
    EXPECT_EQ(mixed->activities[0].activityType, "t");
    EXPECT_FALSE(decodeInstanceMessage("[]"));
    EXPECT_FALSE(decodeInstanceMessage("{no"));
    EXPECT_FALSE(decodeInstanceMessage(std::string(kMaxInstanceMessage + 1, ' ')));

    // The leading "tarn" stands for the program name and is skipped by position. "--foo" and the
    // file path are not links, so only one entry remains.
    auto args = instanceMessageFromArguments({"tarn", "tarn://x", "--foo", "/tmp/file"});
    EXPECT_EQ(args.urls, std::vector<std::string>{"tarn://x"});
    auto options = connectionOptions(args);
    ASSERT_EQ(options.urlContexts.size(), 1u);
    EXPECT_EQ(options.urlContexts[0].url, "tarn://x");

    // A later launch can carry a user activity to continue.
    auto withActivity = instanceMessageFromArguments(
        {"tarn", "--activity", R"({"activityType":"cz.tarn.app.page","userInfo":{"route":"/ukoly"}})", "--activity",
         "{broken", "--activity", R"({"userInfo":{}})", "--activity"});
    // Of the four flags only the first counts: "{broken" does not parse, the third value has no
    // activityType, and the last flag has no value after it.
    ASSERT_EQ(withActivity.activities.size(), 1u);
    EXPECT_EQ(withActivity.activities[0].activityType, "cz.tarn.app.page");
    EXPECT_EQ(withActivity.activities[0].userInfo, (Json{{"route", "/ukoly"}}));
    EXPECT_EQ(connectionOptions(withActivity).userActivities.size(), 1u);
    auto roundTrip = decodeInstanceMessage(encodeInstanceMessage(withActivity));
    ASSERT_TRUE(roundTrip);
    EXPECT_EQ(*roundTrip->activities[0].userInfo, *withActivity.activities[0].userInfo);
}

namespace {
// Runs the event loop until `done` (the listener answers on this thread).
template <class F>
bool spinUntil(F done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Asked once more after the loop, so running out of the 5000 ms gives false unless the
    // condition has just come true.
    return done();
}
} // namespace

TEST(InstanceLink, ALaterLaunchHandsItsLinksToTheRunningOne) {
    auto socket = instanceSocketPath();
    ASSERT_TRUE(socket) << socket.error().message;
    // The folder must be exactly 0700: with all permission bits compared, any access for group or
    // others fails the test.
    EXPECT_EQ(std::filesystem::status(socket->parent_path()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    // Nobody listens yet.
    EXPECT_FALSE(InstanceLink::forward(*socket, {}, 200));
    // A file left behind by a crash does not stop a new instance.
    std::ofstream(*socket) << "stale";

    std::vector<InstanceMessage> received;
    InstanceLink link;
    // listen has to remove the plain file first, since bind refuses a path that already exists.
    ASSERT_TRUE(link.listen(*socket, [&](InstanceMessage m) { received.push_back(std::move(m)); }));

    InstanceMessage m;
    m.urls = {"tarn://meetings"};
    std::optional<bool> forwarded;
    // forward blocks until it is answered, and the answer comes from this thread's event loop;
    // called here directly it would run into its timeout.
    std::thread second([&] { forwarded = InstanceLink::forward(*socket, m); });
    // The handler runs after "ok" has been written, so once a message is in, the join has only the
    // sender's last steps to wait for.
    ASSERT_TRUE(spinUntil([&] { return !received.empty(); }));
    second.join();
    EXPECT_TRUE(forwarded.value_or(false));
    EXPECT_EQ(received[0].urls, m.urls);
}

TEST(InstanceLink, GarbageFromAPeerIsRefused) {
    tarn::testutil::TempDir dir;
    auto socket = dir / "s";
    std::vector<InstanceMessage> received;
    InstanceLink link;
    ASSERT_TRUE(link.listen(socket, [&](InstanceMessage m) { received.push_back(std::move(m)); }));
    // Atomic because this thread polls it while the peer thread writes it.
    std::atomic<int> answered{-1}; // -1 not yet, 0 refused, 1 taken
    std::thread peer([&] {
        QLocalSocket s;
        s.connectToServer(QString::fromStdString(socket.string()));
        if (!s.waitForConnected(2000)) return answered.store(0);
        s.write("not json\n");
        s.waitForBytesWritten(2000);
        // The listener aborts the connection without a reply, so the wait fails and 0 is stored;
        // only an "ok" would give 1.
        answered = s.waitForReadyRead(1000) && s.readAll().startsWith("ok") ? 1 : 0;
    });
    spinUntil([&] { return answered.load() >= 0; });
    peer.join();
    EXPECT_EQ(answered.load(), 0);
    EXPECT_TRUE(received.empty());
}

namespace {
// Lowers the descriptor limit for one test and fills what is left with
// copies of /dev/null, so that the next accept fails with EMFILE.
class DescriptorsExhausted {
public:
    // A new descriptor gets the lowest free number, so `highest` marks where free numbers begin.
    // If it is 10, the limit becomes 42 and at most the numbers 10 to 41 can still be opened,
    // which the loop then fills.
    DescriptorsExhausted() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        int highest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::close(highest);
        rlimit lower = saved_;
        // Only the soft limit is lowered; with the hard limit unchanged, release can raise it
        // again without privileges.
        lower.rlim_cur = static_cast<rlim_t>(highest) + 32;
        ::setrlimit(RLIMIT_NOFILE, &lower);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fds_.push_back(fd);
    }
    ~DescriptorsExhausted() { release(); }
    // Can run twice, once from the test and once from the destructor: the second time the list is
    // empty and the same limit is set again.
    void release() {
        for (int fd : fds_) ::close(fd);
        fds_.clear();
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
    // Probes with a real dup, which must fail for exactly the reason the accept is meant to fail.
    bool exhausted() const { return !fds_.empty() && ::dup(0) < 0 && errno == EMFILE; }

private:
    rlimit saved_{};
    std::vector<int> fds_;
};

// The kernel completes the connect as soon as the connection is in the backlog, so this returns
// without the listener's event loop running. The caller closes the descriptor.
int connectRaw(const std::filesystem::path& socket) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// For tests that expect nothing to happen or have no condition to wait for; it always takes the
// full time.
void spinFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}
} // namespace

TEST(InstanceLink, KeepsListeningWhenAcceptRunsOutOfDescriptors) {
    tarn::testutil::TempDir dir;
    auto socket = dir / "s";
    std::vector<InstanceMessage> received;
    InstanceLink link;
    ASSERT_TRUE(link.listen(socket, [&](InstanceMessage m) { received.push_back(std::move(m)); }));
    // One launch handled first: the sanitizers' first type checks of the
    // listener and of a log line need descriptors of their own.
    auto handOver = [&](const char* url) {
        InstanceMessage m;
        m.urls = {url};
        std::optional<bool> forwarded;
        std::thread second([&] { forwarded = InstanceLink::forward(socket, m); });
        // Waits for the count to reach zero as well, so that the listener's side of the connection
        // is closed before descriptors are used up or a next step begins.
        spinUntil([&] { return forwarded.has_value() && link.connectionsInFlight() == 0; });
        second.join();
        return forwarded.value_or(false);
    };
    ASSERT_TRUE(handOver("tarn://calendar"));
    Logger("cz.tarn.app", "test").debug("descriptors");
    // Drops the warm-up link, so the count at the end covers only the launch after the shortage.
    received.clear();

    std::vector<int> waiting;
    waiting.reserve(4);
    // Connected before the descriptors run out, since each needs one of its own. The event loop
    // has not run yet, so all four are still in the backlog when accepting starts to fail.
    for (int i = 0; i < 4; ++i) waiting.push_back(connectRaw(socket));
    {
        DescriptorsExhausted full;
        ASSERT_TRUE(full.exhausted());
        // Longer than the 250 ms retry delay, which leaves time for a retry to fail as well, not
        // just the first accept.
        spinFor(300); // the accepts fail meanwhile
        full.release();
    }
    for (int fd : waiting) ::close(fd);
    ASSERT_TRUE(std::filesystem::exists(socket));
    EXPECT_TRUE(handOver("tarn://tasks"));
    // The four raw peers closed without sending anything, so the only message is the one from the
    // last launch.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].urls, std::vector<std::string>{"tarn://tasks"});
}

TEST(InstanceLink, BoundsTheConnectionsInFlight) {
    tarn::testutil::TempDir dir;
    auto socket = dir / "s";
    std::vector<InstanceMessage> received;
    InstanceLink link;
    ASSERT_TRUE(link.listen(socket, [&](InstanceMessage m) { received.push_back(std::move(m)); }));
    // Idle peers that never send: they may not hold more than the bound.
    std::vector<int> idle;
    // Twice the bound makes 32 connections: 16 are accepted and 16 stay in the backlog of 64, so
    // no connect has to block.
    for (std::size_t i = 0; i < InstanceLink::kMaxConnectionsInFlight * 2; ++i) idle.push_back(connectRaw(socket));
    // Far below the 5000 ms a silent client is given, so the count is not lowered by timeouts
    // before it is checked.
    spinFor(300);
    EXPECT_EQ(link.connectionsInFlight(), InstanceLink::kMaxConnectionsInFlight);
    // When they go, the waiting ones are taken and a real launch gets through.
    for (int fd : idle) ::close(fd);
    InstanceMessage m;
    m.urls = {"tarn://chat"};
    std::optional<bool> forwarded;
    // Given more time because the waiting idle connections are ahead of it in the backlog and have
    // to be accepted and dropped first.
    std::thread second([&] { forwarded = InstanceLink::forward(socket, m, 10000); });
    spinUntil([&] { return !received.empty(); });
    second.join();
    EXPECT_TRUE(forwarded.value_or(false));
    // The handler runs before the connection object is deleted, so the count falls only after a
    // few more turns of the loop.
    spinUntil([&] { return link.connectionsInFlight() == 0; });
    EXPECT_EQ(link.connectionsInFlight(), 0u);
}

TEST(InstanceLock, OneHolderAtATimeAndFreedWithIt) {
    tarn::testutil::TempDir dir;
    auto file = dir / "instance.lock";
    auto first = InstanceLock::tryAcquire(file);
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_TRUE(first->has_value());
    auto second = InstanceLock::tryAcquire(file);
    // A lock held elsewhere is a normal outcome: the call succeeds and the optional inside is
    // empty. Resetting the first holder is what frees it.
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->has_value());
    first->reset();
    auto third = InstanceLock::tryAcquire(file);
    ASSERT_TRUE(third);
    EXPECT_TRUE(third->has_value());

    // A symbolic link in place of the lock file is refused, not followed.
    auto target = dir / "elsewhere";
    // The target does not exist, so following the link while creating the lock file would make it
    // appear; the last check shows it did not.
    std::filesystem::create_symlink(target, dir / "link.lock");
    EXPECT_FALSE(InstanceLock::tryAcquire(dir / "link.lock"));
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(InstanceLaunch, TheFirstLaunchTakesTheLockAndLaterOnesForward) {
    tarn::testutil::TempDir dir;
    auto socket = dir / "s";
    auto first = claimOrForward(socket, {}, 1000);
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_EQ(first->kind, InstanceLaunch::Kind::First);
    ASSERT_TRUE(first->lock);

    std::vector<InstanceMessage> received;
    InstanceLink link;
    ASSERT_TRUE(link.listen(socket, [&](InstanceMessage m) { received.push_back(std::move(m)); }));
    InstanceMessage m;
    m.urls = {"tarn://shifts"};
    std::optional<Result<InstanceLaunch>> later;
    std::thread second([&] { later = claimOrForward(socket, m, 10000); });
    spinUntil([&] { return !received.empty(); });
    second.join();
    // Two layers: the thread has stored a result, and that result is not an error.
    ASSERT_TRUE(later && *later);
    EXPECT_EQ((*later)->kind, InstanceLaunch::Kind::Forwarded);
    EXPECT_FALSE((*later)->lock);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].urls, m.urls);
}

TEST(InstanceLaunch, ABusyInstanceKeepsItsSocket) {
    tarn::testutil::TempDir dir;
    auto socket = dir / "s";
    auto first = claimOrForward(socket, {}, 1000);
    ASSERT_TRUE(first && first->kind == InstanceLaunch::Kind::First);
    std::vector<InstanceMessage> received;
    InstanceLink link;
    ASSERT_TRUE(link.listen(socket, [&](InstanceMessage m) { received.push_back(std::move(m)); }));
    // Replacing the socket would unlink it and bind a new file, so the inode is kept here to
    // compare after the failed launch.
    struct stat before {};
    ASSERT_EQ(::stat(socket.c_str(), &before), 0);

    // The running instance does not get to its event loop: the later launch
    // gives up without taking over.
    InstanceMessage m;
    m.urls = {"tarn://finance"};
    // Runs on the listener's own thread, so the event loop stands still. The kernel still accepts
    // the connection into the backlog, but no "ok" follows and the 400 ms pass.
    auto later = claimOrForward(socket, m, 400);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->kind, InstanceLaunch::Kind::Unreachable);
    EXPECT_FALSE(later->lock);
    struct stat after {};
    ASSERT_EQ(::stat(socket.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);

    // Once the instance is free again, it still answers on its socket.
    std::optional<bool> forwarded;
    std::thread third([&] { forwarded = InstanceLink::forward(socket, m, 10000); });
    spinUntil([&] { return forwarded.has_value(); });
    third.join();
    EXPECT_TRUE(forwarded.value_or(false));
}

TEST(InstanceLaunch, ALockLeftByAnEndedInstanceIsTakenOver) {
    tarn::testutil::TempDir dir;
    auto socket = dir / "s";
    {
        // The lock goes with `gone` at the end of this block, while the plain file stays at the
        // socket path as a crashed instance would leave it.
        auto gone = claimOrForward(socket, {}, 1000);
        ASSERT_TRUE(gone && gone->kind == InstanceLaunch::Kind::First);
        std::ofstream(socket) << "left behind";
    }
    auto next = claimOrForward(socket, {}, 1000);
    ASSERT_TRUE(next);
    // Who is first depends on the lock alone; the leftover file plays no part until listen
    // replaces it.
    EXPECT_EQ(next->kind, InstanceLaunch::Kind::First);
    InstanceLink link;
    EXPECT_TRUE(link.listen(socket, [](InstanceMessage) {}));
}
