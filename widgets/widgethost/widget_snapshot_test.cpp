/*
 * Tests how snapshots are read, bounded and written back. Most cases start from one minimal
 * document, change or add a few values in the parsed JSON and decode the result, so what happens
 * can be traced to that change. The remaining case checks the saturating count arithmetic of the
 * header on its own.
 */
#include "widgethost/widget_snapshot.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "core/json_fields.h"

namespace tarn::widgets {
namespace {

// The smallest readable document.
constexpr const char* kMinimal = R"({"schema":2,"generatedAt":1700000000000,"lang":"cs","locked":false,
  "signedIn":true,"refs":{},"notices":[],
  "shifts":{"total":0,"items":[]},"meetings":{"total":0,"items":[]},"tasks":{"total":0,"items":[]},
  "events":{"total":0,"items":[]},"projects":{"total":0,"items":[]},
  "chats":{"total":0,"items":[],"unread":0,"unreadChats":0},
  "finance":{"total":0,"items":[],"todo":0},
  "shoot":{"total":0,"items":[],"program":[],"programTotal":0}})";

// Parses anew on each call, so a test may change its document without affecting another.
Json minimal() { return *json::parseJson(kMinimal); }

// The minimal text has no owner, can or org, and they must come out empty rather than as
// default-built records.
TEST(WidgetSnapshot, MinimalDocumentDecodes) {
    auto s = decodeSnapshot(std::string_view(kMinimal));
    ASSERT_TRUE(s) << s.error().describe();
    EXPECT_EQ(s->schema, 2);
    EXPECT_FALSE(s->owner);
    EXPECT_FALSE(s->can);
    EXPECT_FALSE(s->org);
}

// Each row changes a fresh minimal document and says whether it can still be read. The rows mark
// out what strict means: a wrong type or a missing required member fails the document, while
// unknown keys, null for an optional member and a total that disagrees with its items do not.
TEST(WidgetSnapshot, StrictDecodeTable) {
    // Both records hold just their required members, so a row can add an optional one or take a
    // required one away.
    const Json task = *json::parseJson(R"({"id":"1","title":"t","column":"todo","sub":""})");
    const Json notice = *json::parseJson(R"({"key":"k","tint":"red","title":"t","detail":"d","sub":"s","route":"/"})");
    struct Row {
        const char* what;
        std::function<void(Json&)> change;
        bool readable;
    } rows[] = {
        {"schema 2.0", [](Json& d) { d["schema"] = 2.0; }, true},
        {"schema 2.5", [](Json& d) { d["schema"] = 2.5; }, false},
        {"schema \"2\"", [](Json& d) { d["schema"] = "2"; }, false},
        {"schema 3 (read, dropped by the loader)", [](Json& d) { d["schema"] = 3; }, true},
        {"total beyond 64 bits", [](Json& d) { d["tasks"]["total"] = 1e19; }, false},
        {"generatedAt with a fraction", [](Json& d) { d["generatedAt"] = 1700000000000.5; }, true},
        {"lang null", [](Json& d) { d["lang"] = nullptr; }, false},
        {"refs missing", [](Json& d) { d.erase("refs"); }, false},
        {"tasks missing", [](Json& d) { d.erase("tasks"); }, false},
        {"finance without todo", [](Json& d) { d["finance"].erase("todo"); }, false},
        {"org null", [](Json& d) { d["org"] = nullptr; }, true},
        {"unknown key anywhere", [](Json& d) { d["future"] = 1, d["chats"]["later"] = "x"; }, true},
        {"total 12 with no items", [](Json& d) { d["tasks"]["total"] = 12; }, true},
        {"total 0 with items", [&](Json& d) { d["tasks"]["items"].push_back(task); }, true},
        {"task due null",
         [&](Json& d) {
             // The shared task is const and used by several rows, so each changes a copy.
             Json t = task;
             t["due"] = nullptr;
             d["tasks"]["items"].push_back(t);
         },
         true},
        {"task tap false",
         [&](Json& d) {
             Json t = task;
             t["tap"] = false;
             d["tasks"]["items"].push_back(t);
         },
         true},
        {"task tap as text",
         [&](Json& d) {
             Json t = task;
             t["tap"] = "yes";
             d["tasks"]["items"].push_back(t);
         },
         false},
        {"one notice without route",
         [&](Json& d) {
             // The first notice is good and the second isn't: the list must fail as a whole
             // instead of dropping the bad one.
             Json n = notice;
             n.erase("route");
             d["notices"] = Json::array({notice, n});
         },
         false},
        {"a ref of the wrong form",
         [](Json& d) {
             d["refs"]["a"] = Json::object({{"name", "n"}});
         },
         false},
        {"ref naming no key",
         [&](Json& d) {
             Json t = task;
             // No entry in refs has this key. Decoding accepts that, and ref() later answers with
             // null.
             t["ref"] = "zz";
             d["tasks"]["items"].push_back(t);
         },
         true},
        {"a list that is an object", [](Json& d) { d["notices"] = Json::object(); }, false},
        {"the document an array", [](Json& d) { d = Json::array(); }, false},
    };
    for (const auto& r : rows) {
        Json doc = minimal();
        r.change(doc);
        auto s = decodeSnapshotValue(doc);
        // The error may be asked for only when decoding failed, hence the conditional in the
        // message.
        EXPECT_EQ(bool(s), r.readable) << r.what << (s ? "" : ": " + s.error().describe());
    }
    // Broken text can be tried only through decodeSnapshot, since the rows above start from JSON
    // that is already parsed.
    EXPECT_FALSE(decodeSnapshot(std::string_view("{not json")));
}

