// Whole runs of the built program against misbehaving collectors: each run ends within the
// upload's total bound (5000 ms x (3 attempts + 2) = 25 s), exits 0, keeps the rows it could
// not upload, and stays small in memory however much the server sends.
#include <chrono>
#include <optional>
#include <string>

#include "store/zr_StatisticDB.h"
#include "support/HostileHttpServer.h"
#include "support/PeakMemory.h"
#include "support/Process.h"
#include "support/RunBound.h"
#include "support/SampleHit.h"
#include "support/TempDir.h"
#include "upload/UploadFixture.h"

namespace {

using testsupport::HostileHttpServer;
using testsupport::Hostility;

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

    // Run through peak_memory, which measures this run alone (not this large test program).
    const std::string peakFile = (temp_.path() / "peak-kb").string();
    testsupport::ChildProcess run(PEAK_MEMORY_BINARY,
                                  {peakFile, TALLYBOOK_BINARY, "-start|17|C01|3f2a9c|7.2.0|demo|user_id"});
    const std::optional<int> status = run.WaitFor(testsupport::kBoundedRunLimit);
    ASSERT_TRUE(status) << "the run still ran after the upload's bound and a generous margin";
    EXPECT_EQ(*status, 0);

    EXPECT_EQ(hostile.ConnectionCount(), 1u) << "a request that reached the server is not sent again";
    EXPECT_EQ(StoredRows().size(), static_cast<std::size_t>(c.pendingRows + 1));
    const long peakKb = testsupport::ReadPeakKb(peakFile);
    RecordProperty("peak_kb", std::to_string(peakKb));
    EXPECT_GT(peakKb, 0);
    EXPECT_LT(peakKb, testsupport::kPeakResidentLimitKb);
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
