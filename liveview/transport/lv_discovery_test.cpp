/*
 * Drives LvDiscovery through FakeMdns, either with hand-made result lists or with hubs advertised
 * by lvAdvertiseHub, and checks what reaches onChange. Reports of found hubs arrive on the event
 * queue while the test thread reads them, so the fixture guards the list with a mutex, and the
 * tests wait for or settle the queue before they look. The last test checks the name and TXT rules
 * without a fixture.
 */
#include "transport/lv_discovery.h"

#include <gtest/gtest.h>

#include <mutex>

#include "net/event_queue.h"
#include "net/net_test_util.h"
#include "transport/lv_identifiers.h"

namespace tarn::liveview {
namespace {

using net::testing::runOn;
using net::testing::waitFor;

const std::vector<std::uint8_t> kSalt = {1, 2, 3, 4, 5, 6, 7, 8};

// Uses the same builder as a hub's record, then copies the entries into the mDNS record type.
net::TxtRecord txtFor(const std::string& document) {
    auto txt = lvHubTXTRecord(document, kSalt);
    return net::TxtRecord(txt.begin(), txt.end());
}

// The address must be one that parse accepts, because its result is dereferenced directly.
net::MdnsResult result(const std::string& name, std::optional<net::TxtRecord> txt, const char* address = "127.0.0.1",
                       std::uint16_t port = 4000) {
    return net::MdnsResult{name,
                           std::string(kLvServiceTypeTcpName),
                           "local.",
                           std::move(txt),
                           {*net::SocketAddress::parse(address, port)}};
}

struct DiscoveryFixture : ::testing::Test {
    net::EventQueue queue{"cz.tarn.app.liveview.discovery"};
    net::FakeMdns mdns;
    std::mutex mutex;
    std::vector<std::vector<LvDiscoveredHub>> reports;
    LvDiscovery discovery{mdns, queue,
                          [this](const std::vector<LvDiscoveredHub>& hubs) {
                              std::lock_guard lock(mutex);
                              reports.push_back(hubs);
                          },
                          [](const LvFailure&) {}, [] { return std::vector<LvIPv6>{}; }};

