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

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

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

// Drives the internet layer against a test server on the loopback address and checks both what the
// server recorded and how the exchange ended. Exchange walks through session, connection, request,
// send and read in that order, under the bounds that Limits builds, and returns the reply. A
// failure at one of these steps leaves Exchange as an InternetError, whose timedOut() tells an
// expired bound from other failures. The tests of the URL and port functions need no server.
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
    // Each object is made from the one before it. As locals they end in reverse order, also when
    // an exception passes through: request, then connection, then session.
    auto session = InternetSession::Open(userAgent);
    session->SetLimits(limits);
    auto connection = session->Connect({"127.0.0.1"}, port, false);
    auto request = connection->OpenRequest("POST", "/docshift/actionid");
    request->AddHeader("Content-Type: application/json");
    request->Send(body);
    std::string reply;
    // Read returns 0 at the end of the reply, so a 3000-byte reply takes at least three turns with
    // this buffer. An exception midway discards what was already gathered.
    char buffer[1024];
    while (const size_t count = request->Read(buffer, sizeof buffer)) reply.append(buffer, count);
    return reply;
}

// What the URL splitter hands on beyond what a run shows (the whole-run table of URLs is
// tests/e2e/statistics_url_e2e_test.cpp): the host carried bare with its IPv6 flag, the default
// ports, and the user information a proxy's URL carries, decoded.
TEST(ParseUrl, CarriesTheHostBareAndTheDefaultPort) {
    // An empty port counts as an absent one, so "stats.example:" gets 80. A scheme other than http
    // and https is still split, but has no default port and gives 0.
    const struct {
        const char* url;
        UrlScheme scheme;
        const char* host;
        bool ipv6;
        uint16_t port;
    } cases[] = {
        {"http://[::1]:8080/x", UrlScheme::Http, "::1", true, 8080},
        {"https://[2001:db8::7]/", UrlScheme::Https, "2001:db8::7", true, 443},
        {"https://stats.example.com/a", UrlScheme::Https, "stats.example.com", false, 443},
        {"http://stats.example/x", UrlScheme::Http, "stats.example", false, 80},
        {"http://stats.example:/x", UrlScheme::Http, "stats.example", false, 80},
        {"ftp://host/file", UrlScheme::Other, "host", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto parts = platform::ParseUrl(c.url);
        // The checks below dereference the result, so a failed parse must end the test here.
        ASSERT_TRUE(parts.has_value());
        EXPECT_EQ(parts->scheme, c.scheme);
        EXPECT_EQ(parts->host.name, c.host);
        EXPECT_EQ(parts->host.ipv6, c.ipv6);
        EXPECT_EQ(parts->port, c.port);
    }
}

// The first colon ends the user name and later ones belong to the password: "us%65r:p%40ss:w"
// gives "user" and "p@ss:w". The escaped @ becomes part of the password instead of ending the user
// information.
TEST(SplitUri, DecodesTheUserInformation) {
    const auto withBoth = platform::SplitUri("http://us%65r:p%40ss:w@proxy.example:3128");
    ASSERT_TRUE(withBoth.has_value());
    EXPECT_EQ(withBoth->user, "user");
    EXPECT_EQ(withBoth->password, "p@ss:w");
    EXPECT_EQ(withBoth->port, 3128);
    const auto userOnly = platform::SplitUri("http://user@proxy.example");
    ASSERT_TRUE(userOnly.has_value());
    EXPECT_EQ(userOnly->user, "user");
    EXPECT_EQ(userOnly->password, "");
    // Unlike ParseUrl, SplitUri fills in no default port, so the caller can tell that none was
    // written.
    EXPECT_EQ(userOnly->port, std::nullopt);
    const auto none = platform::SplitUri("http://proxy.example:3128/");
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->user, std::nullopt);
}