// Hostile numbers stay readable and are held where no arithmetic on them
// overflows: moments at a JavaScript date's range, counts at 0 to kMaxCount.
TEST(WidgetSnapshot, MomentsAndCountsAreHeldInRangeWhenDecoding) {
    Json doc = minimal();
    doc["generatedAt"] = 1e308;
    // The lowest 64-bit value is still a valid integer, so it is read and then raised to 0. That
    // differs from the 1e19 in the table above, which no 64-bit integer can hold and which makes
    // the document unreadable.
    doc["tasks"]["total"] = INT64_MIN;
    doc["tasks"]["items"].push_back(
        *json::parseJson(R"({"id":"1","title":"t","column":"todo","sub":"","due":-1e308})"));
    doc["notices"].push_back(*json::parseJson(
        R"({"key":"k","tint":"red","title":"t","detail":"d","sub":"s","route":"/","from":-1e308,"until":1e308})"));
    // Puts both ends of the 64-bit range beside an ordinary 7, to show that values already in
    // range are left alone.
    doc["chats"] = *json::parseJson(R"({"total":9223372036854775807,"unread":-9223372036854775808,"unreadChats":7,
        "items":[{"id":"c","name":"n","sub":"","at":1e300,"unread":-5,"kind":"person","initials":"N"}]})");
    doc["org"] = *json::parseJson(R"({"id":"o","name":"n","initials":"N","overdueInvoices":9223372036854775807,
        "items":[{"id":"i","cal":"smeny","title":"t","sub":"","start":-1e308,"end":1700000000000,"route":"/"}]})");
    auto s = decodeSnapshotValue(doc);
    ASSERT_TRUE(s) << s.error().describe();
    EXPECT_EQ(s->generatedAt, kMaxMomentMs);
    EXPECT_EQ(*s->tasks.items[0].due, -kMaxMomentMs);
    EXPECT_EQ(*s->notices[0].from, -kMaxMomentMs);
    EXPECT_EQ(*s->notices[0].until, kMaxMomentMs);
    EXPECT_EQ(s->chats.items[0].at, kMaxMomentMs);
    EXPECT_EQ(s->org->items[0].start, -kMaxMomentMs);
    EXPECT_EQ(s->org->items[0].end, 1700000000000.0); // a moment in range is kept as it is
    EXPECT_EQ(s->tasks.total, 0);
    EXPECT_EQ(s->chats.total, kMaxCount);
    EXPECT_EQ(s->chats.unread, 0);
    EXPECT_EQ(s->chats.unreadChats, 7);
    EXPECT_EQ(s->chats.items[0].unread, 0);
    EXPECT_EQ(*s->org->overdueInvoices, kMaxCount);
    // The document gives overdueInvoices but not joinRequests, so bounding must not invent a 0 for
    // the latter.
    EXPECT_FALSE(s->org->joinRequests);
}

