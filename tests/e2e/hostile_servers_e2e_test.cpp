// Whole runs of the program on both systems against collectors that misbehave: each case states
// whether the run's hit is deleted (the reply was accepted) or kept, and every run ends within the
// upload's whole-exchange bound (5000 ms x (3 attempts + 2) = 25 s), exits 0 and stays small in
// memory however much the server sends. The peak is measured by peak_memory: on Linux that of the
// program alone; under Wine that of the one process holding the Windows program with Wine's loader
// and libraries (Wine's server runs apart), so it bounds the program's from above. No redirect is
// followed: the collector named by the settings file's neighbour (the fixture's own server) must
// never hear from a run.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "e2e/BothSystems.h"
#include "store/zr_StatisticDB.h"
#include "support/HostileHttpServer.h"
#include "support/PeakMemory.h"
#include "support/RunBound.h"
#include "support/SampleHit.h"

namespace e2e {
namespace {

using testsupport::HostileHttpServer;
using testsupport::Hostility;

// Where a script names the fixture's own collector as a redirect's target.
constexpr const char* kCollector = "{collector}";

struct ServerCase {
    const char* name;
    Hostility behaviour;
    const char* script;
    bool deleted;  // the run's hit is gone afterwards: the reply's body was exactly "success"
    // Why the Windows program under Wine cannot show this case (it is then left to the
    // checklist of docs/windows-checklist.md); nullptr when it can.
    const char* notUnderWine = nullptr;
    // Hits stored before the run, each with a value of kBulkyValueBytes: they make the request large.
    int bulkyHits = 0;
};

constexpr std::size_t kBulkyValueBytes = 100 * 1024;

// Wine's WinINet takes only 100 Continue for an interim reply; WinINet on Windows reads past every 1xx.
constexpr const char* kWineInterim = "Wine's WinINet reads past 100 Continue only (see docs/windows-checklist.md)";

const ServerCase kServerCases[] = {
    {"HeadTrickledForever", Hostility::TrickleForever, "", false},
    {"BodyTrickledForever", Hostility::TrickleBody, "", false},
    {"EndlessStream", Hostility::EndlessStream, "", false},
    {"HugeAnnouncedLength", Hostility::ScriptThenHold, "HTTP/1.1 200 OK\r\nContent-Length: 400000000\r\n\r\nsuccess",
     false},
    {"HugeBody", Hostility::StreamHuge, "", false},
    {"ResetMidReply", Hostility::ResetMidReply, "", false},
    {"NeverReadsTheRequest", Hostility::NeverRead, "", false},
    // 100 hits of 100 kB: a request of 10 MB that the server stops reading.
    {"NeverReadsALargeRequest", Hostility::NeverRead, "", false, nullptr, 99},
    {"NeverAccepts", Hostility::NeverAccept, "", false},
    {"ClosesBeforeAStatusLine", Hostility::ScriptThenClose, "", false},
    {"BadChunkSize", Hostility::ScriptThenClose,
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nsuccess\r\n0\r\n\r\n", false},
    {"ContinueThenSuccess", Hostility::ScriptThenHold,
     "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nsuccess", true},
    {"ProcessingThenSuccess", Hostility::ScriptThenHold,
     "HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nsuccess", true, kWineInterim},
    {"EarlyHintsThenSuccess", Hostility::ScriptThenHold,
     "HTTP/1.1 103 Early Hints\r\nLink: </a>; rel=preload\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nsuccess",
     true, kWineInterim},
    {"FoundWithLocation", Hostility::ScriptThenHold,
     "HTTP/1.1 302 Found\r\nLocation: {collector}\r\nContent-Length: 5\r\n\r\nmoved", false},
    {"TemporaryRedirectWithLocation", Hostility::ScriptThenHold,
     "HTTP/1.1 307 Temporary Redirect\r\nLocation: {collector}\r\nContent-Length: 5\r\n\r\nmoved", false},
    {"FoundWithLocationAndSuccess", Hostility::ScriptThenHold,
     "HTTP/1.1 302 Found\r\nLocation: {collector}\r\nContent-Length: 7\r\n\r\nsuccess", true},
    {"FoundWithoutLocation", Hostility::ScriptThenHold, "HTTP/1.1 302 Found\r\nContent-Length: 5\r\n\r\nmoved", false},
    {"MovedWithoutLocationWithSuccess", Hostility::ScriptThenHold,
     "HTTP/1.1 301 Moved Permanently\r\nContent-Length: 7\r\n\r\nsuccess", true},
    {"SuccessWithServerError", Hostility::ScriptThenHold,
     "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 7\r\n\r\nsuccess", true},
    {"SuccessWithNotFound", Hostility::ScriptThenHold, "HTTP/1.1 404 Not Found\r\nContent-Length: 7\r\n\r\nsuccess",
     true},
};

class HostileServerRun : public BothSystemsFixture, public testing::WithParamInterface<ServerCase> {};

TEST_P(HostileServerRun, KeepsOrDeletesItsHitWithinTheBound) {
    const ServerCase& c = GetParam();
    if (system() == System::Windows && c.notUnderWine != nullptr) GTEST_SKIP() << c.notUnderWine;
    for (int i = 0; i < c.bulkyHits; ++i) {
        HitStatis hit = testsupport::TaggedHit("bulky" + std::to_string(i));
        hit.value = std::string(kBulkyValueBytes, 'v');
        ASSERT_TRUE(zr_StatisticDB::GetInstance()->InstallStatisOperationTable(hit));
    }
    zr_StatisticDB::ReleaseInstance();  // the run opens the store on its own
    std::string script = c.script;
    if (const auto at = script.find(kCollector); at != std::string::npos)
        script.replace(at, std::string(kCollector).size(), server.Url());
    HostileHttpServer hostile(c.behaviour, script);
    SetStatisticsUrl(hostile.Url());

    const std::string peakFile = (dir.path() / "peak-kb").string();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunOn(kSampleArgument, {PEAK_MEMORY_BINARY, peakFile}), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, testsupport::kBoundedRunLimit);
    const long peakKb = testsupport::ReadPeakKb(peakFile);
    RecordProperty("peak_kb", std::to_string(peakKb));
    EXPECT_GT(peakKb, 0);
    EXPECT_LT(peakKb, testsupport::kPeakResidentLimitKb);

    EXPECT_EQ(StoredHits().size(), c.deleted ? 0u : static_cast<std::size_t>(c.bulkyHits) + 1);
    EXPECT_EQ(hostile.ConnectionCount(), c.behaviour == Hostility::NeverAccept ? 0u : 1u)
        << "one connection, and a request that reached the server is not sent again";
    EXPECT_TRUE(server.Requests().empty()) << "no redirect is followed";
}

INSTANTIATE_TEST_SUITE_P(Servers, HostileServerRun, testing::ValuesIn(kServerCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