// Leading zeros do not count towards the size, so nine digits may still be 443. Values above the
// range must be refused and not wrapped: cut to 16 bits, 65536 would become 0 and 123456 would
// become 57920. The row of twenty nines does not fit in 64 bits either.
TEST(ParsePort, TakesOneTo65535InDecimal) {
    const struct {
        const char* digits;
        std::optional<uint16_t> port;
    } cases[] = {
        {"1", 1},
        {"80", 80},
        {"65535", 65535},
        {"0080", 80},
        {"000000443", 443},
        {"", std::nullopt},
        {"0", std::nullopt},
        {"00000", std::nullopt},
        {"65536", std::nullopt},
        {"123456", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"-1", std::nullopt},
        {"+80", std::nullopt},
        {"8o", std::nullopt},
        {" 80", std::nullopt},
        {"0x50", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::ParsePort(c.digits), c.port) << '"' << c.digits << '"';
}

TEST(InternetRequest, PostsTheBodyWithTheUserAgentAndHeader) {
    HttpTestServer server(HttpReply::Text("success"));
    // The zero byte is appended as a string of its own, because a literal would be cut there. The
    // body is 17 bytes long: 12 up to the bracket, with the accented letter counting as two, then
    // the zero and "tail". Code that treated it as a C string would send only 12.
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
    auto connection = session->Connect({"127.0.0.1"}, server.port(), false);
    auto request = connection->OpenRequest("POST", "/docshift/actionid");
    request->AddHeader("Content-Type: application/json");
    // The name differs only in case, so this also shows that names are compared without regard to
    // case. X-Second, added next, shows that a header left out does not stop later ones.
    request->AddHeader("content-type: text/plain");
    request->AddHeader("X-Second: 2");
    request->Send("[]");
    char buffer[64];
    // Reads the reply to its end, so the exchange is complete before the server's record is
    // examined.
    while (request->Read(buffer, sizeof buffer) != 0) {}
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].HeaderCount("Content-Type"), 1u);
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].Header("X-Second"), "2");
}
#endif

TEST(InternetRequest, ReadsALongReplyWholeInChunks) {
    std::string page;
    // Running numbers make a lost, repeated or swapped piece visible, which a single repeated
    // character would not. The loop stops after "777," at 3002 bytes.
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
    // The limit is inclusive: 3000 bytes pass under a limit of 3000, while the same reply failed
    // under 1000.
    EXPECT_EQ(Exchange(server.port(), Limits(5000, 20000, 3000)), std::string(3000, 'x')) << "the limit itself is fine";
}

TEST(InternetRequest, TheWholeExchangeEndsAtItsBoundAsATimeOut) {
    HttpTestServer server(HttpReply::Hang());
    const auto start = Clock::now();
    try {
        // The 60-second time-out lies far beyond the total of 1500 ms, so only the total can end
        // the exchange within the time checked below.
        Exchange(server.port(), Limits(60000, 1500));
        FAIL() << "a silent server gave a reply";
    } catch (const InternetError& error) {
        EXPECT_TRUE(error.timedOut()) << error.what();
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    // Allows 100 ms of timer slack below the bound, yet still catches an exchange that gave up
    // early.
    EXPECT_GE(took.count(), 1400);
    EXPECT_LT(took.count(), 15000) << "the bound did not end the exchange";
}

// Another thread raises the cancel flag while the server holds the request: the exchange ends
// long before any of its bounds, as a failure that is not a time-out.
TEST(InternetRequest, ACancelEndsTheExchangeBeforeItsBounds) {
    HttpTestServer server(HttpReply::Hang());
    // The limits carry only the address of this flag, so it must outlive both the exchange and the
    // thread that sets it.
    std::atomic<bool> cancel{false};
    InternetLimits limits = Limits(30000, 60000);
    limits.cancel = &cancel;
    const auto start = Clock::now();
    std::thread canceller([&] {
        // Waiting for the server to record the request makes the cancel strike during the wait for
        // the reply, not during connecting. The 20 seconds let the thread end even if no request
        // arrives.
        while (server.Requests().empty() && Clock::now() - start < std::chrono::seconds(20))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        cancel = true;
    });
    try {
        Exchange(server.port(), limits);
        // FAIL would return from the test while the thread is still joinable, and destroying a
        // joinable std::thread terminates the process. ADD_FAILURE carries on to the join.
        ADD_FAILURE() << "a silent server gave a reply";
    } catch (const InternetError& error) {
        EXPECT_FALSE(error.timedOut()) << error.what();
    }
    canceller.join();
    // 20 seconds is below both the 30-second time-out and the 60-second total, so neither of them
    // can have ended an exchange that passes here.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20)) << "the cancel did not end the exchange";
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(InternetRequest, ASilentServerTimesOutAfterTheTimeOut) {
    // Wine's WinINet ends a request whose server stays silent with a broken-connection error
    // where Windows reports a time-out.
    TB_SKIP_UNDER_WINE("a silent server is reported as a broken connection (12030), not 12002");
    HttpTestServer server(HttpReply::Hang());
    const auto start = Clock::now();
    try {
        // With 0 as the total, the one-second time-out is the only positive bound given.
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
        // A refused connection is a failure in its own right, so it must not be reported as an
        // expired bound.
        EXPECT_FALSE(error.timedOut()) << error.what();
    }
}

}  // namespace