    std::size_t reportCount() {
        std::lock_guard lock(mutex);
        return reports.size();
    }
    // Needs at least one report: back() on an empty vector is undefined.
    std::vector<LvDiscoveredHub> last() {
        std::lock_guard lock(mutex);
        return reports.back();
    }
    // Lets what is posted so far run.
    void settle() {
        runOn(queue, [] {});
    }
};

std::vector<std::string> ids(const std::vector<LvDiscoveredHub>& hubs) {
    std::vector<std::string> out;
    out.reserve(hubs.size());
    for (const auto& h : hubs) out.push_back(h.hubId);
    return out;
}

TEST_F(DiscoveryFixture, KeepsMatchingWellNamedLocalHubsInOrder) {
    // Upper case on purpose: start lowercases the id, so records made for "doc-1" still match.
    discovery.start("Doc-1");
    settle();
    ASSERT_EQ(reportCount(), 1U); // the empty list of start
    auto wrongVersion = txtFor("doc-1");
    // Only the version differs from a good record, so it alone must keep this hub out.
    wrongVersion["v"] = "2";
    // Two of the nine entries pass. They are delivered in descending order, so the expected list
    // also shows the sorting by id.
    mdns.deliver(std::string(kLvServiceTypeTcpName),
                 {
                     result("f3f3f3f3f3f3f3f3", txtFor("doc-1")), result("0a0a0a0a0a0a0a0a", txtFor("doc-1")),
                     result("0a0a0a0a0a0a0a0", txtFor("doc-1")),   // 15 characters
                     result("0a0a0a0a0a0a0a0a0", txtFor("doc-1")), // 17 characters
                     result("0A0A0A0A0A0A0A0B", txtFor("doc-1")),  // upper case
                     result("1111111111111111", txtFor("doc-2")),  // another document
                     result("2222222222222222", wrongVersion),
                     result("3333333333333333", std::nullopt),               // no TXT record
                     result("4444444444444444", txtFor("doc-1"), "8.8.8.8"), // not on this network
                 });
    ASSERT_TRUE(waitFor(queue, [&] { return reportCount() == 2; }));
    EXPECT_EQ(ids(last()), (std::vector<std::string>{"0a0a0a0a0a0a0a0a", "f3f3f3f3f3f3f3f3"}));
    EXPECT_TRUE(last()[0].tcp);
    EXPECT_FALSE(last()[0].quic);
    EXPECT_EQ(last()[0].documentKey, txtFor("doc-1")["d"]);
    EXPECT_EQ(discovery.hub("f3f3f3f3f3f3f3f3")->tcp->addresses[0].port(), 4000);
    // The lookup compares ids exactly, without folding case.
    EXPECT_FALSE(discovery.hub("F3F3F3F3F3F3F3F3"));

    // The same set again reports nothing.
    mdns.deliver(std::string(kLvServiceTypeTcpName),
                 {result("0a0a0a0a0a0a0a0a", txtFor("doc-1")), result("f3f3f3f3f3f3f3f3", txtFor("doc-1"))});
    settle();
    settle();
    // Sorting undoes the swapped order of this delivery, the list equals the last one published,
    // and onResults returns before onChange.
    EXPECT_EQ(reportCount(), 2U);
}

TEST_F(DiscoveryFixture, MergesBothTransportsOfAHub) {
    discovery.start("doc");
    // A port of 0 leaves out the other transport, so each call holds a single advertisement that
    // can be withdrawn alone.
    auto quic = lvAdvertiseHub(mdns, "00000000000000aa", txtFor("doc"), 5000, 0, queue);
    auto tcp = lvAdvertiseHub(mdns, "00000000000000aa", txtFor("doc"), 0, 5001, queue);
    ASSERT_TRUE(waitFor(queue, [&] {
        auto h = discovery.hub("00000000000000aa");
        return h && h->quic && h->tcp;
    }));
    EXPECT_EQ(discovery.hub("00000000000000aa")->quic->addresses[0].port(), 5000);
    // Dropping the handle withdraws quic only; the hub has to stay listed through its tcp half.
    quic.clear();
    ASSERT_TRUE(waitFor(queue, [&] {
        auto h = discovery.hub("00000000000000aa");
        return h && !h->quic && h->tcp;
    }));
}

TEST_F(DiscoveryFixture, RestartAndStopReportEmptyLists) {
    discovery.start("doc");
    auto ad = lvAdvertiseHub(mdns, "0123456789abcdef", txtFor("doc"), 0, 5001, queue);
    // The hub must be listed first, or the stop inside the restart would have nothing to report.
    ASSERT_TRUE(waitFor(queue, [&] { return discovery.hub("0123456789abcdef").has_value(); }));
    // As a count this is also the index of the next report: the stop's list lands at before, the
    // start's at before + 1.
    const std::size_t before = reportCount();
    discovery.start("other");
    // Once from the stop (hubs had been listed), once from the start.
    ASSERT_GE(reportCount(), before + 2);
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(reports[before].empty());
        EXPECT_TRUE(reports[before + 1].empty());
    }
    settle();
    // The advertisement is still out, but its record is for "doc", so the browsers for "other"
    // drop it.
    EXPECT_FALSE(discovery.hub("0123456789abcdef"));
    discovery.stop();
    // stop destroys the handles itself, so no wait is needed before counting browsers.
    EXPECT_EQ(mdns.browserCount(), 0U);
    EXPECT_FALSE(discovery.hub("0123456789abcdef"));
}

TEST(LvDiscoveryNames, TxtRecordsAndNames) {
    EXPECT_TRUE(lvIsHubServiceName("0123456789abcdef"));
    // Each name breaks one rule: a length of 0, 15 or 17, upper case, or a letter beyond f.
    for (const char* bad : {"", "0123456789abcde", "0123456789abcdef0", "0123456789ABCDEF", "0123456789abcdeg"})
        EXPECT_FALSE(lvIsHubServiceName(bad)) << bad;
    // The first value of a repeated key wins, so v stays 1. Only the first equals sign splits, a
    // key without one gets an empty value, and an entry with an empty key is skipped.
    auto txt = net::parseTxtRecord({"v=1", "s=0102", "d=ab=cd", "flag", "=x", "v=2"});
    ASSERT_TRUE(txt);
    EXPECT_EQ(*txt, (net::TxtRecord{{"v", "1"}, {"s", "0102"}, {"d", "ab=cd"}, {"flag", ""}}));
    EXPECT_TRUE(net::parseTxtRecord({std::string(1023, 'a')}));
    EXPECT_FALSE(net::parseTxtRecord({std::string(1024, 'a')}));
    // The limit is on the record as a whole: 600 characters would fit alone, but two such strings
    // together do not.
    EXPECT_FALSE(net::parseTxtRecord({std::string(600, 'a'), std::string(600, 'b')}));
}

} // namespace
} // namespace tarn::liveview
