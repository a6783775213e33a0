/*
 * Checks the sorting of errors into failures, the equality the table relies on, and the texts of
 * two errors. Everything is built from the factories, with no network or files.
 */
#include "assets/asset_failure.h"

#include <gtest/gtest.h>

namespace tarn::previs {
namespace {

TEST(AssetFailureTest, ClassificationTable) {
    // Carries a query so that the expired rows prove the URL comes through whole.
    const std::string u = "https://h.example/a.usdz?sig=1";
    // One row per case, with the edges of the ranges: 500 and 599 are transient, while 600 lies
    // past the server errors and is permanent. The last row is a default error, of kind Other,
    // which is transient.
    struct Case {
        AssetError error;
        AssetFailure expected;
    } cases[] = {
        {AssetError::cancelled(), AssetFailure::cancelled()},
        {AssetError::http(401, u), AssetFailure::expired(u)},
        {AssetError::http(403, u), AssetFailure::expired(u)},
        {AssetError::http(410, u), AssetFailure::expired(u)},
        {AssetError::http(408, u), AssetFailure::transient()},
        {AssetError::http(429, u), AssetFailure::transient()},
        {AssetError::http(500, u), AssetFailure::transient()},
        {AssetError::http(503, u), AssetFailure::transient()},
        {AssetError::http(599, u), AssetFailure::transient()},
        {AssetError::http(404, u), AssetFailure::permanent()},
        {AssetError::http(600, u), AssetFailure::permanent()},
        {AssetError::unreadable(true, "x"), AssetFailure::unreadable(true)},
        {AssetError::unreadable(false, "x"), AssetFailure::unreadable(false)},
        {AssetError::urlError(url_error::kCancelled), AssetFailure::cancelled()},
        {AssetError::urlError(url_error::kFileDoesNotExist), AssetFailure::permanent()},
        {AssetError::urlError(url_error::kBadURL), AssetFailure::permanent()},
        {AssetError::urlError(url_error::kUnsupportedURL), AssetFailure::permanent()},
        {AssetError::urlError(url_error::kFileIsDirectory), AssetFailure::permanent()},
        {AssetError::urlError(url_error::kNoPermissionsToReadFile), AssetFailure::permanent()},
        {AssetError::urlError(url_error::kTimedOut), AssetFailure::transient()},
        {AssetError::urlError(url_error::kZeroByteResource), AssetFailure::transient()},
        {AssetError::urlError(url_error::kCannotParseResponse), AssetFailure::transient()},
        {AssetError::fileSystem(file_error::kNoSuchFile, ""), AssetFailure::permanent()},
        {AssetError::fileSystem(file_error::kReadNoSuchFile, ""), AssetFailure::permanent()},
        {AssetError::fileSystem(file_error::kReadInvalidFileName, ""), AssetFailure::permanent()},
        {AssetError::fileSystem(file_error::kWriteUnknown, ""), AssetFailure::transient()},
        {AssetError{}, AssetFailure::transient()},
    };
    for (const auto& c : cases) {
        // Names the failing row in the output. Rows with an empty message show their code, for
        // example "Chyba -1000" for kBadURL.
        SCOPED_TRACE(c.error.description());
        EXPECT_EQ(AssetFailure::classify(c.error), c.expected);
    }
}

// The URL matters between two expired failures and `fromCache` between two unreadable ones; for
// the other kinds an equal kind is enough. Without this, the table above could pass with a wrong
// URL.
TEST(AssetFailureTest, EqualityComparesPayloadsOfTheirCaseOnly) {
    EXPECT_NE(AssetFailure::expired("a"), AssetFailure::expired("b"));
    EXPECT_NE(AssetFailure::unreadable(true), AssetFailure::unreadable(false));
    EXPECT_NE(AssetFailure::permanent(), AssetFailure::transient());
    EXPECT_EQ(AssetFailure::cancelled(), AssetFailure::cancelled());
}

TEST(AssetFailureTest, Descriptions) {
    // The URL given has a signature, and the exact match shows that none of it reaches the text.
    EXPECT_EQ(AssetError::http(404, "https://h/a?sig=1").description(), "HTTP 404");
    EXPECT_EQ(AssetError::unreadable(false, "bad header").description(), "Soubor nejde přečíst: bad header");
}

} // namespace
} // namespace tarn::previs