// Texts shown on a face are cut far beyond what any face shows, between two
// characters; ids and routes stay as they are.
TEST(WidgetSnapshot, ShownTextsAreCutWhenDecoding) {
    Json doc = minimal();
    // The single leading byte puts the first byte of every ž at an odd offset and its second at an
    // even one. The limit, 16384, is even, so it falls inside a character and the cut has to step
    // back by one.
    std::string accented = "a";
    while (accented.size() < kMaxShownTextBytes + 100) accented += "\u017E"; // ž, two bytes
    // One byte over the limit is the shortest text that gets cut. The same string serves as id,
    // sub and ref, so only the member it sits in decides whether it is shortened.
    const std::string long_(kMaxShownTextBytes + 1, 'x');
    doc["tasks"]["items"].push_back(
        Json::object({{"id", long_}, {"title", accented}, {"column", "todo"}, {"sub", long_}, {"ref", long_}}));
    doc["notices"].push_back(Json::object(
        {{"key", "k"}, {"tint", "red"}, {"title", "krátký"}, {"detail", ""}, {"sub", ""}, {"route", "/" + long_}}));
    auto s = decodeSnapshotValue(doc);
    ASSERT_TRUE(s) << s.error().describe();
    const WTask& t = s->tasks.items[0];
    // The limit less one is 16383 bytes: the letter a and 8191 whole characters of two bytes.
    EXPECT_EQ(t.title, accented.substr(0, kMaxShownTextBytes - 1) + "\u2026");
    EXPECT_EQ(t.sub, long_.substr(0, kMaxShownTextBytes) + "\u2026");
    EXPECT_EQ(t.id, long_);
    EXPECT_EQ(*t.ref, long_);
    EXPECT_EQ(s->notices[0].title, "krátký");
    EXPECT_EQ(s->notices[0].route, "/" + long_);
}

// The rows go one step past each end in both directions. For 0 minus INT64_MIN the true answer is
// 2^63, one more than fits, so INT64_MAX is expected; INT64_MIN plus -1 stays at INT64_MIN.
TEST(WidgetSnapshot, CountArithmeticHoldsAtTheEndsOfItsRange) {
    struct Row {
        std::int64_t a, b, plus, minus;
    } rows[] = {
        {5, 3, 8, 2},
        {INT64_MAX, 1, INT64_MAX, INT64_MAX - 1},
        {INT64_MIN, 1, INT64_MIN + 1, INT64_MIN},
        {INT64_MIN, -1, INT64_MIN, INT64_MIN + 1},
        {INT64_MAX, INT64_MAX, INT64_MAX, 0},
        {0, INT64_MIN, INT64_MIN, INT64_MAX},
    };
    // Overflow can only happen in the direction b pushes, which is why the functions pick the end
    // from the sign of b alone.
    for (const auto& r : rows) {
        EXPECT_EQ(countPlus(r.a, r.b), r.plus) << r.a << " + " << r.b;
        EXPECT_EQ(countMinus(r.a, r.b), r.minus) << r.a << " - " << r.b;
    }
}

TEST(WidgetSnapshot, WritesItsKeysBackInTableOrder) {
    Json doc = minimal();
    // The keys are deliberately out of table order and due is null. The text written must have
    // them in table order and leave due out, along with ref and tap.
    doc["tasks"]["items"].push_back(*json::parseJson(R"({"sub":"","column":"todo","title":"t","id":"1","due":null})"));
    auto s = decodeSnapshotValue(doc);
    ASSERT_TRUE(s);
    const std::string text = encodeSnapshot(*s);
    EXPECT_NE(text.find(R"({"id":"1","title":"t","column":"todo","sub":""})"), std::string::npos) << text;
    // rfind with position 0 can match only at the very start, so this checks a prefix. The moment
    // gains a ".0" because it is held as a double.
    EXPECT_EQ(text.rfind(R"({"schema":2,"generatedAt":1700000000000.0,"lang":"cs")", 0), 0u) << text;
    auto again = decodeSnapshot(std::string_view(text));
    ASSERT_TRUE(again);
    // TarnSnapshot has no equality operator, so the round trip is compared as text: reading what
    // was written and writing it again must change nothing.
    EXPECT_EQ(encodeSnapshot(*again), text);
}

} // namespace
} // namespace tarn::widgets
