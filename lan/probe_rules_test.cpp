/*
 * Pins the probe rules through plain function calls, with no server: which bodies count as
 * healthy, how status, body and latency become an outcome, and where the time-out is clamped.
 * Outcomes are compared as whole structs, so a stray latency or error text fails a test too.
 */
#include "lan/probe_rules.h"

#include <gtest/gtest.h>

namespace tarn::lan {
namespace {

TEST(ProbeRules, HealthRuleWantsTheBooleanTrue) {
    struct Case {
        std::string_view body;
        bool healthy;
    } cases[] = {
        {R"({"ok": true, "version": 2})", true},
        {R"({"ok":true})", true},
        {R"({"ok":1})", false},
        {R"({"ok":"true"})", false},
        {"[true]", false},
        {"true", false},
        {R"({"ok":false})", false},
        {R"({"OK":true})", false},
        {"not json", false},
        {"", false},
        {R"({"ok":null})", false},
        {R"({"ok":true)", false},
    };
    // The cases share one EXPECT line, so the streamed body tells which of them failed.
    for (const auto& c : cases) EXPECT_EQ(isHealthyBody(c.body), c.healthy) << c.body;
}

TEST(ProbeRules, OutcomesOfResponsesAndFailures) {
    EXPECT_EQ(probeOutcomeForResponse(200, R"({"ok": true})", 7), (ProbeOutcome{true, 7, std::nullopt}));
    EXPECT_EQ(probeOutcomeForResponse(200, "[true]", 3), (ProbeOutcome{false, 3, "bad_response"}));
    // A healthy body does not rescue a 503: the status decides first and the body is not parsed.
    EXPECT_EQ(probeOutcomeForResponse(503, R"({"ok": true})", 4), (ProbeOutcome{false, 4, "http_503"}));
    EXPECT_EQ(probeOutcomeForResponse(301, "", 0), (ProbeOutcome{false, 0, "http_301"}));
    EXPECT_EQ(probeOutcomeForFailure(failure(kUnreachable, "x")), (ProbeOutcome{false, std::nullopt, "unreachable"}));
    EXPECT_EQ(probeOutcomeForFailure(invalidArgument(msg::kPinLength)),
              (ProbeOutcome{false, std::nullopt, "invalid_argument"}));
}

TEST(ProbeRules, TimeoutIsClamped) {
    EXPECT_EQ(clampProbeTimeoutMs(50), 200);
    EXPECT_EQ(clampProbeTimeoutMs(-5), 200);
    EXPECT_EQ(clampProbeTimeoutMs(1500), 1500);
    EXPECT_EQ(clampProbeTimeoutMs(30001), 30000);
}

} // namespace
} // namespace tarn::lan
