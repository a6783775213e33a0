/*
 * Checks the look chain from JSON text to records and back: what fails the chain, what the lens
 * quietly drops, the exact text written, how equality treats special floats, and how a still
 * capture copes with a bad chain. Most tests walk a table of literals, each with its expected
 * error path or resulting members. The strict and the lenient rules are checked side by side, so
 * loosening one or tightening the other shows up here.
 */
#include "wire/post_chain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tarn;

namespace {

// Decodes under the path "post", which is why the expected error paths start with that word.
json::JsonResult<NativePostChain> chain(const char* text) {
    return json::decodeValue<NativePostChain>(Json::parse(text), "post");
}

// Dereferences the result unchecked, so it suits only chains that can be written; one with an
// infinite clipStops has no value to take.
std::string written(const NativePostChain& c) { return json::dumpJson(*c.toJson()); }

} // namespace

TEST(NativePostChain, ReadsStrictlyApartFromTheLens) {
    struct Case {
        const char* text;
        const char* errorPath; // nullptr: reads
    };
    // Null counts as missing for the required "measure" but as absent for the optional members. A
    // size of 33.5 fails because the member is an integer. A lens that is an array fails the
    // chain, yet one full of bad members reads, and unknown keys are ignored.
    const Case cases[] = {
        {R"({"measure":"signal"})", nullptr},
        {R"({})", "post.measure"},
        {R"({"measure":null})", "post.measure"},
        {R"({"measure":"graded","falseColor":null,"waveform":null,"lut":null,"log":null,"lens":null})", nullptr},
        {R"({"measure":"signal","falseColor":3})", "post.falseColor"},
        {R"({"measure":"graded","lut":{"key":"k","size":33,"strength":1,"domainMin":[0,0,0],"domainMax":[1,1,1]}})",
         nullptr},
        {R"({"measure":"graded","lut":{"key":"k","size":33,"domainMin":[0,0,0],"domainMax":[1,1,1]}})",
         "post.lut.strength"},
        {R"({"measure":"graded","lut":{"key":"k","size":33.5,"strength":1,"domainMin":[],"domainMax":[]}})",
         "post.lut.size"},
        {R"({"measure":"signal","log":{"encoding":"slog3","gamut":"sgamut3cine"}})", "post.log.clipStops"},
        {R"({"measure":"signal","lens":[]})", "post.lens"},
        {R"({"measure":"signal","lens":{"wbGain":"x","vignette":5,"flare":{"strength":1}}})", nullptr},
        {R"({"measure":"signal","unknown":{"deep":[1,2]}})", nullptr},
    };
    for (const auto& c : cases) {
        auto r = chain(c.text);
        if (!c.errorPath) {
            // The message is evaluated only when the check fails, so r.error() is not called on a
            // chain that was read.
            EXPECT_TRUE(r) << c.text << " -> " << r.error().describe();
        } else {
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error().path, c.errorPath) << c.text;
        }
    }
}

TEST(NativePostChain, DefaultAndWrittenKeys) {
    NativePostChain d;
    EXPECT_EQ(d.measure, "signal");
    // Empty optionals leave no key behind, not even a null.
    EXPECT_EQ(written(d), R"({"measure":"signal"})");

    // The keys are given in the reverse of the order in which they are written, so the exact text
    // below shows that the output order comes from the record descriptions and not from the input.
    // The two nulls show the separate fills: 1 in wbGain and 0 in the flare's colour.
    auto full = chain(R"({"lens":{"flare":{"threshold":1,"strength":0.5,"length":0.25,"color":[1,null]},
        "vignette":{"start":0.25,"strength":0.5},"wbGain":[2,null,0.5]},
        "log":{"clipStops":6,"gamut":"sgamut3","encoding":"slog3"},"measure":"graded","waveform":"luma",
        "falseColor":"arri","lut":{"input":"rec709","domainMax":[1,1,1],"domainMin":[0,0,0],"strength":0.5,"size":17,"key":"k"}})");
    ASSERT_TRUE(full);
    EXPECT_EQ(written(*full),
              R"({"lut":{"key":"k","size":17,"strength":0.5,"domainMin":[0.0,0.0,0.0],"domainMax":[1.0,1.0,1.0],)"
              R"("input":"rec709"},"falseColor":"arri","waveform":"luma","measure":"graded",)"
              R"("log":{"encoding":"slog3","gamut":"sgamut3","clipStops":6.0},)"
              R"("lens":{"wbGain":[2.0,1.0,0.5],"vignette":{"strength":0.5,"start":0.25},)"
              R"("flare":{"color":[1.0,0.0],"length":0.25,"strength":0.5,"threshold":1.0}}})");
    // The filled values were written as plain numbers, so a second reading has no nulls left to
    // replace and gives an equal chain.
    auto again = json::decodeValue<NativePostChain>(*full->toJson(), "");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *full);
}

