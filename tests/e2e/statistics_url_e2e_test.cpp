// The statistics URL by one rule on both systems: one table of URLs, each row run through this
// build and through the Windows build under Wine (BothSystems.h). A URL either reaches the
// collector with the request target and Host header the row states, and the delivered hit is
// deleted; or it is refused before any connection is made, and the hit stays for a later run.
// Every host in the table is a loopback address, so no row ever looks a name up.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "e2e/BothSystems.h"

namespace e2e {
namespace {

using testsupport::HttpReply;
using testsupport::HttpTestServer;
using testsupport::Loopback;

struct UrlCase {
    const char* name;
    // {port} is the collector's port on 127.0.0.1, {port6} that of the collector on ::1, and
    // {wrapped} the first one plus 65536 (a port that wraps around in 16 bits lands on it).
    const char* url;
    const char* target;  // the request target the collector sees; nullptr: the URL is refused
    const char* host;    // the Host header it sees (an IPv6 one names the collector on ::1)
};

const UrlCase kUrlCases[] = {
    {"Plain", "http://127.0.0.1:{port}/docshift/actionid", "/docshift/actionid", "127.0.0.1:{port}"},
    {"SchemeInCapitals", "HTTP://127.0.0.1:{port}/x", "/x", "127.0.0.1:{port}"},
    {"NoPath", "http://127.0.0.1:{port}", "/", "127.0.0.1:{port}"},
    {"QueryWithoutPath", "http://127.0.0.1:{port}?q=1", "/?q=1", "127.0.0.1:{port}"},
    {"QueryKeptFragmentLeftOut", "http://127.0.0.1:{port}/p/q?x=1&y=2#part", "/p/q?x=1&y=2", "127.0.0.1:{port}"},
    {"UserInformationNotSent", "http://user:secret@127.0.0.1:{port}/x", "/x", "127.0.0.1:{port}"},
    {"PortWithLeadingZeros", "http://127.0.0.1:000{port}/x", "/x", "127.0.0.1:{port}"},
    {"EscapesAsWritten", "http://127.0.0.1:{port}/a%20b/c%2Fd", "/a%20b/c%2Fd", "127.0.0.1:{port}"},
    // Dot segments removed from the path (RFC 3986 section 5.2.4); the query and escapes as written.
    {"DotSegmentsRemoved", "http://127.0.0.1:{port}/a/../b/./c", "/b/c", "127.0.0.1:{port}"},
    {"DotDotPastTheRootStopsThere", "http://127.0.0.1:{port}/../../x/..", "/", "127.0.0.1:{port}"},
    {"TrailingDotKeepsTheSlash", "http://127.0.0.1:{port}/a/b/.?q=1", "/a/b/?q=1", "127.0.0.1:{port}"},
    {"DotsInsideSegmentsKept", "http://127.0.0.1:{port}/a..b/.c/d.", "/a..b/.c/d.", "127.0.0.1:{port}"},
    {"EscapedDotsKeptAsWritten", "http://127.0.0.1:{port}/a/%2E%2E/b/.%2e/c", "/a/%2E%2E/b/.%2e/c", "127.0.0.1:{port}"},
    {"EmptySegmentsKept", "http://127.0.0.1:{port}/a/.//b/../", "/a//", "127.0.0.1:{port}"},
    {"IPv6Literal", "http://[::1]:{port6}/docshift", "/docshift", "[::1]:{port6}"},
    {"IPv6LiteralWithoutPath", "http://[::1]:{port6}", "/", "[::1]:{port6}"},
    {"PortPast16BitsRefused", "http://127.0.0.1:{wrapped}/x", nullptr, nullptr},
    {"PortZeroRefused", "http://127.0.0.1:0/x", nullptr, nullptr},
    {"Port65536Refused", "http://127.0.0.1:65536/x", nullptr, nullptr},
    {"NegativePortRefused", "http://127.0.0.1:-1/x", nullptr, nullptr},
    {"LetterInPortRefused", "http://127.0.0.1:8o/x", nullptr, nullptr},
    {"PathStraightAfterPortRefused", "http://127.0.0.1:{port}abc/x", nullptr, nullptr},
    {"PathStraightAfterIPv6Refused", "http://[::1]:{port6}abc/x", nullptr, nullptr},
    {"UnbracketedIPv6Refused", "http://::1:{port6}/x", nullptr, nullptr},
    {"UnclosedBracketRefused", "http://[::1:{port6}/x", nullptr, nullptr},
    {"IPvFutureRefused", "http://[v1.x]:{port}/x", nullptr, nullptr},
    {"NoHostRefused", "http:///x", nullptr, nullptr},
    {"NoAuthorityRefused", "http:127.0.0.1:{port}/x", nullptr, nullptr},
    {"NoSchemeRefused", "//127.0.0.1:{port}/x", nullptr, nullptr},
    {"OtherSchemeRefused", "ftp://127.0.0.1:{port}/x", nullptr, nullptr},
    {"BlankInHostRefused", "http://127.0.0 .1:{port}/x", nullptr, nullptr},
    {"BackslashForSlashRefused", "http://127.0.0.1:{port}\\x", nullptr, nullptr},
    {"BlankInPathRefused", "http://127.0.0.1:{port}/a b", nullptr, nullptr},
    {"UnescapedLetterInPathRefused", "http://127.0.0.1:{port}/caf\xC3\xA9", nullptr, nullptr},
};

class StatisticsUrlRun : public BothSystemsFixture, public testing::WithParamInterface<UrlCase> {
protected:
    // `text` with the row's placeholders filled in.
    std::string Expand(std::string text) const {
        const std::pair<std::string, std::string> fills[] = {
            {"{port}", std::to_string(server.port())},
            {"{port6}", std::to_string(server6.port())},
            {"{wrapped}", std::to_string(server.port() + 65536)},
        };
        for (const auto& [placeholder, value] : fills)
            for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at))
                text.replace(at, placeholder.size(), value);
        return text;
    }

    HttpTestServer server6{HttpReply::Text("success"), 0, Loopback::IPv6};
};

TEST_P(StatisticsUrlRun, ReachesTheCollectorOrIsRefused) {
    const auto& c = GetParam();
    const std::string url = Expand(c.url);
    SetStatisticsUrl(url);
    SCOPED_TRACE(url);

    ASSERT_EQ(RunOn(kSampleArgument), 0);
    if (c.target == nullptr) {
        EXPECT_EQ(server.ConnectionCount() + server6.ConnectionCount(), 0u) << "a refused URL was used";
        EXPECT_EQ(StoredHits().size(), 1u) << "the hit of a refused URL stays";
        return;
    }
    const bool ipv6 = c.host[0] == '[';
    const auto requests = (ipv6 ? server6 : server).Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, c.target);
    EXPECT_EQ(requests[0].Header("Host"), Expand(c.host));
    EXPECT_EQ((ipv6 ? server : server6).ConnectionCount(), 0u);
    EXPECT_TRUE(StoredHits().empty()) << "the accepted hit was not deleted";
}

INSTANTIATE_TEST_SUITE_P(Urls, StatisticsUrlRun, testing::ValuesIn(kUrlCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
