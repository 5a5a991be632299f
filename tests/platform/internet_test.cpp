// The internet layer against a real server on 127.0.0.1: the request as the client shapes it,
// and the bounds on time and reply size.
#include <gtest/gtest.h>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include <chrono>
#include <string>

#include "platform/Internet.h"
#include "support/HttpTestServer.h"
#include "support/Wine.h"

namespace {

using platform::InternetError;
using platform::InternetLimits;
using platform::InternetSession;
using platform::UrlScheme;
using testsupport::HttpReply;
using testsupport::HttpTestServer;
using Clock = std::chrono::steady_clock;

InternetLimits Limits(uint32_t timeoutMs, uint32_t totalMs, size_t replyLimit = 0) {
    InternetLimits limits;
    limits.timeoutMs = timeoutMs;
    limits.connectAttempts = 1;
    limits.totalMs = totalMs;
    limits.replyLimit = replyLimit;
    return limits;
}

// POSTs `body` to the server's object "/docshift/actionid" and reads the whole reply.
std::string Exchange(uint16_t port, const InternetLimits& limits, const std::string& body = "[]",
                     const std::string& userAgent = "Agent/1.0") {
    auto session = InternetSession::Open(userAgent);
    session->SetLimits(limits);
    auto connection = session->Connect("127.0.0.1", port, false);
    auto request = connection->OpenRequest("POST", "/docshift/actionid");
    request->AddHeader("Content-Type: application/json");
    request->Send(body);
    std::string reply;
    char buffer[1024];
    while (const size_t count = request->Read(buffer, sizeof buffer)) reply.append(buffer, count);
    return reply;
}

// One rule on both systems. A Windows build made without uriparser's sources splits with WinINet,
// which answers some URLs otherwise: those cases are marked and skipped there.
#ifdef TALLYBOOK_URL_BY_WININET
constexpr bool kSharedUrlRule = false;
#else
constexpr bool kSharedUrlRule = true;
#endif

TEST(ParseUrl, AcceptsAndSplitsByOneRule) {
    const struct {
        const char* url;
        UrlScheme scheme;
        const char* host;
        uint16_t port;
        const char* object;
        bool sharedRuleOnly;
    } cases[] = {
        {"http://stats.example.com/docshift/actionid", UrlScheme::Http, "stats.example.com", 80, "/docshift/actionid", false},
        {"https://stats.example.com/a", UrlScheme::Https, "stats.example.com", 443, "/a", false},
        {"http://127.0.0.1:8080/p/q?x=1&y=2#part", UrlScheme::Http, "127.0.0.1", 8080, "/p/q?x=1&y=2", false},
        {"http://host", UrlScheme::Http, "host", 80, "/", false},
        {"http://host?q=1", UrlScheme::Http, "host", 80, "/?q=1", false},
        {"HTTP://stats.example/x", UrlScheme::Http, "stats.example", 80, "/x", false},
        {"http://[::1]:8080/docshift", UrlScheme::Http, "[::1]", 8080, "/docshift", false},
        {"http://[::1]/", UrlScheme::Http, "[::1]", 80, "/", true},
        {"http://user:secret@stats.example/x", UrlScheme::Http, "stats.example", 80, "/x", false},
        {"http://stats.example:65535/x", UrlScheme::Http, "stats.example", 65535, "/x", false},
        {"http://stats.example:/x", UrlScheme::Http, "stats.example", 80, "/x", true},
        {"ftp://host/file", UrlScheme::Other, "host", 0, "/file", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        if (c.sharedRuleOnly && !kSharedUrlRule) continue;
        const auto parts = platform::ParseUrl(c.url);
        ASSERT_TRUE(parts.has_value());
        EXPECT_EQ(parts->scheme, c.scheme);
        EXPECT_EQ(parts->host, c.host);
        if (c.scheme != UrlScheme::Other) {
            EXPECT_EQ(parts->port, c.port);  // no port is used for other schemes
        }
        EXPECT_EQ(parts->object, c.object);
    }
}

TEST(ParseUrl, RefusesByOneRule) {
    const struct {
        const char* url;
        bool sharedRuleOnly;
    } cases[] = {
        {"", false},
        {"docshift/actionid", false},
        {"http://", false},
        {"http://stats.example:0/x", true},
        {"http://stats.example:65536/x", true},
        {"http://stats.example:8o/x", true},
        {"http://stats.example:-1/x", true},
        {"http://::1/docshift", true},
        {"http://[::1/docshift", true},
        {"http://stats example/x", true},
    };
    for (const auto& c : cases) {
        if (c.sharedRuleOnly && !kSharedUrlRule) continue;
        EXPECT_FALSE(platform::ParseUrl(c.url).has_value()) << c.url;
    }
}

TEST(InternetRequest, PostsTheBodyWithTheUserAgentAndHeader) {
    HttpTestServer server(HttpReply::Text("success"));
    const std::string body = std::string("[\"a$b\",\"\xC3\xA9\"]") + std::string(1, '\0') + "tail";
    const std::string agent = "Mozilla/4.0 (compatible; MSIE 7.0) Mervo Browser ( Mervo Viewer/8.0.0.0803, en-US )";
    EXPECT_EQ(Exchange(server.port(), Limits(5000, 20000), body, agent), "success");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/docshift/actionid");
    EXPECT_EQ(requests[0].Header("User-Agent"), agent);
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].Header("Content-Length"), std::to_string(body.size()));
    EXPECT_EQ(requests[0].body, body);
}

