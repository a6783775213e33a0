/*
 * Exercises discovery through a shared folder, and the merging of several backends, from the
 * caller's side. Each test hands `Seen` callbacks to browsers and publishers; these run on the
 * `EventQueue`'s thread and append under a mutex, while the test thread polls the record. Positive
 * checks wait for a set or state to turn up, so they pass as soon as it does. The check that
 * something did not happen first lets the queue run dry, because there is nothing to wait for.
 */
#include "net/mdns_machine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "net/event_queue.h"
#include "net/net_test_util.h"
#include "testing/temp_dir.h"

namespace tarn::net {
namespace {

// The sets and states one browser was told, in order.
struct Seen {
    // Guards `sets` and `states`: the callbacks write them on the queue's thread while the test
    // thread reads them.
    std::mutex mutex;
    std::vector<std::vector<MdnsResult>> sets;
    std::vector<MdnsState> states;

    // The callback captures `this`, so the `Seen` must stay in place until nothing on the queue
    // can call it any more.
    Mdns::ResultsFn results() {
        return [this](const std::vector<MdnsResult>& r) {
            std::lock_guard lock(mutex);
            sets.push_back(r);
        };
    }
    Mdns::StateFn state() {
        return [this](MdnsState s, const std::string&) {
            std::lock_guard lock(mutex);
            states.push_back(s);
        };
    }
    // Waits (at most 20 s) until the last set told satisfies `want`.
    bool lastIs(const std::function<bool(const std::vector<MdnsResult>&)>& want) {
        // 2000 rounds of 10 ms make up the 20 s. The lock is held only for the look, not for the
        // sleep, so the callback can add the next set in between.
        for (int i = 0; i < 2000; ++i) {
            {
                std::lock_guard lock(mutex);
                if (!sets.empty() && want(sets.back())) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // What was told by the time the queue ran everything posted to it so far.
    bool heardBy(EventQueue& queue, MdnsState s) {
        // An empty task is posted and waited for; whatever was posted before it has then run. This
        // makes a "not heard" answer mean something, without a fixed sleep.
        testing::runOn(queue, [] { return 0; });
        std::lock_guard lock(mutex);
        return std::find(states.begin(), states.end(), s) != states.end();
    }
    // Waits up to 20 s for a state told at any point, not only the latest one, so a state that was
    // quickly followed by another still counts.
    bool heard(MdnsState s) {
        for (int i = 0; i < 2000; ++i) {
            {
                std::lock_guard lock(mutex);
                if (std::find(states.begin(), states.end(), s) != states.end()) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

// Used with `lastIs`, which also demands that at least one set was told: a browser that stays
// silent does not pass as empty.
bool empty(const std::vector<MdnsResult>& r) { return r.empty(); }

// Two programs of one user on one machine, each with its own instance over the same folder.
TEST(MachineMdns, WhatOneProgramPublishesAnotherFindsUntilItIsWithdrawn) {
    testutil::TempDir dir;
    const auto folder = dir / "mdns";
    // Told on the queue's thread: they outlive it.
    Seen tcp, udp;
    Seen published;
    EventQueue queue("mdns-test");
    // Two instances share nothing but the folder, so whatever the viewer finds must have travelled
    // through the files there.
    MachineMdns hub(folder), viewer(folder);
    ASSERT_TRUE(hub.usable());
    EXPECT_EQ(::access(folder.c_str(), F_OK), 0);
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    auto browseTcp = viewer.browse("_tarn-lv._tcp", "local.", queue, tcp.results(), tcp.state());
    auto browseUdp = viewer.browse("_tarn-lv._udp", "local.", queue, udp.results(), udp.state());
    // Waiting for the empty set before publishing shows that the later set of one result came from
    // a change in the folder and not from the first read.
    EXPECT_TRUE(tcp.lastIs(empty));
    EXPECT_TRUE(tcp.heard(MdnsState::ready));

    auto service = hub.publish("0123456789abcdef", "_tarn-lv._tcp", "local.", 40123, {{"v", "2"}, {"d", "key"}}, queue,
                               published.state());
    EXPECT_TRUE(published.heard(MdnsState::ready));
    // An assertion rather than an expectation, as the block below indexes the set's first element.
    ASSERT_TRUE(tcp.lastIs([](const auto& r) { return r.size() == 1; }));
    {
        std::lock_guard lock(tcp.mutex);
        const MdnsResult& r = tcp.sets.back()[0];
        EXPECT_EQ(r.name, "0123456789abcdef");
        EXPECT_EQ(r.type, "_tarn-lv._tcp");
        EXPECT_EQ(r.domain, "local.");
        EXPECT_EQ(r.txt, (TxtRecord{{"d", "key"}, {"v", "2"}}));
        ASSERT_EQ(r.addresses.size(), 1u);
        EXPECT_EQ(r.addresses[0].host(), "127.0.0.1");
        EXPECT_EQ(r.addresses[0].port(), 40123);
    }
    EXPECT_TRUE(udp.lastIs(empty)); // another type

    // Dropping the handle is what withdraws the service; the hub itself lives on.
    service.reset();
    EXPECT_TRUE(tcp.lastIs(empty));
}

TEST(MachineMdns, LeftoversOfEndedProgramsAndStrangeFilesAreNotFound) {
    testutil::TempDir dir;
    const auto folder = dir / "mdns";
    // Told on the queue's thread: they outlive it.
    Seen tcp;
    EventQueue queue("mdns-test");
    MachineMdns viewer(folder);
    // A publisher that ended leaves its file unlocked; others are not services at all.
    const std::string record =
        R"({"name":"0123456789abcdef","type":"_tarn-lv._tcp","domain":"local.","port":4000,"txt":{}})";
    // The viewer's constructor has already made the folder. Each temporary stream closes at the
    // end of its statement, so the contents are complete before the browser first reads them.
    std::ofstream(folder / "0011223344556677.svc") << record;
    std::ofstream(folder / "8899aabbccddeeff.svc") << "{not json";
    std::ofstream(folder / "notes.txt") << record;
    ::symlink((folder / "0011223344556677.svc").c_str(), (folder / "link.svc").c_str());
    auto browse = viewer.browse("_tarn-lv._tcp", "local.", queue, tcp.results(), tcp.state());
    ASSERT_TRUE(tcp.lastIs(empty));
    // The empty set may be told before the leftover is deleted, so the deletion gets a wait of its
    // own.
    for (int i = 0; i < 2000 && std::filesystem::exists(folder / "0011223344556677.svc"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(std::filesystem::exists(folder / "0011223344556677.svc")) << "the leftover is cleared away";
    std::lock_guard lock(tcp.mutex);
    // Looks at every set and not just the last: the leftover must not show up even for a moment.
    for (const auto& set : tcp.sets) EXPECT_TRUE(set.empty());
}

TEST(MachineMdns, AFolderOthersCanEnterIsNotUsed) {
    testutil::TempDir dir;
    const auto folder = dir / "mdns";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    // `mkdir` applies the umask: under 077 the folder would come out as 0700 and be accepted.
    // `chmod` sets the open mode regardless.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    // Told on the queue's thread: they outlive it.
    Seen seen;
    EventQueue queue("mdns-test");
    MachineMdns mdns(folder);
    EXPECT_FALSE(mdns.usable());
    auto service = mdns.publish("0123456789abcdef", "_tarn-lv._tcp", "local.", 4000, {}, queue, seen.state());
    auto browse = mdns.browse("_tarn-lv._tcp", "local.", queue, seen.results(), seen.state());
    EXPECT_TRUE(seen.heard(MdnsState::failed));
    // The refused publish must leave nothing behind in a folder others can read.
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST(CombinedMdns, OneResultPerNameWithEveryAddressAndFailuresOnlyWhenAllFail) {
    // Told on the queue's thread: they outlive it.
    Seen seen;
    Seen published;
    Seen inA, inB;
    EventQueue queue("mdns-test");
    auto first = std::make_unique<FakeMdns>();
    auto second = std::make_unique<FakeMdns>();
    // The pointers are about to move into `both`, but the objects stay where they are, so these
    // references still reach the fakes.
    FakeMdns& a = *first;
    FakeMdns& b = *second;
    std::vector<std::unique_ptr<Mdns>> backends;
    backends.push_back(std::move(first));
    backends.push_back(std::move(second));
    CombinedMdns both(std::move(backends));

    auto browse = both.browse("_x._tcp", "local.", queue, seen.results(), seen.state());
    auto address = [](const char* host, std::uint16_t port) { return *SocketAddress::parse(host, port); };
    a.deliver("_x._tcp", {{"hub", "_x._tcp", "local.", TxtRecord{{"v", "2"}}, {address("127.0.0.1", 9)}}});
    b.deliver(
        "_x._tcp",
        {{"hub", "_x._tcp", "local.", TxtRecord{{"v", "2"}}, {address("192.168.1.5", 9), address("127.0.0.1", 9)}},
         {"other", "_x._tcp", "local.", std::nullopt, {address("192.168.1.6", 7)}}});
    ASSERT_TRUE(seen.lastIs([](const auto& r) { return r.size() == 2; }));
    {
        std::lock_guard lock(seen.mutex);
        const auto& set = seen.sets.back();
        EXPECT_EQ(set[0].name, "hub");
        ASSERT_EQ(set[0].addresses.size(), 2u);
        EXPECT_EQ(set[0].addresses[0].host(), "127.0.0.1");
        EXPECT_EQ(set[0].addresses[1].host(), "192.168.1.5");
        EXPECT_EQ(set[1].name, "other");
    }

    a.failBrowsers("_x._tcp", "no daemon");
    // The first backend now offers nothing, yet the counts hold: the second one alone supplies
    // both names and both of hub's addresses.
    a.deliver("_x._tcp", {});
    ASSERT_TRUE(seen.lastIs([](const auto& r) { return r.size() == 2 && r[0].addresses.size() == 2; }));
    EXPECT_FALSE(seen.heardBy(queue, MdnsState::failed)) << "one backend still browses";
    b.failBrowsers("_x._tcp", "gone too");
    EXPECT_TRUE(seen.heard(MdnsState::failed));

    // Published to every backend.
    auto service = both.publish("svc", "_y._tcp", "local.", 5, {}, queue, published.state());
    // Browsing each fake directly, and not through `both`, shows that each of the two backends
    // received the service.
    auto browseA = a.browse("_y._tcp", "local.", queue, inA.results(), inA.state());
    auto browseB = b.browse("_y._tcp", "local.", queue, inB.results(), inB.state());
    EXPECT_TRUE(inA.lastIs([](const auto& r) { return r.size() == 1 && r[0].name == "svc"; }));
    EXPECT_TRUE(inB.lastIs([](const auto& r) { return r.size() == 1 && r[0].name == "svc"; }));
    EXPECT_TRUE(published.heard(MdnsState::ready));
}

} // namespace
} // namespace tarn::net
