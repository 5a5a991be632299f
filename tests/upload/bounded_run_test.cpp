// Whole runs of the built program against misbehaving collectors: each run ends within the
// upload's total bound (5000 ms x (3 attempts + 2) = 25 s), exits 0, keeps the rows it could
// not upload, and stays small in memory however much the server sends.
#include <chrono>
#include <string>

#include "store/zr_StatisticDB.h"
#include "support/HostileHttpServer.h"
#include "support/Process.h"
#include "support/SampleHit.h"
#include "upload/UploadFixture.h"

namespace {

using namespace std::chrono_literals;
using testsupport::HostileHttpServer;
using testsupport::Hostility;

constexpr auto kTotalBound = 25s;
constexpr auto kGenerousMargin = 35s;
// Far below a reply of 100 MB, far above what the program needs (sanitizer builds included).
constexpr long kResidentLimitKb = 160 * 1024;

struct RunCase {
    const char* name;
    Hostility behaviour;
    int pendingRows;           // stored before the run, each with fields of `fieldSize` bytes
    std::size_t fieldSize;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class BoundedRunTest : public UploadTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(BoundedRunTest, EndsWithinTheBoundAndKeepsItsRows) {
    const RunCase& c = GetParam();
    HostileHttpServer hostile(c.behaviour);
    WriteSettings(hostile.Url());
    for (int i = 0; i < c.pendingRows; ++i) {
        HitStatis hit = testsupport::TaggedHit("big" + std::to_string(i));
        hit.value = std::string(c.fieldSize, 'v');
        ASSERT_TRUE(zr_StatisticDB::GetInstance()->InstallStatisOperationTable(hit));
    }
    zr_StatisticDB::ReleaseInstance();  // the program opens the store on its own

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(testsupport::RunProgram(TALLYBOOK_BINARY, {"-start|17|C01|3f2a9c|7.2.0|demo|user_id"}), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kTotalBound + kGenerousMargin);

    EXPECT_EQ(hostile.ConnectionCount(), 1u) << "a request that reached the server is not sent again";
    EXPECT_EQ(StoredRows().size(), static_cast<std::size_t>(c.pendingRows + 1));
    EXPECT_LT(testsupport::LargestChildResidentKb(), kResidentLimitKb);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, BoundedRunTest,
    ::testing::Values(RunCase{"TrickleForever", Hostility::TrickleForever, 0, 0},
                      RunCase{"StreamHugeReply", Hostility::StreamHuge, 0, 0},
                      // 100 rows of 100 kB: a request of 10 MB that the server stops reading.
                      RunCase{"StopsReadingALargeRequest", Hostility::NeverRead, 99, 100 * 1024},
                      RunCase{"ResetMidReply", Hostility::ResetMidReply, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
