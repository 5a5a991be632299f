// The upload exchange is bounded as a whole: servers on 127.0.0.1 that trickle, flood, stall or
// reset end a Post within the total bound, and a reply is taken in only up to its cap.
#include <chrono>
#include <string>

#include "support/HostileHttpServer.h"
#include "upload/CHttpClient.h"
#include "upload/UploadFixture.h"

namespace {

using namespace std::chrono_literals;
using testsupport::HostileHttpServer;
using testsupport::Hostility;
using testsupport::HttpReply;

// With a time-out of 300 ms and one connection attempt the whole exchange may take
// 300 ms x (1 + 2) = 0.9 s; every case must end far inside this generous limit.
constexpr std::uint32_t kTimeoutMs = 300;
constexpr auto kGenerousLimit = 20s;

struct HostileCase {
    const char* name;
    Hostility behaviour;
    std::size_t bodySize;
    int expectedResult;
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class BoundedPostTest : public UploadTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(BoundedPostTest, EndsWithinTheBoundWithAnEmptyReply) {
    const HostileCase& c = GetParam();
    HostileHttpServer hostile(c.behaviour);
    WriteSettings(hostile.Url());
    CHttpClient client(SettingsUrl());
    std::string reply = "left over";

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.Post(std::string(c.bodySize, 'b'), reply, kTimeoutMs, 1), c.expectedResult);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kGenerousLimit);
    EXPECT_EQ(reply, "");
    EXPECT_EQ(hostile.ConnectionCount(), 1u);
    // The flood was cut off long before its end.
    EXPECT_LT(hostile.BytesSent(), 50ull * 1024 * 1024);
}

INSTANTIATE_TEST_SUITE_P(Servers, BoundedPostTest,
                         ::testing::Values(
                             // Each byte comes well within the time-out, so only the total bound ends the exchange.
                             HostileCase{"TrickleForever", Hostility::TrickleForever, 100, CHttpClient::kTimedOut},
                             HostileCase{"StreamHugeReply", Hostility::StreamHuge, 100, CHttpClient::kFailed},
                             HostileCase{"StopsReadingALargeRequest", Hostility::NeverRead, 16u << 20,
                                         CHttpClient::kTimedOut},
                             HostileCase{"ResetMidReply", Hostility::ResetMidReply, 100, CHttpClient::kFailed}),
                         [](const auto& info) { return std::string(info.param.name); });

// The cap counts the reply body's bytes as they arrive, before any read is cut at a zero byte:
// a body longer than the cap fails the request (result 1, empty reply) whatever it holds, so it
// can never count as "success"; a body within the cap is read in pieces exactly as before.
struct CapCase {
    const char* name;
    std::string body;
    int expectedResult;
    std::string expectedReply;
};

void PrintTo(const CapCase& c, std::ostream* os) { *os << c.name; }

class ReplyCapTest : public UploadTest, public ::testing::WithParamInterface<CapCase> {};

TEST_P(ReplyCapTest, TakesInAtMostTheCap) {
    const CapCase& c = GetParam();
    server_.SetReply(HttpReply::Text(c.body));
    CHttpClient client(SettingsUrl());
    std::string reply = "left over";
    EXPECT_EQ(client.Post("[\"x\"]\n", reply, 5000, 1), c.expectedResult);
    EXPECT_TRUE(reply == c.expectedReply) << "reply of " << reply.size() << " bytes";
}

const std::size_t kCap = CHttpClient::kReplyLimit;

INSTANTIATE_TEST_SUITE_P(
    Bodies, ReplyCapTest,
    ::testing::Values(CapCase{"ExactlyTheCap", std::string(kCap, 'a'), CHttpClient::kDone, std::string(kCap, 'a')},
                      CapCase{"OneByteOver", std::string(kCap + 1, 'a'), CHttpClient::kFailed, ""},
                      CapCase{"SuccessThenZeroBytesWithinTheCap", "success" + std::string(kCap - 7, '\0'),
                              CHttpClient::kDone, "success"},
                      CapCase{"SuccessThenZeroBytesPastTheCap", "success" + std::string(kCap, '\0'),
                              CHttpClient::kFailed, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
