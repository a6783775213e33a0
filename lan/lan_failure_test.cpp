/*
 * Checks how transfer failures are named: curl result codes are sorted into the module's error
 * families, families into the probe's short reasons, and a failure into the error thrown to the
 * module's caller. Each test calls the mapping functions directly, with no network.
 */
#include "lan/lan_failure.h"

#include <gtest/gtest.h>

namespace tarn::lan {
namespace {

TEST(LanFailure, CurlCodesMapToTheirFamilies) {
    struct Case {
        int curl;
        std::string_view code;
    } cases[] = {
        {6, kUnreachable}, {7, kUnreachable}, {18, kUnreachable}, {55, kUnreachable}, {56, kUnreachable},
        {28, kTimeout},    {35, kPinning},    {58, kPinning},     {60, kPinning},     {83, kPinning},
        {90, kPinning},    {91, kPinning},    {8, kNetwork},      {52, kNetwork},     {1, kNetwork},
        {47, kNetwork},    {999, kNetwork},
    };
    // The code is streamed into each check, so a failing row names itself. 999 stands for codes
    // the mapping does not list and must land in kNetwork.
    for (const auto& c : cases) {
        auto f = failureForCurlCode(c.curl, false);
        EXPECT_EQ(f.code, c.code) << c.curl;
        EXPECT_FALSE(f.message.empty()) << c.curl;
    }
    EXPECT_EQ(failureForCurlCode(8, false).message, msg::kNoHttpResponse);
    EXPECT_EQ(failureForCurlCode(52, false).message, msg::kNoHttpResponse);
    EXPECT_EQ(failureForCurlCode(28, false).message, msg::kTimedOut);
    EXPECT_EQ(failureForCurlCode(60, false).message, msg::kPinMismatch);
}

TEST(LanFailure, OurCancelWinsOverCurlsCode) {
    // Even 0, curl's success code, must come out as cancelled when the flag is set.
    for (int code : {42, 28, 7, 0})
        EXPECT_EQ(failureForCurlCode(code, true), failure(kCancelled, msg::kCancelledText)) << code;
}

TEST(LanFailure, ProbeReasons) {
    EXPECT_EQ(probeReason(kPinning), "pinning");
    EXPECT_EQ(probeReason(kTimeout), "timeout");
    EXPECT_EQ(probeReason(kUnreachable), "unreachable");
    EXPECT_EQ(probeReason(kInvalidArgument), "invalid_argument");
    EXPECT_EQ(probeReason(kCancelled), "cancelled");
    EXPECT_EQ(probeReason(kNetwork), "network");
    // kIo has no reason of its own and shares "network".
    EXPECT_EQ(probeReason(kIo), "network");
}

TEST(LanFailure, ModuleErrorKeepsCodeAndMessage) {
    auto e = exception(failure(kIo, msg::kSourceShort));
    EXPECT_EQ(e.code, "E_LAN_IO");
    EXPECT_EQ(e.message, "Soubor skončil dřív, než se čekalo");
}

} // namespace
} // namespace tarn::lan