#ifdef _WIN32
// WinINet's add-if-new mode keeps the first header of a name (the curl backend does not
// look for an earlier one).
TEST(InternetRequest, AHeaderOfANameAlreadyThereIsNotAdded) {
    HttpTestServer server(HttpReply::Text("success"));
    auto session = InternetSession::Open("Agent/1.0");
    auto connection = session->Connect("127.0.0.1", server.port(), false);
    auto request = connection->OpenRequest("POST", "/docshift/actionid");
    request->AddHeader("Content-Type: application/json");
    request->AddHeader("content-type: text/plain");
    request->AddHeader("X-Second: 2");
    request->Send("[]");
    char buffer[64];
    while (request->Read(buffer, sizeof buffer) != 0) {
    }
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].HeaderCount("Content-Type"), 1u);
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].Header("X-Second"), "2");
}
#endif

TEST(InternetRequest, ReadsALongReplyWholeInChunks) {
    std::string page;
    for (int i = 0; page.size() < 3000; ++i) page += std::to_string(i) + ",";
    HttpTestServer server(HttpReply::Text(page, 500));
    EXPECT_EQ(Exchange(server.port(), Limits(5000, 20000)), page);
}

TEST(InternetRequest, AReplyLongerThanTheLimitFailsButNotAsATimeOut) {
    HttpTestServer server(HttpReply::Text(std::string(3000, 'x')));
    try {
        Exchange(server.port(), Limits(5000, 20000, 1000));
        FAIL() << "the reply was taken whole";
    } catch (const InternetError& error) {
        EXPECT_FALSE(error.timedOut()) << error.what();
    }
    EXPECT_EQ(Exchange(server.port(), Limits(5000, 20000, 3000)), std::string(3000, 'x')) << "the limit itself is fine";
}

TEST(InternetRequest, TheWholeExchangeEndsAtItsBoundAsATimeOut) {
    HttpTestServer server(HttpReply::Hang());
    const auto start = Clock::now();
    try {
        Exchange(server.port(), Limits(60000, 1500));
        FAIL() << "a silent server gave a reply";
    } catch (const InternetError& error) {
        EXPECT_TRUE(error.timedOut()) << error.what();
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    EXPECT_GE(took.count(), 1400);
    EXPECT_LT(took.count(), 15000) << "the bound did not end the exchange";
}

TEST(InternetRequest, ASilentServerTimesOutAfterTheTimeOut) {
    // Wine's WinINet ends a request whose server stays silent with a broken-connection error
    // where Windows reports a time-out.
    TB_SKIP_UNDER_WINE("a silent server is reported as a broken connection (12030), not 12002");
    HttpTestServer server(HttpReply::Hang());
    const auto start = Clock::now();
    try {
        Exchange(server.port(), Limits(1000, 0));
        FAIL() << "a silent server gave a reply";
    } catch (const InternetError& error) {
        EXPECT_TRUE(error.timedOut()) << error.what();
    }
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));
}

TEST(InternetRequest, AConnectionClosedWithoutAReplyFailsButNotAsATimeOut) {
    HttpTestServer server(HttpReply::Close());
    try {
        Exchange(server.port(), Limits(5000, 20000));
        FAIL() << "a closed connection gave a reply";
    } catch (const InternetError& error) {
        EXPECT_FALSE(error.timedOut()) << error.what();
    }
}

TEST(InternetRequest, NobodyListeningFailsButNotAsATimeOut) {
    try {
        Exchange(testsupport::UnusedLocalPort(), Limits(5000, 20000));
        FAIL() << "a closed port gave a reply";
    } catch (const InternetError& error) {
        EXPECT_FALSE(error.timedOut()) << error.what();
    }
}

}  // namespace
