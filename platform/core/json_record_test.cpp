/*
 * Checks that one field list drives both reading and writing of a record: how the rules treat
 * missing, null, wrongly typed and out-of-bounds values, which error is reported first, and what
 * the writer leaves out. readError() turns an outcome into one string to compare, while other
 * tests look at the decoded members. A second, smaller record covers a field read by its own
 * function.
 */
#include "core/json_record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tarn;
using namespace tarn::json;

namespace {

// The member initialisers are the values a read starts from, so they are what an absent "take" or
// a refused "gain" or "lens" leaves behind.
struct Shot {
    std::string id;
    std::optional<std::string> label;
    std::int64_t take = 1;
    float gain = 0.5f;
    std::optional<std::vector<std::int64_t>> marks;
    std::vector<std::string> tags;
    std::int64_t lens = 35;
};

// Bounds are inclusive. A field's position is both its place in the output and its index in
// readingOrder(): "id" is 0, "take" 2 and "marks" 4.
constexpr auto kShot =
    record(required("id", &Shot::id), optional("label", &Shot::label), defaulted("take", &Shot::take).inRange(1, 99),
           lenient("gain", &Shot::gain), optional("marks", &Shot::marks).atMostItems(3),
           lenientList("tags", &Shot::tags).atMostItems(2), lenient("lens", &Shot::lens).atMost(300));

// "take" is read last, so its error wins over an earlier field's.
constexpr auto kShotTakeLast = kShot.readingOrder({0, 1, 3, 4, 5, 6, 2});

// Returns "<ok>", "<parse>" for text that is not JSON, or the error's path and message; reads
// start at the path "shot", so a bad "id" is reported under "shot.id".
std::string readError(const char* text, bool takeLast = false) {
    auto parsed = parseJson(text);
    if (!parsed) return "<parse>";
    auto r = takeLast ? kShotTakeLast.read(*parsed, "shot") : kShot.read(*parsed, "shot");
    return r ? "<ok>" : r.error().path + ": " + r.error().message;
}

} // namespace

TEST(JsonRecord, EachRuleReadsAsDescribed) {
    struct Case {
        const char* text;
        const char* error; // "<ok>" when it reads
    };
    // Missing and null count the same for a required key, while a lenient field of the wrong type
    // still reads as "<ok>".
    const Case cases[] = {
        {R"({"id":"a"})", "<ok>"},
        {R"({})", "shot.id: chybí povinný klíč"},
        {R"({"id":null})", "shot.id: chybí povinný klíč"},
        {R"({"id":3})", "shot.id: očekáván text, je číslo"},
        {R"({"id":"a","label":null,"take":null})", "<ok>"},
        {R"({"id":"a","label":7})", "shot.label: očekáván text, je číslo"},
        {R"({"id":"a","take":"2"})", "shot.take: očekáváno celé číslo, je text"},
        {R"({"id":"a","take":100})", "shot.take: hodnota mimo rozsah 1–99"},
        {R"({"id":"a","take":0})", "shot.take: hodnota mimo rozsah 1–99"},
        {R"({"id":"a","gain":"loud","lens":"x","tags":5})", "<ok>"},
        {R"({"id":"a","marks":[1,2,3]})", "<ok>"},
        // Refused before the entries are read: the bad entry is not what is reported.
        {R"({"id":"a","marks":[1,2,3,"x"]})", "shot.marks: příliš mnoho prvků (nejvýše 3)"},
        {R"({"id":"a","marks":[1,"x"]})", "shot.marks[1]: očekáváno celé číslo, je text"},
        {"[1]", "shot: očekáván objekt, je pole"},
    };
    for (const auto& c : cases) EXPECT_EQ(readError(c.text), c.error) << c.text;
}

TEST(JsonRecord, LenientFieldsKeepTheirValueAndListsKeepTheirFirstEntries) {
    // 301 is one over the bound on "lens", and "y" does not move up to replace the skipped 4.
    auto r = kShot.read(*parseJson(R"({"id":"a","gain":2,"lens":301,"tags":["x",4,"y","z","w"]})"), "");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->gain, 2.0f);
    EXPECT_EQ(r->lens, 35); // over its bound: the default stays
    // The first two entries are looked at; the bad one is skipped, the rest dropped.
    EXPECT_EQ(r->tags, (std::vector<std::string>{"x"}));

    // An array cannot decode as a number, so "gain" stays 0.5; 300 is accepted because the bound
    // itself is allowed.
    r = kShot.read(*parseJson(R"({"id":"a","gain":[1],"lens":300,"tags":["x","y"]})"), "");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->gain, 0.5f);
    EXPECT_EQ(r->lens, 300);
    EXPECT_EQ(r->tags, (std::vector<std::string>{"x", "y"}));
}

TEST(JsonRecord, ReadingOrderDecidesWhichErrorIsReported) {
    // Both "take" (0 is below 1) and "marks" (four entries, limit three) are wrong; reading stops
    // at the first failure, so the order alone picks the message.
    const char* text = R"({"id":"a","take":0,"marks":[1,2,3,4]})";
    EXPECT_EQ(readError(text), "shot.take: hodnota mimo rozsah 1–99");
    EXPECT_EQ(readError(text, true), "shot.marks: příliš mnoho prvků (nejvýše 3)");
}

TEST(JsonRecord, WriterFollowsTheDescription) {
    Shot s;
    s.id = "a";
    s.tags = {"t"};
    auto w = kShot.write(s);
    ASSERT_TRUE(w);
    // Absent optionals are left out; the rest come in field order.
    EXPECT_EQ(dumpJson(*w), R"({"id":"a","take":1,"gain":0.5,"tags":["t"],"lens":35})");

    s.label = "L";
    s.marks = std::vector<std::int64_t>{4};
    w = kShot.write(s);
    ASSERT_TRUE(w);
    EXPECT_EQ(dumpJson(*w), R"({"id":"a","label":"L","take":1,"gain":0.5,"marks":[4],"tags":["t"],"lens":35})");
    auto back = kShot.read(*w, "");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->label, s.label);
    EXPECT_EQ(back->marks, s.marks);

    // JSON has no form for NaN or infinity, so the whole write fails and the error names the key.
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        s.gain = bad;
        auto failed = kShot.write(s);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().path, "gain");
    }
}

namespace {

struct Box {
    std::string n;
    std::array<float, 2> size{};
};

// A field with its own rule: any array of numbers, whose length is checked apart.
void readSize(ObjectReader& r, std::string_view key, std::array<float, 2>& out) {
    std::vector<float> v;
    r.required(key, v);
    if (r.ok() && v.size() != 2) r.fail(key, "vadná velikost");
    // fail() makes ok() false, so both elements are present whenever this line indexes them.
    if (r.ok()) out = {v[0], v[1]};
}

constexpr auto kBox = record(required("n", &Box::n), required("size", &Box::size).readWith(readSize));

} // namespace

TEST(JsonRecord, AFieldMayReadWithItsOwnRule) {
    auto ok = kBox.read(*parseJson(R"({"n":"a","size":[1.5,2]})"), "");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->size, (std::array<float, 2>{1.5f, 2}));
    // One entry decodes as a valid array, so the error comes from the length check in readSize().
    auto bad = kBox.read(*parseJson(R"({"n":"a","size":[1]})"), "b");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().describe(), "b.size: vadná velikost");
    // Reading only: writing is the common one.
    EXPECT_EQ(dumpJson(*kBox.write(*ok)), R"({"n":"a","size":[1.5,2.0]})");
}