TEST(NativePostChain, LensIsReadMemberByMember) {
    struct Case {
        const char* lens;
        std::optional<std::vector<float>> wbGain;
        std::optional<NativePostChain::Lens::Vignette> vignette;
        std::optional<NativePostChain::Lens::Flare> flare;
    };
    using V = NativePostChain::Lens::Vignette;
    using F = NativePostChain::Lens::Flare;
    // One bad element spoils a whole wbGain list, and 1e39 is bad because it does not fit a float.
    // A vignette needs only its strength and takes 0 for an unreadable start. A flare needs
    // length, strength and threshold, but a bad colour only leaves its list empty, even if the
    // first element was readable, as in [1,true].
    const Case cases[] = {
        {R"({})", std::nullopt, std::nullopt, std::nullopt},
        {R"({"wbGain":[null,0.5]})", std::vector<float>{1, 0.5f}, std::nullopt, std::nullopt},
        {R"({"wbGain":[1,"x"]})", std::nullopt, std::nullopt, std::nullopt},
        {R"({"wbGain":[1e39]})", std::nullopt, std::nullopt, std::nullopt},
        {R"({"vignette":{"strength":1.5}})", std::nullopt, V{1.5f, 0}, std::nullopt},
        {R"({"vignette":{"strength":0.5,"start":"x"}})", std::nullopt, V{0.5f, 0}, std::nullopt},
        {R"({"vignette":{"start":0.3}})", std::nullopt, std::nullopt, std::nullopt},
        {R"({"vignette":{"strength":null}})", std::nullopt, std::nullopt, std::nullopt},
        {R"({"flare":{"strength":1,"length":0.5}})", std::nullopt, std::nullopt, std::nullopt},
        {R"({"flare":{"strength":1,"length":0.5,"threshold":2}})", std::nullopt, std::nullopt, F{{}, 0.5f, 1, 2}},
        {R"({"flare":{"strength":1,"length":0.5,"threshold":2,"color":[null,1]}})", std::nullopt, std::nullopt,
         F{{0, 1}, 0.5f, 1, 2}},
        {R"({"flare":{"strength":1,"length":0.5,"threshold":2,"color":"red"}})", std::nullopt, std::nullopt,
         F{{}, 0.5f, 1, 2}},
        {R"({"flare":{"strength":1,"length":0.5,"threshold":2,"color":[1,true]}})", std::nullopt, std::nullopt,
         F{{}, 0.5f, 1, 2}},
    };
    for (const auto& c : cases) {
        auto r = json::decodeValue<NativePostChain::Lens>(Json::parse(c.lens), "lens");
        // Stops before r is dereferenced; each of these lenses must read, however bad its members
        // are.
        ASSERT_TRUE(r) << c.lens;
        EXPECT_EQ(r->wbGain, c.wbGain) << c.lens;
        EXPECT_EQ(r->vignette, c.vignette) << c.lens;
        EXPECT_EQ(r->flare, c.flare) << c.lens;
    }
    // Outside a lens the parts are strict.
    EXPECT_FALSE(json::decodeValue<V>(Json::parse(R"({"strength":1})"), ""));
    // Here the missing colour alone is enough to fail the flare.
    EXPECT_FALSE(json::decodeValue<F>(Json::parse(R"({"strength":1,"length":1,"threshold":1})"), ""));
}

TEST(NativePostChain, EqualityIsNumericAndNaNNeverEqual) {
    NativePostChain a;
    a.log = NativePostChain::Log{"slog3", "sgamut3cine", 6};
    NativePostChain b = a;
    EXPECT_EQ(a, b);
    // Negative and positive zero are equal as floats, so the two chains still match.
    b.log->clipStops = -0.0f;
    a.log->clipStops = 0.0f;
    EXPECT_EQ(a, b);
    a.log->clipStops = std::numeric_limits<float>::quiet_NaN();
    // With a NaN inside, a chain differs even from itself, so an equality check used to detect
    // changes would report one each time.
    EXPECT_NE(a, a);
    b.log->gamut = "SGAMUT3CINE";
    // Puts the number back to a value that compares equal, leaving the letter case of gamut as the
    // only difference: names are compared exactly.
    a.log->clipStops = 0.0f;
    EXPECT_NE(a, b);
    // A chain that cannot be written (infinite clip) gives an error, never null.
    a.log->clipStops = std::numeric_limits<float>::infinity();
    // Calls toJson directly because the helper above would dereference a failed result. No outer
    // path is given, so the error path starts at "log".
    auto w = a.toJson();
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().path, "log.clipStops");
}

TEST(NativeCapturePost, AChainThatFailsCountsAsNone) {
    struct Case {
        const char* text;
        bool hasChain;
    };
    // An empty "post" object counts as no chain because it lacks "measure". Other keys of the
    // options object, such as width, are ignored.
    const Case cases[] = {
        {R"({"width":100})", false},
        {R"({"post":null})", false},
        {R"({"post":{}})", false},
        {R"({"post":{"measure":"graded","falseColor":1}})", false},
        {R"({"post":{"measure":"graded","waveform":"rgb"}})", true},
    };
    for (const auto& c : cases) {
        auto r = json::decodeValue<NativeCapturePost>(Json::parse(c.text), "");
        ASSERT_TRUE(r) << c.text;
        EXPECT_EQ(r->post.has_value(), c.hasChain) << c.text;
    }
    // Leniency stops at the outer value: an array is not an options object, so the record itself
    // fails.
    EXPECT_FALSE(json::decodeValue<NativeCapturePost>(Json::parse("[]"), ""));
}
