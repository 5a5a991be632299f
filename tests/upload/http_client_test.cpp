// CHttpClient against a real HTTP server on 127.0.0.1: the request as the server saw it, the
// reply text and the result code for each kind of answer, and failures without a server.
#include <chrono>
#include <string>

#include "support/Wine.h"
#include "upload/CHttpClient.h"
#include "upload/UploadFixture.h"

namespace {

using namespace std::chrono_literals;
using testsupport::HttpReply;

// Bytes 'a' to 'z' over and over: a reply without zero bytes whose positions can be told apart.
std::string Pattern(std::size_t size) {
    std::string text(size, ' ');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
    return text;
}

std::string WithZeroAt(std::string text, std::initializer_list<std::size_t> positions) {
    for (std::size_t position : positions) text[position] = '\0';
    return text;
}

// --- The request ---

struct BodyCase {
    const char* name;
    std::string body;
};

void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

class HttpRequestShapeTest : public UploadTest, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(HttpRequestShapeTest, ServerSeesThePostAsSent) {
    const std::string& body = GetParam().body;
    CHttpClient client(SettingsUrl());
    std::string reply;

    ASSERT_EQ(client.Post(body, reply, 5000, 3), CHttpClient::kDone);
    EXPECT_EQ(reply, "success");

    const auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    ExpectPostAsSent(requests[0], "/docshift/actionid", "127.0.0.1:" + std::to_string(server_.port()), body);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, HttpRequestShapeTest,
    ::testing::Values(BodyCase{"Document",
                               "[\"2016-08-03 09:05:07$17$1$3f2a9c$00-1A$7.2.0$C01$Gr\xC3\xBC\xC3\x9F"
                               "e$\"]\n"},
                      BodyCase{"EveryByteValue",
                               [] {
                                   std::string all;
                                   for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
                                   return all;
                               }()},
                      BodyCase{"Empty", ""},
                      // Large enough that libcurl would otherwise announce "Expect: 100-continue".
                      BodyCase{"OverOneMebibyte", Pattern(2u << 20)}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The reply ---

// What Post answers when the server never replies within the time-out: kTimedOut. Wine ends such
// a request with ERROR_INTERNET_CONNECTION_RESET (12030) where Windows reports
// ERROR_INTERNET_TIMEOUT (12002), so under Wine the same bounded call counts as kFailed.
int SilentServerResult() { return testsupport::RunningUnderWine() ? CHttpClient::kFailed : CHttpClient::kTimedOut; }

struct ReplyCase {
    const char* name;
    HttpReply answer;
    std::uint32_t timeoutMs;
    int expectedResult;
    std::string expectedReply;
    std::size_t expectedRequests;
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class HttpReplyTest : public UploadTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(HttpReplyTest, GivesTheResultAndReplyText) {
    const ReplyCase& c = GetParam();
    server_.SetReply(c.answer);
    CHttpClient client(SettingsUrl());
    std::string reply = "left over";

    const int expected = c.expectedResult == CHttpClient::kTimedOut ? SilentServerResult() : c.expectedResult;
    EXPECT_EQ(client.Post("[\"x\"]\n", reply, c.timeoutMs, 3), expected);
    EXPECT_TRUE(reply == c.expectedReply) << "reply of " << reply.size() << " bytes: " << reply.substr(0, 80);
    // A request that reached the server is never sent again.
    EXPECT_EQ(server_.Requests().size(), c.expectedRequests);
    EXPECT_EQ(server_.ConnectionCount(), 1u);
}

const std::string kLong = Pattern(3000);

INSTANTIATE_TEST_SUITE_P(
    Answers, HttpReplyTest,
    ::testing::Values(ReplyCase{"Success", HttpReply::Text("success"), 5000, 0, "success", 1},
                      ReplyCase{"CapitalSuccess", HttpReply::Text("Success"), 5000, 0, "Success", 1},
                      ReplyCase{"SuccessWithLineFeed", HttpReply::Text("success\n"), 5000, 0, "success\n", 1},
                      ReplyCase{"ServerErrorKeepsItsBody", HttpReply::Text("<html>internal error</html>", 500), 5000, 0,
                                "<html>internal error</html>", 1},
                      ReplyCase{"NotFoundWithoutBody", HttpReply::Text("", 404), 5000, 0, "", 1},
                      ReplyCase{"LongReplyComesWhole", HttpReply::Text(kLong), 5000, 0, kLong, 1},
                      // Reads are 1024 bytes long; a zero byte ends the text of its own read only.
                      ReplyCase{"ZeroByteCutsItsRead", HttpReply::Text(WithZeroAt(kLong, {10})), 5000, 0,
                                kLong.substr(0, 10) + kLong.substr(1024), 1},
                      ReplyCase{"ZeroBytesInLaterReads", HttpReply::Text(WithZeroAt(kLong, {1030, 1500, 2048})), 5000,
                                0, kLong.substr(0, 1030), 1},
                      ReplyCase{"ZeroByteLastInARead", HttpReply::Text(WithZeroAt(kLong, {1023})), 5000, 0,
                                kLong.substr(0, 1023) + kLong.substr(1024), 1},
                      ReplyCase{"DelayBelowTheTimeOut", HttpReply::Delayed("success", 200ms), 5000, 0, "success", 1},
                      ReplyCase{"NoAnswerTimesOut", HttpReply::Hang(), 300, 2, "", 1},
                      ReplyCase{"ClosedAtOnceFails", HttpReply::Close(), 5000, 1, "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Failures without a usable server ---

TEST_F(UploadTest, ClosedPortFailsWithAnEmptyReply) {
    WriteSettings("http://127.0.0.1:" + std::to_string(testsupport::UnusedLocalPort()) + "/docshift/actionid");
    CHttpClient client(SettingsUrl());
    std::string reply = "left over";
    EXPECT_EQ(client.Post("[\"x\"]\n", reply, 1000, 3), CHttpClient::kFailed);
    EXPECT_EQ(reply, "");
}

TEST_F(UploadTest, UrlThatIsNotHttpFailsWithoutTraffic) {
    const std::string port = std::to_string(server_.port());
    for (const std::string& url :
         {"ftp://127.0.0.1:" + port + "/docshift/actionid", "gopher://127.0.0.1:" + port + "/docshift/actionid",
          "127.0.0.1:" + port + "/docshift/actionid", std::string("not a url")}) {
        SCOPED_TRACE(url);
        WriteSettings(url);
        CHttpClient client(SettingsUrl());
        std::string reply = "left over";
        EXPECT_EQ(client.Post("[\"x\"]\n", reply, 1000, 3), CHttpClient::kFailed);
        EXPECT_EQ(reply, "");
    }
    EXPECT_EQ(server_.ConnectionCount(), 0u);
}

TEST_F(UploadTest, ClientPostsAgainAfterATimeOut) {
    CHttpClient client(SettingsUrl());
    std::string reply;
    server_.SetReply(HttpReply::Hang());
    EXPECT_EQ(client.Post("first", reply, 300, 1), SilentServerResult());
    server_.SetReply(HttpReply::Text("success"));
    EXPECT_EQ(client.Post("second", reply, 5000, 1), CHttpClient::kDone);
    EXPECT_EQ(reply, "success");
    const auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].body, "second");
}

TEST_F(UploadTest, SettingsFileOverridesTheCompiledUrl) {
    // A build with the tests compiles in a loopback URL: a case without a URL of its own stays here.
    EXPECT_EQ(std::string(TALLYBOOK_STATISTICS_URL).rfind("http://127.0.0.1:", 0), 0u) << TALLYBOOK_STATISTICS_URL;
    WriteSettings(std::nullopt);
    EXPECT_EQ(SettingsUrl(), TALLYBOOK_STATISTICS_URL);
    WriteSettings("");
    EXPECT_EQ(SettingsUrl(), TALLYBOOK_STATISTICS_URL);
    WriteSettings("http://127.0.0.1:19/other");
    EXPECT_EQ(SettingsUrl(), "http://127.0.0.1:19/other");
}

}  // namespace

namespace {

TEST_F(UploadTest, HostNamesAreLookedUp) {
    WriteSettings("http://localhost:" + std::to_string(server_.port()) + "/docshift/actionid");
    CHttpClient client(SettingsUrl());
    std::string reply;
    EXPECT_EQ(client.Post("[\"x\"]\n", reply, 5000, 3), CHttpClient::kDone);
    EXPECT_EQ(reply, "success");
    ASSERT_EQ(server_.Requests().size(), 1u);
    EXPECT_EQ(server_.Requests()[0].Header("Host"), "localhost:" + std::to_string(server_.port()));
}

TEST_F(UploadTest, AnUnknownHostFailsWithinTheBound) {
    // A label longer than 63 characters cannot be put into a DNS query, so the resolver gives up
    // on this machine without asking a name server: the case never leaves loopback.
    WriteSettings("http://" + std::string(64, 'a') + ".tallybook.invalid/docshift/actionid");
    CHttpClient client(SettingsUrl());
    std::string reply = "left over";
    const auto start = std::chrono::steady_clock::now();
    const int result = client.Post("[\"x\"]\n", reply, 1000, 1);
    EXPECT_TRUE(result == CHttpClient::kFailed || result == CHttpClient::kTimedOut) << result;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_EQ(reply, "");
}

}  // namespace
