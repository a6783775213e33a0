/*
 * Table tests for the three checks on hosts, URLs and paths. Accepted health URLs are compared as
 * whole strings, while refusals are compared by error code or by the whole failure, message
 * included.
 */
#include "lan/lan_url.h"

#include <gtest/gtest.h>

namespace tarn::lan {
namespace {

// The first two rows give one URL: a bare zone "%" is escaped to "%25", and a bracketed host that
// already has "%25" is not escaped again.
TEST(HealthUrl, BuildsFromHostAndPort) {
    struct Case {
        std::string_view host;
        std::int64_t port;
        std::string_view url;
    } cases[] = {
        {"fe80::1%en0", 8443, "https://[fe80::1%25en0]:8443/v1/health"},
        {"[fe80::1%25en0]", 8443, "https://[fe80::1%25en0]:8443/v1/health"},
        {"::1", 443, "https://[::1]:443/v1/health"},
        {" \t192.168.1.5 \t", 8080, "https://192.168.1.5:8080/v1/health"},
        {"nas.local", 1, "https://nas.local:1/v1/health"},
        {"nas.local", 65535, "https://nas.local:65535/v1/health"},
    };
    for (const auto& c : cases) {
        auto url = healthUrl(c.host, c.port);
        ASSERT_TRUE(url.has_value()) << c.host;
        EXPECT_EQ(*url, c.url);
    }
}

// "bad host" and "[::1" pass the character check and are refused only when curl parses the
// finished URL.
TEST(HealthUrl, RefusesBadHostsAndPorts) {
    struct Case {
        std::string_view host;
        std::int64_t port;
    } cases[] = {
        {"", 443},   {" \t ", 443},   {"a/b", 443}, {"user@host", 443}, {"host?x", 443}, {"host#x", 443},
        {"host", 0}, {"host", 65536}, {"host", -1}, {"bad host", 443},  {"[::1", 443},
    };
    for (const auto& c : cases) {
        auto url = healthUrl(c.host, c.port);
        ASSERT_FALSE(url.has_value()) << c.host << ":" << c.port;
        EXPECT_EQ(url.error().code, kInvalidArgument);
    }
}

TEST(HttpsUrl, AcceptsHttpsInAnyCaseOnly) {
    for (std::string_view ok : {"https://nas.local/upload/1", "HTTPS://nas.local:8443/x?y=1", "https://[::1]:9/"})
        EXPECT_TRUE(checkHttpsUrl(ok).has_value()) << ok;
    for (std::string_view bad :
         {"http://nas.local/x", "ftp://nas.local/x", "https://", "https:///path", "nas.local/x", "", "file:///tmp/x"}) {
        auto r = checkHttpsUrl(bad);
        ASSERT_FALSE(r.has_value()) << bad;
        EXPECT_EQ(r.error(), invalidArgument(msg::kHttpsOnly));
    }
}

TEST(LocalFile, AbsolutePathOrFileUrl) {
    for (std::string_view ok : {"/home/a/b.mov", "file:///home/a/b.mov", "FILE:///tmp/x"})
        EXPECT_TRUE(checkLocalFile(ok).has_value()) << ok;
    // "filex" shares the letters of "file:" but not the colon, so it counts as a relative path.
    for (std::string_view bad : {"b.mov", "./b.mov", "", "https://nas/x", "~/b.mov", "filex"}) {
        auto r = checkLocalFile(bad);
        ASSERT_FALSE(r.has_value()) << bad;
        EXPECT_EQ(r.error(), invalidArgument(msg::kFilePath));
    }
}

} // namespace
} // namespace tarn::lan
