#include "shell/instance_link.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalSocket>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "testing/temp_dir.h"

using namespace tarn;
using namespace tarn::shell;

TEST(InstanceMessage, KeepsOnlyTarnLinksAndWellFormedActivities) {
    InstanceMessage m;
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
    EXPECT_EQ(back->activities[0].userInfo, a.userInfo);
    EXPECT_EQ(back->activities[0].webpageURL, a.webpageURL);

    auto mixed = decodeInstanceMessage(R"({"urls": ["file:///etc/passwd", "tarn://ok", 3, "javascript:x"],
                                           "activities": [{"activityType": ""}, {"title": "x"}, 5, {"activityType": "t"}]})");
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->urls, std::vector<std::string>{"tarn://ok"});
    ASSERT_EQ(mixed->activities.size(), 1u);
    EXPECT_EQ(mixed->activities[0].activityType, "t");
    EXPECT_FALSE(decodeInstanceMessage("[]"));
    EXPECT_FALSE(decodeInstanceMessage("{no"));
    EXPECT_FALSE(decodeInstanceMessage(std::string(kMaxInstanceMessage + 1, ' ')));

    auto args = instanceMessageFromArguments({"tarn", "tarn://x", "--foo", "/tmp/file"});
    EXPECT_EQ(args.urls, std::vector<std::string>{"tarn://x"});
    auto options = connectionOptions(args);
    ASSERT_EQ(options.urlContexts.size(), 1u);
    EXPECT_EQ(options.urlContexts[0].url, "tarn://x");

    // A later launch can carry a user activity to continue.
    auto withActivity = instanceMessageFromArguments(
        {"tarn", "--activity", R"({"activityType":"cz.tarn.app.page","userInfo":{"route":"/ukoly"}})", "--activity",
         "{broken", "--activity", R"({"userInfo":{}})", "--activity"});
    ASSERT_EQ(withActivity.activities.size(), 1u);
    EXPECT_EQ(withActivity.activities[0].activityType, "cz.tarn.app.page");
    EXPECT_EQ(withActivity.activities[0].userInfo, (Json{{"route", "/ukoly"}}));
    EXPECT_EQ(connectionOptions(withActivity).userActivities.size(), 1u);
    auto roundTrip = decodeInstanceMessage(encodeInstanceMessage(withActivity));
    ASSERT_TRUE(roundTrip);
    EXPECT_EQ(roundTrip->activities[0].userInfo, withActivity.activities[0].userInfo);
}

namespace {
// Runs the event loop until `done` (the listener answers on this thread).
template <class F>
bool spinUntil(F done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}
} // namespace

TEST(InstanceLink, ALaterLaunchHandsItsLinksToTheRunningOne) {
    auto socket = instanceSocketPath();
    ASSERT_TRUE(socket) << socket.error().message;
    EXPECT_EQ(std::filesystem::status(socket->parent_path()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    // Nobody listens yet.
    EXPECT_FALSE(InstanceLink::forward(*socket, {}, 200));
    // A file left behind by a crash does not stop a new instance.
    std::ofstream(*socket) << "stale";

    std::vector<InstanceMessage> received;
    InstanceLink link;
    ASSERT_TRUE(link.listen(*socket, [&](InstanceMessage m) { received.push_back(std::move(m)); }));

    InstanceMessage m;
    m.urls = {"tarn://meetings"};
    std::optional<bool> forwarded;
    std::thread second([&] { forwarded = InstanceLink::forward(*socket, m); });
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
    std::atomic<int> answered{-1}; // -1 not yet, 0 refused, 1 taken
    std::thread peer([&] {
        QLocalSocket s;
        s.connectToServer(QString::fromStdString(socket.string()));
        if (!s.waitForConnected(2000)) return answered.store(0);
        s.write("not json\n");
        s.waitForBytesWritten(2000);
        answered = s.waitForReadyRead(1000) && s.readAll().startsWith("ok") ? 1 : 0;
    });
    spinUntil([&] { return answered.load() >= 0; });
    peer.join();
    EXPECT_EQ(answered.load(), 0);
    EXPECT_TRUE(received.empty());
}
